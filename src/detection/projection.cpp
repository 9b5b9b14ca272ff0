#include "detection/projection.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace velmora {
namespace {

constexpr std::int64_t kOutsideGray = 255;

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

}  // namespace

int ScaledSum(std::int64_t sum) {
    return static_cast<int>(std::min<std::int64_t>(sum / 100, std::numeric_limits<int>::max()));
}

Projections ComputeProjections(const Picture& hue, int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    Projections p;
    p.rowSums.assign(static_cast<std::size_t>(h), 0);
    p.columnSums.assign(static_cast<std::size_t>(w), 0);

    // The part of the w x h area that `hue` covers is read row by row; every
    // pixel beyond it reads as white.
    const int inW = std::min(w, hue.width());
    const int inH = std::min(h, hue.height());
    for (int i = 0; i < inH; ++i) {
        const std::uint8_t* px = hue.row(i);
        std::int64_t sum = 0;
        for (int j = 0; j < inW; ++j, px += Picture::kBytesPerPixel) {
            const int gray = (px[0] + px[1] + px[2]) / 3;
            sum += gray;
            p.columnSums[static_cast<std::size_t>(j)] += gray;
        }
        p.rowSums[static_cast<std::size_t>(i)] = sum + kOutsideGray * (w - inW);
    }
    for (int i = inH; i < h; ++i) p.rowSums[static_cast<std::size_t>(i)] = kOutsideGray * w;
    for (int j = 0; j < w; ++j) {
        p.columnSums[static_cast<std::size_t>(j)] += kOutsideGray * (j < inW ? h - inH : h);
    }

    p.centreY = FirstLargest(p.rowSums);
    p.centreX = FirstLargest(p.columnSums);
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
