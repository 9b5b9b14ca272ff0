#include "inputs/input_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "inputs/frame_reader.h"
#include "inputs/ordered_workers.h"
#include "inputs/saved_pictures.h"
#include "picture_files/picture_file.h"
#include "pipeline/analysis.h"
#include "platform/error.h"
#include "video/video_writer.h"

namespace velmora::inputs {

using evaluation::ErrorRecord;
using evaluation::MakeRecord;
using evaluation::PictureLabels;

namespace {

// Records carry numbers; the pictures the two-stage method kept for --save
// are written by then.
void DropKeptPictures(PictureResult& result) {
    for (MethodOutcome& o : result.outcomes) {
        if (auto* analysis = std::any_cast<Analysis>(&o.details)) analysis->pictures = {};
    }
}

void Label(Record& record, const Labels* labels, std::optional<std::int64_t> frame = std::nullopt) {
    if (!labels) return;
    if (const PictureLabels* label = labels->find(record.file, frame)) AttachTruth(record, *label);
}

MethodSettings SettingsOf(const Options& options, bool keepPictures) {
    return {.plusPasses = options.plus, .keepPictures = keepPictures};
}

}  // namespace

Record AnalyseOriginal(const std::string& file, const Picture& original, const Options& options,
                       MethodWorkspace& workspace) {
    PictureResult result =
        RunMethods(original, options.methods, SettingsOf(options, options.saveDir.has_value()), workspace);
    if (options.saveDir) {
        try {
            SaveResult(*options.saveDir, SaveStem(file), original, result);
        } catch (const Error& e) {
            // The analysis stands; the file still failed.
            if (!result.firstFailure()) return ErrorRecord(file, e.what());
        }
    }
    DropKeptPictures(result);
    return MakeRecord(file, std::move(result));
}

Record ProcessPicture(const std::string& file, const Options& options, const Labels* labels,
                      MethodWorkspace& workspace) {
    Record record;
    try {
        const Picture original = LoadPictureFile(std::filesystem::path(file), PictureKinds::Batch);
        record = AnalyseOriginal(file, original, options, workspace);
    } catch (const std::bad_alloc&) {
        record = ErrorRecord(file, "Out of memory");
    } catch (const std::exception& e) {
        record = ErrorRecord(file, e.what());
    } catch (...) {
        record = ErrorRecord(file, "An unexpected error occurred");
    }
    Label(record, labels);
    return record;
}

Record AnalyseFrame(const std::string& file, const VideoFrame& frame, const Options& options,
                    const Labels* labels, MethodWorkspace& workspace, const std::string* saveStem,
                    Picture* annotated) {
    Record record;
    if (annotated) *annotated = Picture();
    try {
        const Picture& picture = frame.picture;
        const SequenceContext sequence{frame.index, frame.time};
        PictureResult result =
            RunMethods(picture, options.methods, SettingsOf(options, saveStem != nullptr), workspace, &sequence);
        bool saveFailed = false;
        std::string saveError;
        if (saveStem) {
            try {
                SaveResult(*options.saveDir, FrameStem(*saveStem, frame.index), picture, result);
            } catch (const Error& e) {
                saveFailed = !result.firstFailure();
                saveError = e.what();
            }
        }
        if (annotated) {
            // The two-stage markers once its projections ran, the other
            // methods' pupils when found.
            const MethodOutcome* twoStage = result.outcome(kTwoStageMethod);
            const Analysis* analysis = twoStage ? twoStage->detailsAs<Analysis>() : nullptr;
            const Analysis* drawn = analysis && analysis->projectionsDone ? analysis : nullptr;
            const bool pupils = std::any_of(result.outcomes.begin(), result.outcomes.end(), [](const MethodOutcome& o) {
                return o.method != kTwoStageMethod && !o.pupils.empty();
            });
            *annotated = drawn || pupils ? DrawResult(picture, drawn, result) : picture;
        }
        DropKeptPictures(result);
        record = saveFailed ? ErrorRecord(file, saveError) : MakeRecord(file, std::move(result));
    } catch (const std::bad_alloc&) {
        record = ErrorRecord(file, "Out of memory");
    } catch (const std::exception& e) {
        record = ErrorRecord(file, e.what());
    }
    record.frame = frame.index;
    record.time = frame.time;
    Label(record, labels, frame.index);
    return record;
}

std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem) {
    return directory / std::filesystem::path(stem + ".result.mkv");
}

