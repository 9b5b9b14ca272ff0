#include "shell/video_player.h"

#include <QMetaObject>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <new>
#include <stdexcept>
#include <pthread.h>
#include <time.h>

#include "inputs/frame_reader.h"
#include "inputs/input_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames handed to the window and not yet taken, above which a frame that
// falls due is dropped: the window is busy (or behind a modal dialog).
constexpr int kMaxInFlight = 2;
// In playback a frame is read and analysed up to this long before it is
// due, then waits for its time with the presenter: a frame that takes
// longer than a frame's time (a whole-picture search at the start of a
// tracking chunk) is made up by the frames after it, none dropped.
constexpr auto kReadAhead = std::chrono::milliseconds(100);

// Reads a source's frames (decoding, converting) on a thread of its own, a
// few ahead of the one that takes them. The source is the reader's alone
// until it is destroyed, which then writes where the source stands into
// `nextIndex` (-1 after a failure). The reader stops at the end and after a
// failure.
class ReadAhead {
public:
    struct Item {
        std::int64_t at = 0;  // the frame the source was to hand out
        bool got = false;     // false: the end (or a failure)
        velmora::VideoFrame frame;
        std::exception_ptr error;
    };

    ReadAhead(velmora::FrameSource& source, std::int64_t& nextIndex)
        : source_(source), nextIndex_(nextIndex), next_(nextIndex), thread_([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        nextIndex_ = next_;
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next frame read (waits for it).
    Item take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !items_.empty(); });
        Item item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }

private:
    static constexpr std::size_t kDepth = 3;

    void run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || items_.size() < kDepth; });
                if (stopping_) return;
            }
            Item item;
            item.at = next_;
            try {
                item.got = source_.next(item.frame);
                if (item.got) next_ = item.frame.index + 1;
            } catch (...) {
                item.error = std::current_exception();
                next_ = -1;
            }
            const bool last = !item.got;
            {
                std::lock_guard lock(mutex_);
                items_.push_back(std::move(item));
            }
            changed_.notify_all();
            if (last) return;
        }
    }

    velmora::FrameSource& source_;
    std::int64_t& nextIndex_;
    std::int64_t next_;  // the reader's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

}  // namespace

std::optional<velmora::PupilFinding> AnalyseLive(PlayerFrame& frame, velmora::MethodWorkspace& workspace,
                                                 const velmora::PupilFinding* previous, bool oneEye) {
    const velmora::SequenceContext sequence{frame.index, frame.time, previous, oneEye};
    const velmora::PictureResult result =
        velmora::RunMethods(frame.picture, {velmora::kEllipseMethod}, {}, workspace, &sequence);
    const velmora::MethodOutcome& outcome = result.outcomes.front();
    frame.pupil.reset();
    frame.ellipse.reset();
    frame.iris.reset();
    if (!outcome.pupils.empty()) {
        frame.pupil = outcome.pupils.front();
        frame.ellipse = velmora::EllipseOf(*frame.pupil);
        frame.iris = velmora::IrisEllipseOf(*frame.pupil);
    }
    frame.analysed = true;
    const velmora::PupilFinding* next = velmora::inputs::TrackedPupil(&outcome);
    return next ? std::optional<velmora::PupilFinding>(*next) : std::nullopt;
}

VideoPlayer::VideoPlayer(std::unique_ptr<velmora::FrameSource> source, std::int64_t nextIndex, double firstTime,
                         bool goesOnAfterErrors, QObject* parent)
    : QObject(parent), source_(std::move(source)), nextIndex_(nextIndex), firstTime_(firstTime),
      fps_(source_->framesPerSecond()), goesOnAfterErrors_(goesOnAfterErrors) {
    qRegisterMetaType<PlayerFrameHandle>();
    worker_ = std::thread([this] { run(); });
    presenter_ = std::thread([this] { present(); });
}

VideoPlayer::~VideoPlayer() { stop(); }

