#pragma once
// The plots of a run, as data: a pupil trace of one video (centre x, centre
// y and radius against time, one panel per method), or the detection-rate
// curve of pictures scored against labels (rate against the allowed centre
// error, one line per method). Charts, axes, ticks and lines in data units,
// which the tests check; src/qt/plot_painter.h paints them.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/record.h"
#include "evaluation/scoring.h"

namespace velmora::evaluation {

// One frame of a trace: its time and, when its run succeeded, what it found;
// the clean pupil radius when the pupil signal gave the frame one.
struct TraceSample {
    double time = 0;
    bool ok = false;
    double x = 0, y = 0, radius = 0;
    std::optional<double> clean;
};
// Frame `record`'s sample of method `method`'s trace (the clean radius
// belongs to the ellipse method's, whose pupil the signal follows).
TraceSample TraceSampleOf(const Record& record, std::size_t method);
struct MethodTrace {
    std::string method;
    std::vector<TraceSample> samples;  // in frame order
};

// An axis over [low, high] with ticks at round numbers (1, 2 or 5 times a
// power of ten apart); low and high are widened to ticks.
struct Axis {
    double low = 0, high = 1, step = 1;
    std::vector<double> ticks;
};
Axis NiceAxis(double low, double high, int maxTicks = 8);
// A tick's text, with as many decimals as the step needs ("0.25", "40").
std::string TickLabel(double value, double step);

// Connected pieces of a line in data units; a failed frame (for the clean
// radius: a frame without one) ends a piece.
using Polyline = std::vector<std::pair<double, double>>;
enum class TraceValue { X, Y, Radius, CleanRadius };
std::vector<Polyline> TraceRuns(const std::vector<TraceSample>& samples, TraceValue value);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};
struct Series {
    std::string name;
    std::vector<Polyline> lines;
    bool faint = false;  // raw samples under a line drawn over them
};
struct Chart {
    Rect area;  // the plotting area in pixels; tick labels and titles go around it
    std::string title, xLabel, yLabel;
    Axis x, y;
    bool yDown = false;  // picture rows: 0 on top
    std::vector<Series> series;
};
// The band above a panel's first chart that holds the panel's title.
inline constexpr int kPanelTitleHeight = 30;

struct Plot {
    int width = 0, height = 0;
    std::string title;
    std::vector<Chart> charts;
};

// Where a point in data units lands in the picture (pixels, may lie outside
// the chart's area when the point is outside its axes).
std::pair<double, double> ChartPoint(const Chart& chart, double x, double y);

// One panel per method, each with the charts of x, y and radius over time;
// where the samples have the clean radius, the radius chart draws the raw
// radius faintly and the clean line over it.
Plot TracePlot(const std::vector<MethodTrace>& traces, const std::string& title);
// One chart, one line per method, errors 0..20 px, rates 0..100 %; with
// confidence curves, a second chart under it: the detection rate and the
// false-detection rate against the confidence threshold, 0..1.
Plot RatePlot(const std::vector<RateCurve>& curves, const std::vector<ConfidenceCurve>& confidence = {});

}  // namespace velmora::evaluation
