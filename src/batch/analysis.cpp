#include "batch/analysis.h"

#include <QImage>
#include <QPainter>

#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora::batch {

Analysis AnalysePicture(const Picture& original, int plusPasses) {
    Analysis a;
    a.width = original.width();
    a.height = original.height();
    try {
        // "Split H Chanel"
        SplitHueChannel(original, a.hue);
        // "IPF": the plots get the size of their slots, which the layout made
        // the original's.
        const Projections ipf = RunIntegralProjections(original, a.hue, a.width, a.height,
                                                       {a.rows, a.columns, a.overlay});
        a.ipfCentre = {ipf.centreX, ipf.centreY};
        a.projectionsDone = true;
        // "changed miedian filter" into a slot that holds no picture yet, then "+".
        SmoothPicture(original, a.smoothed);
        for (int i = 0; i < plusPasses; ++i) SmoothPicture(a.smoothed, a.smoothed);
        a.smoothingDone = true;
        // "refinig"
        a.centre = RefineCentre(a.smoothed, a.ipfCentre);
        a.radius = EstimateRadius(a.smoothed, a.centre,
                                  [&](int radius, int count) { a.radiusLog.emplace_back(radius, count); });
    } catch (const Error& e) {
        a.error = e.what();
        if (a.error.empty()) a.error = "Unknown error";
    }
    return a;
}

namespace {

// Inscribed circle of the box (left, top, side x side), 1-pixel outline, as a
// marker control of that box paints itself.
void DrawMarker(QPainter& painter, int left, int top, int side, QColor colour) {
    if (side < 1) return;
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel outline covers one pixel more than the rectangle it is given.
    painter.drawEllipse(QRect(left, top, side - 1, side - 1));
}

}  // namespace

Picture DrawResult(const Picture& original, const Analysis& analysis) {
    const int w = original.width(), h = original.height();
    Picture out = original;
    if (out.empty()) return out;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = original.row(y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const Point e = analysis.ipfCentre;
        DrawMarker(painter, e.x - 10, e.y - 10, 20, QColor(255, 255, 255));
        if (analysis.ok()) {
            const int r = analysis.radius;
            DrawMarker(painter, analysis.centre.x - r, analysis.centre.y - r, 2 * r, QColor(0, 255, 255));
        }
    }
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = static_cast<std::uint8_t>(qBlue(src[x]));
            dst[3 * x + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
            dst[3 * x + 2] = static_cast<std::uint8_t>(qRed(src[x]));
        }
    }
    return out;
}

std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix) {
    return directory / std::filesystem::path(stem + "." + suffix + ".bmp");
}

void SaveAnalysis(const std::filesystem::path& directory, const std::string& stem, const Picture& original,
                  const Analysis& analysis) {
    // An empty picture (a picture file of no pixels) leaves nothing to write.
    const auto write = [&](const char* suffix, const Picture& picture) {
        if (!picture.empty()) WriteBitmapFile(SavedPath(directory, stem, suffix), picture);
    };
    write("hue", analysis.hue);
    if (!analysis.projectionsDone) return;
    write("rows", analysis.rows);
    write("columns", analysis.columns);
    write("overlay", analysis.overlay);
    if (!analysis.smoothingDone) return;
    write("smoothed", analysis.smoothed);
    if (!analysis.ok()) return;
    write("result", DrawResult(original, analysis));
}

}  // namespace velmora::batch
