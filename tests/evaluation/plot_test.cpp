// The plots' data layer: axes and ticks, traces split at failed frames, the
// detection-rate curve, the layout and where data lands in the picture.

#include <gtest/gtest.h>

#include "evaluation/plot.h"

namespace velmora::evaluation {
namespace {

// Checks the numbers behind the plots without drawing anything. For traces, TraceSampleOf takes
// one method's sample from a Record, TraceRuns cuts the samples into lines, and TracePlot arranges
// them in charts. For rates, a Scoreboard becomes a curve through RateCurveOf, and RatePlot puts
// the curves in a chart, with confidence curves in a second one. NiceAxis supplies ranges and
// ticks, and ChartPoint uses a chart's axes and area to turn data into pixels.
TEST(NiceAxis, RoundTicksCoveringTheRange) {
    // The step is the smallest round one that keeps to maxTicks. For 61 to 138 with 6 ticks, a
    // step of 10 would need nine ticks from 60 to 140, while 20 needs five. The ends are then
    // moved outwards to multiples of the step.
    const struct {
        double low, high;
        int maxTicks;
        double step, first, last;
    } cases[] = {
        {0, 20, 11, 2, 0, 20},
        {0, 100, 11, 10, 0, 100},
        {0, 9.7, 12, 1, 0, 10},
        {61, 138, 6, 20, 60, 140},
        {0.0, 0.93, 6, 0.2, 0, 1},
        {25, 25, 6, 0.5, 24, 26},  // a flat line gets a range around it
        {-3.2, 4.1, 8, 2, -4, 6},
    };
    for (const auto& c : cases) {
        const Axis a = NiceAxis(c.low, c.high, c.maxTicks);
        EXPECT_DOUBLE_EQ(a.step, c.step) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(a.low, c.first);
        EXPECT_DOUBLE_EQ(a.high, c.last);
        // Fatal, because front() and back() on an empty vector are undefined.
        ASSERT_FALSE(a.ticks.empty());
        EXPECT_DOUBLE_EQ(a.ticks.front(), c.first);
        // Compared with a tolerance, since a step such as 0.2 has no exact binary form and the
        // last tick may miss the end by a rounding error.
        EXPECT_NEAR(a.ticks.back(), c.last, 1e-9);
        EXPECT_LE(static_cast<int>(a.ticks.size()), c.maxTicks + 1);
    }
}

TEST(TickLabel, AsManyDecimalsAsTheStepNeeds) {
    EXPECT_EQ(TickLabel(40, 20), "40");
    EXPECT_EQ(TickLabel(0.4, 0.2), "0.4");
    EXPECT_EQ(TickLabel(0.25, 0.05), "0.25");
    // A tick that should be zero can come out of the arithmetic as a tiny negative number; its
    // label must not read -0.0.
    EXPECT_EQ(TickLabel(-1e-17, 0.5), "0.0");
    EXPECT_EQ(TickLabel(2.5, 2.5), "2.5");
}

TEST(TraceRuns, FailedFramesEndALine) {
    // The fields are time, whether a pupil was found, x, y, radius and the optional clean radius.
    // Failed samples hold zeros, which must not be drawn as data.
    const std::vector<TraceSample> samples = {
        {0.0, true, 10, 20, 5, {}}, {0.1, true, 11, 21, 6, {}}, {0.2, false, 0, 0, 0, {}},
        {0.3, true, 12, 22, 7, {}}, {0.4, false, 0, 0, 0, {}},  {0.5, false, 0, 0, 0, {}},
        {0.6, true, 13, 23, 8, {}}, {0.7, true, 14, 24, 9, {}},
    };
    const auto x = TraceRuns(samples, TraceValue::X);
    // Three runs although three frames failed: the two failures in a row at 0.4 and 0.5 make one
    // gap, with no empty line between them.
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(x[0], (Polyline{{0.0, 10}, {0.1, 11}}));
    // A single good frame between failures is kept as a line of one point.
    EXPECT_EQ(x[1], (Polyline{{0.3, 12}}));
    EXPECT_EQ(x[2], (Polyline{{0.6, 13}, {0.7, 14}}));
    EXPECT_EQ(TraceRuns(samples, TraceValue::Radius)[2], (Polyline{{0.6, 8}, {0.7, 9}}));
    EXPECT_EQ(TraceRuns(samples, TraceValue::Y)[1], (Polyline{{0.3, 22}}));
    // With no good frame there are no lines at all, rather than one empty line.
    EXPECT_TRUE(TraceRuns({{0, false, 1, 1, 1, {}}}, TraceValue::X).empty());
}

// The clean radius: frames without one end a piece, whether the pupil was
// found there or not; the radius chart draws the raw samples faintly with
// the clean line over them, and only when there is a clean line.
TEST(TracePlot, TheCleanRadiusOverTheRawSamples) {
    // The frames at 0.2 and 0.3 are opposites: the first has a clean radius but no pupil, the
    // second a pupil but no clean radius. The raw line therefore breaks at 0.2 and the clean one
    // at 0.3.
    const MethodTrace t{"ellipse",
                        {{0.0, true, 50, 30, 20, 20.5}, {0.1, true, 51, 30, 21, 20.6}, {0.2, false, 0, 0, 0, 20.7},
                         {0.3, true, 52, 30, 22, std::nullopt}, {0.4, true, 53, 30, 23, 20.9}}};
    const auto clean = TraceRuns(t.samples, TraceValue::CleanRadius);
    ASSERT_EQ(clean.size(), 2u);
    EXPECT_EQ(clean[0], (Polyline{{0.0, 20.5}, {0.1, 20.6}, {0.2, 20.7}}));
    EXPECT_EQ(clean[1], (Polyline{{0.4, 20.9}}));

    // A panel's charts come in the order centre x, centre y, radius, so index 2 is the radius. The
    // chart is copied because the Plot is a temporary.
    const Chart radius = TracePlot({t}, "eye.mp4").charts[2];
    ASSERT_EQ(radius.series.size(), 2u);
    EXPECT_TRUE(radius.series[0].faint);
    EXPECT_EQ(radius.series[0].lines, TraceRuns(t.samples, TraceValue::Radius));
    EXPECT_FALSE(radius.series[1].faint);
    EXPECT_EQ(radius.series[1].lines, clean);
    // The charts of the centre keep a single series even when there is a clean radius.
    for (int chart : {0, 1}) EXPECT_EQ(TracePlot({t}, "eye.mp4").charts[chart].series.size(), 1u);

    MethodTrace raw = t;
    for (TraceSample& s : raw.samples) s.clean.reset();
    const Chart plain = TracePlot({raw}, "eye.mp4").charts[2];
    ASSERT_EQ(plain.series.size(), 1u);
    // With no clean line above it, the raw line is drawn at full strength.
    EXPECT_FALSE(plain.series[0].faint);
}

// A record's sample: the method's first pupil; the clean radius belongs to
// the ellipse method's trace alone.
TEST(TraceSampleOf, TheMethodsPupilAndTheEllipseMethodsCleanRadius) {
    Record r;
    r.time = 1.5;
    MethodOutcome twoStage;
    twoStage.method = kTwoStageMethod;
    // This outcome has an error and no pupils, which is what makes its sample not ok.
    twoStage.error = "No pupil found";
    MethodOutcome ellipse;
    ellipse.method = kEllipseMethod;
    PupilFinding p;
    p.centreX = 40.25;
    p.centreY = 30.5;
    p.radius = 9.75;
    // The second, default pupil is there to show that only the first one is used.
    ellipse.pupils = {p, PupilFinding{}};
    r.outcomes = {twoStage, ellipse};
    r.signal = FrameSignal{};
    r.signal->radiusClean = 9.5;

    const TraceSample e = TraceSampleOf(r, kEllipseMethod);
    EXPECT_EQ(e.time, 1.5);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.x, 40.25);
    EXPECT_EQ(e.y, 30.5);
    EXPECT_EQ(e.radius, 9.75);
    EXPECT_EQ(e.clean, 9.5);
    const TraceSample t = TraceSampleOf(r, kTwoStageMethod);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.time, 1.5);
    // Empty although the record has a clean radius, because this is the other method's trace.
    EXPECT_FALSE(t.clean.has_value());
    // A record may have no signal at all; the sample then simply has no clean radius.
    r.signal.reset();
    EXPECT_FALSE(TraceSampleOf(r, kEllipseMethod).clean.has_value());
}

