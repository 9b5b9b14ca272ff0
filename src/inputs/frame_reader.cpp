#include "inputs/frame_reader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <utility>

#include "picture_files/picture_file.h"
#include "video/video_file.h"

namespace velmora::inputs {

bool IsVideoInput(const std::string& file) { return velmora::IsVideoInput(std::filesystem::path(file)); }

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

// A part far into the video: frame 0 for the times, then straight to the
// part's first frame, which a seek gives as reading in order does. False when
// the video ends before it.
bool FrameReader::seekToPart() {
    if (!source_->skip(skipped_)) return false;
    firstTime_ = skipped_.time;
    index_ = 1;
    if (!source_->seek(part_.first)) return false;
    index_ = part_.first;
    return true;
}

FrameReader::Step FrameReader::failed(std::string error) {
    error_ = std::move(error);
    finished_ = true;
    return Step::Failed;
}

FrameReader::Step FrameReader::next(VideoFrame& frame) {
    interrupted_ = false;
    if (index_ == 0 && part_.first >= kSeekToPartsFrom && !finished_) {
        try {
            if (!seekToPart()) finished_ = true;
        } catch (const std::bad_alloc&) {
            return failed("Out of memory");
        } catch (const std::exception& e) {
            return failed(e.what());
        }
    }
    while (!finished_ && !selection_.finishedAt(index_) && index_ < part_.end) {
        if (interruptCheck_ && interruptCheck_()) {
            // Nothing read: the next call goes on from here.
            interrupted_ = true;
            return Step::End;
        }
        const std::int64_t index = index_++;
        const bool wanted = selection_.selected(index) && part_.contains(index);
        VideoFrame& into = wanted ? frame : skipped_;
        try {
            if (!(wanted ? source_->next(into) : source_->skip(into))) break;
        } catch (const std::bad_alloc&) {
            return failed("Out of memory");
        } catch (const std::exception& e) {
            if (!sequence_) return failed(e.what());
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
