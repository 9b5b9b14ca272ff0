#pragma once
// Where velmora-batch's records go: standard output as JSON or CSV lines, the
// run's scores, the failure flag behind the exit status and the progress line
// of a run over pictures.

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/summary.h"
#include "inputs/command_line.h"
#include "inputs/input_run.h"

namespace velmora::batch {

class RecordWriter final : public inputs::RecordSink {
public:
    // `withFrames`: the run reads a video, so CSV has the frame,time columns.
    // `withTruth`: the run is scored (CSV has the truth columns).
    // `progress`: where "3/120 files" goes after each record, null for none.
    RecordWriter(const inputs::Options& options, bool withTruth, bool withFrames, std::ostream& out,
                 std::ostream* progress = nullptr);

    // Writes the CSV header line (under --csv).
    void begin();
    void write(const evaluation::Record& record) override;
    void writeVideoError(const evaluation::Record& record) override;
    void blinkEvent(const std::string& file, const pupillometry::BlinkEvent& event) override;

    // Every video's blink events, in the order they ended.
    const std::vector<evaluation::FileBlinkEvent>& events() const { return events_; }
    bool anyFailed() const { return anyFailed_; }
    const evaluation::RunScores& scores() const { return scores_; }

private:
    void print(const evaluation::Record& record);

    const inputs::Options& options_;
    bool withTruth_;
    bool withFrames_;
    std::ostream& out_;
    std::ostream* progress_;
    evaluation::SignalColumns signal_;
    std::size_t written_ = 0;
    evaluation::RunScores scores_;
    bool anyFailed_ = false;
    std::vector<evaluation::FileBlinkEvent> events_;
};

}  // namespace velmora::batch