std::string FrameStem(const std::string& stem, std::int64_t frame) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(frame));
    return stem + ".frame" + digits;
}

std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds) {
    std::string line = name + ": " + std::to_string(analysed) + " frames";
    if (seconds <= 0) return line;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ", %.1f fps", static_cast<double>(analysed) / seconds);
    line += buffer;
    if (total > position && position > 0) {
        const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - position) * seconds /
                                                           static_cast<double>(position)));
        std::snprintf(buffer, sizeof buffer, ", %lld:%02lld left", left / 60, left % 60);
        line += buffer;
    }
    return line;
}

// One unit of work: a picture file, or a frame of a video with what its
// analysis gives back.
struct InputRun::Job {
    VideoContext* video = nullptr;  // null for a picture file
    std::string file;
    VideoFrame frame;  // its picture storage is reused from frame to frame
    bool saveFrame = false;
    Record record;
    Picture annotated;
};

// What the frames of one video share while it is read.
struct InputRun::VideoContext {
    std::string file;
    std::string stem;
    bool annotate = false;  // --save: an annotated video
    std::unique_ptr<VideoWriter> writer;
    double writerFps = 30;
    std::string saveError;            // the first failure writing the annotated video
    std::vector<MethodTrace> traces;  // --plot: one per method run
    // Progress.
    std::int64_t analysed = 0, position = 0, total = -1;
    std::chrono::steady_clock::time_point start, lastShown;
};

struct InputRun::Pool : OrderedWorkers<Job, MethodWorkspace> {
    using OrderedWorkers::OrderedWorkers;
};

InputRun::InputRun(const Options& options, const Labels* labels, RecordSink& sink, unsigned jobs,
                   std::ostream* progress)
    : options_(options), labels_(labels), sink_(sink), progress_(progress) {
    pool_ = std::make_unique<Pool>(
        std::max(jobs, 1u), [this](Job& job, MethodWorkspace& workspace) { work(job, workspace); },
        [this](Job& job) { deliver(job); });
}

InputRun::~InputRun() = default;

void InputRun::picture(const std::string& file) {
    Job& job = pool_->acquire();
    job.video = nullptr;
    job.file = file;
    pool_->submit();
}

void InputRun::finish() { pool_->drain(); }

void InputRun::work(Job& job, MethodWorkspace& workspace) {
    if (!job.video) {
        job.record = ProcessPicture(job.file, options_, labels_, workspace);
        return;
    }
    const VideoContext& v = *job.video;
    job.record = AnalyseFrame(v.file, job.frame, options_, labels_, workspace, job.saveFrame ? &v.stem : nullptr,
                              v.annotate ? &job.annotated : nullptr);
}

void InputRun::deliver(Job& job) {
    sink_.write(job.record);
    if (!job.video) return;
    VideoContext& v = *job.video;
    ++v.analysed;
    for (std::size_t i = 0; i < v.traces.size(); ++i) {
        MethodTrace& trace = v.traces[i];  // of options_.methods[i]
        const Record& r = job.record;
        const MethodOutcome* o = r.outcome(options_.methods[i]);
        const bool found = o && !o->pupils.empty();
        const PupilFinding pupil = found ? o->pupils.front() : PupilFinding{};
        trace.samples.push_back({r.time, found, found ? pupil.centreX : 0, found ? pupil.centreY : 0,
                                 found ? pupil.radius : 0});
    }
    if (v.annotate && v.saveError.empty() && !job.annotated.empty()) {
        try {
            if (!v.writer) {
                v.writer = std::make_unique<VideoWriter>(AnnotatedVideoPath(*options_.saveDir, v.stem),
                                                         job.annotated.width(), job.annotated.height(), v.writerFps,
                                                         VideoCodec::Mjpeg);
            }
            v.writer->write(job.annotated, job.frame.time);
        } catch (const std::exception& e) {
            v.saveError = e.what();
            v.writer.reset();  // removes the part written
        }
    }
    showProgress(v, false);
}

