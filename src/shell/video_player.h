#pragma once
// Plays a video or a picture sequence for the window. A worker thread reads
// the frames and runs the live pupil method on them; a presenter thread
// hands each frame to the window's thread with a queued signal when it is
// due. The window's thread only hands requests over and takes results, it
// never waits for a frame.
//
// Playback keeps to the video's own clock. The frames are decoded and
// converted on a reading thread of their own, a few ahead, while the worker
// analyses; the worker works up to 100 ms ahead of the clock, so a frame
// that takes long (a whole-picture search) is made up by the ones after it.
// A frame whose time has passed by more than a frame's when it is reached
// is dropped unanalysed, and one that falls due while two shown frames
// still wait for the window is not handed over: a slow machine shows fewer
// frames instead of falling behind.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ellipse/ellipse.h"
#include "pipeline/methods.h"
#include "platform/picture.h"
#include "video/frame_source.h"

// One frame as the window shows it.
struct PlayerFrame {
    std::int64_t index = 0;
    double time = 0;  // seconds from the video's first frame
    velmora::Picture picture;
    bool analysed = false;  // the live pupil method ran on it
    // Tracked from the frame before it, or searched whole at the start of a
    // tracking chunk: the pupil a run through the whole video gives the
    // frame. False for a frame after frames dropped in playback, which is
    // tracked from the last frame analysed in its chunk.
    bool exact = true;
    std::optional<velmora::PupilFinding> pupil;    // its best pupil; nullopt for "no pupil"
    std::optional<velmora::PupilEllipse> ellipse;  // that pupil as drawn
    std::optional<velmora::PupilEllipse> iris;     // the pupil's iris, when found
};
using PlayerFrameHandle = std::shared_ptr<PlayerFrame>;

// The live pupil method on one frame (the window's and the worker's one way
// of running it): the ellipse method of the method table, near `previous`
// when tracking (see SequenceContext), its best pupil and that pupil's iris
// into `frame`, which is then analysed. Returns the pupil the next frame
// tracks (nullopt: the next frame is searched whole).
std::optional<velmora::PupilFinding> AnalyseLive(PlayerFrame& frame, velmora::MethodWorkspace& workspace,
                                                 const velmora::PupilFinding* previous = nullptr,
                                                 bool oneEye = false);

class VideoPlayer : public QObject {
    Q_OBJECT
public:
    // Takes over `source`, whose frames before `nextIndex` have been read;
    // `firstTime` is the time its frame 0 gave. `goesOnAfterErrors`: the
    // source moves past a frame it cannot read (a picture sequence), so
    // playback goes on after it; a video file's playback ends there. The
    // worker starts at once, idle: it counts the frames (see frameCount)
    // until asked for more.
    VideoPlayer(std::unique_ptr<velmora::FrameSource> source, std::int64_t nextIndex, double firstTime,
                bool goesOnAfterErrors, QObject* parent = nullptr);
    // Stops the worker and waits for it.
    ~VideoPlayer() override;
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Each request replaces the one before: frames posted for an earlier
    // request are not shown any more.
    // Reads frame `index` (exactly, whatever was read before) and shows it;
    // playback stops.
    void showFrame(std::int64_t index);
    // Plays from frame `from` on at the video's own rate.
    void play(std::int64_t from);
    // Stops playback where it is: frames read ahead are not shown.
    void pause();
    bool playing() const { return playing_; }
    // The live pupil method on every frame read from now on (on by default).
    void setFollow(bool on) { follow_ = on; }
    bool follow() const { return follow_; }
    // Ends the worker thread (waits for the frame it is reading).
    void stop();

