/*
 * Runs the chosen methods over pictures and videos on a pool of workers and passes the records to
 * a sink. The calling thread fills jobs, work() analyses them, and deliver() writes the results,
 * relying on jobs arriving in the order they were submitted. With the ellipse method a video's
 * records first wait in a SignalQueue until their blink and diameter values are known. A video's
 * jobs point to a VideoContext local to video(), which therefore drains the pool before that
 * context goes away.
 */
#include "inputs/input_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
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
        // The pointer form of any_cast gives null for details of another type, so those outcomes
        // are passed over. Just the pictures are emptied; the rest of the analysis stays in the
        // record.
        if (auto* analysis = std::any_cast<Analysis>(&o.details)) analysis->pictures = {};
    }
}

// The look-up goes by record.file, so the record must be built first. Without labels, or without
// an entry for this file and frame, the record stays as it is.
void Label(Record& record, const Labels* labels, std::optional<std::int64_t> frame = std::nullopt) {
    if (!labels) return;
    if (const PictureLabels* label = labels->find(record.file, frame)) AttachTruth(record, *label);
}

MethodSettings SettingsOf(const Options& options, bool keepPictures) {
    return {.plusPasses = options.plus, .keepPictures = keepPictures};
}

}  // namespace

// The pictures are kept through the run only when there is a directory to save them in. Errors
// other than a failed save go to the caller.
Record AnalyseOriginal(const std::string& file, const Picture& original, const Options& options,
                       MethodWorkspace& workspace) {
    PictureResult result =
        RunMethods(original, options.methods, SettingsOf(options, options.saveDir.has_value()), workspace);
    // A failed save turns the record into an error only if no method failed; otherwise the
    // method's own failure is the one reported.
    if (options.saveDir) {
        try {
            SaveResult(*options.saveDir, SaveStem(file), original, result);
        } catch (const Error& e) {
            // The analysis stands; the file still failed.
            if (!result.firstFailure()) return ErrorRecord(file, e.what());
        }
    }
    // Must come after SaveResult, which needs the pictures, and before the result is moved into
    // the record.
    DropKeptPictures(result);
    return MakeRecord(file, std::move(result));
}

// Whatever the loader or the methods throw becomes an error record, so one bad file does not stop
// the run. Labels are attached after the try block and so reach error records too.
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

