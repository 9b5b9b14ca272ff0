#pragma once
// Which frames of a video are analysed (--frames, --every, Python's first,
// end and every) and which of them get their six pictures saved
// (--save-frames).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora::inputs {

// Frames first .. end-1 (0-based, in decoding order); end is open when the
// range was written without one ("100:").
struct FrameRange {
    std::int64_t first = 0;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    bool contains(std::int64_t frame) const { return frame >= first && frame < end; }
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// "A:B", "A:" or ":B" (whole numbers, A < B); nullopt for anything else.
std::optional<FrameRange> ParseFrameRange(const std::string& text);

// A comma-separated list of frames and ranges: "0,10,20", "0:5,100,200:"
// (a single frame N is the range N:N+1). nullopt when any item is malformed
// or the list is empty.
std::optional<std::vector<FrameRange>> ParseFrameList(const std::string& text);

// The frames analysed: those in `range` whose distance from its first frame
// is a multiple of `every`.
struct FrameSelection {
    FrameRange range;
    std::int64_t every = 1;
    bool selected(std::int64_t frame) const {
        return range.contains(frame) && (frame - range.first) % every == 0;
    }
    // True once no frame at or after `frame` can be selected.
    bool finishedAt(std::int64_t frame) const { return frame >= range.end; }
};

bool InList(const std::vector<FrameRange>& list, std::int64_t frame);

// A whole number from 0 up; nullopt for anything else (signs, blanks, overflow).
std::optional<std::int64_t> ParseFrameIndex(const std::string& text);

// Frame rates a picture sequence may be read at.
inline constexpr double kMaxSequenceFps = 10000.0;

}  // namespace velmora::inputs
