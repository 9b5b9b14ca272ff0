#pragma once
// Inputs run through the chosen methods into records, for every front end
// that reads files (velmora-batch, velmora-dask's workers, Python): a picture
// file gives one record, a video or a picture sequence one record a frame,
// each with its frame index and its time from the video's first frame.
//
// A run hands its inputs to --jobs workers (ordered_workers.h) and writes the
// records to its sink in input order, frames in frame order. Frames are
// decoded in order on the calling thread; at most 2 x jobs jobs are in flight
// (a job is a picture, a frame, or with tracking the frames of one tracking
// chunk), so memory stays bounded however long a video is. With one job
// everything runs on the calling thread. With the ellipse method a video's
// records also wait for the pupil signal (at most its lookahead) and get its
// blink flag and clean radius.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/labels.h"
#include "evaluation/plot.h"
#include "evaluation/record.h"
#include "inputs/command_line.h"
#include "inputs/frame_selection.h"
#include "pipeline/methods.h"
#include "platform/picture.h"
#include "pupillometry/pupillometry.h"
#include "video/frame_source.h"

namespace velmora::inputs {

using evaluation::Labels;
using evaluation::MethodTrace;
using evaluation::Record;

// Runs the options' methods on a picture `file` was read as and, with a save
// directory, writes its pictures there (named after `file`). Throws on a
// save failure or a lack of memory; ProcessPicture catches them.
Record AnalyseOriginal(const std::string& file, const Picture& original, const Options& options,
                       MethodWorkspace& workspace);

// Opens `file` with the picture loader (the window's kinds plus png, jpg and
// jpeg), analyses it and, with a save directory, writes its pictures there;
// adds its labels and scores when `labels` has them. Never throws: a failure
// becomes the record's error.
Record ProcessPicture(const std::string& file, const Options& options, const Labels* labels,
                      MethodWorkspace& workspace);

// One frame of `file` (its time already from the video's first frame)
// through the options' methods: its record (frame index and time set,
// labelled from `labels`) and, when `annotated` is not null, the frame with
// the markers as the annotated video shows them (left empty when the frame's
// run threw). With `saveStem`, the frame's six pictures are written under
// that stem. `previous`: the tracked pupil of the frame before (see
// SequenceContext), null for a search of the whole frame. Never throws.
Record AnalyseFrame(const std::string& file, const VideoFrame& frame, const Options& options,
                    const Labels* labels, MethodWorkspace& workspace, const std::string* saveStem = nullptr,
                    Picture* annotated = nullptr, const PupilFinding* previous = nullptr, bool oneEye = false);

// The pupil the frame after a frame searches near: the ellipse method's
// pupil when it found exactly one (null otherwise, or without an outcome).
const PupilFinding* TrackedPupil(const MethodOutcome* ellipse);

// The tracker's state along the frames of a video, as one worker reads them
// in order: the pupil to search near in the next frame of the same tracking
// chunk (see SequenceContext).
class FrameTracker {
public:
    explicit FrameTracker(bool tracking) : tracking_(tracking) {}
    // The pupil to search near in frame `index`; null for a full search.
    const PupilFinding* before(std::int64_t index) const {
        return previous_ && TrackingChunk(index) == chunk_ ? &*previous_ : nullptr;
    }
    // Whether an earlier frame of frame `index`'s chunk showed one eye
    // (see SequenceContext::oneEye).
    bool oneEye(std::int64_t index) const { return oneEye_ && TrackingChunk(index) == chunk_; }
    // What frame `index` gave (a failed frame or no single pupil ends the
    // tracking until the next full search).
    void after(std::int64_t index, const Record& record);

private:
    bool tracking_;
    std::int64_t chunk_ = -1;
    std::optional<PupilFinding> previous_;
    bool oneEye_ = false;
};

// The records of a video's frames held until the pupil signal has their
// values (at most its lookahead), then handed on in frame order with them;
// blink events as their ends become known.
class SignalQueue {
public:
    explicit SignalQueue(const pupillometry::Settings& settings) : signal_(settings), mmPerPx_(settings.mmPerPx) {}
    // A frame's record; `output` false: it only feeds the signal (a frame
    // read round a part of a video) and is not handed on.
    void push(Record record, bool output = true);
    // The video has ended: every record still held becomes ready.
    void finish();
    // The records ready, in frame order, and the events ended, in order.
    std::vector<Record> takeRecords();
    std::vector<pupillometry::BlinkEvent> takeEvents() { return signal_.takeEvents(); }

private:
    pupillometry::PupilSignal signal_;
    double mmPerPx_;
    std::deque<std::pair<Record, bool>> waiting_;
};

// Where a run's records go, in input order.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // A picture's or a frame's record.
    virtual void write(const Record& record) = 0;
    // The record that ends a video early (a damaged stream, the annotated
    // video not written): no frame's, so it is not scored.
    virtual void writeVideoError(const Record& record) = 0;
    // A blink (or a longer closure) of a video whose signal is followed, once
    // its end is known.
    virtual void blinkEvent(const std::string& file, const pupillometry::BlinkEvent& event) {
        (void)file;
        (void)event;
    }
};

