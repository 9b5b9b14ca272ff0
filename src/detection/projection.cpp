#include "detection/projection.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "detection/hue_row.h"
#include "detection/projection_kernels.h"
#include "platform/pixel_rows.h"

namespace velmora {
namespace detail {
namespace {

constexpr std::int64_t kOutsideGray = 255;

// Gray level of a byte sum s <= 765: s div 3 as the high half of a 16-bit
// product, the form vector units have. 21846 / 2^16 exceeds 1/3 by less than
// 1/(3 * 765 * 3); the compiler checks every sum.
constexpr std::uint16_t GrayOf(std::uint16_t s) {
    return static_cast<std::uint16_t>((std::uint32_t{s} * 21846u) >> 16);
}
constexpr bool GrayOfIsExact() {
    for (unsigned s = 0; s <= 765; ++s) {
        if (GrayOf(static_cast<std::uint16_t>(s)) != s / 3) return false;
    }
    return true;
}
static_assert(GrayOfIsExact());

// Rows are taken in pieces of this many pixels: the byte sums of a piece stay
// in the first-level cache, and a piece's gray levels add up to at most
// 255 * 4096 in a 32-bit sum.
constexpr std::size_t kPiece = 4096;
// Column sums run in 16 bits for this many rows (255 * 257 = 65535) before
// they are carried into the 64-bit sums.
constexpr int kRowsPerCarry = 257;

// Row and column sums of the part of the w x h area that `hue` covers, in
// one pass over its rows, with the given row kernel for the byte sums.
template <auto Sums>
[[gnu::always_inline]] inline void SumCovered(const Picture& hue, int inW, int inH,
                                              Projections& p) {
    const auto n = static_cast<std::size_t>(inW);
    std::vector<std::uint16_t> columns(n, 0);
    std::vector<std::uint16_t> sums(std::min(n, kPiece));
    const auto carry = [&] {
        for (std::size_t j = 0; j < n; ++j) {
            p.columnSums[j] += columns[j];
            columns[j] = 0;
        }
    };
    for (int i = 0; i < inH; ++i) {
        const std::uint8_t* row = hue.row(i);
        std::int64_t rowSum = 0;
        for (std::size_t start = 0; start < n; start += kPiece) {
            const std::size_t count = std::min(kPiece, n - start);
            Sums(row + 3 * start, count, sums.data());
            std::uint16_t* column = columns.data() + start;
            std::uint32_t pieceSum = 0;
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint16_t gray = GrayOf(sums[j]);
                pieceSum += gray;
                column[j] = static_cast<std::uint16_t>(column[j] + gray);
            }
            rowSum += pieceSum;
        }
        p.rowSums[static_cast<std::size_t>(i)] = rowSum;
        if ((i + 1) % kRowsPerCarry == 0) carry();
    }
    carry();
}

void SumCoveredPlain(const Picture& hue, int inW, int inH, Projections& p) {
    SumCovered<PixelSumsPlain>(hue, inW, inH, p);
}

#ifdef VELMORA_X86_AVX2
[[gnu::target("avx2")]] void SumCoveredAvx2(const Picture& hue, int inW, int inH,
                                            Projections& p) {
    SumCovered<PixelSumsAvx2>(hue, inW, inH, p);
}
#endif

// Index of the first largest scaled sum, -1 for no sums.
int FirstLargest(const std::vector<std::int64_t>& sums) {
    int best = -1;
    int at = -1;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const int s = ScaledSum(sums[i]);
        if (s > best) {
            best = s;
            at = static_cast<int>(i);
        }
    }
    return at;
}

template <void (*SumPart)(const Picture&, int, int, Projections&)>
Projections Compute(const Picture& hue, int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    Projections p;
    p.rowSums.assign(static_cast<std::size_t>(h), 0);
    p.columnSums.assign(static_cast<std::size_t>(w), 0);

    // The part of the w x h area that `hue` covers is read row by row; every
    // pixel beyond it reads as white.
    const int inW = std::min(w, hue.width());
    const int inH = std::min(h, hue.height());
    if (inW > 0 && inH > 0) SumPart(hue, inW, inH, p);
    for (int i = 0; i < inH; ++i) {
        p.rowSums[static_cast<std::size_t>(i)] += kOutsideGray * (w - inW);
    }
    for (int i = inH; i < h; ++i) p.rowSums[static_cast<std::size_t>(i)] = kOutsideGray * w;
    for (int j = 0; j < w; ++j) {
        p.columnSums[static_cast<std::size_t>(j)] += kOutsideGray * (j < inW ? h - inH : h);
    }

    p.centreY = FirstLargest(p.rowSums);
    p.centreX = FirstLargest(p.columnSums);
    return p;
}

constexpr KernelBuilds<ProjectionFn> kProjectionBuilds{
    Compute<SumCoveredPlain>, VELMORA_AVX2_BUILD(Compute<SumCoveredAvx2>)};

}  // namespace

