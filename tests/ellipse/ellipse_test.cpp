// FindPupilEllipse on generated pictures of every kind (fixtures made in the
// test from fixed seeds, checked against their labels), on a drawn disc, and
// on pictures that hold no pupil or hardly any pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ellipse/ellipse.h"
#include "synth/synth.h"

namespace velmora {
namespace {

using synth::Kind;

double NearestLabel(const synth::LabelledPicture& lp, const PupilEllipse& p, double* radiusError) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& l : lp.pupils) {
        const double d = std::hypot(p.centreX - l.cx, p.centreY - l.cy);
        if (d < best) {
            best = d;
            *radiusError = std::abs(p.radius - l.r);
        }
    }
    return best;
}

// Fixtures: seeds 1 to 6 of every kind, not picked by hand. A kind passes
// when at least five of the six are found within 5 px (infrared: four, the
// method's weakest kind, see the evaluation figures).
class OpenEyeFixtures : public ::testing::TestWithParam<Kind> {};

TEST_P(OpenEyeFixtures, FoundWithinFivePixelsOfTheLabel) {
    PupilEllipseWorkspace ws;
    int found = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const auto lp = synth::Generate(GetParam(), seed);
        ASSERT_FALSE(lp.pupils.empty());
        const auto p = FindPupilEllipse(lp.picture, ws);
        if (!p) continue;
        double rErr = 0;
        const double d = NearestLabel(lp, *p, &rErr);
        if (d <= 5) {
            ++found;
            EXPECT_LE(rErr, 2.5) << "seed " << seed;
            EXPECT_GE(p->confidence, kPupilEllipseMinConfidence);
            EXPECT_LE(p->confidence, 1.0);
            EXPECT_GE(p->semiMajor, p->semiMinor);
            EXPECT_DOUBLE_EQ(p->radius, 0.5 * (p->semiMajor + p->semiMinor));
        }
    }
    EXPECT_GE(found, GetParam() == Kind::Infrared ? 4 : 5) << synth::KindName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenEyeFixtures,
                         ::testing::Values(Kind::Brown, Kind::Blue, Kind::Green, Kind::Dark, Kind::Infrared,
                                           Kind::Face),
                         [](const auto& info) { return std::string(synth::KindName(info.param)); });

TEST(FindPupilEllipse, DarkDiscOnGrayGivesItsCentreAndRadius) {
    Picture pic(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Anti-aliased disc of radius 30 at (150.5, 110.25) on gray 180,
            // inside an iris-like ring of gray 120.
            const double d = std::hypot(x - 150.5, y - 110.25);
            const double inDisc = std::clamp(30.5 - d, 0.0, 1.0);
            const double inIris = std::clamp(70.5 - d, 0.0, 1.0);
            const double v = 180 - 60 * inIris - 100 * inDisc;
            const int g = static_cast<int>(std::lround(v));
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    const auto p = FindPupilEllipse(pic);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->centreX, 150.5, 0.3);
    EXPECT_NEAR(p->centreY, 110.25, 0.3);
    EXPECT_NEAR(p->radius, 30, 0.5);
    EXPECT_LT(p->semiMajor / p->semiMinor, 1.05);
}

// An upper lid hides the top of the pupil (up to 40 % of its height, round
// or seen off-axis): the centre is the whole pupil's, not the visible part's.
TEST(FindPupilEllipse, PupilPartlyUnderTheLidKeepsItsCentre) {
    struct Case {
        double a, b, angleDegrees, hidden;  // hidden: fraction of the height
    };
    const Case cases[] = {{30, 30, 0, 0.35}, {44, 24, 0, 0.3}, {40, 22, 60, 0.25}, {36, 36, 0, 0.4}};
    for (const Case& c : cases) {
        const double cx = 200.3, cy = 150.6;
        const double th = c.angleDegrees * std::numbers::pi / 180;
        const double co = std::cos(th), si = std::sin(th);
        // Half height of the rotated ellipse, and the lid's edge across it.
        const double halfH = std::sqrt(c.a * c.a * si * si + c.b * c.b * co * co);
        const double lidY = cy - halfH + 2 * halfH * c.hidden;
        Picture pic(400, 300);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double u = (co * dx + si * dy) / c.a, v = (-si * dx + co * dy) / c.b;
                const double rho = std::sqrt(u * u + v * v);
                const double edge = std::min(c.a, c.b);
                const double inPupil = std::clamp((1 - rho) * edge + 0.5, 0.0, 1.0);
                const double inIris = std::clamp(80.5 - std::hypot(dx, dy), 0.0, 1.0);
                const double underLid = std::clamp(y - lidY + 0.5, 0.0, 1.0);
                const double eye = 190 - 80 * inIris - 80 * inPupil;
                const double v2 = underLid * eye + (1 - underLid) * 205;
                const int g = static_cast<int>(std::lround(v2));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
        const auto p = FindPupilEllipse(pic);
        ASSERT_TRUE(p.has_value()) << c.a << "x" << c.b << " hidden " << c.hidden;
        EXPECT_NEAR(p->centreX, cx, 2.5) << c.a << "x" << c.b << " hidden " << c.hidden;
        EXPECT_NEAR(p->centreY, cy, 2.5) << c.a << "x" << c.b << " hidden " << c.hidden;
        EXPECT_NEAR(p->radius, 0.5 * (c.a + c.b), 2.5) << c.a << "x" << c.b << " hidden " << c.hidden;
    }
}

