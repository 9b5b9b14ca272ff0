/*
 * Makes arbitrary bytes fit for JSON and CSV output. JsonString and CsvField both pass their input
 * through ValidUtf8 first, so their own loops only meet well-formed UTF-8 and can escape byte by
 * byte: the characters they look for are ASCII and never occur inside a longer sequence.
 */
#include "evaluation/text.h"

#include <cstdint>
#include <cstdio>

namespace velmora::evaluation {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t at) {
    // Unsigned, because a plain char may be negative from 0x80 up and the range checks would then
    // fail.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(at);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise pass the end of a truncated
    // sequence.
    if (s.size() - at < n) return 0;
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// A bad byte advances by one only, so that valid text right after it survives: the bytes E2 82 41
// give two replacements and then "A". Each replacement takes three bytes, so the result can
// outgrow the reserved size.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    const std::string valid = ValidUtf8(text);
    std::string out = "\"";
    for (const char ch : valid) {
        // Without the cast, bytes of multi-byte characters could be negative and be taken for
        // control characters below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    // Six characters and the terminator fit the buffer, as c is at most 0x7F here.
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string CsvField(std::string_view text) {
    const std::string valid = ValidUtf8(text);
    // Examples: eye.png stays as it is, a,b becomes "a,b" and a"b becomes "a""b". An empty field
    // stays empty, without quotes.
    const bool quote = valid.find_first_of(",\"\r\n") != std::string::npos ||
                       (!valid.empty() && (valid.front() == ' ' || valid.back() == ' '));
    if (!quote) return valid;
    std::string out = "\"";
    for (const char ch : valid) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

}  // namespace velmora::evaluation
