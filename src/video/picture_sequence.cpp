/*
 * Finds the pictures of a sequence and hands them out in order as frames. The constructor does the
 * listing once: a folder gives names in natural order, a pattern gives the sorted numbers of the
 * files it matches. Whether pattern_ is set tells the two forms apart from then on, and count,
 * file and time branch on it. next, skip and seek share position_, the index of the frame to come;
 * only next decodes, so pictures are read one at a time.
 */
#include "video/picture_sequence.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <utility>

#include "platform/error.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Also the widest padding a pattern may ask for. Fifteen digits stay far below the limit of long
// long, so match can add up digits without an overflow check.
constexpr std::size_t kMaxDigits = 15;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Natural order: runs of digits compare by their value, the rest by bytes;
// names equal that way fall back to plain byte order.
bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            const std::string_view da(a.data() + is, ie - is), db(b.data() + js, je - js);
            // Without leading zeros the longer run is the larger number, so runs of any length
            // compare without being converted: "img2" comes before "img10" since 1 digit is fewer
            // than 2.
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    // Reached by names such as "a01" and "a1"; byte order puts "a01" first and keeps the sorted
    // result independent of the listing order.
    return a < b;
}

}  // namespace

const std::vector<std::string>& DefaultPictureExtensions() {
    // In lower case and without the dot, the form in which the constructor compares a file's
    // extension.
    static const std::vector<std::string> extensions = {"bmp", "png",  "jpg", "jpeg", "ico",
                                                        "emf", "wmf",  "tif", "tiff", "webp"};
    return extensions;
}

// --- NumberPattern -------------------------------------------------------

namespace {

struct ParsedPattern {
    std::string prefix, suffix;
    int width = 0;
    bool zeroPad = false;
    int conversions = 0;
    bool valid = true;
};

// "eye_%05d.png" gives prefix "eye_", zero padding, width 5 and suffix ".png". Text after a second
// conversion also lands in suffix, so the parts are usable only when valid is set and conversions
// is 1, which both callers test.
ParsedPattern Parse(const std::string& pattern) {
    ParsedPattern p;
    std::string* out = &p.prefix;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *out += pattern[i];
            continue;
        }
        ++i;
        if (i < pattern.size() && pattern[i] == '%') {
            *out += '%';
            continue;
        }
        bool zero = false;
        if (i < pattern.size() && pattern[i] == '0') {
            zero = true;
            ++i;
        }
        int width = 0;
        std::size_t digits = 0;
        // Three digits at most keep width small; a fourth then fails the test for 'd' below.
        while (i < pattern.size() && IsDigit(pattern[i]) && digits < 3) {
            width = width * 10 + (pattern[i] - '0');
            ++i;
            ++digits;
        }
        if (i >= pattern.size() || pattern[i] != 'd' || width > static_cast<int>(kMaxDigits)) {
            p.valid = false;
            return p;
        }
        ++p.conversions;
        p.width = width;
        p.zeroPad = zero;
        out = &p.suffix;
    }
    return p;
}

}  // namespace

NumberPattern::NumberPattern(const std::string& pattern) {
    const ParsedPattern p = Parse(pattern);
    if (!p.valid || p.conversions != 1) {
        throw Error("A picture sequence pattern needs exactly one number such as %05d "
                    "(write other % signs as %%): " + pattern);
    }
    prefix_ = p.prefix;
    suffix_ = p.suffix;
    width_ = p.width;
    zeroPad_ = p.zeroPad;
}

bool NumberPattern::HasConversion(const std::string& pattern) {
    // The same test as the constructor's, so a name accepted here does not make that throw its
    // pattern error.
    const ParsedPattern p = Parse(pattern);
    return p.valid && p.conversions == 1;
}

std::string NumberPattern::format(long long number) const {
    std::string digits = std::to_string(number);
    // As in printf, the width is a minimum: with %05d, 42 becomes "00042" and 123456 keeps its six
    // digits.
    if (static_cast<int>(digits.size()) < width_) {
        digits.insert(0, static_cast<std::size_t>(width_) - digits.size(), zeroPad_ ? '0' : ' ');
    }
    return prefix_ + digits + suffix_;
}

long long NumberPattern::match(std::string_view name) const {
    // Leaves at least one character for the number and stops prefix and suffix from overlapping,
    // which also keeps the subtraction below from wrapping.
    if (name.size() <= prefix_.size() + suffix_.size()) return -1;
    if (!name.starts_with(prefix_) || !name.ends_with(suffix_)) return -1;
    const std::string_view middle =
        name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
    std::size_t first = 0;
    while (first < middle.size() && middle[first] == ' ') ++first;
    const std::size_t digits = middle.size() - first;
    if (digits == 0 || digits > kMaxDigits) return -1;
    long long number = 0;
    for (std::size_t k = first; k < middle.size(); ++k) {
        if (!IsDigit(middle[k])) return -1;
        number = number * 10 + (middle[k] - '0');
    }
    // Formatting the number again rejects names with the wrong padding: for "eye_%05d.png",
    // "eye_42.png" would have to be "eye_00042.png". So a number stands for exactly one name, and
    // file can rebuild it from the number alone.
    return format(number) == name ? number : -1;
}

