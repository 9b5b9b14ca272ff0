/*
 * Analyses a mix of picture files and videos and writes their records in input order.
 * RunWithVideos passes each file to VideoRun, which turns it into jobs: the calling thread decodes
 * video frames, workers analyse them, and the calling thread then writes the records, trace
 * samples and annotated video. Order holds because jobs sit in a ring of slots that is delivered
 * oldest first. Frames of one video point to a VideoContext on the stack of VideoRun::video, so
 * its jobs must be drained before that context goes away.
 */
#include "batch/video_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "batch/output.h"
#include "batch/plot.h"
#include "batch/record.h"
#include "batch/run.h"
#include "batch/saved_pictures.h"
#include "batch/text.h"
#include "picture_files/picture_file.h"
#include "pipeline/analysis.h"
#include "platform/error.h"
#include "video/frame_source.h"
#include "video/video_file.h"
#include "video/video_writer.h"

namespace velmora::batch {

bool IsVideoInput(const std::string& file) { return velmora::IsVideoInput(std::filesystem::path(file)); }

// Rounds to whole microseconds, so the subtraction leaves no floating-point tail in the records:
// 10.0333333 with a first time of 10 gives 0.033333.
double RelativeTime(double time, double firstTime) { return std::round((time - firstTime) * 1e6) / 1e6; }

// The suffix is appended, not swapped for an extension, so a stem with dots in it stays whole:
// "a.b" gives "a.b.result.mkv".
std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem) {
    return directory / std::filesystem::path(stem + ".result.mkv");
}

// Zero-padding to six digits makes names sort in frame order: "clip" and 42 give
// "clip.frame000042". Larger numbers simply grow wider.
std::string FrameStem(const std::string& stem, std::int64_t frame) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(frame));
    return stem + ".frame" + digits;
}

std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds) {
    std::string line = name + ": " + std::to_string(analysed) + " frames";
    // Without elapsed time there is no rate to divide by, so only the count is shown.
    if (seconds <= 0) return line;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ", %.1f fps", static_cast<double>(analysed) / seconds);
    line += buffer;
    // The estimate scales the elapsed time by frames left over frames passed, and counts skipped
    // frames too because it uses `position`, not `analysed`. 50 analysed at position 100 of 400
    // after 10 s gives "5.0 fps" and 300 * 10 / 100 = 30 s, shown as "0:30 left". An unknown total
    // (-1) never exceeds the position, so it shows no estimate.
    if (total > position && position > 0) {
        const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - position) * seconds /
                                                           static_cast<double>(position)));
        std::snprintf(buffer, sizeof buffer, ", %lld:%02lld left", left / 60, left % 60);
        line += buffer;
    }
    return line;
}

