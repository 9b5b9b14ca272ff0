// Pictures with two eyes (a face): the eye regions first, then each eye's
// pupil at its own scale.
//
// An eye at face scale is a dark round spot (iris and pupil) in lighter
// surroundings (sclera, skin). Dark spots are found with a centre-surround
// filter over a range of radii; a pair of them of about the same size and
// darkness, about as far apart as eyes are (6 to 18 iris radii), nearly
// level, with lighter skin between them (the bridge of the nose) is taken
// for the eyes. Each eye's pupil is then searched in a window round it: with
// the ellipse search when the pupil is large enough for outlines (a few
// pixels across), else at the centre of the eye's round dark edges (the
// point most image gradients round it point away from, weighted by its
// darkness), which places pupils down to 2 px across.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Spot radii (iris radii) searched: from 1.5 working pixels to a twentieth of
// the working copy's width, in steps of 25 %.
constexpr double kSpotMinRadius = 1.5;
constexpr double kSpotMaxWidthShare = 1.0 / 20;
constexpr double kSpotRadiusStep = 1.25;
// The dark box's half-size and the surround's, in radii.
constexpr double kSpotInner = 0.8;
constexpr double kSpotOuter = 2.0;
// A spot: at least 1.5 clear steps darker than its surround.
constexpr double kSpotMinResponse = 1.5;
// Spots kept, the strongest first; two closer than 1.2 of the larger
// radius are one.
constexpr std::size_t kMaxSpots = 24;
constexpr double kSpotSeparation = 1.2;
// A pair: radii at most 3.5 : 1, 4 to 40 mean radii apart, the line between
// them at most 22 degrees from level (tan 0.4), the weaker at least 45 % of
// the stronger's response, and the bridge between them a clear step lighter
// than the darker eye.
constexpr double kPairMaxRadiusRatio = 3.5;
constexpr double kPairMinDistance = 4;
constexpr double kPairMaxDistance = 40;
constexpr double kPairMaxSlope = 0.4;
constexpr double kPairMinBalance = 0.45;
// The picture is at most 120 iris radii wide, and the eyes at least 8 % of
// its width apart.
constexpr double kMaxWidthPerIris = 120;
constexpr double kMinEyeSpan = 0.08;
// The pupil's radius is taken as 0.4 of the iris's; below 4.5 picture pixels
// the gradient centre places it, above it the ellipse search outlines it in
// a window of 3 iris radii round the eye, radii 0.15 to 0.8 of the iris's.
constexpr double kPupilIrisShare = 0.4;
constexpr double kOutlinedPupil = 4.5;
constexpr double kEyeWindow = 3.0;
constexpr double kEyeMinPupil = 0.15;
constexpr double kEyeMaxPupil = 0.8;
// The gradient centre: a window of 2 iris radii round the eye; gradients
// above their mean plus 0.3 standard deviations count.
constexpr double kGradientWindow = 2.0;
constexpr double kGradientThreshold = 0.3;
// A pupil is placed by the gradient centre only for a pair at least 4
// clear steps darker than its sides; its confidence by the pair's
// strength: 0.5 to 0.8.
constexpr double kPlacedMinPair = 4;
constexpr double kPlacedLow = 0.5;
constexpr double kPlacedHigh = 0.8;

struct Spot {
    double x = 0, y = 0, r = 0, response = 0;
};

// Mean of the working copy over a box (clipped), from the integral image.
double BoxMean(const std::vector<std::uint32_t>& I, int w, int h, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, w - 1);
    x1 = std::clamp(x1, 0, w - 1);
    y0 = std::clamp(y0, 0, h - 1);
    y1 = std::clamp(y1, 0, h - 1);
    const int iw = w + 1;
    const double s = static_cast<double>(I[static_cast<std::size_t>(y1 + 1) * iw + x1 + 1]) -
                     I[static_cast<std::size_t>(y0) * iw + x1 + 1] - I[static_cast<std::size_t>(y1 + 1) * iw + x0] +
                     I[static_cast<std::size_t>(y0) * iw + x0];
    return s / ((x1 - x0 + 1) * (y1 - y0 + 1));
}

