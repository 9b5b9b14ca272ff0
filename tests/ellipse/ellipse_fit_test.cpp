// The ellipse fit of the second method: exact points, noise, outliers,
// degenerate input; and the picture-level steps (darkness, glints, closing).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ellipse/ellipse_fit.h"
#include "ellipse/ellipse_steps.h"
#include "synth/synth.h"

namespace velmora::ellipse_detail {
namespace {

// Tests the fitting code from the points upwards, then the steps that prepare a picture for it.
// OnEllipse samples a known ellipse, a test may disturb some of the points, and ExpectSame
// compares the fitted ellipse with the one sampled. The robust fit's inlier flags are indexed like
// its input, so a test can ask about the very point it moved. The step tests draw small pictures,
// mostly on a Flat ground, and read single pixels back. RemoveGlints and CloseSmall change their
// picture in place, while DarknessImage and MinMaxFilter write to another one.
constexpr double kPi = std::numbers::pi;

// The end of the range is left out: i / n stays below 1, so a full turn does not repeat its first
// point. With n = 48 the points lie 7.5 degrees of parameter apart.
std::vector<Point> OnEllipse(const Ellipse& e, int n, double from = 0, double to = 2 * kPi) {
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) pts.push_back(PointAt(e, from + (to - from) * i / n));
    return pts;
}

// Semi-axes and angle compared up to the a/b swap and the angle's period.
void ExpectSame(const Ellipse& got, const Ellipse& want, double tol, double angleTol = 0.02) {
    EXPECT_NEAR(got.cx, want.cx, tol);
    EXPECT_NEAR(got.cy, want.cy, tol);
    const double gMaj = std::max(got.a, got.b), gMin = std::min(got.a, got.b);
    const double wMaj = std::max(want.a, want.b), wMin = std::min(want.a, want.b);
    EXPECT_NEAR(gMaj, wMaj, tol);
    EXPECT_NEAR(gMin, wMin, tol);
    // A circle has no major axis, and a near-circle's direction is badly determined, so the angle
    // is compared only when the axes differ by more than a pixel.
    if (wMaj - wMin > 1) {
        // The angle belongs to semi-axis a. When b is the longer one, a quarter turn gives the
        // direction of the major axis, so both sides compare the same axis.
        const double gAng = got.a >= got.b ? got.angle : got.angle + kPi / 2;
        const double wAng = want.a >= want.b ? want.angle : want.angle + kPi / 2;
        // Directions repeat after half a turn: 0.01 and 3.14 differ by 3.13, which the next line
        // turns into pi - 3.13, about 0.012.
        double d = std::fmod(std::abs(gAng - wAng), kPi);
        d = std::min(d, kPi - d);
        EXPECT_LT(d, angleTol);
    }
}

TEST(EllipseFit, ExactPointsGiveTheEllipseBack) {
    // The first case is a circle, whose angle is not compared. The third is tiny and far from the
    // origin, where squared coordinates dwarf the ellipse's size and rounding errors would show.
    const Ellipse cases[] = {{100, 80, 30, 30, 0}, {12.5, 300.25, 40, 20, 0.6}, {5000, 4000, 6, 3, -1.2},
                             {0, 0, 100, 55, 2.0}};
    for (const Ellipse& e : cases) {
        const auto pts = OnEllipse(e, 24);
        auto fit = FitEllipse(pts);
        ASSERT_TRUE(fit.has_value());
        ExpectSame(*fit, e, 1e-6 * std::max(1.0, e.a));
    }
}

TEST(EllipseFit, HalfAnArcIsEnough) {
    const Ellipse e{200, 150, 50, 35, 0.3};
    // The last of the 20 points lies at 0.2 + 0.855 pi, so the far side of the ellipse has to be
    // inferred.
    const auto pts = OnEllipse(e, 20, 0.2, 0.2 + kPi * 0.9);
    auto fit = FitEllipse(pts);
    ASSERT_TRUE(fit.has_value());
    ExpectSame(*fit, e, 1e-6 * 50);
}

TEST(EllipseFit, TooFewOrCollinearPointsGiveNothing) {
    EXPECT_FALSE(FitEllipse(std::vector<Point>{}).has_value());
    // Five points can determine a conic, but the fit must refuse that few.
    EXPECT_FALSE(FitEllipse(OnEllipse({0, 0, 10, 10, 0}, 5)).has_value());
    std::vector<Point> line;
    for (int i = 0; i < 10; ++i) line.push_back({1.0 * i, 2.0 * i + 1});
    EXPECT_FALSE(FitEllipse(line).has_value());
    // Enough points by count, yet they have no extent: repeats must not pass for separate points.
    std::vector<Point> same(10, Point{3, 4});
    EXPECT_FALSE(FitEllipse(same).has_value());
}

TEST(EllipseFit, HyperbolaPointsAreNotAnEllipse) {
    std::vector<Point> pts;
    // Both branches of xy = 10, eight points on each.
    for (int i = 1; i <= 8; ++i) {
        pts.push_back({1.0 * i, 10.0 / i});
        pts.push_back({-1.0 * i, -10.0 / i});
    }
    auto fit = FitEllipse(pts);
    // The direct fit always returns an ellipse for non-degenerate input, but
    // never one through these points.
    if (fit) {
        double worst = 0;
        for (const Point& p : pts) worst = std::max(worst, std::abs(RadialDistance(*fit, p.x, p.y)));
        EXPECT_GT(worst, 1.0);
    }
}

TEST(EllipseRansac, IgnoresALidAndStrayPoints) {
    const Ellipse e{320, 240, 40, 32, 0.4};
    std::vector<Point> pts = OnEllipse(e, 48);
    // A lid: the top third of the points moved onto a straight line.
    for (int i = 30; i < 42; ++i) pts[i].y = 240 - 15;
    // Lashes: a few points pushed far out.
    pts[3].x += 25;
    pts[17].y += 30;
    pts[22].x -= 18;
    auto fit = FitEllipseRansac(pts, 1.0, 60, 7);
    ASSERT_TRUE(fit.has_value());
    // Lid points where the line crosses the outline count as inliers and
    // pull a little.
    ExpectSame(fit->ellipse, e, 0.25);
    // The 33 points left in place must be matched in number; lid points close to the outline may
    // add to them.
    EXPECT_GE(fit->inliers, 48 - 12 - 3);
    EXPECT_FALSE(fit->inlier[3]);
    EXPECT_FALSE(fit->inlier[17]);
}

TEST(EllipseRansac, NoisyPointsStayClose) {
    const Ellipse e{100, 100, 25, 20, 1.0};
    std::vector<Point> pts = OnEllipse(e, 64);
    std::uint64_t s = 12345;
    for (Point& p : pts) {
        // The random bits are taken from bit 33 up, because the low bits of such a generator
        // repeat after short periods. Each draw gives an offset from -0.5 to 0.499.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        p.x += ((s >> 33) % 1000) / 1000.0 - 0.5;
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        p.y += ((s >> 33) % 1000) / 1000.0 - 0.5;
    }
    auto fit = FitEllipseRansac(pts, 1.0, 40, 1);
    ASSERT_TRUE(fit.has_value());
    // With semi-axes of 25 and 20 a little noise turns the major axis easily, hence the wider
    // angle tolerance.
    ExpectSame(fit->ellipse, e, 0.3, 0.06);
}

TEST(EllipseRansac, GradientAgainstTheNormalIsAnOutlier) {
    const Ellipse e{50, 50, 20, 20, 0};
    std::vector<Point> pts = OnEllipse(e, 24);
    for (Point& p : pts) {
        p.gx = p.x - 50;  // outwards: dark inside, bright outside
        p.gy = p.y - 50;
    }
    // The point stays exactly on the circle, so only its gradient direction can rule it out.
    pts[5].gx = -pts[5].gx;  // a bright-to-dark step: not a pupil edge
    pts[5].gy = -pts[5].gy;
    auto fit = FitEllipseRansac(pts, 1.0, 20, 3);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->inliers, 23);
    EXPECT_FALSE(fit->inlier[5]);
}

