// Steps 1 and 2: the darkness picture (working copy), glints filled, lashes
// closed away, the noise level.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ellipse/ellipse_steps.h"
#include "platform/pixel_rows.h"

namespace velmora::ellipse_detail {
namespace {

// The glint threshold's level histogram samples every 7th pixel.
constexpr int kGlintHistogramStride = 7;
// The dark and bright ends of the picture's levels: the darkest and the
// brightest 1 in 100 of the pixels.
constexpr int kLevelTailParts = 100;
// A glint's peak reaches the brightest 1 in 200 of the pixels ...
constexpr int kGlintTopParts = 200;
// ... and rises above the opening by a fifth of the picture's level range,
// kept between 20 and 40 gray levels.
constexpr int kGlintRangeDivisor = 5;
constexpr int kGlintMinRise = 20;
constexpr int kGlintMaxRise = 40;
// A glint fills at least 3 tenths of its bounding box (a compact spot).
constexpr int kGlintMinFillTenths = 3;
// A larger glint fills at least 6 tenths of it (a disc fills 7.9).
constexpr int kLargeGlintMinFillTenths = 6;
// The frame round a glint's box that must be dark (an island), its distance
// from the box, and the most of it (in tenths) that may be bright.
constexpr int kGlintFrameGap = 2;
constexpr int kGlintMaxBrightFrameTenths = 1;
// An island too large for a glint: its pieces above half its height, as
// they are told in the mask while they are judged, and the rim marked round
// a piece taken for a glint (its soft edge below half height).
constexpr std::uint8_t kCore = 5;
constexpr std::uint8_t kPiece = 6;
constexpr int kGlintPieceRim = 1;
// A piece taken for a glint is marked apart: the opening round it is the
// darker side's (the pupil's, when the glint lies on the iris beside it),
// so it is filled from the levels round it.
constexpr std::uint8_t kPieceGlint = 7;
// Noise level: every 3rd row is sampled.
constexpr int kNoiseRowStride = 3;
// Median absolute difference of two samples of a unit Gaussian noise.
constexpr double kMedianAbsDifferencePerSigma = 0.954;

}  // namespace

std::array<std::uint32_t, 256> LevelHistogram(const GrayImage& image) {
    // Four counts side by side: neighbouring pixels often share a level, and
    // one count would wait on its own last increment.
    std::array<std::array<std::uint32_t, 256>, 4> parts{};
    const std::uint8_t* p = image.pixels.data();
    const std::size_t n = image.pixels.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++parts[0][p[i]];
        ++parts[1][p[i + 1]];
        ++parts[2][p[i + 2]];
        ++parts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++parts[0][p[i]];
    std::array<std::uint32_t, 256> hist;
    for (int v = 0; v < 256; ++v) hist[v] = parts[0][v] + parts[1][v] + parts[2][v] + parts[3][v];
    return hist;
}

void IntegralImage(const GrayImage& image, std::vector<std::uint32_t>& sums) {
    const int w = image.width, h = image.height;
    const std::size_t iw = static_cast<std::size_t>(w) + 1;
    sums.resize(iw * (static_cast<std::size_t>(h) + 1));
    std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(iw), 0u);
    // Each row's running sums, four rows side by side (four independent
    // chains of additions), then the rows above added in vector passes.
    constexpr int kRowsAtOnce = 4;
    for (int y = 0; y < h; y += kRowsAtOnce) {
        const int rows = std::min(kRowsAtOnce, h - y);
        std::array<const std::uint8_t*, kRowsAtOnce> in{};
        std::array<std::uint32_t*, kRowsAtOnce> out{};
        std::array<std::uint32_t, kRowsAtOnce> running{};
        for (int r = 0; r < kRowsAtOnce; ++r) {
            // Rows past the last repeat it; their sums are not kept.
            in[r] = image.row(y + std::min(r, rows - 1));
            out[r] = sums.data() + static_cast<std::size_t>(y + 1 + std::min(r, rows - 1)) * iw;
            out[r][0] = 0;
        }
        for (int x = 0; x < w; ++x) {
            for (int r = 0; r < kRowsAtOnce; ++r) {
                running[r] += in[r][x];
                out[r][x + 1] = running[r];
            }
        }
        for (int r = 0; r < rows; ++r) {
            std::uint32_t* dst = out[r];
            const std::uint32_t* above = dst - iw;
            for (std::size_t x = 1; x < iw; ++x) dst[x] += above[x];
        }
    }
}