// One row of the centre-surround response at inner half-size `ri` and outer
// half-size `ro`: for the centres x = x0, x0 + step, ... (`count` of them) of
// row y, the darker side box's mean less the inner box's. The three boxes
// share their rows, so each is two differences of one column-sum row.
// Every box lies inside the picture (the caller's grid keeps `ro` clear of
// the edges).
void SpotResponseRow(const std::vector<std::uint32_t>& I, int iw, int y, int ri, int ro, int x0, int step, int count,
                     float* out) {
    const std::uint32_t* top = I.data() + static_cast<std::size_t>(y - ri) * iw;
    const std::uint32_t* bottom = I.data() + static_cast<std::size_t>(y + ri + 1) * iw;
    const auto column = [&](int c) { return bottom[c] - top[c]; };  // a box sum fits 32 bits
    const int side = 2 * ri + 1;
    const double innerArea = side * side, sideArea = (ro - ri) * side;
    for (int i = 0, x = x0; i < count; ++i, x += step) {
        const std::uint32_t a = column(x - ro), b = column(x - ri), c = column(x + ri + 1), d = column(x + ro + 1);
        // The darker side: the smaller sum over the same area (dividing
        // keeps the order, so this is the smaller mean).
        const double darkerSide = std::min(b - a, d - c) / sideArea;
        out[i] = static_cast<float>(darkerSide - (c - b) / innerArea);
    }
}