namespace {

struct VideoContext;

// One unit of work: a picture file, or a frame of a video with what its
// analysis gives back.
struct Job {
    // Set anew for every job, since a slot may have held the other kind before.
    VideoContext* video = nullptr;  // null for a picture file
    std::string file;
    VideoFrame frame;  // its picture storage is reused from frame to frame
    double time = 0;   // from the video's first frame
    bool saveFrame = false;
    Record record;
    Picture annotated;
};

// Jobs handed out in order to `jobs` workers and handed back in the same
// order: `work` runs on a worker (with that worker's workspace), `deliver` on
// the thread that submits, in submission order. At most 2 x jobs jobs are in flight; with one job both
// run on the submitting thread at once, without threads.
class OrderedWorkers {
public:
    using Work = std::function<void(Job&, BatchWorkspace&)>;
    // Two slots per worker let decoded frames wait ready while all workers are busy: 4 jobs give 8
    // slots. The threads start in the constructor body, once every member they use has been built.
    OrderedWorkers(unsigned jobs, Work work, std::function<void(Job&)> deliver)
        : work_(std::move(work)), deliver_(std::move(deliver)), slots_(jobs > 1 ? 2 * jobs : 1),
          state_(slots_.size(), State::Free) {
        if (jobs > 1) {
            for (unsigned t = 0; t < jobs; ++t) threads_.emplace_back([this] { serve(); });
        }
    }
    // A worker leaves as soon as it sees stop_, even with slots still queued, so drain() has to
    // run first if every job is to be delivered.
    ~OrderedWorkers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    // The next job to fill in; writes out finished jobs while it waits for one.
    Job& acquire() {
        // This first pass does not block; it only writes out what is already finished. The loop
        // after it blocks, and only while the ring is full.
        deliverFinished(false);
        while (submitted_ - delivered_ >= slots_.size()) deliverFinished(true);
        // With fewer jobs in flight than slots, this slot is no longer in use by a worker. The
        // index moves only in submit(), so a job acquired but never submitted is simply handed out
        // again by the next acquire().
        return slots_[submitted_ % slots_.size()];
    }
    // Hands the job from acquire() over.
    void submit() {
        const std::size_t slot = submitted_ % slots_.size();
        ++submitted_;
        // With one job the work and its delivery finish before submit() returns, so nothing is
        // ever left waiting and the slot states go unused.
        if (threads_.empty()) {
            work_(slots_[slot], inlineWorkspace_);
            ++delivered_;
            deliver_(slots_[slot]);
            return;
        }
        {
            // The caller's writes to the slot happen before this lock is released, and the worker
            // takes the same lock to fetch the slot number, so it sees the job completely filled
            // in.
            std::lock_guard lock(mutex_);
            state_[slot] = State::Queued;
            queue_.push_back(slot);
        }
        queued_.notify_one();
    }
    // Writes out every job submitted.
    void drain() {
        while (delivered_ < submitted_) deliverFinished(true);
    }

private:
    enum class State { Free, Queued, Done };

    // Writes out the oldest job when it is done (waiting for it when `wait`),
    // and every done job after it.
    void deliverFinished(bool wait) {
        while (delivered_ < submitted_) {
            const std::size_t slot = delivered_ % slots_.size();
            {
                std::unique_lock lock(mutex_);
                // Waits for the oldest slot alone. A later job finishing first wakes this thread,
                // the condition fails and it sleeps again, which is what keeps the output in
                // order.
                if (wait) done_.wait(lock, [&] { return state_[slot] == State::Done; });
                if (state_[slot] != State::Done) return;
            }
            // Only the first job is waited for; the ones after it are taken just as far as they
            // are already done.
            wait = false;
            ++delivered_;
            // Runs without the mutex, so workers can fetch and finish jobs while a record or video
            // frame is being written.
            deliver_(slots_[slot]);
            std::lock_guard lock(mutex_);
            state_[slot] = State::Free;
        }
    }

    void serve() {
        // One workspace per thread, kept across jobs, so workers share no scratch memory and need
        // no lock while analysing.
        BatchWorkspace workspace;
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                // Checked before the queue is read, because the wait also ends on stop_ with an
                // empty queue.
                if (stop_) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            work_(slots_[slot], workspace);
            {
                std::lock_guard lock(mutex_);
                state_[slot] = State::Done;
            }
            // Waking one thread is enough, since only the submitting thread ever waits on done_.
            done_.notify_one();
        }
    }

    Work work_;
    std::function<void(Job&)> deliver_;
    BatchWorkspace inlineWorkspace_;  // with one job
    // Sized once and never resized: acquire() and the workers hold references into it while other
    // slots change hands.
    std::vector<Job> slots_;
    // One state per slot, guarded by mutex_ together with queue_ and stop_.
    std::vector<State> state_;
    std::deque<std::size_t> queue_;
    // Running totals, not slot numbers; the slot is the total modulo the ring size. Only the
    // submitting thread touches them, so they need no lock.
    std::size_t submitted_ = 0, delivered_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_, done_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// What the frames of one video share while it is read.
struct VideoContext {
    std::string file;
    std::string stem;
    bool annotate = false;  // --save: an annotated video
    // Created in deliver() with the first annotated picture, because the frame size is not known
    // earlier.
    std::unique_ptr<VideoWriter> writer;
    double writerFps = 30;
    std::string saveError;  // the first failure writing the annotated video
    std::vector<MethodTrace> traces;  // --plot: one per method run
    // Progress.
    std::int64_t analysed = 0, position = 0, total = -1;
    std::chrono::steady_clock::time_point start, lastShown;
};

class VideoRun {
public:
    VideoRun(const Options& options, const Labels* labels, RecordWriter& writer, std::ostream& err, bool progress)
        : options_(options), labels_(labels), writer_(writer), err_(err), progress_(progress) {
        // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one
        // below.
        unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
        jobs_ = std::max(jobs, 1u);
        workers_ = std::make_unique<OrderedWorkers>(
            jobs_, [this](Job& job, BatchWorkspace& workspace) { work(job, workspace); },
            [this](Job& job) { deliver(job); });
    }