TEST(EllipseRansac, IsDeterministic) {
    const Ellipse e{70, 60, 30, 18, 0.9};
    std::vector<Point> pts = OnEllipse(e, 40);
    // Shifts 14 of the 40 points, so the fit has real outliers to sort out. The results are then
    // compared exactly, and any state carried from one call to the next could show.
    for (int i = 0; i < 40; i += 3) pts[i].x += 9;
    auto a = FitEllipseRansac(pts, 1.0, 40, 99);
    auto b = FitEllipseRansac(pts, 1.0, 40, 99);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->ellipse.cx, b->ellipse.cx);
    EXPECT_EQ(a->ellipse.a, b->ellipse.a);
    EXPECT_EQ(a->inlier, b->inlier);
}

// The inlier count's builds against the plain one, flags and all: points
// scattered round tilted ellipses (some on them, some off, gradients along
// the normal, against it, across it and none), every count of points from 0
// to 13 (the AVX2 build's four-point steps and their remainders).
TEST(EllipseRansac, EveryInlierCountBuildMatchesThePlainOne) {
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto builds = InlierCountBuilds();
    ASSERT_FALSE(builds.empty());
    for (int round = 0; round < 40; ++round) {
        const Ellipse e{40 + 20 * unit(random), 30 + 20 * unit(random), 5 + 20 * unit(random), 5 + 20 * unit(random),
                        3 * unit(random)};
        std::vector<Point> pts;
        for (int i = 0; i < 13; ++i) {
            const double t = 2 * std::numbers::pi * unit(random);
            Point p = PointAt(e, t);
            const double off = (unit(random) - 0.5) * 4;
            p.x += off * std::cos(t);
            p.y += off * std::sin(t);
            const int kind = i % 4;
            p.gx = kind == 3 ? 0 : (kind == 2 ? -1 : 1) * (p.x - e.cx) + (kind == 1 ? 5 * unit(random) : 0);
            p.gy = kind == 3 ? 0 : (kind == 2 ? -1 : 1) * (p.y - e.cy);
            pts.push_back(p);
        }
        for (std::size_t n = 0; n <= pts.size(); ++n) {
            PointColumns columns;
            columns.assign(std::span<const Point>(pts.data(), n));
            std::vector<std::uint8_t> want(n + 1, 7);
            const int wantCount = builds.front().run(columns, e, 1.0, want.data());
            for (const auto& build : builds) {
                std::vector<std::uint8_t> got(n + 1, 7);
                EXPECT_EQ(build.run(columns, e, 1.0, got.data()), wantCount) << build.name << ", " << n << " points";
                EXPECT_EQ(got, want) << build.name << ", " << n << " points";
                EXPECT_EQ(build.run(columns, e, 1.0, nullptr), wantCount) << build.name << ", " << n << " points";
            }
        }
    }
}

