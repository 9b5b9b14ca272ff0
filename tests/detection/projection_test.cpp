#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/refinement_reference.h"
#include "detection/hue.h"
#include "detection/projection.h"
#include "detection/projection_kernels.h"
#include "platform/picture.h"

namespace velmora {
namespace {

using Grays = std::vector<std::vector<int>>;  // gray levels, row by row
using PointSet = std::set<std::pair<int, int>>;

Picture GrayPicture(const Grays& rows) {
    const int h = static_cast<int>(rows.size());
    const int w = h == 0 ? 0 : static_cast<int>(rows[0].size());
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            p.setPixel(x, y, RGB(g, g, g));
        }
    return p;
}

Picture Uniform(int w, int h, int gray) {
    Picture p(w, h);
    p.fill(RGB(gray, gray, gray));
    return p;
}

PointSet PixelsOf(const Picture& p, Colour c) {
    PointSet s;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) == c) s.insert({x, y});
    return s;
}

// Gray levels by row: 10 200 10 10 / 250 250 0 0 / 255 255 48 40.
const Grays kExample = {{10, 200, 10, 10}, {250, 250, 0, 0}, {255, 255, 48, 40}};

TEST(ComputeProjections, SumsRowsAndColumnsAndComparesTheirHundredths) {
    const Projections p = ComputeProjections(GrayPicture(kExample), 4, 3);
    EXPECT_EQ(p.rowSums, (std::vector<std::int64_t>{230, 500, 598}));
    EXPECT_EQ(p.columnSums, (std::vector<std::int64_t>{515, 705, 58, 50}));
    EXPECT_EQ(p.centreY, 1);  // rows 1 and 2 both scale to 5: the topmost wins
    EXPECT_EQ(p.centreX, 1);
}

TEST(ComputeProjections, GrayLevelOfAColouredPixelDropsTheRemainder) {
    Picture p(2, 1);
    p.setPixel(0, 0, RGB(100, 101, 101));  // 302 / 3 = 100
    p.setPixel(1, 0, RGB(1, 1, 0));         // 2 / 3 = 0
    const Projections s = ComputeProjections(p, 2, 1);
    EXPECT_EQ(s.rowSums, (std::vector<std::int64_t>{100}));
    EXPECT_EQ(s.columnSums, (std::vector<std::int64_t>{100, 0}));
}

