#include "video/frame_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "video/picture_sequence.h"
#include "video/video_file.h"
#include "video/video_module.h"

namespace velmora {

bool IsPictureSequence(const std::filesystem::path& input) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) return true;
    if (std::filesystem::exists(input, ec)) return false;  // a file whose name has a %
    return NumberPattern::HasConversion(input.filename().string());
}

namespace {

// The first bytes of the picture files the loader reads that no video
// container shares (BMP, PNG, JPEG, placeable WMF, EMF, TIFF, WebP). Such a
// file is a picture without the container probe, which loads the video
// module, reads up to 1 MiB of the file and costs more than the typical run
// on a small picture.
bool HasPictureSignature(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[44] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto n = in.gcount();
    const auto starts = [&](std::initializer_list<unsigned char> bytes) {
        return n >= static_cast<std::streamsize>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), head);
    };
    if (starts({'B', 'M'}) || starts({0x89, 'P', 'N', 'G'}) || starts({0xFF, 0xD8, 0xFF}) ||
        starts({0xD7, 0xCD, 0xC6, 0x9A}) || starts({'I', 'I', '*', 0}) || starts({'M', 'M', 0, '*'})) {
        return true;
    }
    if (n >= 12 && starts({'R', 'I', 'F', 'F'}) && std::memcmp(head + 8, "WEBP", 4) == 0) return true;
    return n >= 44 && starts({1, 0, 0, 0}) && std::memcmp(head + 40, " EMF", 4) == 0;
}

}  // namespace

bool IsVideoInput(const std::filesystem::path& input) {
    if (IsPictureSequence(input)) return true;
    if (HasPictureSignature(input)) return false;
    try {
        return LooksLikeVideo(input);
    } catch (const Error&) {
        // The container probe is in the video module: when that cannot be
        // loaded, the file is taken for a video, and opening it says why.
        return true;
    }
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::filesystem::path& input,
                                             const FrameSourceOptions& options) {
    if (IsPictureSequence(input)) {
        return std::make_unique<PictureSequenceSource>(input, options.sequenceFps,
                                                       options.decodePicture);
    }
    VideoFileOptions fileOptions;
    fileOptions.decoderThreads = options.decoderThreads;
    return Video().openFile(input, fileOptions);
}

bool LooksLikeVideo(std::span<const std::uint8_t> prefix) {
    return !prefix.empty() && Video().looksLikeVideo(prefix);
}

bool LooksLikeVideo(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<std::uint8_t> prefix(kVideoProbeBytes);
    in.read(reinterpret_cast<char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    prefix.resize(static_cast<std::size_t>(in.gcount()));
    return LooksLikeVideo(prefix);
}

const VideoModule& Video() {
#ifdef VELMORA_BUILTIN_MODULES
    static const VideoModule& module = reinterpret_cast<const VideoModule&>(*velmora_video_module_table());
#else
    static const VideoModule& module = reinterpret_cast<const VideoModule&>(modules::Load("velmora-video"));
#endif
    return module;
}

}  // namespace velmora
