// Colour photographs: the iris first (its lateral outline against the white
// of the eye), bright reflections masked, then the pupil inside the iris.
//
// In visible light the strongest round edge is the limbus; the pupil's edge
// inside it may be faint (a dark brown iris). Both are found with a circular
// edge operator (the mean level along a circle, differentiated over the
// radius, maximised over centre and radius): it sums the whole outline, so
// an edge too faint for single rays still shows. The limbus is read on the
// smallest channel (white sclera bright, any iris colour dark) and only on
// its left and right arcs (lids cover the top and bottom); the pupil on the
// largest channel (a brown iris is bright in red, a blue one in every
// channel) round its whole outline, reflections left out.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ellipse/ellipse_steps.h"
#include "platform/pixel_rows.h"

namespace velmora::ellipse_detail {
namespace {

// A picture is a colour photograph when its pixels' channels differ by at
// least this much on average (gray and infrared pictures: 0, JPEG noise a
// level or two).
constexpr double kMinMeanChroma = 10;
// About this many pixels are read to decide it.
constexpr int kChromaSamples = 4096;

// Iris radii searched: from 2.5 times the smallest pupil radius (at least 5
// working pixels) to 0.6 of the working copy's shorter side (in a close-up
// the lids may cut off the iris's top and bottom; its limbus is read on its
// left and right).
constexpr double kIrisMinPupils = 2.5;
constexpr double kIrisMinRadius = 5;
constexpr double kIrisMaxShare = 0.6;
// The white of the eye: its smallest channel at least 0.65 of its largest
// (skin and coloured irises are further apart).
constexpr double kScleraWhiteness = 0.65;
// A limbus at least 1.8 times the best one's radius round it, with at least
// 40 % of its rise, is the iris round that pupil.
constexpr double kOuterIrisRatio = 1.8;
constexpr double kOuterIrisRise = 0.4;
// Refining the limbus: 96 directions (those in the lateral arcs used), each
// edge within 20 % of the operator's radius, rising at least half the
// operator's rise, its gradient at most 30 degrees off the direction (an
// iris 1.4 times as high as wide meets a direction 50 degrees off the
// horizontal 19 degrees off square; a lid's edge across the iris, nearly
// level, lies 40 degrees or more off it there); at least 8 of them; a point
// more than 4 % of the radius (at least a pixel) off the first circle
// dropped; the circle through them kept when its radius is within the band
// of the operator's and its centre within a quarter of the radius (the
// operator's circle, read on the side arcs, is least sure of its height).
constexpr int kLimbusRefineDirections = 96;
constexpr double kLimbusBand = 0.2;
constexpr double kLimbusRefineRise = 0.5;
constexpr double kLimbusSquare = 30;
constexpr int kLimbusRefineMinPoints = 8;
constexpr double kLimbusRefineTolerance = 0.04;
constexpr double kLimbusRefitShift = 0.25;
// The limbus as an ellipse (an eye turned to the side): its centre taken
// when it is 1.05 to 1.4 times as long as wide (an eye turned as much as
// about 45 degrees to the side), its long axis within 30 degrees of the
// vertical (turned up or down a little as well), and its points lie on it at
// most 0.8 as far off as on the circle.
constexpr double kLimbusMinTall = 1.05;
constexpr double kLimbusMaxTall = 1.4;
constexpr double kLimbusMaxTilt = 30;
constexpr double kLimbusEllipseFit = 0.8;
// An iris round a pupil: its limbus 1.6 to 4 pupil radii out, centred
// within a fifth of the pupil's radius of the pupil.
constexpr double kLimbusFromPupil = 1.6;
constexpr double kLimbusToPupil = 4.0;
constexpr double kLimbusOffset = 0.2;
// The usual iris radius, in pupil radii.
constexpr double kTypicalIris = 2.5;
// Directions of the operators (the limbus keeps those within its arcs) and
// radii per operator (at least a working pixel apart).
constexpr int kLimbusDirections = 32;
constexpr int kPupilDirections = 32;
constexpr double kRadiusSteps = 16;
// Iris candidates read (distinct ones: centres and radii 30 % apart), on a
// coarse grid a quarter radius apart; the best three climb.
constexpr std::size_t kIrisCandidates = 10;
constexpr double kSameStart = 0.3;
constexpr double kCoarseGrid = 0.25;
constexpr std::size_t kIrisClimbs = 10;
// Limbi round a dark piece of the iris: 2, 3 and 4 times its radius, their
// centres on a grid of 9 across (4 steps either side) and 3 down (a quarter
// of their radius apart); when none of them holds it, 5 to 15 times (a
// window's reflection may leave a piece a tenth of the iris's radius or
// less), their centres on a grid of 9 by 9.
constexpr double kEnclosingScales[] = {2, 3, 4};
constexpr double kWiderEnclosingScales[] = {5, 6, 8, 10, 12, 15};
constexpr int kEnclosingSteps = 4;
// Such a limbus is the iris when it is at least 1.8 times as wide as the
// piece and holds it (the piece may reach 0.15 of its radius past it: its
// outer rim is the limbus, and a piece up or down the side of a turned
// eye's iris, taller than wide, touches the limbus with its side but
// reaches past the circle through the iris's sides), and either its iris
// is as dark as the piece (within a clear step) and it rises at least 0.4
// of the piece's rise, or it rises at least a quarter more than the piece.
constexpr double kEnclosingRise = 1.25;
constexpr double kEnclosingSlack = 0.15;
// The limbus arcs: within 50 degrees of the horizontal, left and right.
constexpr double kLimbusArcDegrees = 50;
// The edge operator's difference: levels 1.5 working pixels outside the
// circle minus 1.5 inside (at least half a pixel apart on tiny circles).
constexpr double kEdgeReach = 1.5;
// Radii tried round a candidate: 0.6 to 1.5 of its radius.
constexpr double kIrisRadiusLow = 0.6;
constexpr double kIrisRadiusHigh = 1.5;
// Hill climbing: first step an eighth of the radius, halved down to half a
// pixel.
constexpr double kClimbFirstStep = 1.0 / 8;
constexpr double kClimbLastStep = 0.5;
constexpr int kClimbMaxMoves = 12;
// A limbus: both arcs rise by at least 2 clear steps of the smallest
// channel, and the ring outside (1.15 to 1.4 radii) is brighter than the
// iris (0.55 to 0.9 radii) by at least 3.
constexpr double kLimbusMinRise = 2.0;
constexpr double kLimbusMinContrast = 3.0;

// The pupil inside the iris: its centre within 0.35 iris radii of the
// iris's, its radius 0.17 to 0.75 iris radii (a pupil is at least about
// 2 mm across in an iris of 11.7 mm; a smaller dark spot is texture or the
// gap between reflections).
constexpr double kPupilCentreShare = 0.35;
constexpr double kPupilMinShare = 0.17;
constexpr double kPupilMaxShare = 0.75;
// Reflections: inside the iris, pixels of the smallest channel this many
// clear steps above the iris's median are bright reflections (windows,
// lamps), of any size; they are left out of the pupil's outline.
constexpr double kReflectionSteps = 3.0;
// A pupil edge: the circle operator's rise at least 1.5 clear steps and
// 1.5 times the iris texture's spread; the inside at least a clear step
// darker than the iris ring round it.
constexpr double kPupilMinRise = 1.0;
constexpr double kPupilMinTexture = 1.5;
// A circle at least 1.3 times as wide as the pupil found, as dark inside,
// at least a working pixel nearer the iris's centre and rising at least 0.7
// of its rise, or anywhere and rising more (the smaller read as far across
// its edge), is the whole pupil round a dark part of it.
constexpr double kWholeLarger = 1.3;
// A circle whose outline borders (or cuts into) the masked reflection over
// this share of its directions is only a lower bound of the pupil, which
// goes on under the reflection: a larger circle holding it (the smaller
// reaching at most kBorderSlack of the larger's radius past it) that rises
// at least kWholeRise as much and is as dark inside is the whole pupil.
constexpr double kBorderShare = 0.3;
constexpr double kBorderSlack = 0.15;
constexpr double kWholeNearer = 1;
constexpr double kWholeRise = 0.7;
// Round a known pupil whose outline shows this much (its share of the
// outline with a clear edge) nothing is looked for beyond its iris;
// otherwise the operator reads radii 0.8 r to 2.2 r round it.
constexpr double kWholeOutline = 0.85;
constexpr double kKnownLow = 0.8;
constexpr double kKnownHigh = 2.2;
// A pupil lies nearly at the iris's centre: within about half a millimetre
// in an iris 11.7 mm across, a tenth of its radius, a little more in an eye
// turned to the side. One found more than 0.13 iris radii off it is a dark
// piece of the pupil (the rest under a reflection or a haze), unless a
// limbus centred on it (within 0.05 iris radii) rises at least 0.8 as much
// as the iris's and its edge points, fitted, lie nearer centred on the
// pupil than on the iris: then the iris was misplaced, not the pupil.
constexpr double kOffCentre = 0.13;
// ... and at least 2 working pixels (a small iris's centre is known to
// about a pixel).
constexpr double kOffCentrePixels = 2;
constexpr double kConcentricShift = 0.05;
constexpr double kConcentricRise = 0.8;
// The pupil-to-iris ratio assumed when the pupil's edge cannot be seen.
constexpr double kTypicalPupilShare = 0.4;
// Confidences: an iris-centred estimate gets 0.46 to 0.55 by the limbus'
// strength, from an iris confidence of 0.5 (below it no pupil, but in a
// close-up whose limbus shows whole on both sides 0.46), and up to
// 0.65 when the limbus shows whole on both sides, inside the picture, and
// no other pupil was seen (its centre is then as sure as most pupils seen);
// a pupil seen inside the iris 0.5 to 1 by its edge's strength.
constexpr double kIrisOnlyMinIris = 0.5;
constexpr double kIrisOnlyLow = 0.46;
constexpr double kIrisOnlyHigh = 0.55;
constexpr double kIrisOnlyClearHigh = 0.65;
constexpr double kSeenLow = 0.5;

struct CircleEdge {
    double x = 0, y = 0, r = 0;
    double rise = -1e9;  // operator value: levels gained across the edge
};

// The circular edge operator on a polar sampling round a centre: for each
// of a set of directions the levels along the ray at radii rLo - reach ..
// rHi + reach; at each radius the rise across the circle (level `reach`
// outside minus `reach` inside) in each direction, and the median of those
// rises over a set of directions (robust to reflections, lashes and lids
// crossing a few of them). Directions that meet a masked pixel on the way
// are left out.
struct PolarOperator {
    const GrayImage* img = nullptr;
    const GrayImage* mask = nullptr;  // optional: reflections
    bool lateral = false;             // limbus: left and right arcs only, the smaller median counts
    std::vector<float> dx, dy;        // unit directions
    std::vector<float> levels;        // direction-major samples
    // Directions go on past masked samples where the mask ends below this
    // level (else they end at the first).
    bool pastMask = false;
    float resumeBelow = 0;
    std::vector<float> rises[2];      // per side