std::vector<Spot> DarkSpots(const SearchContext& ctx) {
    const GrayImage& img = *ctx.img;
    const int w = img.width, h = img.height;
    auto& I = ctx.buf->integral;
    const int iw = w + 1;
    I.assign(static_cast<std::size_t>(iw) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        std::uint32_t rowSum = 0;
        const std::uint8_t* r = img.row(y);
        std::uint32_t* dst = I.data() + static_cast<std::size_t>(y + 1) * iw;
        const std::uint32_t* above = I.data() + static_cast<std::size_t>(y) * iw;
        for (int x = 0; x < w; ++x) {
            rowSum += r[x];
            dst[x + 1] = above[x + 1] + rowSum;
        }
    }
    std::vector<Spot> all;
    const double minResponse = kSpotMinResponse * ctx.delta;
    const double rMax = kSpotMaxWidthShare * w;
    for (double r = kSpotMinRadius; r <= rMax; r *= kSpotRadiusStep) {
        const int ri = std::max(1, static_cast<int>(std::lround(kSpotInner * r)));
        const int ro = std::max(ri + 1, static_cast<int>(std::lround(kSpotOuter * r)));
        const int step = std::max(1, static_cast<int>(std::lround(r / 2)));
        const int gw = (w - 2 * ro - 1) / step + 1, gh = (h - 2 * ro - 1) / step + 1;
        if (gw < 3 || gh < 3) break;
        std::vector<float> resp(static_cast<std::size_t>(gw) * gh);
        // An eye's dark iris has lighter sclera or skin on both sides (lids
        // and brows above and below may be dark): it must be darker than
        // both side boxes, so the darker of the two bounds its response.
        for (int gy = 0; gy < gh; ++gy) {
            SpotResponseRow(I, iw, ro + gy * step, ri, ro, ro, step, gw, resp.data() + static_cast<std::size_t>(gy) * gw);
        }
        for (int gy = 1; gy + 1 < gh; ++gy) {
            for (int gx = 1; gx + 1 < gw; ++gx) {
                const float v = resp[static_cast<std::size_t>(gy) * gw + gx];
                if (v < minResponse) continue;
                bool peak = true;
                for (int dy = -1; dy <= 1 && peak; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!dx && !dy) continue;
                        const float q = resp[static_cast<std::size_t>(gy + dy) * gw + gx + dx];
                        if (q > v || (q == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (peak) all.push_back({static_cast<double>(ro + gx * step), static_cast<double>(ro + gy * step), r, v});
            }
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Spot& a, const Spot& b) { return a.response > b.response; });
    std::vector<Spot> out;
    for (const Spot& s : all) {
        bool near = false;
        for (const Spot& k : out) near = near || std::hypot(s.x - k.x, s.y - k.y) < kSpotSeparation * std::max(s.r, k.r);
        if (!near) out.push_back(s);
        if (out.size() >= kMaxSpots) break;
    }
    return out;
}

// The eye's centre from its round edges: the point of the window whose
// displacement to the strong gradients round it agrees best with their
// directions (squared cosines of those pointing away), weighted by how dark
// it is. Picture coordinates, to the pixel.
void GradientCentre(const Picture& pic, double cx, double cy, double radius, double& outX, double& outY) {
    const int half = std::max(3, static_cast<int>(std::ceil(radius)));
    const int x0 = std::max(1, static_cast<int>(cx) - half), x1 = std::min(pic.width() - 2, static_cast<int>(cx) + half);
    const int y0 = std::max(1, static_cast<int>(cy) - half), y1 = std::min(pic.height() - 2, static_cast<int>(cy) + half);
    outX = cx;
    outY = cy;
    if (x1 - x0 < 4 || y1 - y0 < 4) return;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // A 3 x 3 smoothed darkness level (largest channel), one pixel of margin.
    std::vector<float> lum(static_cast<std::size_t>(w + 2) * (h + 2));
    for (int y = -1; y <= h; ++y) {
        for (int x = -1; x <= w; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int py = std::clamp(y0 + y + dy, 0, pic.height() - 1);
                const std::uint8_t* row = pic.row(py);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int px = std::clamp(x0 + x + dx, 0, pic.width() - 1);
                    const std::uint8_t* p = row + 3 * px;
                    s += std::max(p[0], std::max(p[1], p[2]));
                }
            }
            lum[static_cast<std::size_t>(y + 1) * (w + 2) + x + 1] = s / 9;
        }
    }
    auto L = [&](int x, int y) { return lum[static_cast<std::size_t>(y + 1) * (w + 2) + x + 1]; };
    struct G {
        float x, y, gx, gy;
    };
    std::vector<G> grads;
    double sum = 0, sum2 = 0;
    std::vector<float> mags(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float gx = 0.5f * (L(x + 1, y) - L(x - 1, y)), gy = 0.5f * (L(x, y + 1) - L(x, y - 1));
            const float m = std::sqrt(gx * gx + gy * gy);
            mags[static_cast<std::size_t>(y) * w + x] = m;
            sum += m;
            sum2 += static_cast<double>(m) * m;
        }
    }
    const double n = static_cast<double>(w) * h;
    const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    const double threshold = mean + kGradientThreshold * sd;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float m = mags[static_cast<std::size_t>(y) * w + x];
            if (m <= threshold || m <= 0) continue;
            const float gx = 0.5f * (L(x + 1, y) - L(x - 1, y)), gy = 0.5f * (L(x, y + 1) - L(x, y - 1));
            grads.push_back({static_cast<float>(x), static_cast<float>(y), gx / m, gy / m});
        }
    }
    if (grads.size() < 4) return;
    double best = -1;
    int bx = 0, by = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (const G& g : grads) {
                const float dx = g.x - x, dy = g.y - y;
                const float d2 = dx * dx + dy * dy;
                if (d2 == 0) continue;
                const float dot = (dx * g.gx + dy * g.gy);
                if (dot > 0) s += dot * dot / d2;
            }
            s *= 255.0 - L(x, y);
            if (s > best) {
                best = s;
                bx = x;
                by = y;
            }
        }
    }
    outX = x0 + bx;
    outY = y0 + by;
}

}  // namespace

