// Records, labels and scores: the evaluation room for velmora.dask. The
// command line parsed as velmora-batch parses it, labels files read as
// --truth reads them, each file's lines and tally, the run's summary; all of
// it picklable, so that it travels between velmora-dask and its workers.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <utility>

#include "binding.h"
#include "evaluation/labels.h"
#include "evaluation/record.h"
#include "evaluation/summary.h"
#include "inputs/input_run.h"
#include "platform/error.h"

namespace velmora::python {

using evaluation::Label;
using evaluation::Labels;
using evaluation::RecordTally;
using evaluation::RunScores;
using evaluation::Score;
using evaluation::Tally;

// Formats the JSON and CSV lines and counts the tally while the record is at hand, so that only
// text and plain values need to leave the worker. The CSV columns depend on withTruth, withFrames
// and the options' methods. csv_header must be asked with the same three, or its columns no longer
// match these lines.
FileResult MakeFileResult(const evaluation::Record& record, bool counted, const inputs::Options& options,
                          bool withTruth, bool withFrames) {
    FileResult r;
    r.json = evaluation::FormatJson(record);
    r.csv = evaluation::FormatCsv(record, withTruth, withFrames, options.methods,
                                  inputs::SignalColumnsOf(options, withFrames));
    r.failed = !record.error.empty();
    r.labelled = record.truth.has_value();
    // A record that is not counted still gives its JSON and CSV lines, but its tally stays empty.
    // RunScores.add takes the empty tally as nothing to count.
    if (counted) r.tally = evaluation::TallyOf(record, options.methods);
    return r;
}

// The order of the nine values is the format: BlinkEventFromState reads them back by index, so a
// new field needs a change in both and in the size check there. The name goes as bytes, because
// pybind11 turns a std::string into str by decoding UTF-8, which fails for a file name that is not
// valid UTF-8.
py::tuple BlinkEventState(const evaluation::FileBlinkEvent& event) {
    const pupillometry::BlinkEvent& e = event.second;
    return py::make_tuple(py::bytes(event.first), static_cast<int>(e.kind), e.start, e.end, e.duration, e.firstFrame,
                          e.lastFrame, e.framesWithoutPupil, e.truncated);
}

// The inverse of BlinkEventState. The size is checked before anything is indexed, so a tuple of
// another length gives one clear ValueError instead of an index error halfway through.
evaluation::FileBlinkEvent BlinkEventFromState(const py::tuple& t) {
    if (t.size() != 9) throw py::value_error("not a blink event");
    pupillometry::BlinkEvent e;
    const int kind = t[1].cast<int>();
    // The kind arrives as a plain int, and the cast to the enum below would take any number. Only
    // Blink and Closure are kinds an event may have; every other value, other eye states included,
    // is refused here.
    if (kind != static_cast<int>(pupillometry::EyeState::Blink) &&
        kind != static_cast<int>(pupillometry::EyeState::Closure)) {
        throw py::value_error("not a blink event");
    }
    e.kind = static_cast<pupillometry::EyeState>(kind);
    e.start = t[2].cast<double>();
    e.end = t[3].cast<double>();
    e.duration = t[4].cast<double>();
    e.firstFrame = t[5].cast<std::int64_t>();
    e.lastFrame = t[6].cast<std::int64_t>();
    e.framesWithoutPupil = t[7].cast<std::int64_t>();
    e.truncated = t[8].cast<bool>();
    return {t[0].cast<std::string>(), e};
}

namespace {

// Stops at the first tuple that is not a blink event and lets its ValueError through, so the
// callers never work on a part of the list.
std::vector<evaluation::FileBlinkEvent> BlinkEventsFrom(const std::vector<py::tuple>& states) {
    std::vector<evaluation::FileBlinkEvent> events;
    for (const py::tuple& t : states) events.push_back(BlinkEventFromState(t));
    return events;
}

RunOptions ParseRunOptions(const std::vector<std::string>& arguments, std::string& error) {
    RunOptions o;
    o.arguments = arguments;
    inputs::ParsedArguments parsed = inputs::ParseArguments(arguments);
    o.options = std::move(parsed.options);
    error = parsed.error;
    return o;
}

// An option that was not given becomes None. A given path becomes bytes, so a name that is not
// valid UTF-8 reaches Python unchanged.
py::object OptionalPath(const std::optional<std::filesystem::path>& path) {
    return path ? py::object(py::bytes(path->string())) : py::none();
}

// A tally as plain values: (file, frame, [(kind, centre error, radius error,
// found, no pupil, nearest, labelled no pupil, two eyes, eye-centre error,
// confidence, blink), ...], time), every field of the score, so that a summary made from
// tallies sent by workers is the one made where they were counted.
py::tuple TallyState(const RecordTally& t) {
    // One tuple of eleven values per method, read back by index in TallyFromState. Two flags are
    // easily confused: index 4 is the score's own noPupil, index 6 the tally's. An optional error
    // or confidence without a value goes as None, which keeps it apart from a true 0.0.
    py::list methods;
    for (const Tally& m : t.methods) {
        const auto optional = [](const std::optional<double>& v) { return v ? py::cast(*v) : py::none(); };
        methods.append(py::make_tuple(static_cast<int>(m.kind), m.score.centreError, optional(m.score.radiusError),
                                      m.score.found, m.score.noPupil, m.score.nearest, m.noPupil, m.score.twoEyes,
                                      optional(m.score.eyeCentreError), optional(m.score.confidence), m.blink));
    }
    return py::make_tuple(py::bytes(t.file), t.frame, methods, t.time);
}

// The inverse of TallyState: the file is at index 0, the frame flag at 1, the methods at 2 and the
// time at 3. The methods are appended in the order they were sent, so the first method, which
// FileResult.score reports, stays the first.
RecordTally TallyFromState(const py::tuple& state) {
    RecordTally t;
    t.file = state[0].cast<std::string>();
    t.frame = state[1].cast<bool>();
    t.time = state[3].cast<double>();
    for (py::handle item : state[2].cast<py::list>()) {
        const auto m = item.cast<py::tuple>();
        Tally tally;
        tally.kind = static_cast<Tally::Kind>(m[0].cast<int>());
        tally.score.centreError = m[1].cast<double>();
        // None leaves the optional empty, as it was before the journey; the eye-centre error and
        // the confidence below are treated the same way.
        if (!m[2].is_none()) tally.score.radiusError = m[2].cast<double>();
        tally.score.found = m[3].cast<bool>();
        tally.score.noPupil = m[4].cast<bool>();
        tally.score.nearest = m[5].cast<std::size_t>();
        tally.noPupil = m[6].cast<bool>();
        tally.score.twoEyes = m[7].cast<bool>();
        if (!m[8].is_none()) tally.score.eyeCentreError = m[8].cast<double>();
        if (!m[9].is_none()) tally.score.confidence = m[9].cast<double>();
        tally.blink = m[10].cast<bool>();
        t.methods.push_back(tally);
    }
    return t;
}

// Each row is (file, frame, cx, cy, r). A pupil at (12.5, 40) in frame 3 with no radius gives
// (b"a.avi", 3, 12.5, 40.0, None); a label for no pupil has None for both cx and cy.
// LabelsFromRows relies on this order.
py::list LabelRows(const Labels& labels) {
    py::list rows;
    for (const auto& [l, frame] : labels.rows()) {
        rows.append(py::make_tuple(py::bytes(l.file), frame ? py::cast(*frame) : py::none(),
                                   l.pupil ? py::cast(l.cx) : py::none(), l.pupil ? py::cast(l.cy) : py::none(),
                                   l.r ? py::cast(*l.r) : py::none()));
    }
    return rows;
}

// Builds the labels anew by passing each row through Labels.add, so rows from a pickle meet that
// method's check for contradictions too.
Labels LabelsFromRows(const py::list& rows) {
    Labels labels;
    for (py::handle item : rows) {
        const auto t = item.cast<py::tuple>();
        Label l;
        l.file = t[0].cast<std::string>();
        std::optional<std::int64_t> frame;
        if (!t[1].is_none()) frame = t[1].cast<std::int64_t>();
        // A missing cx alone marks a label for no pupil; cy and r are then not looked at.
        // Otherwise pupil keeps the value a new Label starts with.
        if (t[2].is_none()) {
            l.pupil = false;
        } else {
            l.cx = t[2].cast<double>();
            l.cy = t[3].cast<double>();
            if (!t[4].is_none()) l.r = t[4].cast<double>();
        }
        if (!labels.add(l, frame)) throw py::value_error("labels that contradict each other");
    }
    return labels;
}

}  // namespace

// The order of registration matters for the help texts: pybind11 writes a function's signature
// when it is defined, and a class not yet registered appears there under its C++ name. RunOptions
// and FileResult therefore come before the functions that take them, and the module calls
// BindRecords before BindFiles.
void BindRecords(py::module_& m) {
    py::class_<RunOptions>(m, "RunOptions", "velmora-batch's command line, parsed as velmora-batch parses it.")
        .def_static(
            "parse",
            [](const std::vector<py::handle>& arguments) {
                std::vector<std::string> args;
                // Every argument goes through os.fsencode, not just the file names, since which is
                // which is known only after parsing. An argument that is neither str, bytes nor
                // os.PathLike raises Python's TypeError here.
                for (py::handle a : arguments) args.push_back(FsPath(a));
                std::string error;
                RunOptions o = ParseRunOptions(args, error);
                // A usage error does not raise: the caller gets the options together with the
                // message and must look at the message before using the options.
                return py::make_tuple(std::move(o), error);
            },
            py::arg("arguments"), "(options, usage error or '') of the arguments, without the program's name.")
        .def_property_readonly("files",
                               [](const RunOptions& o) {
                                   // The list is built anew at each access, so changing it in
                                   // Python does not change the options.
                                   py::list files;
                                   for (const std::string& f : o.options.files) files.append(py::bytes(f));
                                   return files;
                               })
        .def_property_readonly("method", [](const RunOptions& o) { return MethodSelectionName(o.options.methods); })
        .def_property_readonly("plus", [](const RunOptions& o) { return o.options.plus; })
        .def_property_readonly("csv", [](const RunOptions& o) { return o.options.csv; })
        .def_property_readonly("jobs", [](const RunOptions& o) { return o.options.jobs; })
        .def_property_readonly("save", [](const RunOptions& o) { return OptionalPath(o.options.saveDir); })
        .def_property_readonly("truth", [](const RunOptions& o) { return OptionalPath(o.options.truth); })
        .def_property_readonly("plot", [](const RunOptions& o) { return OptionalPath(o.options.plot); })
        .def_property_readonly("events", [](const RunOptions& o) { return OptionalPath(o.options.events); })
        .def_property_readonly("mm_per_px", [](const RunOptions& o) { return o.options.mmPerPx; })
        .def_property_readonly("tracking", [](const RunOptions& o) { return o.options.tracking; })
        .def_property_readonly("help", [](const RunOptions& o) { return o.options.help; })
        .def_property_readonly("version", [](const RunOptions& o) { return o.options.version; })
        .def_property_readonly("first", [](const RunOptions& o) { return o.options.frames.range.first; })
        .def_property_readonly("end",
                               [](const RunOptions& o) -> py::object {
                                   // A range nobody limited has the end of a default FrameRange.
                                   // Comparing with a fresh one keeps that value out of this file,
                                   // and Python sees None instead of a large or special number.
                                   const inputs::FrameRange all;
                                   if (o.options.frames.range.end == all.end) return py::none();
                                   return py::cast(o.options.frames.range.end);
                               })
        .def_property_readonly("every", [](const RunOptions& o) { return o.options.frames.every; })
        .def(py::pickle(
            [](const RunOptions& o) {
                // Only the arguments travel; the receiving process parses them again. A new option
                // thus needs no change here, as long as the parser sets it from the arguments.
                py::list args;
                for (const std::string& a : o.arguments) args.append(py::bytes(a));
                return py::make_tuple(args);
            },
            [](const py::tuple& state) {
                std::vector<std::string> args;
                for (py::handle a : state[0].cast<py::list>()) args.push_back(a.cast<std::string>());
                std::string error;
                RunOptions o = ParseRunOptions(args, error);
                // Options whose parse gave a usage error can still be pickled, but loading them
                // raises that error as a ValueError, so a worker does not start on them.
                if (!error.empty()) throw py::value_error(error);
                return o;
            }));

    py::class_<Labels>(m, "Labels", "Ground-truth labels, read as velmora-batch --truth reads them.")
        .def_static(
            "load",
            [](py::handle path) {
                // Outside the try, so that an error about the path argument itself keeps its
                // Python type.
                const std::string p = FsPath(path);
                try {
                    return evaluation::LoadLabels(std::filesystem::path(p));
                } catch (const velmora::Error& e) {
                    // RaiseWith does not return, which is why the lambda needs no return value
                    // after the catch.
                    RaiseWith(PyExc_ValueError, e.what());
                }
            },
            py::arg("path"))
        .def("__len__", &Labels::size)
        .def(
            "find",
            [](const Labels& labels, py::handle file) -> py::object {
                const evaluation::PictureLabels* l = labels.find(FsPath(file));
                // None means that the labels say nothing about the file. A file labelled as having
                // no pupil gives a row instead, with None in place of the numbers.
                if (!l) return py::none();
                py::list rows;
                for (const Label& row : l->rows) {
                    rows.append(row.pupil ? py::make_tuple(py::bytes(row.file), row.cx, row.cy,
                                                           row.r ? py::cast(*row.r) : py::none())
                                          : py::make_tuple(py::bytes(row.file), py::none(), py::none(), py::none()));
                }
                return rows;
            },
            py::arg("file"),
            "The rows for a FILE argument, [(file, cx, cy, r or None), ...] (one per pupil; "
            "(file, None, None, None) for no pupil), or None.")
        .def(
            "for_input",
            [](const Labels& labels, py::handle file) -> py::object {
                Labels part = labels.forInput(FsPath(file));
                // An empty part becomes None, the value process_pictures and error_result take for
                // a file without labels. Otherwise the part is moved into its own Python object,
                // which can be pickled without the rest of the labels.
                if (part.size() == 0) return py::none();
                return py::cast(std::move(part));
            },
            py::arg("file"), "The labels of one FILE argument (the picture's or every frame's), or None.")
        .def(py::pickle([](const Labels& labels) { return py::make_tuple(LabelRows(labels)); },
                        [](const py::tuple& state) { return LabelsFromRows(state[0].cast<py::list>()); }));

    py::class_<FileResult>(m, "FileResult", "What one record gives: its velmora-batch lines and its part in the summary.")
        .def_property_readonly("json", [](const FileResult& r) { return py::bytes(r.json); },
                               "the JSON line, without the line end")
        .def_property_readonly("csv", [](const FileResult& r) { return py::bytes(r.csv); },
                               "the CSV line, without the line end")
        .def_readonly("failed", &FileResult::failed, "the file or a method failed on it")
        .def_readonly("labelled", &FileResult::labelled, "a label was given for it")
        .def_property_readonly(
            "score",
            [](const FileResult& r) -> py::object {
                // Three cases give None: a result that is not counted, a tally without methods,
                // and a first method whose tally is not of the Scored kind. With several methods
                // only the first is reported.
                if (!r.tally || r.tally->methods.empty()) return py::none();
                const Tally& t = r.tally->methods.front();
                if (t.kind != Tally::Kind::Scored) return py::none();
                return py::make_tuple(t.score.centreError,
                                      t.score.radiusError ? py::cast(*t.score.radiusError) : py::none(),
                                      t.score.found, t.score.noPupil);
            },
            "the first method's (centre error, radius error or None, found, no pupil labelled) when scored")
        .def(py::pickle(
            [](const FileResult& r) {
                // The missing tally travels as None, apart from a tally whose list of methods is
                // empty, so a result that was not counted stays uncounted in the process that adds
                // up the scores.
                return py::make_tuple(py::bytes(r.json), py::bytes(r.csv), r.failed, r.labelled,
                                      r.tally ? py::object(TallyState(*r.tally)) : py::none());
            },
            [](const py::tuple& state) {
                FileResult r;
                r.json = state[0].cast<std::string>();
                r.csv = state[1].cast<std::string>();
                r.failed = state[2].cast<bool>();
                r.labelled = state[3].cast<bool>();
                if (!state[4].is_none()) r.tally = TallyFromState(state[4].cast<py::tuple>());
                return r;
            }));

    // Made for the methods the options select, then fed one FileResult at a time. It has no pickle
    // support, unlike the results: workers send their results, and the scores are gathered in one
    // process.
    py::class_<RunScores>(m, "RunScores", "The scores of a run and velmora-batch's summary.")
        .def(py::init([](const RunOptions& o) { return RunScores(o.options.methods); }), py::arg("options"))
        .def(
            "add",
            [](RunScores& scores, const FileResult& r) {
                if (r.tally) scores.add(*r.tally);
            },
            py::arg("result"), "Counts a file's result (a result that ends a video early counts for nothing).")
        .def("summary", [](const RunScores& s) { return py::bytes(s.summary()); })
        .def(
            "rate_curves",
            [](const RunScores& s) {
                // Keyed by the method's name, with the points in the order the curve holds them. A
                // point (5.0, 0.9) reads as a rate of 90 % when centre errors up to 5 px are
                // allowed.
                py::dict curves;
                for (const evaluation::RateCurve& curve : s.rateCurves()) {
                    py::list points;
                    for (const auto& [pixels, rate] : curve.points) points.append(py::make_tuple(pixels, rate));
                    curves[py::str(curve.method)] = points;
                }
                return curves;
            },
            "The detection rate against the centre error allowed, as --plot draws it: "
            "{method: [(pixels, rate 0..1), ...]} at 0, 0.5, ... 20 px.");

    m.def(
        "check_signal_options",
        [](const RunOptions& o, bool videos) { return inputs::CheckSignalOptions(o.options, videos); },
        py::arg("options"), py::arg("videos"),
        "The usage error of --events or --mm-per-px without a video and the ellipse method; '' when none.");
    // Without videos the answer is false whatever the options say.
    m.def(
        "follows_signal",
        [](const RunOptions& o, bool videos) { return videos && inputs::FollowsSignal(o.options); },
        py::arg("options"), py::arg("videos"), "Whether the run's videos give blink events.");
    m.def(
        "blink_events_summary",
        [](const std::vector<py::handle>& videos, const std::vector<py::tuple>& events) {
            // The videos are given apart from the events, so that one without any event is still
            // known to the summary. Their names become the same kind of raw bytes that the event
            // tuples carry.
            std::vector<std::string> names;
            for (py::handle v : videos) names.push_back(FsPath(v));
            return py::bytes(evaluation::BlinkEventsSummary(names, BlinkEventsFrom(events)));
        },
        py::arg("videos"), py::arg("events"), "The blink events' lines of the summary, as velmora-batch writes them.");
    m.def(
        "blink_events_csv",
        [](const std::vector<py::tuple>& events) { return py::bytes(evaluation::BlinkEventsCsv(BlinkEventsFrom(events))); },
        py::arg("events"), "The --events file's content.");
    m.def(
        "csv_header",
        [](const RunOptions& o, bool withTruth, bool withFrames) {
            // Takes its signal columns from SignalColumnsOf just as MakeFileResult does; a change
            // to the columns in one place must be made in the other.
            return evaluation::CsvHeader(withTruth, withFrames, o.options.methods,
                                         inputs::SignalColumnsOf(o.options, withFrames));
        },
        py::arg("options"), py::arg("with_truth") = false, py::arg("with_frames") = false);
    // Filled from the method table when the module is loaded, in the table's order, so a method
    // added there appears in Python without a change here. It is a tuple so that Python code
    // cannot alter it in place.
    py::list names;
    for (const PupilMethod& method : PupilMethods()) names.append(py::str(std::string(method.name)));
    m.attr("METHOD_NAMES") = py::tuple(names);
}

}  // namespace velmora::python
