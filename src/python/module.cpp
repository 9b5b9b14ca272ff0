// velmora._velmora: the typical run and the picture loader for Python.
//
// Arrays come in as (H, W, 3) uint8 in RGB (or BGR) order with any strides
// and are copied once into a Picture's rows; the records are the batch tool's
// own (MakeRecord + FormatJson), so a dict from here has exactly the keys and
// values of a velmora-batch JSON line. The GIL is released while a file is
// read and while the core runs. The pure-Python package velmora (python/)
// wraps this module with the public names, docstrings and type stubs.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/options.h"
#include "batch/record.h"
#include "batch/run.h"
#include "batch/text.h"
#include "batch/truth.h"
#include "batch/video_run.h"
#include "picture_files/picture_file.h"
#include "pipeline/analysis.h"
#include "platform/error.h"
#include "platform/picture.h"
#include "video/frame_source.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace py = pybind11;

namespace velmora::python {
namespace {

// The names `keep` takes, in the order of AnalysisPictures.
constexpr std::array<std::string_view, 5> kPictureNames = {"hue", "rows", "columns", "overlay", "smoothed"};

const Picture& PictureByName(const AnalysisPictures& p, std::string_view name) {
    if (name == "hue") return p.hue;
    if (name == "rows") return p.rows;
    if (name == "columns") return p.columns;
    if (name == "overlay") return p.overlay;
    return p.smoothed;
}

// A path as the file system sees it: str (with surrogate escapes), bytes or
// os.PathLike, through os.fsencode, so any byte of a file name survives.
std::string FsPath(py::handle path) {
    // Held for the life of the process (no release at interpreter exit).
    static const py::handle fsencode = py::module_::import("os").attr("fsencode").cast<py::object>().release();
    return fsencode(path).cast<std::string>();
}

// RGB when false, BGR when true.
bool ParseChannels(const std::string& channels) {
    std::string lower = channels;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "rgb") return false;
    if (lower == "bgr") return true;
    throw py::value_error("channels must be \"rgb\" or \"bgr\", not " + py::repr(py::str(channels)).cast<std::string>());
}

void CheckPlus(int plus) {
    if (plus < 0 || plus > batch::kMaxPlus) {
        throw py::value_error("plus must lie in 0 .. " + std::to_string(batch::kMaxPlus) + ", not " +
                              std::to_string(plus));
    }
}

// The names of `keep`: a single name or an iterable of names, each once.
std::vector<std::string> ParseKeep(py::handle keep) {
    std::vector<std::string> names;
    if (keep.is_none()) return names;
    py::list list;
    if (py::isinstance<py::str>(keep)) {
        list.append(keep);
    } else {
        try {
            list = py::list(py::reinterpret_borrow<py::object>(keep));
        } catch (py::error_already_set&) {
            throw py::type_error("keep must be a picture name or an iterable of them");
        }
    }
    std::string known;
    for (std::string_view n : kPictureNames) known += (known.empty() ? "" : ", ") + std::string(n);
    for (py::handle item : list) {
        if (!py::isinstance<py::str>(item)) {
            throw py::type_error("keep holds " + py::repr(item).cast<std::string>() +
                                 ": picture names are strings (" + known + ")");
        }
        const std::string name = item.cast<std::string>();
        if (std::find(kPictureNames.begin(), kPictureNames.end(), name) == kPictureNames.end()) {
            throw py::value_error("unknown picture " + py::repr(item).cast<std::string>() + " in keep; known: " +
                                  known);
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The (H, W, 3) uint8 array a picture's caller asked for; the checks raise
// TypeError for what is not a uint8 array and ValueError for a wrong shape.
py::array CheckedImage(py::handle image) {
    if (!py::isinstance<py::array>(image)) {
        throw py::type_error("image must be a numpy.ndarray of dtype uint8 and shape (H, W, 3), not " +
                             py::str(py::type::of(image).attr("__name__")).cast<std::string>());
    }
    py::array a = py::reinterpret_borrow<py::array>(image);
    const py::dtype dtype = a.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
        throw py::type_error("image must have dtype uint8, not " + dtype.attr("name").cast<std::string>());
    }
    std::string shape = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(a.shape(i));
    shape += a.ndim() == 1 ? ",)" : ")";
    if (a.ndim() != 3 || a.shape(2) != 3) {
        throw py::value_error("image must have shape (H, W, 3) (three colour channels), not " + shape);
    }
    if (a.shape(0) == 0 || a.shape(1) == 0) throw py::value_error("image is empty: shape " + shape);
    if (a.shape(0) > kMaxPictureSide || a.shape(1) > kMaxPictureSide ||
        a.shape(0) * a.shape(1) > kMaxPicturePixels) {
        throw py::value_error("image is too large: shape " + shape + "; at most " +
                              std::to_string(kMaxPictureSide) + " pixels a side and " +
                              std::to_string(kMaxPicturePixels) + " in all");
    }
    return a;
}

// Where the pixels of a checked array lie; read with the GIL released.
struct ArrayView {
    const std::uint8_t* data;
    int height;
    int width;
    py::ssize_t rowStride;
    py::ssize_t pixelStride;
    py::ssize_t channelStride;
};

ArrayView ViewOf(const py::array& a) {
    return {static_cast<const std::uint8_t*>(a.data()), static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)),
            a.strides(0), a.strides(1), a.strides(2)};
}

// One row of packed RGB pixels into B, G, R: 5 pixels a step with a byte
// shuffle where the processor has one, the rest one pixel at a time.
__attribute__((target("ssse3"))) int SwapRowSsse3(const std::uint8_t* src, std::uint8_t* dst, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int x = 0;
    // Each step loads and stores 16 bytes and advances 15 (five pixels).
    for (; 3 * x + 16 <= 3 * width; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

void SwapRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    int x = ssse3 ? SwapRowSsse3(src, dst, width) : 0;
    for (; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

// The one copy into the Picture's rows (B, G, R). Rows whose pixels lie
// packed take the fast path; any other strides (negative ones included) go
// pixel by pixel.
void CopyIntoPicture(const ArrayView& v, bool bgr, Picture& picture) {
    const py::ssize_t blue = bgr ? 0 : 2, red = bgr ? 2 : 0;
    const bool packed = v.pixelStride == 3 && v.channelStride == 1;
    for (int y = 0; y < v.height; ++y) {
        const std::uint8_t* src = v.data + y * v.rowStride;
        std::uint8_t* dst = picture.row(y);
        if (packed && bgr) {
            std::memcpy(dst, src, static_cast<std::size_t>(v.width) * 3);
        } else if (packed) {
            SwapRow(src, dst, v.width);
        } else {
            for (int x = 0; x < v.width; ++x) {
                const std::uint8_t* px = src + x * v.pixelStride;
                dst[3 * x] = px[blue * v.channelStride];
                dst[3 * x + 1] = px[v.channelStride];
                dst[3 * x + 2] = px[red * v.channelStride];
            }
        }
    }
}

// The run's buffers, one set per thread (as each batch worker keeps one).
batch::BatchWorkspace& ThreadWorkspaces() {
    thread_local batch::BatchWorkspace workspace;
    return workspace;
}
AnalysisWorkspace& ThreadWorkspace() { return ThreadWorkspaces().analysis; }

batch::Method ParseMethod(const std::string& method) {
    if (method == "two-stage") return batch::Method::TwoStage;
    if (method == "ellipse") return batch::Method::Ellipse;
    if (method == "both") return batch::Method::Both;
    throw py::value_error("method must be \"two-stage\", \"ellipse\" or \"both\"");
}

// Pictures up to this many bytes are copied into a buffer each thread keeps
// between calls: no allocation and no whitening of a new picture per call.
constexpr std::size_t kKeptInputBytes = std::size_t{16} << 20;

// Runs `work` on the array's pixels as a Picture, with the GIL released.
template <typename Work>
auto WithPicture(const py::array& image, bool bgr, Work work) {
    const ArrayView view = ViewOf(image);
    py::gil_scoped_release release;
    const std::size_t bytes = static_cast<std::size_t>(view.width) * view.height * 3;
    if (bytes > kKeptInputBytes) {
        Picture picture(view.width, view.height);
        CopyIntoPicture(view, bgr, picture);
        return work(picture);
    }
    thread_local Picture kept;
    kept.setPixelFormat(PixelFormat::Bit24);  // as Picture(width, height) has it
    kept.setSize(view.width, view.height);  // keeps the buffer when the size stays
    CopyIntoPicture(view, bgr, kept);
    return work(kept);
}

Picture ToPicture(const py::array& image, bool bgr) {
    const ArrayView view = ViewOf(image);
    py::gil_scoped_release release;
    Picture picture(view.width, view.height);
    CopyIntoPicture(view, bgr, picture);
    return picture;
}

// A new (H, W, 3) uint8 array of a picture, in RGB or BGR order.
py::array ToArray(const Picture& picture, bool bgr) {
    const int h = picture.height(), w = picture.width();
    py::array_t<std::uint8_t> out({h, w, 3});
    std::uint8_t* dst = out.mutable_data();
    py::gil_scoped_release release;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = picture.row(y);
        std::uint8_t* d = dst + static_cast<std::size_t>(y) * w * 3;
        if (bgr) {
            std::memcpy(d, src, static_cast<std::size_t>(w) * 3);
        } else {
            for (int x = 0; x < w; ++x) {
                d[3 * x] = src[3 * x + 2];
                d[3 * x + 1] = src[3 * x + 1];
                d[3 * x + 2] = src[3 * x];
            }
        }
    }
    return out;
}

[[noreturn]] void RaiseWith(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The picture loader with the batch tool's kinds; OSError with its message.
Picture LoadFile(const std::string& path) {
    try {
        py::gil_scoped_release release;
        return LoadPictureFile(std::filesystem::path(path), PictureKinds::Batch);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        RaiseWith(PyExc_OSError, e.what());
    }
}

// Turns a finished run into the caller's dict: json.loads of the batch
// tool's line without "file", plus "pictures" when asked for. A failed run
// raises AnalysisError (a ValueError) carrying the step's message and the
// pictures made before the failure.
// The batch tool's line of a record as a dict, without "file".
py::dict RecordDict(const batch::Record& record) {
    static const py::handle loads = py::module_::import("json").attr("loads").cast<py::object>().release();
    py::dict d = loads(batch::FormatJson(record));
    PyDict_DelItemString(d.ptr(), "file");
    return d;
}

// The methods' results of one picture (the two-stage analysis when it ran,
// the ellipse method's answer when it ran).
struct MethodResults {
    int width = 0, height = 0;
    std::optional<Analysis> analysis;
    std::optional<std::optional<PupilEllipse>> ellipse;
};

MethodResults RunMethods(const Picture& picture, batch::Method method, int plus, bool keepPictures) {
    MethodResults r;
    r.width = picture.width();
    r.height = picture.height();
    if (batch::RunsTwoStage(method)) {
        r.analysis = AnalysePicture(picture, {.plusPasses = plus, .keepPictures = keepPictures}, ThreadWorkspace());
    }
    if (batch::RunsEllipse(method)) r.ellipse = FindPupilEllipse(picture, ThreadWorkspaces().ellipse);
    return r;
}

py::dict Result(const MethodResults& results, const std::vector<std::string>& keep, bool bgr) {
    if (!results.analysis) {
        return RecordDict(batch::MakeEllipseRecord(std::string(), results.width, results.height, *results.ellipse));
    }
    const Analysis& analysis = *results.analysis;
    py::dict pictures;
    for (const std::string& name : keep) {
        const Picture& p = PictureByName(analysis.pictures, name);
        if (!p.empty()) pictures[py::str(name)] = ToArray(p, bgr);
    }
    static const py::handle analysisError =
        py::module_::import("velmora._velmora").attr("AnalysisError").cast<py::object>().release();
    batch::Record line = batch::MakeRecord(std::string(), analysis);
    if (results.ellipse) batch::AddEllipse(line, *results.ellipse);
    if (!analysis.ok()) {
        py::object error = analysisError(analysis.error);
        error.attr("pictures") = pictures;
        // With both methods, the ellipse method's answer as the batch line has it.
        if (results.ellipse) error.attr("ellipse") = RecordDict(line)["ellipse"];
        PyErr_SetObject(analysisError.ptr(), error.ptr());
        throw py::error_already_set();
    }
    py::dict record = RecordDict(line);
    if (!keep.empty()) record["pictures"] = pictures;
    return record;
}

// The pictures `keep` names are the two-stage method's.
std::vector<std::string> ParseKeepFor(py::handle keep, batch::Method method) {
    std::vector<std::string> names = ParseKeep(keep);
    if (!names.empty() && !batch::RunsTwoStage(method)) {
        throw py::value_error("keep names the two-stage method's pictures; method \"ellipse\" has none");
    }
    return names;
}

py::dict Analyse(py::handle image, int plus, const std::string& channels, py::handle keep,
                 const std::string& methodName) {
    const py::array array = CheckedImage(image);
    CheckPlus(plus);
    const bool bgr = ParseChannels(channels);
    const batch::Method method = ParseMethod(methodName);
    const std::vector<std::string> names = ParseKeepFor(keep, method);
    const bool keepPictures = !names.empty();
    const MethodResults results = WithPicture(
        array, bgr, [&](const Picture& picture) { return RunMethods(picture, method, plus, keepPictures); });
    return Result(results, names, bgr);
}

py::dict AnalyseFile(py::handle path, int plus, const std::string& channels, py::handle keep,
                     const std::string& methodName) {
    CheckPlus(plus);
    const bool bgr = ParseChannels(channels);
    const batch::Method method = ParseMethod(methodName);
    const std::vector<std::string> names = ParseKeepFor(keep, method);
    const Picture picture = LoadFile(FsPath(path));
    MethodResults results;
    {
        py::gil_scoped_release release;
        results = RunMethods(picture, method, plus, !names.empty());
    }
    return Result(results, names, bgr);
}

py::array Read(py::handle path, const std::string& channels) {
    const bool bgr = ParseChannels(channels);
    return ToArray(LoadFile(FsPath(path)), bgr);
}

// ---- The batch tool's pieces, for velmora.dask and velmora-dask ----

batch::Label LabelRow(py::handle row) {
    const auto t = row.cast<py::tuple>();
    if (t.size() != 4) throw py::value_error("a label is (file, cx, cy, r or None)");
    batch::Label l;
    l.file = FsPath(t[0]);
    if (t[1].is_none() && t[2].is_none() && t[3].is_none()) {
        l.pupil = false;
        return l;
    }
    l.cx = t[1].cast<double>();
    l.cy = t[2].cast<double>();
    if (!t[3].is_none()) l.r = t[3].cast<double>();
    return l;
}

// A picture's labels: one row, or a list of rows (its pupils); a row
// (file, None, None, None) for no pupil.
std::optional<batch::PictureLabels> LabelFrom(py::handle label) {
    if (label.is_none()) return std::nullopt;
    batch::PictureLabels labels;
    if (py::isinstance<py::tuple>(label)) {
        labels.rows.push_back(LabelRow(label));
    } else {
        for (py::handle row : label.cast<py::list>()) labels.rows.push_back(LabelRow(row));
    }
    if (labels.rows.empty()) throw py::value_error("a picture's labels hold at least one row");
    return labels;
}

py::object LabelTuple(const batch::Label& l) {
    if (!l.pupil) return py::make_tuple(py::bytes(l.file), py::none(), py::none(), py::none());
    return py::make_tuple(py::bytes(l.file), l.cx, l.cy, l.r ? py::cast(*l.r) : py::none());
}

// What one file gives the command: its JSON line, its CSV line (bytes, no
// line end), whether it failed, its score (centre error, radius error or
// None) when labelled and analysed, and whether it was labelled.
py::tuple FileResult(const batch::Record& record, bool withTruth) {
    py::object score = py::none();
    if (record.score) {
        score = py::make_tuple(record.score->centreError,
                               record.score->radiusError ? py::cast(*record.score->radiusError) : py::none(),
                               record.score->found, record.score->noPupil);
    }
    return py::make_tuple(py::bytes(batch::FormatJson(record)), py::bytes(batch::FormatCsv(record, withTruth)),
                          !record.error.empty(), score, record.truth.has_value());
}

py::tuple ProcessFile(py::handle file, int plus, py::handle saveDir, py::handle label, bool withTruth) {
    CheckPlus(plus);
    batch::Options options;
    options.plus = plus;
    if (!saveDir.is_none()) options.saveDir = std::filesystem::path(FsPath(saveDir));
    const std::string name = FsPath(file);
    const std::optional<batch::PictureLabels> l = LabelFrom(label);
    batch::Record record;
    {
        py::gil_scoped_release release;
        record = batch::ProcessFile(name, options, ThreadWorkspaces());
        if (l) batch::AttachTruth(record, *l);
    }
    return FileResult(record, withTruth);
}

py::tuple ErrorResult(py::handle file, const std::string& message, py::handle label, bool withTruth) {
    batch::Record record = batch::ErrorRecord(FsPath(file), message);
    if (const std::optional<batch::PictureLabels> l = LabelFrom(label)) batch::AttachTruth(record, *l);
    return FileResult(record, withTruth);
}

py::tuple ParseArguments(const std::vector<py::handle>& arguments) {
    std::vector<std::string> args;
    for (py::handle a : arguments) args.push_back(FsPath(a));
    const batch::ParsedArguments parsed = batch::ParseArguments(args);
    const batch::Options& o = parsed.options;
    py::dict d;
    d["plus"] = o.plus;
    d["save"] = o.saveDir ? py::object(py::bytes(o.saveDir->string())) : py::none();
    d["csv"] = o.csv;
    d["jobs"] = o.jobs;
    d["truth"] = o.truth ? py::object(py::bytes(o.truth->string())) : py::none();
    d["method"] = o.method == batch::Method::TwoStage ? "two-stage" : o.method == batch::Method::Ellipse ? "ellipse" : "both";
    d["help"] = o.help;
    d["version"] = o.version;
    py::list files;
    for (const std::string& f : o.files) files.append(py::bytes(f));
    d["files"] = files;
    return py::make_tuple(d, parsed.error);
}

std::string FindStemClash(const std::vector<py::handle>& files) {
    std::vector<std::string> names;
    for (py::handle f : files) names.push_back(FsPath(f));
    return batch::FindStemClash(names);
}

// Creates the save directory as velmora-batch does; the message when it
// cannot be used, else "".
std::string PrepareSaveDir(py::handle dir) {
    const std::filesystem::path path(FsPath(dir));
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path)) {
        return "cannot use " + batch::JsonString(path.string()) + " as the save directory" +
               (ec ? ": " + ec.message() : std::string());
    }
    return {};
}

// The core's own time for one run, for the benchmark: the array is copied
// once, then AnalysePicture runs `repeats` times with one workspace (as a
// batch worker runs it); the best time in seconds.
double TimeCore(py::handle image, int plus, int repeats) {
    const Picture picture = ToPicture(CheckedImage(image), false);
    py::gil_scoped_release release;
    AnalysisWorkspace workspace;
    double best = 1e300;
    for (int i = 0; i < std::max(repeats, 1); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Analysis a = AnalysePicture(picture, {.plusPasses = plus}, workspace);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (a.radius < 0) return -1;  // keeps the run from being optimised away
        best = std::min(best, took.count());
    }
    return best;
}

// The frames of a video or a picture sequence, read as velmora-batch reads
// them: frame indices in decoding order, times from the first frame (to the
// microsecond), frames first .. end-1 and every `every`-th of them (the others
// decoded, not converted). Each step gives (index, time, array) or, when
// analysing, the frame's record as velmora-batch writes it; a stream that
// ends in an error gives the file's error record last (analysing) or raises
// OSError (reading).
class VideoFrames {
public:
    VideoFrames(const std::string& path, double fps, std::int64_t first, std::optional<std::int64_t> end,
                std::int64_t every, bool analyse, int plus, bool bgr)
        : path_(path), analyse_(analyse), plus_(plus), bgr_(bgr) {
        if (!(fps > 0) || fps > batch::kMaxSequenceFps) throw py::value_error("fps must lie in (0, 10000]");
        if (first < 0 || every < 1 || (end && *end <= first)) {
            throw py::value_error("frames need 0 <= first < end and every >= 1");
        }
        selection_.range.first = first;
        if (end) selection_.range.end = *end;
        selection_.every = every;
        FrameSourceOptions options;
        options.sequenceFps = fps;
        options.decodePicture = [](const std::filesystem::path& p) { return LoadPictureFile(p, PictureKinds::Batch); };
        try {
            py::gil_scoped_release release;
            source_ = OpenFrameSource(path, options);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            RaiseWith(PyExc_OSError, e.what());
        }
    }

    py::object next() {
        if (finished_) throw py::stop_iteration();
        std::string error;
        bool got = false;
        {
            py::gil_scoped_release release;
            try {
                for (; !selection_.finishedAt(index_); ++index_) {
                    const bool wanted = selection_.selected(index_);
                    if (!(wanted ? source_->next(frame_) : source_->skip(frame_))) break;
                    if (!firstTime_) firstTime_ = frame_.time;
                    if (wanted) {
                        ++index_;
                        got = true;
                        break;
                    }
                }
            } catch (const std::bad_alloc&) {
                error = "Out of memory";
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (!got) {
            finished_ = true;
            if (error.empty()) throw py::stop_iteration();
            if (!analyse_) RaiseWith(PyExc_OSError, error);
            return Loads(batch::FormatJson(batch::ErrorRecord(path_, error)));
        }
        const double time = batch::RelativeTime(frame_.time, *firstTime_);
        if (!analyse_) return py::make_tuple(frame_.index, time, ToArray(frame_.picture, bgr_));
        batch::Record record;
        {
            py::gil_scoped_release release;
            record = batch::MakeRecord(path_, AnalysePicture(frame_.picture, {.plusPasses = plus_}, ThreadWorkspace()));
        }
        record.frame = frame_.index;
        record.time = time;
        return Loads(batch::FormatJson(record));
    }

private:
    static py::object Loads(const std::string& json) {
        static const py::handle loads = py::module_::import("json").attr("loads").cast<py::object>().release();
        return loads(json);
    }

    std::string path_;
    bool analyse_;
    int plus_;
    bool bgr_;
    batch::FrameSelection selection_;
    std::unique_ptr<FrameSource> source_;
    VideoFrame frame_;
    std::int64_t index_ = 0;
    std::optional<double> firstTime_;
    bool finished_ = false;
};

}  // namespace
}  // namespace velmora::python

PYBIND11_MODULE(_velmora, m) {
    using namespace velmora::python;
    namespace batch = velmora::batch;
    m.doc() = "Velmora's core for Python: the typical run and the picture loader (see the velmora package).";
    m.attr("__version__") = VELMORA_VERSION;
    // Qt's readers are made on the importing thread, which lives as long as
    // the interpreter (worker threads of Python or Dask may end before it).
    velmora::PreparePictureReaders();

    // Named as the package exports it, so that it pickles (Dask) and prints
    // as velmora.AnalysisError.
    PyObject* analysisError = PyErr_NewExceptionWithDoc(
        "velmora.AnalysisError",
        "A step of the method failed on the picture (a ValueError): str() is the step's message, as "
        "velmora-batch writes it; .pictures holds the pictures kept before the failure.",
        PyExc_ValueError, nullptr);
    if (!analysisError) throw py::error_already_set();
    m.attr("AnalysisError") = py::reinterpret_steal<py::object>(analysisError);

    m.def("read", &Read, py::arg("path"), py::arg("channels") = "rgb");
    m.def("analyse", &Analyse, py::arg("image"), py::arg("plus") = 0, py::arg("channels") = "rgb",
          py::arg("keep") = py::tuple(), py::arg("method") = "two-stage");
    m.def("analyse_file", &AnalyseFile, py::arg("path"), py::arg("plus") = 0, py::arg("channels") = "rgb",
          py::arg("keep") = py::tuple(), py::arg("method") = "two-stage");
    m.attr("PICTURE_NAMES") = py::make_tuple("hue", "rows", "columns", "overlay", "smoothed");
    m.attr("MAX_PLUS") = batch::kMaxPlus;
    m.attr("MAX_JOBS") = batch::kMaxJobs;

    // The batch tool's pieces behind velmora.dask.
    m.def("process_file", &ProcessFile, py::arg("file"), py::arg("plus") = 0, py::arg("save") = py::none(),
          py::arg("label") = py::none(), py::arg("with_truth") = false,
          "One file exactly as velmora-batch processes it: (json_line, csv_line, failed, score, labelled).");
    m.def("error_result", &ErrorResult, py::arg("file"), py::arg("message"), py::arg("label") = py::none(),
          py::arg("with_truth") = false, "The result of a file that failed outside the analysis.");
    m.def("parse_arguments", &ParseArguments, py::arg("arguments"),
          "velmora-batch's command line: (options dict, usage error or '').");
    m.def("usage_text", &batch::UsageText);
    m.def("csv_header", [](bool withTruth) { return batch::CsvHeader(withTruth); }, py::arg("with_truth") = false);
    m.def("find_stem_clash", &FindStemClash, py::arg("files"));
    m.def("prepare_save_dir", &PrepareSaveDir, py::arg("path"));
    m.def("_time_core", &TimeCore, py::arg("image"), py::arg("plus") = 0, py::arg("repeats") = 10);

    py::class_<VideoFrames>(m, "_VideoFrames")
        .def(py::init([](py::handle path, double fps, std::int64_t first, std::optional<std::int64_t> end,
                         std::int64_t every, bool analyse, int plus, const std::string& channels) {
                 CheckPlus(plus);
                 return std::make_unique<VideoFrames>(FsPath(path), fps, first, end, every, analyse, plus,
                                                      ParseChannels(channels));
             }),
             py::arg("path"), py::arg("fps") = 30.0, py::arg("first") = 0, py::arg("end") = py::none(),
             py::arg("every") = 1, py::arg("analyse") = false, py::arg("plus") = 0, py::arg("channels") = "rgb")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &VideoFrames::next);

    py::class_<batch::Labels>(m, "Labels", "Ground-truth labels, read as velmora-batch --truth reads them.")
        .def_static(
            "load",
            [](py::handle path) {
                const std::string p = FsPath(path);
                try {
                    return batch::LoadLabels(std::filesystem::path(p));
                } catch (const velmora::Error& e) {
                    RaiseWith(PyExc_ValueError, e.what());
                }
            },
            py::arg("path"))
        .def("__len__", &batch::Labels::size)
        .def(
            "find",
            [](const batch::Labels& labels, py::handle file) -> py::object {
                const batch::PictureLabels* l = labels.find(FsPath(file));
                if (!l) return py::none();
                py::list rows;
                for (const batch::Label& row : l->rows) rows.append(LabelTuple(row));
                return rows;
            },
            py::arg("file"),
            "The rows for a FILE argument, [(file, cx, cy, r or None), ...] (one per pupil; "
            "(file, None, None, None) for no pupil), or None.");

    py::class_<batch::Scoreboard>(m, "Scoreboard", "The scores of a run and velmora-batch's summary.")
        .def(py::init<>())
        .def(
            "add_scored",
            [](batch::Scoreboard& b, double centreError, std::optional<double> radiusError, bool found,
               bool noPupil) {
                batch::Score s{centreError, radiusError};
                s.found = found;
                s.noPupil = noPupil;
                b.addScored(s);
            },
            py::arg("centre_error"), py::arg("radius_error") = py::none(), py::arg("found") = true,
            py::arg("no_pupil") = false)
        .def("add_failed", &batch::Scoreboard::addFailed, py::arg("no_pupil") = false)
        .def(
            "add_unlabelled", [](batch::Scoreboard& b, py::handle file) { b.addUnlabelled(FsPath(file)); },
            py::arg("file"))
        .def("summary", [](const batch::Scoreboard& b) { return py::bytes(b.summary()); });
}