// --- PictureSequenceSource ----------------------------------------------

namespace {

[[noreturn]] void TooMany(const std::string& name, std::size_t maxPictures) {
    throw Error("More than " + std::to_string(maxPictures) + " pictures in " + name +
                ": a picture sequence may have at most " + std::to_string(maxPictures) +
                "; split it into several");
}

}  // namespace

PictureSequenceSource::PictureSequenceSource(const fs::path& input, double fps,
                                             PictureDecoder decode,
                                             std::vector<std::string> extensions,
                                             std::size_t maxPictures)
    : name_(input.string()), fps_(fps), decode_(std::move(decode)) {
    if (!std::isfinite(fps) || fps <= 0) {
        throw Error("The frame rate of a picture sequence must be a positive number");
    }
    // decode_ is tested, since decode has been moved from.
    if (!decode_) throw Error("No picture reader given for " + name_);

    // Listing the folder keeps only what matches, and stops once more than
    // maxPictures do: the time is the folder's size, the memory the names'.
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
        folder_ = input;
        for (std::string& e : extensions) e = Lower(std::move(e));
        std::string names;
        std::vector<std::pair<std::size_t, std::size_t>> found;  // start and length in `names`
        // An error also ends the loop, and the check of ec after it keeps a half-read folder from
        // passing as a complete one.
        for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            const std::string file = p.filename().string();
            std::string extension = Lower(p.extension().string());
            if (file.starts_with('.') || extension.size() < 2) continue;
            extension.erase(0, 1);
            if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
                continue;
            }
            // An error code of its own, so that one entry whose type cannot be read is skipped
            // without ending the listing.
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            if (found.size() == maxPictures) TooMany(name_, maxPictures);
            found.emplace_back(names.size(), file.size());
            names += file;
        }
        if (ec) throw Error("Cannot list " + name_ + ": " + ec.message());
        if (found.empty()) throw Error("No picture files in " + name_);
        const auto view = [&](const std::pair<std::size_t, std::size_t>& f) {
            return std::string_view(names).substr(f.first, f.second);
        };
        std::sort(found.begin(), found.end(),
                  [&](const auto& a, const auto& b) { return NaturalLess(view(a), view(b)); });
        names_.reserve(names.size());
        nameEnds_.reserve(found.size());
        // Rewritten in sorted order, the names need only their end offsets: "a1.png" and "a10.png"
        // give 6 and 13, and file(1) takes the 7 characters from 6.
        for (const auto& f : found) {
            names_ += view(f);
            nameEnds_.push_back(names_.size());
        }
        return;
    }

    // Only the last path component is a pattern; emplace throws when it lacks its one conversion.
    pattern_.emplace(input.filename().string());
    folder_ = input.parent_path();
    if (folder_.empty()) folder_ = ".";
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const long long number = pattern_->match(it->path().filename().native());
        std::error_code typeError;
        if (number < 0 || !it->is_regular_file(typeError)) continue;
        if (numbers_.size() == maxPictures) TooMany(name_, maxPictures);
        numbers_.push_back(number);
    }
    if (ec) throw Error("Cannot list " + folder_.string() + ": " + ec.message());
    if (numbers_.empty()) throw Error("No files match " + name_);
    // In ascending order the first number is the smallest, so time starts at 0 and never goes
    // back.
    std::sort(numbers_.begin(), numbers_.end());
}

std::int64_t PictureSequenceSource::count() const {
    return static_cast<std::int64_t>(pattern_ ? numbers_.size() : nameEnds_.size());
}

fs::path PictureSequenceSource::file(std::size_t index) const {
    if (pattern_) return folder_ / pattern_->format(numbers_.at(index));
    const std::size_t start = index == 0 ? 0 : nameEnds_.at(index - 1);
    return folder_ / names_.substr(start, nameEnds_.at(index) - start);
}

// A pattern's frame times follow its numbers (a missing number leaves a gap),
// a folder's its order.
double PictureSequenceSource::time(std::size_t index) const {
    // Numbers 3, 4 and 7 at 2 frames per second give 0, 0.5 and 2 seconds.
    if (pattern_) return static_cast<double>(numbers_[index] - numbers_.front()) / fps_;
    return static_cast<double>(index) / fps_;
}

bool PictureSequenceSource::skip(VideoFrame& frame) {
    if (position_ >= static_cast<std::size_t>(count())) return false;
    frame.index = static_cast<std::int64_t>(position_);
    frame.time = time(position_);
    ++position_;
    return true;
}

bool PictureSequenceSource::seek(std::int64_t index) {
    if (index < 0) index = 0;
    // With 10 pictures, seek(12) stops at 10, where next and skip report the end.
    position_ = static_cast<std::size_t>(std::min(index, count()));
    return position_ < static_cast<std::size_t>(count());
}

bool PictureSequenceSource::next(VideoFrame& frame) {
    if (position_ >= static_cast<std::size_t>(count())) return false;
    const std::size_t at = position_++;  // a bad file is passed over
    frame.index = static_cast<std::int64_t>(at);
    frame.time = time(at);
    // Should decode_ throw, position_ has already moved on and the picture keeps what it held,
    // since the assignment comes last.
    frame.picture = decode_(file(at));
    return true;
}

}  // namespace velmora
