#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>

#include "platform/canvas.h"
#include "platform/picture.h"

namespace velmora {
namespace {

constexpr Colour kInk = 0x001E140Au;  // red 10, green 20, blue 30: three distinct bytes

using PointSet = std::set<std::pair<int, int>>;

// The pixels of `p` that are not white.
PointSet Painted(const Picture& p) {
    PointSet s;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) != clWhite) s.insert({x, y});
    return s;
}

PointSet DrawLine(Picture& p, Point from, Point to, Colour pen = kInk) {
    Canvas c(p);
    c.setPenColour(pen);
    c.moveTo(from.x, from.y);
    c.lineTo(to.x, to.y);
    EXPECT_EQ(c.penPos(), to);
    return Painted(p);
}

TEST(Canvas, NewSurfaceHasBlackPenWhiteBrushAndClipsToThePicture) {
    Picture p(7, 4);
    Canvas c(p);
    EXPECT_EQ(c.penColour(), clBlack);
    EXPECT_EQ(c.brushColour(), clWhite);
    EXPECT_EQ(c.clipRect(), (Rect{0, 0, 7, 4}));
    Picture empty;
    EXPECT_EQ(Canvas(empty).clipRect(), (Rect{0, 0, 0, 0}));
}

TEST(Canvas, FillRectExcludesRightAndBottomAndClips) {
    const Rect cases[] = {
        {1, 1, 3, 2},        // inside
        {-5, -5, 2, 2},      // over the top-left corner
        {4, 2, 100, 100},    // over the bottom-right corner
        {3, 1, 3, 4},        // no width
        {4, 3, 1, 1},        // right of left, bottom above top
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {6, 0, 9, 4},        // wholly right of the picture
    };
    for (const Rect& r : cases) {
        Picture p(6, 4);
        Canvas c(p);
        c.setBrushColour(kInk);
        c.fillRect(r);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                ASSERT_EQ(p.pixel(x, y), in ? kInk : clWhite)
                    << r.left << "," << r.top << "," << r.right << "," << r.bottom << " at " << x
                    << "," << y;
            }
    }
    Picture empty;
    Canvas(empty).fillRect({0, 0, 5, 5});  // nothing to fill, nothing to crash
}

TEST(Canvas, MoveToDrawsNothingAndLineToStartsThereInThePenColour) {
    Picture p(5, 5);
    Canvas c(p);
    c.moveTo(4, 4);
    EXPECT_EQ(c.penPos(), (Point{4, 4}));
    EXPECT_TRUE(Painted(p).empty());

    c.setPenColour(kInk);
    c.lineTo(1, 4);
    EXPECT_EQ(Painted(p), (PointSet{{4, 4}, {3, 4}, {2, 4}}));
    EXPECT_EQ(p.row(4)[3 * 4 + 0], 30);  // blue byte first
    EXPECT_EQ(p.row(4)[3 * 4 + 2], 10);

    c.lineTo(1, 1);  // goes on from the end of the last line, which it paints now
    EXPECT_EQ(Painted(p), (PointSet{{4, 4}, {3, 4}, {2, 4}, {1, 4}, {1, 3}, {1, 2}}));
}

struct StraightLine {
    Point from, to;
    PointSet want;
};

TEST(Canvas, StraightLinesLeaveTheirEndPointUnpainted) {
    const StraightLine cases[] = {
        {{1, 2}, {4, 2}, {{1, 2}, {2, 2}, {3, 2}}},  // right
        {{4, 2}, {1, 2}, {{4, 2}, {3, 2}, {2, 2}}},  // left
        {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}}},  // down
        {{2, 3}, {2, 0}, {{2, 3}, {2, 2}, {2, 1}}},  // up
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},  // diagonal
        {{4, 0}, {1, 3}, {{4, 0}, {3, 1}, {2, 2}}},  // anti-diagonal
        {{2, 2}, {3, 2}, {{2, 2}}},                  // one pixel
        {{2, 2}, {2, 2}, {}},                        // no length: nothing
    };
    for (const StraightLine& c : cases) {
        Picture p(5, 5);
        EXPECT_EQ(DrawLine(p, c.from, c.to), c.want)
            << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
    }
}