// With confidence curves, a second chart under the rate curve: each
// method's detection rate and, where pictures had no pupil, its false
// detections against the threshold.
TEST(RatePlot, TheConfidenceChartUnderTheRateCurve) {
    const RateCurve rate{"ellipse", {{0, 0.5}, {20, 0.9}}};
    const Plot alone = RatePlot({rate});
    ASSERT_EQ(alone.charts.size(), 1u);
    // A curve has the method's name, the allowed error in pixels and points of threshold,
    // detection rate and false rate. The rates are fractions here and percentages in the chart, so
    // 0.8 is drawn at 80.
    const ConfidenceCurve withFalse{"ellipse", 5, {{0, 0.8, 0.2}, {0.5, 0.7, 0.1}, {1, 0.1, 0}}};
    // A false rate of -1 says that there were no pictures without a pupil. No false series is made
    // from it, so the chart has three series and not four.
    const ConfidenceCurve withoutFalse{"other", 3, {{0, 0.6, -1}, {1, 0.2, -1}}};
    const Plot both = RatePlot({rate}, {withFalse, withoutFalse});
    ASSERT_EQ(both.charts.size(), 2u);
    // Adding the second chart must leave the first where it was; the plot only grows downwards.
    EXPECT_EQ(both.charts[0].area.top, alone.charts[0].area.top);
    EXPECT_EQ(both.charts[0].area.height, alone.charts[0].area.height);
    const Chart& c = both.charts[1];
    EXPECT_GT(c.area.top, alone.height);
    EXPECT_LE(c.area.top + c.area.height, both.height);
    EXPECT_TRUE(c.title.empty());  // with a legend, as the rate chart
    EXPECT_DOUBLE_EQ(c.x.low, 0);
    EXPECT_DOUBLE_EQ(c.x.high, 1);
    ASSERT_EQ(c.series.size(), 3u);
    EXPECT_EQ(c.series[0].name, "ellipse within 5 px");
    EXPECT_EQ(c.series[0].lines, (std::vector<Polyline>{{{0, 80}, {0.5, 70}, {1, 10}}}));
    EXPECT_EQ(c.series[1].name, "ellipse false");
    EXPECT_EQ(c.series[1].lines, (std::vector<Polyline>{{{0, 20}, {0.5, 10}, {1, 0}}}));
    EXPECT_EQ(c.series[2].name, "other within 3 px");
}

