#include "pipeline/analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/error.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora {
namespace {

// How far from the projections' estimate the refinement and the radius loop
// read the smoothed picture. The refinement's discs (radius kRefineRadius)
// sit at most kSearchHalfWidth, and the reference kReferenceOffset, from the
// estimate in each direction; the radius loop's discs (up to kMaxRadius) sit
// on the refined centre, at most kSearchHalfWidth from the estimate. A disc
// of radius R reads rows and columns less than R from its centre.
constexpr int kRefinementReach = std::max(
    std::max(kReferenceOffset, kSearchHalfWidth) + kRefineRadius, kSearchHalfWidth + kMaxRadius);

// A smoothed picture of w x h before the filter writes its interior: its
// border is white, as in the empty slot the window smooths into. Only the
// border is painted; the interior (when there is one) is written whole.
void PrepareSmoothed(Picture& smoothed, int w, int h) {
    if (smoothed.width() != w || smoothed.height() != h) smoothed.setSizeForOverwrite(w, h);
    smoothed.setPixelFormat(PixelFormat::Bit24);
    if (w < 3 || h < 3) {
        smoothed.fill(clWhite);
        return;
    }
    std::memset(smoothed.row(0), 0xFF, smoothed.stride());
    std::memset(smoothed.row(h - 1), 0xFF, smoothed.stride());
    for (int y = 1; y < h - 1; ++y) {
        std::uint8_t* row = smoothed.row(y);
        std::memset(row, 0xFF, 3);
        std::memset(row + 3 * static_cast<std::size_t>(w - 1), 0xFF, 3);
    }
}

// The part of the smoothed picture of `original` (SmoothPicture into an
// empty slot) that lies in columns x0 .. x0 + window.width() - 1 and rows
// y0 .. y0 + window.height() - 1: interior pixels hold their 3 x 3 mean of
// all 27 bytes, border pixels stay white.
void SmoothWindow(const Picture& original, int x0, int y0, Picture& window) {
    const int w = original.width();
    const int h = original.height();
    for (int yy = 0; yy < window.height(); ++yy) {
        const int y = y0 + yy;
        std::uint8_t* out = window.row(yy);
        for (int xx = 0; xx < window.width(); ++xx) {
            const int x = x0 + xx;
            std::uint8_t gray = 0xFF;
            if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) {
                unsigned sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const std::uint8_t* p = original.row(y + dy) + 3 * static_cast<std::size_t>(x - 1);
                    for (int i = 0; i < 9; ++i) sum += p[i];
                }
                gray = static_cast<std::uint8_t>(sum / 27);
            }
            out[3 * xx] = out[3 * xx + 1] = out[3 * xx + 2] = gray;
        }
    }
}

// "refinig" on a smoothed picture: the refined centre, then the radius.
void Refine(const Picture& smoothed, Point estimate, Point offset, Analysis& a) {
    const Point local{estimate.x - offset.x, estimate.y - offset.y};
    const Point centre = RefineCentre(smoothed, local);
    a.centre = {centre.x + offset.x, centre.y + offset.y};
    a.radius = EstimateRadius(smoothed, centre,
                              [&](int radius, int count) { a.radiusLog.emplace_back(radius, count); });
}

// The run that keeps every picture, step by step as the window's buttons.
void RunKeepingPictures(const Picture& original, int plusPasses, Analysis& a) {
    AnalysisPictures& p = a.pictures;
    // "Split H Chanel"
    SplitHueChannel(original, p.hue);
    // "IPF": the plots get the size of their slots, which the layout made
    // the original's.
    const Projections ipf =
        RunIntegralProjections(original, p.hue, a.width, a.height, {p.rows, p.columns, p.overlay});
    a.ipfCentre = {ipf.centreX, ipf.centreY};
    a.projectionsDone = true;
    // "changed miedian filter" into a slot that holds no picture yet, then "+".
    PrepareSmoothed(p.smoothed, a.width, a.height);
    SmoothPicture(original, p.smoothed);
    for (int i = 0; i < plusPasses; ++i) SmoothPicture(p.smoothed, p.smoothed);
    a.smoothingDone = true;
    // "refinig"
    Refine(p.smoothed, a.ipfCentre, {0, 0}, a);
}

// The same numbers with nothing kept but what they need.
void RunLean(const Picture& original, int plusPasses, Picture& smoothed, Picture& window,
             Analysis& a) {
    const Projections ipf = ProjectHue(original);
    a.ipfCentre = {ipf.centreX, ipf.centreY};
    a.projectionsDone = true;
    if (plusPasses > 0) {
        PrepareSmoothed(smoothed, a.width, a.height);
        SmoothPicture(original, smoothed);
        for (int i = 0; i < plusPasses; ++i) SmoothPicture(smoothed, smoothed);
        a.smoothingDone = true;
        Refine(smoothed, a.ipfCentre, {0, 0}, a);
        return;
    }
    // Only the smoothed values the discs read: a window around the estimate,
    // cut to the picture. Counted on the window with the centres moved by its
    // offset, every disc gives the same count: where a disc reaches past the
    // window's edge, that edge is the picture's own (rows beyond it hold no
    // disc pixels, columns beyond it read as 255 in both).
    const std::int64_t cx = a.ipfCentre.x, cy = a.ipfCentre.y;
    const auto x0 = static_cast<int>(std::max<std::int64_t>(cx - kRefinementReach, 0));
    const auto y0 = static_cast<int>(std::max<std::int64_t>(cy - kRefinementReach, 0));
    const auto x1 = std::min<std::int64_t>(cx + kRefinementReach, a.width - 1);
    const auto y1 = std::min<std::int64_t>(cy + kRefinementReach, a.height - 1);
    window.setSizeForOverwrite(static_cast<int>(std::max<std::int64_t>(x1 - x0 + 1, 0)),
                               static_cast<int>(std::max<std::int64_t>(y1 - y0 + 1, 0)));
    window.setPixelFormat(PixelFormat::Bit24);
    SmoothWindow(original, x0, y0, window);
    a.smoothingDone = true;
    Refine(window, a.ipfCentre, {x0, y0}, a);
}

}  // namespace

Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options,
                        AnalysisWorkspace& workspace) {
    Analysis a;
    a.width = original.width();
    a.height = original.height();
    try {
        if (options.keepPictures) {
            RunKeepingPictures(original, options.plusPasses, a);
        } else {
            RunLean(original, options.plusPasses, workspace.smoothed_, workspace.window_, a);
        }
    } catch (const Error& e) {
        a.error = e.what();
        if (a.error.empty()) a.error = "Unknown error";
    }
    return a;
}

Analysis AnalysePicture(const Picture& original, const AnalysisOptions& options) {
    AnalysisWorkspace workspace;
    return AnalysePicture(original, options, workspace);
}

}  // namespace velmora
