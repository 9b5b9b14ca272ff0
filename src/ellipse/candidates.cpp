// Step 3: candidate centres, from a centre-surround filter over radii and
// from dark blobs over a sweep of thresholds.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Centre-surround filter: radii from rMin to rMax (with a little slack for
// rounding) in steps of 35 %.
constexpr double kRadiusSlack = 1.001;
constexpr double kRadiusStep = 1.35;
// The dark box's half-size and the surround's, in radii (the box sits inside
// the disc, the surround reaches past its edge).
constexpr double kInnerBox = 0.7;
constexpr double kOuterBox = 1.6;
// Grid step, in radii.
constexpr double kGridStep = 0.65;
// A peak's response must reach this share of a clear step.
constexpr double kMinResponse = 0.75;
// Peaks kept for each radius, and candidates kept from the filter in all.
constexpr int kPeaksPerRadius = 4;
constexpr std::size_t kMaxFilterCandidates = 8;
// Two candidates closer than this share of the smaller radius (plus a
// pixel) are one.
constexpr double kSameFilterCandidate = 0.5;
constexpr double kSameBlobCandidate = 0.4;

// Dark blobs: the darkest 1 in 200 pixels of the half-size copy set the dark
// end; thresholds at these shares of the way to the median.
constexpr int kBlobDarkParts = 200;
constexpr double kBlobThresholds[] = {0.12, 0.25, 0.4, 0.6};
// A blob's area: at least half the smallest disc's, at most the largest
// disc's with 40 % more radius.
constexpr double kBlobMinAreaShare = 0.5;
constexpr double kBlobMaxRadiusFactor = 1.4;
// A blob's shape: at least 40 % of its box filled, box sides at most 3 : 1.
constexpr double kBlobMinFill = 0.4;
constexpr double kBlobMaxAspect = 3;
// Blobs kept from each threshold, largest first.
constexpr std::size_t kBlobsPerThreshold = 2;

}  // namespace

