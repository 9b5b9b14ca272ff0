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

// The buffers of the run that a caller keeps from picture to picture (each
// batch worker keeps one), so that a run on a picture of a size met before
// allocates no picture memory. Holds nothing a result depends on: a run gives
// the same Analysis with a new workspace or one used before, for any picture.
// One workspace serves one run at a time.
class AnalysisWorkspace {
public:
    AnalysisWorkspace() = default;
    AnalysisWorkspace(const AnalysisWorkspace&) = delete;
    AnalysisWorkspace& operator=(const AnalysisWorkspace&) = delete;

private:
    friend Analysis AnalysePicture(const Picture&, const AnalysisOptions&, AnalysisWorkspace&);
    Picture smoothed_;  // the whole smoothed picture, when "+" is pressed
    Picture window_;    // the smoothed values around the estimate, otherwise
};

// Runs the typical run on `original` (any size, 24 bits a pixel). A
// velmora::Error raised by a step ends the run and is recorded in
// Analysis::error; nothing is thrown for it (std::bad_alloc still is).
//
// Without keepPictures the run takes the lean path, with the same numbers and
// the same errors: nothing is drawn, the projections are summed while the hue
// is computed (no hue picture), and with no "+" press only the part of the
// smoothed picture the refinement and the radius loop read is computed (a "+"
// press is a running filter over the whole picture, so with presses the
// whole smoothed picture is made, in the workspace's buffer).
Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options,
                        AnalysisWorkspace& workspace);
// The same with a workspace of its own.
Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options = {});

}  // namespace velmora
