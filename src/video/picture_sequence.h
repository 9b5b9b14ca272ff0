#pragma once
// Numbered picture files read as a video at a given frame rate.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/frame_source.h"

namespace velmora {

// File extensions (lower case, without the dot) a folder's picture files have.
const std::vector<std::string>& DefaultPictureExtensions();

// The most pictures a sequence may have (46 hours at 30 frames a second):
// a folder or pattern with more is refused, so that listing one stays within
// a few hundred megabytes however many names match.
inline constexpr std::size_t kMaxSequencePictures = 5'000'000;

// A file name pattern with exactly one number conversion: %d, %Nd or %0Nd.
// Exposed for tests and for the batch tool's argument check.
class NumberPattern {
public:
    // Throws Error unless `pattern` holds exactly one such conversion (other
    // % signs must be written %%).
    explicit NumberPattern(const std::string& pattern);
    static bool HasConversion(const std::string& pattern);

    std::string format(long long number) const;
    // The number the name was printed from, or -1 when the pattern does not
    // print this name (for a number up to 10^15).
    long long match(std::string_view name) const;

private:
    std::string prefix_, suffix_;
    int width_ = 0;
    bool zeroPad_ = false;
};

class PictureSequenceSource final : public FrameSource {
public:
    // `input` is a folder (its picture files, with an extension from
    // `extensions` in any letter case, in natural order: "eye2" before
    // "eye10"), or a file name pattern with one number conversion such as
    // eye_%05d.png ("%%" is a literal %), which takes every file in that
    // folder the pattern prints for some number, in number order. Frame times
    // are (number - first number) / fps for a pattern (a missing number leaves
    // a gap in time) and index / fps for a folder. Throws Error when nothing
    // matches, more than `maxPictures` (kMaxSequencePictures unless a test
    // asks for fewer) match, or fps is not a positive finite number. Only the
    // names are kept, packed: a million of them take some tens of megabytes.
    PictureSequenceSource(const std::filesystem::path& input, double fps, PictureDecoder decode,
                          std::vector<std::string> extensions = DefaultPictureExtensions(),
                          std::size_t maxPictures = kMaxSequencePictures);

    bool next(VideoFrame& frame) override;
    bool skip(VideoFrame& frame) override;
    // A sequence moves to a picture by its position in the list.
    bool seek(std::int64_t index) override;
    std::int64_t frameCount(const std::function<bool()>& = {}) override { return count(); }
    double framesPerSecond() const override { return fps_; }
    std::int64_t frameCountHint() const override { return count(); }
    const std::string& name() const override { return name_; }

    // The file handed out at `index` (0 .. frameCount() - 1).
    std::filesystem::path file(std::size_t index) const;

private:
    std::int64_t count() const;
    double time(std::size_t index) const;

    std::string name_;
    double fps_;
    PictureDecoder decode_;
    std::filesystem::path folder_;
    // A pattern's files: its numbers, ascending; each file's name is the
    // pattern's text for its number.
    std::optional<NumberPattern> pattern_;
    std::vector<long long> numbers_;
    // A folder's files: their names one after another in `names_`, the
    // i-th from nameEnds_[i - 1] (0 for the first) to nameEnds_[i].
    std::string names_;
    std::vector<std::size_t> nameEnds_;
    std::size_t position_ = 0;
};

}  // namespace velmora
