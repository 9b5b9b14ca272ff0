// Files as velmora-dask's workers run them: which inputs are videos, each
// picture file exactly as velmora-batch processes it, and the command line's
// checks before any work; picture files through the batch tool's input run
// and its workers for velmora.analyse_files.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// Picture files run as velmora-batch runs them (InputRun with `jobs`
// workers, the GIL released while they work), their records handed out one
// at a time in input order. The paths are taken from their iterable as
// records are asked for, so at most 2 x jobs files are in flight. A file that
// cannot be read or analysed gives its error record in its place. A path
// that is not one (os.fsencode refuses it) raises its error after the records
// of the files before it.
class FileRecords {
public:
    FileRecords(py::handle paths, int jobs, int plus, MethodSelection methods) {
        if (jobs < 1 || jobs > inputs::kMaxJobs) {
            throw py::value_error("jobs must lie in 1 .. " + std::to_string(inputs::kMaxJobs) + ", not " +
                                  std::to_string(jobs));
        }
        CheckPlus(plus);
        if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths)) {
            throw py::type_error("paths must be an iterable of paths, not a single path");
        }
        try {
            paths_ = py::iter(paths);
        } catch (py::error_already_set&) {
            throw py::type_error("paths must be an iterable of paths, not " +
                                 py::str(py::type::of(paths).attr("__name__")).cast<std::string>());
        }
        options_.methods = std::move(methods);
        options_.plus = plus;
        options_.jobs = jobs;
        run_ = std::make_unique<inputs::InputRun>(options_, nullptr, sink_, static_cast<unsigned>(jobs));
    }
    ~FileRecords() {
        if (run_) {
            py::gil_scoped_release release;  // the workers finish the pictures they hold
            run_.reset();
        }
    }
    FileRecords(const FileRecords&) = delete;
    FileRecords& operator=(const FileRecords&) = delete;

    py::object next() {
        if (busy_) throw py::value_error("analyse_files: its records are already being read by another thread");
        busy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        for (;;) {
            if (!sink_.records.empty()) {
                const evaluation::Record record = std::move(sink_.records.front());
                sink_.records.pop_front();
                return RecordObject(record);
            }
            if (finished_) {
                if (pathError_) {
                    const py::error_already_set error = *pathError_;
                    pathError_.reset();
                    throw error;
                }
                throw py::stop_iteration();
            }
            std::string file;
            bool more = false;
            try {
                PyObject* item = PyIter_Next(paths_.ptr());
                if (!item && PyErr_Occurred()) throw py::error_already_set();
                if (item) {
                    const py::object path = py::reinterpret_steal<py::object>(item);
                    file = FsPath(path);
                    more = true;
                }
            } catch (py::error_already_set& e) {
                pathError_.emplace(std::move(e));
            }
            py::gil_scoped_release release;
            if (more) {
                run_->picture(file);
            } else {
                run_->finish();
                finished_ = true;
            }
        }
    }

private:
    struct Sink : inputs::RecordSink {
        std::deque<evaluation::Record> records;
        void write(const evaluation::Record& record) override { records.push_back(record); }
        void writeVideoError(const evaluation::Record& record) override { records.push_back(record); }
    };

    py::iterator paths_;
    inputs::Options options_;
    Sink sink_;
    std::unique_ptr<inputs::InputRun> run_;
    std::optional<py::error_already_set> pathError_;
    bool finished_ = false;
    bool busy_ = false;
};

}  // namespace

void BindFiles(py::module_& m) {
    py::class_<FileRecords>(m, "_FileRecords")
        .def(py::init([](py::handle paths, int jobs, int plus, const std::string& method) {
                 return std::make_unique<FileRecords>(paths, jobs, plus, ParseMethod(method));
             }),
             py::arg("paths"), py::arg("jobs") = 1, py::arg("plus") = 0, py::arg("method") = "two-stage")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &FileRecords::next);
    m.def("default_jobs", &inputs::DefaultJobs,
          "The number of workers velmora-batch takes without --jobs: one per core.");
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
