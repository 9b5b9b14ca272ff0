// Step 4a and 4b: the pupil's edge along rays from a candidate centre, and a
// lid's straight edge told apart from the round outline.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Rays: samples every half pixel round small candidates (radius below 8
// working pixels), every pixel otherwise.
constexpr double kSmallRadius = 8;
// A ray reaches 2.5 candidate radii (at least 6 pixels past the radius),
// never beyond 1.6 times the largest pupil radius.
constexpr double kRayReach = 2.5;
constexpr double kRayReachPixels = 6;
constexpr double kRayReachOfMaxRadius = 1.6;
// After the first clear step the ray looks on for 0.3 radii (at least two
// samples) for the outside level.
constexpr double kLookOn = 0.3;

// A lid's run: gradients within 25 degrees of the run's first, consecutive
// rays (at most one missing between two), spanning at least a sixth and
// less than half of the rays; straight within 5 % of its chord (at least
// 0.7 px) and at least 4 px long; its mean gradient within 30 degrees of the
// chord's normal.
constexpr double kLidAgreeDegrees = 25;
constexpr int kLidMaxRayGap = 2;
constexpr int kLidMinSpanParts = 6;
constexpr double kLidMinChord = 4;
constexpr double kLidStraightness = 0.05;
constexpr double kLidMinStraightness = 0.7;
constexpr double kLidAcrossDegrees = 30;

// Straight runs: a circle round the ray origin whose sagitta over five rays
// is below 0.6 px is too small to tell from a line; a middle point nearer its
// chord than 0.3 of that sagitta lies on a line.
constexpr double kMinSagitta = 0.6;
constexpr double kStraightSagittaShare = 0.3;

// The rays' directions, kRays of them evenly round from the x axis.
struct RayDirections {
    std::array<double, kRays> dx, dy;
    RayDirections() {
        for (int k = 0; k < kRays; ++k) {
            dx[k] = std::cos(2 * kPi * k / kRays);
            dy[k] = std::sin(2 * kPi * k / kRays);
        }
    }
};
const RayDirections kRayDirections;

}  // namespace

// Step 4a: the first clear dark-to-bright step along rays from a centre.
void CastRays(const SearchContext& ctx, double x0, double y0, double r0, std::vector<Point>& pts) {
    const GrayImage& img = *ctx.img;
    const GrayImage& mask = *ctx.mask;
    pts.clear();
    const double step = r0 < kSmallRadius ? 0.5 : 1.0;
    const double tMax = std::min(ctx.rMax * kRayReachOfMaxRadius, std::max(kRayReach * r0, r0 + kRayReachPixels));
    const int look = std::max(2, static_cast<int>(kLookOn * r0 / step));
    auto& prof = ctx.buf->profile;
    ctx.buf->rayOf.clear();
    const int n = static_cast<int>(tMax / step) + look + 2;
    const double delta = ctx.delta;
    const double right = img.width - 1, bottom = img.height - 1;
    prof.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < kRays; ++k) {
        const double dx = kRayDirections.dx[k], dy = kRayDirections.dy[k];
        const int first = 0;  // sample index of prof[0]
        float runMin = 1e9f;
        int m = 0;                   // samples read
        int minIdx = 0, cross = -1;  // indices into prof
        for (int i = 0; i < n; ++i) {
            const double t = i * step;
            const double px = x0 + t * dx, py = y0 + t * dy;
            if (px < 0 || py < 0 || px > right || py > bottom) break;
            const float v = SampleInside(img, static_cast<float>(px), static_cast<float>(py));
            prof[m] = v;
            const int idx = m++;
            if (cross < 0) {
                if (v < runMin) {
                    runMin = v;
                    minIdx = idx;
                }
                if (v >= runMin + delta) cross = idx;
            } else if (idx >= cross + look) {
                break;
            }
        }
        if (cross < 0) {
            EDBG("    ray %d no crossing (%d samples, min %.0f)\n", k, m, runMin);
            continue;
        }
        float outer = prof[cross];
        for (int i = cross; i < m; ++i) outer = std::max(outer, prof[i]);
        const float level = 0.5f * (runMin + outer);
        // The edge: where the profile crosses half way from the inside to
        // the outside level (unbiased for a symmetric blur).
        int j = cross;
        while (j < m && prof[j] < level) ++j;
        while (j > minIdx + 1 && prof[j - 1] >= level) --j;
        if (j >= m || j <= minIdx) {
            EDBG("    ray %d crossing at min\n", k);
            continue;
        }
        const float a = prof[j - 1], b = prof[j];
        const double frac = b > a ? (level - a) / (b - a) : 0.5;
        const double t = (first + j - 1 + frac) * step;
        if (t > tMax) {
            EDBG("    ray %d beyond tMax\n", k);
            continue;
        }
        // Glints are filled, but an edge on a filled glint is the glint's,
        // not the pupil's: the ray stops there without a point.
        const double ex = x0 + t * dx, ey = y0 + t * dy;
        const int mx = static_cast<int>(ex + 0.5), my = static_cast<int>(ey + 0.5);
        if (mask.at(std::min(mx, img.width - 1), std::min(my, img.height - 1))) {
            EDBG("    ray %d edge on a glint\n", k);
            continue;
        }
        const float gx = Sample(img, static_cast<float>(ex + 1), static_cast<float>(ey)) -
                         Sample(img, static_cast<float>(ex - 1), static_cast<float>(ey));
        const float gy = Sample(img, static_cast<float>(ex), static_cast<float>(ey + 1)) -
                         Sample(img, static_cast<float>(ex), static_cast<float>(ey - 1));
        if (gx == 0 && gy == 0) continue;
        pts.push_back({ex, ey, gx, gy});
        ctx.buf->rayOf.push_back(k);
    }
}

