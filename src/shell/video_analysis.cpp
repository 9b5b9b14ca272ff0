#include "shell/video_analysis.h"

#include <exception>
#include <new>
#include <optional>

#include "batch/plot.h"
#include "batch/video_run.h"
#include "ellipse/ellipse.h"
#include "picture_files/picture_file.h"
#include "video/frame_source.h"

namespace {

using velmora::batch::Method;

// The batch tool's defaults for a sequence's frame rate and the reader.
velmora::FrameSourceOptions BatchReading() {
    velmora::FrameSourceOptions options;
    options.sequenceFps = 30.0;
    options.decodePicture = [](const std::filesystem::path& path) {
        return velmora::LoadPictureFile(path, velmora::PictureKinds::Batch);
    };
    options.decoderThreads = 1;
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
// frame read in order, its time from the first frame, a frame that fails in
// a sequence an error record of its own, a damaged video ended by the
// file's error record.
void WholeVideoAnalysis::run() {
    using namespace velmora::batch;
    const std::filesystem::path path(file_);
    const bool sequence = velmora::IsPictureSequence(path);
    std::unique_ptr<velmora::FrameSource> source;
    try {
        source = velmora::OpenFrameSource(path, BatchReading());
    } catch (const std::exception& e) {
        records_.push_back(ErrorRecord(file_, dynamic_cast<const std::bad_alloc*>(&e) ? "Out of memory" : e.what()));
        finished_ = true;
        return;
    }
    total_ = source->frameCountHint();
    velmora::PupilEllipseWorkspace workspace;
    velmora::VideoFrame frame;
    std::optional<double> firstTime;
    std::string error;
    while (!cancelled_) {
        try {
            if (!source->next(frame)) break;
        } catch (const std::exception& e) {
            const std::string message = dynamic_cast<const std::bad_alloc*>(&e) ? "Out of memory" : e.what();
            if (!sequence) {
                error = message;
                break;
            }
            if (!firstTime) firstTime = frame.time;
            Record record = ErrorRecord(file_, message);
            record.frame = frame.index;
            record.time = RelativeTime(frame.time, *firstTime);
            records_.push_back(std::move(record));
            ++done_;
            continue;
        }
        if (!firstTime) firstTime = frame.time;
        Record record;
        try {
            record = MakeEllipseRecord(file_, frame.picture.width(), frame.picture.height(),
                                       velmora::FindPupilEllipse(frame.picture, workspace));
        } catch (const std::exception& e) {
            record = ErrorRecord(file_, dynamic_cast<const std::bad_alloc*>(&e) ? "Out of memory" : e.what());
        }
        record.frame = frame.index;
        record.time = RelativeTime(frame.time, *firstTime);
        records_.push_back(std::move(record));
        ++done_;
    }
    if (!error.empty()) records_.push_back(ErrorRecord(file_, error));
    finished_ = true;
}

std::string WholeVideoAnalysis::jsonLines() const {
    std::string text;
    for (const velmora::batch::Record& r : records_) text += velmora::batch::FormatJson(r) + "\n";
    return text;
}

std::string WholeVideoAnalysis::csv() const {
    using namespace velmora::batch;
    std::string text = CsvHeader(false, frames_, Method::Ellipse) + "\n";
    for (const Record& r : records_) text += FormatCsv(r, false, frames_, Method::Ellipse) + "\n";
    return text;
}

QImage WholeVideoAnalysis::tracePlot() const {
    using namespace velmora::batch;
    MethodTrace trace{kEllipseMethod, {}};
    for (const Record& r : records_) {
        if (!r.frame) continue;  // the error that ends a damaged video
        const bool found = r.ellipse.has_value();
        trace.samples.push_back({r.time, found, found ? r.ellipse->centreX : 0, found ? r.ellipse->centreY : 0,
                                 found ? r.ellipse->radius : 0});
    }
    return DrawPlot(TracePlot({trace}, file_));
}
