// Step 5: a fit's score on the working copy, and its outline refined on the
// full-resolution picture.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Score: the outline sampled at 32 angles; inside on three rings (shares of
// the way out from the centre), outside on two rings a margin apart (12 % of
// the radius, at least 1.5 working pixels).
constexpr int kScoreAngles = 32;
constexpr double kInsideRings[] = {0.3, 0.55, 0.8};
constexpr double kMinMargin = 0.12;
constexpr double kMarginPixels = 1.5;
// Outline points within half a pixel of the lid's line count as hidden.
constexpr double kLidHideMargin = 0.5;
// Evenness: the inside's mean deviation from its median, weighed twice
// against the contrast.
constexpr double kEvenWeight = 2.0;
// A valid fit: at least 40 % of the visible outline clearly brighter
// outside, 30 % of the rays on it, axes at most 2.4 : 1, the minor semi-axis
// at least 0.6 of the smallest radius, the major at most 1.4 times the
// largest, at least 8 inside samples.
constexpr double kMinRoundFrac = 0.4;
constexpr double kMinSupport = 0.3;
constexpr double kMaxAspect = 2.4;
constexpr double kMinMinorShare = 0.6;
constexpr double kMaxMajorFactor = 1.4;
constexpr int kMinInsideSamples = 8;
// The size factor r / (r + 3): small specks score less.
constexpr double kSizeHalfPoint = 3.0;
// Contrast counts up to three clear steps.
constexpr double kClearSteps = 3;
// Darkness: 1 / (1 + 4 x the share of the picture darker than the inside).
constexpr double kDarkRankWeight = 4.0;
// Weber contrast that counts in full.
constexpr double kFullWeber = 0.3;

// Refinement: one ray every 4 pixels of the outline, 32 to 64 rays; each
// reads a window of 30 % of the radius (2.5 px at least, 60 % at most) on
// either side of the ellipse, sampled every half pixel, three samples wide
// (the ray and one pixel either side of it).
constexpr double kRefineRaySpacing = 4;
constexpr int kRefineMinRays = 32;
constexpr int kRefineMaxRays = 64;
constexpr double kRefineWindow = 0.3;
constexpr double kRefineMinWindow = 2.5;
constexpr double kRefineMaxWindow = 0.6;
// Rays within a pixel of the lid's line are hidden.
constexpr double kRefineLidMargin = 1.0;
// The outer quarter of the window gives the outside level; it must be 0.6
// of a clear step above the inside.
constexpr double kRefineMinStep = 0.6;
// Gradients are read 1.5 px either side of the edge.
constexpr double kGradientReach = 1.5;
constexpr double kRefineSampleStep = 0.5;
// Two rounds of inliers: within 12 % of the radius (at least 1.5 px), then
// 5 % (at least 0.8 px); the gradient within about 37 degrees of the normal
// (cos^2 0.64); at least 12 inliers and 2 fifths of the rays. The first
// round's inliers give the outline support.
struct RefineRound {
    double share, minimum;
};
constexpr RefineRound kRefineRounds[] = {{0.12, 1.5}, {0.05, 0.8}};
constexpr double kNormalAgreeCos2 = 0.64;
constexpr int kRefineMinShareFifths = 2;
// The refined outline is kept when its centre and radius moved at most a
// quarter radius plus a pixel.
constexpr double kRefineMaxMove = 0.25;

// Dark beyond the outline: rings at these multiples of the ellipse, 64
// points each; a point is dark below the inside level plus 0.6 of a clear
// step.
constexpr double kBeyondRings[] = {1.3, 1.6, 2.0};
constexpr int kBeyondPoints = 64;
constexpr double kBeyondStep = 0.6;
// Darker than the inside (a clear step below it): read on the nearest two
// of those rings.
constexpr int kDarkerRings = 2;

// The surround beside an outline (SurroundRise): 32 directions, four
// points in each at these multiples of the outline's distance.
constexpr int kSurroundDirections = 32;
constexpr double kSurroundReach[] = {1.4, 1.7, 2.0, 2.3};