std::vector<ProjectionKernel> ProjectionKernels() { return AvailableBuilds(kProjectionBuilds); }

}  // namespace detail

int ScaledSum(std::int64_t sum) {
    return static_cast<int>(std::min<std::int64_t>(sum / 100, std::numeric_limits<int>::max()));
}

Projections ComputeProjections(const Picture& hue, int w, int h) {
    return detail::BestBuild(detail::kProjectionBuilds)(hue, w, h);
}

Projections ProjectHue(const Picture& original) {
    const int w = original.width();
    const int h = original.height();
    Projections p;
    p.rowSums.assign(static_cast<std::size_t>(h), 0);
    p.columnSums.assign(static_cast<std::size_t>(w), 0);
    if (w > 0 && h > 0) {
        // A hue picture's pixel is gray: its gray level is its hue byte.
        const auto n = static_cast<std::size_t>(w);
        std::vector<std::uint16_t> columns(n, 0);
        const auto carry = [&] {
            for (std::size_t j = 0; j < n; ++j) {
                p.columnSums[j] += columns[j];
                columns[j] = 0;
            }
        };
        for (int i = 0; i < h; ++i) {
            p.rowSums[static_cast<std::size_t>(i)] = detail::HueSumsRow(original.row(i), n, columns.data());
            if ((i + 1) % detail::kRowsPerCarry == 0) carry();
        }
        carry();
    }
    p.centreY = detail::FirstLargest(p.rowSums);
    p.centreX = detail::FirstLargest(p.columnSums);
    return p;
}

Projections RunIntegralProjections(const Picture& original, const Picture& hue, int plotWidth,
                                   int plotHeight, ProjectionPlots plots) {
    const int w = original.width();
    const int h = original.height();
    Projections p = ComputeProjections(hue, w, h);

    plots.rows.setSize(plotWidth, plotHeight);
    plots.columns.setSize(plotWidth, plotHeight);
    Canvas rows(plots.rows);
    Canvas columns(plots.columns);
    rows.fillRect(rows.clipRect());
    columns.fillRect(columns.clipRect());

    plots.overlay = original;
    Canvas overlay(plots.overlay);
    overlay.setPenColour(clLime);

    // Row plot: through (s_i, i), the scaled sum measured rightwards.
    for (int i = 0; i < h; ++i) {
        const int s = ScaledSum(p.rowSums[static_cast<std::size_t>(i)]);
        for (Canvas* c : {&rows, &overlay}) {
            if (i == 0) {
                c->moveTo(s, 0);
            } else {
                c->lineTo(s, i);
            }
        }
    }
    // Column plot: through (j, h - s_j), the scaled sum measured upwards from
    // the line just below a plot as tall as the picture. It starts with a
    // move, so it is not joined to the row plot.
    for (int j = 0; j < w; ++j) {
        const int s = ScaledSum(p.columnSums[static_cast<std::size_t>(j)]);
        const int y = static_cast<int>(
            std::max<std::int64_t>(std::int64_t{h} - s, std::numeric_limits<int>::min()));
        for (Canvas* c : {&columns, &overlay}) {
            if (j == 0) {
                c->moveTo(0, y);
            } else {
                c->lineTo(j, y);
            }
        }
    }

    // The cross: arms of four pixels, the far end of each line left unpainted.
    // An estimate of -1 (an empty picture) lies outside the copy and is clipped.
    const int x0 = p.centreX;
    const int y0 = p.centreY;
    overlay.setPenColour(clWhite);
    overlay.moveTo(x0, y0 - 2);
    overlay.lineTo(x0, y0 + 2);
    overlay.moveTo(x0 - 2, y0);
    overlay.lineTo(x0 + 2, y0);
    return p;
}

}  // namespace velmora