int UnderGlints(const SearchContext& ctx, const Ellipse& e) {
    if (!ctx.glints) return 0;
    const GrayImage& mask = *ctx.glints;
    int under = 0;
    const PlacedEllipse placed(e);
    for (int k = 0; k < kRays; ++k) {
        const double dx = kRayDirections.dx[k], dy = kRayDirections.dy[k];
        const double t = placed.radiusAlong(dx, dy);
        const int x = static_cast<int>(std::lround(e.cx + t * dx)), y = static_cast<int>(std::lround(e.cy + t * dy));
        under += x >= 0 && y >= 0 && x < mask.width && y < mask.height && mask.at(x, y) != 0;
    }
    return under;
}

// Step 4b: a lid's edge across the pupil. The eyelid's border is a long,
// nearly straight (or gently curved) bright-to-dark boundary: along it the
// gradient keeps one direction, where round a pupil's outline it turns with
// the ray. A run of edge points over at least 60 degrees of rays whose
// gradients agree within 25 degrees and which lie on their chord (well below
// a circle's sagitta) is such a border; its points are moved to `lid` and the
// border's line is returned in `fit`.
void SplitLidRun(const SearchContext& ctx, std::vector<Point>& pts, std::vector<Point>& lid, Fit& fit) {
    auto& ray = ctx.buf->rayOf;
    lid.clear();
    const int n = static_cast<int>(pts.size());
    if (n < kMinOutlinePoints) return;
    auto& drop = ctx.buf->drop;
    drop.assign(n, 0);
    const double cosAgree = std::cos(kLidAgreeDegrees * kPi / 180);
    // Unit gradients (CastRays keeps no point without a gradient).
    std::array<double, 2 * kRays> unit{};
    for (int i = 0; i < n; ++i) {
        const double g = std::sqrt(pts[i].gx * pts[i].gx + pts[i].gy * pts[i].gy);
        unit[2 * i] = pts[i].gx / g;
        unit[2 * i + 1] = pts[i].gy / g;
    }
    // Indices past the end of the points wrap round (a run's stay below 2 n).
    const auto wrap = [n](int k) { return k < n ? k : k - n; };
    int bestSpan = 0, bestI = -1, bestLen = 0;
    for (int i = 0; i < n; ++i) {
        const Point& a = pts[i];
        int len = 1, span = 0;
        while (len < n) {
            const int j = wrap(i + len), jp = wrap(i + len - 1);
            const int gap = (ray[j] - ray[jp] + kRays) % kRays;
            if (gap == 0 || gap > kLidMaxRayGap || span + gap >= kRays / 2) break;
            if (unit[2 * i] * unit[2 * j] + unit[2 * i + 1] * unit[2 * j + 1] < cosAgree) break;
            span += gap;
            ++len;
        }
        if (span < kRays / kLidMinSpanParts || span <= bestSpan) continue;
        // Straight: every point near the chord of the run's ends, and the
        // gradients across it.
        const Point& b = pts[wrap(i + len - 1)];
        const double lx = b.x - a.x, ly = b.y - a.y, L = std::hypot(lx, ly);
        if (L < kLidMinChord) continue;
        const double tolLine = std::max(kLidMinStraightness, kLidStraightness * L);
        bool straight = true;
        double sgx = 0, sgy = 0;
        for (int k = 0; k < len && straight; ++k) {
            const int q = wrap(i + k);
            const double d = ((pts[q].x - a.x) * ly - (pts[q].y - a.y) * lx) / L;
            straight = std::abs(d) <= tolLine;
            sgx += unit[2 * q];
            sgy += unit[2 * q + 1];
        }
        if (!straight) continue;
        const double sg = std::hypot(sgx, sgy);
        if (std::abs(sgx * ly - sgy * lx) < std::cos(kLidAcrossDegrees * kPi / 180) * sg * L) continue;
        bestSpan = span;
        bestI = i;
        bestLen = len;
    }
    if (bestI < 0 || n - bestLen < kMinOutlinePoints) return;
    double sx = 0, sy = 0, sgx = 0, sgy = 0;
    for (int k = 0; k < bestLen; ++k) {
        const int j = (bestI + k) % n;
        drop[j] = 1;
        sx += pts[j].x;
        sy += pts[j].y;
        sgx += unit[2 * j];
        sgy += unit[2 * j + 1];
    }
    const Point& a = pts[bestI];
    const Point& b = pts[(bestI + bestLen - 1) % n];
    double nx = -(b.y - a.y), ny = b.x - a.x;
    const double nl = std::hypot(nx, ny);
    nx /= nl;
    ny /= nl;
    if (nx * sgx + ny * sgy < 0) {
        nx = -nx;
        ny = -ny;
    }
    fit.lid = true;
    fit.lidX = sx / bestLen;
    fit.lidY = sy / bestLen;
    fit.lidNx = nx;
    fit.lidNy = ny;
    int w = 0;
    for (int i = 0; i < n; ++i) {
        if (drop[i]) {
            lid.push_back(pts[i]);
        } else {
            ray[w] = ray[i];
            pts[w++] = pts[i];
        }
    }
    pts.resize(w);
    ray.resize(w);
    EDBG("  lid: %d points over %d rays, normal %.2f,%.2f\n", bestLen, bestSpan, nx, ny);
}