// Cosine and sine of the score's angles, of the refinement's ray angles
// for each number of rays and of the directions the rings beyond the
// outline are read in (2 pi k / n, as the loops would work them out).
struct AngleTables {
    std::array<double, kScoreAngles> scoreCos, scoreSin;
    std::array<double, kBeyondPoints> beyondCos, beyondSin;
    // rayCos[n - kRefineMinRays][k] for n rays.
    std::array<std::array<double, kRefineMaxRays>, kRefineMaxRays - kRefineMinRays + 1> rayCos, raySin;
    AngleTables() {
        for (int k = 0; k < kScoreAngles; ++k) {
            const double t = 2 * kPi * k / kScoreAngles;
            scoreCos[k] = std::cos(t);
            scoreSin[k] = std::sin(t);
        }
        for (int k = 0; k < kBeyondPoints; ++k) {
            const double th = 2 * kPi * k / kBeyondPoints;
            beyondCos[k] = std::cos(th);
            beyondSin[k] = std::sin(th);
        }
        for (int n = kRefineMinRays; n <= kRefineMaxRays; ++n) {
            for (int k = 0; k < n; ++k) {
                const double th = 2 * kPi * k / n;
                rayCos[n - kRefineMinRays][k] = std::cos(th);
                raySin[n - kRefineMinRays][k] = std::sin(th);
            }
        }
    }
};
const AngleTables kAngles;

}  // namespace

// Step 5: score of a fitted ellipse on the working copy.
void Score(const SearchContext& ctx, Fit& fit) {
    const GrayImage& img = *ctx.img;
    const Ellipse& e = fit.e;
    const double r = 0.5 * (e.a + e.b);
    std::array<float, 3 * kScoreAngles + 1> inside{};
    int nIn = 0;
    inside[nIn++] = Sample(img, static_cast<float>(e.cx), static_cast<float>(e.cy));
    const double margin = std::max(kMinMargin, kMarginPixels / r);
    const int nAng = kScoreAngles;
    std::array<float, nAng> outs{};
    std::array<bool, nAng> outValid{};
    int nValid = 0, nHidden = 0;
    const PlacedEllipse placed(e);
    for (int k = 0; k < nAng; ++k) {
        const Point p = placed.pointAt(kAngles.scoreCos[k], kAngles.scoreSin[k]);
        const double ux = p.x - e.cx, uy = p.y - e.cy;
        // Behind the lid: hidden, neither for nor against the fit.
        auto hidden = [&](double x, double y) {
            return fit.lid && (x - fit.lidX) * fit.lidNx + (y - fit.lidY) * fit.lidNy > -kLidHideMargin;
        };
        if (hidden(p.x, p.y)) {
            ++nHidden;
            const double s = kInsideRings[0];
            if (!hidden(e.cx + s * ux, e.cy + s * uy)) {
                const double x = e.cx + s * ux, y = e.cy + s * uy;
                if (x >= 0 && y >= 0 && x <= img.width - 1 && y <= img.height - 1) {
                    inside[nIn++] = Sample(img, static_cast<float>(x), static_cast<float>(y));
                }
            }
            continue;
        }
        for (double s : kInsideRings) {
            const double x = e.cx + s * ux, y = e.cy + s * uy;
            if (x < 0 || y < 0 || x > img.width - 1 || y > img.height - 1 || hidden(x, y)) continue;
            // A filled glint is neither the pupil's level nor another's.
            if (ctx.glints && ctx.glints->at(static_cast<int>(x + 0.5), static_cast<int>(y + 0.5))) continue;
            inside[nIn++] = Sample(img, static_cast<float>(x), static_cast<float>(y));
        }
        float o = 0;
        int no = 0;
        for (double s : {1.0 + margin, 1.0 + 2 * margin}) {
            const double x = e.cx + s * ux, y = e.cy + s * uy;
            if (x < 0 || y < 0 || x > img.width - 1 || y > img.height - 1) continue;
            o += Sample(img, static_cast<float>(x), static_cast<float>(y));
            ++no;
        }
        outValid[k] = no > 0;
        if (no > 0) {
            outs[k] = o / no;
            ++nValid;
        }
    }
    std::sort(inside.begin(), inside.begin() + nIn);
    const float med = inside[nIn / 2];
    double dev = 0;
    for (int i = 0; i < nIn; ++i) dev += std::abs(inside[i] - med);
    dev /= nIn;
    std::array<float, nAng> c{};
    int nc = 0, bright = 0;
    for (int k = 0; k < nAng; ++k) {
        if (!outValid[k]) continue;
        c[nc++] = outs[k] - med;
        if (outs[k] - med >= ctx.delta) ++bright;
    }
    fit.inMed = med;
    if (nc == 0) return;
    // Only the middle one counts: no need to sort the rest.
    std::nth_element(c.begin(), c.begin() + nc / 2, c.begin() + nc);
    fit.contrast = c[nc / 2];
    // At most half the outline may hide behind a lid.
    fit.roundFrac = static_cast<double>(bright) / std::max(nAng / 2, nAng - nHidden);
    fit.even = 1.0 / (1.0 + kEvenWeight * dev / std::max(fit.contrast, ctx.delta));
    const double aspect = std::max(e.a, e.b) / std::min(e.a, e.b);
    fit.valid = fit.contrast >= ctx.delta && fit.roundFrac >= kMinRoundFrac && fit.support >= kMinSupport &&
                aspect <= kMaxAspect && std::min(e.a, e.b) >= kMinMinorShare * ctx.rMin && r >= ctx.rMinValid &&
                std::max(e.a, e.b) <= kMaxMajorFactor * ctx.rMax && nValid >= nAng / 2 &&
                nIn >= kMinInsideSamples;
    // Small dark specks (a lash clump, a corner) outline as easily as a
    // pupil does; the size factor leans towards the larger of equals.
    const double sizeFactor = r / (r + kSizeHalfPoint);
    // A clear step is enough: beyond three times the noise-bound step more
    // contrast says nothing (lashes on the sclera have more than any pupil).
    const double clear = std::min(1.0, fit.contrast / (kClearSteps * ctx.delta));
    // The pupil is among the darkest parts of the picture.
    const double rank = ctx.cdf[std::clamp(static_cast<int>(med), 0, 255)];
    const double darkFactor = 1.0 / (1.0 + kDarkRankWeight * rank);
    // Weber contrast: a pupil is dark against its surround, not just a
    // little darker than a bright surround (a shadow, a pore, a lash root).
    const double weber = fit.contrast / (med + fit.contrast + 1.0);
    const double weberFactor = std::min(1.0, weber / kFullWeber);
    fit.contrastShare = clear;
    fit.score = clear * fit.roundFrac * fit.roundFrac * fit.support * fit.even * sizeFactor * darkFactor *
                weberFactor;
}

