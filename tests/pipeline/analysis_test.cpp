// The typical run defined once: the window's presses in order, its failure
// at a step, and the same numbers whether or not the pictures are kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <algorithm>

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

void ExpectSameNumbers(const Analysis& lean, const Analysis& kept, const std::string& what) {
    EXPECT_EQ(lean.width, kept.width) << what;
    EXPECT_EQ(lean.height, kept.height) << what;
    EXPECT_EQ(lean.ipfCentre, kept.ipfCentre) << what;
    EXPECT_EQ(lean.centre, kept.centre) << what;
    EXPECT_EQ(lean.radius, kept.radius) << what;
    EXPECT_EQ(lean.radiusLog, kept.radiusLog) << what;
    EXPECT_EQ(lean.error, kept.error) << what;
    EXPECT_EQ(lean.projectionsDone, kept.projectionsDone) << what;
    EXPECT_EQ(lean.smoothingDone, kept.smoothingDone) << what;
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
            ExpectSameNumbers(lean, kept, what);
            EXPECT_TRUE(lean.pictures.hue.empty() && lean.pictures.rows.empty() && lean.pictures.smoothed.empty());
        }
    }
}

// A noisy picture with a few discs of a hue near the top of the range (which
// pulls the projections' estimate to them), dark or bright, centred anywhere
// from a few pixels outside the picture to a few inside: the refinement's and
// the radius loop's discs then reach past every edge and corner.
Picture DiscsNearTheEdges(std::mt19937& rng, int w, int h) {
    Picture p(w, h);
    for (std::uint8_t& b : p.bytes()) b = static_cast<std::uint8_t>(rng() % 160);
    const auto near = [&](int size) {
        const int from = static_cast<int>(rng() % 2) == 0 ? -4 : size - 8;
        return from + static_cast<int>(rng() % 13);
    };
    const int discs = 1 + static_cast<int>(rng() % 3);
    for (int d = 0; d < discs; ++d) {
        const int cx = rng() % 4 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(w)) : near(w);
        const int cy = rng() % 4 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(h)) : near(h);
        const int r = 3 + static_cast<int>(rng() % 25);
        const int level = rng() % 2 == 0 ? 30 : 250;  // dark or bright
        const Colour c = RGB(level, level * 2 / 5, level * 3 / 5);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) p.setPixel(x, y, c);
    }
    return p;
}

// The lean path (no pictures kept, one workspace reused from picture to
// picture in a mixed order of sizes) gives the full run's numbers and errors
// on the sample, on lines and tiny pictures (where the refinement divides by
// zero) and on random pictures of many sizes, with 0 to 3 presses of "+".
TEST(AnalysePicture, LeanPathGivesTheFullRunsNumbersAndErrors) {
    std::vector<Picture> pictures{ReadBitmap24File(kSample), Picture(0, 0), Picture(0, 7), Picture(9, 0)};
    std::mt19937 rng(2024);
    for (const auto& [w, h] :
         {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1}, std::pair{3, 3}, std::pair{1, 90}, std::pair{90, 1},
          std::pair{2, 50}, std::pair{50, 2}, std::pair{4, 4}, std::pair{12, 9}, std::pair{21, 40},
          std::pair{40, 21}, std::pair{77, 77}, std::pair{80, 60}, std::pair{160, 120}, std::pair{300, 41},
          std::pair{41, 300}}) {
        for (int i = 0; i < 4; ++i) pictures.push_back(DiscsNearTheEdges(rng, w, h));
    }
    std::shuffle(pictures.begin(), pictures.end(), rng);

    AnalysisWorkspace workspace;
    int failures = 0;
    for (const Picture& original : pictures) {
        for (int plus = 0; plus <= 3; ++plus) {
            const std::string what = std::to_string(original.width()) + " x " +
                                     std::to_string(original.height()) + ", plus " + std::to_string(plus);
            const Analysis kept = AnalysePicture(original, {.plusPasses = plus, .keepPictures = true});
            const Analysis lean = AnalysePicture(original, {.plusPasses = plus}, workspace);
            ExpectSameNumbers(lean, kept, what);
            EXPECT_TRUE(lean.pictures.hue.empty() && lean.pictures.rows.empty() &&
                        lean.pictures.columns.empty() && lean.pictures.overlay.empty() &&
                        lean.pictures.smoothed.empty())
                << what;
            failures += !kept.ok();
            if (HasFailure()) return;
        }
    }
    // Both kinds of outcome were met.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, static_cast<int>(4 * pictures.size()));
}

// The smoothed picture kept by the full run starts as an empty slot does:
// a border that stays white, whatever ran before in the same process.
TEST(AnalysePicture, KeptSmoothedPictureIsTheWindowsOnEverySize) {
    std::mt19937 rng(9);
    for (const auto& [w, h] : {std::pair{2, 5}, std::pair{3, 3}, std::pair{17, 4}, std::pair{64, 33}}) {
        const Picture original = DiscsNearTheEdges(rng, w, h);
        for (int plus : {0, 2}) {
            Picture smoothed;
            SmoothPicture(original, smoothed);
            for (int i = 0; i < plus; ++i) SmoothPicture(smoothed, smoothed);
            EXPECT_EQ(AnalysePicture(original, {.plusPasses = plus, .keepPictures = true}).pictures.smoothed,
                      smoothed)
                << w << " x " << h << ", plus " << plus;
        }
    }
}

}  // namespace
}  // namespace velmora
