#pragma once
// SIGINT and SIGTERM in the command-line tools: the first one only notes the
// signal (an async-signal-safe store), and the run stops at its next frame or
// file, writes the records it has finished as whole lines, removes what it
// had only partly written and exits with 128 + the signal (130, 143). A second
// signal ends the process at once: the first restores the default actions.

namespace velmora::inputs {

// Installs the handlers for SIGINT and SIGTERM. System calls they interrupt
// are restarted (a record being written is never cut short).
void CatchInterrupts();

// The signal caught (SIGINT or SIGTERM), 0 while none has come.
int InterruptSignal();

// The exit status of a run a signal ended: 128 + the signal.
constexpr int InterruptedStatus(int signal) { return 128 + signal; }

}  // namespace velmora::inputs
