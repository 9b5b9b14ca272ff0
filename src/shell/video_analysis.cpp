#include "shell/video_analysis.h"

#include <exception>
#include <new>

#include "evaluation/plot.h"
#include "inputs/command_line.h"
#include "inputs/frame_reader.h"
#include "inputs/input_run.h"
#include "picture_files/picture_file.h"
#include "pipeline/methods.h"
#include "qt/plot_painter.h"

namespace {

using velmora::evaluation::ErrorRecord;
using velmora::evaluation::Record;

// velmora-batch --method ellipse with its defaults.
velmora::inputs::Options EllipseRun() {
    velmora::inputs::Options options;
    options.methods = {velmora::kEllipseMethod};
    return options;
}

}  // namespace

WholeVideoAnalysis::WholeVideoAnalysis(std::string file) : file_(std::move(file)) {}

WholeVideoAnalysis::~WholeVideoAnalysis() {
    cancelled_ = true;
    if (thread_.joinable()) thread_.join();
}

void WholeVideoAnalysis::start() {
    velmora::PreparePictureReaders();
    thread_ = std::thread([this] { run(); });
}

namespace {

// Thrown by the sink when the run was cancelled: ends the run at its next record.
struct Cancelled {};

// The records as the batch tool writes them, kept in order.
class KeepRecords : public velmora::inputs::RecordSink {
public:
    KeepRecords(std::vector<Record>& records, std::vector<velmora::pupillometry::BlinkEvent>& events,
                std::atomic<std::int64_t>& done, const std::atomic<bool>& cancelled)
        : records_(records), events_(events), done_(done), cancelled_(cancelled) {}
    void write(const Record& record) override {
        if (cancelled_) throw Cancelled{};
        records_.push_back(record);
        ++done_;
    }
    void writeVideoError(const Record& record) override { records_.push_back(record); }
    void blinkEvent(const std::string&, const velmora::pupillometry::BlinkEvent& event) override {
        events_.push_back(event);
    }

private:
    std::vector<Record>& records_;
    std::vector<velmora::pupillometry::BlinkEvent>& events_;
    std::atomic<std::int64_t>& done_;
    const std::atomic<bool>& cancelled_;
};

}  // namespace

// The batch tool's run with one job (`velmora-batch --method ellipse --jobs 1
// FILE`): every frame in order through the shared per-frame run, tracking
// and the pupil signal included, so the records are the batch tool's.
void WholeVideoAnalysis::run() {
    const velmora::inputs::Options options = EllipseRun();
    try {
        // The frame count its headers give, for the progress.
        total_ = velmora::inputs::FrameReader(file_, options.fps, options.frames).frameCountHint();
    } catch (const std::exception&) {
        // The run below reports it.
    }
    KeepRecords sink(records_, events_, done_, cancelled_);
    try {
        velmora::inputs::InputRun run(options, nullptr, sink, 1);
        run.video(file_);
        run.finish();
    } catch (const Cancelled&) {
        records_.clear();
        events_.clear();
    }
    finished_ = true;
}

std::string WholeVideoAnalysis::jsonLines() const {
    std::string text;
    for (const Record& r : records_) text += velmora::evaluation::FormatJson(r) + "\n";
    return text;
}

std::string WholeVideoAnalysis::csv() const {
    const velmora::inputs::Options options = EllipseRun();
    const velmora::MethodSelection& methods = options.methods;
    const velmora::evaluation::SignalColumns signal = velmora::inputs::SignalColumnsOf(options, frames_);
    std::string text = velmora::evaluation::CsvHeader(false, frames_, methods, signal) + "\n";
    for (const Record& r : records_) text += velmora::evaluation::FormatCsv(r, false, frames_, methods, signal) + "\n";
    return text;
}

QImage WholeVideoAnalysis::tracePlot() const {
    velmora::evaluation::MethodTrace trace{"ellipse", {}};
    for (const Record& r : records_) {
        if (!r.frame) continue;  // the error that ends a damaged video
        trace.samples.push_back(velmora::evaluation::TraceSampleOf(r, velmora::kEllipseMethod));
    }
    return velmora::DrawPlot(velmora::evaluation::TracePlot({trace}, file_));
}
