/*
 * Turns the frame lists and ranges given as text into half-open index ranges and tests frames
 * against them. The parsers build on ParseIndex, which takes plain digits and nothing else, and
 * ParseFrameList hands items with a colon to ParseFrameRange. One malformed item makes the whole
 * text fail as nullopt, so callers get a complete result or none.
 */
#include "inputs/frame_selection.h"

#include <charconv>
#include <string_view>

namespace velmora::inputs {

namespace {

// A whole number from 0 up; nullopt for anything else (signs, blanks, overflow).
std::optional<std::int64_t> ParseIndex(std::string_view text) {
    // from_chars would accept a leading minus, so the first character has to be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit: "12x" gives 12 with the end short of the text,
    // which is refused here.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FrameRange> ParseFrameRange(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view all(text);
    const std::string_view low = all.substr(0, colon), high = all.substr(colon + 1);
    if (low.empty() && high.empty()) return std::nullopt;
    FrameRange range;
    if (!low.empty()) {
        const auto first = ParseIndex(low);
        if (!first) return std::nullopt;
        range.first = *first;
    }
    if (!high.empty()) {
        const auto end = ParseIndex(high);
        // Ranges are half-open, so "5:5" and ":0" hold no frame and are refused.
        if (!end || *end <= range.first) return std::nullopt;
        range.end = *end;
    }
    // An open end is the largest index: a range from there would hold no frame.
    if (range.first >= range.end) return std::nullopt;
    return range;
}

std::optional<std::vector<FrameRange>> ParseFrameList(const std::string& text) {
    std::vector<FrameRange> list;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.find(':') != std::string::npos) {
            const auto range = ParseFrameRange(item);
            if (!range) return std::nullopt;
            list.push_back(*range);
        } else {
            const auto frame = ParseIndex(item);
            // The largest index is refused because the end, frame + 1, would overflow.
            if (!frame || *frame == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
            list.push_back({*frame, *frame + 1});
        }
        if (comma == std::string::npos) break;
        // After a trailing comma the next item is empty, which ParseIndex refuses, so "1," fails.
        start = comma + 1;
    }
    return list;
}

bool InList(const std::vector<FrameRange>& list, std::int64_t frame) {
    for (const FrameRange& r : list) {
        if (r.contains(frame)) return true;
    }
    return false;
}

std::optional<std::int64_t> ParseFrameIndex(const std::string& text) { return ParseIndex(text); }

}  // namespace velmora::inputs