TEST(FindPupilEllipse, OffAxisEllipseKeepsItsAxesAndAngle) {
    synth::EyeFrame f;
    f.width = 640;
    f.height = 480;
    f.cx = 300;
    f.cy = 250;
    f.semiMajor = 44;
    f.semiMinor = 26;
    f.angleDegrees = 35;
    f.kind = Kind::Infrared;
    f.seed = 4;
    const auto p = FindPupilEllipse(synth::RenderEyeFrame(f));
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->centreX, 300, 1.5);
    EXPECT_NEAR(p->centreY, 250, 1.5);
    EXPECT_NEAR(p->semiMajor, 44, 2);
    EXPECT_NEAR(p->semiMinor, 26, 2);
    EXPECT_NEAR(p->angleDegrees, 35, 4);
}

TEST(FindPupilEllipse, FollowsAMovingPupil) {
    PupilEllipseWorkspace ws;
    int near = 0;
    for (int i = 0; i < 8; ++i) {
        synth::EyeFrame f;
        f.width = 320;
        f.height = 240;
        f.cx = 130 + 8 * i;
        f.cy = 120 - 3 * i;
        f.semiMajor = f.semiMinor = 20;
        f.kind = Kind::Blue;
        f.seed = 11;
        f.frame = static_cast<std::uint64_t>(i);
        const auto p = FindPupilEllipse(synth::RenderEyeFrame(f), ws);
        if (p && std::hypot(p->centreX - f.cx, p->centreY - f.cy) <= 2) ++near;
    }
    EXPECT_GE(near, 7);
}

TEST(FindPupilEllipse, ClosedEyesMostlyGiveNoPupil) {
    PupilEllipseWorkspace ws;
    int detections = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        const auto lp = synth::Generate(Kind::Closed, seed);
        ASSERT_TRUE(lp.pupils.empty());
        detections += FindPupilEllipse(lp.picture, ws).has_value();
    }
    EXPECT_LE(detections, 3);
}

TEST(FindPupilEllipse, BlankAndTinyPicturesGiveNoPupilAndDoNotCrash) {
    EXPECT_FALSE(FindPupilEllipse(Picture()).has_value());
    EXPECT_FALSE(FindPupilEllipse(Picture(1, 1)).has_value());
    EXPECT_FALSE(FindPupilEllipse(Picture(0, 50)).has_value());
    EXPECT_FALSE(FindPupilEllipse(Picture(11, 11)).has_value());
    EXPECT_FALSE(FindPupilEllipse(Picture(640, 480)).has_value());  // white
    Picture black(200, 150);
    black.fill(clBlack);
    EXPECT_FALSE(FindPupilEllipse(black).has_value());
    Picture line(65535, 1);
    EXPECT_FALSE(FindPupilEllipse(line).has_value());
    Picture column(1, 5000);
    EXPECT_FALSE(FindPupilEllipse(column).has_value());
}

TEST(FindPupilEllipse, HugeFlatPictureGivesNoPupil) {
    Picture big(8000, 6000);
    big.fill(RGB(128, 128, 128));
    EXPECT_FALSE(FindPupilEllipse(big).has_value());
}

TEST(FindPupilEllipse, NoisePicturesNeverCrashAndStayInRange) {
    PupilEllipseWorkspace ws;
    std::uint64_t s = 42;
    for (int size : {12, 13, 17, 31, 64, 199, 200, 257}) {
        Picture pic(size, size * 3 / 4 + 12);
        for (auto& b : pic.bytes()) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<std::uint8_t>(s >> 56);
        }
        const auto p = FindPupilEllipse(pic, ws);
        if (p) {
            EXPECT_TRUE(std::isfinite(p->centreX) && std::isfinite(p->radius));
            EXPECT_GE(p->confidence, 0.0);
            EXPECT_LE(p->confidence, 1.0);
        }
    }
}

TEST(FindPupilEllipse, SameAnswerEveryTimeWithOrWithoutAWorkspace) {
    const auto lp = synth::Generate(Kind::Infrared, 3);
    PupilEllipseWorkspace ws;
    const auto a = FindPupilEllipse(lp.picture, ws);
    const auto b = FindPupilEllipse(lp.picture, ws);
    const auto c = FindPupilEllipse(lp.picture);
    ASSERT_EQ(a.has_value(), b.has_value());
    ASSERT_EQ(a.has_value(), c.has_value());
    if (a) {
        EXPECT_EQ(a->centreX, b->centreX);
        EXPECT_EQ(a->radius, c->radius);
        EXPECT_EQ(a->confidence, c->confidence);
    }
}

}  // namespace
}  // namespace velmora
