#pragma once
// The whole batch run behind velmora-batch's main.

#include <ostream>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/record.h"
#include "pipeline/analysis.h"

namespace velmora::batch {

// Opens `file` with the picture loader (the window's kinds plus png, jpg and
// jpeg), analyses it and, with a save directory, writes its pictures there.
// Never throws: a failure becomes the record's error. `workspace` holds the
// run's buffers from one file to the next (one per worker).
Record ProcessFile(const std::string& file, const Options& options, AnalysisWorkspace& workspace);

// Runs every file of `options` on options.jobs threads, writes the records to
// `out` in the order of the files (each as soon as it and all before it are
// done), the truth summary and, when `progress`, a progress line to `err`.
// Returns the exit status: 0 when every file succeeded, 1 otherwise, 2 when
// the labels or the save directory are unusable (before any file is read).
int RunBatch(const Options& options, std::ostream& out, std::ostream& err, bool progress);

// The command: arguments without the program name. Usage errors print the
// usage to `err` and return 2; --help prints it to `out`.
int BatchMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              bool progress);

}  // namespace velmora::batch
