#pragma once
// Numbered picture files read as a video at a given frame rate.

#include <filesystem>
#include <string>
#include <vector>

#include "video/frame_source.h"

namespace velmora {

// File extensions (lower case, without the dot) a folder's picture files have.
const std::vector<std::string>& DefaultPictureExtensions();

class PictureSequenceSource final : public FrameSource {
public:
    // `input` is a folder (its picture files, with an extension from
    // `extensions` in any letter case, in natural order: "eye2" before
    // "eye10"), or a file name pattern with one number conversion such as
    // eye_%05d.png ("%%" is a literal %), which takes every file in that
    // folder the pattern prints for some number, in number order. Frame times
    // are (number - first number) / fps for a pattern (a missing number leaves
    // a gap in time) and index / fps for a folder. Throws Error when nothing
    // matches or fps is not a positive finite number.
    PictureSequenceSource(const std::filesystem::path& input, double fps, PictureDecoder decode,
                          std::vector<std::string> extensions = DefaultPictureExtensions());

    bool next(VideoFrame& frame) override;
    bool skip(VideoFrame& frame) override;
    // A sequence moves to a picture by its position in the list.
    bool seek(std::int64_t index) override;
    std::int64_t frameCount(const std::function<bool()>& = {}) override {
        return static_cast<std::int64_t>(files_.size());
    }
    double framesPerSecond() const override { return fps_; }
    std::int64_t frameCountHint() const override {
        return static_cast<std::int64_t>(files_.size());
    }
    const std::string& name() const override { return name_; }

    // The files in the order they are handed out.
    const std::vector<std::filesystem::path>& files() const { return files_; }

private:
    std::string name_;
    double fps_;
    PictureDecoder decode_;
    std::vector<std::filesystem::path> files_;
    std::vector<double> times_;
    std::size_t position_ = 0;
};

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
    long long match(const std::string& name) const;

private:
    std::string prefix_, suffix_;
    int width_ = 0;
    bool zeroPad_ = false;
};

}  // namespace velmora