// On a picture that holds the whole line: one pixel for each step along the
// longer axis, from the start up to but not including the end, each step moving
// at most one pixel on the shorter axis, and the last pixel next to the end.
TEST(Canvas, SlantedLinesAreConnectedAndStopOneShortOfTheEnd) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, 40);
    for (int round = 0; round < 300; ++round) {
        const Point from{coordinate(random), coordinate(random)};
        const Point to{coordinate(random), coordinate(random)};
        Picture p(41, 41);
        const PointSet line = DrawLine(p, from, to);

        const int dx = to.x - from.x;
        const int dy = to.y - from.y;
        const bool xMajor = std::abs(dx) >= std::abs(dy);
        const int steps = std::max(std::abs(dx), std::abs(dy));
        ASSERT_EQ(static_cast<int>(line.size()), steps);
        if (steps == 0) continue;
        const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
        int minor = xMajor ? from.y : from.x;
        for (int n = 0; n < steps; ++n) {
            const int major = (xMajor ? from.x : from.y) + majorStep * n;
            // Exactly one pixel at this major coordinate, within one of the last.
            int found = 0;
            int next = minor;
            for (int m = minor - 1; m <= minor + 1; ++m) {
                const auto at = xMajor ? std::pair{major, m} : std::pair{m, major};
                if (line.count(at)) {
                    ++found;
                    next = m;
                }
            }
            ASSERT_EQ(found, 1) << "step " << n << " of " << from.x << "," << from.y << " to "
                                << to.x << "," << to.y;
            if (n == 0) {
                ASSERT_EQ(next, xMajor ? from.y : from.x);
            }
            minor = next;
        }
        EXPECT_LE(std::abs(minor - (xMajor ? to.y : to.x)), 1);
    }
}

// Clipping must not move a line: drawn on a small picture, it covers exactly
// the pixels that the same line covers in that window of a large picture.
TEST(Canvas, ClippedLinesMatchTheUnclippedLine) {
    constexpr int kSmall = 12;
    constexpr int kMargin = 30;
    constexpr int kLarge = kSmall + 2 * kMargin;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(-kMargin, kSmall + kMargin - 1);
    for (int round = 0; round < 500; ++round) {
        const Point from{coordinate(random), coordinate(random)};
        const Point to{coordinate(random), coordinate(random)};
        Picture small(kSmall, kSmall);
        Picture large(kLarge, kLarge);
        const PointSet clipped = DrawLine(small, from, to);
        DrawLine(large, {from.x + kMargin, from.y + kMargin}, {to.x + kMargin, to.y + kMargin});
        PointSet window;
        for (auto [x, y] : Painted(large)) {
            if (x >= kMargin && y >= kMargin && x < kMargin + kSmall && y < kMargin + kSmall) {
                window.insert({x - kMargin, y - kMargin});
            }
        }
        ASSERT_EQ(clipped, window) << from.x << "," << from.y << " to " << to.x << "," << to.y;
    }
}

TEST(Canvas, EndPointsAtTheLimitsOfIntAreClippedWithoutOverflow) {
    {
        Picture p(5, 5);
        EXPECT_EQ(DrawLine(p, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}),
                  (PointSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    }
    {
        Picture p(5, 5);
        EXPECT_EQ(DrawLine(p, {INT_MAX, 2}, {INT_MIN, 2}),
                  (PointSet{{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}));
    }
    {
        Picture p(5, 5);
        EXPECT_EQ(DrawLine(p, {2, INT_MIN}, {2, INT_MAX}),
                  (PointSet{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}));
    }
    {
        Picture p(5, 5);  // passes wholly above the picture
        EXPECT_TRUE(DrawLine(p, {INT_MIN, -1}, {INT_MAX, -3}).empty());
    }
    {
        Picture p;  // an empty picture takes any line
        EXPECT_TRUE(DrawLine(p, {-3, -3}, {INT_MAX, 7}).empty());
    }
}

}  // namespace
}  // namespace velmora
