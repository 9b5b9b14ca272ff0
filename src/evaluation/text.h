#pragma once
// Text for the output streams: JSON strings and CSV fields that stay valid
// whatever bytes a file name holds.

#include <string>
#include <string_view>

namespace velmora::evaluation {

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// (stray continuation bytes, truncated or overlong sequences, surrogates,
// code points above U+10FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// A JSON string literal, quotes included: quote and backslash escaped,
// \b \f \n \r \t as such, other control characters (and DEL) as \u00XX, bytes
// that are not UTF-8 replaced by U+FFFD, everything else as is.
std::string JsonString(std::string_view text);

// One CSV field (RFC 4180): as is, or between double quotes with quotes
// doubled when it holds a comma, a quote, CR or LF (or begins or ends with a
// blank). Bytes that are not UTF-8 are replaced by U+FFFD.
std::string CsvField(std::string_view text);

}  // namespace velmora::evaluation