GrayImage Flat(int w, int h, std::uint8_t v) {
    GrayImage g;
    g.resize(w, h);
    std::fill(g.pixels.begin(), g.pixels.end(), v);
    return g;
}

TEST(Steps, DarknessIsTheLargestChannelAveraged) {
    // A new picture is white, so the four pixels not set below read 255. The four that are set
    // form one 2 x 2 block.
    Picture p(4, 2);
    p.setPixel(0, 0, RGB(10, 200, 30));  // max 200
    p.setPixel(1, 0, RGB(0, 0, 100));    // max 100
    p.setPixel(0, 1, RGB(50, 0, 0));     // max 50
    p.setPixel(1, 1, RGB(0, 50, 0));     // max 50
    GrayImage g;
    DarknessImage(p, 1, g);
    ASSERT_EQ(g.width, 4);
    EXPECT_EQ(g.at(0, 0), 200);
    EXPECT_EQ(g.at(1, 0), 100);
    EXPECT_EQ(g.at(3, 1), 255);  // white
    // Reuses g, which must shrink from 4 x 2 to 2 x 1.
    DarknessImage(p, 2, g);
    ASSERT_EQ(g.width, 2);
    ASSERT_EQ(g.height, 1);
    EXPECT_EQ(g.at(0, 0), 100);  // (200 + 100 + 50 + 50) / 4
    EXPECT_EQ(g.at(1, 0), 255);
}