// Whether a run follows the pupil signal of its videos: the ellipse method
// gives it (its confidence and the visible share of the outline tell a
// closing eye).
bool FollowsSignal(const Options& options);
// A usage error when the options ask for the signal (--events, --mm-per-px)
// where there is none (no video among the inputs, or no ellipse method);
// empty when there is none.
std::string CheckSignalOptions(const Options& options, bool videos);
// The signal's settings for the options (their scale).
pupillometry::Settings SignalSettings(const Options& options);
// The signal columns a CSV run has.
evaluation::SignalColumns SignalColumnsOf(const Options& options, bool videos);

// One frame's measurement for the signal, from its record: the ellipse
// method's best pupil, nothing found when it found none or the frame failed.
pupillometry::FrameInput SignalInput(const Record& record);
// The same for a frame whose ellipse method gave `pupil` (null: no pupil).
pupillometry::FrameInput SignalInput(double time, const PupilFinding* pupil);
// The frame's record with what the signal says of it; the ellipse method's
// outcome takes its eye state.
void AttachSignal(Record& record, const pupillometry::FrameResult& result, double mmPerPx);

class InputRun {
public:
    // `jobs` workers (at least 1). `progress`: where a video's progress line
    // goes, null for none.
    InputRun(const Options& options, const Labels* labels, RecordSink& sink, unsigned jobs,
             std::ostream* progress = nullptr);
    ~InputRun();
    InputRun(const InputRun&) = delete;
    InputRun& operator=(const InputRun&) = delete;

    void picture(const std::string& file);
    // The frames of the options' selection that lie in `part` (the frames of
    // a video spread over several runs; an annotated video needs the whole).
    // `traces`: when not null, the pupil of each method in each frame.
    void video(const std::string& file, std::vector<MethodTrace>* traces = nullptr, FrameRange part = {});
    // Writes every record still in flight.
    void finish();

    // A check made before each picture and each frame is read (cheap: a
    // flag a signal handler sets, say). Once it returns true the run is
    // interrupted: it takes no further file or frame; the records of those
    // in flight are still written, so that what was written is the start of
    // what the whole run writes, but a video's records that still wait for
    // the pupil signal are dropped, as are the records that end a video and
    // the annotated video (its partly written file removed).
    void setInterruptCheck(std::function<bool()> check) { interruptCheck_ = std::move(check); }
    bool interrupted() const { return interrupted_; }

private:
    struct Job;
    struct FrameWork;
    struct VideoContext;

    void work(Job& job, MethodWorkspace& workspace);
    void deliver(Job& job);
    void deliverFrame(VideoContext& v, FrameWork& f);
    // Adds a record output to the --plot traces.
    void trace(VideoContext& v, const Record& record);
    void passSignal(VideoContext& v);
    void showProgress(VideoContext& v, bool last);
    // Whether the run is interrupted (asking the check once more).
    bool stopping();

    const Options& options_;
    const Labels* labels_;
    RecordSink& sink_;
    std::ostream* progress_;
    std::function<bool()> interruptCheck_;
    bool interrupted_ = false;
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

// Where --save puts a video's annotated video: "<stem>.result.mkv".
std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem);
// The stem of a frame's six pictures (--save-frames): "<stem>.frame<N>", N with
// at least six digits ("eye.frame000120", so "eye.frame000120.hue.bmp").
std::string FrameStem(const std::string& stem, std::int64_t frame);

// The progress line of a video: "eye.mp4: 1200 frames, 812.3 fps, 0:07 left".
// `position` frames of `total` (-1: unknown) have been read so far.
std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds);

}  // namespace velmora::inputs