int WorkingFactor(int width, int height) {
    if (std::min(width, height) < kReduceFromShortSide) return 1;
    int f = 2;
    while (static_cast<double>(width / f) * static_cast<double>(height / f) > kMaxWorkingPixels) ++f;
    return f;
}

namespace {

// Blocks of factor x factor pixels of the region (factor 3 or more), each
// reduced to one level: the mean of `level` over the block's pixels, rounded.
template <class Level>
void ReduceBlocks(const Picture& picture, const Region& region, int f, GrayImage& out, Level level) {
    const int bw = region.width / f, bh = region.height / f;
    out.resize(bw, bh);
    if (bw == 0 || bh == 0) return;
    const std::size_t left = static_cast<std::size_t>(region.x) * 3;
    std::vector<std::uint32_t> acc(static_cast<std::size_t>(bw));
    const std::uint32_t area = static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(f);
    for (int y = 0; y < bh; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int dy = 0; dy < f; ++dy) {
            const std::uint8_t* in = picture.row(region.y + y * f + dy) + left;
            for (int x = 0; x < bw; ++x) {
                std::uint32_t s = 0;
                for (int dx = 0; dx < f; ++dx) s += level(in + 3 * (x * f + dx));
                acc[x] += s;
            }
        }
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < bw; ++x) o[x] = static_cast<std::uint8_t>((acc[x] + area / 2) / area);
    }
}

// Function objects (not pointers), so that the reduction inlines them.
struct MaxOfThree {
    unsigned operator()(const std::uint8_t* p) const { return std::max(p[0], std::max(p[1], p[2])); }
};
struct MinOfThree {
    unsigned operator()(const std::uint8_t* p) const { return std::min(p[0], std::min(p[1], p[2])); }
};

}  // namespace

void DarknessImage(const Picture& picture, int factor, GrayImage& out) {
    DarknessImage(picture, Region{0, 0, picture.width(), picture.height()}, factor, out);
}

namespace {

// The region's blocks of factor x factor pixels (factor 1 or 2), each
// reduced to the mean of its pixels' brightest channel into `dark` and of
// their darkest into `low` (null: not wanted), rounded. Each row's channel
// extremes come from the row kernel first.
void ExtremeBlocks(const Picture& picture, const Region& region, int f, GrayImage& dark, GrayImage* low) {
    const int bw = region.width / f, bh = region.height / f;
    dark.resize(bw, bh);
    if (low) low->resize(bw, bh);
    if (bw == 0 || bh == 0) return;
    const auto extremes = detail::BestBuild(detail::kChannelExtremesBuilds);
    const std::size_t left = static_cast<std::size_t>(region.x) * 3;
    const std::size_t n = static_cast<std::size_t>(bw) * f;
    thread_local std::vector<std::uint8_t> rows;
    rows.resize(4 * n);
    std::uint8_t* hi0 = rows.data();
    std::uint8_t* lo0 = hi0 + n;
    std::uint8_t* hi1 = lo0 + n;
    std::uint8_t* lo1 = hi1 + n;
    for (int y = 0; y < bh; ++y) {
        std::uint8_t* d = dark.row(y);
        std::uint8_t* l = low ? low->row(y) : lo0;
        if (f == 1) {
            extremes(picture.row(region.y + y) + left, n, d, l);
            continue;
        }
        extremes(picture.row(region.y + 2 * y) + left, n, hi0, lo0);
        extremes(picture.row(region.y + 2 * y + 1) + left, n, hi1, lo1);
        for (int x = 0; x < bw; ++x) {
            d[x] = static_cast<std::uint8_t>((hi0[2 * x] + hi0[2 * x + 1] + hi1[2 * x] + hi1[2 * x + 1] + 2) >> 2);
        }
        if (!low) continue;
        for (int x = 0; x < bw; ++x) {
            l[x] = static_cast<std::uint8_t>((lo0[2 * x] + lo0[2 * x + 1] + lo1[2 * x] + lo1[2 * x + 1] + 2) >> 2);
        }
    }
}

}  // namespace