    void picture(const std::string& file) {
        Job& job = workers_->acquire();
        job.video = nullptr;
        job.file = file;
        workers_->submit();
    }

    void video(const std::string& file, std::vector<MethodTrace>* traces);

    void finish() { workers_->drain(); }

private:
    void work(Job& job, BatchWorkspace& workspace);
    void deliver(Job& job);
    void showProgress(VideoContext& v, bool last);

    const Options& options_;
    const Labels* labels_;
    RecordWriter& writer_;
    std::ostream& err_;
    bool progress_;
    unsigned jobs_ = 1;
    std::unique_ptr<OrderedWorkers> workers_;
};

void VideoRun::work(Job& job, BatchWorkspace& workspace) {
    if (!job.video) {
        job.record = ProcessFile(job.file, options_, workspace);
        if (labels_) {
            if (const PictureLabels* label = labels_->find(job.file)) AttachTruth(job.record, *label);
        }
        return;
    }
    // Workers only read the file, stem and annotate fields, which are set before the first job is
    // submitted. Everything that changes while the video runs belongs to the submitting thread, so
    // the context needs no lock.
    const VideoContext& v = *job.video;
    // The slot may still hold an earlier frame's picture. Clearing it first means a frame whose
    // analysis throws leaves it empty, and deliver() then adds nothing to the annotated video.
    job.annotated = Picture();
    try {
        const Picture& picture = job.frame.picture;
        std::optional<Analysis> analysis;
        if (RunsTwoStage(options_.method)) {
            analysis = AnalysePicture(picture, {.plusPasses = options_.plus, .keepPictures = job.saveFrame},
                                      workspace.analysis);
        }
        // The outer optional says whether the ellipse method ran, the inner one whether it found a
        // pupil. Testing only the outer one would take a "no pupil" answer for an ellipse.
        std::optional<std::optional<PupilEllipse>> ellipse;
        if (RunsEllipse(options_.method)) ellipse = FindPupilEllipse(picture, workspace.ellipse);
        // Dereferences `ellipse` when there is no two-stage analysis, so the chosen method must
        // run at least one of the two.
        job.record = analysis ? MakeRecord(v.file, *analysis)
                              : MakeEllipseRecord(v.file, picture.width(), picture.height(), *ellipse);
        if (analysis && ellipse) AddEllipse(job.record, *ellipse);
        if (job.saveFrame) {
            try {
                SaveAnalysis(*options_.saveDir, FrameStem(v.stem, job.frame.index), picture,
                             analysis ? &*analysis : nullptr, ellipse ? &*ellipse : nullptr);
            } catch (const Error& e) {
                // An error from the analysis itself is kept in preference to the saving error. The
                // replacement record would lose the twoStage flag, so it is carried over.
                if (job.record.error.empty()) {
                    const bool twoStage = job.record.twoStage;
                    job.record = ErrorRecord(v.file, e.what());
                    job.record.twoStage = twoStage;
                }
            }
        }
        if (v.annotate) {
            // The two-stage markers once its projections ran, the ellipse when found.
            const Analysis* drawn = analysis && analysis->projectionsDone ? &*analysis : nullptr;
            job.annotated = drawn || (ellipse && *ellipse)
                                ? DrawResult(picture, drawn, ellipse ? *ellipse : std::nullopt)
                                : picture;
        }
    } catch (const std::bad_alloc&) {
        job.record = ErrorRecord(v.file, "Out of memory");
    } catch (const std::exception& e) {
        job.record = ErrorRecord(v.file, e.what());
    }
    // Set after the try block so that error records also carry their frame number and time.
    job.record.frame = job.frame.index;
    job.record.time = job.time;
    if (labels_) {
        if (const PictureLabels* label = labels_->find(v.file, job.frame.index)) AttachTruth(job.record, *label);
    }
}

void VideoRun::deliver(Job& job) {
    writer_.write(job.record);
    if (!job.video) {
        return;
    }
    VideoContext& v = *job.video;
    ++v.analysed;
    for (MethodTrace& trace : v.traces) {
        const Record& r = job.record;
        if (trace.method == kEllipseMethod) {
            const bool found = r.ellipse.has_value();
            trace.samples.push_back({r.time, found, found ? r.ellipse->centreX : 0, found ? r.ellipse->centreY : 0,
                                     found ? r.ellipse->radius : 0});
        } else {
            trace.samples.push_back({r.time, r.error.empty(), static_cast<double>(r.centre.x),
                                     static_cast<double>(r.centre.y), static_cast<double>(r.radius)});
        }
    }
    // After the first write failure saveError stays set, so later frames skip the video while
    // their records and traces go on as usual.
    if (v.annotate && v.saveError.empty() && !job.annotated.empty()) {
        try {
            if (!v.writer) {
                v.writer = std::make_unique<VideoWriter>(AnnotatedVideoPath(*options_.saveDir, v.stem),
                                                         job.annotated.width(), job.annotated.height(), v.writerFps,
                                                         VideoCodec::Mjpeg);
            }
            v.writer->write(job.annotated, job.time);
        } catch (const std::exception& e) {
            v.saveError = e.what();
            v.writer.reset();  // removes the part written
        }
    }
    showProgress(v, false);
}

void VideoRun::showProgress(VideoContext& v, bool last) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most four times a second, except for the last line, which must show the final
    // count.
    if (!last && now - v.lastShown < std::chrono::milliseconds(250)) return;
    v.lastShown = now;
    const double seconds = std::chrono::duration<double>(now - v.start).count();
    // The carriage return rewrites the same terminal line, and the escape sequence clears what a
    // longer earlier line left behind.
    err_ << "\r" << VideoProgressLine(v.file, v.analysed, v.position, v.total, seconds) << "\x1b[K"
         << (last ? "\n" : "") << std::flush;
}