struct EstimateCase {
    const char* name;
    Grays grays;
    int centreX, centreY;
};
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, IsTheFirstLargestScaledSum) {
    const EstimateCase& c = GetParam();
    const Picture hue = GrayPicture(c.grays);
    const Projections p = ComputeProjections(hue, hue.width(), hue.height());
    EXPECT_EQ(p.centreX, c.centreX);
    EXPECT_EQ(p.centreY, c.centreY);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Estimate,
    ::testing::Values(
        // The last row and column count: a lone bright corner wins once it reaches 100 ...
        EstimateCase{"corner100", {{0, 0, 0}, {0, 0, 0}, {0, 0, 100}}, 2, 2},
        // ... and at 99 every sum scales to 0, so the first row and column win.
        EstimateCase{"corner99", {{0, 0, 0}, {0, 0, 0}, {0, 0, 99}}, 0, 0},
        EstimateCase{"uniform", {{90, 90, 90}, {90, 90, 90}}, 0, 0},
        // Raw sums 200 and 299 tie at 2: the first row wins.
        EstimateCase{"tiesOnHundredths", {{200, 0, 0}, {255, 44, 0}, {0, 0, 0}}, 0, 0},
        EstimateCase{"laterLarger", {{100, 0, 0}, {0, 0, 0}, {0, 200, 100}}, 1, 2},
        EstimateCase{"oneRow", {{0, 50, 150, 150}}, 2, 0},
        EstimateCase{"oneColumn", {{0}, {150}, {150}}, 0, 1},
        EstimateCase{"empty", {}, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The sums run over the original picture's size; pixels the hue picture does
// not have read as white (255), pixels beyond that size are not summed.
TEST(ComputeProjections, SumsTheOriginalsAreaWhateverTheHuePictureHolds) {
    const Picture hue = GrayPicture({{1, 2}, {3, 4}});
    const Projections bigger = ComputeProjections(hue, 3, 3);
    EXPECT_EQ(bigger.rowSums, (std::vector<std::int64_t>{258, 262, 765}));
    EXPECT_EQ(bigger.columnSums, (std::vector<std::int64_t>{259, 261, 765}));

    const Projections smaller = ComputeProjections(hue, 1, 1);
    EXPECT_EQ(smaller.rowSums, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(smaller.columnSums, (std::vector<std::int64_t>{1}));

    const Projections none = ComputeProjections(Picture{}, 2, 1);
    EXPECT_EQ(none.rowSums, (std::vector<std::int64_t>{510}));
    EXPECT_EQ(none.columnSums, (std::vector<std::int64_t>{255, 255}));

    EXPECT_TRUE(ComputeProjections(hue, -4, -4).rowSums.empty());
}

// 9 000 000 white pixels sum to 2 295 000 000, beyond 32 bits.
TEST(ComputeProjections, LongLinesDoNotOverflow) {
    constexpr int kLength = 9'000'000;
    const Projections p = ComputeProjections(Picture{}, 1, kLength);
    ASSERT_EQ(p.columnSums.size(), 1u);
    EXPECT_EQ(p.columnSums[0], std::int64_t{255} * kLength);
    EXPECT_EQ(ScaledSum(p.columnSums[0]), 22'950'000);
    EXPECT_EQ(p.centreY, 0);
}

// Image3, Image4 and Image6 of one press of "IPF".
struct IpfPictures {
    Picture rows, columns, overlay;
    Projections Press(const Picture& original, const Picture& hue) {
        return RunIntegralProjections(original, hue, original.width(), original.height(),
                                      {rows, columns, overlay});
    }
};
struct IpfRun : ::testing::Test, IpfPictures {};

// A uniform hue picture of gray 60 on 50 x 40: every row scales to 30 and
// every column to 24, so the row plot is the column x = 30 and the column plot
// the row y = 40 - 24, each short of its last point.
TEST_F(IpfRun, PlotsAUniformPictureAsStraightLinesAndMarksTheEstimate) {
    const Picture original = Uniform(50, 40, 7);
    const Projections p = Press(original, Uniform(50, 40, 60));
    EXPECT_EQ(p.centreX, 0);
    EXPECT_EQ(p.centreY, 0);

    PointSet rowPlot, columnPlot;
    for (int y = 0; y <= 38; ++y) rowPlot.insert({30, y});
    for (int x = 0; x <= 48; ++x) columnPlot.insert({x, 16});
    ASSERT_EQ(rows.width(), 50);
    ASSERT_EQ(rows.height(), 40);
    EXPECT_EQ(PixelsOf(rows, clBlack), rowPlot);
    EXPECT_EQ(PixelsOf(rows, clWhite).size(), 50u * 40u - rowPlot.size());
    EXPECT_EQ(PixelsOf(columns, clBlack), columnPlot);
    EXPECT_EQ(PixelsOf(columns, clWhite).size(), 50u * 40u - columnPlot.size());

    // On the copy: both plots in lime, the cross around (0, 0) in white, clipped.
    PointSet lime = rowPlot;
    lime.insert(columnPlot.begin(), columnPlot.end());
    const PointSet cross = {{0, 0}, {0, 1}, {1, 0}};
    for (const auto& at : cross) lime.erase(at);
    EXPECT_EQ(PixelsOf(overlay, clLime), lime);
    EXPECT_EQ(PixelsOf(overlay, clWhite), cross);
    EXPECT_EQ(PixelsOf(overlay, RGB(7, 7, 7)).size(), 50u * 40u - lime.size() - cross.size());
}

TEST_F(IpfRun, DrawsOnACopyAndLeavesTheOriginalAlone) {
    Picture original(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) original.setPixel(x, y, RGB(10 * x, 20 * y, 99));
    const Picture before = original;
    const Projections p = Press(original, GrayPicture(kExample));
    EXPECT_EQ(original, before);
    EXPECT_EQ(p.centreX, 1);
    EXPECT_EQ(p.centreY, 1);

    // The cross at (1, 1): rows -1 .. 2 of column 1 and columns -1 .. 2 of row 1.
    EXPECT_EQ(PixelsOf(overlay, clWhite), (PointSet{{1, 0}, {1, 1}, {1, 2}, {0, 1}, {2, 1}}));
    ASSERT_EQ(overlay.width(), 4);
    ASSERT_EQ(overlay.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const Colour c = overlay.pixel(x, y);
            EXPECT_TRUE(c == before.pixel(x, y) || c == clLime || c == clWhite) << x << "," << y;
        }
}

// Points beyond the plots (bright rows right of the edge, bright columns above
// the top) are clipped: the plots stay white.
TEST_F(IpfRun, PointsOutsideThePlotsAreClipped) {
    const Picture original = Uniform(6, 5, 0);
    Press(original, Uniform(6, 5, 255));
    EXPECT_EQ(PixelsOf(rows, clWhite).size(), 30u);
    EXPECT_EQ(PixelsOf(columns, clWhite).size(), 30u);
    EXPECT_TRUE(PixelsOf(overlay, clLime).empty());
}

// A second press starts afresh: nothing of the first run's plots remains.
TEST_F(IpfRun, RunsAgainFromScratch) {
    const Picture original = Uniform(50, 40, 7);
    Press(original, Uniform(50, 40, 60));
    const Picture firstRows = rows;
    Press(original, Uniform(50, 40, 20));
    const Picture secondRows = rows, secondColumns = columns, secondOverlay = overlay;

    IpfPictures fresh;
    fresh.Press(original, Uniform(50, 40, 20));
    EXPECT_NE(secondRows, firstRows);
    EXPECT_EQ(secondRows, fresh.rows);
    EXPECT_EQ(secondColumns, fresh.columns);
    EXPECT_EQ(secondOverlay, fresh.overlay);
}

// An empty original (an icon or a metafile taken as a bitmap): no passes, the
// estimate stays -1, the plots are only cleared and the copy is empty.
TEST_F(IpfRun, EmptyOriginalOnlyClearsThePlots) {
    rows = Uniform(8, 6, 0);
    columns = Uniform(8, 6, 0);
    const Projections p = RunIntegralProjections(Picture{}, Uniform(8, 6, 90), 8, 6,
                                                 {rows, columns, overlay});
    EXPECT_EQ(p.centreX, -1);
    EXPECT_EQ(p.centreY, -1);
    EXPECT_EQ(rows, Uniform(8, 6, 255));
    EXPECT_EQ(columns, Uniform(8, 6, 255));
    EXPECT_TRUE(overlay.empty());
}

// The sums as the rules state them: each pixel of the w x h area read on its
// own (255 beyond the hue picture), its gray level (red + green + blue) div 3,
// then the first largest hundredth of each.
Projections ReferenceProjections(const Picture& hue, int w, int h) {
    Projections p;
    p.rowSums.assign(static_cast<std::size_t>(std::max(h, 0)), 0);
    p.columnSums.assign(static_cast<std::size_t>(std::max(w, 0)), 0);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int gray = GrayLevel(hue.pixel(j, i));
            p.rowSums[static_cast<std::size_t>(i)] += gray;
            p.columnSums[static_cast<std::size_t>(j)] += gray;
        }
    }
    const auto first = [](const std::vector<std::int64_t>& sums) {
        int best = -1, at = -1;
        for (std::size_t k = 0; k < sums.size(); ++k) {
            if (sums[k] / 100 > best) {
                best = static_cast<int>(sums[k] / 100);
                at = static_cast<int>(k);
            }
        }
        return at;
    };
    p.centreY = first(p.rowSums);
    p.centreX = first(p.columnSums);
    return p;
}

void ExpectSame(const Projections& fast, const Projections& slow, const std::string& what) {
    EXPECT_EQ(fast.rowSums, slow.rowSums) << what;
    EXPECT_EQ(fast.columnSums, slow.columnSums) << what;
    EXPECT_EQ(fast.centreX, slow.centreX) << what;
    EXPECT_EQ(fast.centreY, slow.centreY) << what;
}

// Every build (plain and, where the processor runs it, AVX2) against the
// single-pixel sums, on colour pictures of every width from 1 to 70 (all
// vector tails, odd row lengths in bytes), with the summed area equal to,
// inside and beyond the hue picture.
TEST(ComputeProjections, EveryBuildAgreesWithSinglePixelSums) {
    for (const auto& kernel : detail::ProjectionKernels()) {
        std::mt19937 rng(31);
        for (int w = 1; w <= 70; ++w) {
            for (int h : {1, 2, 5, 9}) {
                const Picture hue = testing::RandomPicture(rng, w, h, w % 4 == 0 ? 3 : 0);
                for (const auto& [aw, ah] :
                     {std::pair{w, h}, std::pair{w - 1, h}, std::pair{w, h - 1},
                      std::pair{w + 3, h + 2}, std::pair{w / 2, h + 1}, std::pair{0, h}}) {
                    const std::string what = std::string(kernel.name) + " " + std::to_string(w) +
                                             " x " + std::to_string(h) + " over " +
                                             std::to_string(aw) + " x " + std::to_string(ah);
                    ExpectSame(kernel.run(hue, aw, ah), ReferenceProjections(hue, aw, ah), what);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// Rows longer than one piece of a pass (4096 pixels), columns longer than the
// 257 rows that 16-bit column sums hold, and all-white pictures, where every
// gray level is the largest.
TEST(ComputeProjections, EveryBuildAgreesOnLongRowsAndColumns) {
    for (const auto& kernel : detail::ProjectionKernels()) {
        std::mt19937 rng(8);
        for (const auto& [w, h] : {std::pair{4099, 3}, std::pair{8192, 2}, std::pair{5, 600},
                                   std::pair{33, 515}}) {
            const std::string what =
                std::string(kernel.name) + " " + std::to_string(w) + " x " + std::to_string(h);
            const Picture noise = testing::RandomPicture(rng, w, h);
            ExpectSame(kernel.run(noise, w, h), ReferenceProjections(noise, w, h), what);
            const Picture white(w, h);
            ExpectSame(kernel.run(white, w, h), ReferenceProjections(white, w, h), what + " white");
            ExpectSame(kernel.run(white, w + 1, h + 1), ReferenceProjections(white, w + 1, h + 1),
                       what + " white, larger area");
        }
    }
}

// The projections summed while the hue is computed are those of the hue
// picture: narrow, wide (several hue blocks, a piece of more than 4096
// pixels), tall (the 16-bit column sums carried past 257 rows of hue 255,
// which would wrap otherwise) and empty pictures.
TEST(ProjectHue, IsTheProjectionOfTheHuePicture) {
    std::mt19937 rng(21);
    std::vector<Picture> pictures;
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{63, 4},
                               std::pair{65, 7}, std::pair{4099, 2}, std::pair{5, 600}, std::pair{0, 5},
                               std::pair{5, 0}, std::pair{0, 0}}) {
        pictures.push_back(testing::RandomPicture(rng, w, h));
    }
    Picture magenta(70, 700);  // hue byte 255 everywhere but a dark block
    magenta.fill(RGB(200, 100, 102));
    for (int y = 300; y < 320; ++y)
        for (int x = 10; x < 20; ++x) magenta.setPixel(x, y, RGB(10, 200, 10));
    pictures.push_back(magenta);
    for (const Picture& original : pictures) {
        Picture hue;
        SplitHueChannel(original, hue);
        ExpectSame(ProjectHue(original), ComputeProjections(hue, original.width(), original.height()),
                   std::to_string(original.width()) + " x " + std::to_string(original.height()));
    }
}

}  // namespace
}  // namespace velmora