    void setDirections(bool lateralArcs, int count) {
        lateral = lateralArcs;
        dx.clear();
        dy.clear();
        const double sinLim = std::sin(kLimbusArcDegrees * kPi / 180);
        for (int k = 0; k < count; ++k) {
            const double th = 2 * kPi * (k + 0.5) / count;
            const double s = std::sin(th);
            if (lateral && std::abs(s) > sinLim) continue;
            dx.push_back(static_cast<float>(std::cos(th)));
            dy.push_back(static_cast<float>(s));
        }
    }

    CircleEdge at(double cx, double cy, double rLo, double rHi, double step, double reach) {
        CircleEdge best;
        best.x = cx;
        best.y = cy;
        const int nd = static_cast<int>(dx.size());
        const int reachSteps = std::max(1, static_cast<int>(std::lround(reach / step)));
        const double r0 = rLo - reachSteps * step;
        const int nr = static_cast<int>((rHi - rLo) / step) + 1 + 2 * reachSteps;
        if (nd == 0 || nr <= 2 * reachSteps || r0 < 0) return best;
        levels.assign(static_cast<std::size_t>(nd) * nr, std::nanf(""));
        const float w1 = static_cast<float>(img->width - 1), h1 = static_cast<float>(img->height - 1);
        for (int k = 0; k < nd; ++k) {
            float* row = levels.data() + static_cast<std::size_t>(k) * nr;
            bool inMask = false;
            for (int j = 0; j < nr; ++j) {
                const double r = r0 + j * step;
                const float x = static_cast<float>(cx + r * dx[k]), y = static_cast<float>(cy + r * dy[k]);
                if (x < 0 || y < 0 || x > w1 || y > h1) break;
                if (mask && mask->at(static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f))) {
                    if (!pastMask) break;
                    inMask = true;
                    continue;
                }
                const float v = Sample(*img, x, y);
                // Only where the reflection ends inside the pupil (darker
                // than the iris) does the direction go on.
                if (inMask && !(v < resumeBelow)) break;
                inMask = false;
                row[j] = v;
            }
        }
        for (int j = reachSteps; j + reachSteps < nr; ++j) {
            rises[0].clear();
            rises[1].clear();
            for (int k = 0; k < nd; ++k) {
                const float* row = levels.data() + static_cast<std::size_t>(k) * nr;
                const float in = row[j - reachSteps], out = row[j + reachSteps];
                if (std::isnan(in) || std::isnan(out)) continue;
                // Past the mask, no rise across a masked sample either.
                bool across = false;
                for (int i = j - reachSteps + 1; pastMask && i < j + reachSteps; ++i) {
                    across = across || std::isnan(row[i]);
                }
                if (across) continue;
                rises[lateral && dx[k] < 0 ? 1 : 0].push_back(out - in);
            }
            double rise;
            if (lateral) {
                // Each arc needs a third of its directions.
                if (rises[0].size() * 3 < static_cast<std::size_t>(nd) / 2 ||
                    rises[1].size() * 3 < static_cast<std::size_t>(nd) / 2)
                    continue;
                rise = std::min(MedianOf(rises[0]), MedianOf(rises[1]));
            } else {
                if (rises[0].size() * 2 < static_cast<std::size_t>(nd)) continue;
                rise = MedianOf(rises[0]);
            }
            if (rise > best.rise) {
                best.rise = rise;
                best.r = r0 + j * step;
            }
        }
        return best;
    }