std::vector<EllipsePupil> SearchEyePair(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& B) {
    std::vector<EllipsePupil> out;
    const SearchContext& ctx = dark.ctx;
    const int f = dark.factor;
    if (!ctx.img || ctx.img->width < 16 || ctx.img->height < 8) return out;
    const std::vector<Spot> spots = DarkSpots(ctx);
    const GrayImage& img = *ctx.img;
    auto& I = ctx.buf->integral;
    double bestScore = 0;
    int bi = -1, bj = -1;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        for (std::size_t j = i + 1; j < spots.size(); ++j) {
            const Spot& a = spots[i];
            const Spot& b = spots[j];
            if (std::max(a.r, b.r) > kPairMaxRadiusRatio * std::min(a.r, b.r)) continue;
            const double rm = 0.5 * (a.r + b.r);
            const double dx = b.x - a.x, dy = b.y - a.y, d = std::hypot(dx, dy);
            if (d < kPairMinDistance * rm || d > kPairMaxDistance * rm) continue;
            if (std::abs(dy) > kPairMaxSlope * std::abs(dx)) continue;
            // A face's eyes take a fair part of the picture: neither specks
            // (lashes of a close-up) nor close together.
            if (rm * kMaxWidthPerIris < img.width || d < kMinEyeSpan * img.width) continue;
            const double lo = std::min(a.response, b.response), hi = std::max(a.response, b.response);
            if (lo < kPairMinBalance * hi) continue;
            // The bridge between the eyes is lighter than either eye.
            const int mx = static_cast<int>(std::lround(0.5 * (a.x + b.x))), my = static_cast<int>(std::lround(0.5 * (a.y + b.y)));
            const int rr = std::max(1, static_cast<int>(std::lround(rm)));
            const double bridge = BoxMean(I, img.width, img.height, mx - rr, my - rr, mx + rr, my + rr);
            const double eyeA = BoxMean(I, img.width, img.height, static_cast<int>(a.x) - rr, static_cast<int>(a.y) - rr,
                                        static_cast<int>(a.x) + rr, static_cast<int>(a.y) + rr);
            const double eyeB = BoxMean(I, img.width, img.height, static_cast<int>(b.x) - rr, static_cast<int>(b.y) - rr,
                                        static_cast<int>(b.x) + rr, static_cast<int>(b.y) + rr);
            if (bridge < std::max(eyeA, eyeB) + ctx.delta) continue;
            const double score = lo * (1 - 0.5 * (hi - lo) / hi);
            if (score > bestScore) {
                bestScore = score;
                bi = static_cast<int>(i);
                bj = static_cast<int>(j);
            }
        }
    }
    if (bi < 0) return out;
    EDBG("eye pair %.1f,%.1f r %.1f and %.1f,%.1f r %.1f score %.1f\n", spots[bi].x * f, spots[bi].y * f,
         spots[bi].r * f, spots[bj].x * f, spots[bj].y * f, spots[bj].r * f, bestScore);
    const double pairStrength = std::clamp(bestScore / (6 * ctx.delta), 0.0, 1.0);
    for (int k : {bi, bj}) {
        const Spot& s = spots[k];
        const double ex = region.x + s.x * f + (f - 1) / 2.0, ey = region.y + s.y * f + (f - 1) / 2.0;
        const double irisR = s.r * f;
        const double pupilR = kPupilIrisShare * irisR;
        EllipsePupil found;
        if (pupilR >= kOutlinedPupil) {
            const double half = kEyeWindow * irisR;
            Region win;
            win.x = std::clamp(static_cast<int>(ex - half), 0, picture.width() - 1);
            win.y = std::clamp(static_cast<int>(ey - half), 0, picture.height() - 1);
            win.width = std::min(picture.width(), static_cast<int>(ex + half) + 1) - win.x;
            win.height = std::min(picture.height(), static_cast<int>(ey + half) + 1) - win.y;
            // An eye large enough to show its pupil's outline and showing
            // none is closed: no pair.
            auto p = SearchEye(picture, win, kEyeMinPupil * irisR, kEyeMaxPupil * irisR, B);
            if (!p) return {};
            out.push_back(*p);
            continue;
        }
        // Placing a pupil too small to outline needs a clear pair.
        if (bestScore < kPlacedMinPair * ctx.delta) return {};
        double px, py;
        GradientCentre(picture, ex, ey, kGradientWindow * irisR, px, py);
        Ellipse e{px, py, pupilR, pupilR, 0};
        found.ellipse = ToPupilEllipse(e, kPlacedLow + (kPlacedHigh - kPlacedLow) * pairStrength);
        found.fromIris = true;
        out.push_back(found);
    }
    return out;
}

}  // namespace velmora::ellipse_detail
