#pragma once
// Ground-truth labels and the scores of a run against them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/canvas.h"

namespace velmora::batch {

// One labelled pupil: centre (cx, cy) and, when known, the radius r, in pixels.
struct Label {
    std::string file;
    double cx = 0;
    double cy = 0;
    std::optional<double> r;
};

class Labels {
public:
    // Adds a label of a picture, or of a video's frame (0-based, in decoding
    // order); false when one for the same `file` and frame is already there.
    bool add(Label label, std::optional<std::int64_t> frame = std::nullopt);
    // The label for a FILE argument (and a frame of it, for a video): the one
    // whose `file` is the argument as given, else the one whose `file` is the
    // argument's file name (the part after the last '/'). nullptr when
    // neither exists. A picture's label has no frame, a frame's label has it.
    const Label* find(const std::string& fileArgument,
                      std::optional<std::int64_t> frame = std::nullopt) const;
    std::size_t size() const { return labels_.size(); }

private:
    using Key = std::pair<std::string, std::int64_t>;  // frame -1 for a picture
    std::vector<Label> labels_;
    std::map<Key, std::size_t> byFile_;
};

// Reads a labels file: CSV (RFC 4180 quoting, LF or CRLF line ends) with the
// columns file,cx,cy,r for pictures or file,frame,cx,cy,r for video frames;
// an optional header line whose first field is "file" (its second field
// "frame" chooses the frame columns for every line; without a header a line
// of five fields has them); r may be empty or left out; blank lines are
// skipped. frame is a whole number from 0, cx, cy and r are decimal numbers
// (r not negative). Throws Error "<source>:<line>: <what>"
// for a malformed line or a file labelled twice; nothing is read partly.
Labels ParseLabels(std::string_view text, const std::string& source);
Labels LoadLabels(const std::filesystem::path& path);

// The score of one analysed file.
struct Score {
    double centreError = 0;           // Euclidean distance, rounded to two decimals
    std::optional<double> radiusError;  // found radius minus labelled radius, when labelled
};
Score ScoreResult(const Label& label, Point centre, int radius);

// Collects the scores of a run and writes the summary.
class Scoreboard {
public:
    void addScored(const Score& score) { scores_.push_back(score); }
    // A labelled file that could not be analysed: a miss at every distance.
    void addFailed() { ++failed_; }
    void addUnlabelled(const std::string& file) { unlabelled_.push_back(file); }
    // A video's frame with no label: counted, not listed.
    void addUnlabelledFrame() { ++unlabelledFrames_; }

    // Share of labelled files whose centre error is at most `pixels` (failed
    // files count as misses); nullopt when no file was labelled.
    std::optional<double> rate(double pixels) const;
    std::optional<double> meanCentreError() const;
    std::optional<double> medianCentreError() const;
    std::optional<double> meanAbsoluteRadiusError() const;

    // The summary printed after the last record, several lines.
    std::string summary() const;

private:
    std::vector<Score> scores_;
    int failed_ = 0;
    std::vector<std::string> unlabelled_;
    std::int64_t unlabelledFrames_ = 0;
};

}  // namespace velmora::batch