// A null saveStem means no pictures are saved; a non-null one requires options.saveDir, which is
// then dereferenced. A null annotated means no drawing is wanted. The previous pupil and oneEye
// come from the FrameTracker and reach the methods through the sequence context.
Record AnalyseFrame(const std::string& file, const VideoFrame& frame, const Options& options,
                    const Labels* labels, MethodWorkspace& workspace, const std::string* saveStem,
                    Picture* annotated, const PupilFinding* previous, bool oneEye) {
    Record record;
    // The caller reuses this storage from frame to frame. Emptied first, it stays empty when the
    // analysis throws, and deliverFrame then leaves the frame out of the annotated video instead
    // of repeating an old picture.
    if (annotated) *annotated = Picture();
    try {
        const Picture& picture = frame.picture;
        const SequenceContext sequence{frame.index, frame.time, previous, oneEye};
        PictureResult result =
            RunMethods(picture, options.methods, SettingsOf(options, saveStem != nullptr), workspace, &sequence);
        bool saveFailed = false;
        std::string saveError;
        if (saveStem) {
            try {
                SaveResult(*options.saveDir, FrameStem(*saveStem, frame.index), picture, result);
            } catch (const Error& e) {
                // As for single pictures, a method's failure takes precedence over the failed
                // save.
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
    // Set after the try block, so error records also carry the frame's index and time, and the
    // label look-up below can find the frame.
    record.frame = frame.index;
    record.time = frame.time;
    Label(record, labels, frame.index);
    return record;
}

bool FollowsSignal(const Options& options) { return Selects(options.methods, kEllipseMethod); }

// Returns an empty string when the options fit together. When both options are given without what
// they need, the message names --events.
std::string CheckSignalOptions(const Options& options, bool videos) {
    if ((options.events || options.mmPerPx > 0) && !(videos && FollowsSignal(options))) {
        return std::string(options.events ? "--events" : "--mm-per-px") +
               " needs a video and the ellipse method (--method ellipse or both)";
    }
    return {};
}

pupillometry::Settings SignalSettings(const Options& options) {
    pupillometry::Settings settings;
    settings.mmPerPx = options.mmPerPx;
    return settings;
}

// The columns depend on the options alone, not on what is found in the frames: a video with the
// ellipse method gets Pixels at mmPerPx 0 and Millimetres at 0.05.
evaluation::SignalColumns SignalColumnsOf(const Options& options, bool videos) {
    if (!videos || !FollowsSignal(options)) return evaluation::SignalColumns::None;
    return options.mmPerPx > 0 ? evaluation::SignalColumns::Millimetres : evaluation::SignalColumns::Pixels;
}

// Takes the first pupil when the ellipse method found several. A record without that method's
// outcome, with a failed one or with no pupil gives null, which becomes an input holding just the
// time.
pupillometry::FrameInput SignalInput(const Record& record) {
    const MethodOutcome* o = record.outcome(kEllipseMethod);
    return SignalInput(record.time, o && o->ok() && !o->pupils.empty() ? &o->pupils.front() : nullptr);
}

pupillometry::FrameInput SignalInput(double time, const PupilFinding* pupil) {
    pupillometry::FrameInput in;
    in.time = time;
    // A frame without a pupil still enters the signal, since SignalQueue pairs one input with each
    // record.
    if (!pupil) return in;
    in.found = true;
    in.centreX = pupil->centreX;
    in.centreY = pupil->centreY;
    in.radius = pupil->radius;
    in.semiMajor = pupil->semiMajor;
    in.semiMinor = pupil->semiMinor;
    in.angleDegrees = pupil->angleDegrees;
    in.confidence = pupil->confidence;
    for (const PupilMeasure& m : pupil->measures) {
        // When the measure is missing, visibleFraction keeps its default.
        if (m.name == kOutlineVisibleMeasure) in.visibleFraction = m.value;
    }
    return in;
}

// The millimetre fields are filled only for a positive mmPerPx. The blink state is also copied to
// the ellipse outcome; other methods' outcomes are left alone.
void AttachSignal(Record& record, const pupillometry::FrameResult& result, double mmPerPx) {
    evaluation::FrameSignal s;
    s.blink = result.blink();
    s.radiusClean = result.radiusClean;
    if (mmPerPx > 0) {
        s.millimetres = true;
        s.diameterMm = result.diameterMm;
        s.diameterCleanMm = result.diameterMmClean;
    }
    record.signal = s;
    for (MethodOutcome& o : record.outcomes) {
        if (o.method == kEllipseMethod) o.blink = s.blink ? BlinkState::Closed : BlinkState::Open;
    }
}

// Following needs exactly one pupil: with none there is nothing to follow, and with two the choice
// would be ambiguous. The pointer leads into the outcome and lives no longer than it does.
const PupilFinding* TrackedPupil(const MethodOutcome* ellipse) {
    return ellipse && ellipse->pupils.size() == 1 ? &ellipse->pupils.front() : nullptr;
}

// Call once per frame, in order, after its analysis. The previous pupil lasts for one frame only,
// while oneEye_ holds until the chunk changes. If frame 10 shows one eye and frame 11 of the same
// chunk fails, frame 12 starts without a previous pupil but still with oneEye_ set.
void FrameTracker::after(std::int64_t index, const Record& record) {
    previous_.reset();
    // Compared before chunk_ is updated below; the other way round the change of chunk would never
    // be seen.
    if (TrackingChunk(index) != chunk_) oneEye_ = false;
    chunk_ = TrackingChunk(index);
    if (!tracking_ || !record.error.empty()) return;
    if (const PupilFinding* p = TrackedPupil(record.outcome(kEllipseMethod))) {
        // Copied, because p points into a record that is later moved on.
        previous_ = *p;
        oneEye_ = oneEye_ || ShowsOneEye(*p, record.width, record.height);
    }
}

// The signal input is read from the record before the next line moves it away. The two queues grow
// together, one entry each per call.
void SignalQueue::push(Record record, bool output) {
    signal_.push(SignalInput(record));
    waiting_.emplace_back(std::move(record), output);
}

void SignalQueue::finish() { signal_.finish(); }

// Each result from the signal belongs to the oldest waiting record, so results must come out in
// the order of the pushes. If frames 98 and 99 were pushed with output false and 100 with true,
// three results empty three entries and return one record.
std::vector<Record> SignalQueue::takeRecords() {
    std::vector<Record> ready;
    for (const pupillometry::FrameResult& f : signal_.takeFrames()) {
        auto [record, output] = std::move(waiting_.front());
        waiting_.pop_front();
        // Checked after the pop: a frame outside the part must still leave the queue, or later
        // results would be paired with the wrong records.
        if (!output) continue;
        AttachSignal(record, f, mmPerPx_);
        ready.push_back(std::move(record));
    }
    return ready;
}

std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem) {
    return directory / std::filesystem::path(stem + ".result.mkv");
}

// Pads to six digits so that names sort by frame: stem "eye" and frame 42 give "eye.frame000042".
// Longer numbers are not cut; frame 1234567 keeps its seven digits.
std::string FrameStem(const std::string& stem, std::int64_t frame) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(frame));
    return stem + ".frame" + digits;
}

