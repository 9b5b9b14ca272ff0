// The typical run defined once: the window's presses in order, its failure
// at a step, and the same numbers whether or not the pictures are kept.

#include <gtest/gtest.h>

#include <filesystem>

#include "detection/hue.h"
#include "detection/projection.h"
#include "pipeline/analysis.h"
#include "platform/bitmap_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora {
namespace {

const std::filesystem::path kSample = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp";

TEST(AnalysePicture, IsTheWindowsTypicalRunWithPlusPresses) {
    const Picture original = ReadBitmap24File(kSample);
    for (int plus : {0, 2}) {
        const Analysis a = AnalysePicture(original, {.plusPasses = plus, .keepPictures = true});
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
        EXPECT_EQ(a.pictures.hue, hue);
        EXPECT_EQ(a.pictures.rows, rows);
        EXPECT_EQ(a.pictures.columns, columns);
        EXPECT_EQ(a.pictures.overlay, overlay);
        EXPECT_EQ(a.pictures.smoothed, smoothed) << "plus " << plus;
        EXPECT_EQ(a.ipfCentre, (Point{ipf.centreX, ipf.centreY}));
        EXPECT_EQ(a.centre, centre);
        EXPECT_EQ(a.radius, radius);
        EXPECT_EQ(a.radiusLog, log);
        ASSERT_EQ(a.radiusLog.size(), 21u);
        EXPECT_EQ(a.radiusLog.front().first, 10);
        EXPECT_EQ(a.radiusLog.back().first, 30);
        // The smoothing starts on an empty slot: its border stays white.
        EXPECT_EQ(a.pictures.smoothed.pixel(0, 0), clWhite);
        EXPECT_EQ(a.pictures.smoothed.pixel(153, 73), clWhite);
    }
}

TEST(AnalysePicture, PressesChangeTheOutcomeOnTheSample) {
    const Picture original = ReadBitmap24File(kSample);
    EXPECT_NE(AnalysePicture(original).radiusLog, AnalysePicture(original, {.plusPasses = 3}).radiusLog);
}

TEST(AnalysePicture, DivisionByZeroEndsTheRunAtTheRefinement) {
    // One row: the estimate is on row 0, so the reference disc has no pixel.
    Picture line(40, 1);
    for (int x = 0; x < 40; ++x) line.setPixel(x, 0, RGB(x * 6, 50, 200));
    const Analysis a = AnalysePicture(line, {.plusPasses = 1, .keepPictures = true});
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error, "Division by zero");
    EXPECT_TRUE(a.projectionsDone);
    EXPECT_TRUE(a.smoothingDone);
    EXPECT_EQ(a.ipfCentre.y, 0);
    EXPECT_TRUE(a.radiusLog.empty());
    EXPECT_EQ(a.pictures.hue.width(), 40);
    EXPECT_EQ(a.pictures.smoothed.width(), 40);
}

TEST(AnalysePicture, NumbersAreTheSameWithoutThePictures) {
    // Pictures of several sizes and kinds, including a failing one (one row)
    // and an empty one.
    std::vector<Picture> pictures{ReadBitmap24File(kSample), Picture(40, 1), Picture(0, 0), Picture(3, 70)};
    std::uint32_t state = 12345;
    Picture noise(97, 61);
    for (std::uint8_t& b : noise.bytes()) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    pictures.push_back(noise);
    for (const Picture& original : pictures) {
        for (int plus : {0, 1, 3}) {
            const Analysis kept = AnalysePicture(original, {.plusPasses = plus, .keepPictures = true});
            const Analysis lean = AnalysePicture(original, {.plusPasses = plus});
            const std::string what = std::to_string(original.width()) + " x " + std::to_string(original.height()) +
                                     ", plus " + std::to_string(plus);
            EXPECT_EQ(lean.ipfCentre, kept.ipfCentre) << what;
            EXPECT_EQ(lean.centre, kept.centre) << what;
            EXPECT_EQ(lean.radius, kept.radius) << what;
            EXPECT_EQ(lean.radiusLog, kept.radiusLog) << what;
            EXPECT_EQ(lean.error, kept.error) << what;
            EXPECT_EQ(lean.projectionsDone, kept.projectionsDone) << what;
            EXPECT_EQ(lean.smoothingDone, kept.smoothingDone) << what;
            EXPECT_TRUE(lean.pictures.hue.empty() && lean.pictures.rows.empty() && lean.pictures.smoothed.empty());
        }
    }
}

}  // namespace
}  // namespace velmora