void DarknessImage(const Picture& picture, const Region& region, int factor, GrayImage& out) {
    if (factor <= 2) {
        ExtremeBlocks(picture, region, std::max(1, factor), out, nullptr);
        return;
    }
    ReduceBlocks(picture, region, factor, out, MaxOfThree{});
}

void LowChannelImage(const Picture& picture, const Region& region, int factor, GrayImage& out) {
    if (factor <= 2) {
        thread_local GrayImage brightest;
        ExtremeBlocks(picture, region, std::max(1, factor), brightest, &out);
        return;
    }
    ReduceBlocks(picture, region, factor, out, MinOfThree{});
}

void DarknessAndLowImages(const Picture& picture, const Region& region, int factor, GrayImage& dark, GrayImage& low) {
    if (factor > 2) {
        DarknessImage(picture, region, factor, dark);
        LowChannelImage(picture, region, factor, low);
        return;
    }
    ExtremeBlocks(picture, region, std::max(1, factor), dark, &low);
}

namespace {

// o[i] = the larger (isMax) or smaller of a[i] and b[i], for n bytes (o
// may be a).
void Combine(std::uint8_t* o, const std::uint8_t* a, const std::uint8_t* b, std::size_t n, bool isMax) {
    static const auto extremes = detail::BestBuild(detail::kByteExtremesBuilds);
    extremes(a, b, n, isMax, o);
}

// Windows of `span` consecutive items by doubling: `run` holds `count` +
// span - 1 items, each of `item` bytes; afterwards item i of `run` (i below
// count) is the extreme over items i to i + windowed - 1, and the call
// returns `windowed`, the largest power of two not above span. The caller
// finishes with one more pass: items i and i + span - windowed together.
std::size_t DoubleWindows(std::uint8_t* run, std::size_t count, std::size_t span, std::size_t item, bool isMax) {
    std::size_t window = 1;
    for (; 2 * window <= span; window *= 2) {
        // Items still needed: count + span - 2 * window of them.
        const std::size_t items = count + span - 2 * window;
        Combine(run, run, run + window * item, items * item, isMax);
    }
    return window;
}

}  // namespace

void MinMaxFilter(const GrayImage& in, GrayImage& out, GrayImage& scratch, int k, bool isMax) {
    const int w = in.width, h = in.height;
    scratch.resize(w, h);
    out.resize(w, h);
    if (w == 0 || h == 0) return;
    auto op = [isMax](std::uint8_t a, std::uint8_t b) { return isMax ? std::max(a, b) : std::min(a, b); };
    const int span = 2 * k + 1;
    const std::size_t size = in.pixels.size();
    // Horizontal pass into scratch.
    if (w <= span) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = in.row(y);
            std::uint8_t* dst = scratch.row(y);
            for (int x = 0; x < w; ++x) {
                std::uint8_t v = src[x];
                for (int d = std::max(0, x - k); d <= std::min(w - 1, x + k); ++d) v = op(v, src[d]);
                dst[x] = v;
            }
        }
    } else {
        // The rows' interiors: windows doubled over a copy of the whole
        // picture at once (a window round an interior pixel stays in its
        // row; the ones that cross into the next row land on the edges,
        // which are written after).
        thread_local std::vector<std::uint8_t> run;
        run.assign(in.pixels.begin(), in.pixels.end());
        const std::size_t n = size - 2 * static_cast<std::size_t>(k);
        const std::size_t window = DoubleWindows(run.data(), n, span, 1, isMax);
        Combine(scratch.pixels.data() + k, run.data(), run.data() + (span - window), n, isMax);
        // The edges: running extremes from each end of the row.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = in.row(y);
            std::uint8_t* dst = scratch.row(y);
            std::uint8_t left = src[0], right = src[w - 1];
            for (int d = 1; d <= k; ++d) {
                left = op(left, src[d]);
                right = op(right, src[w - 1 - d]);
            }
            dst[0] = left;
            dst[w - 1] = right;
            for (int x = 1; x < k; ++x) {
                left = op(left, src[x + k]);
                dst[x] = left;
                right = op(right, src[w - 1 - x - k]);
                dst[w - 1 - x] = right;
            }
        }
    }
    // Vertical pass into out: the rows near the top and bottom edges
    // directly, ...
    const auto direct = [&](int y) {
        std::uint8_t* o = out.row(y);
        const int y0 = std::max(0, y - k), y1 = std::min(h - 1, y + k);
        std::copy(scratch.row(y0), scratch.row(y0) + w, o);
        for (int yy = y0 + 1; yy <= y1; ++yy) Combine(o, o, scratch.row(yy), w, isMax);
    };
    if (h <= span) {
        for (int y = 0; y < h; ++y) direct(y);
        return;
    }
    for (int y = 0; y < k; ++y) direct(y);
    for (int y = h - k; y < h; ++y) direct(y);
    // ... the others by doubling windows of whole rows in scratch (rows are
    // contiguous), which is not needed after.
    const std::size_t n = static_cast<std::size_t>(h - 2 * k);
    const std::size_t window = DoubleWindows(scratch.row(0), n, span, w, isMax);
    Combine(out.row(k), scratch.row(0), scratch.row(span - static_cast<int>(window)), n * w, isMax);
}