// The speed counts frames analysed, while the time left goes by the position in the file, which
// also moves over frames passed by. An unknown total (-1) or one already reached leaves the time
// out.
std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds) {
    std::string line = name + ": " + std::to_string(analysed) + " frames";
    if (seconds <= 0) return line;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ", %.1f fps", static_cast<double>(analysed) / seconds);
    line += buffer;
    if (total > position && position > 0) {
        // With 100 of 400 frames read in 10 s, 300 * 10 / 100 = 30 s remain, shown as 0:30; 90 s
        // would show as 1:30.
        const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - position) * seconds /
                                                           static_cast<double>(position)));
        std::snprintf(buffer, sizeof buffer, ", %lld:%02lld left", left / 60, left % 60);
        line += buffer;
    }
    return line;
}

// One frame of a video in a job, with what its analysis gives back.
struct InputRun::FrameWork {
    VideoFrame frame;  // its picture storage is reused from frame to frame
    // Listed in --save-frames; work() saves its pictures only if output is set as well.
    bool saveFrame = false;
    bool done = false;  // nothing to analyse (a bad picture): the record is set
    bool output = true;  // in the part asked for (else read for the signal and tracking only)
    Record record;
    Picture annotated;
};

// One unit of work: a picture file, or frames of a video: one frame, or with
// tracking the frames of one tracking chunk, analysed in order by one worker.
struct InputRun::Job {
    VideoContext* video = nullptr;  // null for a picture file
    std::string file;
    std::vector<FrameWork> frames;  // storage reused; the first `count` are this job's
    std::size_t count = 0;
    Record record;  // a picture's
};

// What the frames of one video share while it is read.
struct InputRun::VideoContext {
    std::string file;
    std::string stem;
    bool annotate = false;  // --save: an annotated video
    bool tracking = false;  // the ellipse method follows the pupil within chunks
    std::unique_ptr<VideoWriter> writer;
    double writerFps = 30;
    std::string saveError;            // the first failure writing the annotated video
    std::vector<MethodTrace> traces;  // --plot: one per method run
    // The pupil signal (the ellipse method), holding the records that wait
    // for it.
    std::optional<SignalQueue> signal;
    FrameRange part;  // the frames whose records are written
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
    // A job count of 0 still gets one worker. Both callbacks capture this, so the object must stay
    // in place while the pool lives.
    pool_ = std::make_unique<Pool>(
        std::max(jobs, 1u), [this](Job& job, MethodWorkspace& workspace) { work(job, workspace); },
        [this](Job& job) { deliver(job); });
}

InputRun::~InputRun() = default;

// Once the check has returned true the answer stays true and the check is not called again.
bool InputRun::stopping() {
    if (!interrupted_ && interruptCheck_ && interruptCheck_()) interrupted_ = true;
    return interrupted_;
}

void InputRun::picture(const std::string& file) {
    if (stopping()) return;
    // Jobs are reused, so a slot may still hold the pointer and frame count of a finished video.
    // Both are cleared, or work() would take this picture for frames of a video that no longer
    // exists.
    Job& job = pool_->acquire();
    job.video = nullptr;
    job.file = file;
    job.count = 0;
    pool_->submit();
}