    static double MedianOf(std::vector<float>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
};

// Hill climbing of an operator over the centre, from (x, y).
template <class Op>
CircleEdge Climb(double x, double y, double firstStep, double maxShift, Op op) {
    CircleEdge best = op(x, y);
    const double x0 = x, y0 = y;
    int moves = 0;
    for (double step = firstStep; step >= kClimbLastStep && moves < kClimbMaxMoves;) {
        CircleEdge next = best;
        constexpr int kMoves[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& m : kMoves) {
            const double nx = best.x + m[0] * step, ny = best.y + m[1] * step;
            if (std::hypot(nx - x0, ny - y0) > maxShift) continue;
            const CircleEdge c = op(nx, ny);
            if (c.rise > next.rise) next = c;
        }
        ++moves;
        if (next.x == best.x && next.y == best.y) {
            step /= 2;
        } else {
            best = next;
        }
    }
    return best;
}

// Whether the limbus `outer` is at least kOuterIrisRatio times as wide as
// `inner` and holds it, `inner` reaching at most `slack` of outer's radius
// past it.
bool HoldsSmaller(const CircleEdge& outer, const CircleEdge& inner, double slack) {
    return outer.r >= kOuterIrisRatio * inner.r &&
           std::hypot(inner.x - outer.x, inner.y - outer.y) + inner.r <= (1 + slack) * outer.r;
}

// The mean of points (not empty).
std::pair<double, double> Centroid(const std::vector<Point>& pts) {
    double mx = 0, my = 0;
    for (const Point& p : pts) {
        mx += p.x;
        my += p.y;
    }
    return {mx / pts.size(), my / pts.size()};
}

// Least-squares circle (algebraic) through points; false when degenerate.
bool FitCircle(const std::vector<Point>& pts, double& cx, double& cy, double& r) {
    if (pts.size() < 3) return false;
    const auto [mx, my] = Centroid(pts);
    // Centred: minimise sum (u^2 + v^2 + D u + E v + F)^2.
    double suu = 0, svv = 0, suv = 0, su = 0, sv = 0, suz = 0, svz = 0, sz = 0;
    const double n = static_cast<double>(pts.size());
    for (const Point& p : pts) {
        const double u = p.x - mx, v = p.y - my, z = u * u + v * v;
        suu += u * u;
        svv += v * v;
        suv += u * v;
        su += u;
        sv += v;
        suz += u * z;
        svz += v * z;
        sz += z;
    }
    // Normal equations in D, E (F = -(sz + D su + E sv) / n, su = sv = 0).
    const double det = suu * svv - suv * suv;
    if (!(std::abs(det) > 1e-9)) return false;
    const double D = (-suz * svv + svz * suv) / det;
    const double E = (-svz * suu + suz * suv) / det;
    const double F = -(sz + D * su + E * sv) / n;
    const double rr = D * D / 4 + E * E / 4 - F;
    if (!(rr > 0)) return false;
    cx = mx - D / 2;
    cy = my - E / 2;
    r = std::sqrt(rr);
    return true;
}

// A least-squares ellipse fitted to points: centre, semi-axes (`major` the
// longer) and the longer axis's angle from the x axis.
struct FittedEllipse {
    double cx = 0, cy = 0, major = 0, minor = 0, angle = 0;
    // Distance of a point from it, approximately (its normalised radius's
    // difference from 1, in mean semi-axes).
    double Off(const Point& p) const {
        const double c = std::cos(angle), s = std::sin(angle);
        const double dx = p.x - cx, dy = p.y - cy;
        return std::abs(std::hypot((c * dx + s * dy) / major, (c * dy - s * dx) / minor) - 1) * 0.5 *
               (major + minor);
    }
};

// Least-squares ellipse, its axes at any angle (algebraic:
// x^2 + B xy + C y^2 + D x + E y + F = 0): an eye turned to the side, and up
// or down a little, shows its iris narrower across than high, its long axis
// tilted. False when degenerate or no ellipse.
bool FitEllipse(const std::vector<Point>& pts, FittedEllipse& out) {
    if (pts.size() < 5) return false;
    const auto [mx, my] = Centroid(pts);
    double spread = 0;
    for (const Point& p : pts) spread += std::hypot(p.x - mx, p.y - my);
    spread /= pts.size();
    if (!(spread > 1e-9)) return false;
    // Scaled to about unit spread; unknowns B, C, D, E, F: rows
    // (u v, v^2, u, v, 1), right-hand side -u^2.
    constexpr int n = 5;
    double m[n][n + 1] = {};
    for (const Point& p : pts) {
        const double u = (p.x - mx) / spread, v = (p.y - my) / spread;
        const double row[n] = {u * v, v * v, u, v, 1};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) m[i][j] += row[i] * row[j];
            m[i][n] -= row[i] * u * u;
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int i = c + 1; i < n; ++i) {
            if (std::abs(m[i][c]) > std::abs(m[piv][c])) piv = i;
        }
        if (!(std::abs(m[piv][c]) > 1e-12)) return false;
        if (piv != c) std::swap(m[piv], m[c]);
        for (int i = c + 1; i < n; ++i) {
            const double k = m[i][c] / m[c][c];
            for (int j = c; j <= n; ++j) m[i][j] -= k * m[c][j];
        }
    }
    double sol[n];
    for (int i = n - 1; i >= 0; --i) {
        double v = m[i][n];
        for (int j = i + 1; j < n; ++j) v -= m[i][j] * sol[j];
        sol[i] = v / m[i][i];
    }
    const double B = sol[0], C = sol[1], D = sol[2], E = sol[3], F = sol[4];
    // An ellipse: the quadratic part [[1, B/2], [B/2, C]] positive definite.
    const double det = C - B * B / 4;
    if (!(det > 1e-12)) return false;
    const double u0 = (B * E / 2 - C * D) / (2 * det), v0 = (B * D / 2 - E) / (2 * det);
    const double k = -(F + (D * u0 + E * v0) / 2);  // the quadratic part's value on it
    if (!(k > 0)) return false;
    const double mean = (1 + C) / 2, half = std::hypot((1 - C) / 2, B / 2);
    const double small = mean - half, large = mean + half;  // eigenvalues
    if (!(small > 0)) return false;
    out.cx = mx + spread * u0;
    out.cy = my + spread * v0;
    out.major = spread * std::sqrt(k / small);
    out.minor = spread * std::sqrt(k / large);
    // The long axis: the eigenvector of the smaller eigenvalue.
    out.angle = std::atan2(small - 1, B / 2);
    return true;
}

