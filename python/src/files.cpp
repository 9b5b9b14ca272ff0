// Files as velmora-dask's workers run them: which inputs are videos, each
// picture file exactly as velmora-batch processes it, and the command line's
// checks before any work.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "binding.h"
#include "evaluation/labels.h"
#include "evaluation/text.h"
#include "inputs/command_line.h"
#include "inputs/frame_reader.h"
#include "inputs/input_run.h"

namespace velmora::python {
namespace {

// (video, frame count its headers give or -1) of each input.
py::list ProbeInputs(const std::vector<py::handle>& files) {
    std::vector<std::string> names;
    for (py::handle f : files) names.push_back(FsPath(f));
    std::vector<std::pair<bool, std::int64_t>> found;
    {
        py::gil_scoped_release release;
        for (const std::string& name : names) {
            const bool video = inputs::IsVideoInput(name);
            std::int64_t frames = -1;
            if (video) {
                try {
                    frames = inputs::FrameReader(name, 30.0, {}).frameCountHint();
                } catch (const std::exception&) {
                    // The run reports it.
                }
            }
            found.emplace_back(video, frames);
        }
    }
    py::list out;
    for (const auto& [video, frames] : found) out.append(py::make_tuple(video, frames));
    return out;
}

// Picture files exactly as velmora-batch processes them: [(file, labels or
// None), ...] into their results.
std::vector<FileResult> ProcessPictures(const RunOptions& o, const std::vector<py::tuple>& items, bool withTruth,
                                        bool withFrames) {
    std::vector<std::pair<std::string, const evaluation::Labels*>> work;
    for (const py::tuple& item : items) {
        work.emplace_back(FsPath(item[0]), item[1].is_none() ? nullptr : item[1].cast<const evaluation::Labels*>());
    }
    std::vector<FileResult> results;
    py::gil_scoped_release release;
    for (const auto& [file, labels] : work) {
        const evaluation::Record record = inputs::ProcessPicture(file, o.options, labels, ThreadWorkspace());
        results.push_back(MakeFileResult(record, true, o.options, withTruth, withFrames));
    }
    return results;
}

// The result of a file whose task failed outside the analysis.
FileResult ErrorResult(const RunOptions& o, py::handle file, const std::string& message, py::handle labels,
                       bool withTruth, bool withFrames, bool counted) {
    evaluation::Record record = evaluation::ErrorRecord(FsPath(file), message);
    if (!labels.is_none()) {
        if (const auto* l = labels.cast<const evaluation::Labels*>()->find(record.file)) {
            evaluation::AttachTruth(record, *l);
        }
    }
    return MakeFileResult(record, counted, o.options, withTruth, withFrames);
}

std::string FindStemClash(const std::vector<py::handle>& files) {
    std::vector<std::string> names;
    for (py::handle f : files) names.push_back(FsPath(f));
    return inputs::FindStemClash(names);
}

// Creates the save directory as velmora-batch does; the message when it
// cannot be used, else "".
std::string PrepareSaveDir(py::handle dir) {
    const std::filesystem::path path(FsPath(dir));
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path)) {
        return "cannot use " + evaluation::JsonString(path.string()) + " as the save directory" +
               (ec ? ": " + ec.message() : std::string());
    }
    return {};
}

}  // namespace

void BindFiles(py::module_& m) {
    m.def("probe_inputs", &ProbeInputs, py::arg("files"),
          "[(video, frame count its headers give or -1), ...]: which inputs velmora-batch reads as videos.");
    m.def("process_pictures", &ProcessPictures, py::arg("options"), py::arg("items"), py::arg("with_truth") = false,
          py::arg("with_frames") = false,
          "Picture files [(file, Labels or None), ...] exactly as velmora-batch processes them: their FileResults.");
    m.def("error_result", &ErrorResult, py::arg("options"), py::arg("file"), py::arg("message"),
          py::arg("labels") = py::none(), py::arg("with_truth") = false, py::arg("with_frames") = false,
          py::arg("counted") = true,
          "The result of a file that failed outside the analysis (not `counted`: the end of a video).");
    m.def("usage_text", &inputs::UsageText);
    m.def("find_stem_clash", &FindStemClash, py::arg("files"));
    m.def("prepare_save_dir", &PrepareSaveDir, py::arg("path"));
}

}  // namespace velmora::python
