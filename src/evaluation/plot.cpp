/*
 * Lays out charts as plain data: sample lists and score curves go in, and pixel rectangles, axes
 * with round ticks and lines in data units come out. TracePlot splits a method's samples into
 * unbroken lines with TraceRuns, measures them with Extend and fits the y axis with NiceAxis,
 * while RatePlot passes NiceAxis fixed ranges. Both stack their charts downward by adding up
 * heights, and the plot's height follows from the same sums. ChartPoint maps a data point into a
 * chart's rectangle.
 */
#include "evaluation/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::evaluation {

// Takes the smallest step of 1, 2, 5 or 10 times a power of ten that is not below the range
// divided by maxTicks - 1, then moves both ends out to multiples of it. For 0 to 37 with 12 ticks
// the quotient is 3.36, so the step is 5 and the axis runs from 0 to 40.
Axis NiceAxis(double low, double high, int maxTicks) {
    if (!std::isfinite(low) || !std::isfinite(high)) low = 0, high = 1;
    if (high < low) std::swap(low, high);
    // A flat range would make the step zero and take log10 of zero; 5 to 5 becomes 4 to 6.
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    maxTicks = std::max(maxTicks, 2);
    const double rough = (high - low) / (maxTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * magnitude;
    for (double m : {1.0, 2.0, 5.0}) {
        // The slack keeps a quotient that rounding left just above 2 from jumping to 5. Above 5
        // times the magnitude no candidate fits and the preset 10 stands.
        if (m * magnitude >= rough * (1 - 1e-9)) {
            step = m * magnitude;
            break;
        }
    }
    Axis axis;
    axis.step = step;
    // The slack here and below keeps an end that already lies on a tick from moving out a whole
    // step when the division comes out slightly off.
    const double first = std::floor(low / step + 1e-9);
    const double last = std::ceil(high / step - 1e-9);
    axis.low = first * step;
    axis.high = last * step;
    // Multiplying a whole k by the step avoids the error that repeated addition would pile up; the
    // 0.5 makes sure the last tick is included.
    for (double k = first; k <= last + 0.5; k += 1) {
        const double tick = k * step;
        axis.ticks.push_back(std::abs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return axis;
}

std::string TickLabel(double value, double step) {
    int decimals = 0;
    // Adds decimals until the scaled step is whole, up to 6: a step of 0.25 goes 0.25, 2.5, 25 and
    // stops at two decimals.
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

std::vector<Polyline> TraceRuns(const std::vector<TraceSample>& samples, TraceValue value) {
    std::vector<Polyline> runs;
    bool open = false;
    for (const TraceSample& s : samples) {
        // The clean radius does not depend on ok: a frame without a pupil can still carry one, and
        // the line runs on through it.
        const bool has = value == TraceValue::CleanRadius ? s.clean.has_value() : s.ok;
        if (!has) {
            open = false;
            continue;
        }
        // The first usable sample after a gap starts a new line, so good, good, failed, good gives
        // one line of two points and one of a single point.
        if (!open) runs.emplace_back();
        open = true;
        const double v = value == TraceValue::X        ? s.x
                         : value == TraceValue::Y      ? s.y
                         : value == TraceValue::Radius ? s.radius
                                                       : *s.clean;
        runs.back().emplace_back(s.time, v);
    }
    return runs;
}

TraceSample TraceSampleOf(const Record& record, std::size_t method) {
    TraceSample s;
    s.time = record.time;
    const MethodOutcome* o = record.outcome(method);
    if (o && !o->pupils.empty()) {
        const PupilFinding& pupil = o->pupils.front();
        s.ok = true;
        s.x = pupil.centreX;
        s.y = pupil.centreY;
        s.radius = pupil.radius;
    }
    if (method == kEllipseMethod && record.signal) s.clean = record.signal->radiusClean;
    return s;
}

// Pixel rows grow downward, so the fraction is flipped unless yDown is set. On a 0 to 100 axis in
// an area with top 60 and height 470, y = 75 lands at 60 + 0.25 * 470 = 177.5. The axis must have
// low and high apart, as they are divided by.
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
constexpr int kChartHeight = 160;
constexpr int kChartGap = 70;  // below a chart: tick labels and the axis title

// Smallest and largest value of a series' points, one coordinate.
void Extend(const std::vector<Series>& series, bool second, double& low, double& high) {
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
        if (!t.samples.empty()) end = std::max(end, t.samples.back().time);
    }
    // One time axis is shared by the charts of all methods, so the same moment lines up from panel
    // to panel.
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
        // top is the running pixel row: with one method the charts start at 80, 310 and 540, and
        // the plot ends at 770.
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
            if (row.value == TraceValue::Radius) {
                std::vector<Polyline> clean = TraceRuns(t.samples, TraceValue::CleanRadius);
                if (!clean.empty()) {
                    c.series.front().faint = true;
                    c.series.push_back({"clean", std::move(clean)});
                }
            }
            double low = INFINITY, high = -INFINITY;
            // Runs after the clean series is added, so the y axis covers both lines. With no
            // points low stays above high, and the range falls back to 0 to 1.
            Extend(c.series, true, low, high);
            if (low > high) low = 0, high = 1;
            c.y = NiceAxis(low, high, 6);
            plot.charts.push_back(std::move(c));
            top += kChartHeight + kChartGap;
        }
    }
    plot.height = top;
    return plot;
}

Plot RatePlot(const std::vector<RateCurve>& curves, const std::vector<ConfidenceCurve>& confidence) {
    // What is left of 600 pixels after the space above and below the chart: 470.
    constexpr int kRateChartHeight = 600 - kTitleHeight - 10 - kChartGap;
    Plot plot;
    plot.width = 900;
    plot.title = "Detection rate against the allowed centre error";
    Chart c;
    c.area = {kLeft, kTitleHeight + 10, plot.width - kLeft - kRight, kRateChartHeight};
    c.xLabel = "allowed centre error (px)";
    c.yLabel = "detection rate (%)";
    c.x = NiceAxis(0, 20, 11);
    c.y = NiceAxis(0, 100, 11);
    for (const RateCurve& curve : curves) {
        Polyline line;
        for (const auto& [pixels, rate] : curve.points) line.emplace_back(pixels, rate * 100.0);
        c.series.push_back({curve.method, {std::move(line)}});
    }
    plot.charts.push_back(std::move(c));
    plot.height = 600;
    if (confidence.empty()) return plot;

    Chart t;
    // The second chart starts at 600 + 30 = 630, so height must still be that of the first chart
    // here; it grows to 1210 at the end.
    t.area = {kLeft, plot.height + kPanelTitleHeight, plot.width - kLeft - kRight, kRateChartHeight};
    t.xLabel = "confidence threshold (pupils below it count as \"no pupil\")";
    t.yLabel = "rate (%)";
    t.x = NiceAxis(0, 1, 11);
    t.y = NiceAxis(0, 100, 11);
    for (const ConfidenceCurve& curve : confidence) {
        Polyline detected, falses;
        for (const auto& [threshold, rate, falseRate] : curve.points) {
            detected.emplace_back(threshold, rate * 100.0);
            // A negative false rate stands for no value: its point is left out, and a curve with
            // no such points gets no second line.
            if (falseRate >= 0) falses.emplace_back(threshold, falseRate * 100.0);
        }
        char within[64];
        std::snprintf(within, sizeof within, "%s within %g px", curve.method.c_str(), curve.pixels);
        t.series.push_back({within, {std::move(detected)}});
        if (!falses.empty()) t.series.push_back({curve.method + " false", {std::move(falses)}});
    }
    plot.charts.push_back(std::move(t));
    plot.height += kPanelTitleHeight + kRateChartHeight + kChartGap + 40;
    return plot;
}

}  // namespace velmora::evaluation