double Median(std::vector<float>& v) {
    if (v.empty()) return std::nan("");
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The share of directions from (cx, cy) along which the mask begins
// between half the radius r and `band` past it: how much of a circle's
// outline borders or cuts into a masked reflection.
double MaskBorderShare(const GrayImage& mask, double cx, double cy, double r, double band) {
    constexpr int kDirections = 64;
    int bordering = 0;
    for (int k = 0; k < kDirections; ++k) {
        const double th = 2 * kPi * (k + 0.5) / kDirections;
        const double ux = std::cos(th), uy = std::sin(th);
        for (double d = 0.5 * r; d <= r + band; d += 0.5) {
            const int x = static_cast<int>(std::lround(cx + d * ux)), y = static_cast<int>(std::lround(cy + d * uy));
            if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) break;
            if (mask.at(x, y)) {
                ++bordering;
                break;
            }
        }
    }
    return static_cast<double>(bordering) / kDirections;
}

// Levels of an annulus (radii r0 to r1 round (cx, cy)), reflections left out.
// `side`: -1 the left half only, +1 the right half, 0 both.
void AnnulusLevels(const GrayImage& img, const GrayImage* mask, double cx, double cy, double r0, double r1,
                   bool lateral, std::vector<float>& out, int side = 0) {
    out.clear();
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - r1))), x1 = std::min(img.width - 1, static_cast<int>(std::ceil(cx + r1)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - r1))), y1 = std::min(img.height - 1, static_cast<int>(std::ceil(cy + r1)));
    const double sinLim = std::sin(kLimbusArcDegrees * kPi / 180);
    const int stride = std::max(1, static_cast<int>(r1 / 24));
    for (int y = y0; y <= y1; y += stride) {
        for (int x = x0; x <= x1; x += stride) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < r0 || d > r1) continue;
            if (lateral && std::abs(y - cy) > sinLim * d) continue;
            if ((side < 0 && x > cx) || (side > 0 && x < cx)) continue;
            if (mask && mask->at(x, y)) continue;
            out.push_back(img.at(x, y));
        }
    }
}

// The limbus from single directions: along each direction of the lateral
// arcs the strongest rise near the operator's circle, a circle fitted
// through them (one round of outliers dropped). The operator's circle when
// too few directions agree or the fit lies far from it (`refined`, when
// given, tells which).
CircleEdge RefineLimbus(const GrayImage& low, const CircleEdge& edge, bool* refined = nullptr) {
    if (refined) *refined = false;
    thread_local std::vector<Point> pts;
    pts.clear();
    const double sinLim = std::sin(kLimbusArcDegrees * kPi / 180);
    for (int k = 0; k < kLimbusRefineDirections; ++k) {
        const double th = 2 * kPi * (k + 0.5) / kLimbusRefineDirections;
        const double dx = std::cos(th), dy = std::sin(th);
        if (std::abs(dy) > sinLim) continue;
        double bestRise = 0, bestT = 0;
        for (double t = (1 - kLimbusBand) * edge.r; t <= (1 + kLimbusBand) * edge.r; t += 0.5) {
            const double xi = edge.x + (t - kEdgeReach) * dx, yi = edge.y + (t - kEdgeReach) * dy;
            const double xo = edge.x + (t + kEdgeReach) * dx, yo = edge.y + (t + kEdgeReach) * dy;
            if (xi < 0 || yi < 0 || xo < 0 || yo < 0 || xi > low.width - 1 || xo > low.width - 1 ||
                yi > low.height - 1 || yo > low.height - 1)
                break;
            const double rise = Sample(low, static_cast<float>(xo), static_cast<float>(yo)) -
                                Sample(low, static_cast<float>(xi), static_cast<float>(yi));
            if (rise > bestRise) {
                bestRise = rise;
                bestT = t;
            }
        }
        if (bestRise < kLimbusRefineRise * edge.rise) continue;
        // The limbus crosses the lateral directions nearly square; an edge
        // whose gradient points further off the direction is a lid's edge
        // over the iris (or a lash's).
        const double px = edge.x + bestT * dx, py = edge.y + bestT * dy;
        const double h = kEdgeReach;
        if (px - h >= 0 && py - h >= 0 && px + h <= low.width - 1 && py + h <= low.height - 1) {
            const double gx = Sample(low, static_cast<float>(px + h), static_cast<float>(py)) -
                              Sample(low, static_cast<float>(px - h), static_cast<float>(py));
            const double gy = Sample(low, static_cast<float>(px), static_cast<float>(py + h)) -
                              Sample(low, static_cast<float>(px), static_cast<float>(py - h));
            const double g = std::hypot(gx, gy);
            if (g > 0 && gx * dx + gy * dy < std::cos(kLimbusSquare * kPi / 180) * g) continue;
        }
        pts.push_back({px, py, 0, 0});
    }
    CircleEdge out = edge;
    double cx, cy, r;
    if (static_cast<int>(pts.size()) < kLimbusRefineMinPoints || !FitCircle(pts, cx, cy, r)) return out;
    // The ellipse below reads all the points, the circle's outliers too.
    thread_local std::vector<Point> all;
    all = pts;
    const double tol = std::max(1.0, kLimbusRefineTolerance * r);
    std::size_t w = 0;
    for (const Point& p : pts) {
        if (std::abs(std::hypot(p.x - cx, p.y - cy) - r) <= tol) pts[w++] = p;
    }
    pts.resize(w);
    if (static_cast<int>(pts.size()) < kLimbusRefineMinPoints || !FitCircle(pts, cx, cy, r)) return out;
    if (std::hypot(cx - edge.x, cy - edge.y) > kLimbusRefitShift * edge.r ||
        std::abs(r - edge.r) > kLimbusBand * edge.r)
        return out;
    out.x = cx;
    out.y = cy;
    out.r = r;
    if (refined) *refined = true;
    // An eye turned to the side shows its iris narrower across than high:
    // a circle through the lateral arcs then centres on the middle of the
    // arcs the lids leave, too low when the upper lid covers more. An
    // ellipse through them centres where the arcs are widest (its long axis
    // tilted in an eye turned up or down a little as well).
    FittedEllipse el;
    if (!FitEllipse(all, el)) return out;
    w = 0;
    for (const Point& p : all) {
        if (el.Off(p) <= tol) all[w++] = p;
    }
    all.resize(w);
    if (static_cast<int>(all.size()) < kLimbusRefineMinPoints || !FitEllipse(all, el)) return out;
    // Only a fit clearly taller than wide that lies clearly closer to the
    // points than the circle tells of a turned eye (a front view's iris is
    // about round; on short arcs an ellipse also fits a lid's corner).
    double errEllipse = 0, errCircle = 0;
    for (const Point& p : all) errEllipse += el.Off(p) * el.Off(p);
    for (const Point& p : pts) errCircle += std::pow(std::hypot(p.x - cx, p.y - cy) - r, 2);
    errEllipse = std::sqrt(errEllipse / all.size());
    errCircle = std::sqrt(errCircle / pts.size());
    // The long axis's angle from the vertical.
    const double tilt = std::abs(std::remainder(el.angle - kPi / 2, kPi));
    EDBG("limbus ellipse %.1f,%.1f axes %.1f %.1f tilt %.2f off %.2f (circle %.1f,%.1f r %.1f off %.2f)\n", el.cx,
         el.cy, el.major, el.minor, tilt, errEllipse, cx, cy, r, errCircle);
    if (el.major < kLimbusMinTall * el.minor || el.major > kLimbusMaxTall * el.minor) return out;
    if (tilt > kLimbusMaxTilt * kPi / 180) return out;
    if (errEllipse > kLimbusEllipseFit * errCircle) return out;
    if (std::hypot(el.cx - cx, el.cy - cy) > kLimbusBand * r) return out;
    out.x = el.cx;
    out.y = el.cy;
    return out;
}

}  // namespace

