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

namespace velmora::evaluation {

// What one record adds to one method's scoreboard.
struct Tally {
    enum class Kind : std::uint8_t {
        Scored,      // labelled, and the method answered
        Failed,      // labelled, but the file or the method failed
        Unlabelled,  // no label (a file is listed, a frame counted)
    };
    Kind kind = Kind::Unlabelled;
    Score score;           // Scored
    bool noPupil = false;  // Failed: labelled with no pupil
};

// What one record adds to the summary: a tally per method of the run. Small
// and plain, so that it travels where the record's text does (velmora-dask's
// workers send it back with the lines).
struct RecordTally {
    std::string file;
    bool frame = false;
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

private:
    MethodSelection methods_;
    std::vector<Scoreboard> boards_;  // one per method of the run
};

}  // namespace velmora::evaluation