// Every pixel of a noise picture, through every factor the working copies
// take and a region off the picture's corner: each working pixel is its
// block's mean brightest (darkness) or darkest (low) channel, rounded half
// up, whatever the width's remainder.
TEST(Steps, WorkingCopiesAreTheBlocksMeanChannelExtremes) {
    std::mt19937 random(3);
    Picture p(71, 37);
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            p.setPixel(x, y, RGB(random() & 255, random() & 255, random() & 255));
        }
    }
    const auto expected = [&](const Region& r, int f, bool brightest) {
        GrayImage g;
        g.resize(r.width / f, r.height / f);
        for (int by = 0; by < g.height; ++by) {
            for (int bx = 0; bx < g.width; ++bx) {
                int sum = 0;
                for (int y = r.y + by * f; y < r.y + (by + 1) * f; ++y) {
                    for (int x = r.x + bx * f; x < r.x + (bx + 1) * f; ++x) {
                        const std::uint8_t* px = p.row(y) + 3 * x;
                        sum += brightest ? std::max({px[0], px[1], px[2]}) : std::min({px[0], px[1], px[2]});
                    }
                }
                g.row(by)[bx] = static_cast<std::uint8_t>((sum + f * f / 2) / (f * f));
            }
        }
        return g.pixels;
    };
    for (const Region region : {Region{0, 0, 71, 37}, Region{5, 3, 61, 33}}) {
        for (int f : {1, 2, 3}) {
            GrayImage dark, low, darkOnly, lowOnly;
            DarknessAndLowImages(p, region, f, dark, low);
            DarknessImage(p, region, f, darkOnly);
            LowChannelImage(p, region, f, lowOnly);
            const std::string at = "factor " + std::to_string(f) + " region x " + std::to_string(region.x);
            EXPECT_EQ(dark.width, region.width / f) << at;
            EXPECT_EQ(dark.height, region.height / f) << at;
            EXPECT_EQ(dark.pixels, expected(region, f, true)) << at;
            EXPECT_EQ(low.pixels, expected(region, f, false)) << at;
            EXPECT_EQ(darkOnly.pixels, dark.pixels) << at;
            EXPECT_EQ(lowOnly.pixels, low.pixels) << at;
        }
    }
}

TEST(Steps, GlintInsideADarkDiscIsFilled) {
    GrayImage g = Flat(80, 80, 150);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            if (std::hypot(x - 40, y - 40) < 15) g.row(y)[x] = 20;
            // Drawn after the disc so that it overwrites it. Its centre is 5 pixels from the
            // disc's, so it reaches at most 7.5 of the 15 pixels to the edge.
            if (std::hypot(x - 44, y - 37) < 2.5) g.row(y)[x] = 250;  // the glint
        }
    }
    GrayImage mask, s1, s2;
    const int n = RemoveGlints(g, mask, s1, s2);
    EXPECT_GT(n, 0);
    EXPECT_EQ(mask.at(44, 37), 255);
    // The filling must come close to the disc's 20, not the background's 150.
    EXPECT_LE(g.at(44, 37), 40);
    EXPECT_EQ(mask.at(10, 10), 0);
    EXPECT_EQ(g.at(10, 10), 150);
    EXPECT_EQ(g.at(40, 45), 20);
}

// Glints from 4 to 15 pixels across, soft-edged, inside a dark disc and
// across its edge: each is found and filled with the levels round it (the
// disc's inside stays at the disc's level, not the darkest of a wide
// neighbourhood), and the disc's edge across the glint stays where it was.
TEST(Steps, GlintsUpToSixteenPixelsAcrossAreFilledWithTheirSurround) {
    struct Case {
        double gx, gy, radius;
    };
    const Case cases[] = {{44, 37, 2}, {43, 38, 5.5}, {40, 40, 7}, {40 + 15, 40, 6.5}};
    for (const Case& c : cases) {
        GrayImage g = Flat(100, 90, 110);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                // A little texture inside the disc, as a pupil has.
                if (std::hypot(x - 40, y - 40) < 15) g.row(y)[x] = static_cast<std::uint8_t>(30 + (x * 7 + y * 3) % 5);
                const double in = std::clamp(c.radius + 0.5 - std::hypot(x - c.gx, y - c.gy), 0.0, 1.0);
                g.row(y)[x] = static_cast<std::uint8_t>(std::lround(g.row(y)[x] + (250 - g.row(y)[x]) * in));
            }
        }
        GrayImage mask, s1, s2;
        const std::string at = "glint radius " + std::to_string(c.radius) + " at x " + std::to_string(c.gx);
        EXPECT_GT(RemoveGlints(g, mask, s1, s2), 0) << at;
        const int cx = static_cast<int>(c.gx), cy = static_cast<int>(c.gy);
        EXPECT_EQ(mask.at(cx, cy), 255) << at;
        EXPECT_EQ(mask.at(10, 10), 0) << at;
        if (c.gx < 50) {
            // Inside the disc: its level, within its texture.
            EXPECT_GE(g.at(cx, cy), 28) << at;
            EXPECT_LE(g.at(cx, cy), 36) << at;
        } else {
            // On the edge (x = 55): dark inside it, bright outside, the step
            // between.
            EXPECT_LE(g.at(cx - 3, cy), 60) << at;
            EXPECT_GE(g.at(cx + 3, cy), 80) << at;
            EXPECT_LE(g.at(cx + 3, cy), 110) << at;
        }
        EXPECT_EQ(g.at(10, 10), 110) << at;
    }
}