namespace {

// Mean of the largest channel around a full-resolution point (bilinear).
float MaxChannel(const Picture& pic, double x, double y) {
    x = std::clamp(x, 0.0, pic.width() - 1.0);
    y = std::clamp(y, 0.0, pic.height() - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, pic.width() - 1), y1 = std::min(y0 + 1, pic.height() - 1);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    auto m = [&](int px, int py) {
        const std::uint8_t* p = pic.row(py) + 3 * px;
        return static_cast<float>(std::max(p[0], std::max(p[1], p[2])));
    };
    const float top = m(x0, y0) + fx * (m(x1, y0) - m(x0, y0));
    const float bottom = m(x0, y1) + fx * (m(x1, y1) - m(x0, y1));
    return top + fy * (bottom - top);
}

}  // namespace

namespace {

// The share of the ring at `scale` times the ellipse (64 points, the
// outline's distance from the centre in each direction in `along`) whose
// largest channel is below `level`; -1 when the whole ring lies outside the
// picture.
double RingShareBelow(const Picture& pic, const Ellipse& e, const std::array<double, kBeyondPoints>& along,
                      double scale, double level) {
    int n = 0, below = 0;
    for (int k = 0; k < kBeyondPoints; ++k) {
        const double dx = kAngles.beyondCos[k], dy = kAngles.beyondSin[k];
        const double t = scale * along[k];
        const double x = e.cx + t * dx, y = e.cy + t * dy;
        if (!(x >= 0 && y >= 0 && x <= pic.width() - 1 && y <= pic.height() - 1)) continue;
        ++n;
        below += MaxChannel(pic, x, y) < level;
    }
    return n > 0 ? static_cast<double>(below) / n : -1.0;
}

// The outline's distance from the centre in each of the rings' directions.
std::array<double, kBeyondPoints> OutlineAlong(const Ellipse& e) {
    const PlacedEllipse placed(e);
    std::array<double, kBeyondPoints> along;
    for (int k = 0; k < kBeyondPoints; ++k) along[k] = placed.radiusAlong(kAngles.beyondCos[k], kAngles.beyondSin[k]);
    return along;
}

}  // namespace