namespace {

// Glint pixels (mask `value`) filled from the pixels round the glint: along
// the row and along the column, the level that runs straight between the two
// pixels beside the glint, the two directions weighed by how near those
// pixels are (a glint across the pupil's edge keeps the edge's step across
// it; one inside the pupil gets the pupil's level, not the darkest of its
// neighbourhood). A pixel is only ever made darker. A direction that meets
// the picture's border on both sides gives nothing; with neither, the
// opening's level.
void FillFromRim(GrayImage& image, const GrayImage& mask, const GrayImage& opened, std::uint8_t value = 3) {
    const int w = image.width, h = image.height;
    thread_local std::vector<std::pair<int, std::uint8_t>> fills;
    fills.clear();
    const auto glint = [&](int x, int y) { return mask.row(y)[x] == value; };
    // The level along one direction: the beside-pixels' levels
    // interpolated, and the span between them.
    const auto along = [&](int x, int y, int dx, int dy, double& level, double& span) {
        int a = 0, b = 0;
        while (x - (a + 1) * dx >= 0 && y - (a + 1) * dy >= 0 && glint(x - (a + 1) * dx, y - (a + 1) * dy)) ++a;
        while (x + (b + 1) * dx < w && y + (b + 1) * dy < h && glint(x + (b + 1) * dx, y + (b + 1) * dy)) ++b;
        const int lx = x - (a + 1) * dx, ly = y - (a + 1) * dy, rx = x + (b + 1) * dx, ry = y + (b + 1) * dy;
        const bool hasL = lx >= 0 && ly >= 0, hasR = rx < w && ry < h;
        if (!hasL && !hasR) return false;
        span = a + b + 2;
        if (hasL && hasR) {
            const double l = image.row(ly)[lx], r = image.row(ry)[rx];
            level = l + (r - l) * (a + 1) / span;
        } else {
            level = hasL ? image.row(ly)[lx] : image.row(ry)[rx];
        }
        return true;
    };
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* m = mask.row(y);
        for (int x = 0; x < w; ++x) {
            if (m[x] != value) continue;
            double lh = 0, sh = 1, lv = 0, sv = 1;
            const bool hh = along(x, y, 1, 0, lh, sh), hv = along(x, y, 0, 1, lv, sv);
            double level = opened.row(y)[x];
            if (hh && hv) {
                level = (lh / sh + lv / sv) / (1 / sh + 1 / sv);
            } else if (hh || hv) {
                level = hh ? lh : lv;
            }
            const int v = std::min<int>(image.row(y)[x], static_cast<int>(std::lround(level)));
            fills.emplace_back(y * w + x, static_cast<std::uint8_t>(v));
        }
    }
    for (const auto& [i, v] : fills) image.pixels[static_cast<std::size_t>(i)] = v;
}

// The picture's levels a glint is told by: the step it rises above the
// opening, and where the brightest half percent starts.
struct GlintLevels {
    int threshold = 0, top = 255;
};

