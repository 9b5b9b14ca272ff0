#include "video/frame_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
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

namespace {

// The first bytes of the picture files the loader reads that no video
// container shares (BMP, PNG, JPEG, placeable WMF, EMF). Such a file is a
// picture without the container probe, which reads up to 1 MiB of it and
// costs more than the typical run on a small picture.
bool HasPictureSignature(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[44] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto n = in.gcount();
    const auto starts = [&](std::initializer_list<unsigned char> bytes) {
        return n >= static_cast<std::streamsize>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), head);
    };
    if (starts({'B', 'M'}) || starts({0x89, 'P', 'N', 'G'}) || starts({0xFF, 0xD8, 0xFF}) ||
        starts({0xD7, 0xCD, 0xC6, 0x9A})) {
        return true;
    }
    return n >= 44 && starts({1, 0, 0, 0}) && std::memcmp(head + 40, " EMF", 4) == 0;
}

}  // namespace

bool IsVideoInput(const std::filesystem::path& input) {
    if (IsPictureSequence(input)) return true;
    return !HasPictureSignature(input) && LooksLikeVideo(input);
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