double VideoPlayer::workerCpuSeconds() const {
    clockid_t clock;
    timespec t{};
    if (!worker_.joinable() || pthread_getcpuclockid(const_cast<std::thread&>(worker_).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
        return 0;
    return t.tv_sec + t.tv_nsec / 1e9;
}

void VideoPlayer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++request_;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(presentMutex_);
        presenterStopping_ = true;
    }
    presentWake_.notify_all();
    if (presenter_.joinable()) presenter_.join();
    playing_ = false;
}

void VideoPlayer::request(Command command, std::int64_t index) {
    {
        std::lock_guard lock(mutex_);
        command_ = command;
        commandIndex_ = std::max<std::int64_t>(index, 0);
        ++request_;
        playing_ = command == Command::Play;
    }
    wake_.notify_all();
    wakePresenter();
}

void VideoPlayer::showFrame(std::int64_t index) { request(Command::Show, index); }

void VideoPlayer::play(std::int64_t from) { request(Command::Play, from); }

void VideoPlayer::pause() {
    {
        std::lock_guard lock(mutex_);
        if (command_ == Command::Play) command_ = Command::None;
        ++request_;
        playing_ = false;
    }
    wake_.notify_all();
    wakePresenter();
}

bool VideoPlayer::superseded(std::uint64_t request) const { return request_.load() != request; }

void VideoPlayer::post(std::uint64_t request, std::function<void()> deliver, Clock::time_point due) {
    enqueue({request, due, std::move(deliver), nullptr});
}

void VideoPlayer::postFrame(PlayerFrameHandle frame, std::uint64_t request, Clock::time_point due) {
    enqueue({request, due, {}, std::move(frame)});
}

void VideoPlayer::enqueue(Posted posted) {
    {
        std::lock_guard lock(presentMutex_);
        posted_.push_back(std::move(posted));
    }
    presentWake_.notify_all();
}

void VideoPlayer::wakePresenter() {
    // Taking the lock orders the new request before the presenter's next
    // look at it.
    { std::lock_guard lock(presentMutex_); }
    presentWake_.notify_all();
}

void VideoPlayer::present() {
    std::unique_lock lock(presentMutex_);
    for (;;) {
        presentWake_.wait(lock, [&] { return presenterStopping_ || !posted_.empty(); });
        if (presenterStopping_) return;
        // Its time, unless a newer request replaces it first.
        const auto dueOrReplaced = [&] { return presenterStopping_ || superseded(posted_.front().request); };
        presentWake_.wait_until(lock, posted_.front().due, dueOrReplaced);
        if (presenterStopping_) return;
        Posted next = std::move(posted_.front());
        posted_.pop_front();
        if (superseded(next.request)) continue;
        lock.unlock();
        if (next.frame && inFlight_ >= kMaxInFlight) {
            ++dropped_;  // the window has no time for it
        } else {
            // A frame is counted until the window's thread takes it.
            if (next.frame) ++inFlight_;
            QMetaObject::invokeMethod(
                this,
                [this, next = std::move(next)] {
                    if (next.frame) --inFlight_;
                    if (request_.load() != next.request) return;
                    if (next.frame) emit frameReady(next.frame);
                    else next.deliver();
                },
                Qt::QueuedConnection);
        }
        lock.lock();
    }
}

void VideoPlayer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || command_ != Command::None || !counted_; });
        if (stopping_) return;
        if (command_ == Command::None) {
            // Nothing asked for: count the frames, giving way to any request.
            lock.unlock();
            const std::uint64_t idle = request_.load();
            std::int64_t frames = -1;
            bool complete = true;
            try {
                frames = source_->frameCount([&] {
                    if (!superseded(idle)) return true;
                    complete = false;
                    return false;
                });
            } catch (const std::exception&) {
                frames = -1;  // cannot tell; reading the frames tells the rest
            }
            lock.lock();
            if (complete) {
                counted_ = true;
                QMetaObject::invokeMethod(
                    this, [this, frames] { emit frameCountKnown(frames); }, Qt::QueuedConnection);
            }
            continue;
        }
        const Command command = command_;
        const std::int64_t index = commandIndex_;
        const std::uint64_t request = request_.load();
        command_ = Command::None;
        lock.unlock();
        if (command == Command::Show) readOne(index, request);
        else playFrom(index, request);
        lock.lock();
    }
}

