#include "ellipse/ellipse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ellipse/ellipse_fit.h"
#include "ellipse/ellipse_steps.h"

#ifdef VELMORA_ELLIPSE_DEBUG
#include <cstdio>
#define EDBG(...) std::fprintf(stderr, __VA_ARGS__)
#else
#define EDBG(...) ((void)0)
#endif

namespace velmora {

using namespace ellipse_detail;

struct PupilEllipseWorkspace::Buffers {
    GrayImage dark, mask, scratch1, scratch2, half;
    std::vector<std::uint32_t> integral;
    std::vector<float> response;
    std::vector<std::int32_t> labels;
    std::vector<std::int32_t> stack;
    std::vector<std::uint32_t> rowAcc;
    std::vector<Point> points;
    std::vector<Point> lidPoints;
    std::vector<float> profile;
    std::vector<int> rayOf;
    std::vector<std::uint8_t> drop;
};

PupilEllipseWorkspace::PupilEllipseWorkspace() : buffers_(std::make_unique<Buffers>()) {}
PupilEllipseWorkspace::~PupilEllipseWorkspace() = default;

namespace ellipse_detail {

// Half-size of the opening's square: glints up to 10 working pixels across.
constexpr int kGlintHalf = 5;
// Half-size of the closing's square: dark lines up to 4 working pixels wide
// (lashes) go, a pupil of the smallest radius (2.5 working pixels) stays.
constexpr int kCloseHalf = 2;

int WorkingFactor(int width, int height) {
    if (std::min(width, height) < 200) return 1;
    int f = 2;
    while (static_cast<double>(width / f) * static_cast<double>(height / f) > 1.6e6) ++f;
    return f;
}

void DarknessImage(const Picture& picture, int factor, GrayImage& out) {
    const int f = std::max(1, factor);
    const int bw = picture.width() / f, bh = picture.height() / f;
    out.resize(bw, bh);
    if (bw == 0 || bh == 0) return;
    auto max3 = [](const std::uint8_t* p) {
        return static_cast<unsigned>(std::max(p[0], std::max(p[1], p[2])));
    };
    if (f == 1) {
        for (int y = 0; y < bh; ++y) {
            const std::uint8_t* in = picture.row(y);
            std::uint8_t* o = out.row(y);
            for (int x = 0; x < bw; ++x) o[x] = static_cast<std::uint8_t>(max3(in + 3 * x));
        }
        return;
    }
    if (f == 2) {
        for (int y = 0; y < bh; ++y) {
            const std::uint8_t* r0 = picture.row(2 * y);
            const std::uint8_t* r1 = picture.row(2 * y + 1);
            std::uint8_t* o = out.row(y);
            for (int x = 0; x < bw; ++x) {
                const unsigned s = max3(r0 + 6 * x) + max3(r0 + 6 * x + 3) + max3(r1 + 6 * x) +
                                   max3(r1 + 6 * x + 3);
                o[x] = static_cast<std::uint8_t>((s + 2) >> 2);
            }
        }
        return;
    }
    std::vector<std::uint32_t> acc(static_cast<std::size_t>(bw));
    const std::uint32_t area = static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(f);
    for (int y = 0; y < bh; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int dy = 0; dy < f; ++dy) {
            const std::uint8_t* in = picture.row(y * f + dy);
            for (int x = 0; x < bw; ++x) {
                std::uint32_t s = 0;
                for (int dx = 0; dx < f; ++dx) s += max3(in + 3 * (x * f + dx));
                acc[x] += s;
            }
        }
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < bw; ++x) o[x] = static_cast<std::uint8_t>((acc[x] + area / 2) / area);
    }
}

void MinMaxFilter(const GrayImage& in, GrayImage& out, GrayImage& scratch, int k, bool isMax) {
    const int w = in.width, h = in.height;
    scratch.resize(w, h);
    out.resize(w, h);
    if (w == 0 || h == 0) return;
    auto op = [isMax](std::uint8_t a, std::uint8_t b) { return isMax ? std::max(a, b) : std::min(a, b); };
    // Horizontal pass into scratch.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = in.row(y);
        std::uint8_t* dst = scratch.row(y);
        if (w <= 2 * k + 1) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t v = src[x];
                for (int d = std::max(0, x - k); d <= std::min(w - 1, x + k); ++d) v = op(v, src[d]);
                dst[x] = v;
            }
            continue;
        }
        for (int x = 0; x < k; ++x) {
            std::uint8_t v = src[0];
            for (int d = 0; d <= x + k; ++d) v = op(v, src[d]);
            dst[x] = v;
        }
        const int n = w - 2 * k;
        std::copy(src, src + n, dst + k);
        for (int d = 1; d <= 2 * k; ++d) {
            std::uint8_t* o = dst + k;
            const std::uint8_t* s = src + d;
            if (isMax) {
                for (int i = 0; i < n; ++i) o[i] = std::max(o[i], s[i]);
            } else {
                for (int i = 0; i < n; ++i) o[i] = std::min(o[i], s[i]);
            }
        }
        for (int x = w - k; x < w; ++x) {
            std::uint8_t v = src[w - 1];
            for (int d = x - k; d < w; ++d) v = op(v, src[d]);
            dst[x] = v;
        }
    }
    // Vertical pass into out.
    for (int y = 0; y < h; ++y) {
        std::uint8_t* o = out.row(y);
        const int y0 = std::max(0, y - k), y1 = std::min(h - 1, y + k);
        std::copy(scratch.row(y0), scratch.row(y0) + w, o);
        for (int yy = y0 + 1; yy <= y1; ++yy) {
            const std::uint8_t* s = scratch.row(yy);
            if (isMax) {
                for (int i = 0; i < w; ++i) o[i] = std::max(o[i], s[i]);
            } else {
                for (int i = 0; i < w; ++i) o[i] = std::min(o[i], s[i]);
            }
        }
    }
}

