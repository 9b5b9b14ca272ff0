#pragma once
// The scores of a whole run: each record counted for each method the run
// chose, the summary on standard error and the rate curves of --plot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "evaluation/record.h"
#include "evaluation/scoring.h"
#include "pipeline/methods.h"
#include "pupillometry/pupillometry.h"

namespace velmora::evaluation {

// What one record adds to one method's scoreboard.
struct Tally {
    enum class Kind : std::uint8_t {
        Scored,      // labelled, and the method answered
        Failed,      // labelled, but the file or the method failed
        Unlabelled,  // no label (a file is listed, a frame counted)
        BlinkNoPupil,  // labelled with a pupil, in a blink, and the method found none
    };
    Kind kind = Kind::Unlabelled;
    Score score;           // Scored
    bool noPupil = false;  // Failed: labelled with no pupil
    // A frame the method's own pupil signal puts in a blink (the ellipse
    // method's: the signal follows its pupils).
    bool blink = false;
};

// What one record adds to the summary: a tally per method of the run. Small
// and plain, so that it travels where the record's text does (velmora-dask's
// workers send it back with the lines).
struct RecordTally {
    std::string file;
    bool frame = false;
    double time = 0;  // a frame's time
    std::vector<Tally> methods;  // in the order of the run's methods
};
RecordTally TallyOf(const Record& record, const MethodSelection& methods);

class RunScores {
public:
    explicit RunScores(MethodSelection methods);

    void add(const Record& record) { add(TallyOf(record, methods_)); }
    void add(const RecordTally& tally);

    // The board of the method at `method` in the table (one the run chose).
    const Scoreboard& board(std::size_t method) const;
    // The summary: the two-stage method's alone as it always was, another
    // method's alone after a line "method: <name>", several side by side.
    std::string summary() const;
    // The detection-rate curve of each method, in the run's order.
    std::vector<RateCurve> rateCurves() const;
    // The confidence curve of each method that rates its pupils.
    std::vector<ConfidenceCurve> confidenceCurves() const;

private:
    MethodSelection methods_;
    std::vector<Scoreboard> boards_;  // one per method of the run
};

// A video's blink event, with the video's name.
using FileBlinkEvent = std::pair<std::string, pupillometry::BlinkEvent>;

// The blink events as --events writes them: a header line
// "file,kind,start,end,duration" (kind "blink" or "closure", times in seconds
// from the video's first frame, to the microsecond), then a line each.
std::string BlinkEventsCsv(const std::vector<FileBlinkEvent>& events);
// The blink events of each of `videos` for the summary on standard error:
// "blinks in F: N" (and ", closures: M" when there were any), then a line
// "  blink 1.200-1.400 s (0.200 s)" each.
std::string BlinkEventsSummary(const std::vector<std::string>& videos, const std::vector<FileBlinkEvent>& events);

}  // namespace velmora::evaluation