bool VideoPlayer::position(std::int64_t index) {
    if (index == nextIndex_) return true;
    nextIndex_ = -1;  // unknown should the seek fail
    const bool there = source_->seek(index);
    nextIndex_ = index;
    return there;
}

const std::pair<const std::int64_t, VideoPlayer::Tracked>* VideoPlayer::trackedBefore(std::int64_t index) const {
    const auto after = tracked_.lower_bound(index);
    if (after == tracked_.begin()) return nullptr;
    const auto before = std::prev(after);
    return velmora::TrackingChunk(before->first) == velmora::TrackingChunk(index) ? &*before : nullptr;
}

void VideoPlayer::analyse(PlayerFrame& frame) {
    if (!follow_) return;
    const std::int64_t chunk = velmora::TrackingChunk(frame.index);
    // Tracked from the latest frame analysed before it in its chunk.
    const velmora::PupilFinding* previous = nullptr;
    bool oneEye = false;
    frame.exact = frame.index == chunk * velmora::kFullSearchInterval;
    if (const auto* before = trackedBefore(frame.index)) {
        if (before->second.pupil) previous = &*before->second.pupil;
        oneEye = before->second.oneEye;
        frame.exact = before->first == frame.index - 1 && before->second.exact;
    }
    std::optional<velmora::PupilFinding> next = AnalyseLive(frame, workspace_, previous, oneEye);
    const bool showsOneEye =
        oneEye || (next && velmora::ShowsOneEye(*next, frame.picture.width(), frame.picture.height()));
    tracked_[frame.index] = {std::move(next), frame.exact, showsOneEye};
    // Only the chunks round this one are kept.
    std::erase_if(tracked_, [&](const auto& entry) {
        const std::int64_t c = velmora::TrackingChunk(entry.first);
        return c < chunk - 1 || c > chunk + 1;
    });
}

bool VideoPlayer::catchUp(std::int64_t index, std::uint64_t request) {
    if (!follow_) return true;
    const std::int64_t start = velmora::TrackingChunk(index) * velmora::kFullSearchInterval;
    // From the frame after the latest one of the chunk whose pupil is exact.
    std::int64_t from = start;
    for (auto it = tracked_.lower_bound(index); it != tracked_.begin();) {
        --it;
        if (it->first < start) break;
        if (it->second.exact) {
            from = it->first + 1;
            break;
        }
    }
    if (from >= index) return true;
    if (!position(from)) return true;  // frame `index` is not there either
    velmora::VideoFrame read;
    while (nextIndex_ < index) {
        if (superseded(request)) return false;
        const std::int64_t at = nextIndex_;
        nextIndex_ = -1;  // unknown until the read succeeds
        PlayerFrame frame;
        try {
            if (!source_->next(read)) {
                nextIndex_ = at;
                return true;
            }
        } catch (const std::exception&) {
            // A sequence moves past its bad picture, which ends the tracking
            // as it ends it in a whole run; a video's frame is then read
            // where it stands, tracked as well as the frames before allow.
            if (!goesOnAfterErrors_) return true;
            nextIndex_ = at + 1;
            const auto* before = trackedBefore(at);
            tracked_[at] = {std::nullopt, true, before && before->second.oneEye};
            continue;
        }
        nextIndex_ = read.index + 1;
        frame.index = read.index;
        frame.time = velmora::inputs::RelativeTime(read.time, firstTime_);
        frame.picture = std::move(read.picture);
        analyse(frame);
        read.picture = std::move(frame.picture);  // the source's buffer, for the next frame
    }
    return true;
}

