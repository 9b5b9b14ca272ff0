// Videos and picture sequences: their frames as arrays, their records as
// velmora-batch writes them (velmora.frames, velmora.analyse_video), and a
// part of a video's frames run as velmora-batch runs it (velmora-dask's
// workers).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"
#include "evaluation/labels.h"
#include "evaluation/record.h"
#include "evaluation/summary.h"
#include "inputs/frame_reader.h"
#include "inputs/input_run.h"
#include "video/frame_source.h"

namespace velmora::python {
namespace {

// Python's signals while a C++ loop runs without the GIL: every 16th frame,
// or sooner once 50 ms have passed, the loop takes the GIL and runs the
// handlers of the signals that came (PyErr_CheckSignals, which does nothing
// off the main thread). When one
// raises (KeyboardInterrupt from Ctrl-C), the exception is kept, the check
// says stop, and the loop's caller raises it once it holds the GIL again.
class PendingSignals {
public:
    PendingSignals() = default;
    PendingSignals(const PendingSignals&) = delete;
    PendingSignals& operator=(const PendingSignals&) = delete;
    ~PendingSignals() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }

    // Called without the GIL.
    bool operator()() {
        if (type_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (++calls_ < 16 && now - last_ < std::chrono::milliseconds(50)) return false;
        calls_ = 0;
        last_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        PyErr_Fetch(&type_, &value_, &traceback_);
        return true;
    }
    // With the GIL: raises the exception kept, if any.
    void raise() {
        if (!type_) return;
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        throw py::error_already_set();
    }
    std::function<bool()> check() {
        return [this] { return (*this)(); };
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    int calls_ = 0;
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

// The frames of a video or a picture sequence, read as velmora-batch reads
// them: frame indices in decoding order, times from the first frame (to the
// microsecond), frames first .. end-1 and every `every`-th of them (the others
// decoded, not converted). Each step gives (index, time, array) or, when
// analysing, the frame's record as velmora-batch writes it (a bad picture of
// a sequence gives its error record, and the sequence goes on); a stream that
// ends in an error gives the file's error record last (analysing) or raises
// OSError (reading; so does a bad picture of a sequence). Analysing with the
// ellipse method, the pupil is tracked from frame to frame (unless
// `tracking` is false) and each record waits for the pupil signal's values
// (blink, clean radius), as velmora-batch's do.
class VideoFrames {
public:
    VideoFrames(const std::string& path, double fps, std::int64_t first, std::optional<std::int64_t> end,
                std::int64_t every, bool analyse, int plus, bool bgr, MethodSelection methods, bool tracking,
                double mmPerPx)
        : path_(path), analyse_(analyse), bgr_(bgr),
          tracker_(tracking && Selects(methods, kEllipseMethod)) {
        if (!(fps > 0) || fps > inputs::kMaxSequenceFps) throw py::value_error("fps must lie in (0, 10000]");
        if (first < 0 || every < 1 || (end && *end <= first)) {
            throw py::value_error("frames need 0 <= first < end and every >= 1");
        }
        options_.methods = std::move(methods);
        options_.plus = plus;
        options_.fps = fps;
        options_.frames.range.first = first;
        if (end) options_.frames.range.end = *end;
        options_.frames.every = every;
        options_.tracking = tracking;
        options_.mmPerPx = mmPerPx;
        if (analyse && inputs::FollowsSignal(options_)) signal_.emplace(inputs::SignalSettings(options_));
        try {
            py::gil_scoped_release release;
            reader_ = std::make_unique<inputs::FrameReader>(path, fps, options_.frames);
            reader_->setInterruptCheck(signals_.check());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            RaiseWith(PyExc_OSError, e.what());
        }
    }

    py::object next() {
        if (!signal_) return nextFrame();
        // Records come out once the signal has their values.
        for (;;) {
            if (!ready_.empty()) {
                evaluation::Record record = std::move(ready_.front());
                ready_.pop_front();
                return RecordObject(record);
            }
            if (finalError_) {
                evaluation::Record record = std::move(*finalError_);
                finalError_.reset();
                return RecordObject(record);
            }
            if (finished_) throw py::stop_iteration();
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            {
                py::gil_scoped_release release;
                step();
            }
            if (reader_->interrupted()) signals_.raise();
        }
    }

private:
    // Reads and analyses the next frame into the signal (GIL released).
    void step() {
        const inputs::FrameReader::Step step = reader_->next(frame_);
        switch (step) {
        case inputs::FrameReader::Step::Frame: {
            evaluation::Record record = inputs::AnalyseFrame(path_, frame_, options_, nullptr, ThreadWorkspace(),
                                                             nullptr, nullptr, tracker_.before(frame_.index),
                                                             tracker_.oneEye(frame_.index));
            tracker_.after(frame_.index, record);
            signal_->push(std::move(record));
            break;
        }
        case inputs::FrameReader::Step::BadPicture: {
            evaluation::Record bad = evaluation::ErrorRecord(path_, reader_->error());
            bad.frame = frame_.index;
            bad.time = frame_.time;
            tracker_.after(frame_.index, bad);
            signal_->push(std::move(bad));
            break;
        }
        case inputs::FrameReader::Step::Failed:
            finalError_ = evaluation::ErrorRecord(path_, reader_->error());
            [[fallthrough]];
        case inputs::FrameReader::Step::End:
            if (reader_->interrupted()) return;  // nothing read; the next step goes on
            signal_->finish();
            finished_ = true;
            break;
        }
        for (evaluation::Record& r : signal_->takeRecords()) ready_.push_back(std::move(r));
        signal_->takeEvents();
    }

    py::object nextFrame() {
        if (finished_) throw py::stop_iteration();
        inputs::FrameReader::Step step;
        std::optional<evaluation::Record> record;
        {
            py::gil_scoped_release release;
            step = reader_->next(frame_);
            if (step == inputs::FrameReader::Step::Frame && analyse_) {
                record = inputs::AnalyseFrame(path_, frame_, options_, nullptr, ThreadWorkspace());
            }
        }
        if (reader_->interrupted()) signals_.raise();
        switch (step) {
        case inputs::FrameReader::Step::Frame:
            if (record) return RecordObject(*record);
            return py::make_tuple(frame_.index, frame_.time, ToArray(frame_.picture, bgr_));
        case inputs::FrameReader::Step::BadPicture:
            if (analyse_) {
                evaluation::Record bad = evaluation::ErrorRecord(path_, reader_->error());
                bad.frame = frame_.index;
                bad.time = frame_.time;
                return RecordObject(bad);
            }
            finished_ = true;
            RaiseWith(PyExc_OSError, reader_->error());
        case inputs::FrameReader::Step::Failed:
            finished_ = true;
            if (!analyse_) RaiseWith(PyExc_OSError, reader_->error());
            return RecordObject(evaluation::ErrorRecord(path_, reader_->error()));
        case inputs::FrameReader::Step::End: break;
        }
        finished_ = true;
        throw py::stop_iteration();
    }

    std::string path_;
    bool analyse_;
    bool bgr_;
    inputs::Options options_;
    inputs::FrameTracker tracker_;
    std::optional<inputs::SignalQueue> signal_;
    std::deque<evaluation::Record> ready_;
    std::optional<evaluation::Record> finalError_;
    PendingSignals signals_;  // before the reader, which holds its check
    std::unique_ptr<inputs::FrameReader> reader_;
    VideoFrame frame_;
    bool finished_ = false;
};

// Collects a run's records as results.
class ResultSink final : public inputs::RecordSink {
public:
    ResultSink(const inputs::Options& options, bool withTruth, bool withFrames)
        : options_(options), withTruth_(withTruth), withFrames_(withFrames) {}
    void write(const evaluation::Record& record) override {
        results.push_back(MakeFileResult(record, true, options_, withTruth_, withFrames_));
    }
    void writeVideoError(const evaluation::Record& record) override {
        results.push_back(MakeFileResult(record, false, options_, withTruth_, withFrames_));
        endedEarly = true;
    }
    void blinkEvent(const std::string& file, const pupillometry::BlinkEvent& event) override {
        events.emplace_back(file, event);
    }
    std::vector<FileResult> results;
    std::vector<evaluation::FileBlinkEvent> events;
    bool endedEarly = false;

private:
    const inputs::Options& options_;
    bool withTruth_, withFrames_;
};

// Frames first .. end-1 of a video (within the options' selection) exactly
// as velmora-batch runs them; the last result ends the video early when
// `ended_early` (then no frame after it belongs to the video's records).
py::tuple ProcessVideo(const RunOptions& o, py::handle file, py::handle labels, bool withTruth, bool withFrames,
                       std::int64_t first, std::optional<std::int64_t> end) {
    const std::string name = FsPath(file);
    const evaluation::Labels* l = labels.is_none() ? nullptr : labels.cast<const evaluation::Labels*>();
    inputs::FrameRange part;
    part.first = first;
    if (end) part.end = *end;
    ResultSink sink(o.options, withTruth, withFrames);
    PendingSignals signals;
    {
        py::gil_scoped_release release;
        inputs::InputRun run(o.options, l, sink, 1);
        run.setInterruptCheck(signals.check());
        run.video(name, nullptr, part);
        run.finish();
    }
    signals.raise();
    py::list events;
    for (const auto& e : sink.events) events.append(BlinkEventState(e));
    return py::make_tuple(sink.results, sink.endedEarly, events);
}

}  // namespace

void BindVideo(py::module_& m) {
    py::class_<VideoFrames>(m, "_VideoFrames")
        .def(py::init([](py::handle path, double fps, std::int64_t first, std::optional<std::int64_t> end,
                         std::int64_t every, bool analyse, int plus, const std::string& channels,
                         const std::string& method, bool tracking, std::optional<double> mmPerPx) {
                 CheckPlus(plus);
                 const bool bgr = ParseChannels(channels);
                 if (mmPerPx && !(*mmPerPx > 0 && *mmPerPx <= inputs::kMaxMmPerPx)) {
                     throw py::value_error("mm_per_px must lie in (0, 100]");
                 }
                 return std::make_unique<VideoFrames>(FsPath(path), fps, first, end, every, analyse, plus, bgr,
                                                      ParseMethod(method), tracking, mmPerPx.value_or(0.0));
             }),
             py::arg("path"), py::arg("fps") = 30.0, py::arg("first") = 0, py::arg("end") = py::none(),
             py::arg("every") = 1, py::arg("analyse") = false, py::arg("plus") = 0, py::arg("channels") = "rgb",
             py::arg("method") = "two-stage", py::arg("tracking") = true, py::arg("mm_per_px") = py::none())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &VideoFrames::next);

    m.def("process_video", &ProcessVideo, py::arg("options"), py::arg("file"), py::arg("labels") = py::none(),
          py::arg("with_truth") = false, py::arg("with_frames") = true, py::arg("first") = 0,
          py::arg("end") = py::none(),
          "Frames first .. end-1 of a video run as velmora-batch runs them: (FileResults, ended early, blink "
          "events that begin in them).");
}

}  // namespace velmora::python
