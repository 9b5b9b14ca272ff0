#include "shell/video_player.h"

#include <QMetaObject>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <pthread.h>
#include <time.h>

#include "inputs/frame_reader.h"
#include "inputs/input_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames posted to the window and not yet taken, above which a frame that
// is read is dropped: the window is busy (or behind a modal dialog).
constexpr int kMaxInFlight = 2;

}  // namespace

std::optional<velmora::PupilFinding> AnalyseLive(PlayerFrame& frame, velmora::MethodWorkspace& workspace,
                                                 const velmora::PupilFinding* previous) {
    const velmora::SequenceContext sequence{frame.index, frame.time, previous};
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
}

bool VideoPlayer::superseded(std::uint64_t request) const { return request_.load() != request; }

void VideoPlayer::post(std::uint64_t request, std::function<void()> deliver) {
    QMetaObject::invokeMethod(
        this,
        [this, request, deliver = std::move(deliver)] {
            if (request_.load() == request) deliver();
        },
        Qt::QueuedConnection);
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

void VideoPlayer::postFrame(PlayerFrameHandle frame, std::uint64_t request) {
    ++inFlight_;
    QMetaObject::invokeMethod(
        this,
        [this, request, frame = std::move(frame)] {
            --inFlight_;
            if (request_.load() == request) emit frameReady(frame);
        },
        Qt::QueuedConnection);
}

void VideoPlayer::analyse(PlayerFrame& frame) {
    if (!follow_) return;
    const std::int64_t chunk = velmora::TrackingChunk(frame.index);
    // Tracked from the latest frame analysed before it in its chunk.
    const velmora::PupilFinding* previous = nullptr;
    frame.exact = frame.index == chunk * velmora::kFullSearchInterval;
    auto before = tracked_.lower_bound(frame.index);
    if (before != tracked_.begin() && velmora::TrackingChunk(std::prev(before)->first) == chunk) {
        --before;
        if (before->second.pupil) previous = &*before->second.pupil;
        frame.exact = before->first == frame.index - 1 && before->second.exact;
    }
    tracked_[frame.index] = {AnalyseLive(frame, workspace_, previous), frame.exact};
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
            tracked_[at] = {std::nullopt, true};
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
    double lastTime = 0;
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
    velmora::VideoFrame read;
    bool lastDropped = false;
    while (!superseded(request)) {
        // A frame that will be due before it could be shown is read but
        // neither converted nor analysed; its time is foreseen from the
        // frame before.
        const bool late = wallStart && (Clock::now() > dueAt(lastTime + 2 * period) || inFlight_ >= kMaxInFlight);
        const std::int64_t at = nextIndex_;
        nextIndex_ = -1;  // unknown until the read succeeds
        bool got = false;
        try {
            got = late ? source_->skip(read) : source_->next(read);
        } catch (const std::exception& e) {
            if (!failed(at, e)) return;
            continue;
        }
        if (!got) {
            nextIndex_ = at;
            // Playback ends on the last frame, even one that came late.
            if (lastDropped && at > 0 && !superseded(request)) readOne(at - 1, request);
            post(request, [this, at] {
                playing_ = false;
                emit endReached(at);
            });
            return;
        }
        lastDropped = late;
        nextIndex_ = read.index + 1;
        if (!wallStart) {
            wallStart = Clock::now();
            mediaStart = read.time;
        }
        lastTime = read.time;
        if (late) {
            ++dropped_;
            continue;
        }
        auto frame = std::make_shared<PlayerFrame>();
        frame->index = read.index;
        frame->time = velmora::inputs::RelativeTime(read.time, firstTime_);
        frame->picture = read.picture;  // the source's buffer stays for the next frame
        try {
            analyse(*frame);
        } catch (const std::exception& e) {
            if (!failed(read.index, e)) return;
            continue;
        }
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, dueAt(read.time), [&] { return superseded(request); })) return;
        }
        postFrame(std::move(frame), request);
    }
}
