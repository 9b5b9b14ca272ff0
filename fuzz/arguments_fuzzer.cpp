// The command line's text parsers on arbitrary bytes: a frame range
// (--frames), a list of frames and ranges (--save-frames), a frame index
// (--every), a picture-sequence pattern with a number and a name matched
// against it, then the rest of the bytes as the batch tool's arguments, one a
// line. Each is read or refused (nullopt, a usage error, an Error with a
// message), never anything else; what is read keeps its promises: ranges
// that hold a frame, their text read back the same, a pattern whose names
// match the number they were printed from, and options within their limits.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "inputs/command_line.h"
#include "inputs/frame_selection.h"
#include "platform/error.h"
#include "video/picture_sequence.h"

using velmora::fuzz::check;
using namespace velmora::inputs;

namespace {

constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

void CheckRange(const FrameRange& r) {
    check(r.first >= 0 && r.first < r.end, "a range without a frame");
    check(r.contains(r.first) && !r.contains(r.end) && !r.contains(r.first - 1), "contains() off its ends");
}

std::string RangeText(const FrameRange& r) {
    return std::to_string(r.first) + ":" + (r.end == kOpen ? std::string() : std::to_string(r.end));
}

void FrameRanges(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRandomLengthString(64);
    if (const auto range = ParseFrameRange(text)) {
        CheckRange(*range);
        check(ParseFrameRange(RangeText(*range)) == range, "a range's text reads back differently");
    }

    const std::string listText = in.ConsumeRandomLengthString(128);
    if (const auto list = ParseFrameList(listText)) {
        check(!list->empty(), "an empty list read");
        std::size_t items = 1;
        for (const char c : listText) items += c == ',';
        check(list->size() == items, "a list item lost or made up");
        for (const FrameRange& r : *list) {
            CheckRange(r);
            check(InList(*list, r.first), "InList() misses a listed frame");
        }
    }

    const std::string indexText = in.ConsumeRandomLengthString(32);
    if (const auto index = ParseFrameIndex(indexText)) {
        check(*index >= 0 && AllDigits(indexText), "an index read from text that is not digits");
    }
}

void Pattern(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRandomLengthString(64);
    const long long number = in.ConsumeIntegralInRange<long long>(0, 999'999'999'999'999);
    const std::string name = in.ConsumeRandomLengthString(64);
    const bool valid = velmora::NumberPattern::HasConversion(text);
    try {
        const velmora::NumberPattern pattern(text);
        check(valid, "a pattern built that HasConversion() refuses");
        check(pattern.match(pattern.format(number)) == number, "a printed name does not match its number");
        const long long matched = pattern.match(name);
        check(matched == -1 || (matched >= 0 && pattern.format(matched) == name),
              "a name matched to a number that does not print it");
    } catch (const velmora::Error& e) {
        check(!valid, "a pattern refused that HasConversion() accepts");
        check(std::string_view(e.what()).size() > 0, "an error without a message");
    }
}

void Arguments(FuzzedDataProvider& in) {
    const std::string rest = in.ConsumeRemainingBytesAsString();
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= rest.size() && arguments.size() < 64) {
        const std::size_t end = std::min(rest.find('\n', start), rest.size());
        arguments.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    const ParsedArguments parsed = ParseArguments(arguments);
    if (!parsed.error.empty()) return;
    const Options& o = parsed.options;
    check(o.help || o.version || !o.files.empty(), "no FILE and no --help or --version");
    check(o.jobs == 0 || (o.jobs >= 1 && o.jobs <= kMaxJobs), "--jobs beyond its limits");
    check(o.plus >= 0 && o.plus <= kMaxPlus, "--plus beyond its limits");
    CheckRange(o.frames.range);
    check(o.frames.every >= 1, "--every below 1");
    check(o.frames.selected(o.frames.range.first), "the first frame of the range is not selected");
    check(std::isfinite(o.fps) && o.fps > 0 && o.fps <= kMaxSequenceFps, "--fps beyond its limits");
    check(o.mmPerPx == 0 || (std::isfinite(o.mmPerPx) && o.mmPerPx > 0 && o.mmPerPx <= kMaxMmPerPx),
          "--mm-per-px beyond its limits");
    check(o.saveFrames.empty() || o.saveDir, "--save-frames without --save");
    for (const FrameRange& r : o.saveFrames) CheckRange(r);
    for (const std::string& file : o.files) {
        check(SaveStem(file).find('/') == std::string::npos, "a stem with a '/'");
    }
    FindStemClash(o.files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FrameRanges(in);
    Pattern(in);
    Arguments(in);
    return 0;
}
