#pragma once
// --plot: a pupil trace of one video (centre x, centre y and radius against
// time, one panel per method), or the detection-rate curve of pictures scored
// against labels (rate against the allowed centre error, one line per
// method). A plot is first described as data (charts, axes, ticks, lines in
// data units), which the tests check, then painted with QPainter into a
// fixed-size picture in a fixed font (DejaVu Sans), so the same run gives the
// same PNG.

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "batch/truth.h"

namespace velmora::batch {

// The name the typical run goes by in plots (a series per method).
inline constexpr const char* kTypicalRunMethod = "two-stage";
inline constexpr const char* kEllipseMethod = "ellipse";

// One frame of a trace: its time and, when its run succeeded, what it found.
struct TraceSample {
    double time = 0;
    bool ok = false;
    double x = 0, y = 0, radius = 0;
};
struct MethodTrace {
    std::string method;
    std::vector<TraceSample> samples;  // in frame order
};

// Share of the labelled pictures found within each allowed centre error.
struct RateCurve {
    std::string method;
    std::vector<std::pair<double, double>> points;  // (pixels, rate 0..1)
};
// The curve of a scoreboard at 0, step, 2 step, ... maxPixels.
RateCurve RateCurveOf(std::string method, const Scoreboard& board, double maxPixels = 20, double step = 0.5);

// An axis over [low, high] with ticks at round numbers (1, 2 or 5 times a
// power of ten apart); low and high are widened to ticks.
struct Axis {
    double low = 0, high = 1, step = 1;
    std::vector<double> ticks;
};
Axis NiceAxis(double low, double high, int maxTicks = 8);
// A tick's text, with as many decimals as the step needs ("0.25", "40").
std::string TickLabel(double value, double step);

// Connected pieces of a line in data units; a failed frame ends a piece.
using Polyline = std::vector<std::pair<double, double>>;
enum class TraceValue { X, Y, Radius };
std::vector<Polyline> TraceRuns(const std::vector<TraceSample>& samples, TraceValue value);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};
struct Series {
    std::string name;
    std::vector<Polyline> lines;
};
struct Chart {
    Rect area;  // the plotting area in pixels; tick labels and titles go around it
    std::string title, xLabel, yLabel;
    Axis x, y;
    bool yDown = false;  // picture rows: 0 on top
    std::vector<Series> series;
};
struct Plot {
    int width = 0, height = 0;
    std::string title;
    std::vector<Chart> charts;
};

// Where a point in data units lands in the picture (pixels, may lie outside
// the chart's area when the point is outside its axes).
std::pair<double, double> ChartPoint(const Chart& chart, double x, double y);

// One panel per method, each with the charts of x, y and radius over time.
Plot TracePlot(const std::vector<MethodTrace>& traces, const std::string& title);
// One chart, one line per method, errors 0..20 px, rates 0..100 %.
Plot RatePlot(const std::vector<RateCurve>& curves);

QImage DrawPlot(const Plot& plot);
// Draws and saves the plot as PNG; on failure prints a message to `err` and
// returns false.
bool WritePlot(const std::filesystem::path& path, const Plot& plot, std::ostream& err);

}  // namespace velmora::batch
