// The result picture --save writes: the two markers over the original.

#include <gtest/gtest.h>

#include <algorithm>

#include "batch/saved_pictures.h"

namespace velmora::batch {
namespace {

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
