#pragma once
// What the files of the extension module velmora._velmora share. One file a
// bound concept: arrays and pictures (arrays.cpp), records, labels and scores
// (records.cpp), files as velmora-dask's workers run them (files.cpp),
// videos (video.cpp); module.cpp puts them together, binding.cpp holds the
// helpers below that are no concept's own (paths, errors, each thread's
// method buffers, the record's dict).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "evaluation/record.h"
#include "evaluation/summary.h"
#include "inputs/command_line.h"
#include "pipeline/methods.h"
#include "platform/picture.h"

namespace velmora::python {

namespace py = pybind11;

// A path as the file system sees it: str (with surrogate escapes), bytes or
// os.PathLike, through os.fsencode, so any byte of a file name survives.
std::string FsPath(py::handle path);

[[noreturn]] void RaiseWith(PyObject* type, const std::string& message);

// The methods' buffers of the calling thread (as each batch worker keeps one).
MethodWorkspace& ThreadWorkspace();

// method=: a name of the method table or "both"; ValueError otherwise.
MethodSelection ParseMethod(const std::string& method);
// plus=: 0 .. the batch tool's largest --plus; ValueError otherwise.
void CheckPlus(int plus);
// channels=: RGB when false, BGR when true; ValueError otherwise.
bool ParseChannels(const std::string& channels);

// json.loads of a record's JSON line: the batch tool's record as a dict.
py::object RecordObject(const evaluation::Record& record);

// A new (H, W, 3) uint8 array of a picture, in RGB or BGR order.
py::array ToArray(const Picture& picture, bool bgr);

// velmora-batch's command line, parsed (the arguments kept, so that the
// options travel to Dask's workers as the arguments they came from).
struct RunOptions {
    std::vector<std::string> arguments;
    inputs::Options options;
};

// What one record gives velmora-dask: its JSON and CSV lines, whether it
// failed, and its part in the summary (none for the record that ends a
// video early, which is not scored).
struct FileResult {
    std::string json;
    std::string csv;
    bool failed = false;
    bool labelled = false;
    std::optional<evaluation::RecordTally> tally;
};
FileResult MakeFileResult(const evaluation::Record& record, bool counted, const inputs::Options& options,
                          bool withTruth, bool withFrames);

// A blink event with its video's name as it travels between processes (a
// plain tuple), and back.
py::tuple BlinkEventState(const evaluation::FileBlinkEvent& event);
evaluation::FileBlinkEvent BlinkEventFromState(const py::tuple& state);

void BindArrays(py::module_& m);
void BindRecords(py::module_& m);
void BindFiles(py::module_& m);
void BindVideo(py::module_& m);

}  // namespace velmora::python
