#pragma once
// The FFmpeg side of the video layer behind one table: the module
// libvelmora-video.so (video_module.cpp), loaded by the first call that
// needs it. Everything FFmpeg does for the rest of Velmora goes through here;
// picture sequences and the checks on names and first bytes do not need it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "modules/module_loader.h"
#include "video/video_file.h"
#include "video/video_writer.h"

namespace velmora {

// The first bytes of a file the container probe looks at.
inline constexpr std::size_t kVideoProbeBytes = 1 << 20;

// What a writer does with FFmpeg; VideoWriter checks the arguments and keeps
// the frame times.
struct VideoWriter::State {
    virtual ~State() = default;
    // Encodes a frame at `milliseconds`; throws Error, the writer then closed.
    virtual void encode(const Picture& picture, std::int64_t milliseconds) = 0;
    virtual void finish() = 0;
    virtual std::int64_t frames() const = 0;
};

struct VideoModule {
    modules::Header header;
    bool (*looksLikeVideo)(std::span<const std::uint8_t> prefix);
    std::unique_ptr<FrameSource> (*openFile)(const std::filesystem::path& path, const VideoFileOptions& options);
    std::unique_ptr<VideoWriter::State> (*openWriter)(const std::filesystem::path& path, int width, int height,
                                                      double fps, VideoCodec codec);
};

// The module, loaded on the first call. Throws Error when it cannot be.
const VideoModule& Video();

// The module's own routines (video_file.cpp, video_writer_ffmpeg.cpp).
namespace video_detail {
bool ProbeVideo(std::span<const std::uint8_t> prefix);
std::unique_ptr<VideoWriter::State> OpenFfmpegWriter(const std::filesystem::path& path, int width, int height,
                                                     double fps, VideoCodec codec);
}  // namespace video_detail

}  // namespace velmora
