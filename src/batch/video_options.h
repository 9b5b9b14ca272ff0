#pragma once
// Which frames of a video the batch tool analyses (--frames, --every) and
// which of them get their six pictures saved (--save-frames), and the values
// of the video options on the command line.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora::batch {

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

// The options that concern videos and picture sequences: --frames, --every,
// --fps, --save-frames and --plot. ParseArguments hands their values here.
bool IsVideoOption(const std::string& name);
// Stores the value in `options`; returns a usage error, empty when none.
struct Options;
std::string ParseVideoOption(const std::string& name, const std::string& value, Options& options);

// Frame rates --fps accepts.
inline constexpr double kMaxSequenceFps = 10000.0;

}  // namespace velmora::batch
