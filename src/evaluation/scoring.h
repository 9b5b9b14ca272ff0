#pragma once
// Scores of a method against the labels: per picture, and collected over a
// run into the rates and means of the summary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "evaluation/labels.h"

namespace velmora::evaluation {

// A pupil a method found, in pixels.
struct FoundPupil {
    double x = 0;
    double y = 0;
    double radius = 0;
    std::optional<double> confidence{};  // 0..1, from a method that rates its pupils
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
    // A picture labelled with two pupils (a face), set when the method
    // answered: the eye-centre error, the worse eye's distance to the pupil
    // found nearest to it over the distance between the two labelled eyes.
    bool twoEyes = false;
    std::optional<double> eyeCentreError{};
    // The found pupil's confidence, when the method rates its pupils.
    std::optional<double> confidence{};
    // A pupil found on a picture labelled with none.
    bool falseDetection() const { return found && noPupil; }
};
// The one scoring routine, for every method: `found` is the method's pupil,
// nullopt for its "no pupil" answer. `labels` holds at least one row.
Score ScorePupil(const PictureLabels& labels, std::optional<FoundPupil> found);
// The same from every pupil a method found, the best first (empty: "no
// pupil"), with the eye-centre error on a picture labelled with two pupils.
Score ScorePupils(const PictureLabels& labels, const std::vector<FoundPupil>& pupils);

// A no-pupil stretch of the labels this long or longer (50 ms: a few frames
// of any eye camera) should be a blink or a no-pupil stretch of the method.
inline constexpr double kNoPupilStretchMinDuration = 0.05;

// Collects the scores of a run and writes the summary.
class Scoreboard {
public:
    void addScored(const Score& score);
    // A labelled file that could not be analysed: a miss at every distance
    // (on a picture with no pupil: neither a false detection nor a correct
    // "no pupil").
    void addFailed(bool noPupil = false) { ++(noPupil ? failedNoPupil_ : failed_); }
    void addUnlabelled(const std::string& file) { unlabelled_.push_back(file); }
    // A frame labelled with a pupil, inside a blink, where the method found
    // none: reported apart, neither a hit nor a miss.
    void addBlinkNoPupil() { ++blinkNoPupil_; }
    // A video's frame with no label: counted, not listed.
    void addUnlabelledFrame() { ++unlabelledFrames_; }
    // A video's frames in decoding order, each after its own tally:
    // `labelledNoPupil` for a frame labelled with no pupil, `quiet` when the
    // method answered "no pupil" there or the frame lies in a blink. A run of
    // consecutive frames labelled with no pupil is a no-pupil stretch of the
    // labels; it is found when at least one of its frames is quiet. A
    // stretch ends at the time of the frame after it; one that runs to the
    // video's end lasts to its last frame plus its mean frame interval.
    void addFrame(const std::string& file, double time, bool labelledNoPupil, bool quiet);
    // The labelled no-pupil stretches of at least kNoPupilStretchMinDuration
    // seconds, and how many of them were found (the run's frames so far).
    std::pair<int, int> noPupilStretches() const;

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
    // Share of the analysed pictures labelled with two pupils whose
    // eye-centre error is at most `share` of the distance between the eyes
    // ("no pupil" answers count as misses); nullopt when there was none.
    std::optional<double> eyeCentreRate(double share) const;
    // The same two rates counting only pupils found with a confidence of at
    // least `threshold`: the share of labelled pictures with a pupil found
    // within `pixels`, and the share of pictures with no pupil where one was
    // found. Both nullopt when no pupil counted came with a confidence.
    std::optional<std::pair<double, double>> ratesAtConfidence(double threshold, double pixels) const;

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
    int twoEyes_ = 0;               // labelled with two pupils, analysed
    std::vector<double> eyeCentreErrors_;  // ... where a pupil was found
    int noPupil_ = 0;               // labelled with no pupil, analysed
    int falseDetections_ = 0;       // ... where a pupil was found
    std::vector<std::optional<double>> falseConfidences_;  // ... with its confidence
    int failedNoPupil_ = 0;         // labelled with no pupil, not analysed
    int blinkNoPupil_ = 0;          // with a pupil, in a blink, answered "no pupil"
    std::vector<std::string> unlabelled_;
    std::int64_t unlabelledFrames_ = 0;
    // The labelled no-pupil stretch the last frame lies in, if any.
    struct Stretch {
        std::string file;
        double start = 0;
        double last = 0;
        int frames = 0;
        bool found = false;
        double endAtVideoEnd() const;
    };
    std::optional<Stretch> stretch_;
    int longStretches_ = 0;       // ended, at least the minimum duration
    int longStretchesFound_ = 0;  // ... found
    void endStretch(double end);
};


// Share of the labelled pictures found within each allowed centre error.
struct RateCurve {
    std::string method;
    std::vector<std::pair<double, double>> points;  // (pixels, rate 0..1)
};
// The curve of a scoreboard at 0, step, 2 step, ... maxPixels.
RateCurve RateCurveOf(std::string method, const Scoreboard& board, double maxPixels = 20, double step = 0.5);

// Detection rate within `pixels` and false-detection rate against the
// confidence a pupil needs to count, at thresholds 0, step, ... 1: what a
// confidence threshold buys and costs. Empty points for a method that does
// not rate its pupils.
struct ConfidenceCurve {
    std::string method;
    double pixels = 5;
    // (threshold, detection rate 0..1, false-detection rate 0..1, or -1
    // when no picture was labelled with no pupil)
    std::vector<std::tuple<double, double, double>> points;
};
ConfidenceCurve ConfidenceCurveOf(std::string method, const Scoreboard& board, double pixels = 5, double step = 0.05);

}  // namespace velmora::evaluation