void InputRun::finish() { pool_->drain(); }

void InputRun::work(Job& job, MethodWorkspace& workspace) {
    if (!job.video) {
        job.record = ProcessPicture(job.file, options_, labels_, workspace);
        return;
    }
    const VideoContext& v = *job.video;
    // Starting afresh with each job keeps jobs independent of one another, so they can run in
    // parallel. Without tracking a job holds a single frame.
    FrameTracker tracker(v.tracking);  // a job holds one tracking chunk
    for (std::size_t i = 0; i < job.count; ++i) {
        FrameWork& f = job.frames[i];
        if (!f.done) {
            f.record = AnalyseFrame(v.file, f.frame, options_, labels_, workspace,
                                    f.saveFrame && f.output ? &v.stem : nullptr,
                                    v.annotate && f.output ? &f.annotated : nullptr, tracker.before(f.frame.index),
                                    tracker.oneEye(f.frame.index));
        }
        // Also called for bad pictures: their error record clears the previous pupil, so the next
        // frame is not searched from an outdated place.
        tracker.after(f.frame.index, f.record);
    }
}

void InputRun::deliver(Job& job) {
    if (!job.video) {
        sink_.write(job.record);
        return;
    }
    for (std::size_t i = 0; i < job.count; ++i) deliverFrame(*job.video, job.frames[i]);
}

// Without a signal the record is written and traced at once. With one it is moved into the queue,
// which has to be the last use of f.record here, and passSignal writes it later.
void InputRun::deliverFrame(VideoContext& v, FrameWork& f) {
    if (f.output) {
        if (!v.signal) sink_.write(f.record);
        ++v.analysed;
        if (!v.signal) trace(v, f.record);
        // After the first write failure no more frames are tried, though the analysis goes on.
        // Frames with no annotated picture, such as bad pictures, are left out.
        if (v.annotate && v.saveError.empty() && !f.annotated.empty()) {
            try {
                // Opened at the first annotated frame because the picture size is not known
                // earlier.
                if (!v.writer) {
                    v.writer = std::make_unique<VideoWriter>(AnnotatedVideoPath(*options_.saveDir, v.stem),
                                                             f.annotated.width(), f.annotated.height(), v.writerFps,
                                                             VideoCodec::Mjpeg);
                }
                v.writer->write(f.annotated, f.frame.time);
            } catch (const std::exception& e) {
                v.saveError = e.what();
                v.writer.reset();  // removes the part written
            }
        }
    }
    // Frames outside the part are pushed too, as the signal at the part's edges depends on them;
    // the output flag keeps their records from being written.
    if (v.signal) {
        v.signal->push(std::move(f.record), f.output);
        passSignal(v);
    }
    showProgress(v, false);
}

// Does nothing when no traces were asked for, since v.traces is then empty.
void InputRun::trace(VideoContext& v, const Record& record) {
    // v.traces[i] is options_.methods[i]'s.
    for (std::size_t i = 0; i < v.traces.size(); ++i)
        v.traces[i].samples.push_back(TraceSampleOf(record, options_.methods[i]));
}

// Called after each push and once more after finish(). Records are traced here, not on delivery,
// so that the samples come from records with their signal attached.
void InputRun::passSignal(VideoContext& v) {
    for (const Record& record : v.signal->takeRecords()) {
        trace(v, record);
        sink_.write(record);
    }
    for (const pupillometry::BlinkEvent& e : v.signal->takeEvents()) {
        // An event belongs to the part that holds its first frame.
        if (e.firstFrame >= v.part.first && e.firstFrame < v.part.end) sink_.blinkEvent(v.file, e);
    }
}

void InputRun::showProgress(VideoContext& v, bool last) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redrawn at most four times a second, except for the last line, which is always shown. As
    // lastShown begins at the start time, the first line appears after a quarter of a second.
    if (!last && now - v.lastShown < std::chrono::milliseconds(250)) return;
    v.lastShown = now;
    const double seconds = std::chrono::duration<double>(now - v.start).count();
    *progress_ << "\r" << VideoProgressLine(v.file, v.analysed, v.position, v.total, seconds) << "\x1b[K"
               << (last ? "\n" : "") << std::flush;
}

