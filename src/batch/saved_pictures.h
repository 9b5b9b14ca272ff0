#pragma once
// The pictures --save writes: the typical run's intermediate pictures and
// the result picture, the original with both markers as the window shows
// them after the run.

#include <filesystem>
#include <string>

#include "pipeline/analysis.h"
#include "platform/picture.h"

namespace velmora::batch {

// The original with the markers as the window shows them after the run: the
// white 20 x 20 circle around the projections' estimate, then the aqua 2r x 2r
// circle of the pupil over it (only after a run that succeeded). Each is the
// 1-pixel outline of the circle inscribed in its box, drawn without
// antialiasing and clipped to the picture.
Picture DrawResult(const Picture& original, const Analysis& analysis);

// The pictures --save writes for input stem S, as "S.<suffix>.bmp", in this order.
inline constexpr const char* kSavedSuffixes[] = {"hue", "rows", "columns", "overlay", "smoothed", "result"};

// "<stem>.<suffix>.bmp" inside `directory`. `stem` is a file-name part and
// never holds a separator, so the path stays inside the directory.
std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix);

// Writes the 24-bit BMP files of the pictures the run finished (all six when
// it succeeded; the result picture only then). The analysis must have kept
// its pictures. Throws Error on a write failure.
void SaveAnalysis(const std::filesystem::path& directory, const std::string& stem,
                  const Picture& original, const Analysis& analysis);

}  // namespace velmora::batch
