#pragma once
// The window's typical run on one picture, without the window: the hue
// picture, the integral projections, the smoothing filter from the original,
// any number of extra in-place passes (the "+" button), then the refinement
// from the projections' estimate and the radius loop. The same routines the
// window's buttons call, in the same order, on pictures of the same sizes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/picture.h"

namespace velmora::batch {

// Everything one run produces. The pictures are the window's slots after the
// run: hue (Image2), rows (Image3), columns (Image4), smoothed (Image5),
// overlay (Image6).
struct Analysis {
    int width = 0;
    int height = 0;
    Picture hue;
    Picture rows;
    Picture columns;
    Picture overlay;
    Picture smoothed;
    Point ipfCentre{-1, -1};  // the projections' estimate (where the white circle goes)
    Point centre{-1, -1};     // the refined centre (where the aqua circle goes)
    int radius = 0;
    // (radius, bright-pixel count) for each radius tried, in order: the window's
    // radius log. Complete (21 entries) when the run succeeded.
    std::vector<std::pair<int, int>> radiusLog;

    // Set when a step failed ("Division by zero"): the run ended at that step,
    // as the window's handler does. The pictures made before the failure stay;
    // centre, radius and radiusLog hold what the failing step left.
    std::string error;
    bool ok() const { return error.empty(); }
    // Which pictures were finished before a failure.
    bool projectionsDone = false;
    bool smoothingDone = false;
};

// Runs Split, IPF, the smoothing filter, `plusPasses` presses of "+" and the
// refinement on `original` (any size, 24 bits a pixel). The plots are as large
// as the original, as the window's plots are on the first run after the
// picture was opened. A velmora::Error raised by a step ends the run and is
// recorded in Analysis::error; nothing is thrown for it.
Analysis AnalysePicture(const Picture& original, int plusPasses = 0);

// The original with the markers as the window shows them after the run: the
// white 20 x 20 circle around the projections' estimate, then the aqua 2r x 2r
// circle of the pupil over it. Each is the 1-pixel outline of the circle
// inscribed in its box, drawn without antialiasing and clipped to the picture.
Picture DrawResult(const Picture& original, const Analysis& analysis);

// The pictures --save writes for input stem S, as "S.<suffix>.bmp", in this order.
inline constexpr const char* kSavedSuffixes[] = {"hue", "rows", "columns", "overlay", "smoothed", "result"};

// "<stem>.<suffix>.bmp" inside `directory`. `stem` is a file-name part and
// never holds a separator, so the path stays inside the directory.
std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix);

// Writes the 24-bit BMP files of the pictures the run finished (all six when
// it succeeded; the result picture only then). Throws Error on a write failure.
void SaveAnalysis(const std::filesystem::path& directory, const std::string& stem,
                  const Picture& original, const Analysis& analysis);

}  // namespace velmora::batch
