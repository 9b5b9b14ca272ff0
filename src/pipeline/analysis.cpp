#include "pipeline/analysis.h"

#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/error.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora {

Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options) {
    Analysis a;
    a.width = original.width();
    a.height = original.height();
    AnalysisPictures& p = a.pictures;
    Picture hue, smoothed;
    try {
        // "Split H Chanel"
        SplitHueChannel(original, hue);
        // "IPF": the plots get the size of their slots, which the layout made
        // the original's. Only the estimate is needed when nothing is kept.
        const Projections ipf = options.keepPictures
                                    ? RunIntegralProjections(original, hue, a.width, a.height,
                                                             {p.rows, p.columns, p.overlay})
                                    : ComputeProjections(hue, a.width, a.height);
        a.ipfCentre = {ipf.centreX, ipf.centreY};
        a.projectionsDone = true;
        // "changed miedian filter" into a slot that holds no picture yet, then "+".
        SmoothPicture(original, smoothed);
        for (int i = 0; i < options.plusPasses; ++i) SmoothPicture(smoothed, smoothed);
        a.smoothingDone = true;
        // "refinig"
        a.centre = RefineCentre(smoothed, a.ipfCentre);
        a.radius = EstimateRadius(smoothed, a.centre,
                                  [&](int radius, int count) { a.radiusLog.emplace_back(radius, count); });
    } catch (const Error& e) {
        a.error = e.what();
        if (a.error.empty()) a.error = "Unknown error";
    }
    if (options.keepPictures) {
        p.hue = std::move(hue);
        p.smoothed = std::move(smoothed);
    }
    return a;
}

}  // namespace velmora