double DarkBeyond(const Picture& pic, const Ellipse& e, double inside, double delta) {
    const double level = inside + kBeyondStep * delta;
    const std::array<double, kBeyondPoints> along = OutlineAlong(e);
    double least = 1;
    for (const double s : kBeyondRings) {
        const double share = RingShareBelow(pic, e, along, s, level);
        if (share >= 0) least = std::min(least, share);
    }
    return least;
}

double DarkerBeyond(const Picture& pic, const Ellipse& e, double inside, double delta) {
    const std::array<double, kBeyondPoints> along = OutlineAlong(e);
    double least = 1;
    bool any = false;
    for (int ring = 0; ring < kDarkerRings; ++ring) {
        const double share = RingShareBelow(pic, e, along, kBeyondRings[ring], inside - delta);
        if (share < 0) continue;
        least = std::min(least, share);
        any = true;
    }
    return any ? least : 0.0;
}

SurroundRises SurroundRise(const GrayImage& img, const Ellipse& e, double inside) {
    const PlacedEllipse placed(e);
    std::array<float, kSurroundDirections> level{};
    std::array<bool, kSurroundDirections> read{};
    for (int k = 0; k < kSurroundDirections; ++k) {
        const double th = 2 * kPi * k / kSurroundDirections;
        const double dx = std::cos(th), dy = std::sin(th);
        const double along = placed.radiusAlong(dx, dy);
        std::array<float, std::size(kSurroundReach)> v{};
        int n = 0;
        for (const double s : kSurroundReach) {
            const double x = e.cx + s * along * dx, y = e.cy + s * along * dy;
            if (!(x >= 0 && y >= 0 && x <= img.width - 1 && y <= img.height - 1)) continue;
            v[n++] = Sample(img, static_cast<float>(x), static_cast<float>(y));
        }
        if (n == 0) continue;
        for (int i = 1; i < n; ++i) {
            for (int j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
        }
        level[k] = n % 2 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
        read[k] = true;
    }
    double least = 1e9, most = -1e9;
    constexpr int kHalf = kSurroundDirections / 2;
    for (int k = 0; k < kHalf; ++k) {
        if (!read[k] && !read[k + kHalf]) continue;
        const float lighter = std::max(read[k] ? level[k] : 0.0f, read[k + kHalf] ? level[k + kHalf] : 0.0f);
        least = std::min(least, static_cast<double>(lighter));
        most = std::max(most, static_cast<double>(lighter));
    }
    if (least >= 1e9) return {};
    return {least - inside, most - inside};
}

// Step 5, last part: the outline again on the full-resolution picture, near
// the fitted one, for a sub-pixel centre and radii.
// `support` gets the fraction of the visible outline (rays not behind the
// lid `hide`, when it has one, nor across a glint without an edge point)
// with an edge on the ellipse whose gradient agrees with the outline's
// normal.
Ellipse Refine(const Picture& pic, const Ellipse& e, double inside, double delta, const Fit& hide,
               const MaskInPicture& glints, std::vector<Point>& pts, double& support) {
    const double r = 0.5 * (e.a + e.b);
    const int n = std::clamp(static_cast<int>(2 * kPi * r / kRefineRaySpacing), kRefineMinRays, kRefineMaxRays);
    pts.clear();
    std::vector<float> prof;
    std::array<bool, kRefineMaxRays> onGlint{};  // per point: its ray crossed a glint
    int visible = 0, glinted = 0;
    const PlacedEllipse placed(e);
    for (int k = 0; k < n; ++k) {
        const double dx = kAngles.rayCos[n - kRefineMinRays][k], dy = kAngles.raySin[n - kRefineMinRays][k];
        const double tp = placed.radiusAlong(dx, dy);
        if (hide.lid && (e.cx + tp * dx - hide.lidX) * hide.lidNx + (e.cy + tp * dy - hide.lidY) * hide.lidNy >
                            -kRefineLidMargin)
            continue;
        ++visible;
        const double w = std::min(std::max(kRefineMinWindow, kRefineWindow * tp), kRefineMaxWindow * tp);
        const double t0 = tp - w, t1 = tp + w;
        prof.clear();
        bool glint = false;
        for (double t = t0; t <= t1 + 1e-9; t += kRefineSampleStep) {
            const double px = e.cx + t * dx, py = e.cy + t * dy;
            if (px < 0 || py < 0 || px > pic.width() - 1 || py > pic.height() - 1) break;
            glint = glint || glints.at(px, py);
            float v = MaxChannel(pic, px, py);
            v += MaxChannel(pic, px - dy, py + dx);
            v += MaxChannel(pic, px + dy, py - dx);
            prof.push_back(v / 3);
        }
        glinted += glint;
        const int m = static_cast<int>(prof.size());
        if (m < static_cast<int>((t1 - t0) / kRefineSampleStep)) continue;
        double outer = 0;
        int no = 0;
        for (int i = m * 3 / 4; i < m; ++i) {
            outer += prof[i];
            ++no;
        }
        outer /= std::max(1, no);
        if (outer - inside < kRefineMinStep * delta) continue;
        const float level = static_cast<float>(0.5 * (inside + outer));
        if (prof[0] >= level) continue;
        int j = 1;
        while (j < m && prof[j] < level) ++j;
        if (j >= m) continue;
        const float a = prof[j - 1], b = prof[j];
        const double frac = b > a ? (level - a) / (b - a) : 0.5;
        const double t = t0 + (j - 1 + frac) * kRefineSampleStep;
        const double px = e.cx + t * dx, py = e.cy + t * dy;
        const double gx = MaxChannel(pic, px + kGradientReach, py) - MaxChannel(pic, px - kGradientReach, py);
        const double gy = MaxChannel(pic, px, py + kGradientReach) - MaxChannel(pic, px, py - kGradientReach);
        onGlint[pts.size()] = glint;
        pts.push_back({px, py, gx, gy});
    }
    support = 0;
    const int minInliers = std::max(kMinOutlinePoints, n * kRefineMinShareFifths / 5);
    if (static_cast<int>(pts.size()) < minInliers) return e;
    Ellipse cur = e;
    for (const RefineRound& round : kRefineRounds) {
        const double tolK = round.share;
        std::vector<Point> in;
        int glintedIn = 0;
        const PlacedEllipse placedCur(cur);
        const double c = placedCur.c, sn = placedCur.s;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Point& p = pts[i];
            if (std::abs(placedCur.radialDistance(p.x, p.y)) > std::max(round.minimum, tolK * r)) continue;
            // The outline's outward normal and the gradient agree (a lid's
            // straight edge crossing the window does not).
            const double dx = p.x - cur.cx, dy = p.y - cur.cy;
            const double u = (c * dx + sn * dy) / (cur.a * cur.a), v = (-sn * dx + c * dy) / (cur.b * cur.b);
            const double nx = c * u - sn * v, ny = sn * u + c * v;
            const double dot = nx * p.gx + ny * p.gy;
            if (dot <= 0 || dot * dot < kNormalAgreeCos2 * (nx * nx + ny * ny) * (p.gx * p.gx + p.gy * p.gy)) continue;
            in.push_back(p);
            glintedIn += onGlint[i];
        }
        // A ray across a glint without an outline point is not counted
        // against the outline: the glint hid its edge.
        if (&round == &kRefineRounds[0])
            support = static_cast<double>(in.size()) / std::max(1, visible - (glinted - glintedIn));
        if (static_cast<int>(in.size()) < minInliers) break;
        auto f = FitEllipse(in);
        if (!f) break;
        cur = *f;
    }
    const double rNew = 0.5 * (cur.a + cur.b);
    if (std::hypot(cur.cx - e.cx, cur.cy - e.cy) > kRefineMaxMove * r + 1 ||
        std::abs(rNew - r) > kRefineMaxMove * r + 1) {
        return e;
    }
    return cur;
}

}  // namespace velmora::ellipse_detail