TEST(RateCurve, RateAtEachAllowedErrorWithFailuresAsMisses) {
    // Three errors and one failure make four attempts, so a hit adds 0.25. The failure stays in
    // the divisor, which keeps the curve at 0.75 even at the largest allowed error.
    Scoreboard board;
    board.addScored({0.0, {}});
    board.addScored({1.5, {}});
    board.addScored({4.0, {}});
    board.addFailed();
    const RateCurve curve = RateCurveOf("two-stage", board);
    ASSERT_EQ(curve.points.size(), 41u);  // 0, 0.5, ..., 20
    EXPECT_EQ(curve.points.front(), (std::pair<double, double>{0.0, 0.25}));
    EXPECT_EQ(curve.points[2], (std::pair<double, double>{1.0, 0.25}));
    // An error equal to the allowed one counts as a hit: 0.0 and 1.5 are two of four.
    EXPECT_EQ(curve.points[3], (std::pair<double, double>{1.5, 0.5}));
    EXPECT_EQ(curve.points[8], (std::pair<double, double>{4.0, 0.75}));
    EXPECT_EQ(curve.points.back(), (std::pair<double, double>{20.0, 0.75}));
    // An empty board gives a rate of 0, not the result of dividing by zero.
    EXPECT_EQ(RateCurveOf("none", Scoreboard{}).points.back().second, 0.0);
}

