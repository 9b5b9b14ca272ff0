/*
 * Turns the CSV text of a labels file into a Labels table and writes such rows back out.
 * LoadLabels gathers the bytes under a size limit and hands them to ParseLabels, which pulls
 * records one by one from CsvReader, checks each field and stores the row through Labels::add.
 * Labels keeps pictures_ and keys_ as parallel vectors, with byFile_ mapping a (file, frame) key
 * to the shared index; frame -1 stands for no frame. Parsing stops at the first error by throwing,
 * so a caller gets a whole table or none. LabelsWriter goes the other way, its header line written
 * on construction and a line per add().
 */
#include "evaluation/labels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "evaluation/text.h"
#include "platform/error.h"

namespace velmora::evaluation {

// The key is built from label.file before the label is moved into its rows. A refused row returns
// before anything is changed, and a new key gets its first row in the same call, so a stored
// picture has at least one row and noPupil() can judge by the first.
bool Labels::add(Label label, std::optional<std::int64_t> frame) {
    const auto [it, inserted] = byFile_.emplace(Key{label.file, frame.value_or(-1)}, pictures_.size());
    if (inserted) {
        pictures_.emplace_back();
        keys_.push_back(it->first);
    } else {
        const PictureLabels& existing = pictures_[it->second];
        // Both ways of contradicting are caught here: any row after a no-pupil row, and a no-pupil
        // row after any other. Two rows that both have a pupil pass, even when identical.
        if (existing.noPupil() || !label.pupil) return false;
    }
    pictures_[it->second].rows.push_back(std::move(label));
    ++rows_;
    return true;
}

// The pointer leads into pictures_, so a later add() that grows the vector can invalidate it.
const PictureLabels* Labels::find(const std::string& fileArgument, std::optional<std::int64_t> frame) const {
    const std::int64_t f = frame.value_or(-1);
    if (auto it = byFile_.find({fileArgument, f}); it != byFile_.end()) return &pictures_[it->second];
    const auto slash = fileArgument.find_last_of('/');
    if (slash == std::string::npos) return nullptr;
    // The fallback shortens only the argument, not the stored names: "dir/a.png" finds a label for
    // "a.png", but "a.png" does not find one for "dir/a.png".
    if (auto it = byFile_.find({fileArgument.substr(slash + 1), f}); it != byFile_.end()) {
        return &pictures_[it->second];
    }
    return nullptr;
}

// Rows under the full argument and under its bare file name are both kept, so find() on the copy
// makes the same choice between them, frame by frame, as it would here.
Labels Labels::forInput(const std::string& fileArgument) const {
    const auto slash = fileArgument.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileArgument : fileArgument.substr(slash + 1);
    Labels out;
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
        if (keys_[i].first != fileArgument && keys_[i].first != name) continue;
        const std::optional<std::int64_t> frame =
            keys_[i].second < 0 ? std::nullopt : std::optional<std::int64_t>(keys_[i].second);
        // The result of add() can be ignored: the keys are distinct and each picture's rows have
        // already passed the same check in this table.
        for (const Label& row : pictures_[i].rows) out.add(row, frame);
    }
    return out;
}

// Rows come out grouped by picture, pictures in the order their first row was added. With rows
// added for a, b, a the result is a, a, b.
std::vector<std::pair<Label, std::optional<std::int64_t>>> Labels::rows() const {
    std::vector<std::pair<Label, std::optional<std::int64_t>>> out;
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
        const std::optional<std::int64_t> frame =
            keys_[i].second < 0 ? std::nullopt : std::optional<std::int64_t>(keys_[i].second);
        for (const Label& row : pictures_[i].rows) out.emplace_back(row, frame);
    }
    return out;
}

namespace {

struct CsvRecord {
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    std::int64_t line = 0;
};

// Splits RFC 4180 text into records, one at a time. A quoted field may hold
// commas, doubled quotes and line breaks. A record longer than
// kMaxLabelsRowBytes or a NUL byte anywhere ends the reading with an Error.
class CsvReader {
public:
    // Keeps a view of the text and a reference to the source name, so both must outlive the
    // reader.
    CsvReader(std::string_view text, const std::string& source) : text_(text), source_(source) {
        // Without this skip the mark would stick to the first field, and a header's "file" would
        // not be recognised.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // byte order mark
    }