bool IsColourPicture(const Picture& picture, const Region& region) {
    const long long n = static_cast<long long>(region.width) * region.height;
    if (n <= 0) return false;
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n) / kChromaSamples)));
    // Each sampled row's channel extremes from the row kernel (every pixel
    // of it: cheaper than picking out the sampled ones).
    const auto extremes = detail::BestBuild(detail::kChannelExtremesBuilds);
    thread_local std::vector<std::uint8_t> high, low;
    const auto width = static_cast<std::size_t>(region.width);
    high.resize(width);
    low.resize(width);
    long long sum = 0, count = 0;
    for (int y = region.y; y < region.y + region.height; y += step) {
        extremes(picture.row(y) + 3 * static_cast<std::size_t>(region.x), width, high.data(), low.data());
        for (std::size_t x = 0; x < width; x += static_cast<std::size_t>(step)) {
            sum += high[x] - low[x];
            ++count;
        }
    }
    return count > 0 && static_cast<double>(sum) / count >= kMinMeanChroma;
}

std::optional<VisibleEye> SearchVisible(const DarkSearch& dark, bool pupilKnown, PupilEllipseWorkspace::Buffers& B) {
    const SearchContext& ctx = dark.ctx;
    const GrayImage& img = *ctx.img;
    if (img.width < 8 || img.height < 8) return std::nullopt;
    [[maybe_unused]] const int f = dark.factor;  // the trace's picture coordinates
    // The smallest channel (made with the darkness copy), lashes closed away
    // unless a known pupil is only looked round for its iris (its limbus is
    // read on the sides, away from the lashes). Reflections stay: the
    // operators' medians pass over small ones, larger ones are masked.
    if (!pupilKnown) CloseSmall(B.low, B.scratch1, B.scratch2);
    const double lowDelta = std::max(kMinStep, kStepPerSigma * NoiseLevel(B.low));
    const GrayImage& low = B.low;

    // Iris candidates: dark discs of the smallest channel, and the dark
    // fits of the pupil search (a pupil lies in its iris).
    SearchContext irisCtx = ctx;
    irisCtx.img = &low;
    irisCtx.rMin = std::max(kIrisMinRadius, kIrisMinPupils * ctx.rMin);
    irisCtx.rMax = kIrisMaxShare * std::min(low.width, low.height);
    if (irisCtx.rMax < irisCtx.rMin) return std::nullopt;
    irisCtx.delta = lowDelta;
    std::vector<Candidate> cands;
    if (!pupilKnown) CentreSurround(irisCtx, cands);
    for (std::size_t i = 0; i < dark.fits.size(); ++i) {
        if (pupilKnown && i != dark.chosen) continue;
        const Fit& fit = dark.fits[i];
        const double r = 0.5 * (fit.e.a + fit.e.b);
        cands.push_back({fit.e.cx, fit.e.cy, std::clamp(r / kTypicalPupilShare, irisCtx.rMin, irisCtx.rMax), 0});
        // A known pupil may be the dark piece of a larger one: the iris of
        // a pupil up to kKnownHigh times as wide is read round it too.
        if (pupilKnown) {
            cands.push_back(
                {fit.e.cx, fit.e.cy, std::clamp(kKnownHigh * r / kTypicalPupilShare, irisCtx.rMin, irisCtx.rMax), 0});
        }
    }

    thread_local PolarOperator lateral;
    lateral.img = &low;
    lateral.mask = nullptr;
    if (lateral.dx.empty() || !lateral.lateral) lateral.setDirections(true, kLimbusDirections);
    thread_local std::vector<float> levels;
    struct IrisChoice {
        CircleEdge edge;
        double inside = 0, outside = 0;
    };
    // Distinct candidates, each read on a coarse 3 x 3 grid round it; the
    // few best climb to their limbus.
    struct Start {
        CircleEdge edge;
        double r0 = 0;  // the candidate's radius
    };
    std::vector<Start> starts;
    // One candidate (a known pupil) climbs from where it is.
    const bool coarse = !pupilKnown && cands.size() > 1;
    auto limbusOp = [&](double r0) {
        const double rLo = std::max(irisCtx.rMin, kIrisRadiusLow * r0);
        const double rHi = std::min(irisCtx.rMax, kIrisRadiusHigh * r0);
        const double step = std::max(1.0, r0 / kRadiusSteps);
        return [rLo, rHi, step](double x, double y) {
            return rHi < rLo ? CircleEdge{} : lateral.at(x, y, rLo, rHi, step, std::max(kEdgeReach, step));
        };
    };
    for (const Candidate& c : cands) {
        if (starts.size() >= kIrisCandidates) break;
        bool same = false;
        for (const Start& s : starts) {
            same = same || (std::hypot(c.x - s.edge.x, c.y - s.edge.y) < kSameStart * s.r0 &&
                            std::abs(c.r - s.r0) < kSameStart * s.r0);
        }
        if (same) continue;
        Start s;
        s.r0 = c.r;
        const auto op = limbusOp(c.r);
        const double g = kCoarseGrid * c.r;
        const int span = coarse ? 1 : 0;
        for (int dy = -span; dy <= span; ++dy) {
            for (int dx = -span; dx <= span; ++dx) {
                const CircleEdge e = op(c.x + dx * g, c.y + dy * g);
                if (e.rise > s.edge.rise) s.edge = e;
            }
        }
        s.edge.x = s.edge.rise > -1e9 ? s.edge.x : c.x;
        s.edge.y = s.edge.rise > -1e9 ? s.edge.y : c.y;
        starts.push_back(s);
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Start& a, const Start& b) { return a.edge.rise > b.edge.rise; });
    if (starts.size() > kIrisClimbs) starts.resize(kIrisClimbs);
    std::vector<IrisChoice> irises;
    // A limbus climbed to from a start, kept when the ring outside is
    // brighter than the iris.
    auto climbToLimbus = [&](const Start& s) {
        const Candidate c{s.edge.x, s.edge.y, s.r0, 0};
        const CircleEdge e = Climb(c.x, c.y, std::max(1.0, kClimbFirstStep * c.r), 0.5 * c.r, limbusOp(c.r));
        if (!(e.rise >= kLimbusMinRise * lowDelta)) return;
        IrisChoice choice{e, 0, 0};
        AnnulusLevels(low, nullptr, e.x, e.y, 0.55 * e.r, 0.9 * e.r, true, levels);
        choice.inside = Median(levels);
        AnnulusLevels(low, nullptr, e.x, e.y, 1.15 * e.r, 1.4 * e.r, true, levels);
        choice.outside = Median(levels);
        EDBG("iris cand %.1f,%.1f r %.1f -> %.1f,%.1f r %.1f rise %.1f low in %.0f out %.0f\n", c.x * f, c.y * f,
             c.r * f, e.x * f, e.y * f, e.r * f, e.rise, choice.inside, choice.outside);
        if (!(choice.outside - choice.inside >= kLimbusMinContrast * lowDelta)) return;
        irises.push_back(choice);
    };
    for (const Start& s : starts) climbToLimbus(s);
    if (irises.empty()) return std::nullopt;
    std::size_t bestIris = 0;
    for (std::size_t i = 1; i < irises.size(); ++i) {
        if (irises[i].edge.rise > irises[bestIris].edge.rise) bestIris = i;
    }
    // The best may be a dark piece of the iris beside a window's reflection
    // (the reflection's rim on one side, the limbus on the other), while the
    // iris itself gave no candidate: the centre-surround sees its middle
    // bright. Limbi 2, 3 and 4 times as wide as the best one are read with
    // their centres wherever it could lie inside them; the best of each
    // width climbs.
    if (!pupilKnown) {
        const CircleEdge a = irises[bestIris].edge;
        const double pieceInside = irises[bestIris].inside;
        const std::size_t before = irises.size();
        // `everywhere`: centres as far down and up as across (else 3 rows a
        // quarter of the radius apart).
        const auto readRound = [&](double m, bool everywhere) {
            const double R = m * a.r;
            if (R > irisCtx.rMax) return;
            const auto op = limbusOp(R);
            const double reach = R - a.r;
            const int down = everywhere ? kEnclosingSteps : 1;
            const double downStep = everywhere ? reach / kEnclosingSteps : kCoarseGrid * R;
            Start best;
            best.r0 = R;
            for (int i = -kEnclosingSteps; i <= kEnclosingSteps; ++i) {
                for (int j = -down; j <= down; ++j) {
                    const CircleEdge e = op(a.x + reach * i / kEnclosingSteps, a.y + downStep * j);
                    if (e.rise > best.edge.rise) best.edge = e;
                }
            }
            if (best.edge.rise > -1e9) climbToLimbus(best);
        };
        // The strongest such limbus is the iris.
        const auto chooseRound = [&](std::size_t from) {
            for (std::size_t i = from; i < irises.size(); ++i) {
                const CircleEdge& b = irises[i].edge;
                const bool holds = HoldsSmaller(b, a, kEnclosingSlack);
                const bool sameIris = irises[i].inside <= pieceInside + lowDelta;
                const bool stronger = bestIris < before || b.rise > irises[bestIris].edge.rise;
                const bool clear = b.rise >= (sameIris ? kOuterIrisRise : kEnclosingRise) * a.rise;
                if (holds && clear && stronger) bestIris = i;
            }
        };
        for (double m : kEnclosingScales) readRound(m, false);
        chooseRound(before);
        // None of those holds it: it may be a smaller piece of a larger iris
        // (a window's reflection over most of it, the piece anywhere beside
        // it), 5 to 15 times as wide, their centres wherever it could lie
        // inside them.
        if (bestIris < before) {
            const std::size_t wider = irises.size();
            for (double m : kWiderEnclosingScales) readRound(m, true);
            chooseRound(wider);
        }
    }
    // A smaller dark disc wholly inside a larger limbus is the pupil, a
    // reflection's rim or a dark piece of the iris between the panes of a
    // window's reflection: the larger one is the iris.
    for (std::size_t i = 0; i < irises.size(); ++i) {
        const CircleEdge& a = irises[bestIris].edge;
        const CircleEdge& b = irises[i].edge;
        if (HoldsSmaller(b, a, 0) && b.rise >= kOuterIrisRise * a.rise) bestIris = i;
    }
    const CircleEdge iris = RefineLimbus(low, irises[bestIris].edge);
    const double irisLow = irises[bestIris].inside;
    EDBG("iris %.1f,%.1f r %.1f rise %.1f (step %.1f) low in %.0f out %.0f\n", iris.x * f, iris.y * f, iris.r * f,
         iris.rise, lowDelta, irisLow, irises[bestIris].outside);

    VisibleEye out;
    // White beside the limbus (its smallest channel close to its largest) on
    // one side at least: the white of the eye, not a coloured iris.
    // Both sides clearly brighter than the iris: the limbus shows on both.
    bool bothSides = true;
    for (int side : {-1, 1}) {
        AnnulusLevels(low, nullptr, iris.x, iris.y, 1.15 * iris.r, 1.4 * iris.r, true, levels, side);
        const double l = Median(levels);
        AnnulusLevels(img, nullptr, iris.x, iris.y, 1.15 * iris.r, 1.4 * iris.r, true, levels, side);
        const double h = Median(levels);
        out.scleraOutside = out.scleraOutside || (h > 0 && l >= kScleraWhiteness * h);
        bothSides = bothSides && l - irisLow >= kLimbusMinRise * lowDelta;
    }
    out.irisX = iris.x;
    out.irisY = iris.y;
    out.irisR = iris.r;
    out.irisConfidence = std::clamp(iris.rise / (6 * lowDelta), 0.0, 1.0);
    // A pupil found clearly off the iris's centre, with no limbus centred on
    // it, is a dark piece of the pupil. Only a clear iris tells: a limbus
    // that rises clearly, wholly inside the picture across, clearly brighter
    // outside on both sides (an iris cut by the picture's side, or with a
    // dark corner of the eye beside it, is placed from one side only).
    const bool wholeAcross = bothSides && iris.x - iris.r >= 0 && iris.x + iris.r <= low.width - 1;
    const bool clearIris = out.irisConfidence >= kIrisOnlyMinIris && wholeAcross;
    const auto offCentre = [&](double px, double py, double pr) {
        if (!clearIris || pr > kPupilMaxShare * iris.r) return false;
        if (!(std::hypot(px - iris.x, py - iris.y) > std::max(kOffCentre * iris.r, kOffCentrePixels))) return false;
        // An iris of the usual size round it would reach past the picture's
        // sides (an eye's region cut from a face): not measurable here.
        if (px - kTypicalIris * pr < 0 || px + kTypicalIris * pr > low.width - 1) return false;
        // Limbi of the iris's size and of the sizes an iris round this pupil
        // would have.
        const double rLo = std::max(irisCtx.rMin, std::min(kIrisRadiusLow * iris.r, kLimbusFromPupil * pr));
        const double rHi = std::min(irisCtx.rMax, std::max(kIrisRadiusHigh * iris.r, kLimbusToPupil * pr));
        const double step = std::max(1.0, rHi / kRadiusSteps);
        const auto op = [rLo, rHi, step](double x, double y) {
            return rHi < rLo ? CircleEdge{} : lateral.at(x, y, rLo, rHi, step, std::max(kEdgeReach, step));
        };
        const double shift = kConcentricShift * iris.r;
        const CircleEdge round = Climb(px, py, std::max(kClimbLastStep, 0.5 * shift), shift, op);
        const double irisRise = std::max(iris.rise, op(iris.x, iris.y).rise);
        // The lateral arcs tell little about the height of the centre; the
        // limbus's own edge points, fitted near that circle, tell where it is.
        bool refined = false;
        const CircleEdge fitted = RefineLimbus(low, round, &refined);
        EDBG("off-centre pupil %.1f,%.1f: limbus round it rises %.1f (fitted %d %.1f,%.1f r %.1f), the iris %.1f\n",
             px * f, py * f, round.rise, refined, fitted.x * f, fitted.y * f, fitted.r * f, irisRise);
        return !(round.rise >= kConcentricRise * irisRise && refined &&
                 std::hypot(fitted.x - px, fitted.y - py) < std::hypot(fitted.x - iris.x, fitted.y - iris.y));
    };
    if (dark.pupil) {
        const Ellipse& de = dark.fits[dark.chosen].e;
        out.darkIsPiece = offCentre(de.cx, de.cy, 0.5 * (de.a + de.b));
    }
    // A known pupil whose outline shows nearly all round is the whole pupil.
    if (pupilKnown && !out.darkIsPiece && dark.pupil && dark.pupil->outlineVisible >= kWholeOutline) return out;
    // Reflections inside the iris: bright in the smallest channel.
    GrayImage& refl = B.reflections;
    refl.resize(img.width, img.height);
    std::fill(refl.pixels.begin(), refl.pixels.end(), 0);
    const double reflLevel = irisLow + kReflectionSteps * lowDelta;
    {
        const int x0 = std::max(0, static_cast<int>(iris.x - iris.r) - 1);
        const int x1 = std::min(img.width - 1, static_cast<int>(iris.x + iris.r) + 1);
        const int y0 = std::max(0, static_cast<int>(iris.y - iris.r) - 1);
        const int y1 = std::min(img.height - 1, static_cast<int>(iris.y + iris.r) + 1);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (low.at(x, y) >= reflLevel || ctx.mask->at(x, y)) {
                    // One pixel round each: the reflection's soft rim.
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int qx = x + dx, qy = y + dy;
                            if (qx >= 0 && qy >= 0 && qx < img.width && qy < img.height) refl.row(qy)[qx] = 255;
                        }
                    }
                }
            }
        }
    }

    // The pupil: the circle operator on the largest channel inside the iris;
    // round a known pupil, only near its size (is it all of the pupil, or
    // the dark part beside a reflection?).
    double pLo = std::max(ctx.rMin, kPupilMinShare * iris.r);
    double pHi = kPupilMaxShare * iris.r;
    double startX = iris.x, startY = iris.y, shift = kPupilCentreShare * iris.r;
    const bool roundKnown = pupilKnown && !out.darkIsPiece;
    if (roundKnown) {
        const Fit& known = dark.fits[dark.chosen];
        const double r = 0.5 * (known.e.a + known.e.b);
        pLo = std::max(pLo, kKnownLow * r);
        pHi = std::min(pHi, kKnownHigh * r);
        startX = known.e.cx;
        startY = known.e.cy;
        shift = r;
        if (pHi < pLo) return out;
    }
    thread_local PolarOperator full;
    full.img = &img;
    full.mask = &refl;
    if (full.dx.empty() || full.lateral) full.setDirections(false, kPupilDirections);
    const double pStep = pHi < 12 ? 0.5 : std::max(1.0, pHi / kRadiusSteps);
    // The operator's reach for circles from radius `lo` up.
    const auto reachFor = [&](double lo) { return std::max(pStep, std::min(kEdgeReach, 0.25 * lo)); };
    const auto climbPupil = [&](double lo) {
        const double reach = reachFor(lo);
        return Climb(startX, startY, std::max(1.0, pHi / 4), shift,
                     [&](double x, double y) { return full.at(x, y, lo, pHi, pStep, reach); });
    };
    const auto insideOf = [&](const CircleEdge& c) {
        AnnulusLevels(img, &refl, c.x, c.y, 0, std::max(1.0, 0.7 * c.r), false, levels);
        return Median(levels);
    };
    full.pastMask = false;
    CircleEdge pupil = climbPupil(pLo);
    // Reflections over most of the directions from anywhere near the pupil's
    // middle (a window's panes over it) leave no edge to climb on: the
    // directions then go on past them where they end inside the pupil
    // (darker than the iris by a clear step), not where they end in the
    // iris (the edge beyond would be the iris's, not the pupil's).
    if (!(pupil.rise > -1e9)) {
        AnnulusLevels(img, &refl, iris.x, iris.y, 0.5 * iris.r, 0.9 * iris.r, false, levels);
        full.pastMask = true;
        full.resumeBelow = static_cast<float>(Median(levels) - ctx.delta);
        pupil = climbPupil(pLo);
        EDBG("pupil op past the reflections %.1f,%.1f r %.1f rise %.1f\n", pupil.x * f, pupil.y * f, pupil.r * f,
             pupil.rise);
    }
    // A dark part of the pupil beside a reflection shows the pupil's own
    // edge on one side and the reflection's mask on the others, so it rises
    // as clearly as the whole pupil; it lies to one side of the pupil, off
    // the iris's centre. A clearly larger circle nearer the iris's centre
    // that rises nearly as much and is as dark inside is the whole pupil, and
    // so is one as dark inside that rises more, wherever it lies.
    if (kWholeLarger * pupil.r <= pHi && pupil.rise > 0) {
        const CircleEdge larger = climbPupil(std::max(pLo, kWholeLarger * pupil.r));
        EDBG("pupil op %.1f,%.1f r %.1f rise %.1f; larger %.1f,%.1f r %.1f rise %.1f\n", pupil.x * f, pupil.y * f,
             pupil.r * f, pupil.rise, larger.x * f, larger.y * f, larger.r * f, larger.rise);
        // Clearly nearer: a pupil and a darker ring of the iris round it both
        // lie at the iris's centre.
        const bool nearerIris = std::hypot(larger.x - iris.x, larger.y - iris.y) + kWholeNearer <=
                                std::hypot(pupil.x - iris.x, pupil.y - iris.y);
        // Or anywhere, rising more than the smaller circle read as far
        // across its edge (a blurred edge rises more read farther across,
        // so a small pupil's wider circle would): the climb from the iris's
        // centre stopped at the dark part of a pupil off that centre.
        const double largerReach = reachFor(std::max(pLo, kWholeLarger * pupil.r));
        const bool risesMore = larger.rise > full.at(pupil.x, pupil.y, pupil.r, pupil.r, pStep, largerReach).rise;
        // Or holding it, when the smaller's outline runs along the masked
        // reflection: the pupil goes on under it.
        const double border = MaskBorderShare(refl, pupil.x, pupil.y, pupil.r, reachFor(pupil.r) + 1);
        EDBG("pupil op border share %.2f\n", border);
        const bool holdsPiece = border >= kBorderShare &&
                                std::hypot(larger.x - pupil.x, larger.y - pupil.y) + pupil.r <=
                                    (1 + kBorderSlack) * larger.r;
        if ((nearerIris || risesMore || holdsPiece) && larger.rise >= kWholeRise * pupil.rise &&
            insideOf(larger) <= insideOf(pupil) + ctx.delta) {
            pupil = larger;
        }
    }
    // The iris texture's spread, for what a clear pupil edge is.
    AnnulusLevels(img, &refl, iris.x, iris.y, std::min(0.9 * iris.r, pupil.r * 1.3 + 1), 0.9 * iris.r, false,
                  levels);
    double spread = 0;
    const double ringMed = Median(levels);
    if (!levels.empty()) {
        for (float v : levels) spread += std::abs(v - ringMed);
        spread /= levels.size();
    }
    const double inside = insideOf(pupil);
    EDBG("pupil op %.1f,%.1f r %.1f rise %.1f inside %.0f ring %.0f spread %.1f delta %.1f\n", pupil.x * f,
         pupil.y * f, pupil.r * f, pupil.rise, inside, ringMed, spread, ctx.delta);
    const bool edge = pupil.rise >= kPupilMinRise * ctx.delta && pupil.rise >= kPupilMinTexture * spread &&
                      ringMed - inside >= ctx.delta;
    const double strength = std::min(pupil.rise / (3 * ctx.delta), (ringMed - inside) / (3 * ctx.delta));
    const double edgeConfidence = std::clamp(kSeenLow + (1 - kSeenLow) * strength, kSeenLow, 1.0);
    // A clear edge off the iris's centre is a piece of the pupil too.
    const bool seen = edge && (roundKnown || !offCentre(pupil.x, pupil.y, pupil.r));
    if (edge && !seen) out.pieceConfidence = edgeConfidence;
    if (out.darkIsPiece) out.pieceConfidence = std::max(out.pieceConfidence, dark.pupil->ellipse.confidence);
    out.pupilSeen = seen;
    if (seen) {
        out.pupilX = pupil.x;
        out.pupilY = pupil.y;
        out.pupilR = pupil.r;
        out.pupilContrast = ringMed - inside;
        out.pupilInside = inside;
        out.pupilConfidence = edgeConfidence;
    } else if (!roundKnown) {
        out.pupilX = iris.x;
        out.pupilY = iris.y;
        out.pupilR = kTypicalPupilShare * iris.r;
        // Only a clear iris vouches for a pupil nobody saw.
        const double clear = (out.irisConfidence - kIrisOnlyMinIris) / (1 - kIrisOnlyMinIris);
        // A clear iris is as sure as a pupil seen when the dark search saw
        // no other pupil (none, a piece of this one, or the iris itself).
        bool otherPupil = dark.pupil && !out.darkIsPiece;
        if (otherPupil) {
            const Ellipse& de = dark.fits[dark.chosen].e;
            otherPupil = !SameCircle(de.cx, de.cy, 0.5 * (de.a + de.b), iris.x, iris.y, iris.r);
        }
        const double high = clearIris && !otherPupil ? kIrisOnlyClearHigh : kIrisOnlyHigh;
        // A fainter limbus, whole on both sides, vouches for it in a
        // close-up (its pupil would be a close-up's), at the lowest of
        // these confidences: nothing else there is a dark disc as wide.
        const bool closeUp = IsCloseUp(kTypicalPupilShare * iris.r, low.width, low.height);
        out.pupilConfidence = clear >= 0 ? kIrisOnlyLow + (high - kIrisOnlyLow) * clear
                                         : (wholeAcross && !otherPupil && closeUp ? kIrisOnlyLow : 0);
    }
    return out;
}