// Step 3a: centre-surround filter on the integral image over radii.
void CentreSurround(const SearchContext& ctx, std::vector<Candidate>& out) {
    const GrayImage& img = *ctx.img;
    const int w = img.width, h = img.height;
    auto& I = ctx.buf->integral;
    const int iw = w + 1;
    IntegralImage(img, I);
    const float minResponse = FloatAtLeast(ctx.delta * kMinResponse);
    std::vector<Candidate> all;
    auto& resp = ctx.buf->response;
    for (double r = ctx.rMin; r <= ctx.rMax * kRadiusSlack; r *= kRadiusStep) {
        const int ri = std::max(1, static_cast<int>(std::lround(kInnerBox * r)));
        const int ro = std::max(ri + 1, static_cast<int>(std::lround(kOuterBox * r)) + 1);
        // Grid step about 0.6 r (at least 2): a grid point always falls well
        // inside a dark disc of radius r.
        const int step = std::max(2, static_cast<int>(std::lround(r * kGridStep)));
        if (2 * ri + 1 > w || 2 * ri + 1 > h) break;
        const int gx0 = ri, gy0 = ri;
        const int gw = (w - 1 - ri - gx0) / step + 1, gh = (h - 1 - ri - gy0) / step + 1;
        if (gw <= 0 || gh <= 0) break;
        resp.assign(static_cast<std::size_t>(gw) * gh, 0.0f);
        const int innerArea = (2 * ri + 1) * (2 * ri + 1);
        const float invInner = 1.0f / static_cast<float>(innerArea);
        const int fullRing = (2 * ro + 1) * (2 * ro + 1) - innerArea;
        const float invFullRing = 1.0f / static_cast<float>(fullRing);
        const std::uint32_t* Id = I.data();
        for (int gy = 0; gy < gh; ++gy) {
            const int y = gy0 + gy * step;
            const int oy0 = std::max(0, y - ro), oy1 = std::min(h - 1, y + ro);
            const bool yInside = y - ro >= 0 && y + ro <= h - 1;
            const std::uint32_t* iTop = Id + static_cast<std::size_t>(y - ri) * iw;
            const std::uint32_t* iBot = Id + static_cast<std::size_t>(y + ri + 1) * iw;
            const std::uint32_t* oTop = Id + static_cast<std::size_t>(oy0) * iw;
            const std::uint32_t* oBot = Id + static_cast<std::size_t>(oy1 + 1) * iw;
            float* out = resp.data() + static_cast<std::size_t>(gy) * gw;
            for (int gx = 0; gx < gw; ++gx) {
                const int x = gx0 + gx * step;
                const int ox0 = std::max(0, x - ro), ox1 = std::min(w - 1, x + ro);
                const std::uint32_t inner = iBot[x + ri + 1] - iTop[x + ri + 1] - iBot[x - ri] + iTop[x - ri];
                const std::uint32_t outer = oBot[ox1 + 1] - oTop[ox1 + 1] - oBot[ox0] + oTop[ox0];
                const std::uint32_t ring = outer - inner;
                float invRing = invFullRing;
                if (!yInside || x - ro < 0 || x + ro > w - 1) {
                    const int ringArea = (ox1 - ox0 + 1) * (oy1 - oy0 + 1) - innerArea;
                    if (ringArea * 2 < innerArea) continue;
                    invRing = 1.0f / static_cast<float>(ringArea);
                }
                out[gx] = static_cast<float>(ring) * invRing - static_cast<float>(inner) * invInner;
            }
        }
        // Local maxima on the grid, best few of this radius.
        std::array<Candidate, kPeaksPerRadius> top{};
        int nTop = 0;
        for (int gy = 0; gy < gh; ++gy) {
            const float* row = resp.data() + static_cast<std::size_t>(gy) * gw;
            for (int gx = NextNotBelow(row, 0, gw, minResponse); gx < gw;
                 gx = NextNotBelow(row, gx + 1, gw, minResponse)) {
                const float v = row[gx];
                bool peak = true;
                for (int dy = -1; dy <= 1 && peak; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!dx && !dy) continue;
                        const int qx = gx + dx, qy = gy + dy;
                        if (qx < 0 || qy < 0 || qx >= gw || qy >= gh) continue;
                        const float q = resp[static_cast<std::size_t>(qy) * gw + qx];
                        if (q > v || (q == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (!peak) continue;
                Candidate c{static_cast<double>(gx0 + gx * step), static_cast<double>(gy0 + gy * step), r, v};
                if (nTop < static_cast<int>(top.size())) {
                    top[nTop++] = c;
                } else {
                    auto weakest = std::min_element(top.begin(), top.end(), [](const Candidate& a, const Candidate& b) {
                        return a.strength < b.strength;
                    });
                    if (c.strength > weakest->strength) *weakest = c;
                }
            }
        }
        for (int i = 0; i < nTop; ++i) all.push_back(top[i]);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
    for (const Candidate& c : all) {
        bool near = false;
        for (const Candidate& k : out) {
            if (std::hypot(c.x - k.x, c.y - k.y) < kSameFilterCandidate * std::min(c.r, k.r) + 1) {
                near = true;
                break;
            }
        }
        if (!near) out.push_back(c);
        if (out.size() >= kMaxFilterCandidates) break;
    }
}

// Step 3b: dark blobs over a sweep of thresholds on a half-size copy.
void DarkBlobs(const SearchContext& ctx, std::vector<Candidate>& out) {
    const GrayImage& img = *ctx.img;
    GrayImage& half = ctx.buf->half;
    const int hw = img.width / 2, hh = img.height / 2;
    if (hw < 4 || hh < 4) return;
    half.resize(hw, hh);
    for (int y = 0; y < hh; ++y) {
        const std::uint8_t* r0 = img.row(2 * y);
        const std::uint8_t* r1 = img.row(2 * y + 1);
        std::uint8_t* o = half.row(y);
        for (int x = 0; x < hw; ++x) {
            o[x] = static_cast<std::uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
        }
    }
    const std::array<std::uint32_t, 256> hist = LevelHistogram(half);
    const int total = hw * hh;
    int lo = 0, med = 0, acc = 0;
    bool loSet = false;
    for (int v = 0; v < 256; ++v) {
        acc += static_cast<int>(hist[v]);
        if (!loSet && acc * kBlobDarkParts >= total) {
            lo = v;
            loSet = true;
        }
        if (2 * acc >= total) {
            med = v;
            break;
        }
    }
    if (med - lo < ctx.delta) return;
    auto& labels = ctx.buf->labels;
    auto& stack = ctx.buf->stack;
    const double rMinHalf = ctx.rMin / 2, rMaxHalf = ctx.rMax / 2;
    const double minArea = std::max(2.0, kBlobMinAreaShare * kPi * rMinHalf * rMinHalf);
    const double maxArea = kPi * (kBlobMaxRadiusFactor * rMaxHalf) * (kBlobMaxRadiusFactor * rMaxHalf);
    // Each threshold marks the pixels it visits with its own number.
    labels.assign(static_cast<std::size_t>(total), 0);
    std::int32_t* const label = labels.data();
    const std::uint8_t* const level = half.pixels.data();
    std::int32_t visited = 0;
    for (double frac : kBlobThresholds) {
        const int t = lo + static_cast<int>((med - lo) * frac);
        ++visited;
        std::vector<Candidate> found;
        for (int p = 0; p < total; ++p) {
            // The next pixel at or below the threshold not yet visited.
            while (p < total && (label[p] == visited || level[p] > t)) ++p;
            if (p == total) break;
            const int y = p / hw, x = p - y * hw;
            label[p] = visited;
            stack.clear();
            // (x, y) pairs: no division per pixel.
            stack.push_back(x);
            stack.push_back(y);
            double sx = 0, sy = 0;
            int area = 0, x0 = x, x1 = x, y0 = y, y1 = y;
            bool tooBig = false;
            const auto visit = [&](int nx, int ny) {
                const int n = ny * hw + nx;
                if (label[n] != visited && level[n] <= t) {
                    label[n] = visited;
                    stack.push_back(nx);
                    stack.push_back(ny);
                }
            };
            while (!stack.empty()) {
                const int qy = stack.back();
                stack.pop_back();
                const int qx = stack.back();
                stack.pop_back();
                sx += qx;
                sy += qy;
                ++area;
                x0 = std::min(x0, qx);
                x1 = std::max(x1, qx);
                y0 = std::min(y0, qy);
                y1 = std::max(y1, qy);
                if (qx > 0) visit(qx - 1, qy);
                if (qx + 1 < hw) visit(qx + 1, qy);
                if (qy > 0) visit(qx, qy - 1);
                if (qy + 1 < hh) visit(qx, qy + 1);
            }
            if (area > maxArea) tooBig = true;
            if (tooBig || area < minArea) continue;
            const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
            const double fill = static_cast<double>(area) / (bw * bh);
            const double aspect = static_cast<double>(std::max(bw, bh)) / std::min(bw, bh);
            if (fill < kBlobMinFill || aspect > kBlobMaxAspect) continue;
            found.push_back({2 * sx / area + 0.5, 2 * sy / area + 0.5, 2 * std::sqrt(area / kPi),
                             area * fill});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
        for (std::size_t i = 0; i < found.size() && i < kBlobsPerThreshold; ++i) {
            const Candidate& c = found[i];
            bool near = false;
            for (const Candidate& k : out) {
                if (std::hypot(c.x - k.x, c.y - k.y) < kSameBlobCandidate * std::min(c.r, k.r) + 1) {
                    near = true;
                    break;
                }
            }
            if (!near) out.push_back(c);
        }
    }
}

}  // namespace velmora::ellipse_detail