void VideoRun::video(const std::string& file, std::vector<MethodTrace>* traces) {
    // The records before this video's go out first: its error records are
    // written here, not through the workers.
    workers_->drain();
    VideoContext v;
    v.file = file;
    v.stem = SaveStem(file);
    v.annotate = options_.saveDir.has_value();
    v.start = v.lastShown = std::chrono::steady_clock::now();
    if (traces) {
        if (RunsTwoStage(options_.method)) v.traces.push_back({kTypicalRunMethod, {}});
        if (RunsEllipse(options_.method)) v.traces.push_back({kEllipseMethod, {}});
    }

    const bool sequence = IsPictureSequence(file);
    std::unique_ptr<FrameSource> source;
    try {
        FrameSourceOptions sourceOptions;
        sourceOptions.sequenceFps = options_.fps;
        sourceOptions.decodePicture = [](const std::filesystem::path& path) {
            return LoadPictureFile(path, PictureKinds::Batch);
        };
        // Decoding stays in this thread, overlapping the workers' analyses
        // (FFmpeg's own decoder threads would only compete with them for
        // the cores, and their hand-made synchronisation is invisible to the
        // thread sanitizer's run).
        sourceOptions.decoderThreads = 1;
        source = OpenFrameSource(file, sourceOptions);
    } catch (const std::bad_alloc&) {
        writer_.writeVideoError(ErrorRecord(file, "Out of memory"));
        return;
    } catch (const std::exception& e) {
        writer_.writeVideoError(ErrorRecord(file, e.what()));
        return;
    }
    // A source that reports no positive rate falls back on the --fps value.
    v.writerFps = source->framesPerSecond() > 0 ? source->framesPerSecond() : options_.fps;
    v.total = source->frameCountHint();
    // Frames past the end of the range are never read, so they must not count towards the time
    // left. With a hint of 900 and --frames 0:300 the total is 300.
    if (v.total >= 0) v.total = std::min(v.total, options_.frames.range.end);

    const FrameSelection& selection = options_.frames;
    std::optional<double> firstTime;
    std::string error;  // the reason the video ended early
    VideoFrame skipped;
    // Frames that are not selected are still stepped over, since the source moves on one frame at
    // a time. For 10:20 with every 5, frames 10 and 15 are decoded, the others skipped, and
    // reading stops at 20.
    for (std::int64_t index = 0; !selection.finishedAt(index); ++index) {
        v.position = index;
        const bool wanted = selection.selected(index);
        Job* job = wanted ? &workers_->acquire() : nullptr;
        VideoFrame& frame = job ? job->frame : skipped;
        try {
            if (!(job ? source->next(frame) : source->skip(frame))) break;
        } catch (const std::bad_alloc&) {
            error = "Out of memory";
            break;
        } catch (const std::exception& e) {
            if (!sequence) {
                error = e.what();
                break;
            }
            // A bad picture in a sequence: that frame fails, the rest go on.
            if (!firstTime) firstTime = frame.time;
            if (job) {
                Record record = ErrorRecord(file, e.what());
                record.frame = frame.index;
                record.time = RelativeTime(frame.time, *firstTime);
                if (labels_) {
                    if (const PictureLabels* label = labels_->find(file, frame.index)) AttachTruth(record, *label);
                }
                job->video = &v;
                job->record = std::move(record);
                job->annotated = Picture();  // no picture: no frame in the annotated video
                // Nothing to analyse: handed over as a finished picture file is.
                workers_->drain();
                // The slot was acquired but not submitted, so draining writes out the older frames
                // and leaves this one alone. Delivering it directly keeps its record in order, and
                // the next acquire() returns the same slot.
                deliver(*job);
            }
            continue;
        }
        // Taken from the first frame read, even a skipped one, so times count from the start of
        // the video and not from the start of the range.
        if (!firstTime) firstTime = frame.time;
        if (!job) continue;
        job->video = &v;
        job->file = file;
        job->time = RelativeTime(frame.time, *firstTime);
        job->saveFrame = options_.saveDir && InList(options_.saveFrames, frame.index);
        workers_->submit();
    }
    // Must come before the writer is finished and `v` goes out of scope: jobs still in flight
    // point to `v`, and delivering them writes to the video.
    workers_->drain();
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
    // A video gets at most one closing error record, and a reading error takes precedence over a
    // failure to write the annotated video.
    if (!error.empty()) {
        writer_.writeVideoError(ErrorRecord(file, error));
    } else if (!v.saveError.empty()) {
        writer_.writeVideoError(ErrorRecord(file, "Cannot write the annotated video: " + v.saveError));
    }
    if (traces) *traces = std::move(v.traces);
}

}  // namespace

