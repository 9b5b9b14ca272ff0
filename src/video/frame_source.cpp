#include "video/frame_source.h"

#include <system_error>

#include "video/picture_sequence.h"
#include "video/video_file.h"

namespace velmora {

bool IsPictureSequence(const std::filesystem::path& input) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) return true;
    if (std::filesystem::exists(input, ec)) return false;  // a file whose name has a %
    return NumberPattern::HasConversion(input.filename().string());
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::filesystem::path& input,
                                             const FrameSourceOptions& options) {
    if (IsPictureSequence(input)) {
        return std::make_unique<PictureSequenceSource>(input, options.sequenceFps,
                                                       options.decodePicture);
    }
    VideoFileOptions fileOptions;
    fileOptions.decoderThreads = options.decoderThreads;
    return std::make_unique<VideoFileSource>(input, fileOptions);
}

}  // namespace velmora
