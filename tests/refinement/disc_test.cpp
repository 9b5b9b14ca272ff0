#include "refinement/disc.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "support/refinement_reference.h"
#include "refinement/disc_window.h"

namespace velmora {
namespace {

using testing::RandomPicture;
using testing::ReferenceCount;

Picture Uniform(int w, int h, int gray) {
    Picture p(w, h);
    p.fill(RGB(gray, gray, gray));
    return p;
}

// A disc of one gray level wholly inside the picture: every pixel reaches
// the mean (one below the level), so the count is n - 1.
class UniformDisc : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(UniformDisc, CountsEveryPixelButOne) {
    const auto [r, n] = GetParam();
    for (const int gray : {0, 1, 128, 255}) {
        const Picture p = Uniform(70, 70, gray);
        EXPECT_EQ(CountBrightPixels(p, 35, 35, r), n - 1) << "gray " << gray;
    }
}

INSTANTIATE_TEST_SUITE_P(DiscSizes, UniformDisc,
                         ::testing::Values(std::tuple{1, 1}, std::tuple{2, 9}, std::tuple{3, 25},
                                           std::tuple{10, 305}, std::tuple{11, 373},
                                           std::tuple{12, 437}, std::tuple{13, 517},
                                           std::tuple{15, 697}, std::tuple{20, 1245},
                                           std::tuple{25, 1941}, std::tuple{30, 2809}));

TEST(CountBrightPixels, MeanIsOneBelowAnEvenAverage) {
    // The 3 x 3 block inside the radius-2 disc around (2, 2) holds 4 four
    // times, 5 and 6 four times: S = 45, mean 44 div 9 = 4, all nine bright.
    // The pixels at distance exactly 2 (black here) are not in the disc.
    Picture p = Uniform(5, 5, 0);
    const int grays[3][3] = {{4, 4, 4}, {4, 5, 6}, {6, 6, 6}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const int g = grays[y][x];
            p.setPixel(x + 1, y + 1, RGB(g, g, g));
        }
    }
    EXPECT_EQ(CountBrightPixels(p, 2, 2, 2), 8);
    // One level more in the middle: S = 46, mean 45 div 9 = 5, and the four
    // pixels of level 4 are no longer bright.
    p.setPixel(2, 2, RGB(6, 6, 6));
    EXPECT_EQ(CountBrightPixels(p, 2, 2, 2), 4);
}

TEST(CountBrightPixels, CornerDiscReadsColumnsLeftOfThePicture) {
    // Around (0, 0) with R = 2: (-1..1, 0..1), six pixels, the two in column
    // -1 reading 255; rows above the picture are not visited.
    EXPECT_EQ(CountBrightPixels(Uniform(5, 5, 255), 0, 0, 2), 5);  // n = 6
    EXPECT_EQ(CountBrightPixels(Uniform(5, 5, 0), 0, 0, 2), 1);    // the two outside
    EXPECT_EQ(CountBrightPixels(Uniform(5, 5, 200), 0, 0, 2), 1);  // mean 1309 div 6 = 218
}

// Radius-10 discs (305 pixels, 19 of them in the centre column) over each
// edge of a black 40 x 40 picture. Beyond the left or right edge the pixels
// read 255 and are the only bright ones; beyond the top or bottom edge the
// rows are not visited and the rest is uniform.
class EdgeDisc : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(EdgeDisc, CountsWhatLiesBeyond) {
    const auto [x, y, expected] = GetParam();
    EXPECT_EQ(CountBrightPixels(Uniform(40, 40, 0), x, y, 10), expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeDisc,
                         ::testing::Values(std::tuple{0, 20, (305 - 19) / 2 - 1},   // left
                                           std::tuple{39, 20, (305 - 19) / 2 - 1},  // right
                                           std::tuple{-1, 20,
                                                      (305 + 19) / 2 - 1},   // left, centre out
                                           std::tuple{-9, 20, 305 - 9 - 1},  // one column in
                                           std::tuple{20, 0, (305 + 19) / 2 - 1},   // top
                                           std::tuple{20, 39, (305 + 19) / 2 - 1},  // bottom
                                           std::tuple{20, -9, 9 - 1},               // one row in
                                           std::tuple{20, 48, 9 - 1}));

TEST(CountBrightPixels, PictureWithoutColumnsReadsAllOutside) {
    EXPECT_EQ(CountBrightPixels(Picture(0, 30), 0, 15, 10), 304);
}

// Discs with no pixel in the visited rows do not divide.
class EmptyDisc : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(EmptyDisc, FailsWithDivisionByZero) {
    const auto [h, x, y, r] = GetParam();
    const Picture p = Uniform(20, h, 90);
    try {
        CountBrightPixels(p, x, y, r);
        ADD_FAILURE() << "no error";
    } catch (const DivisionByZero& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyDisc,
    ::testing::Values(std::tuple{20, 5, -10, 10},  // only row 0 visited, at distance R
                      std::tuple{20, 5, -11, 10},  // Y + R < 0
                      std::tuple{20, 5, 29, 10},   // only row H - 1, at distance R
                      std::tuple{20, 5, 30, 10},   // Y - R > H - 1
                      std::tuple{0, 5, 0, 10},     // no rows at all
                      std::tuple{20, 5, 5, 0},     // R = 0
                      std::tuple{20, 5, 5, -3},    // R < 0
                      std::tuple{20, 5, INT_MIN, 30}, std::tuple{20, 5, INT_MAX, 30},
                      std::tuple{20, 5, 5, INT_MIN}));

TEST(CountBrightPixels, ExtremeArgumentsStayExactAndQuick) {
    const Picture p = Uniform(20, 10, 90);
    // Far left of the picture: 25 pixels, all reading 255.
    EXPECT_EQ(CountBrightPixels(p, INT_MIN, 5, 3), 24);
    EXPECT_EQ(CountBrightPixels(p, INT_MAX, 5, 3), 24);
    // A disc of the largest radius holds more pixels than an int counts.
    EXPECT_EQ(CountBrightPixels(p, 0, 0, INT_MAX), INT_MAX);
}

// The row-span count against the single-pixel transcription: random
// pictures with few gray levels (many ties with the mean), discs around
// every edge and corner, and the same failures.
TEST(CountBrightPixels, AgreesWithTheSinglePixelCount) {
    std::mt19937 rng(99);
    for (const auto& [w, h] : {std::tuple{1, 1}, std::tuple{5, 5}, std::tuple{17, 9},
                               std::tuple{9, 23}, std::tuple{40, 31}}) {
        for (const int levels : {0, 2, 3}) {
            const Picture p = RandomPicture(rng, w, h, levels);
            for (int r = -1; r <= 12; ++r) {
                for (int y = -r - 2; y <= h + r + 1; ++y) {
                    for (int x = -r - 2; x <= w + r + 1; x += 2) {
                        int expected = -2;
                        try {
                            expected = ReferenceCount(p, x, y, r);
                        } catch (const DivisionByZero&) {
                            EXPECT_THROW(CountBrightPixels(p, x, y, r), DivisionByZero)
                                << x << ", " << y << ", R " << r;
                            continue;
                        }
                        ASSERT_EQ(CountBrightPixels(p, x, y, r), expected)
                            << w << " x " << h << " at " << x << ", " << y << ", R " << r;
                    }
                }
            }
        }
    }
}

// The press counts its discs from gray levels read once into a window; each
// count must be CountBrightPixels's. Windows inside, across and beyond the
// picture's edges (and empty ones), discs around every edge and corner, with
// and without their pixels in the window, and the same failures.
TEST(GrayWindow, CountsAsTheSinglePixelCount) {
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::tuple{1, 1}, std::tuple{6, 5}, std::tuple{23, 9},
                              std::tuple{40, 31}, std::tuple{70, 3}}) {
        const Picture p = RandomPicture(rng, w, h, h % 2 == 0 ? 0 : 3);
        std::vector<detail::GrayWindow> windows;
        for (const auto& [x0, y0, x1, y1] :
             {std::tuple{-100, -100, 200, 200}, std::tuple{-5, -7, w / 2, h / 2},
              std::tuple{w / 3, h / 3, w + 4, h + 9}, std::tuple{w + 1, 0, w + 30, h},
              std::tuple{0, h, w, h + 20}}) {
            windows.emplace_back(p, x0, y0, x1, y1);
        }
        for (int r = -1; r <= 13; r += r < 4 ? 1 : 3) {
            for (int y = -r - 2; y <= h + r + 1; ++y) {
                for (int x = -r - 2; x <= w + r + 1; ++x) {
                    int expected = -2;
                    try {
                        expected = ReferenceCount(p, x, y, r);
                    } catch (const DivisionByZero&) {
                    }
                    for (std::size_t i = 0; i < windows.size(); ++i) {
                        if (expected == -2) {
                            EXPECT_THROW(windows[i].count(x, y, r), DivisionByZero)
                                << x << ", " << y << ", R " << r << ", window " << i;
                        } else {
                            ASSERT_EQ(windows[i].count(x, y, r), expected)
                                << w << " x " << h << " at " << x << ", " << y << ", R " << r
                                << ", window " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora
