// Arrays and pictures: uint8 or uint16 arrays, gray (H, W) or (H, W, 1) or
// colour (H, W, 3) in RGB (or BGR) order (uint8 also (H, W, 4) with
// opacity), with any strides, copied once into
// a Picture's rows; the methods on them and on picture files; pictures back
// as arrays. The records are the batch tool's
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The array a picture's caller gave: uint8 or uint16, (H, W) or (H, W, 1)
// for gray, (H, W, 3) for colour; uint8 (H, W, 4) for colour with opacity,
// laid over white as the picture loader reads a PNG with transparency. 16-bit values are scaled to 8 bits as
// round(v * 255 / (2^bits - 1)); for bits = 16 that is round(v / 257), as
// the picture loader reads a 16-bit PNG.
struct ImageArray {
    py::array array;
    bool gray = false;
    bool alpha = false;  // a fourth channel of opacity
    bool wide = false;   // uint16
    int bits = 8;
};

// The checks raise TypeError for what is not a uint8 or uint16 array and
// ValueError for a wrong shape or a wrong `bits`.
ImageArray CheckedImage(py::handle image, py::handle bits = py::none()) {
    if (!py::isinstance<py::array>(image)) {
        throw py::type_error("image must be a numpy.ndarray of dtype uint8 or uint16 and shape (H, W), (H, W, 1) "
                             "or (H, W, 3) (or a PIL image), not " +
                             py::str(py::type::of(image).attr("__name__")).cast<std::string>());
    }
    ImageArray out;
    out.array = py::reinterpret_borrow<py::array>(image);
    const py::array& a = out.array;
    const py::dtype dtype = a.dtype();
    const bool native = dtype.attr("isnative").cast<bool>();
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2) || !native) {
        throw py::type_error("image must have dtype uint8 or uint16 (in the machine's byte order), not " +
                             dtype.attr(native ? "name" : "str").cast<std::string>());
    }
    out.wide = dtype.itemsize() == 2;
    if (!bits.is_none()) {
        if (!py::isinstance<py::int_>(bits) || py::isinstance<py::bool_>(bits)) {
            throw py::type_error("bits must be an int or None");
        }
        const long long b = bits.cast<long long>();
        if (!out.wide && b != 8) {
            throw py::value_error("bits is " + std::to_string(b) + ", but a uint8 image has 8 bits a value");
        }
        if (b < 1 || b > 16) throw py::value_error("bits must lie in 1 .. 16, not " + std::to_string(b));
        out.bits = static_cast<int>(b);
    } else {
        out.bits = out.wide ? 16 : 8;
    }
    std::string shape = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(a.shape(i));
    shape += a.ndim() == 1 ? ",)" : ")";
    const bool gray = a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1);
    out.alpha = a.ndim() == 3 && a.shape(2) == 4;
    if (!gray && !out.alpha && !(a.ndim() == 3 && a.shape(2) == 3)) {
        throw py::value_error("image must have shape (H, W) or (H, W, 1) (gray), (H, W, 3) (three colour "
                              "channels) or (H, W, 4) (and opacity), not " + shape);
    }
    if (out.alpha && out.wide) {
        throw py::value_error("a uint16 image must have shape (H, W), (H, W, 1) or (H, W, 3), not " + shape);
    }
    out.gray = gray;
    if (a.shape(0) == 0 || a.shape(1) == 0) throw py::value_error("image is empty: shape " + shape);
    if (a.shape(0) > kMaxPictureSide || a.shape(1) > kMaxPictureSide ||
        a.shape(0) * a.shape(1) > kMaxPicturePixels) {
        throw py::value_error("image is too large: shape " + shape + "; at most " +
                              std::to_string(kMaxPictureSide) + " pixels a side and " +
                              std::to_string(kMaxPicturePixels) + " in all");
    }
    return out;
}

// Where the pixels of a checked array lie; read with the GIL released.
// Strides in bytes; the channel stride is unused for gray.
struct ArrayView {
    const std::uint8_t* data;
    int height;
    int width;
    py::ssize_t rowStride;
    py::ssize_t pixelStride;
    py::ssize_t channelStride;
    bool gray;
    bool alpha;
    bool wide;
    int bits;
};

