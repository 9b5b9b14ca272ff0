// Step 4: one candidate's outline: rays, the lid split off, a robust ellipse
// fit, recentred until it settles; then scored.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Rounds of rays and fit, each from the last fit's centre.
constexpr int kFitRounds = 3;
// RANSAC: an inlier lies within 6 % of the mean ray length (at least 0.6
// working pixels) of the ellipse; 24 rounds at most, done once 90 % agree.
constexpr double kInlierShare = 0.06;
constexpr double kMinInlierTolerance = 0.6;
constexpr int kRansacRounds = 24;
constexpr double kRansacGoodFraction = 0.9;
// A lid's points: at least half inside the fit, at most a quarter outside.
constexpr int kLidInsideParts = 2;
constexpr int kLidOutsideParts = 4;
// The fit has settled when its centre moved at most 15 % of its radius (or
// a pixel); a fit whose radius passes twice the largest pupil's is lost.
constexpr double kSettledShare = 0.15;
constexpr double kMaxRadiusFactor = 2;
// Recentring stops when the centre lies within a quarter radius of the lid.
constexpr double kLidCentreShare = 0.25;

}  // namespace

bool FitCandidate(const SearchContext& ctx, const Candidate& cand, std::uint64_t seed, Fit& out) {
    auto& pts = ctx.buf->points;
    auto& lid = ctx.buf->lidPoints;
    double x0 = cand.x, y0 = cand.y, r0 = std::max(cand.r, ctx.rMin);
    std::optional<RobustFit> fit, bestFit;
    Fit lidOf, bestLid;
    int bestHidden = 0;
    for (int iter = 0; iter < kFitRounds; ++iter) {
        CastRays(ctx, x0, y0, r0, pts);
        EDBG("  iter %d from %.1f,%.1f r0=%.1f: %zu points\n", iter, x0, y0, r0, pts.size());
        if (pts.size() < static_cast<std::size_t>(kMinOutlinePoints)) return false;
        lidOf = Fit{};
        SplitLidRun(ctx, pts, lid, lidOf);
        DropStraightRuns(ctx, x0, y0, pts);
        double meanR = 0;
        for (const Point& p : pts) meanR += std::sqrt((p.x - x0) * (p.x - x0) + (p.y - y0) * (p.y - y0));
        meanR /= pts.size();
        const double tol = std::max(kMinInlierTolerance, kInlierShare * meanR);
        fit = FitEllipseRansac(pts, tol, kRansacRounds, seed + iter, kRansacGoodFraction);
        if (!fit) return false;
        int hidden = 0;
        if (lidOf.lid) {
            // The lid's points must lie inside the pupil's ellipse (the lid
            // hides its far part); on it, they were the outline's flat side
            // after all; outside it, the fit is smaller than the dark region
            // it should bound.
            int inside = 0, on = 0, outside = 0;
            const PlacedEllipse placed(fit->ellipse);
            for (const Point& p : lid) {
                const double d = placed.radialDistance(p.x, p.y);
                if (d < -tol) ++inside;
                else if (d <= tol) ++on;
                else ++outside;
            }
            const int nl = static_cast<int>(lid.size());
            if (kLidInsideParts * inside < nl || kLidOutsideParts * outside > nl) {
                EDBG("  lid rejected: in %d on %d out %d\n", inside, on, outside);
                pts.insert(pts.end(), lid.begin(), lid.end());
                lidOf.lid = false;
                fit = FitEllipseRansac(pts, tol, kRansacRounds, seed + iter, kRansacGoodFraction);
                if (!fit) return false;
            } else {
                hidden = inside;
            }
        }
        const Ellipse& e = fit->ellipse;
        EDBG("  fit %.1f,%.1f a=%.1f b=%.1f inl=%d hidden=%d\n", e.cx, e.cy, e.a, e.b, fit->inliers, hidden);
        // Recentring can lose a lid's straight run (too close to the new
        // centre to tell from a curve): keep the best-supported round.
        if (!bestFit || fit->inliers + hidden > bestFit->inliers + bestHidden) {
            bestFit = fit;
            bestLid = lidOf;
            bestHidden = hidden;
        }
        const double moved = std::hypot(e.cx - x0, e.cy - y0);
        const double r = 0.5 * (e.a + e.b);
        if (!(r > 0) || !std::isfinite(r) || moved <= std::max(1.0, kSettledShare * r)) break;
        if (e.cx < 0 || e.cy < 0 || e.cx > ctx.img->width - 1 || e.cy > ctx.img->height - 1) return false;
        if (r > ctx.rMax * kMaxRadiusFactor) return false;
        // Rays from behind the lid find nothing: stop at the visible part.
        if (lidOf.lid && (e.cx - lidOf.lidX) * lidOf.lidNx + (e.cy - lidOf.lidY) * lidOf.lidNy > -kLidCentreShare * r) break;
        x0 = e.cx;
        y0 = e.cy;
        r0 = r;
    }
    out = bestLid;
    out.e = bestFit->ellipse;
    // Rays where the outline passes under a glint count neither for it nor
    // against it (a quarter of them at most): the glint hid the edge.
    out.support = std::min(1.0, static_cast<double>(bestFit->inliers + bestHidden) /
                                    std::max(kRays * 3 / 4, kRays - UnderGlints(ctx, bestFit->ellipse)));
    Score(ctx, out);
    return out.valid;
}
}  // namespace velmora::ellipse_detail