namespace {

// The frames a part of a video is read over so that its records equal those
// of the whole video: from the start of the tracking chunk its first frame
// lies in and the signal's history before it, to the signal's lookahead after
// its end. Frames counted at `fps` (a quarter more, for rates that vary).
FrameRange ReadRange(FrameRange part, double fps, bool signal, bool tracking, const pupillometry::Settings& settings) {
    FrameRange read = part;
    if (part.first > 0) {
        std::int64_t first = part.first;
        // The chunk number times the interval is the chunk's first frame, where the tracker starts
        // without a previous pupil.
        if (tracking) first = TrackingChunk(first) * kFullSearchInterval;
        if (signal) {
            // If the history were 2 s, 30 fps would give ceil(2 * 30 * 1.25) + 1 = 76 frames, so a
            // part from 100 would be read from 24 or from its chunk's start, whichever is earlier.
            const auto history = static_cast<std::int64_t>(std::ceil(pupillometry::HistorySeconds(settings) * fps * 1.25)) + 1;
            first = std::min(first, part.first - history);
        }
        // Near the start the history can reach below zero: 50 - 76 = -26 becomes 0.
        read.first = std::max<std::int64_t>(first, 0);
    }
    if (signal && part.end < FrameRange{}.end) {
        const auto lookahead =
            static_cast<std::int64_t>(std::ceil(pupillometry::LookaheadSeconds(settings) * fps * 1.25)) + 1;
        // Compared by subtraction, since part.end + lookahead could overflow for an end close to
        // the largest index. An end that would pass it becomes open.
        read.end = part.end > FrameRange{}.end - lookahead ? FrameRange{}.end : part.end + lookahead;
    }
    return read;
}

}  // namespace