// A glint across the edge of a small pupil in a streaked gray iris: round
// a pupil narrower than the opening's square the iris is bright against the
// opening too, and joins the glint's island. The glint inside it is still
// found, and filled from the levels round it: the pupil's level on its
// side, the iris's on the other, nothing left as bright as the iris's
// brightest streak.
TEST(Steps, GlintJoinedToTheIrisBesideASmallPupilIsFilled) {
    struct Case {
        double pupilR, gx, gy, glintR;
    };
    const Case cases[] = {{4, 44, 40, 3}, {5, 45, 40, 3.5}, {5, 43, 42, 2.5}, {4, 42, 40, 3}};
    constexpr int kIris = 110, kPupil = 25, kSkin = 200;
    const int brightestIris = static_cast<int>(kIris * 1.15) + 1;
    for (const Case& c : cases) {
        GrayImage g = Flat(80, 80, kSkin);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const double d = std::hypot(x - 40.0, y - 40.0);
                if (d > 34) continue;  // skin round the iris
                double v = kIris * (1 + 0.15 * std::sin(14 * std::atan2(y - 40.0, x - 40.0)));
                v += (kPupil - v) * std::clamp(c.pupilR + 0.5 - d, 0.0, 1.0);
                v += (250 - v) * std::clamp(c.glintR + 0.5 - std::hypot(x - c.gx, y - c.gy), 0.0, 1.0);
                g.row(y)[x] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
        const GrayImage before = g;
        GrayImage mask, s1, s2;
        const std::string at = "pupil radius " + std::to_string(c.pupilR) + ", glint at " + std::to_string(c.gx) +
                               "," + std::to_string(c.gy);
        EXPECT_GT(RemoveGlints(g, mask, s1, s2, true), 0) << at;
        EXPECT_EQ(mask.at(static_cast<int>(c.gx), static_cast<int>(c.gy)), 255) << at;
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                if (std::hypot(x - c.gx, y - c.gy) <= c.glintR) {
                    EXPECT_LE(g.at(x, y), brightestIris) << at;
                }
            }
        }
        // The pupil's far side and the iris away from the glint as they were.
        EXPECT_EQ(g.at(40 - static_cast<int>(c.pupilR) + 1, 40), kPupil) << at;
        EXPECT_EQ(g.at(40, 60), before.at(40, 60)) << at;
        EXPECT_EQ(g.at(20, 40), before.at(20, 40)) << at;
    }
}

// A bright wedge as large as a large glint (the white of the eye between
// the iris and the lids' corner) is no glint: it fills half its box; nor,
// with the islands looked into, is any piece of it.
TEST(Steps, ABrightWedgeIsNoLargeGlint) {
    for (const bool split : {false, true}) {
        GrayImage g = Flat(80, 60, 90);
        for (int y = 20; y < 34; ++y) {
            for (int x = 20; x < 34; ++x) {
                if (x - 20 <= y - 20) g.row(y)[x] = 240;
            }
        }
        GrayImage mask, s1, s2;
        EXPECT_EQ(RemoveGlints(g, mask, s1, s2, split), 0) << "split " << split;
        EXPECT_EQ(g.at(22, 30), 240) << "split " << split;
    }
}