    // The next record into `record`; false at the end of the text.
    bool next(CsvRecord& record) {
        // Text ending in a line break stops here, so that break yields no extra empty record.
        if (i_ >= text_.size()) return false;
        record.fields.clear();
        record.quoted.clear();
        // Line on which the record starts; line_ moves on while a quoted field spans several
        // lines.
        record.line = line_;
        start_ = i_;
        std::string field;
        bool quoted = false;
        for (;;) {
            bound();
            // A quote opens a quoted field only as its first byte; further in, as in a"b, it is
            // ordinary text.
            if (i_ < text_.size() && text_[i_] == '"' && field.empty() && !quoted) {
                quoted = true;
                ++i_;
                for (;;) {
                    bound();
                    if (i_ >= text_.size()) fail(record.line, "unterminated quoted field");
                    if (text_[i_] == '"') {
                        // A doubled quote stands for one: "a""b" gives a"b. A single one closes
                        // the field.
                        if (i_ + 1 < text_.size() && text_[i_ + 1] == '"') {
                            field += '"';
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    if (text_[i_] == '\n') ++line_;
                    take(field);
                }
                if (i_ < text_.size() && text_[i_] != ',' && text_[i_] != '\n' && text_[i_] != '\r') {
                    fail(line_, "text after a closing quote");
                }
                // Back to the outer loop, where the separator or end just checked finishes the
                // field. As `quoted` is set, an empty quoted field is not opened again.
                continue;
            }
            // The end of the text also ends a record, so a last line without a line break is still
            // returned, and "a," gives two fields, the second empty.
            const bool endOfRecord = i_ >= text_.size() || text_[i_] == '\n' || text_[i_] == '\r';
            if (endOfRecord) {
                // Taking an optional CR and then an optional LF makes CRLF a single line end; a
                // lone CR counts as one too.
                if (i_ < text_.size() && text_[i_] == '\r') ++i_;
                if (i_ < text_.size() && text_[i_] == '\n') ++i_;
                ++line_;
            } else if (text_[i_] == ',') {
                ++i_;
            } else {
                if (quoted) fail(line_, "text after a closing quote");
                take(field);
                continue;
            }
            record.fields.push_back(std::move(field));
            record.quoted.push_back(quoted);
            // A moved-from string has no specified content, so it is cleared before the next
            // field.
            field.clear();
            quoted = false;
            if (endOfRecord) return true;
        }
    }

private:
    [[noreturn]] void fail(std::int64_t line, const std::string& what) const {
        throw Error(source_ + ":" + std::to_string(line) + ": " + what);
    }
    // Refuses a record that has gone on for too long.
    void bound() const {
        // Counts raw bytes from the record's start, quotes and commas included; exactly
        // kMaxLabelsRowBytes still passes.
        if (i_ - start_ > kMaxLabelsRowBytes) {
            fail(line_, "a row longer than " + std::to_string(kMaxLabelsRowBytes) + " bytes");
        }
    }
    // Moves the byte at i_ into `field`.
    void take(std::string& field) {
        if (text_[i_] == '\0') fail(line_, "a NUL byte (this is not a text file)");
        field += text_[i_++];
    }

    std::string_view text_;
    const std::string& source_;
    std::size_t i_ = 0;
    std::size_t start_ = 0;  // of the record being read
    std::int64_t line_ = 1;
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// from_chars takes no leading plus, hence the strip. The fixed format stops at an exponent, so
// "1e3" leaves "e3" unread and is refused, as is "12px". The isfinite test turns away "inf" and
// "nan", which from_chars accepts.
std::optional<double> ParseNumber(std::string_view s) {
    s = Trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "<source>: larger than a labels file may be (64 MiB)", the limit in bytes
// when it is not whole mebibytes.
Error TooLarge(const std::string& source, std::size_t limit) {
    const std::string size = limit % (std::size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                                   : std::to_string(limit) + " bytes";
    return Error(source + ": larger than a labels file may be (" + size + ")");
}

// Refusing negatives keeps -1 free as the table's mark for a picture without a frame.
std::optional<std::int64_t> ParseFrame(std::string_view s) {
    s = Trim(s);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

Labels ParseLabels(std::string_view text, const std::string& source) {
    Labels labels;
    bool first = true;
    std::optional<bool> headerFrames;  // set by a header line
    if (text.size() > kMaxLabelsFileBytes) {
        throw TooLarge(source, kMaxLabelsFileBytes);
    }
    const std::string limit = std::to_string(static_cast<std::int64_t>(kMaxLabelCoordinate));
    CsvReader reader(text, source);
    CsvRecord record;
    while (reader.next(record)) {
        const auto fail = [&](const std::string& what) {
            throw Error(source + ":" + std::to_string(record.line) + ": " + what);
        };
        // A lone quoted empty field is not blank; it goes on and fails the column count.
        const bool blank = record.fields.size() == 1 && !record.quoted[0] && Trim(record.fields[0]).empty();
        if (blank) continue;
        // Only the first record that isn't blank can be a header. Quoting the name, as in
        // "file",1,2, lets a picture called file stand on that line.
        const bool header = first && !record.quoted[0] && Trim(record.fields[0]) == "file";
        first = false;
        if (header) {
            headerFrames = record.fields.size() > 1 && Trim(record.fields[1]) == "frame";
            continue;
        }
        // The frame column: as the header says, else when the line has five fields.
        const bool withFrame = headerFrames ? *headerFrames : record.fields.size() == 5;
        const std::size_t c = withFrame ? 1 : 0;  // columns before cx after file
        if (record.fields.size() < 3 + c || record.fields.size() > 4 + c) {
            fail(std::string("expected the columns ") + (withFrame ? "file,frame,cx,cy,r" : "file,cx,cy,r") +
                 ", found " + std::to_string(record.fields.size()) + " fields");
        }
        Label label;
        label.file = record.fields[0];
        if (label.file.empty()) fail("empty file name");
        std::optional<std::int64_t> frame;
        if (withFrame) {
            frame = ParseFrame(record.fields[1]);
            if (!frame) fail("frame must be a whole number from 0");
        }
        const auto contradiction = [&] {
            fail("a picture with no pupil has no other row: " + label.file +
                 (frame ? " frame " + std::to_string(*frame) : std::string()));
        };
        // The count is tested first because field 3 + c does not exist when r is left out.
        const bool rEmpty = record.fields.size() == 3 + c || Trim(record.fields[3 + c]).empty();
        if (Trim(record.fields[1 + c]).empty() && Trim(record.fields[2 + c]).empty()) {
            // No visible pupil (a closed eye).
            if (!rEmpty) fail("r must be empty where cx and cy are");
            label.pupil = false;
            if (!labels.add(label, frame)) contradiction();
            continue;
        }
        const auto cx = ParseNumber(record.fields[1 + c]);
        const auto cy = ParseNumber(record.fields[2 + c]);
        // A row with just one of cx and cy empty ends up here, since ParseNumber gives nothing for
        // empty text.
        if (!cx || !cy) fail("cx and cy must be numbers");
        if (std::abs(*cx) > kMaxLabelCoordinate || std::abs(*cy) > kMaxLabelCoordinate) {
            fail("cx and cy must lie within " + limit + " of 0");
        }
        label.cx = *cx;
        label.cy = *cy;
        if (!rEmpty) {
            label.r = ParseNumber(record.fields[3 + c]);
            if (!label.r || *label.r < 0) fail("r must be empty or a number not below 0");
            if (*label.r > kMaxLabelCoordinate) fail("r must be at most " + limit);
        }
        if (!labels.add(label, frame)) contradiction();
    }
    return labels;
}

Labels LoadLabels(const std::filesystem::path& path, std::size_t maxBytes) {
    // A caller can lower the limit but not raise it above what ParseLabels accepts.
    maxBytes = std::min(maxBytes, kMaxLabelsFileBytes);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open file " + path.string());
    // A regular file's size is known before reading; a pipe or a device is
    // read until it passes the limit.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // If the size can't be had, the loop below still enforces the limit.
        if (!ec && size > maxBytes) throw TooLarge(path.string(), maxBytes);
    }
    std::string text;
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        // The last read usually comes up short and sets the fail state, yet gcount() still tells
        // how many bytes to keep.
        const auto got = static_cast<std::size_t>(in.gcount());
        // text.size() stays at or below maxBytes, so the subtraction cannot wrap, and the chunk is
        // refused before it is appended.
        if (got > maxBytes - text.size()) throw TooLarge(path.string(), maxBytes);
        text.append(chunk, got);
    }
    // Reaching the end sets eof and fail as well, so only bad() tells a real read error.
    if (in.bad()) throw Error("Cannot read file " + path.string());
    return ParseLabels(text, path.string());
}

LabelsWriter::LabelsWriter(std::ostream& out, bool frames, int decimals)
    : out_(out), frames_(frames), decimals_(decimals) {
    out_ << (frames_ ? "file,frame,cx,cy,r\n" : "file,cx,cy,r\n");
}

std::string LabelsWriter::number(double value) const {
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    if (decimals_ >= 0) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals_, value);
        std::string text = buffer;
        // Rounding can leave a bare minus: -0.001 with two decimals prints "-0.00" and becomes
        // "0.00", while "-0.01" holds another digit and keeps its sign.
        if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
        return text;
    }
    // Plain decimals (the reader takes no exponent), as short as reads back.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

void LabelsWriter::add(const Label& label, std::optional<std::int64_t> frame) {
    std::string line = CsvField(label.file);
    if (frames_) {
        line += ',';
        line += std::to_string(frame.value_or(0));
    }
    if (label.pupil) {
        // An unknown r still gets its comma, so the line keeps the header's number of columns.
        for (const std::optional<double> v : {std::optional(label.cx), std::optional(label.cy), label.r}) {
            line += ',';
            if (v) line += number(*v);
        }
    } else {
        // Three commas leave cx, cy and r empty, which ParseLabels takes as no pupil: "a.png,,,".
        line += ",,,";
    }
    out_ << line << '\n';
}

}  // namespace velmora::evaluation
