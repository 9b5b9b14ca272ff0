/*
 * Renders a Plot into an RGB32 image and saves it as PNG. WritePlot makes sure a QGuiApplication
 * exists, calls DrawPlot and reports a failed save through `err` and its return value. DrawPlot
 * paints the main title and then the charts in order, with panel headings between them. DrawChart
 * turns data values into pixels with ChartPoint and layers grid, frame, labels, curves and legend,
 * so later parts cover earlier ones.
 */
#include "qt/plot_painter.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <iterator>
#include <memory>
#include <string>

#include "evaluation/text.h"

namespace velmora {

using evaluation::Chart;
using evaluation::ChartPoint;
using evaluation::kPanelTitleHeight;
using evaluation::Plot;
using evaluation::Polyline;
using evaluation::TickLabel;

namespace {

// Chosen by series index modulo the array's size, for curves and legend alike, so a fifth series
// (index 4) takes the first colour again.
const QColor kSeriesColours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44),
                                 QColor(148, 103, 189)};

// Sizes are in pixels, to match the fixed pixel boxes the text is drawn in. NoFontMerging keeps Qt
// from taking missing glyphs from other fonts.
QFont PlotFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Pen and font changes outside the save and restore pairs stay on the painter, so DrawPlot sets
// both again before each heading.
void DrawChart(QPainter& p, const Chart& c, bool legend) {
    const QRect area(c.area.left, c.area.top, c.area.width, c.area.height);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(PlotFont(12));
    // Grid and ticks.
    for (double t : c.x.ticks) {
        // Only the x of the mapped point is used; the axis's low end merely supplies a y.
        const double px = ChartPoint(c, t, c.y.low).first;
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        p.setPen(Qt::black);
        p.drawLine(QPointF(px, area.bottom()), QPointF(px, area.bottom() + 5));
        // The box runs from px - 40 to px + 40, which centres the label under its tick.
        p.drawText(QRectF(px - 40, area.bottom() + 7, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(TickLabel(t, c.x.step)));
    }
    for (double t : c.y.ticks) {
        const double py = ChartPoint(c, c.x.low, t).second;
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        p.setPen(Qt::black);
        p.drawLine(QPointF(area.left() - 5, py), QPointF(area.left(), py));
        p.drawText(QRectF(area.left() - 70, py - 8, 62, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(TickLabel(t, c.y.step)));
    }
    p.setPen(Qt::black);
    p.drawRect(area);
    // Axis titles.
    p.drawText(QRectF(area.left(), area.bottom() + 26, area.width(), 18), Qt::AlignHCenter | Qt::AlignTop,
               QString::fromStdString(c.xLabel));
    p.save();
    // The origin moves to 14 pixels from the image's left edge, at the area's mid-height. After
    // the quarter turn x runs up the image, so the box's width covers the area's height plus 40
    // pixels at each end.
    p.translate(14, area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-area.height() / 2.0 - 40, -8, area.height() + 80, 18), Qt::AlignCenter,
               QString::fromStdString(c.yLabel));
    p.restore();
    // Lines, clipped to the area.
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < c.series.size(); ++i) {
        QColor colour = kSeriesColours[i % std::size(kSeriesColours)];
        if (c.series[i].faint) colour.setAlpha(80);
        p.setPen(QPen(colour, c.series[i].faint ? 1.0 : 1.5));
        for (const Polyline& line : c.series[i].lines) {
            // A path holding a single moveTo draws nothing, so a lone point is painted as a dot.
            if (line.size() == 1) {
                const auto [x, y] = ChartPoint(c, line[0].first, line[0].second);
                p.drawPoint(QPointF(x, y));
                continue;
            }
            QPainterPath path;
            for (std::size_t k = 0; k < line.size(); ++k) {
                const auto [x, y] = ChartPoint(c, line[k].first, line[k].second);
                if (k == 0) path.moveTo(x, y);
                else path.lineTo(x, y);
            }
            p.drawPath(path);
        }
    }
    p.restore();
    if (!legend) return;
    p.setFont(PlotFont(12));
    // Rows are 20 pixels apart, starting 10 below the area's top: with a top of 50 they begin at
    // 60, 80, 100. The colour sample lies 8 pixels down, in the middle of the 16-pixel text box,
    // and is opaque even for a faint series.
    int y = area.top() + 10;
    for (std::size_t i = 0; i < c.series.size(); ++i) {
        p.setPen(QPen(kSeriesColours[i % std::size(kSeriesColours)], 2));
        p.drawLine(area.right() - 170, y + 8, area.right() - 140, y + 8);
        p.setPen(Qt::black);
        p.drawText(QRectF(area.right() - 132, y, 125, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(c.series[i].name));
        y += 20;
    }
}

}  // namespace

QImage DrawPlot(const Plot& plot) {
    QImage image(plot.width, plot.height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setFont(PlotFont(16, true));
    p.drawText(QRectF(0, 8, plot.width, 30), Qt::AlignCenter, QString::fromStdString(plot.title));

    std::string panel;
    for (const Chart& c : plot.charts) {
        // Neighbouring charts with the same title share one heading: titles A, A, B put headings
        // over the first and third. An empty title draws none and leaves `panel` as it was.
        if (c.title != panel && !c.title.empty()) {
            panel = c.title;
            p.setFont(PlotFont(14, true));
            p.setPen(Qt::black);
            p.drawText(QRectF(c.area.left, c.area.top - kPanelTitleHeight, c.area.width, kPanelTitleHeight - 6),
                       Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString("method: " + panel));
        }
        DrawChart(p, c, c.title.empty());  // the rate charts carry a legend
    }
    // Painting ends here because `p` is still in scope when the image is returned.
    p.end();
    return image;
}

bool WritePlot(const std::filesystem::path& path, const Plot& plot, std::ostream& err) {
    // Text needs a GUI application (its font database); the batch tool has
    // none, so one on the offscreen platform lives while the plot is drawn.
    // (The application keeps argc and argv, so they outlive it.)
    char name[] = "velmora-batch", platformOption[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, platformOption, platform, nullptr};
    int argc = 3;
    // Stays null when the process already has an application; otherwise the one made here ends
    // with this call.
    std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) {
        // Its start-up notes (no XDG_RUNTIME_DIR, ...) are not the run's business.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        app = std::make_unique<QGuiApplication>(argc, argv);
        // Put back right after construction, so messages from drawing and saving reach the
        // previous handler.
        qInstallMessageHandler(previous);
    }
    const QImage image = DrawPlot(plot);
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        err << "velmora-batch: cannot write the plot " << evaluation::JsonString(path.string()) << "\n";
        return false;
    }
    return true;
}

}  // namespace velmora
