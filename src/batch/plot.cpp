/*
 * Builds plots in two stages: TracePlot and RatePlot describe charts in data units, then DrawPlot
 * paints them. NiceAxis sets each chart's range, and ChartPoint maps both ticks and lines to
 * pixels, so the two stay in register. WritePlot makes sure a GUI application exists before
 * anything is drawn, then saves the image.
 */
#include "batch/plot.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "batch/text.h"

namespace velmora::batch {

// With the default arguments this makes 40 steps and so 41 points, both ends included. Each
// position is computed from its index, so rounding errors do not add up along the curve.
RateCurve RateCurveOf(std::string method, const Scoreboard& board, double maxPixels, double step) {
    RateCurve curve{std::move(method), {}};
    const int steps = static_cast<int>(std::lround(maxPixels / step));
    for (int i = 0; i <= steps; ++i) {
        const double pixels = i * step;
        // A board that has no rate to give is plotted as 0.
        curve.points.emplace_back(pixels, board.rate(pixels).value_or(0.0));
    }
    return curve;
}

// maxTicks sets the step but does not cap the count, because both ends are widened afterwards: 9
// to 51 with 6 ticks gives step 10 and the seven ticks 0 to 60.
Axis NiceAxis(double low, double high, int maxTicks) {
    if (!std::isfinite(low) || !std::isfinite(high)) low = 0, high = 1;
    if (high < low) std::swap(low, high);
    // A flat range would make the step zero and ChartPoint divide by zero; a constant 5 gets an
    // axis around 4 to 6 instead.
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    maxTicks = std::max(maxTicks, 2);
    const double rough = (high - low) / (maxTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // Used when 1, 2 and 5 are all too small: for 3 to 47 with 6 ticks, rough is 8.8 and magnitude
    // 1, so the step becomes 10 and the axis runs from 0 to 50.
    double step = 10 * magnitude;
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * magnitude >= rough * (1 - 1e-9)) {
            step = m * magnitude;
            break;
        }
    }
    Axis axis;
    axis.step = step;
    // The small tolerances keep a bound that is already a tick, but divides to slightly off a
    // whole number, from gaining an extra step.
    const double first = std::floor(low / step + 1e-9);
    const double last = std::ceil(high / step - 1e-9);
    axis.low = first * step;
    axis.high = last * step;
    for (double k = first; k <= last + 0.5; k += 1) {
        const double tick = k * step;
        // Snaps a tick that is zero but for rounding to exactly 0.
        axis.ticks.push_back(std::abs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return axis;
}

std::string TickLabel(double value, double step) {
    int decimals = 0;
    // Adds decimals until the scaled step is whole: 0.25 becomes 2.5, then 25, so two decimals.
    // Six is the limit.
    while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                               1e-6 * std::pow(10.0, decimals)) {
        ++decimals;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string s = buffer;
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);  // no "-0"
    return s;
}

// A piece is opened only by a good sample, so failures at the start or in a row leave no empty
// pieces. Good, good, failed, good gives two pieces, of two points and one.
std::vector<Polyline> TraceRuns(const std::vector<TraceSample>& samples, TraceValue value) {
    std::vector<Polyline> runs;
    bool open = false;
    for (const TraceSample& s : samples) {
        if (!s.ok) {
            open = false;
            continue;
        }
        if (!open) runs.emplace_back();
        open = true;
        const double v = value == TraceValue::X ? s.x : value == TraceValue::Y ? s.y : s.radius;
        runs.back().emplace_back(s.time, v);
    }
    return runs;
}

// Pixel rows grow downwards, so y is flipped unless the chart itself counts down. On RatePlot's
// chart (top 60, height 470) a rate of 25 gives fy 0.25, flipped to 0.75, and lands at 412.5. Each
// axis needs high above low, which NiceAxis provides.
std::pair<double, double> ChartPoint(const Chart& c, double x, double y) {
    const double fx = (x - c.x.low) / (c.x.high - c.x.low);
    double fy = (y - c.y.low) / (c.y.high - c.y.low);
    if (!c.yDown) fy = 1 - fy;
    return {c.area.left + fx * c.area.width, c.area.top + fy * c.area.height};
}

namespace {

constexpr int kPlotWidth = 1200;
constexpr int kLeft = 90, kRight = 40;
constexpr int kTitleHeight = 50;
constexpr int kPanelTitleHeight = 30;
constexpr int kChartHeight = 160;
constexpr int kChartGap = 70;  // below a chart: tick labels and the axis title

// Smallest and largest value of a series' points, one coordinate.
void Extend(const std::vector<Series>& series, bool second, double& low, double& high) {
    // Only widens the bounds it is given, so the caller starts them at plus and minus infinity; a
    // series without points leaves them crossed.
    for (const Series& s : series) {
        for (const Polyline& line : s.lines) {
            for (const auto& p : line) {
                const double v = second ? p.second : p.first;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
}

}  // namespace

Plot TracePlot(const std::vector<MethodTrace>& traces, const std::string& title) {
    Plot plot;
    plot.width = kPlotWidth;
    plot.title = title;
    double end = 0;
    for (const MethodTrace& t : traces) {
        // Samples are in frame order, so the last one has the latest time. The longest trace sets
        // one time axis for the charts of every method.
        if (!t.samples.empty()) end = std::max(end, t.samples.back().time);
    }
    const Axis time = NiceAxis(0, end > 0 ? end : 1, 12);
    int top = kTitleHeight;
    const struct {
        TraceValue value;
        const char* name;
        bool down;
    } rows[] = {{TraceValue::X, "centre x (px)", false},
                {TraceValue::Y, "centre y (px, down)", true},
                {TraceValue::Radius, "radius (px)", false}};
    for (const MethodTrace& t : traces) {
        top += kPanelTitleHeight;
        for (const auto& row : rows) {
            Chart c;
            c.area = {kLeft, top, kPlotWidth - kLeft - kRight, kChartHeight};
            c.title = t.method;
            c.xLabel = "time (s)";
            c.yLabel = row.name;
            c.x = time;
            c.yDown = row.down;
            c.series.push_back({t.method, TraceRuns(t.samples, row.value)});
            double low = INFINITY, high = -INFINITY;
            Extend(c.series, true, low, high);
            // No successful frame means nothing to measure; the chart is still laid out, empty,
            // over 0 to 1.
            if (low > high) low = 0, high = 1;
            c.y = NiceAxis(low, high, 6);
            plot.charts.push_back(std::move(c));
            top += kChartHeight + kChartGap;
        }
    }
    // `top` has moved past the last chart and its gap, so it is the full height: 50 + 30 + 3 * 230
    // = 770 for one method, and 720 more for each further one.
    plot.height = top;
    return plot;
}

// The chart's title stays empty on purpose of DrawPlot, which recognises a rate plot by it and
// then draws the legend.
Plot RatePlot(const std::vector<RateCurve>& curves) {
    Plot plot;
    plot.width = 900;
    plot.height = 600;
    plot.title = "Detection rate against the allowed centre error";
    Chart c;
    c.area = {kLeft, kTitleHeight + 10, plot.width - kLeft - kRight, plot.height - kTitleHeight - 10 - kChartGap};
    c.xLabel = "allowed centre error (px)";
    c.yLabel = "detection rate (%)";
    // The axes are fixed and do not follow the curves: ticks every 2 px and every 10 %. Points
    // beyond 20 px would be clipped.
    c.x = NiceAxis(0, 20, 11);
    c.y = NiceAxis(0, 100, 11);
    for (const RateCurve& curve : curves) {
        Polyline line;
        for (const auto& [pixels, rate] : curve.points) line.emplace_back(pixels, rate * 100.0);
        c.series.push_back({curve.method, {std::move(line)}});
    }
    plot.charts.push_back(std::move(c));
    return plot;
}

namespace {

// Picked by a series' position, modulo the table's size, so a fifth series repeats the first
// colour.
const QColor kSeriesColours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44),
                                 QColor(148, 103, 189)};

QFont PlotFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    // Without merging, Qt does not borrow missing glyphs from other fonts.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void DrawChart(QPainter& p, const Chart& c, bool legend) {
    const QRect area(c.area.left, c.area.top, c.area.width, c.area.height);
    // Grid, ticks and frame are drawn without smoothing; it is switched on further down for the
    // data lines alone.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(PlotFont(12));
    // Grid and ticks.
    for (double t : c.x.ticks) {
        const double px = ChartPoint(c, t, c.y.low).first;
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        p.setPen(Qt::black);
        p.drawLine(QPointF(px, area.bottom()), QPointF(px, area.bottom() + 5));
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
    // Moves the origin to the middle of the chart's left margin and turns it a quarter left, so
    // the title reads upwards. The text box is centred there, and its width runs along the chart's
    // height with 40 px to spare at each end.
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
        p.setPen(QPen(kSeriesColours[i % std::size(kSeriesColours)], 1.5));
        for (const Polyline& line : c.series[i].lines) {
            // A path with a single point has no segment to stroke, so a lone good frame between
            // failures is drawn as a dot.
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
    // Drops the clip and the smoothing together, before the legend is drawn.
    p.restore();
    if (!legend) return;
    p.setFont(PlotFont(12));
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
    // A new QImage holds uninitialised pixels, so the background must be painted first.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setFont(PlotFont(16, true));
    p.drawText(QRectF(0, 8, plot.width, 30), Qt::AlignCenter, QString::fromStdString(plot.title));
    const bool rate = plot.charts.size() == 1 && plot.charts[0].title.empty();
    std::string panel;
    for (const Chart& c : plot.charts) {
        // The heading appears when the method changes, so a method's three charts share one. It
        // sits in the strip that TracePlot reserves above the first chart.
        if (c.title != panel && !c.title.empty()) {
            panel = c.title;
            p.setFont(PlotFont(14, true));
            p.setPen(Qt::black);
            p.drawText(QRectF(c.area.left, c.area.top - kPanelTitleHeight, c.area.width, kPanelTitleHeight - 6),
                       Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString("method: " + panel));
        }
        DrawChart(p, c, rate);
    }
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
    std::unique_ptr<QGuiApplication> app;
    // Qt allows one application object per process, so an existing one is reused.
    if (!QGuiApplication::instance()) {
        // Its start-up notes (no XDG_RUNTIME_DIR, ...) are not the run's business.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        app = std::make_unique<QGuiApplication>(argc, argv);
        // The silent handler covers only the construction; later Qt messages go where they went
        // before.
        qInstallMessageHandler(previous);
    }
    const QImage image = DrawPlot(plot);
    // The format is given explicitly, so the file is a PNG whatever extension the path has.
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        err << "velmora-batch: cannot write the plot " << JsonString(path.string()) << "\n";
        return false;
    }
    return true;
}

}  // namespace velmora::batch