TEST(Steps, BrightEdgesAndBigBrightAreasAreNotGlints) {
    for (const bool split : {false, true}) {
        GrayImage g = Flat(100, 60, 60);
        for (int y = 0; y < 60; ++y) {
            for (int x = 50; x < 100; ++x) g.row(y)[x] = 230;  // a sclera-like half
        }
        for (int y = 0; y < 60; ++y) g.row(y)[20] = 200;  // a long thin bright line
        GrayImage mask, s1, s2;
        EXPECT_EQ(RemoveGlints(g, mask, s1, s2, split), 0) << "split " << split;
        EXPECT_EQ(g.at(75, 30), 230) << "split " << split;
    }
}

// Erosion and dilation against the plain definition (the extreme over the
// square round each pixel, clamped at the borders), on noise, for the sizes
// the method uses and odd ones, pictures narrower or lower than the square
// included.
TEST(Steps, MinMaxFilterIsTheExtremeOverItsSquare) {
    std::uint32_t state = 12345;
    // k is the reach to each side, so the square is 2k + 1 pixels wide: 11 for k = 5, which just
    // covers the 11 x 11 picture.
    for (const int k : {1, 2, 3, 5, 6}) {
        for (const auto& [w, h] : {std::pair{40, 31}, {11, 11}, {12, 9}, {5, 30}, {64, 3}, {1, 1}}) {
            GrayImage in = Flat(w, h, 0);
            for (auto& v : in.pixels) {
                // The state runs on from picture to picture, so each gets different noise; the top
                // byte is used as the better mixed one.
                state = state * 1664525u + 1013904223u;
                v = static_cast<std::uint8_t>(state >> 24);
            }
            for (const bool isMax : {false, true}) {
                GrayImage out, scratch;
                MinMaxFilter(in, out, scratch, k, isMax);
                ASSERT_EQ(out.width, w);
                ASSERT_EQ(out.height, h);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        // Starting from the pixel itself suits both minimum and maximum, since it
                        // belongs to its own square.
                        std::uint8_t want = in.at(x, y);
                        for (int yy = std::max(0, y - k); yy <= std::min(h - 1, y + k); ++yy) {
                            for (int xx = std::max(0, x - k); xx <= std::min(w - 1, x + k); ++xx) {
                                want = isMax ? std::max(want, in.at(xx, yy)) : std::min(want, in.at(xx, yy));
                            }
                        }
                        ASSERT_EQ(out.at(x, y), want) << "k " << k << ", " << w << " x " << h << ", at " << x << ","
                                                      << y << (isMax ? " max" : " min");
                    }
                }
            }
        }
    }
}

// The integral image and the level histogram against plain sums over noise,
// for sizes whose pixel counts are and are not multiples of four.
TEST(Steps, IntegralImageAndLevelHistogramCountEveryPixel) {
    std::uint32_t state = 99;
    for (const auto& [w, h] : {std::pair{13, 7}, {16, 4}, {1, 1}, {5, 0}}) {
        GrayImage in = Flat(w, h, 0);
        for (auto& v : in.pixels) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(state >> 24);
        }
        std::vector<std::uint32_t> sums(3, 77);  // stale contents are overwritten
        IntegralImage(in, sums);
        ASSERT_EQ(sums.size(), static_cast<std::size_t>((w + 1) * (h + 1)));
        for (int y = 0; y <= h; ++y) {
            for (int x = 0; x <= w; ++x) {
                std::uint32_t want = 0;
                for (int yy = 0; yy < y; ++yy) {
                    for (int xx = 0; xx < x; ++xx) want += in.at(xx, yy);
                }
                ASSERT_EQ(sums[static_cast<std::size_t>(y) * (w + 1) + x], want)
                    << w << " x " << h << " at " << x << "," << y;
            }
        }
        std::array<std::uint32_t, 256> want{};
        for (const std::uint8_t v : in.pixels) ++want[v];
        EXPECT_EQ(LevelHistogram(in), want) << w << " x " << h;
    }
}

// A float response reaches a level exactly when it reaches FloatAtLeast of
// it: levels a float holds, levels between two floats (rounded up, also
// where the nearest float lies below), and the ends.
TEST(Steps, FloatAtLeastIsTheSmallestFloatAtOrAboveTheLevel) {
    for (const double level : {0.5, 12.0, 0.1, 0.7, 28.000001, -3.3, 1e-50, 0.0}) {
        const float f = FloatAtLeast(level);
        EXPECT_GE(static_cast<double>(f), level) << level;
        EXPECT_LT(static_cast<double>(std::nextafter(f, -std::numeric_limits<float>::infinity())), level) << level;
    }
}

