#include "inputs/frame_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>

#include "picture_files/picture_file.h"
#include "video/video_file.h"

namespace velmora::inputs {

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

bool IsVideoInput(const std::string& file) {
    const std::filesystem::path path(file);
    if (IsPictureSequence(path)) return true;
    return !HasPictureSignature(path) && LooksLikeVideo(path);
}

double RelativeTime(double time, double firstTime) { return std::round((time - firstTime) * 1e6) / 1e6; }

FrameReader::FrameReader(const std::string& input, double sequenceFps, FrameSelection selection, FrameRange part)
    : sequence_(IsPictureSequence(input)), selection_(selection), part_(part) {
    FrameSourceOptions options;
    options.sequenceFps = sequenceFps;
    options.decodePicture = [](const std::filesystem::path& path) {
        return LoadPictureFile(path, PictureKinds::Batch);
    };
    // Decoding stays in the reading thread, next to the workers' analyses
    // (FFmpeg's own decoder threads would only compete with them for the
    // cores, and their hand-made synchronisation is invisible to the thread
    // sanitizer's run).
    options.decoderThreads = 1;
    source_ = OpenFrameSource(input, options);
}

FrameReader::~FrameReader() = default;

double FrameReader::framesPerSecond() const { return source_->framesPerSecond(); }
std::int64_t FrameReader::frameCountHint() const { return source_->frameCountHint(); }

FrameReader::Step FrameReader::next(VideoFrame& frame) {
    while (!finished_ && !selection_.finishedAt(index_) && index_ < part_.end) {
        const std::int64_t index = index_++;
        const bool wanted = selection_.selected(index) && part_.contains(index);
        VideoFrame& into = wanted ? frame : skipped_;
        try {
            if (!(wanted ? source_->next(into) : source_->skip(into))) break;
        } catch (const std::bad_alloc&) {
            error_ = "Out of memory";
            finished_ = true;
            return Step::Failed;
        } catch (const std::exception& e) {
            if (!sequence_) {
                error_ = e.what();
                finished_ = true;
                return Step::Failed;
            }
            // A bad picture in a sequence: that frame fails, the rest go on.
            if (!firstTime_) firstTime_ = into.time;
            if (!wanted) continue;
            error_ = e.what();
            frame.time = RelativeTime(frame.time, *firstTime_);
            return Step::BadPicture;
        }
        if (!firstTime_) firstTime_ = into.time;
        if (!wanted) continue;
        frame.time = RelativeTime(frame.time, *firstTime_);
        return Step::Frame;
    }
    finished_ = true;
    return Step::End;
}

}  // namespace velmora::inputs