void InputRun::showProgress(VideoContext& v, bool last) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - v.lastShown < std::chrono::milliseconds(250)) return;
    v.lastShown = now;
    const double seconds = std::chrono::duration<double>(now - v.start).count();
    *progress_ << "\r" << VideoProgressLine(v.file, v.analysed, v.position, v.total, seconds) << "\x1b[K"
               << (last ? "\n" : "") << std::flush;
}

void InputRun::video(const std::string& file, std::vector<MethodTrace>* traces, FrameRange part) {
    // The records before this video's go out first: its error records are
    // written here, not through the workers.
    pool_->drain();
    VideoContext v;
    v.file = file;
    v.stem = SaveStem(file);
    v.annotate = options_.saveDir.has_value();
    v.start = v.lastShown = std::chrono::steady_clock::now();
    if (traces) {
        for (const std::size_t m : options_.methods) v.traces.push_back({std::string(PupilMethods()[m].name), {}});
    }

    std::unique_ptr<FrameReader> reader;
    try {
        reader = std::make_unique<FrameReader>(file, options_.fps, options_.frames, part);
    } catch (const std::bad_alloc&) {
        sink_.writeVideoError(ErrorRecord(file, "Out of memory"));
        return;
    } catch (const std::exception& e) {
        sink_.writeVideoError(ErrorRecord(file, e.what()));
        return;
    }
    v.writerFps = reader->framesPerSecond() > 0 ? reader->framesPerSecond() : options_.fps;
    v.total = reader->frameCountHint();
    if (v.total >= 0) v.total = std::min(v.total, options_.frames.range.end);

    std::string error;  // the reason the video ended early
    for (bool more = true; more;) {
        Job& job = pool_->acquire();
        const FrameReader::Step step = reader->next(job.frame);
        v.position = reader->position();
        switch (step) {
        case FrameReader::Step::End: more = false; break;
        case FrameReader::Step::Failed:
            error = reader->error();
            more = false;
            break;
        case FrameReader::Step::BadPicture: {
            // Nothing to analyse: handed back as a finished job.
            Record record = ErrorRecord(file, reader->error());
            record.frame = job.frame.index;
            record.time = job.frame.time;
            Label(record, labels_, job.frame.index);
            job.video = &v;
            job.record = std::move(record);
            job.annotated = Picture();  // no picture: no frame in the annotated video
            pool_->submitDone();
            break;
        }
        case FrameReader::Step::Frame:
            job.video = &v;
            job.file = file;
            job.saveFrame = options_.saveDir && InList(options_.saveFrames, job.frame.index);
            pool_->submit();
            break;
        }
    }
    pool_->drain();
    v.total = -1;  // nothing left
    showProgress(v, true);
    if (v.writer) {
        try {
            v.writer->finish();
        } catch (const std::exception& e) {
            if (v.saveError.empty()) v.saveError = e.what();
        }
        v.writer.reset();
    }
    if (!error.empty()) {
        sink_.writeVideoError(ErrorRecord(file, error));
    } else if (!v.saveError.empty()) {
        sink_.writeVideoError(ErrorRecord(file, "Cannot write the annotated video: " + v.saveError));
    }
    if (traces) *traces = std::move(v.traces);
}

}  // namespace velmora::inputs
