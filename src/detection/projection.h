#pragma once
// Integral projections of the hue picture and the centre estimate.

#include <cstdint>
#include <vector>

#include "platform/canvas.h"
#include "platform/picture.h"

namespace velmora {

struct Projections {
    // Raw sums, 64 bits wide: a row of more than 8 421 504 white pixels would
    // overflow 32 bits.
    std::vector<std::int64_t> rowSums;     // sum of the gray levels of each row i, 0 .. h - 1
    std::vector<std::int64_t> columnSums;  // sum of each column j, 0 .. w - 1
    int centreX = -1;  // leftmost column with the largest sum div 100
    int centreY = -1;  // topmost row with the largest sum div 100
};

// Sums over the w x h pixels of `hue` (gray levels; a pixel outside `hue`
// counts 255). w and h are the original picture's size; negative counts as 0.
Projections ComputeProjections(const Picture& hue, int w, int h);

// The projections of the hue picture of `original` without making the
// picture: the hue bytes of each row are summed as they are computed. The
// same as ComputeProjections(hue, w, h) after SplitHueChannel(original, hue).
Projections ProjectHue(const Picture& original);

// The scaled sum that is plotted and compared: sum div 100.
int ScaledSum(std::int64_t sum);

// The pictures one press of "IPF" draws.
struct ProjectionPlots {
    Picture& rows;       // Image3: the row projection
    Picture& columns;    // Image4: the column projection
    Picture& overlay;    // Image6: copy of the original with both plots and the cross
};

// Everything "IPF" does to pictures, in order: the plots are sized to
// `plotWidth` x `plotHeight` and cleared white, the overlay becomes a copy of
// `original`, both projections are drawn (black on the plots, lime on the
// overlay) and the white cross is drawn at the estimate. Returns the
// projections with the estimate. `original` and `hue` are read before anything
// is drawn; the three plots must be pictures of their own.
Projections RunIntegralProjections(const Picture& original, const Picture& hue, int plotWidth,
                                   int plotHeight, ProjectionPlots plots);

}  // namespace velmora
