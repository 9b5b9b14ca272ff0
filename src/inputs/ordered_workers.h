#pragma once
// Jobs handed out in order to `jobs` worker threads and handed back in the
// same order: the one pool behind every run of inputs (pictures and the
// frames of videos alike).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::inputs {

// `work` runs on a worker with that worker's own Workspace; `deliver` runs on
// the thread that submits, in submission order. At most 2 x jobs jobs are in
// flight (submitted, not yet delivered), so memory stays bounded however many
// jobs come; a job's storage is reused once it is delivered. With one job
// both run on the submitting thread at once, without threads.
template <typename Job, typename Workspace>
class OrderedWorkers {
public:
    using Work = std::function<void(Job&, Workspace&)>;
    using Deliver = std::function<void(Job&)>;

    OrderedWorkers(unsigned jobs, Work work, Deliver deliver)
        : work_(std::move(work)), deliver_(std::move(deliver)), slots_(jobs > 1 ? 2 * jobs : 1),
          state_(slots_.size(), State::Free) {
        if (jobs > 1) {
            for (unsigned t = 0; t < jobs; ++t) threads_.emplace_back([this] { serve(); });
        }
    }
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

    // The next job to fill in; delivers finished jobs while it waits for one.
    // Calling it again before submit() gives the same job.
    Job& acquire() {
        deliverFinished(false);
        while (submitted_ - delivered_ >= slots_.size()) deliverFinished(true);
        return slots_[submitted_ % slots_.size()];
    }
    // Hands the job from acquire() over.
    void submit() {
        const std::size_t slot = submitted_ % slots_.size();
        ++submitted_;
        if (threads_.empty()) {
            work_(slots_[slot], inlineWorkspace_);
            ++delivered_;
            deliver_(slots_[slot]);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            state_[slot] = State::Queued;
            queue_.push_back(slot);
        }
        queued_.notify_one();
    }
    // Hands the job from acquire() straight back, without work (it is
    // finished already), after every job submitted before it.
    void submitDone() {
        drain();
        const std::size_t slot = submitted_ % slots_.size();
        ++submitted_;
        ++delivered_;
        deliver_(slots_[slot]);
    }
    // Delivers every job submitted.
    void drain() {
        while (delivered_ < submitted_) deliverFinished(true);
    }

private:
    enum class State { Free, Queued, Done };

    // Delivers the oldest job when it is done (waiting for it when `wait`),
    // and every done job after it.
    void deliverFinished(bool wait) {
        while (delivered_ < submitted_) {
            const std::size_t slot = delivered_ % slots_.size();
            {
                std::unique_lock lock(mutex_);
                if (wait) done_.wait(lock, [&] { return state_[slot] == State::Done; });
                if (state_[slot] != State::Done) return;
            }
            wait = false;
            ++delivered_;
            deliver_(slots_[slot]);
            std::lock_guard lock(mutex_);
            state_[slot] = State::Free;
        }
    }

    void serve() {
        Workspace workspace;
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            work_(slots_[slot], workspace);
            {
                std::lock_guard lock(mutex_);
                state_[slot] = State::Done;
            }
            done_.notify_one();
        }
    }

    Work work_;
    Deliver deliver_;
    Workspace inlineWorkspace_;  // with one job
    std::vector<Job> slots_;
    std::vector<State> state_;
    std::deque<std::size_t> queue_;
    std::size_t submitted_ = 0, delivered_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_, done_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora::inputs
