#pragma once
// velmora-batch: its command line (inputs/command_line.h, shared with
// velmora-dask), its inputs run through the methods (inputs/input_run.h) and
// its output (output.h).

#include <ostream>
#include <string>
#include <vector>

#include "inputs/command_line.h"

namespace velmora::batch {

// Runs every file of `options` on options.jobs threads, writes the records to
// `out` in the order of the files (each as soon as it and all before it are
// done; a video's frames in frame order), the truth summary and, when
// `progress`, a progress line to `err`. Returns the exit status: 0 when every
// file succeeded, 1 otherwise, 2 when the labels, the save directory or the
// plot are unusable (before any file is read). Once a SIGINT or SIGTERM has
// been caught (inputs/interrupts.h) it takes no further file or frame,
// writes the records in flight and the blink events ended so far, and
// returns 128 + the signal.
int RunBatch(const inputs::Options& options, std::ostream& out, std::ostream& err, bool progress);

// The command: arguments without the program name. Usage errors print the
// usage to `err` and return 2; --help prints it to `out`.
int BatchMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              bool progress);

}  // namespace velmora::batch