int RunWithVideos(const Options& options, const Labels* labels, std::ostream& out, std::ostream& err,
                  bool progress) {
    std::vector<bool> isVideo;
    for (const std::string& file : options.files) isVideo.push_back(IsVideoInput(file));
    if (options.plot && !(options.files.size() == 1 && isVideo[0])) {
        err << "velmora-batch: --plot draws one video at a time, or the pictures scored with --truth\n";
        return 2;
    }
    RecordWriter writer(options, labels, true, out);
    writer.begin();
    std::vector<MethodTrace> traces;
    {
        // The inner scope ends the run and joins its workers before the summary and the plot are
        // made.
        VideoRun run(options, labels, writer, err, progress);
        for (std::size_t i = 0; i < options.files.size(); ++i) {
            if (isVideo[i]) {
                run.video(options.files[i], options.plot ? &traces : nullptr);
            } else {
                run.picture(options.files[i]);
            }
        }
        run.finish();
    }
    if (labels) err << writer.summary() << std::flush;
    bool failed = writer.anyFailed();
    if (options.plot) {
        // The plot is written even when some records failed, and its own failure also makes the
        // exit code 1.
        failed |= !WritePlot(*options.plot, TracePlot(traces, options.files[0]), err);
    }
    return failed ? 1 : 0;
}

}  // namespace velmora::batch