GlintLevels GlintLevelsOf(const GrayImage& image) {
    // Threshold: a clear step above the opening.
    std::array<int, 256> hist{};
    for (std::size_t i = 0; i < image.pixels.size(); i += kGlintHistogramStride) ++hist[image.pixels[i]];
    int total = 0;
    for (int v : hist) total += v;
    int lo = 0, hi = 255, acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (acc * kLevelTailParts >= total) {
            lo = v;
            break;
        }
    }
    acc = 0;
    int top = 255;  // the brightest half percent starts here
    bool topSet = false;
    for (int v = 255; v >= 0; --v) {
        acc += hist[v];
        if (!topSet && acc * kGlintTopParts >= total) {
            top = v;
            topSet = true;
        }
        if (acc * kLevelTailParts >= total) {
            hi = v;
            break;
        }
    }
    return GlintLevels{std::clamp((hi - lo) / kGlintRangeDivisor, kGlintMinRise, kGlintMaxRise), top};
}

// One scale of glints: the top-hat with a (2 half + 1) square; compact
// islands whose box is at most 2 half pixels on each side and more than
// `minSide` on one of them marked 3 in `mask` (with their rim); with
// `splitIslands`, the glints inside a larger island marked kPieceGlint. The
// opening is left in `opened`. Returns the pixels marked; `larger` tells
// whether a spot too large for this square (up to `largerHalf` times two
// across) was left, `pieces` whether any piece was marked.
int MarkGlints(const GrayImage& image, GrayImage& mask, GrayImage& opened, GrayImage& scratch1, GrayImage& scratch2,
               const GlintLevels& levels, int half, int minSide, int largerHalf, bool splitIslands, bool& larger,
               bool& pieces) {
    larger = false;
    pieces = false;
    const int w = image.width, h = image.height;
    MinMaxFilter(image, scratch2, scratch1, half, false);
    MinMaxFilter(scratch2, opened, scratch1, half, true);
    const int threshold = levels.threshold, top = levels.top;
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
    thread_local std::vector<int> piecePixels, pieceEnds, piece, accepted;
    int count = 0;
    // Whether the bright pixels `px` (box x0..x1, y0..y1) are a glint;
    // `larger` set when they are as round and bright as a glint too large
    // for this square. With `inPiece` they are a piece of a larger island
    // and must reach the brightest levels themselves; the island's other
    // pieces above its half height (mask kPiece) in their frame are glints
    // beside them, not their surround.
    int peakRise = 0, peakOpen = 0, peak = 0;  // of the island judged last
    const auto judge = [&](const std::vector<int>& px, int x0, int x1, int y0, int y1, bool inPiece) {
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        // A glint stands out: its peak rises above its surround by at
        // least half the way to the picture's brightest levels.
        peakRise = 0;
        peakOpen = 0;
        peak = 0;
        for (int p : px) {
            const int rise = image.pixels[p] - opened.pixels[p];
            peak = std::max<int>(peak, image.pixels[p]);
            if (rise > peakRise) {
                peakRise = rise;
                peakOpen = opened.pixels[p];
            }
        }
        // A larger one (past the smaller square's size) is round and
        // reaches the picture's brightest levels: a patch of the white of
        // the eye between iris and lids is a bright island too, but a
        // wedge. (`larger`: too large for this square, but as round and
        // bright as a larger glint.)
        const int fillTenths = minSide == 0 ? kGlintMinFillTenths : kLargeGlintMinFillTenths;
        larger = larger || (std::max(bw, bh) > 2 * half && bw <= 2 * largerHalf && bh <= 2 * largerHalf &&
                            peak >= top && static_cast<int>(px.size()) * 10 >= bw * bh * kLargeGlintMinFillTenths);
        bool glint = bw <= 2 * half && bh <= 2 * half && std::max(bw, bh) > minSide &&
                     (minSide == 0 || peak >= top) && (!inPiece || peak >= top) &&
                     static_cast<int>(px.size()) * 10 >= bw * bh * fillTenths &&
                     peakRise >= std::max(threshold, (top - peakOpen) / 2);
        if (!glint) return false;
        // ... and it is an island: the frame two pixels round its box is
        // darker than its half height (a bright iris streak beside the
        // pupil is not).
        const int halfLevel = peakOpen + peakRise / 2;
        int ring = 0, brightRing = 0;
        const int fx0 = x0 - kGlintFrameGap, fx1 = x1 + kGlintFrameGap, fy0 = y0 - kGlintFrameGap,
                  fy1 = y1 + kGlintFrameGap;
        for (int yy = fy0; yy <= fy1; ++yy) {
            for (int xx = fx0; xx <= fx1; ++xx) {
                if (yy != fy0 && yy != fy1 && xx != fx0 && xx != fx1) continue;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                if (inPiece && mask.row(yy)[xx] == kPiece) continue;
                ++ring;
                brightRing += image.row(yy)[xx] >= halfLevel;
            }
        }
        return brightRing * 10 <= ring * kGlintMaxBrightFrameTenths;
    };
    // Marks the pixels `px` and `rim` pixels round them as glint (`value`).
    const auto mark = [&](const std::vector<int>& px, int rim, std::uint8_t value) {
        for (int p : px) {
            const int qx0 = p % w, qy0 = p / w;
            for (int dy = -rim; dy <= rim; ++dy) {
                for (int dx = -rim; dx <= rim; ++dx) {
                    const int qx = qx0 + dx, qy = qy0 + dy;
                    if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                    std::uint8_t& mv = mask.row(qy)[qx];
                    if (mv != 3 && mv != kPieceGlint) ++count;
                    if (mv != 3) mv = value;
                }
            }
        }
    };
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* maskRow = mask.row(y);
        // The next unvisited pixel above the threshold (a byte search: most
        // pixels are below it).
        for (int x = 0; x < w; ++x) {
            const void* next = std::memchr(maskRow + x, 1, static_cast<std::size_t>(w - x));
            if (!next) break;
            x = static_cast<int>(static_cast<const std::uint8_t*>(next) - maskRow);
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
            if (judge(comp, x0, x1, y0, y1, false)) {
                mark(comp, 1, 3);
                for (int p : comp) {
                    if (mask.pixels[p] == 2) mask.pixels[p] = 4;
                }
                continue;
            }
            // Glints touching each other or the iris beside a small pupil
            // join one island too large or too ragged for a glint. Its
            // glints are the pieces above its half height that reach the
            // picture's brightest levels: each is judged alone (the other
            // pieces in its frame are glints, not surround) and marked with
            // the rim their soft edges need. (`peak`, `peakRise` and
            // `peakOpen` are the island's, from judging it.)
            if (splitIslands && peak >= top) {
                const int cut = peakOpen + peakRise / 2;
                for (int p : comp) {
                    if (image.pixels[p] >= cut) mask.pixels[p] = kCore;
                }
                piecePixels.clear();
                pieceEnds.clear();
                for (int p : comp) {
                    if (mask.pixels[p] != kCore) continue;
                    mask.pixels[p] = kPiece;
                    stack.clear();
                    stack.push_back(p);
                    while (!stack.empty()) {
                        const int q = stack.back();
                        stack.pop_back();
                        piecePixels.push_back(q);
                        const int qx = q % w, qy = q / w;
                        const int nb[4][2] = {{qx - 1, qy}, {qx + 1, qy}, {qx, qy - 1}, {qx, qy + 1}};
                        for (const auto& b : nb) {
                            if (b[0] < 0 || b[1] < 0 || b[0] >= w || b[1] >= h) continue;
                            std::uint8_t& mv = mask.row(b[1])[b[0]];
                            if (mv == kCore) {
                                mv = kPiece;
                                stack.push_back(b[1] * w + b[0]);
                            }
                        }
                    }
                    pieceEnds.push_back(static_cast<int>(piecePixels.size()));
                }
                accepted.clear();
                for (std::size_t k = 0, from = 0; k < pieceEnds.size(); from = pieceEnds[k++]) {
                    piece.assign(piecePixels.begin() + static_cast<std::ptrdiff_t>(from),
                                 piecePixels.begin() + pieceEnds[k]);
                    int px0 = w, px1 = -1, py0 = h, py1 = -1;
                    for (int q : piece) {
                        px0 = std::min(px0, q % w);
                        px1 = std::max(px1, q % w);
                        py0 = std::min(py0, q / w);
                        py1 = std::max(py1, q / w);
                    }
                    if (judge(piece, px0, px1, py0, py1, true)) {
                        accepted.push_back(static_cast<int>(k));
                        EDBG("glint piece %d..%d x %d..%d of an island of %zu pixels\n", px0, px1, py0, py1,
                             comp.size());
                    }
                }
                for (int k : accepted) {
                    const int from = k == 0 ? 0 : pieceEnds[k - 1];
                    piece.assign(piecePixels.begin() + from, piecePixels.begin() + pieceEnds[k]);
                    mark(piece, kGlintPieceRim, kPieceGlint);
                    pieces = true;
                }
            }
            for (int p : comp) {
                const std::uint8_t mv = mask.pixels[p];
                if (mv == 2 || mv == kCore || mv == kPiece) mask.pixels[p] = 4;
            }
        }
    }
    return count;
}

}  // namespace