int RemoveGlints(GrayImage& image, GrayImage& mask, GrayImage& scratch1, GrayImage& scratch2) {
    const int w = image.width, h = image.height;
    mask.resize(w, h);
    std::fill(mask.pixels.begin(), mask.pixels.end(), 0);
    if (w < 3 || h < 3) return 0;
    // Opening with a 7 x 7 square: erosion into scratch2, dilation into scratch1.
    thread_local GrayImage eroded;
    MinMaxFilter(image, scratch2, scratch1, kGlintHalf, false);
    eroded.pixels.swap(scratch2.pixels);
    eroded.width = w;
    eroded.height = h;
    MinMaxFilter(eroded, scratch2, scratch1, kGlintHalf, true);  // scratch2 = opening
    scratch2.pixels.swap(eroded.pixels);                 // keep the opening in `eroded`
    const GrayImage& opened = eroded;
    // Threshold: a clear step above the opening.
    std::array<int, 256> hist{};
    for (std::size_t i = 0; i < image.pixels.size(); i += 7) ++hist[image.pixels[i]];
    int total = 0;
    for (int v : hist) total += v;
    int lo = 0, hi = 255, acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (acc * 100 >= total) {
            lo = v;
            break;
        }
    }
    acc = 0;
    int top = 255;  // the brightest half percent starts here
    bool topSet = false;
    for (int v = 255; v >= 0; --v) {
        acc += hist[v];
        if (!topSet && acc * 200 >= total) {
            top = v;
            topSet = true;
        }
        if (acc * 100 >= total) {
            hi = v;
            break;
        }
    }
    const int threshold = std::clamp((hi - lo) / 5, 20, 40);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = image.row(y);
        const std::uint8_t* o = opened.row(y);
        std::uint8_t* m = mask.row(y);
        for (int x = 0; x < w; ++x) m[x] = (s[x] - o[x] >= threshold) ? 1 : 0;
    }
    // Keep small compact components (glints); drop long ones (gaps between
    // lashes, bright rims).
    thread_local std::vector<int> stack;
    thread_local std::vector<int> comp;
    int count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (mask.row(y)[x] != 1) continue;
            comp.clear();
            stack.clear();
            // (x, y) pairs: no division per pixel.
            stack.push_back(x);
            stack.push_back(y);
            mask.row(y)[x] = 2;
            int x0 = x, x1 = x, y0 = y, y1 = y;
            while (!stack.empty()) {
                const int py = stack.back();
                stack.pop_back();
                const int px = stack.back();
                stack.pop_back();
                comp.push_back(py * w + px);
                x0 = std::min(x0, px);
                x1 = std::max(x1, px);
                y0 = std::min(y0, py);
                y1 = std::max(y1, py);
                const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
                    std::uint8_t& mv = mask.row(q[1])[q[0]];
                    if (mv == 1) {
                        mv = 2;
                        stack.push_back(q[0]);
                        stack.push_back(q[1]);
                    }
                }
            }
            const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
            // A glint stands out: its peak rises above its surround by at
            // least half the way to the picture's brightest levels.
            int peakRise = 0, peakOpen = 0;
            for (int p : comp) {
                const int rise = image.pixels[p] - opened.pixels[p];
                if (rise > peakRise) {
                    peakRise = rise;
                    peakOpen = opened.pixels[p];
                }
            }
            bool glint = bw <= 2 * kGlintHalf && bh <= 2 * kGlintHalf &&
                         static_cast<int>(comp.size()) * 10 >= bw * bh * 3 &&
                         peakRise >= std::max(threshold, (top - peakOpen) / 2);
            if (glint) {
                // ... and it is an island: the frame two pixels round its
                // box is darker than its half height (a bright iris streak
                // beside the pupil is not).
                const int half = peakOpen + peakRise / 2;
                int ring = 0, brightRing = 0;
                const int fx0 = x0 - 2, fx1 = x1 + 2, fy0 = y0 - 2, fy1 = y1 + 2;
                for (int yy = fy0; yy <= fy1; ++yy) {
                    for (int xx = fx0; xx <= fx1; ++xx) {
                        if (yy != fy0 && yy != fy1 && xx != fx0 && xx != fx1) continue;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        ++ring;
                        brightRing += image.row(yy)[xx] >= half;
                    }
                }
                glint = brightRing * 10 <= ring;
            }
            for (int p : comp) {
                if (glint) {
                    // Cover the glint's soft rim too: the opening's value
                    // spreads one pixel out.
                    const int px = p % w, py = p / w;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int qx = px + dx, qy = py + dy;
                            if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                            std::uint8_t& mv = mask.row(qy)[qx];
                            if (mv != 3) {
                                mv = 3;
                                ++count;
                            }
                        }
                    }
                } else if (mask.pixels[p] == 2) {
                    mask.pixels[p] = 4;
                }
            }
        }
    }
    for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
        if (mask.pixels[i] == 3) {
            image.pixels[i] = std::min(image.pixels[i], opened.pixels[i]);
            mask.pixels[i] = 255;
        } else {
            mask.pixels[i] = 0;
        }
    }
    return count;
}