void InputRun::video(const std::string& file, std::vector<MethodTrace>* traces, FrameRange part) {
    // The records before this video's go out first: its error records are
    // written here, not through the workers.
    pool_->drain();
    if (stopping()) return;
    // Jobs and the records on their way out refer to this local, so the pool has to be drained
    // before any return that follows a submit.
    VideoContext v;
    v.file = file;
    v.stem = SaveStem(file);
    v.annotate = options_.saveDir.has_value();
    v.tracking = options_.tracking && Selects(options_.methods, kEllipseMethod);
    v.part = part;
    v.start = v.lastShown = std::chrono::steady_clock::now();
    if (traces) {
        // Built in the order of options_.methods, which trace() relies on to match samples to
        // methods.
        for (const std::size_t m : options_.methods) v.traces.push_back({std::string(PupilMethods()[m].name), {}});
    }
    if (FollowsSignal(options_)) v.signal.emplace(SignalSettings(options_));

    std::unique_ptr<FrameReader> reader;
    try {
        reader = std::make_unique<FrameReader>(file, options_.fps, options_.frames, part);
        // The frames to add round the part are counted from the frame rate, which is known only
        // once the file is open. A reader for the wider range then replaces the first; for a whole
        // video the range is unchanged and the first is kept.
        if (v.signal || v.tracking) {
            // Frames round the part, for the signal and the tracker.
            const double fps = reader->framesPerSecond() > 0 ? reader->framesPerSecond() : options_.fps;
            const FrameRange read = ReadRange(part, fps, v.signal.has_value(), v.tracking, SignalSettings(options_));
            if (read.first != part.first || read.end != part.end) {
                reader = std::make_unique<FrameReader>(file, options_.fps, options_.frames, read);
            }
        }
    } catch (const std::bad_alloc&) {
        sink_.writeVideoError(ErrorRecord(file, "Out of memory"));
        return;
    } catch (const std::exception& e) {
        sink_.writeVideoError(ErrorRecord(file, e.what()));
        return;
    }
    // Set on the reader that is finally used, after a possible reopening.
    if (interruptCheck_) reader->setInterruptCheck(interruptCheck_);
    v.writerFps = reader->framesPerSecond() > 0 ? reader->framesPerSecond() : options_.fps;
    v.total = reader->frameCountHint();
    // An unknown count stays -1. With --frames 0:300 a video of 900 frames counts as 300, so the
    // time left is not overstated.
    if (v.total >= 0) v.total = std::min(v.total, options_.frames.range.end);

    std::string error;  // the reason the video ended early
    std::int64_t errorAt = 0;
    // A frame read that belongs to the next job (the next tracking chunk).
    FrameWork carried;
    bool haveCarried = false;
    bool more = true;
    // Each pass fills one job. With tracking, a chunk's end shows only when a frame of the next
    // chunk has been read: for chunks 0, 0, 1 the third frame is carried, the job goes out with
    // two, and the next pass takes the carried frame before reading on.
    while (more || haveCarried) {
        Job& job = pool_->acquire();
        job.video = &v;
        job.file = file;
        job.count = 0;
        std::int64_t chunk = -1;
        for (;;) {
            if (job.frames.size() == job.count) job.frames.emplace_back();
            // Taken after the growth above, which may move the elements and leave an earlier
            // reference dangling.
            FrameWork& f = job.frames[job.count];
            if (haveCarried) {
                // The carried frame already has its flags and any error record set, so the reading
                // branch is skipped. Swapping keeps the picture storage of both sides in use.
                std::swap(f, carried);
                haveCarried = false;
            } else {
                if (!more) break;
                const FrameReader::Step step = reader->next(f.frame);
                v.position = reader->position();
                if (step == FrameReader::Step::End || step == FrameReader::Step::Failed) {
                    if (step == FrameReader::Step::Failed) {
                        error = reader->error();
                        errorAt = reader->position();
                    }
                    more = false;
                    break;
                }
                f.output = f.frame.index >= part.first && f.frame.index < part.end;
                f.done = step == FrameReader::Step::BadPicture;
                f.saveFrame = options_.saveDir && InList(options_.saveFrames, f.frame.index);
                // A bad picture is never analysed, so a drawing left in the reused slot would
                // otherwise be written into the annotated video.
                f.annotated = Picture();
                if (f.done) {
                    // Nothing to analyse: its error record.
                    Record record = ErrorRecord(file, reader->error());
                    record.frame = f.frame.index;
                    record.time = f.frame.time;
                    Label(record, labels_, f.frame.index);
                    f.record = std::move(record);
                }
            }
            // Without tracking no frame depends on another, so each one makes a job of its own.
            const std::int64_t c = v.tracking ? TrackingChunk(f.frame.index) : f.frame.index;
            // The frame sits in the slot just past the job's count, so swapping it out does not
            // disturb the frames already collected.
            if (job.count > 0 && c != chunk) {
                std::swap(f, carried);
                haveCarried = true;
                break;
            }
            chunk = c;
            ++job.count;
            if (!v.tracking) break;
        }
        // The input ended before this job got a frame, so it is not submitted.
        if (job.count == 0) break;
        pool_->submit();
    }
    // From here on no job refers to v, and its signal, writer and error can be completed.
    pool_->drain();
    v.total = -1;  // nothing left
    if (reader->interrupted()) {
        interrupted_ = true;
        // What was delivered stays; the rest of the video is not written:
        // not the records still waiting for the signal's lookahead, not the
        // annotated video (dropped, its part removed), not the error record.
        showProgress(v, true);
        v.writer.reset();
        return;
    }
    if (v.signal) {
        // Releases the records still waiting for later frames; passSignal must follow, or the last
        // ones would never be written.
        v.signal->finish();
        passSignal(v);
    }
    showProgress(v, true);
    if (v.writer) {
        try {
            // Finishing can fail as well; that is kept as the save error unless an earlier one
            // exists.
            v.writer->finish();
        } catch (const std::exception& e) {
            if (v.saveError.empty()) v.saveError = e.what();
        }
        v.writer.reset();
    }
    // A failure met in the frames read after the part belongs to the next part.
    if (!error.empty() && errorAt <= part.end) {
        // At most one error record is written here, the reading error before the save error. For a
        // part 100:200 read on to 276, a failure at 150 is reported and one at 250 is not.
        sink_.writeVideoError(ErrorRecord(file, error));
    } else if (!v.saveError.empty()) {
        sink_.writeVideoError(ErrorRecord(file, "Cannot write the annotated video: " + v.saveError));
    }
    // Reached only when the video ran to its end or to a reading error; after an interruption or a
    // failed opening the caller's traces stay untouched.
    if (traces) *traces = std::move(v.traces);
}

}  // namespace velmora::inputs
