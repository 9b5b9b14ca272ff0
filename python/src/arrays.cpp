// Arrays and pictures: (H, W, 3) uint8 arrays in RGB (or BGR) order with any
// strides, copied once into a Picture's rows; the methods on them and on
// picture files; pictures back as arrays. The records are the batch tool's
// own (MakeRecord + FormatJson), so a dict from here has exactly the keys and
// values of a velmora-batch JSON line. The GIL is released while a file is
// read and while a method runs.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "binding.h"
#include "inputs/command_line.h"
#include "picture_files/picture_file.h"
#include "pipeline/analysis.h"
#include "platform/picture.h"
#include "platform/pixel_rows.h"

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

// The pictures `keep` names are the two-stage method's.
std::vector<std::string> ParseKeepFor(py::handle keep, const MethodSelection& methods) {
    std::vector<std::string> names = ParseKeep(keep);
    if (!names.empty() && !Selects(methods, kTwoStageMethod)) {
        throw py::value_error("keep names the two-stage method's pictures; method \"" + MethodSelectionName(methods) +
                              "\" has none");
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

// The one copy into the Picture's rows (B, G, R). Rows whose pixels lie
// packed take the row kernels (a copy for BGR, the red-blue swap for RGB);
// any other strides (negative ones included) go pixel by pixel.
void CopyIntoPicture(const ArrayView& v, bool bgr, Picture& picture) {
    const py::ssize_t blue = bgr ? 0 : 2, red = bgr ? 2 : 0;
    const bool packed = v.pixelStride == 3 && v.channelStride == 1;
    const auto swap = detail::BestBuild(detail::kSwapRedBlueRowBuilds);
    for (int y = 0; y < v.height; ++y) {
        const std::uint8_t* src = v.data + y * v.rowStride;
        std::uint8_t* dst = picture.row(y);
        if (packed && bgr) {
            std::memcpy(dst, src, static_cast<std::size_t>(v.width) * 3);
        } else if (packed) {
            swap(src, static_cast<std::size_t>(v.width), dst);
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

// The batch tool's line of a record as a dict, without "file".
py::dict RecordDict(const evaluation::Record& record) {
    py::dict d = RecordObject(record);
    PyDict_DelItemString(d.ptr(), "file");
    return d;
}

// A finished run as the caller's dict: the batch tool's line without "file",
// plus "pictures" when asked for. A failed run raises AnalysisError (a
// ValueError) carrying the step's message, the pictures made before the
// failure and, as attributes named after them, the other methods' answers.
py::dict Result(PictureResult results, const std::vector<std::string>& keep, bool bgr) {
    const evaluation::Record record = evaluation::MakeRecord(std::string(), std::move(results));
    py::dict pictures;
    const MethodOutcome* twoStage = record.outcome(kTwoStageMethod);
    if (const Analysis* analysis = twoStage ? twoStage->detailsAs<Analysis>() : nullptr) {
        for (const std::string& name : keep) {
            const Picture& p = PictureByName(analysis->pictures, name);
            if (!p.empty()) pictures[py::str(name)] = ToArray(p, bgr);
        }
    }
    if (!record.error.empty()) {
        static const py::handle analysisError =
            py::module_::import("velmora._velmora").attr("AnalysisError").cast<py::object>().release();
        py::object error = analysisError(record.error);
        error.attr("pictures") = pictures;
        const py::dict line = RecordDict(record);
        for (const MethodOutcome& o : record.outcomes) {
            if (o.method == kTwoStageMethod) continue;
            const std::string name(PupilMethods()[o.method].name);
            py::setattr(error, name.c_str(), line[py::str(name)]);
        }
        PyErr_SetObject(analysisError.ptr(), error.ptr());
        throw py::error_already_set();
    }
    py::dict dict = RecordDict(record);
    if (!keep.empty()) dict["pictures"] = pictures;
    return dict;
}

py::dict Analyse(py::handle image, int plus, const std::string& channels, py::handle keep,
                 const std::string& methodName) {
    const py::array array = CheckedImage(image);
    CheckPlus(plus);
    const bool bgr = ParseChannels(channels);
    const MethodSelection methods = ParseMethod(methodName);
    const std::vector<std::string> names = ParseKeepFor(keep, methods);
    const MethodSettings settings{.plusPasses = plus, .keepPictures = !names.empty()};
    PictureResult results = WithPicture(array, bgr, [&](const Picture& picture) {
        return RunMethods(picture, methods, settings, ThreadWorkspace());
    });
    return Result(std::move(results), names, bgr);
}

py::dict AnalyseFile(py::handle path, int plus, const std::string& channels, py::handle keep,
                     const std::string& methodName) {
    CheckPlus(plus);
    const bool bgr = ParseChannels(channels);
    const MethodSelection methods = ParseMethod(methodName);
    const std::vector<std::string> names = ParseKeepFor(keep, methods);
    const Picture picture = LoadFile(FsPath(path));
    PictureResult results;
    {
        py::gil_scoped_release release;
        results = RunMethods(picture, methods, {.plusPasses = plus, .keepPictures = !names.empty()},
                             ThreadWorkspace());
    }
    return Result(std::move(results), names, bgr);
}

py::array Read(py::handle path, const std::string& channels) {
    const bool bgr = ParseChannels(channels);
    return ToArray(LoadFile(FsPath(path)), bgr);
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

}  // namespace

void CheckPlus(int plus) {
    if (plus < 0 || plus > inputs::kMaxPlus) {
        throw py::value_error("plus must lie in 0 .. " + std::to_string(inputs::kMaxPlus) + ", not " +
                              std::to_string(plus));
    }
}

bool ParseChannels(const std::string& channels) {
    std::string lower = channels;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "rgb") return false;
    if (lower == "bgr") return true;
    throw py::value_error("channels must be \"rgb\" or \"bgr\", not " + py::repr(py::str(channels)).cast<std::string>());
}

py::array ToArray(const Picture& picture, bool bgr) {
    const int h = picture.height(), w = picture.width();
    py::array_t<std::uint8_t> out({h, w, 3});
    std::uint8_t* dst = out.mutable_data();
    py::gil_scoped_release release;
    const auto swap = detail::BestBuild(detail::kSwapRedBlueRowBuilds);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = picture.row(y);
        std::uint8_t* d = dst + static_cast<std::size_t>(y) * w * 3;
        if (bgr) {
            std::memcpy(d, src, static_cast<std::size_t>(w) * 3);
        } else {
            swap(src, static_cast<std::size_t>(w), d);
        }
    }
    return out;
}

void BindArrays(py::module_& m) {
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
    m.attr("MAX_PLUS") = inputs::kMaxPlus;
    m.attr("MAX_JOBS") = inputs::kMaxJobs;
    m.def("_time_core", &TimeCore, py::arg("image"), py::arg("plus") = 0, py::arg("repeats") = 10);
}

}  // namespace velmora::python
