#pragma once
// The pictures --save writes: the two-stage method's intermediate pictures
// and the result picture, the original with the markers as the window shows
// them after the run.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "pipeline/analysis.h"
#include "pipeline/methods.h"
#include "platform/picture.h"
#include "qt/qt_module.h"

namespace velmora::inputs {

// The original with the markers as the window shows them after the run: the
// white 20 x 20 circle around the projections' estimate, then the aqua 2r x 2r
// circle of the pupil over it (only after a run that succeeded). Each is the
// 1-pixel outline of the circle inscribed in its box, drawn without
// antialiasing and clipped to the picture.
Picture DrawResult(const Picture& original, const Analysis& analysis);
// The result picture of a run: the two-stage markers as above when
// `twoStage` is not null, then the best pupil of each other method run, when
// it found one, as a yellow 1-pixel outline of its ellipse.
inline constexpr Rgb kEllipseMarkerColour{255, 255, 0};
Picture DrawResult(const Picture& original, const Analysis* twoStage, const PictureResult& result);

// The pictures --save writes for input stem S, as "S.<suffix>.bmp", in this order.
inline constexpr const char* kSavedSuffixes[] = {"hue", "rows", "columns", "overlay", "smoothed", "result"};

// "<stem>.<suffix>.bmp" inside `directory`. `stem` is a file-name part and
// never holds a separator, so the path stays inside the directory.
std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix);

// Writes `bytes` as the file `path`, whole or not at all: into `temporary`
// (created or truncated; a file of its own in the same directory), then
// renamed over `path`. On any failure (a full disk, a folder that cannot be
// written, a name taken by a folder) the temporary is removed, `path` is left
// as it was and Error("Cannot write file <path>") is thrown.
void WriteFileVia(const std::filesystem::path& path, const std::filesystem::path& temporary,
                  std::span<const std::uint8_t> bytes);

// WriteFileVia through a temporary name of its own next to `path`: a hidden
// name made of the file name, the process and a count, so that threads and
// processes writing into one folder never share one.
void WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes the 24-bit BMP files of the pictures a run finished, each whole or
// not at all (WriteFileWhole): with the two-stage method, the pictures it
// kept (all six when it succeeded; the result picture only then, or when
// another method ran too); without it, the result picture alone. The
// two-stage method must have kept its pictures. Throws Error on a write
// failure; the pictures written before it stay.
void SaveResult(const std::filesystem::path& directory, const std::string& stem, const Picture& original,
                const PictureResult& result);

}  // namespace velmora::inputs