    double framesPerSecond() const { return fps_; }
    // Frames dropped for being late or for a busy window, since the last
    // play().
    std::int64_t droppedFrames() const { return dropped_; }
    // The CPU time the worker thread has used so far, in seconds (for the
    // playback benchmark).
    double workerCpuSeconds() const;

signals:
    // A frame to show, for the latest request.
    void frameReady(PlayerFrameHandle frame);
    // The number of frames, once the worker has counted them (-1 when the
    // source cannot tell).
    void frameCountKnown(qint64 frames);
    // Playback reached the end: `frames` frames in all.
    void endReached(qint64 frames);
    // A frame could not be read (a damaged or cut video, a bad picture in a
    // sequence): its index and the reader's message. A video's playback
    // stops; a sequence's goes on.
    void readFailed(qint64 index, QString message);

private:
    enum class Command { None, Show, Play };
    // Replaces the request before with `command` from frame `index`.
    void request(Command command, std::int64_t index);
    void run();
    // True when a newer request or a stop has come since `request`.
    bool superseded(std::uint64_t request) const;
    void readOne(std::int64_t index, std::uint64_t request);
    void playFrom(std::int64_t from, std::uint64_t request);
    // Puts the source before frame `index`; false when there is no such frame.
    bool position(std::int64_t index);
    using Clock = std::chrono::steady_clock;
    // Hands a result to the window's thread, where `deliver` runs unless a
    // newer request has come by then: at `due` at the earliest, and after
    // everything handed over before it.
    void post(std::uint64_t request, std::function<void()> deliver, Clock::time_point due = {});
    // Hands a frame to the window's thread, as post does (counted while on
    // its way from the presenter to the window).
    void postFrame(PlayerFrameHandle frame, std::uint64_t request, Clock::time_point due = {});
    // The presenter thread: hands what was posted to the window's thread in
    // order, each when it is due; drops what a newer request has replaced.
    void present();
    // Wakes the presenter to drop what a new request replaces.
    void wakePresenter();
    struct Posted;
    // Puts what post or postFrame hands over in the presenter's queue.
    void enqueue(Posted posted);
    // The live pupil on `frame` when following, tracked as a run through
    // the whole video tracks it.
    void analyse(PlayerFrame& frame);
    // Before frame `index` is shown on its own: analyses the frames of its
    // tracking chunk before it that have not been, so that its pupil is
    // tracked from the frame before it. Reads them from the source; false
    // when a newer request came first.
    bool catchUp(std::int64_t index, std::uint64_t request);

    std::unique_ptr<velmora::FrameSource> source_;
    std::int64_t nextIndex_;  // the frame the source hands out next (worker only)
    double firstTime_;
    double fps_;
    bool goesOnAfterErrors_;
    velmora::MethodWorkspace workspace_;  // worker only
    // The pupil each frame analysed lately gave the frame after it (nullopt:
    // none to track), kept for the chunks round the latest (worker only).
    struct Tracked {
        std::optional<velmora::PupilFinding> pupil;
        bool exact = true;  // as PlayerFrame::exact
        bool oneEye = false;  // this frame or one before it in its chunk showed one eye (ShowsOneEye)
    };
    std::map<std::int64_t, Tracked> tracked_;
    // The latest entry before frame `index` in its tracking chunk, or null.
    const std::pair<const std::int64_t, Tracked>* trackedBefore(std::int64_t index) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Command command_ = Command::None;
    std::int64_t commandIndex_ = 0;
    std::atomic<std::uint64_t> request_{0};  // the latest request's number
    bool stopping_ = false;
    bool counted_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<bool> follow_{true};
    std::atomic<int> inFlight_{0};  // frames posted and not yet taken by the window
    std::atomic<std::int64_t> dropped_{0};

    // Posted and not yet handed to the window's thread, in order.
    struct Posted {
        std::uint64_t request = 0;
        Clock::time_point due;
        std::function<void()> deliver;
        PlayerFrameHandle frame;  // a frame, when not null (else `deliver`)
    };
    std::mutex presentMutex_;
    std::condition_variable presentWake_;
    std::deque<Posted> posted_;
    bool presenterStopping_ = false;

    std::thread worker_;
    std::thread presenter_;
};

Q_DECLARE_METATYPE(PlayerFrameHandle)
