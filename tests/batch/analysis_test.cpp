// The per-file analysis: the window's typical run, its failure at a step, and
// the result picture with the two markers.

#include <gtest/gtest.h>

#include <filesystem>

#include "batch/analysis.h"
#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/bitmap_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora::batch {
namespace {

const std::filesystem::path kSample = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp";

TEST(AnalysePicture, IsTheWindowsTypicalRunWithPlusPresses) {
    const Picture original = ReadBitmap24File(kSample);
    for (int plus : {0, 2}) {
        const Analysis a = AnalysePicture(original, plus);
        ASSERT_TRUE(a.ok()) << a.error;

        // The same presses, one by one, on slots that start as the window's do.
        Picture hue, rows, columns, overlay, smoothed;
        SplitHueChannel(original, hue);
        const Projections ipf = RunIntegralProjections(original, hue, 154, 74, {rows, columns, overlay});
        SmoothPicture(original, smoothed);
        for (int i = 0; i < plus; ++i) SmoothPicture(smoothed, smoothed);
        const Point centre = RefineCentre(smoothed, {ipf.centreX, ipf.centreY});
        std::vector<std::pair<int, int>> log;
        const int radius = EstimateRadius(smoothed, centre, [&](int r, int c) { log.emplace_back(r, c); });

        EXPECT_EQ(a.width, 154);
        EXPECT_EQ(a.height, 74);
        EXPECT_EQ(a.hue, hue);
        EXPECT_EQ(a.rows, rows);
        EXPECT_EQ(a.columns, columns);
        EXPECT_EQ(a.overlay, overlay);
        EXPECT_EQ(a.smoothed, smoothed) << "plus " << plus;
        EXPECT_EQ(a.ipfCentre, (Point{ipf.centreX, ipf.centreY}));
        EXPECT_EQ(a.centre, centre);
        EXPECT_EQ(a.radius, radius);
        EXPECT_EQ(a.radiusLog, log);
        ASSERT_EQ(a.radiusLog.size(), 21u);
        EXPECT_EQ(a.radiusLog.front().first, 10);
        EXPECT_EQ(a.radiusLog.back().first, 30);
        // The smoothing starts on an empty slot: its border stays white.
        EXPECT_EQ(a.smoothed.pixel(0, 0), clWhite);
        EXPECT_EQ(a.smoothed.pixel(153, 73), clWhite);
    }
}

TEST(AnalysePicture, PressesChangeTheOutcomeOnTheSample) {
    const Picture original = ReadBitmap24File(kSample);
    EXPECT_NE(AnalysePicture(original, 0).radiusLog, AnalysePicture(original, 3).radiusLog);
}

TEST(AnalysePicture, DivisionByZeroEndsTheRunAtTheRefinement) {
    // One row: the estimate is on row 0, so the reference disc has no pixel.
    Picture line(40, 1);
    for (int x = 0; x < 40; ++x) line.setPixel(x, 0, RGB(x * 6, 50, 200));
    const Analysis a = AnalysePicture(line, 1);
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error, "Division by zero");
    EXPECT_TRUE(a.projectionsDone);
    EXPECT_TRUE(a.smoothingDone);
    EXPECT_EQ(a.ipfCentre.y, 0);
    EXPECT_TRUE(a.radiusLog.empty());
    EXPECT_EQ(a.hue.width(), 40);
}

TEST(DrawResult, WhiteEstimateCircleAndAquaPupilCircleInscribedInTheirBoxes) {
    Picture black(80, 60);
    black.fill(clBlack);
    Analysis a;
    a.ipfCentre = {30, 25};
    a.centre = {50, 30};
    a.radius = 12;
    const Picture out = DrawResult(black, a);

    // Bounding boxes of the pixels in each colour, and nothing else painted.
    Rect white{1000, 1000, -1, -1}, aqua{1000, 1000, -1, -1};
    const auto grow = [](Rect& r, int x, int y) {
        r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x), std::max(r.bottom, y)};
    };
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const Colour c = out.pixel(x, y);
            if (c == clWhite) grow(white, x, y);
            else if (c == clAqua) grow(aqua, x, y);
            else ASSERT_EQ(c, clBlack) << x << ", " << y;
        }
    }
    // Boxes (cx - 10, cy - 10) 20 x 20 and (x - r, y - r) 2r x 2r, last pixel included.
    EXPECT_EQ(white, (Rect{20, 15, 39, 34}));
    EXPECT_EQ(aqua, (Rect{38, 18, 61, 41}));
    // An outline, not a disc.
    EXPECT_EQ(out.pixel(30, 25), clBlack);
    EXPECT_EQ(out.pixel(50, 30), clBlack);
    // The aqua circle is drawn over the white one where they cross.
    bool crossed = false;
    for (int y = 15; y < 35; ++y) crossed |= out.pixel(38, y) == clAqua;
    EXPECT_TRUE(crossed);

    // A failed run has no pupil circle; markers off the picture are clipped.
    Analysis failed;
    failed.error = "Division by zero";
    failed.ipfCentre = {0, 0};
    const Picture clipped = DrawResult(black, failed);
    Rect quarter{1000, 1000, -1, -1};
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            const Colour c = clipped.pixel(x, y);
            if (c == clWhite) grow(quarter, x, y);
            else ASSERT_EQ(c, clBlack) << x << ", " << y;
        }
    }
    // Only the quarter of the box (-10, -10) .. (9, 9) inside the picture.
    EXPECT_EQ(quarter, (Rect{0, 0, 9, 9}));
}

}  // namespace
}  // namespace velmora::batch