ArrayView ViewOf(const ImageArray& image) {
    const py::array& a = image.array;
    return {static_cast<const std::uint8_t*>(a.data()),
            static_cast<int>(a.shape(0)),
            static_cast<int>(a.shape(1)),
            a.strides(0),
            a.strides(1),
            a.ndim() == 3 ? a.strides(2) : 0,
            image.gray,
            image.alpha,
            image.wide,
            image.bits};
}

// A 16-bit value of `bits` significant bits as 8 bits, rounded to nearest
// (no ties: 2^bits - 1 is odd). The caller has checked v <= 2^bits - 1.
inline std::uint8_t ScaledTo8(std::uint32_t v, std::uint32_t largest) {
    return static_cast<std::uint8_t>((510 * v + largest) / (2 * largest));
}

inline std::uint16_t Wide(const std::uint8_t* at) {
    std::uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The one copy into the Picture's rows (B, G, R). Rows whose pixels lie
// packed take the row kernels (a copy for BGR, the red-blue swap for RGB, the
// gray expansion for gray); any other strides (negative ones included) and
// 16-bit values go pixel by pixel (gray through a row of 8-bit levels and the
// expansion). Returns the largest 16-bit value met, to be checked against
// `bits` (0 for 8-bit arrays); a picture with a larger one is not used.
std::uint32_t CopyIntoPicture(const ArrayView& v, bool bgr, Picture& picture) {
    const py::ssize_t blue = bgr ? 0 : 2, red = bgr ? 2 : 0;
    const std::size_t w = static_cast<std::size_t>(v.width);
    const std::uint32_t largest = (std::uint32_t{1} << v.bits) - 1;
    std::uint32_t seen = 0;
    if (v.gray) {
        const auto expand = detail::BestBuild(detail::kExpandGrayBuilds);
        const bool packed = !v.wide && v.pixelStride == 1;
        thread_local std::vector<std::uint8_t> levels;
        if (!packed) levels.resize(w);
        for (int y = 0; y < v.height; ++y) {
            const std::uint8_t* src = v.data + y * v.rowStride;
            if (packed) {
                expand(src, w, picture.row(y));
                continue;
            }
            if (v.wide) {
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint32_t value = Wide(src + static_cast<py::ssize_t>(x) * v.pixelStride);
                    seen = std::max(seen, value);
                    levels[x] = value <= largest ? ScaledTo8(value, largest) : 0;
                }
            } else {
                for (std::size_t x = 0; x < w; ++x) levels[x] = src[static_cast<py::ssize_t>(x) * v.pixelStride];
            }
            expand(levels.data(), w, picture.row(y));
        }
        return seen;
    }
    const bool packed = !v.wide && !v.alpha && v.pixelStride == 3 && v.channelStride == 1;
    const auto swap = detail::BestBuild(detail::kSwapRedBlueRowBuilds);
    for (int y = 0; y < v.height; ++y) {
        const std::uint8_t* src = v.data + y * v.rowStride;
        std::uint8_t* dst = picture.row(y);
        if (packed && bgr) {
            std::memcpy(dst, src, w * 3);
        } else if (packed) {
            swap(src, w, dst);
        } else if (v.wide) {
            for (int x = 0; x < v.width; ++x) {
                const std::uint8_t* px = src + x * v.pixelStride;
                const std::uint32_t b = Wide(px + blue * v.channelStride), g = Wide(px + v.channelStride),
                                    r = Wide(px + red * v.channelStride);
                seen = std::max({seen, b, g, r});
                if (std::max({b, g, r}) > largest) continue;
                dst[3 * x] = ScaledTo8(b, largest);
                dst[3 * x + 1] = ScaledTo8(g, largest);
                dst[3 * x + 2] = ScaledTo8(r, largest);
            }
        } else if (v.alpha) {
            for (int x = 0; x < v.width; ++x) {
                const std::uint8_t* px = src + x * v.pixelStride;
                const int a = px[3 * v.channelStride];
                dst[3 * x] = static_cast<std::uint8_t>(OverWhite(px[blue * v.channelStride], a));
                dst[3 * x + 1] = static_cast<std::uint8_t>(OverWhite(px[v.channelStride], a));
                dst[3 * x + 2] = static_cast<std::uint8_t>(OverWhite(px[red * v.channelStride], a));
            }
        } else {
            for (int x = 0; x < v.width; ++x) {
                const std::uint8_t* px = src + x * v.pixelStride;
                dst[3 * x] = px[blue * v.channelStride];
                dst[3 * x + 1] = px[v.channelStride];
                dst[3 * x + 2] = px[red * v.channelStride];
            }
        }
    }
    return seen;
}

