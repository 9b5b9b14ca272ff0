/*
 * Reads pupil labels from CSV text, scores found pupils against them and sums the scores up as
 * rates, mean errors and text tables. LoadLabels hands a file's text to ParseLabels, which splits
 * it with SplitCsv and stores the rows through Labels::add. A bad row throws, so a partly read
 * label set is not returned. ScorePupil compares one answer with one picture's labels. The
 * Scoreboard keeps counters and scores and works its figures out anew on request. Pictures with a
 * labelled pupil and pictures without one have separate denominators.
 */
#include "batch/truth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "batch/text.h"
#include "platform/error.h"

namespace velmora::batch {

// Rows with the same file and frame gather in one PictureLabels, which is how a picture gets
// several pupils. Returns false, with nothing stored, when a no-pupil row would share a picture
// with another row, whichever came first; two no-pupil rows clash as well.
bool Labels::add(Label label, std::optional<std::int64_t> frame) {
    // The map holds an index into pictures_, and the current size is the index of the entry
    // appended below. A label without a frame uses -1, which cannot meet a real frame because
    // ParseFrame refuses negative numbers.
    const auto [it, inserted] = byFile_.emplace(Key{label.file, frame.value_or(-1)}, pictures_.size());
    if (inserted) {
        pictures_.emplace_back();
    } else {
        const PictureLabels& existing = pictures_[it->second];
        if (existing.noPupil() || !label.pupil) return false;
    }
    pictures_[it->second].rows.push_back(std::move(label));
    ++rows_;
    return true;
}

// Tries the argument as given, then its last path part: "set/eye.png" also finds a label for
// "eye.png", but "eye.png" does not find one for "set/eye.png". The frame has to match in both
// tries, so a label without a frame is not used for a video's frame. The pointer refers into this
// object and must not outlive it.
const PictureLabels* Labels::find(const std::string& fileArgument, std::optional<std::int64_t> frame) const {
    const std::int64_t f = frame.value_or(-1);
    if (auto it = byFile_.find({fileArgument, f}); it != byFile_.end()) return &pictures_[it->second];
    const auto slash = fileArgument.find_last_of('/');
    if (slash == std::string::npos) return nullptr;
    if (auto it = byFile_.find({fileArgument.substr(slash + 1), f}); it != byFile_.end()) {
        return &pictures_[it->second];
    }
    return nullptr;
}

namespace {

struct CsvRecord {
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    int line = 0;
};

// Splits RFC 4180 text into records. A quoted field may hold commas, doubled
// quotes and line breaks.
std::vector<CsvRecord> SplitCsv(std::string_view text, const std::string& source) {
    std::vector<CsvRecord> records;
    int line = 1;
    std::size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // byte order mark
    while (i < text.size()) {
        CsvRecord record;
        // The line on which the record starts. Quoted line breaks move `line` on, while
        // ParseLabels reports this one.
        record.line = line;
        std::string field;
        bool quoted = false;
        bool endOfRecord = false;
        while (!endOfRecord) {
            // A quote opens a quoted field only at the field's start. Later in an unquoted field
            // it is an ordinary character, so 5"x keeps its quote.
            if (i < text.size() && text[i] == '"' && field.empty() && !quoted) {
                quoted = true;
                ++i;
                for (;;) {
                    if (i >= text.size()) {
                        throw Error(source + ":" + std::to_string(record.line) + ": unterminated quoted field");
                    }
                    if (text[i] == '"') {
                        // A doubled quote inside quotes stands for one quote; a single one closes
                        // the field.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    throw Error(source + ":" + std::to_string(line) + ": text after a closing quote");
                }
                continue;
            }
            // The end of the text ends a record just like a line break, so a last line without one
            // is kept. CR, LF and CR LF each count as one break. After a final break the outer
            // loop stops, so no empty record is added.
            if (i >= text.size() || text[i] == '\n' || text[i] == '\r') {
                if (i < text.size() && text[i] == '\r') ++i;
                if (i < text.size() && text[i] == '\n') ++i;
                ++line;
                endOfRecord = true;
            } else if (text[i] == ',') {
                ++i;
            } else {
                if (quoted) throw Error(source + ":" + std::to_string(line) + ": text after a closing quote");
                field += text[i++];
                continue;
            }
            record.fields.push_back(std::move(field));
            record.quoted.push_back(quoted);
            // A moved-from string has an unspecified value, so it is cleared before the next
            // field.
            field.clear();
            quoted = false;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Removes spaces and tabs only. The result is a view into the caller's text and owns nothing.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be a number. The fixed format stops at an exponent, so "1e2" leaves
// "e2" unread and is refused. from_chars also reads "inf" and "nan", which the isfinite test turns
// away.
std::optional<double> ParseNumber(std::string_view s) {
    s = Trim(s);
    if (s.empty()) return std::nullopt;
    // from_chars does not accept a leading plus sign.
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Accepts whole numbers from 0. "2.5" is refused because from_chars stops at the point, and
// negative values are refused, which keeps -1 free as the key for "no frame".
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
    for (const CsvRecord& record : SplitCsv(text, source)) {
        // Always throws, so the code after a failed check may rely on it, such as *cx once cx and
        // cy have been tested.
        const auto fail = [&](const std::string& what) {
            throw Error(source + ":" + std::to_string(record.line) + ": " + what);
        };
        // Skipped before `first` is cleared, so blank lines may stand above the header.
        const bool blank = record.fields.size() == 1 && !record.quoted[0] && Trim(record.fields[0]).empty();
        if (blank) continue;
        // Only the first line that is not blank can be the header. A quoted "file" is taken as a
        // picture's name.
        const bool header = first && !record.quoted[0] && Trim(record.fields[0]) == "file";
        first = false;
        if (header) {
            headerFrames = record.fields.size() > 1 && Trim(record.fields[1]) == "frame";
            continue;
        }
        // The frame column: as the header says, else when the line has five fields.
        const bool withFrame = headerFrames ? *headerFrames : record.fields.size() == 5;
        const std::size_t c = withFrame ? 1 : 0;  // columns before cx after file
        // r may be left out altogether, hence one field fewer is allowed.
        if (record.fields.size() < 3 + c || record.fields.size() > 4 + c) {
            fail(std::string("expected the columns ") + (withFrame ? "file,frame,cx,cy,r" : "file,cx,cy,r") +
                 ", found " + std::to_string(record.fields.size()) + " fields");
        }
        Label label;
        // Taken untrimmed, so spaces around the name belong to it and must match in Labels::find.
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
        const bool rEmpty = record.fields.size() == 3 + c || Trim(record.fields[3 + c]).empty();
        // Both must be empty to mean "no pupil". With only one empty, ParseNumber gives nothing
        // for it and the line fails below.
        if (Trim(record.fields[1 + c]).empty() && Trim(record.fields[2 + c]).empty()) {
            // No visible pupil (a closed eye).
            if (!rEmpty) fail("r must be empty where cx and cy are");
            label.pupil = false;
            // add() receives a copy, so contradiction() can still name label.file afterwards.
            if (!labels.add(label, frame)) contradiction();
            continue;
        }
        const auto cx = ParseNumber(record.fields[1 + c]);
        const auto cy = ParseNumber(record.fields[2 + c]);
        if (!cx || !cy) fail("cx and cy must be numbers");
        label.cx = *cx;
        label.cy = *cy;
        if (!rEmpty) {
            label.r = ParseNumber(record.fields[3 + c]);
            if (!label.r || *label.r < 0) fail("r must be empty or a number not below 0");
        }
        if (!labels.add(label, frame)) contradiction();
    }
    return labels;
}

Labels LoadLabels(const std::filesystem::path& path) {
    // Binary mode passes line ends on unchanged, and SplitCsv handles them itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open file " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw Error("Cannot read file " + path.string());
    return ParseLabels(text.str(), path.string());
}

// Picks the labelled pupil whose centre is nearest, regardless of radius. Without an answer or
// without a labelled pupil, only the two flags are set and the errors stay at their defaults.
Score ScorePupil(const PictureLabels& labels, std::optional<FoundPupil> found) {
    Score score;
    score.found = found.has_value();
    score.noPupil = labels.noPupil();
    if (!found || score.noPupil) return score;
    double best = 0;
    for (std::size_t i = 0; i < labels.rows.size(); ++i) {
        const double distance = std::hypot(found->x - labels.rows[i].cx, found->y - labels.rows[i].cy);
        // The first row always sets `best`. On a tie the earlier row stays.
        if (i == 0 || distance < best) {
            best = distance;
            score.nearest = i;
        }
    }
    // Rounded only after the nearest row is chosen. The rates compare this rounded value, so a
    // distance of 5.004 becomes 5 and counts as within 5 px, while 5.006 becomes 5.01 and does
    // not.
    score.centreError = std::round(best * 100.0) / 100.0;
    // The sign is kept: a found radius of 40 against a labelled 42.5 gives -2.5. An unlabelled r
    // leaves the error unset.
    if (const auto& r = labels.rows[score.nearest].r) score.radiusError = found->radius - *r;
    return score;
}

// Files each score under one of three cases. Only found pupils on pictures with a labelled one
// enter scores_, so the error averages never see the others.
void Scoreboard::addScored(const Score& score) {
    if (score.noPupil) {
        ++noPupil_;
        if (score.found) ++falseDetections_;
    } else if (!score.found) {
        ++notFound_;
    } else {
        scores_.push_back(score);
    }
}

std::optional<double> Scoreboard::falseDetectionRate() const {
    // Failed pictures enlarge the denominator without counting as false detections: 1 false
    // detection among 8 answered and 2 failed gives 0.1.
    const int labelled = noPupil_ + failedNoPupil_;
    if (labelled == 0) return std::nullopt;
    return static_cast<double>(falseDetections_) / labelled;
}

std::optional<double> Scoreboard::rate(double pixels) const {
    // Failures and pupils not found count as misses. With 7 scores, 6 of them close enough, 2
    // failures and 1 not found, the rate is 6 / 10 = 0.6.
    const std::size_t labelled = scores_.size() + static_cast<std::size_t>(failed_ + notFound_);
    if (labelled == 0) return std::nullopt;
    const auto hits = std::count_if(scores_.begin(), scores_.end(),
                                    [&](const Score& s) { return s.centreError <= pixels; });
    return static_cast<double>(hits) / static_cast<double>(labelled);
}

// Averages over found pupils only, so unlike rate() it is not affected by misses.
std::optional<double> Scoreboard::meanCentreError() const {
    if (scores_.empty()) return std::nullopt;
    double sum = 0;
    for (const Score& s : scores_) sum += s.centreError;
    return sum / static_cast<double>(scores_.size());
}

std::optional<double> Scoreboard::medianCentreError() const {
    if (scores_.empty()) return std::nullopt;
    std::vector<double> errors;
    for (const Score& s : scores_) errors.push_back(s.centreError);
    std::sort(errors.begin(), errors.end());
    const std::size_t n = errors.size();
    // An even count averages the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    return n % 2 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2.0;
}

std::optional<double> Scoreboard::meanAbsoluteRadiusError() const {
    double sum = 0;
    int count = 0;
    for (const Score& s : scores_) {
        // Scores without a labelled radius are left out of both the sum and the count, so the
        // divisor can be smaller than scores_.size().
        if (!s.radiusError) continue;
        // Absolute values keep errors of +3 and -3 from cancelling out.
        sum += std::abs(*s.radiusError);
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

namespace {

std::string Fixed(double value, const char* unit = "") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f%s", value, unit);
    return buffer;
}

std::string Ratio(std::optional<double> r, std::size_t total) {
    if (!r) return "n/a";
    // Recovers the count from the rate, so `total` must be the denominator the rate was divided
    // by. Rounding absorbs floating-point error that a plain cast would turn into one hit too few.
    const auto hits = static_cast<std::size_t>(std::lround(*r * static_cast<double>(total)));
    return Fixed(*r * 100.0, "%") + " (" + std::to_string(hits) + "/" + std::to_string(total) + ")";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Scoreboard::lines() const {
    // Must be the same sum as in rate(), because Ratio multiplies the rate by it to get the hits
    // back.
    const std::size_t withPupil = scores_.size() + static_cast<std::size_t>(failed_ + notFound_);
    const int failed = failed_ + failedNoPupil_;
    const std::size_t labelled = withPupil + static_cast<std::size_t>(noPupil_ + failedNoPupil_);
    std::vector<std::pair<std::string, std::string>> out;
    std::string scored = std::to_string(labelled);
    if (failed) scored += " (" + std::to_string(failed) + " failed, counted as misses)";
    out.emplace_back("files scored", scored);
    out.emplace_back("detection rate (centre error <= 5 px)", Ratio(rate(5), withPupil));
    for (int px : {1, 2, 3, 10, 15}) {
        out.emplace_back("rate at " + std::to_string(px) + " px", Ratio(rate(px), withPupil));
    }
    // Written only when there is something to count, so boards can differ in their lines; the
    // table in summary(boards) allows for that.
    if (notFound_) out.emplace_back("no pupil found (counted as misses)", std::to_string(notFound_));
    const auto opt = [](std::optional<double> v) { return v ? Fixed(*v, " px") : std::string("n/a"); };
    out.emplace_back("mean centre error", opt(meanCentreError()));
    out.emplace_back("median centre error", opt(medianCentreError()));
    out.emplace_back("mean absolute radius error", opt(meanAbsoluteRadiusError()));
    if (noPupil_ + failedNoPupil_) {
        out.emplace_back("false detections (no pupil labelled)",
                         Ratio(falseDetectionRate(), static_cast<std::size_t>(noPupil_ + failedNoPupil_)));
    }
    return out;
}

std::string Scoreboard::unlabelledList() const {
    std::string out;
    if (unlabelledFrames_) out += "frames with no label: " + std::to_string(unlabelledFrames_) + "\n";
    out += "files with no label: " + std::to_string(unlabelled_.size()) + "\n";
    // Names as JSON strings: a name may hold any byte, line breaks included.
    for (const std::string& file : unlabelled_) {
        out += "  ";
        out += JsonString(file);
        out += '\n';
    }
    return out;
}

std::string Scoreboard::summary() const {
    std::string out;
    for (const auto& [name, value] : lines()) out += name + ": " + value + "\n";
    return out + unlabelledList();
}

std::string Scoreboard::summary(const std::vector<std::pair<std::string, const Scoreboard*>>& boards) {
    if (boards.empty()) return {};
    // The lines of every board; a line only some boards have is "-" in the others.
    std::vector<std::string> names;
    std::vector<std::vector<std::pair<std::string, std::string>>> columns;
    for (const auto& board : boards) {
        columns.push_back(board.second->lines());
        for (const auto& line : columns.back()) {
            // Keeps the order of first appearance. A line that the first board lacks comes after
            // all of the first board's lines.
            if (std::find(names.begin(), names.end(), line.first) == names.end()) names.push_back(line.first);
        }
    }
    std::size_t nameWidth = 0;
    // One more for the colon that is added when the rows are written.
    for (const std::string& n : names) nameWidth = std::max(nameWidth, n.size() + 1);
    std::vector<std::vector<std::string>> cells(names.size(), std::vector<std::string>(boards.size(), "-"));
    std::vector<std::size_t> widths(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b) {
        widths[b] = boards[b].first.size();
        for (const auto& [name, value] : columns[b]) {
            // The name is always found, since `names` was collected from these same columns.
            const auto row = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
            cells[row][b] = value;
        }
        // Runs after column b has been filled, so its width covers the heading, the values and any
        // "-" left in place.
        for (const auto& row : cells) widths[b] = std::max(widths[b], row[b].size());
    }
    const auto line = [&](const std::string& name, const std::vector<std::string>& values) {
        // The subtraction is unsigned, so nameWidth must not be less than the name's length.
        // "method" fits because lines() always returns longer names, such as "files scored".
        std::string s = name + std::string(nameWidth - name.size(), ' ');
        for (std::size_t b = 0; b < values.size(); ++b) {
            s += " | " + values[b];
            // The last column is not padded, which avoids trailing spaces.
            if (b + 1 < values.size()) s += std::string(widths[b] - values[b].size(), ' ');
        }
        return s + "\n";
    };
    std::vector<std::string> heads;
    for (const auto& board : boards) heads.push_back(board.first);
    std::string out = line("method", heads);
    for (std::size_t row = 0; row < names.size(); ++row) out += line(names[row] + ":", cells[row]);
    // The list of unlabelled files comes from the first board alone.
    return out + boards.front().second->unlabelledList();
}

}  // namespace velmora::batch
