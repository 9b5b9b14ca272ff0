// The table of libvelmora-video.so.
#include "video/video_module.h"

namespace velmora {
namespace {

// Gathers the module's FFmpeg entry points into one constant table, headed by the build stamp, for
// callers outside the module.
const VideoModule kTable{
    {modules::BuildStamp()},
    &video_detail::ProbeVideo,
    [](const std::filesystem::path& path, const VideoFileOptions& options) -> std::unique_ptr<FrameSource> {
        // openFile gives out the base type, so callers work through FrameSource alone.
        return std::make_unique<VideoFileSource>(path, options);
    },
    &video_detail::OpenFfmpegWriter,
};

}  // namespace
}  // namespace velmora

extern "C" __attribute__((visibility("default"))) const velmora::modules::Header* velmora_video_module_table() {
    return &velmora::kTable.header;
}
