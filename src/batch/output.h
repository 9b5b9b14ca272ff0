#pragma once
// Where the records of a run go: standard output as JSON or CSV lines, the
// scores against the labels, and the failure flag behind the exit status.
// Both the picture run and the video run write through it, in output order.

#include <ostream>

#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/plot.h"
#include "batch/record.h"
#include "batch/truth.h"

namespace velmora::batch {

class RecordWriter {
public:
    // `withFrames`: the run reads a video, so CSV has the frame,time columns.
    // `labels` (may be null) only decides the scoring; records carry their label.
    RecordWriter(const Options& options, const Labels* labels, bool withFrames, std::ostream& out);

    // Writes the CSV header line (under --csv).
    void begin();
    // Writes one picture's or frame's record and scores it.
    void write(const Record& record);
    // Writes the error record that ends a video (not scored: it is no frame).
    void writeVideoError(const Record& record);

    bool anyFailed() const { return anyFailed_; }
    // The two-stage method's scores, and the ellipse method's.
    const Scoreboard& board() const { return board_; }
    const Scoreboard& ellipseBoard() const { return ellipseBoard_; }
    // The summary of the methods the run scored: the two-stage method's as
    // it always was, the ellipse method's after a line "method: ellipse", or
    // both side by side.
    std::string summary() const;
    // The detection-rate curve of each method the run scored.
    std::vector<RateCurve> rateCurves() const;

private:
    void print(const Record& record);

    const Options& options_;
    const Labels* labels_;
    bool withFrames_;
    std::ostream& out_;
    Scoreboard board_;
    Scoreboard ellipseBoard_;
    bool anyFailed_ = false;
};

}  // namespace velmora::batch
