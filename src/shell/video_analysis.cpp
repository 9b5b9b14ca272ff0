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

// Frame by frame as the batch tool's video run goes with one job: every
// frame read in order, its time from the first frame, a picture of a
// sequence that cannot be read an error record of its own, a damaged video
// ended by the file's error record.
void WholeVideoAnalysis::run() {
    const velmora::inputs::Options options = EllipseRun();
    std::unique_ptr<velmora::inputs::FrameReader> reader;
    try {
        reader = std::make_unique<velmora::inputs::FrameReader>(file_, options.fps, options.frames);
    } catch (const std::bad_alloc&) {
        records_.push_back(ErrorRecord(file_, "Out of memory"));
        finished_ = true;
        return;
    } catch (const std::exception& e) {
        records_.push_back(ErrorRecord(file_, e.what()));
        finished_ = true;
        return;
    }
    total_ = reader->frameCountHint();
    velmora::MethodWorkspace workspace;
    velmora::VideoFrame frame;
    bool more = true;
    while (more && !cancelled_) {
        switch (reader->next(frame)) {
        case velmora::inputs::FrameReader::Step::Frame:
            records_.push_back(velmora::inputs::AnalyseFrame(file_, frame, options, nullptr, workspace));
            ++done_;
            break;
        case velmora::inputs::FrameReader::Step::BadPicture: {
            Record record = ErrorRecord(file_, reader->error());
            record.frame = frame.index;
            record.time = frame.time;
            records_.push_back(std::move(record));
            ++done_;
            break;
        }
        case velmora::inputs::FrameReader::Step::End: more = false; break;
        case velmora::inputs::FrameReader::Step::Failed:
            records_.push_back(ErrorRecord(file_, reader->error()));
            more = false;
            break;
        }
    }
    finished_ = true;
}

std::string WholeVideoAnalysis::jsonLines() const {
    std::string text;
    for (const Record& r : records_) text += velmora::evaluation::FormatJson(r) + "\n";
    return text;
}

std::string WholeVideoAnalysis::csv() const {
    const velmora::MethodSelection methods = EllipseRun().methods;
    std::string text = velmora::evaluation::CsvHeader(false, frames_, methods) + "\n";
    for (const Record& r : records_) text += velmora::evaluation::FormatCsv(r, false, frames_, methods) + "\n";
    return text;
}

QImage WholeVideoAnalysis::tracePlot() const {
    velmora::evaluation::MethodTrace trace{"ellipse", {}};
    for (const Record& r : records_) {
        if (!r.frame) continue;  // the error that ends a damaged video
        const velmora::MethodOutcome* o = r.outcome(velmora::kEllipseMethod);
        const bool found = o && !o->pupils.empty();
        const velmora::PupilFinding pupil = found ? o->pupils.front() : velmora::PupilFinding{};
        trace.samples.push_back({r.time, found, pupil.centreX, pupil.centreY, pupil.radius});
    }
    return velmora::DrawPlot(velmora::evaluation::TracePlot({trace}, file_));
}