int RemoveGlints(GrayImage& image, GrayImage& mask, GrayImage& scratch1, GrayImage& scratch2, bool splitIslands) {
    const int w = image.width, h = image.height;
    mask.resize(w, h);
    std::fill(mask.pixels.begin(), mask.pixels.end(), 0);
    if (w < 3 || h < 3) return 0;
    const GlintLevels levels = GlintLevelsOf(image);
    // Glints up to 10 pixels across.
    thread_local GrayImage opened;
    bool larger = false, pieces = false;
    int count = MarkGlints(image, mask, opened, scratch1, scratch2, levels, kGlintHalf, 0, kLargeGlintHalf, splitIslands,
                           larger, pieces);
    const std::size_t n = mask.pixels.size();
    {
        // Filled with the opening's level, the mask 255 on them and 0
        // elsewhere: selects without branches, one vector pass (the three
        // are separate buffers, which the compiler is told, as bytes may
        // alias).
        std::uint8_t* __restrict im = image.pixels.data();
        std::uint8_t* __restrict mk = mask.pixels.data();
        const std::uint8_t* __restrict op = opened.pixels.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t glint = mk[i] == 3 ? 255 : 0;
            const std::uint8_t filled = std::min(im[i], op[i]);
            im[i] = static_cast<std::uint8_t>((filled & glint) | (im[i] & ~glint));
            const std::uint8_t piece = mk[i] == kPieceGlint ? kPieceGlint : 0;
            mk[i] = static_cast<std::uint8_t>(glint | piece);
        }
    }
    if (pieces) {
        FillFromRim(image, mask, opened, kPieceGlint);
        for (std::size_t i = 0; i < n; ++i) {
            if (mask.pixels[i] == kPieceGlint) mask.pixels[i] = 255;
        }
    }
    // Larger glints (a light near the camera, a large eye in a small
    // frame), up to 16 pixels across, looked for when the smaller square
    // left a bright round spot too large for it, and filled from the levels
    // round them: the larger square's opening is the darkest of a wide
    // neighbourhood, darker than the pupil round the glint.
    if (!larger) return count;
    thread_local GrayImage large;
    large.resize(w, h);
    std::fill(large.pixels.begin(), large.pixels.end(), 0);
    const int more =
        MarkGlints(image, large, opened, scratch1, scratch2, levels, kLargeGlintHalf, 2 * kGlintHalf, 0, splitIslands,
                   larger, pieces);
    if (more > 0) {
        FillFromRim(image, large, opened);
        FillFromRim(image, large, opened, kPieceGlint);
        for (std::size_t i = 0; i < n; ++i) {
            if ((large.pixels[i] == 3 || large.pixels[i] == kPieceGlint) && mask.pixels[i] == 0) {
                mask.pixels[i] = 255;
                ++count;
            }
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
    for (int y = 0; y < image.height; y += kNoiseRowStride) {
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
            return std::max(0.0, (v + 0.5 - frac)) / kMedianAbsDifferencePerSigma;
        }
    }
    return 0;
}



}  // namespace velmora::ellipse_detail
