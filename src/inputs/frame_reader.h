#pragma once
// The frames of a video file or a picture sequence as every front end reads
// them: frame indices in decoding order, times in seconds from the video's
// first frame (the first frame in decoding order, read or not), so that a
// video starts at 0 even when its stream's clock does not (an MPEG-TS starts
// at about 1.4 s); times come from the stream's own timestamps (a variable
// frame rate shows as such) and are rounded to the microsecond. Frames left
// out by the selection are decoded (a video cannot be read otherwise) but not
// converted.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "inputs/frame_selection.h"
#include "video/frame_source.h"

namespace velmora::inputs {

// True for a folder, a file name pattern such as eye_%05d.png, or a file
// whose content is a video container (whatever its name).
bool IsVideoInput(const std::string& file);

// A frame's time in seconds from the first frame's, to the microsecond.
double RelativeTime(double time, double firstTime);

// A part of a video that begins this many frames or more into it is reached
// with a seek; nearer the start, passing over the frames costs less.
inline constexpr std::int64_t kSeekToPartsFrom = 240;

class FrameReader {
public:
    // Opens `input` as a video or a picture sequence read at `sequenceFps`
    // (pictures through the batch tool's loader). Throws Error when it cannot
    // be opened. Frames of `selection` that lie in `part` are handed out; the
    // others are passed over (`part` lets several readers share one video's
    // frames, each reading from the start).
    FrameReader(const std::string& input, double sequenceFps, FrameSelection selection, FrameRange part = {});
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    enum class Step {
        Frame,       // a frame: its index, time (from the first frame) and picture
        BadPicture,  // a picture of a sequence that could not be read: its index and time; error()
        End,         // no more frames
        Failed,      // the stream is damaged or cut short: error(); no more frames
    };
    // Reads up to the next frame handed out, into `frame` (whose picture
    // storage is reused when the size does not change).
    Step next(VideoFrame& frame);
    const std::string& error() const { return error_; }

    // A check made before each frame is read (handed out or passed over, so
    // also while a long stretch of frames is skipped); when it returns true
    // next() returns End at once and interrupted() is true until the next
    // call, which goes on where the reader stopped. It runs on the reading
    // thread and should be cheap.
    void setInterruptCheck(std::function<bool()> check) { interruptCheck_ = std::move(check); }
    bool interrupted() const { return interrupted_; }

    // Frames read so far (handed out or passed over), for progress.
    std::int64_t position() const { return index_; }
    // The nominal frame rate (0 when the file does not tell) and the count of
    // frames its headers give (-1 when unknown; may be wrong).
    double framesPerSecond() const;
    std::int64_t frameCountHint() const;

private:
    bool seekToPart();
    Step failed(std::string error);

    std::unique_ptr<FrameSource> source_;
    bool sequence_ = false;
    FrameSelection selection_;
    FrameRange part_;
    std::int64_t index_ = 0;
    std::optional<double> firstTime_;
    VideoFrame skipped_;
    std::string error_;
    bool finished_ = false;
    std::function<bool()> interruptCheck_;
    bool interrupted_ = false;
};

}  // namespace velmora::inputs