// ValueError when a 16-bit array held a value its `bits` do not reach.
void CheckFits(const ArrayView& v, std::uint32_t seen) {
    const std::uint32_t largest = (std::uint32_t{1} << v.bits) - 1;
    if (v.wide && seen > largest) {
        throw py::value_error("image holds the value " + std::to_string(seen) + ", above " + std::to_string(largest) +
                              ", the largest of " + std::to_string(v.bits) + " bits (bits=" +
                              std::to_string(v.bits) + "; a 16-bit camera's values need bits=16)");
    }
}

// Pictures up to this many bytes are copied into a buffer each thread keeps
// between calls: no allocation and no whitening of a new picture per call.
constexpr std::size_t kKeptInputBytes = std::size_t{16} << 20;

// Runs `work` on the array's pixels as a Picture, with the GIL released.
template <typename Work>
auto WithPicture(const ImageArray& image, bool bgr, Work work) {
    const ArrayView view = ViewOf(image);
    std::uint32_t seen = 0;
    std::optional<decltype(work(std::declval<const Picture&>()))> result;
    {
        py::gil_scoped_release release;
        const std::size_t bytes = static_cast<std::size_t>(view.width) * view.height * 3;
        const auto run = [&](Picture& picture) {
            seen = CopyIntoPicture(view, bgr, picture);
            const std::uint32_t largest = (std::uint32_t{1} << view.bits) - 1;
            if (!view.wide || seen <= largest) result.emplace(work(picture));
        };
        if (bytes > kKeptInputBytes) {
            Picture picture(view.width, view.height);
            run(picture);
        } else {
            thread_local Picture kept;
            kept.setPixelFormat(PixelFormat::Bit24);  // as Picture(width, height) has it
            kept.setSize(view.width, view.height);  // keeps the buffer when the size stays
            run(kept);
        }
    }
    CheckFits(view, seen);
    return std::move(*result);
}

Picture ToPicture(const ImageArray& image, bool bgr) {
    const ArrayView view = ViewOf(image);
    std::uint32_t seen = 0;
    Picture picture(view.width, view.height);
    {
        py::gil_scoped_release release;
        seen = CopyIntoPicture(view, bgr, picture);
    }
    CheckFits(view, seen);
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
                 const std::string& methodName, py::handle bits) {
    const ImageArray array = CheckedImage(image, bits);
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

// The picture the methods see for an array, back as an (H, W, 3) array.
py::array AsColour(py::handle image, const std::string& channels, py::handle bits) {
    const ImageArray array = CheckedImage(image, bits);
    const bool bgr = ParseChannels(channels);
    return ToArray(ToPicture(array, bgr), bgr);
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
          py::arg("keep") = py::tuple(), py::arg("method") = "two-stage", py::arg("bits") = py::none());
    m.def("analyse_file", &AnalyseFile, py::arg("path"), py::arg("plus") = 0, py::arg("channels") = "rgb",
          py::arg("keep") = py::tuple(), py::arg("method") = "two-stage");
    m.def("as_colour", &AsColour, py::arg("image"), py::arg("channels") = "rgb", py::arg("bits") = py::none());
    m.attr("PICTURE_NAMES") = py::make_tuple("hue", "rows", "columns", "overlay", "smoothed");
    m.attr("MAX_PLUS") = inputs::kMaxPlus;
    m.attr("MAX_JOBS") = inputs::kMaxJobs;
    m.def("_time_core", &TimeCore, py::arg("image"), py::arg("plus") = 0, py::arg("repeats") = 10);
}

}  // namespace velmora::python
