#include "inputs/interrupts.h"

#include <signal.h>

#include <atomic>

namespace velmora::inputs {

namespace {

// Touched by the handler: lock-free, so a store from a signal handler is safe.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteInterrupt(int signal) {
    int none = 0;
    caught.compare_exchange_strong(none, signal);
    // The next SIGINT or SIGTERM ends the process (sigaction is safe here).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return caught.load(); }

}  // namespace velmora::inputs