// The peak scans' skip: the first response from `from` on that is not
// below the level, in any lane of an eight-wide step or in the tail, where
// the level is met exactly, and where the response is NaN (the scans never
// passed a NaN over); `to` when there is none.
TEST(Steps, NextNotBelowFindsTheFirstResponseReachingTheLevel) {
    const float level = 5.0f;
    for (const float reaching : {5.0f, 9.0f, std::numeric_limits<float>::quiet_NaN()}) {
        for (int n = 0; n <= 19; ++n) {
            for (int at = -1; at < n; ++at) {  // -1: none reaches it
                std::vector<float> row(static_cast<std::size_t>(n), std::nextafter(level, 0.0f));
                if (at >= 0) row[static_cast<std::size_t>(at)] = reaching;
                for (const int from : {0, 1, 3}) {
                    if (from > n) continue;
                    const int want = at >= from ? at : n;
                    EXPECT_EQ(NextNotBelow(row.data(), from, n, level), want)
                        << "n " << n << " at " << at << " from " << from << " value " << reaching;
                }
            }
        }
    }
}

TEST(Steps, ClosingRemovesThinDarkLinesButNotADisc) {
    GrayImage g = Flat(60, 60, 200);
    for (int y = 0; y < 60; ++y) g.row(y)[10] = 20;  // a lash one pixel wide
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            // Eleven pixels across at the centre, against the lash's single one: closing fills
            // what its square cannot fit inside.
            if (std::hypot(x - 40, y - 30) < 6) g.row(y)[x] = 20;
        }
    }
    GrayImage s1, s2;
    CloseSmall(g, s1, s2);
    EXPECT_EQ(g.at(10, 30), 200);
    EXPECT_EQ(g.at(40, 30), 20);
}

TEST(Steps, NoiseLevelOfAFlatPictureIsZero) {
    EXPECT_EQ(NoiseLevel(Flat(50, 50, 77)), 0.0);
    // No pixels at all must give 0, not the NaN of a division by zero.
    EXPECT_EQ(NoiseLevel(GrayImage{}), 0.0);
}

TEST(Steps, WorkingFactorKeepsSmallPicturesWhole) {
    EXPECT_EQ(WorkingFactor(160, 120), 1);
    EXPECT_EQ(WorkingFactor(640, 480), 2);
    EXPECT_EQ(WorkingFactor(1280, 960), 2);
    EXPECT_GE(WorkingFactor(65535, 4096), 8);
    // The long side alone must not set the factor, as a height of one pixel cannot be reduced.
    EXPECT_EQ(WorkingFactor(65535, 1), 1);
}

// The eye-pair search outlines a large eye's pupil with a search of its own
// and goes on reading the region's working copy and integral image for the
// other eye (and the next look reads them again): the eye's search must
// leave them as they were. Faces whose first eye is outlined and whose
// second is placed.
TEST(Steps, AnEyesOwnSearchLeavesThePairSearchsWorkingCopy) {
    for (const std::uint64_t seed : {10u, 14u, 60u}) {
        SCOPED_TRACE(seed);
        const auto lp = synth::Generate(seed == 10 ? synth::Kind::Face : synth::Kind::Closed, seed);
        const Picture& pic = lp.picture;
        PupilEllipseWorkspace ws;
        auto& B = ws.buffers();
        const Region whole{0, 0, pic.width(), pic.height()};
        const DarkSearch dark = SearchDark(pic, whole, 0, 0, B, IsColourPicture(pic, whole));
        ASSERT_NE(dark.ctx.img, nullptr);
        const GrayImage before = *dark.ctx.img;
        const GrayImage maskBefore = *dark.ctx.mask;
        for (const EyePairLook look : {EyePairLook::kFace, EyePairLook::kEyes}) {
            SearchEyePair(pic, whole, dark, B, look);
            EXPECT_EQ(dark.ctx.img->width, before.width);
            EXPECT_EQ(dark.ctx.img->height, before.height);
            EXPECT_TRUE(dark.ctx.img->pixels == before.pixels);
            EXPECT_TRUE(dark.ctx.mask->pixels == maskBefore.pixels);
        }
    }
}

}  // namespace
}  // namespace velmora::ellipse_detail