TEST(TracePlot, ThreeChartsAPanelPerMethodOnOneTimeAxis) {
    // The last sample is at 2.4 s, and the shared time axis is rounded up to 2.5.
    const MethodTrace a{"two-stage", {{0, true, 50, 30, 20, {}}, {1.2, false, 0, 0, 0, {}}, {2.4, true, 70, 40, 24, {}}}};
    const MethodTrace b{"ellipse", {{0, true, 51, 31, 21, {}}, {2.4, true, 71, 41, 25, {}}}};
    const Plot one = TracePlot({a}, "eye.mp4");
    const Plot two = TracePlot({a, b}, "eye.mp4");
    ASSERT_EQ(one.charts.size(), 3u);
    ASSERT_EQ(two.charts.size(), 6u);
    EXPECT_EQ(one.width, two.width);
    EXPECT_GT(two.height, one.height);
    // A second panel may not cost more height than the first.
    EXPECT_LE(two.height, 2 * one.height);
    for (const Chart& c : two.charts) {
        EXPECT_EQ(c.xLabel, "time (s)");
        EXPECT_DOUBLE_EQ(c.x.low, 0);
        EXPECT_DOUBLE_EQ(c.x.high, 2.5);
        EXPECT_LE(c.area.left + c.area.width, two.width);
        EXPECT_LE(c.area.top + c.area.height, two.height);
    }
    EXPECT_EQ(two.charts[0].title, "two-stage");
    EXPECT_EQ(two.charts[3].title, "ellipse");
    EXPECT_EQ(two.charts[0].yLabel, "centre x (px)");
    EXPECT_EQ(two.charts[2].yLabel, "radius (px)");
    EXPECT_EQ(two.charts[0].series[0].lines.size(), 2u);  // the failed frame is a gap
    // This method has no sample at 1.2 s, where the other one failed. Only a failed sample breaks
    // a line; a missing one does not.
    EXPECT_EQ(two.charts[3].series[0].lines.size(), 1u);
    // Charts do not overlap.
    for (std::size_t i = 1; i < two.charts.size(); ++i) {
        // Holds across panels as well, since the charts are listed from top to bottom.
        EXPECT_GE(two.charts[i].area.top, two.charts[i - 1].area.top + two.charts[i - 1].area.height);
    }
    // The value axes hold their data.
    EXPECT_LE(two.charts[2].y.low, 20);
    EXPECT_GE(two.charts[2].y.high, 24);
}

TEST(ChartPoint, DataToPixelsWithRowsDownForY) {
    Chart c;
    // Left, top, width and height in pixels, so the area spans 100 to 500 across and 50 to 250
    // down.
    c.area = {100, 50, 400, 200};
    c.x = NiceAxis(0, 10, 6);
    c.y = NiceAxis(0, 100, 6);
    EXPECT_EQ(ChartPoint(c, 0, 0), (std::pair<double, double>{100, 250}));
    EXPECT_EQ(ChartPoint(c, 10, 100), (std::pair<double, double>{500, 50}));
    // x is halfway, 100 + 0.5 * 400 = 300. y is a quarter of the way up from the bottom edge, 250
    // - 0.25 * 200 = 200.
    EXPECT_EQ(ChartPoint(c, 5, 25), (std::pair<double, double>{300, 200}));
    // With yDown the value grows in the direction of picture rows, so 25 lies a quarter below the
    // top edge: 50 + 0.25 * 200 = 100.
    c.yDown = true;
    EXPECT_EQ(ChartPoint(c, 0, 0), (std::pair<double, double>{100, 50}));
    EXPECT_EQ(ChartPoint(c, 5, 25), (std::pair<double, double>{300, 100}));
}

TEST(RatePlot, OneLinePerMethodOnFixedAxes) {
    Scoreboard board;
    board.addScored({2.0, {}});
    const Plot plot = RatePlot({RateCurveOf("two-stage", board), RateCurveOf("ellipse", board)});
    ASSERT_EQ(plot.charts.size(), 1u);
    const Chart& c = plot.charts[0];
    EXPECT_DOUBLE_EQ(c.x.low, 0);
    // The axis runs to 20 although the only error is 2, so plots of different runs can be
    // compared.
    EXPECT_DOUBLE_EQ(c.x.high, 20);
    EXPECT_DOUBLE_EQ(c.y.high, 100);
    ASSERT_EQ(c.series.size(), 2u);
    EXPECT_EQ(c.series[1].name, "ellipse");
    // The single score lies within 20 px, so the rate of 1 is drawn as 100 percent.
    EXPECT_EQ(c.series[0].lines[0].back(), (std::pair<double, double>{20, 100}));
}

}  // namespace
}  // namespace velmora::evaluation