void CloseSmall(GrayImage& image, GrayImage& scratch1, GrayImage& scratch2) {
    MinMaxFilter(image, scratch1, scratch2, kCloseHalf, true);
    MinMaxFilter(scratch1, image, scratch2, kCloseHalf, false);
}

double NoiseLevel(const GrayImage& image) {
    std::array<int, 256> hist{};
    int total = 0;
    for (int y = 0; y < image.height; y += 3) {
        const std::uint8_t* r = image.row(y);
        for (int x = 0; x + 1 < image.width; x += 2) {
            ++hist[std::abs(r[x + 1] - r[x])];
            ++total;
        }
    }
    if (total == 0) return 0;
    int acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (2 * acc >= total) {
            // Interpolate inside the bin for small values.
            const double frac = hist[v] > 0 ? (2.0 * acc - total) / (2.0 * hist[v]) : 0.0;
            return std::max(0.0, (v + 0.5 - frac)) / 0.954;
        }
    }
    return 0;
}

float Sample(const GrayImage& img, float x, float y) {
    x = std::clamp(x, 0.0f, static_cast<float>(img.width - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(img.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const float fx = x - x0, fy = y - y0;
    const std::uint8_t* r0 = img.row(y0);
    const std::uint8_t* r1 = img.row(y1);
    const float top = r0[x0] + fx * (r0[x1] - r0[x0]);
    const float bottom = r1[x0] + fx * (r1[x1] - r1[x0]);
    return top + fy * (bottom - top);
}

}  // namespace ellipse_detail

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kRays = 48;

struct Candidate {
    double x, y, r, strength;
};

struct Fit {
    Ellipse e;
    // A lid's edge across the pupil, when one was found: a point on it and
    // its normal towards the lid (the bright side). Outline beyond it is
    // hidden, not missing.
    bool lid = false;
    double lidX = 0, lidY = 0, lidNx = 0, lidNy = 0;
    double inMed = 0, contrast = 0, roundFrac = 0, support = 0, even = 0, score = 0;
    bool valid = false;
};

struct Context {
    const GrayImage* img = nullptr;
    const GrayImage* mask = nullptr;
    double delta = 8;   // a clear step, in gray levels
    double rMin = 2, rMax = 10;
    double rMinValid = 2;  // smallest mean radius of a pupil: 4 pixels of the picture
    PupilEllipseWorkspace::Buffers* buf = nullptr;
    std::array<float, 256> cdf{};  // fraction of the working copy at or below a level
};

// Step 3a: centre-surround filter on the integral image over radii.
void CentreSurround(const Context& cx, std::vector<Candidate>& out) {
    const GrayImage& img = *cx.img;
    const int w = img.width, h = img.height;
    auto& I = cx.buf->integral;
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
    std::vector<Candidate> all;
    auto& resp = cx.buf->response;
    for (double r = cx.rMin; r <= cx.rMax * 1.001; r *= 1.35) {
        const int ri = std::max(1, static_cast<int>(std::lround(0.7 * r)));
        const int ro = std::max(ri + 1, static_cast<int>(std::lround(1.6 * r)) + 1);
        // Grid step about 0.6 r (at least 2): a grid point always falls well
        // inside a dark disc of radius r.
        const int step = std::max(2, static_cast<int>(std::lround(r * 0.65)));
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
        std::array<Candidate, 4> top{};
        int nTop = 0;
        for (int gy = 0; gy < gh; ++gy) {
            for (int gx = 0; gx < gw; ++gx) {
                const float v = resp[static_cast<std::size_t>(gy) * gw + gx];
                if (v < cx.delta * 0.75) continue;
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
            if (std::hypot(c.x - k.x, c.y - k.y) < 0.5 * std::min(c.r, k.r) + 1) {
                near = true;
                break;
            }
        }
        if (!near) out.push_back(c);
        if (out.size() >= 8) break;
    }
}

// Step 3b: dark blobs over a sweep of thresholds on a half-size copy.
void DarkBlobs(const Context& cx, std::vector<Candidate>& out) {
    const GrayImage& img = *cx.img;
    GrayImage& half = cx.buf->half;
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
    std::array<int, 256> hist{};
    for (std::uint8_t v : half.pixels) ++hist[v];
    const int total = hw * hh;
    int lo = 0, med = 0, acc = 0;
    bool loSet = false;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (!loSet && acc * 200 >= total) {
            lo = v;
            loSet = true;
        }
        if (2 * acc >= total) {
            med = v;
            break;
        }
    }
    if (med - lo < cx.delta) return;
    auto& labels = cx.buf->labels;
    auto& stack = cx.buf->stack;
    const double rMinHalf = cx.rMin / 2, rMaxHalf = cx.rMax / 2;
    const double minArea = std::max(2.0, 0.5 * kPi * rMinHalf * rMinHalf);
    const double maxArea = kPi * (1.4 * rMaxHalf) * (1.4 * rMaxHalf);
    for (double frac : {0.12, 0.25, 0.4, 0.6}) {
        const int t = lo + static_cast<int>((med - lo) * frac);
        labels.assign(static_cast<std::size_t>(total), 0);
        std::vector<Candidate> found;
        for (int y = 0; y < hh; ++y) {
            for (int x = 0; x < hw; ++x) {
                const int p = y * hw + x;
                if (labels[p] || half.pixels[p] > t) continue;
                labels[p] = 1;
                stack.clear();
                stack.push_back(p);
                double sx = 0, sy = 0;
                int area = 0, x0 = x, x1 = x, y0 = y, y1 = y;
                bool tooBig = false;
                while (!stack.empty()) {
                    const int q = stack.back();
                    stack.pop_back();
                    const int qx = q % hw, qy = q / hw;
                    sx += qx;
                    sy += qy;
                    ++area;
                    x0 = std::min(x0, qx);
                    x1 = std::max(x1, qx);
                    y0 = std::min(y0, qy);
                    y1 = std::max(y1, qy);
                    const int nb[4] = {qx > 0 ? q - 1 : -1, qx + 1 < hw ? q + 1 : -1, qy > 0 ? q - hw : -1,
                                       qy + 1 < hh ? q + hw : -1};
                    for (int n : nb) {
                        if (n >= 0 && !labels[n] && half.pixels[n] <= t) {
                            labels[n] = 1;
                            stack.push_back(n);
                        }
                    }
                }
                if (area > maxArea) tooBig = true;
                if (tooBig || area < minArea) continue;
                const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
                const double fill = static_cast<double>(area) / (bw * bh);
                const double aspect = static_cast<double>(std::max(bw, bh)) / std::min(bw, bh);
                if (fill < 0.4 || aspect > 3) continue;
                found.push_back({2 * sx / area + 0.5, 2 * sy / area + 0.5, 2 * std::sqrt(area / kPi),
                                 area * fill});
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
        for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
            const Candidate& c = found[i];
            bool near = false;
            for (const Candidate& k : out) {
                if (std::hypot(c.x - k.x, c.y - k.y) < 0.4 * std::min(c.r, k.r) + 1) {
                    near = true;
                    break;
                }
            }
            if (!near) out.push_back(c);
        }
    }
}

// Step 4a: the first clear dark-to-bright step along rays from a centre.
void CastRays(const Context& cx, double x0, double y0, double r0, std::vector<Point>& pts) {
    const GrayImage& img = *cx.img;
    const GrayImage& mask = *cx.mask;
    pts.clear();
    const double step = r0 < 8 ? 0.5 : 1.0;
    const double tMax = std::min(cx.rMax * 1.6, std::max(2.5 * r0, r0 + 6));
    const int look = std::max(2, static_cast<int>(0.3 * r0 / step));
    auto& prof = cx.buf->profile;
    cx.buf->rayOf.clear();
    const int n = static_cast<int>(tMax / step) + look + 2;
    for (int k = 0; k < kRays; ++k) {
        const double th = 2 * kPi * k / kRays;
        const double dx = std::cos(th), dy = std::sin(th);
        prof.clear();
        const int first = 0;  // sample index of prof[0]
        float runMin = 1e9f;
        int minIdx = 0, cross = -1;  // indices into prof
        for (int i = 0; i < n; ++i) {
            const double t = i * step;
            const double px = x0 + t * dx, py = y0 + t * dy;
            if (px < 0 || py < 0 || px > img.width - 1 || py > img.height - 1) break;
            const float v = Sample(img, static_cast<float>(px), static_cast<float>(py));
            prof.push_back(v);
            const int idx = static_cast<int>(prof.size()) - 1;
            if (cross < 0) {
                if (v < runMin) {
                    runMin = v;
                    minIdx = idx;
                }
                if (v >= runMin + cx.delta) cross = idx;
            } else if (idx >= cross + look) {
                break;
            }
        }
        if (cross < 0) {
            EDBG("    ray %d no crossing (%zu samples, min %.0f)\n", k, prof.size(), runMin);
            continue;
        }
        float outer = prof[cross];
        for (int i = cross; i < static_cast<int>(prof.size()); ++i) outer = std::max(outer, prof[i]);
        const float level = 0.5f * (runMin + outer);
        // The edge: where the profile crosses half way from the inside to
        // the outside level (unbiased for a symmetric blur).
        int j = cross;
        const int m = static_cast<int>(prof.size());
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
        cx.buf->rayOf.push_back(k);
    }
}

// Step 4b: a lid's edge across the pupil. The eyelid's border is a long,
// nearly straight (or gently curved) bright-to-dark boundary: along it the
// gradient keeps one direction, where round a pupil's outline it turns with
// the ray. A run of edge points over at least 60 degrees of rays whose
// gradients agree within 25 degrees and which lie on their chord (well below
// a circle's sagitta) is such a border; its points are moved to `lid` and the
// border's line is returned in `fit`.
void SplitLidRun(const Context& cx, std::vector<Point>& pts, std::vector<Point>& lid, Fit& fit) {
    auto& ray = cx.buf->rayOf;
    lid.clear();
    const int n = static_cast<int>(pts.size());
    if (n < 12) return;
    auto& drop = cx.buf->drop;
    drop.assign(n, 0);
    const double cosAgree = std::cos(25.0 * kPi / 180);
    // Unit gradients (CastRays keeps no point without a gradient).
    std::array<double, 2 * kRays> unit{};
    for (int i = 0; i < n; ++i) {
        const double g = std::sqrt(pts[i].gx * pts[i].gx + pts[i].gy * pts[i].gy);
        unit[2 * i] = pts[i].gx / g;
        unit[2 * i + 1] = pts[i].gy / g;
    }
    int bestSpan = 0, bestI = -1, bestLen = 0;
    for (int i = 0; i < n; ++i) {
        const Point& a = pts[i];
        int len = 1, span = 0;
        while (len < n) {
            const int j = (i + len) % n, jp = (i + len - 1) % n;
            const int gap = (ray[j] - ray[jp] + kRays) % kRays;
            if (gap == 0 || gap > 2 || span + gap >= kRays / 2) break;
            if (unit[2 * i] * unit[2 * j] + unit[2 * i + 1] * unit[2 * j + 1] < cosAgree) break;
            span += gap;
            ++len;
        }
        if (span < kRays / 6 || span <= bestSpan) continue;
        // Straight: every point near the chord of the run's ends, and the
        // gradients across it.
        const Point& b = pts[(i + len - 1) % n];
        const double lx = b.x - a.x, ly = b.y - a.y, L = std::hypot(lx, ly);
        if (L < 4) continue;
        const double tolLine = std::max(0.7, 0.05 * L);
        bool straight = true;
        double sgx = 0, sgy = 0;
        for (int k = 0; k < len && straight; ++k) {
            const Point& q = pts[(i + k) % n];
            const double d = ((q.x - a.x) * ly - (q.y - a.y) * lx) / L;
            straight = std::abs(d) <= tolLine;
            sgx += unit[2 * ((i + k) % n)];
            sgy += unit[2 * ((i + k) % n) + 1];
        }
        if (!straight) continue;
        const double sg = std::hypot(sgx, sgy);
        if (std::abs(sgx * ly - sgy * lx) < std::cos(30.0 * kPi / 180) * sg * L) continue;
        bestSpan = span;
        bestI = i;
        bestLen = len;
    }
    if (bestI < 0 || n - bestLen < 12) return;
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
void DropStraightRuns(const Context& cx, double x0, double y0, std::vector<Point>& pts) {
    const auto& ray = cx.buf->rayOf;
    const int n = static_cast<int>(pts.size());
    if (n < 12) return;
    auto& drop = cx.buf->drop;
    drop.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        const int a = (i - 2 + n) % n, b = (i + 2) % n;
        // Five consecutive rays, none missing.
        if ((ray[b] - ray[a] + kRays) % kRays != 4) continue;
        if ((ray[i] - ray[a] + kRays) % kRays != 2) continue;
        const double rho = std::hypot(pts[i].x - x0, pts[i].y - y0);
        const double sag = rho * (1 - std::cos(2 * kPi * 2 / kRays));
        if (sag < 0.6) continue;  // too small a circle to tell
        const double lx = pts[b].x - pts[a].x, ly = pts[b].y - pts[a].y;
        const double len = std::hypot(lx, ly);
        if (len <= 0) continue;
        // Signed distance of the middle point from the chord, outwards.
        const double dist = ((pts[i].x - pts[a].x) * ly - (pts[i].y - pts[a].y) * lx) / len;
        const double mx = 0.5 * (pts[a].x + pts[b].x) - x0, my = 0.5 * (pts[a].y + pts[b].y) - y0;
        const double outwards = (mx * ly - my * lx) >= 0 ? dist : -dist;
        if (outwards < 0.3 * sag) {
            drop[(i - 1 + n) % n] = 1;
            drop[i] = 1;
            drop[(i + 1) % n] = 1;
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) kept += !drop[i];
    EDBG("  straight: %d of %d points dropped\n", n - kept, n);
    if (kept < 12) return;
    int w = 0;
    for (int i = 0; i < n; ++i) {
        if (!drop[i]) pts[w++] = pts[i];
    }
    pts.resize(w);
}

// Step 5: score of a fitted ellipse on the working copy.
void Score(const Context& cx, Fit& fit) {
    const GrayImage& img = *cx.img;
    const Ellipse& e = fit.e;
    const double r = 0.5 * (e.a + e.b);
    std::array<float, 3 * 32 + 1> inside{};
    int nIn = 0;
    inside[nIn++] = Sample(img, static_cast<float>(e.cx), static_cast<float>(e.cy));
    const double margin = std::max(0.12, 1.5 / r);
    const int nAng = 32;
    std::array<float, nAng> outs{};
    std::array<bool, nAng> outValid{};
    int nValid = 0, nHidden = 0;
    for (int k = 0; k < nAng; ++k) {
        const double t = 2 * kPi * k / nAng;
        const Point p = PointAt(e, t);
        const double ux = p.x - e.cx, uy = p.y - e.cy;
        // Behind the lid: hidden, neither for nor against the fit.
        auto hidden = [&](double x, double y) {
            return fit.lid && (x - fit.lidX) * fit.lidNx + (y - fit.lidY) * fit.lidNy > -0.5;
        };
        if (hidden(p.x, p.y)) {
            ++nHidden;
            if (!hidden(e.cx + 0.3 * ux, e.cy + 0.3 * uy)) {
                const double x = e.cx + 0.3 * ux, y = e.cy + 0.3 * uy;
                if (x >= 0 && y >= 0 && x <= img.width - 1 && y <= img.height - 1) {
                    inside[nIn++] = Sample(img, static_cast<float>(x), static_cast<float>(y));
                }
            }
            continue;
        }
        for (double s : {0.3, 0.55, 0.8}) {
            const double x = e.cx + s * ux, y = e.cy + s * uy;
            if (x < 0 || y < 0 || x > img.width - 1 || y > img.height - 1 || hidden(x, y)) continue;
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
        if (outs[k] - med >= cx.delta) ++bright;
    }
    fit.inMed = med;
    if (nc == 0) return;
    std::sort(c.begin(), c.begin() + nc);
    fit.contrast = c[nc / 2];
    // At most half the outline may hide behind a lid.
    fit.roundFrac = static_cast<double>(bright) / std::max(nAng / 2, nAng - nHidden);
    fit.even = 1.0 / (1.0 + 2.0 * dev / std::max(fit.contrast, cx.delta));
    const double aspect = std::max(e.a, e.b) / std::min(e.a, e.b);
    fit.valid = fit.contrast >= cx.delta && fit.roundFrac >= 0.4 && fit.support >= 0.3 &&
                aspect <= 2.4 && std::min(e.a, e.b) >= 0.6 * cx.rMin && r >= cx.rMinValid &&
                std::max(e.a, e.b) <= 1.4 * cx.rMax && nValid >= nAng / 2 && nIn >= 8;
    // Small dark specks (a lash clump, a corner) outline as easily as a
    // pupil does; the size factor leans towards the larger of equals.
    const double sizeFactor = r / (r + 3.0);
    // A clear step is enough: beyond three times the noise-bound step more
    // contrast says nothing (lashes on the sclera have more than any pupil).
    const double clear = std::min(1.0, fit.contrast / (3 * cx.delta));
    // The pupil is among the darkest parts of the picture.
    const double rank = cx.cdf[std::clamp(static_cast<int>(med), 0, 255)];
    const double darkFactor = 1.0 / (1.0 + 4.0 * rank);
    // Weber contrast: a pupil is dark against its surround, not just a
    // little darker than a bright surround (a shadow, a pore, a lash root).
    const double weber = fit.contrast / (med + fit.contrast + 1.0);
    const double weberFactor = std::min(1.0, weber / 0.3);
    fit.score = clear * fit.roundFrac * fit.roundFrac * fit.support * fit.even * sizeFactor * darkFactor *
                weberFactor;
}

bool FitCandidate(const Context& cx, const Candidate& cand, std::uint64_t seed, Fit& out) {
    auto& pts = cx.buf->points;
    auto& lid = cx.buf->lidPoints;
    double x0 = cand.x, y0 = cand.y, r0 = std::max(cand.r, cx.rMin);
    std::optional<RobustFit> fit, bestFit;
    Fit lidOf, bestLid;
    int bestHidden = 0;
    for (int iter = 0; iter < 3; ++iter) {
        CastRays(cx, x0, y0, r0, pts);
        EDBG("  iter %d from %.1f,%.1f r0=%.1f: %zu points\n", iter, x0, y0, r0, pts.size());
        if (pts.size() < 12) return false;
        lidOf = Fit{};
        SplitLidRun(cx, pts, lid, lidOf);
        DropStraightRuns(cx, x0, y0, pts);
        double meanR = 0;
        for (const Point& p : pts) meanR += std::sqrt((p.x - x0) * (p.x - x0) + (p.y - y0) * (p.y - y0));
        meanR /= pts.size();
        const double tol = std::max(0.6, 0.06 * meanR);
        fit = FitEllipseRansac(pts, tol, 24, seed + iter, 0.9);
        if (!fit) return false;
        int hidden = 0;
        if (lidOf.lid) {
            // The lid's points must lie inside the pupil's ellipse (the lid
            // hides its far part); on it, they were the outline's flat side
            // after all; outside it, the fit is smaller than the dark region
            // it should bound.
            int inside = 0, on = 0, outside = 0;
            for (const Point& p : lid) {
                const double d = RadialDistance(fit->ellipse, p.x, p.y);
                if (d < -tol) ++inside;
                else if (d <= tol) ++on;
                else ++outside;
            }
            const int nl = static_cast<int>(lid.size());
            if (2 * inside < nl || 4 * outside > nl) {
                EDBG("  lid rejected: in %d on %d out %d\n", inside, on, outside);
                pts.insert(pts.end(), lid.begin(), lid.end());
                lidOf.lid = false;
                fit = FitEllipseRansac(pts, tol, 24, seed + iter, 0.9);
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
        if (!(r > 0) || !std::isfinite(r) || moved <= std::max(1.0, 0.15 * r)) break;
        if (e.cx < 0 || e.cy < 0 || e.cx > cx.img->width - 1 || e.cy > cx.img->height - 1) return false;
        if (r > cx.rMax * 2) return false;
        // Rays from behind the lid find nothing: stop at the visible part.
        if (lidOf.lid && (e.cx - lidOf.lidX) * lidOf.lidNx + (e.cy - lidOf.lidY) * lidOf.lidNy > -0.25 * r) break;
        x0 = e.cx;
        y0 = e.cy;
        r0 = r;
    }
    out = bestLid;
    out.e = bestFit->ellipse;
    out.support = std::min(1.0, static_cast<double>(bestFit->inliers + bestHidden) / kRays);
    Score(cx, out);
    return out.valid;
}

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

// Step 5, last part: the outline again on the full-resolution picture, near
// the fitted one, for a sub-pixel centre and radii.
// `support` gets the fraction of the visible outline (rays not behind the
// lid `hide`, when it has one) with an edge on the ellipse whose gradient
// agrees with the outline's normal.
Ellipse Refine(const Picture& pic, const Ellipse& e, double inside, double delta, const Fit& hide,
               std::vector<Point>& pts, double& support) {
    const double r = 0.5 * (e.a + e.b);
    const int n = std::clamp(static_cast<int>(2 * kPi * r / 4), 32, 64);
    pts.clear();
    std::vector<float> prof;
    int visible = 0;
    for (int k = 0; k < n; ++k) {
        const double th = 2 * kPi * k / n;
        const double dx = std::cos(th), dy = std::sin(th);
        const double tp = RadiusAlong(e, dx, dy);
        if (hide.lid && (e.cx + tp * dx - hide.lidX) * hide.lidNx + (e.cy + tp * dy - hide.lidY) * hide.lidNy > -1.0)
            continue;
        ++visible;
        const double w = std::min(std::max(2.5, 0.3 * tp), 0.6 * tp);
        const double t0 = tp - w, t1 = tp + w;
        prof.clear();
        for (double t = t0; t <= t1 + 1e-9; t += 0.5) {
            const double px = e.cx + t * dx, py = e.cy + t * dy;
            if (px < 0 || py < 0 || px > pic.width() - 1 || py > pic.height() - 1) break;
            float v = MaxChannel(pic, px, py);
            v += MaxChannel(pic, px - dy, py + dx);
            v += MaxChannel(pic, px + dy, py - dx);
            prof.push_back(v / 3);
        }
        const int m = static_cast<int>(prof.size());
        if (m < static_cast<int>((t1 - t0) / 0.5)) continue;
        double outer = 0;
        int no = 0;
        for (int i = m * 3 / 4; i < m; ++i) {
            outer += prof[i];
            ++no;
        }
        outer /= std::max(1, no);
        if (outer - inside < 0.6 * delta) continue;
        const float level = static_cast<float>(0.5 * (inside + outer));
        if (prof[0] >= level) continue;
        int j = 1;
        while (j < m && prof[j] < level) ++j;
        if (j >= m) continue;
        // Reject a ray with a glint before its crossing.
        const float a = prof[j - 1], b = prof[j];
        const double frac = b > a ? (level - a) / (b - a) : 0.5;
        const double t = t0 + (j - 1 + frac) * 0.5;
        const double px = e.cx + t * dx, py = e.cy + t * dy;
        const double gx = MaxChannel(pic, px + 1.5, py) - MaxChannel(pic, px - 1.5, py);
        const double gy = MaxChannel(pic, px, py + 1.5) - MaxChannel(pic, px, py - 1.5);
        pts.push_back({px, py, gx, gy});
    }
    support = 0;
    if (static_cast<int>(pts.size()) < std::max(12, n * 2 / 5)) return e;
    Ellipse cur = e;
    for (double tolK : {0.12, 0.05}) {
        std::vector<Point> in;
        const double c = std::cos(cur.angle), sn = std::sin(cur.angle);
        for (const Point& p : pts) {
            if (std::abs(RadialDistance(cur, p.x, p.y)) > std::max(tolK > 0.1 ? 1.5 : 0.8, tolK * r)) continue;
            // The outline's outward normal and the gradient agree (a lid's
            // straight edge crossing the window does not).
            const double dx = p.x - cur.cx, dy = p.y - cur.cy;
            const double u = (c * dx + sn * dy) / (cur.a * cur.a), v = (-sn * dx + c * dy) / (cur.b * cur.b);
            const double nx = c * u - sn * v, ny = sn * u + c * v;
            const double dot = nx * p.gx + ny * p.gy;
            if (dot <= 0 || dot * dot < 0.64 * (nx * nx + ny * ny) * (p.gx * p.gx + p.gy * p.gy)) continue;
            in.push_back(p);
        }
        if (tolK > 0.1) support = static_cast<double>(in.size()) / std::max(1, visible);
        if (static_cast<int>(in.size()) < std::max(12, n * 2 / 5)) break;
        auto f = FitEllipse(in);
        if (!f) break;
        cur = *f;
    }
    const double rNew = 0.5 * (cur.a + cur.b);
    if (std::hypot(cur.cx - e.cx, cur.cy - e.cy) > 0.25 * r + 1 || std::abs(rNew - r) > 0.25 * r + 1) {
        return e;
    }
    return cur;
}

}  // namespace

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture) {
    PupilEllipseWorkspace ws;
    return FindPupilEllipse(picture, ws);
}

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture, PupilEllipseWorkspace& workspace) {
    const int W = picture.width(), H = picture.height();
    if (std::min(W, H) < 12) return std::nullopt;
    auto& B = workspace.buffers();
    const int f = WorkingFactor(W, H);
    DarknessImage(picture, f, B.dark);
    RemoveGlints(B.dark, B.mask, B.scratch1, B.scratch2);
    CloseSmall(B.dark, B.scratch1, B.scratch2);
    const GrayImage& img = B.dark;

    Context cx;
    cx.img = &img;
    cx.mask = &B.mask;
    cx.buf = &B;
    const double sigma = NoiseLevel(img);
    cx.delta = std::max(8.0, 3.5 * sigma);
    EDBG("factor %d sigma %.2f delta %.1f\n", f, sigma, cx.delta);
    {
        std::array<std::uint32_t, 256> hist{};
        for (std::uint8_t v : img.pixels) ++hist[v];
        double acc = 0;
        const double total = static_cast<double>(img.pixels.size());
        for (int v = 0; v < 256; ++v) {
            acc += hist[v];
            cx.cdf[v] = static_cast<float>(acc / total);
        }
    }
    cx.rMin = std::max(1.5, 4.0 / f);
    cx.rMinValid = 4.5 / f;
    cx.rMax = std::max(cx.rMin * 1.5, std::min(img.width, img.height) / 4.0 * 1.1);

    std::vector<Candidate> cands;
    CentreSurround(cx, cands);
    DarkBlobs(cx, cands);

    std::vector<Fit> fits;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        // A start well inside a fit already made, at about its size, ends
        // on the same outline: skip it.
        bool known = false;
        for (const Fit& k : fits) {
            const double rk = 0.5 * (k.e.a + k.e.b);
            known = known || (EllipticRadius(k.e, cands[i].x, cands[i].y) < 0.5 && cands[i].r > 0.6 * rk &&
                              cands[i].r < 1.5 * rk);
        }
        if (known) continue;
        Fit fit;
        const bool ok = FitCandidate(cx, cands[i], 0x5EED0000u + i, fit);
        EDBG("cand %.1f,%.1f r=%.1f s=%.1f -> %s fit %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n",
             cands[i].x * f, cands[i].y * f, cands[i].r * f, cands[i].strength, ok ? "OK " : "bad", fit.e.cx * f, fit.e.cy * f,
             fit.e.a * f, fit.e.b * f, fit.inMed, fit.contrast, fit.roundFrac, fit.support, fit.even, fit.score);
        if (ok) fits.push_back(fit);
    }
    if (fits.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < fits.size(); ++i) {
        if (fits[i].score > fits[best].score) best = i;
    }
    // A darker, clearly outlined fit inside the best one is the pupil inside
    // the iris (or the pupil inside a dark surround): take it.
    for (int round = 0; round < 3; ++round) {
        const Fit& b = fits[best];
    EDBG("BEST %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n", b.e.cx * f,
         b.e.cy * f, b.e.a * f, b.e.b * f, b.inMed, b.contrast, b.roundFrac, b.support, b.even, b.score);
        const double rb = 0.5 * (b.e.a + b.e.b);
        std::size_t pick = best;
        for (std::size_t i = 0; i < fits.size(); ++i) {
            const Fit& c = fits[i];
            const double rc = 0.5 * (c.e.a + c.e.b);
            if (i == best || rc > 0.8 * rb) continue;
            if (EllipticRadius(b.e, c.e.cx, c.e.cy) > 0.7) continue;
            if (c.inMed > b.inMed - 0.5 * cx.delta) continue;
            if (c.roundFrac < 0.6 || c.support < 0.5 || c.score < 0.3 * b.score) continue;
            if (pick == best || c.score > fits[pick].score) pick = i;
        }
        if (pick == best) break;
        best = pick;
    }
    // Confidence: how much of the outline is there, how clearly, how evenly;
    // then how much of it the full-resolution picture confirms.
    auto finish = [&](const Fit& b, Ellipse& e) {
        EDBG("BEST %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n", b.e.cx * f,
             b.e.cy * f, b.e.a * f, b.e.b * f, b.inMed, b.contrast, b.roundFrac, b.support, b.even, b.score);
        double conf = std::clamp(1.6 * b.score, 0.0, 1.0);
        if (conf < kPupilEllipseMinConfidence) return 0.0;
        // To full-resolution coordinates and refine.
        e = b.e;
        e.cx = e.cx * f + (f - 1) / 2.0;
        e.cy = e.cy * f + (f - 1) / 2.0;
        e.a *= f;
        e.b *= f;
        Fit hide = b;
        hide.lidX = hide.lidX * f + (f - 1) / 2.0;
        hide.lidY = hide.lidY * f + (f - 1) / 2.0;
        double outline = 0;
        e = Refine(picture, e, b.inMed, cx.delta, hide, B.points, outline);
        // A pupil's border is a smooth closed edge at full resolution too;
        // the blob a clump of lashes makes on the reduced copy is ragged
        // there.
        conf *= std::min(1.0, outline / 0.75);
        EDBG("outline support %.2f conf %.2f\n", outline, conf);
        return conf;
    };
    Ellipse e;
    double conf = finish(fits[best], e);
    if (conf < 0.95) {
        // The outline did not hold up: the next best few fits elsewhere get
        // their chance (a faint pupil behind a clump of lashes).
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < fits.size(); ++i) {
            if (i != best && EllipticRadius(fits[best].e, fits[i].e.cx, fits[i].e.cy) > 1) order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return fits[x].score > fits[y].score; });
        std::vector<std::size_t> tried;
        for (std::size_t i : order) {
            if (tried.size() >= 2) break;
            bool same = false;
            for (std::size_t t : tried) same = same || EllipticRadius(fits[t].e, fits[i].e.cx, fits[i].e.cy) <= 1;
            if (same) continue;
            tried.push_back(i);
            Ellipse ei;
            const double ci = finish(fits[i], ei);
            if (ci > conf) {
                conf = ci;
                e = ei;
            }
        }
    }
    if (conf < kPupilEllipseMinConfidence) return std::nullopt;

    PupilEllipse out;
    out.centreX = e.cx;
    out.centreY = e.cy;
    double ang = e.angle;
    double a = e.a, bb = e.b;
    if (bb > a) {
        std::swap(a, bb);
        ang += kPi / 2;
    }
    ang = std::fmod(ang, kPi);
    if (ang < 0) ang += kPi;
    out.semiMajor = a;
    out.semiMinor = bb;
    out.angleDegrees = ang * 180 / kPi;
    out.radius = 0.5 * (a + bb);
    out.confidence = conf;
    return out;
}

}  // namespace velmora