double LimbusRise(const GrayImage& img, double cx, double cy, double pupilR) {
    // An iris of the usual size would reach past the picture's sides: not
    // measurable here.
    if (cx - kTypicalIris * pupilR < 0 || cx + kTypicalIris * pupilR > img.width - 1) return -1e9;
    thread_local PolarOperator op;
    op.img = &img;
    op.mask = nullptr;
    if (op.dx.empty() || !op.lateral) op.setDirections(true, kLimbusDirections);
    const double rLo = kLimbusFromPupil * pupilR, rHi = kLimbusToPupil * pupilR;
    const double step = std::max(1.0, rHi / kRadiusSteps);
    CircleEdge best = op.at(cx, cy, rLo, rHi, step, std::max(kEdgeReach, step));
    // The iris need not be concentric: a few centres round the pupil's.
    const double d = kLimbusOffset * pupilR;
    for (int k = 0; k < 4; ++k) {
        const CircleEdge e = op.at(cx + (k == 0 ? d : k == 1 ? -d : 0), cy + (k == 2 ? d : k == 3 ? -d : 0), rLo, rHi,
                                   step, std::max(kEdgeReach, step));
        if (e.rise > best.rise) best = e;
    }
    return best.rise;
}

}  // namespace velmora::ellipse_detail

namespace velmora {

PupilSurround PupilSurroundOf(double radius) {
    using namespace ellipse_detail;
    // LimbusRise's widest circle round its farthest centre, with the edge
    // operator's reach outside it (a working pixel may be two of the
    // picture's) and a pixel for the sampling.
    const double widest = kLimbusToPupil * (1 + 1 / kRadiusSteps) * radius + 2 * kEdgeReach;
    const double offset = kLimbusOffset * radius + 1;
    return {widest + offset, std::sin(kLimbusArcDegrees * kPi / 180) * widest + offset};
}

}  // namespace velmora