// Step 4b: lids are straight where pupils are round. Drops the middle point
// of every run of five consecutive rays' points that lies on a straight line
// (its distance from the chord well below the sagitta a circle round the
// ray origin would give).
void DropStraightRuns(const SearchContext& ctx, double x0, double y0, std::vector<Point>& pts) {
    const auto& ray = ctx.buf->rayOf;
    const int n = static_cast<int>(pts.size());
    if (n < kMinOutlinePoints) return;
    auto& drop = ctx.buf->drop;
    drop.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        const int a = (i - 2 + n) % n, b = (i + 2) % n;
        // Five consecutive rays, none missing.
        if ((ray[b] - ray[a] + kRays) % kRays != 4) continue;
        if ((ray[i] - ray[a] + kRays) % kRays != 2) continue;
        const double rho = std::hypot(pts[i].x - x0, pts[i].y - y0);
        const double sag = rho * (1 - std::cos(2 * kPi * 2 / kRays));
        if (sag < kMinSagitta) continue;  // too small a circle to tell
        const double lx = pts[b].x - pts[a].x, ly = pts[b].y - pts[a].y;
        const double len = std::hypot(lx, ly);
        if (len <= 0) continue;
        // Signed distance of the middle point from the chord, outwards.
        const double dist = ((pts[i].x - pts[a].x) * ly - (pts[i].y - pts[a].y) * lx) / len;
        const double mx = 0.5 * (pts[a].x + pts[b].x) - x0, my = 0.5 * (pts[a].y + pts[b].y) - y0;
        const double outwards = (mx * ly - my * lx) >= 0 ? dist : -dist;
        if (outwards < kStraightSagittaShare * sag) {
            drop[(i - 1 + n) % n] = 1;
            drop[i] = 1;
            drop[(i + 1) % n] = 1;
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) kept += !drop[i];
    EDBG("  straight: %d of %d points dropped\n", n - kept, n);
    if (kept < kMinOutlinePoints) return;
    int w = 0;
    for (int i = 0; i < n; ++i) {
        if (!drop[i]) pts[w++] = pts[i];
    }
    pts.resize(w);
}

}  // namespace velmora::ellipse_detail
