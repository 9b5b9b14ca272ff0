#pragma once
// The typical run on one picture, defined once: "Split H Chanel", "IPF",
// "changed miedian filter", any number of "+" presses, then "refinig" from
// the projections' estimate. The same routines the window's buttons call, in
// the same order, on pictures of the same sizes; the batch tool, the
// benchmarks, the Python module and the video reader all call this.

#include <string>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/picture.h"

namespace velmora {

struct AnalysisOptions {
    int plusPasses = 0;         // presses of "+" after the smoothing filter
    bool keepPictures = false;  // keep the intermediate pictures (drawing the plots)
};

// The intermediate pictures, the window's slots after the run: hue (Image2),
// rows (Image3), columns (Image4), smoothed (Image5), overlay (Image6).
struct AnalysisPictures {
    Picture hue;
    Picture rows;
    Picture columns;
    Picture overlay;
    Picture smoothed;
};

// Everything one run produces.
struct Analysis {
    int width = 0;
    int height = 0;
    Point ipfCentre{-1, -1};  // the projections' estimate (where the white circle goes)
    Point centre{-1, -1};     // the refined centre (where the aqua circle goes)
    int radius = 0;
    // (radius, bright-pixel count) for each radius tried, in order: the window's
    // radius log. Complete (21 entries) when the run succeeded.
    std::vector<std::pair<int, int>> radiusLog;

    // Set when a step failed ("Division by zero"): the run ended at that step,
    // as the window's handler does. centre, radius and radiusLog hold what the
    // failing step left.
    std::string error;
    bool ok() const { return error.empty(); }
    // Which steps finished before a failure.
    bool projectionsDone = false;
    bool smoothingDone = false;

    // Only with AnalysisOptions::keepPictures: the pictures made before a
    // failure stay. The plots are as large as the original, as the window's
    // plots are on the first run after the picture was opened.
    AnalysisPictures pictures;
};

// Runs the typical run on `original` (any size, 24 bits a pixel). A
// velmora::Error raised by a step ends the run and is recorded in
// Analysis::error; nothing is thrown for it (std::bad_alloc still is).
// Without keepPictures nothing is drawn that the numbers do not need.
Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options = {});

}  // namespace velmora