void VideoPlayer::readOne(std::int64_t index, std::uint64_t request) {
    auto frame = std::make_shared<PlayerFrame>();
    velmora::VideoFrame read;
    try {
        if (!catchUp(index, request)) return;
        if (!position(index) || !source_->next(read)) {
            const std::int64_t frames = nextIndex_;
            post(request, [this, frames] { emit endReached(frames); });
            return;
        }
        nextIndex_ = read.index + 1;
        frame->index = read.index;
        frame->time = velmora::inputs::RelativeTime(read.time, firstTime_);
        frame->picture = std::move(read.picture);
        analyse(*frame);
    } catch (const std::exception& e) {
        nextIndex_ = -1;  // where the source stands after a failure is its own affair
        const QString message = dynamic_cast<const std::bad_alloc*>(&e) ? QStringLiteral("Out of memory")
                                                                          : QString::fromUtf8(e.what());
        post(request, [this, index, message] { emit readFailed(index, message); });
        return;
    }
    postFrame(std::move(frame), request);
}

void VideoPlayer::playFrom(std::int64_t from, std::uint64_t request) {
    dropped_ = 0;
    std::optional<Clock::time_point> wallStart;
    double mediaStart = 0;
    const double period = fps_ > 0 ? 1.0 / fps_ : 1.0 / 30.0;
    const auto dueAt = [&](double time) {
        return *wallStart +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time - mediaStart));
    };
    // Stops playback with the reader's message for frame `at`; a sequence
    // has moved past its bad picture, so its playback goes on.
    const auto failed = [&](std::int64_t at, const std::exception& e) {
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        const QString message = memory ? QStringLiteral("Out of memory") : QString::fromUtf8(e.what());
        const bool goOn = goesOnAfterErrors_ && !memory;
        nextIndex_ = goOn ? at + 1 : -1;
        post(request, [this, at, message, goOn] {
            if (!goOn) playing_ = false;
            emit readFailed(at, message);
        });
        return goOn;
    };
    try {
        if (!catchUp(from, request)) return;
        if (!position(from)) {
            post(request, [this, from] {
                playing_ = false;
                emit endReached(from);
            });
            return;
        }
    } catch (const std::exception& e) {
        if (!failed(from, e)) return;
    }
    // The frames are read on a thread of their own, a few ahead, while
    // this one analyses them.
    std::optional<ReadAhead> ahead;
    bool lastDropped = false;
    while (!superseded(request)) {
        if (!ahead) ahead.emplace(*source_, nextIndex_);
        ReadAhead::Item read = ahead->take();
        if (read.error) {
            ahead.reset();  // the reader has stopped at the failure
            try {
                std::rethrow_exception(read.error);
            } catch (const std::exception& e) {
                if (!failed(read.at, e)) return;
            } catch (...) {
                if (!failed(read.at, std::runtime_error("unreadable frame"))) return;
            }
            continue;
        }
        if (!read.got) {
            ahead.reset();
            // Playback ends on the last frame, even one that came late.
            if (lastDropped && read.at > 0 && !superseded(request)) readOne(read.at - 1, request);
            post(request, [this, at = read.at] {
                playing_ = false;
                emit endReached(at);
            });
            return;
        }
        // A frame more than a frame's time past due is dropped unanalysed.
        const bool late = wallStart && Clock::now() > dueAt(read.frame.time + period);
        lastDropped = late;
        if (late) {
            ++dropped_;
            continue;
        }
        auto frame = std::make_shared<PlayerFrame>();
        frame->index = read.frame.index;
        frame->time = velmora::inputs::RelativeTime(read.frame.time, firstTime_);
        frame->picture = std::move(read.frame.picture);
        try {
            analyse(*frame);
        } catch (const std::exception& e) {
            if (!failed(read.frame.index, e)) return;
            continue;
        }
        // The video's clock starts when its first frame is ready.
        if (!wallStart) {
            wallStart = Clock::now();
            mediaStart = read.frame.time;
        }
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, dueAt(read.frame.time) - kReadAhead, [&] { return superseded(request); }))
                return;
        }
        postFrame(std::move(frame), request, dueAt(read.frame.time));
    }
}
