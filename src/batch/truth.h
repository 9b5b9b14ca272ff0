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

// One label row: a visible pupil, centre (cx, cy) and, when known, the radius
// r, in pixels; or, with `pupil` false, a picture with no visible pupil (a
// closed eye).
struct Label {
    std::string file;
    double cx = 0;
    double cy = 0;
    std::optional<double> r;
    bool pupil = true;
};

// The labels of one picture: one row per visible pupil (two for a face with
// both eyes open), or one row without a pupil.
struct PictureLabels {
    std::vector<Label> rows;
    bool noPupil() const { return !rows.empty() && !rows.front().pupil; }
};

class Labels {
public:
    // Adds a row of a picture, or of a video's frame (0-based, in decoding
    // order). Several pupil rows for one `file` (and frame) are its several
    // pupils; false when the row contradicts the rows already there (a
    // no-pupil row beside pupil rows of the same picture) or repeats a
    // no-pupil row.
    bool add(Label label, std::optional<std::int64_t> frame = std::nullopt);
    // The labels of a FILE argument (and a frame of it, for a video): those
    // whose `file` is the argument as given, else those whose `file` is the
    // argument's file name (the part after the last '/'). nullptr when
    // neither exists. A picture's labels have no frame, a frame's have it.
    const PictureLabels* find(const std::string& fileArgument,
                              std::optional<std::int64_t> frame = std::nullopt) const;
    std::size_t size() const { return rows_; }

private:
    using Key = std::pair<std::string, std::int64_t>;  // frame -1 for a picture
    std::vector<PictureLabels> pictures_;
    std::map<Key, std::size_t> byFile_;
    std::size_t rows_ = 0;
};

// Reads a labels file: CSV (RFC 4180 quoting, LF or CRLF line ends) with the
// columns file,cx,cy,r for pictures or file,frame,cx,cy,r for video frames;
// an optional header line whose first field is "file" (its second field
// "frame" chooses the frame columns for every line; without a header a line
// of five fields has them); r may be empty or left out; blank lines are
// skipped. frame is a whole number from 0, cx, cy and r are decimal numbers
// (r not negative). A picture (or frame) may have several rows, one per
// visible pupil; a row whose cx and cy are both empty (r empty too) marks one
// with no visible pupil and must be its only row. Throws Error
// "<source>:<line>: <what>" for a malformed line; nothing is read partly.
Labels ParseLabels(std::string_view text, const std::string& source);
Labels LoadLabels(const std::filesystem::path& path);

// A pupil a method found, in pixels.
struct FoundPupil {
    double x = 0;
    double y = 0;
    double radius = 0;
};

// How one method did on one labelled picture.
struct Score {
    // A pupil found where one is labelled: centre error to the nearest
    // labelled pupil (Euclidean, rounded to two decimals) and the found radius
    // minus that pupil's radius, when labelled.
    double centreError = 0;
    std::optional<double> radiusError;
    bool found = true;      // the method gave a pupil
    bool noPupil = false;   // the picture is labelled with no visible pupil
    std::size_t nearest = 0;  // the row the centre error is measured to
    // A pupil found on a picture labelled with none.
    bool falseDetection() const { return found && noPupil; }
};
// The one scoring routine, for every method: `found` is the method's pupil,
// nullopt for its "no pupil" answer. `labels` holds at least one row.
Score ScorePupil(const PictureLabels& labels, std::optional<FoundPupil> found);

// Collects the scores of a run and writes the summary.
class Scoreboard {
public:
    void addScored(const Score& score);
    // A labelled file that could not be analysed: a miss at every distance
    // (on a picture with no pupil: neither a false detection nor a correct
    // "no pupil").
    void addFailed(bool noPupil = false) { ++(noPupil ? failedNoPupil_ : failed_); }
    void addUnlabelled(const std::string& file) { unlabelled_.push_back(file); }
    // A video's frame with no label: counted, not listed.
    void addUnlabelledFrame() { ++unlabelledFrames_; }

    // Share of labelled files with a pupil whose centre error is at most
    // `pixels` (failed files and "no pupil" answers count as misses); nullopt
    // when no such file was labelled.
    std::optional<double> rate(double pixels) const;
    std::optional<double> meanCentreError() const;
    std::optional<double> medianCentreError() const;
    std::optional<double> meanAbsoluteRadiusError() const;
    // Share of files labelled with no pupil where the method found one;
    // nullopt when there was no such file.
    std::optional<double> falseDetectionRate() const;

    // The summary printed after the last record, several lines.
    std::string summary() const;
    // The summaries of several methods side by side: a column per board,
    // headed by its name, then the files with no label (the same for all).
    static std::string summary(const std::vector<std::pair<std::string, const Scoreboard*>>& boards);

private:
    std::vector<std::pair<std::string, std::string>> lines() const;
    std::string unlabelledList() const;

    std::vector<Score> scores_;     // found on pictures with a pupil
    int failed_ = 0;                // with a pupil, not analysed
    int notFound_ = 0;              // with a pupil, answered "no pupil"
    int noPupil_ = 0;               // labelled with no pupil, analysed
    int falseDetections_ = 0;       // ... where a pupil was found
    int failedNoPupil_ = 0;         // labelled with no pupil, not analysed
    std::vector<std::string> unlabelled_;
    std::int64_t unlabelledFrames_ = 0;
};

}  // namespace velmora::batch
