// FindPupilEllipse on generated pictures of every kind (fixtures made in the
// test from fixed seeds, checked against their labels), on a drawn disc, and
// on pictures that hold no pupil or hardly any pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "ellipse/ellipse.h"
#include "ellipse/ellipse_steps.h"
#include "support/face_fixture.h"
#include "synth/synth.h"

namespace velmora {
namespace {

using synth::Kind;

// How far the pupil found nearest to (x, y) lies from it (huge with none).
double NearestPupil(const PupilSearchResult& result, double x, double y) {
    double best = 1e9;
    for (const auto& p : result.pupils) best = std::min(best, std::hypot(p.ellipse.centreX - x, p.ellipse.centreY - y));
    return best;
}

// Both pupils of the drawn face, each within `tolerance` px of its eye.
void ExpectTheFacesEyes(const PupilSearchResult& result, double tolerance) {
    ASSERT_EQ(result.pupils.size(), 2u);
    for (const test::FacePoint& eye : test::kFaceEyes) {
        EXPECT_LE(NearestPupil(result, eye.x, eye.y), tolerance) << "eye at x = " << eye.x;
    }
}

// A pixel of a drawn picture from levels worked out in doubles.
void SetRounded(Picture& pic, int x, int y, double r, double g, double b) {
    pic.setPixel(x, y, RGB(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                           static_cast<int>(std::lround(b))));
}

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

// An anti-aliased gray disc (the pupil, level `pupil`) inside a concentric
// ring 2.3 times as wide (the iris, `iris`) on a background of `background`.
Picture DiscInIris(int w, int h, double cx, double cy, double r, double background, double iris, double pupil) {
    Picture pic(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double inDisc = std::clamp(r + 0.5 - d, 0.0, 1.0);
            const double inIris = std::clamp(2.3 * r + 0.5 - d, 0.0, 1.0);
            const double v = background + (iris - background) * inIris + (pupil - iris) * inDisc;
            const int g = static_cast<int>(std::lround(v));
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    return pic;
}

// Exact fixtures: the outline is refined on the full picture to a tenth of a
// pixel in centre and radius, from small pupils to large ones (the working
// copy is halved for all of these).
TEST(FindPupilEllipse, DarkDiscOnGrayGivesItsCentreAndRadius) {
    PupilEllipseWorkspace ws;
    for (double r : {8.0, 12.5, 30.0, 60.0}) {
        const auto p = FindPupilEllipse(DiscInIris(320, 240, 150.5, 110.25, r, 180, 120, 20), ws);
        ASSERT_TRUE(p.has_value()) << r;
        EXPECT_NEAR(p->centreX, 150.5, 0.1) << r;
        EXPECT_NEAR(p->centreY, 110.25, 0.1) << r;
        EXPECT_NEAR(p->radius, r, 0.1) << r;
        EXPECT_LT(p->semiMajor / p->semiMinor, 1.02) << r;
    }
}

// The "no pupil" threshold, pinned from both sides: in an iris barely
// lighter than its surround (a limbus of one clear step), a pupil 22 gray
// levels darker than the iris scores just over it, one 19 levels darker just
// under it (a lower threshold would let it through).
TEST(FindPupilEllipse, FaintPupilsJustOverAndUnderTheThreshold) {
    PupilEllipseWorkspace ws;
    const auto over = FindPupils(DiscInIris(320, 240, 160.3, 120.6, 20, 128, 120, 98), ws);
    ASSERT_EQ(over.pupils.size(), 1u);
    EXPECT_GE(over.pupils[0].ellipse.confidence, kPupilEllipseMinConfidence);
    EXPECT_LT(over.pupils[0].ellipse.confidence, 0.5);
    EXPECT_NEAR(over.pupils[0].ellipse.centreX, 160.3, 0.2);
    const auto under = FindPupils(DiscInIris(320, 240, 160.3, 120.6, 20, 128, 120, 101), ws);
    EXPECT_TRUE(under.pupils.empty());
    // Clearer pupils, higher confidence.
    double last = 0;
    for (int pupil : {98, 94, 90, 80}) {
        const auto p = FindPupils(DiscInIris(320, 240, 160.3, 120.6, 20, 128, 120, pupil), ws);
        ASSERT_EQ(p.pupils.size(), 1u) << pupil;
        EXPECT_GT(p.pupils[0].ellipse.confidence, last) << pupil;
        last = p.pupils[0].ellipse.confidence;
    }
}

// In near infrared the iris is nearly as dark as the pupil: a faint pupil
// whose whole outline is brighter outside, in an iris whose limbus rises
// clearly (60 levels, seven clear steps), is a pupil even at 15 levels under
// the iris; the same pupil in an iris with a limbus of one step, or with no
// iris at all, is not. The lift has its bound: 12 levels is too faint.
TEST(FindPupilEllipse, AFaintPupilInAClearIrisIsFound) {
    PupilEllipseWorkspace ws;
    struct Case {
        int background, pupil;
        bool found;
    };
    const Case cases[] = {
        {180, 101, true}, {180, 103, true}, {180, 105, true}, {180, 108, false},
        {128, 101, false}, {128, 105, false}, {120, 101, false},
    };
    for (const Case& c : cases) {
        const auto p = FindPupils(DiscInIris(320, 240, 160.3, 120.6, 20, c.background, 120, c.pupil), ws);
        ASSERT_EQ(p.pupils.size(), c.found ? 1u : 0u) << c.background << " " << c.pupil;
        if (!c.found) continue;
        EXPECT_NEAR(p.pupils[0].ellipse.centreX, 160.3, 0.1) << c.pupil;
        EXPECT_NEAR(p.pupils[0].ellipse.centreY, 120.6, 0.1) << c.pupil;
        EXPECT_NEAR(p.pupils[0].ellipse.radius, 20, 0.1) << c.pupil;
    }
}

// Glints on the pupil's outline (an eye camera's lights reflected where the
// cornea bulges over the pupil's edge) hide the edge under them: the pupil is
// as confident as without them, and the outline as exact. The pupils are
// faint enough (confidence under 1) for the difference to show.
Picture WithGlints(Picture pic, double cx, double cy, double r, std::initializer_list<std::array<double, 2>> glints) {
    for (const auto& [degrees, radius] : glints) {
        const double gx = cx + r * std::cos(degrees * std::numbers::pi / 180);
        const double gy = cy + r * std::sin(degrees * std::numbers::pi / 180);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double in = std::clamp(radius + 0.5 - std::hypot(x - gx, y - gy), 0.0, 1.0);
                if (in <= 0) continue;
                const int g0 = pic.pixel(x, y) & 0xFF;
                const int g = static_cast<int>(std::lround(g0 + (250 - g0) * in));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
    }
    return pic;
}

TEST(FindPupils, GlintsOnTheOutlineDoNotLowerTheConfidence) {
    PupilEllipseWorkspace ws;
    const double cx = 160.3, cy = 120.6, r = 20;
    for (int pupil : {90, 94, 98}) {
        const Picture clean = DiscInIris(320, 240, cx, cy, r, 180, 120, pupil);
        const auto plain = FindPupils(clean, ws);
        ASSERT_EQ(plain.pupils.size(), 1u) << pupil;
        const PupilEllipse& a = plain.pupils[0].ellipse;
        ASSERT_LT(a.confidence, 1.0) << pupil;
        const auto glinted = FindPupils(WithGlints(clean, cx, cy, r, {{-50, 5}, {160, 4}}), ws);
        ASSERT_EQ(glinted.pupils.size(), 1u) << pupil;
        const PupilEllipse& b = glinted.pupils[0].ellipse;
        EXPECT_NEAR(b.confidence, a.confidence, 0.02) << pupil;
        EXPECT_NEAR(b.centreX, cx, 0.1) << pupil;
        EXPECT_NEAR(b.centreY, cy, 0.1) << pupil;
        EXPECT_NEAR(b.radius, r, 0.1) << pupil;
    }
}

// A glint up to 16 pixels across (a light near the camera, a small frame)
// over the pupil's edge or inside it: the glint is filled, the outline is
// the pupil's.
TEST(FindPupils, LargeGlintsOverThePupil) {
    PupilEllipseWorkspace ws;
    const double cx = 120.3, cy = 90.6, r = 12;
    struct Case {
        double degrees, glintRadius, along;  // along: the glint's centre, in pupil radii from the centre
    };
    const Case cases[] = {{-40, 6.5, 1.0}, {150, 6, 1.0}, {20, 7, 0.5}};
    for (const Case& c : cases) {
        Picture pic = DiscInIris(240, 180, cx, cy, r, 180, 120, 20);
        pic = WithGlints(pic, cx, cy, c.along * r, {{c.degrees, c.glintRadius}});
        const auto found = FindPupils(pic, ws);
        ASSERT_EQ(found.pupils.size(), 1u) << c.degrees;
        const PupilEllipse& p = found.pupils[0].ellipse;
        EXPECT_NEAR(p.centreX, cx, 0.05) << c.degrees;
        EXPECT_NEAR(p.centreY, cy, 0.05) << c.degrees;
        EXPECT_NEAR(p.radius, r, 0.06) << c.degrees;
    }
}

// A large pupil (1280 x 960, radius 100, a dark iris) whose strongest
// candidate, far off, ends on a poor outline round it (a third of the rays):
// the candidates inside that outline are still fitted, and the pupil's own
// gives its outline.
TEST(FindPupilEllipse, APoorOutlineDoesNotHideTheCandidatesInsideIt) {
    const auto lp = synth::Generate(Kind::Dark, 58);
    ASSERT_EQ(lp.pupils.size(), 1u);
    const auto p = FindPupilEllipse(lp.picture);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->centreX, lp.pupils[0].cx, 0.05);
    EXPECT_NEAR(p->centreY, lp.pupils[0].cy, 0.05);
    EXPECT_NEAR(p->radius, lp.pupils[0].r, 0.15);
}

// A pupil darker in its lower part (a real pupil often is): the darker
// patch reaches the pupil's edge, so it is part of the pupil, not a
// pupil inside an iris; the whole pupil is the answer. A pupil well inside a
// dark iris is still the iris's pupil.
TEST(FindPupilEllipse, ADarkerPatchAtThePupilsEdgeIsNotThePupil) {
    PupilEllipseWorkspace ws;
    const double cx = 160.4, cy = 120.3, r = 24;
    struct Case {
        double patchDx, patchDy, patchR;  // the darker part of the dark disc
        double wantX, wantY, wantR;
    };
    const Case cases[] = {
        {0, 9, 15, cx, cy, r},  // a darker lower part, reaching the edge
        {0, 0, 9, cx, cy, 9},   // a pupil in the middle of a dark iris
    };
    for (const Case& c : cases) {
        Picture pic(320, 240);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const double inDisc = std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
                const double inPatch =
                    std::clamp(c.patchR + 0.5 - std::hypot(x - cx - c.patchDx, y - cy - c.patchDy), 0.0, 1.0) * inDisc;
                const double v = 150 + (62 - 150) * inDisc + (c.patchR < 10 ? 18 - 62 : 48 - 62) * inPatch;
                const int g = static_cast<int>(std::lround(v));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
        const auto p = FindPupilEllipse(pic, ws);
        ASSERT_TRUE(p.has_value()) << c.patchR;
        EXPECT_NEAR(p->centreX, c.wantX, 0.1) << c.patchR;
        EXPECT_NEAR(p->centreY, c.wantY, 0.1) << c.patchR;
        EXPECT_NEAR(p->radius, c.wantR, 0.1) << c.patchR;
    }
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

// Dark strips (lashes) of width `width` and level `level` along the given
// angles from (cx, cy), covering from `from` to `to` along each (negative:
// behind the centre), anti-aliased along their sides and ends, drawn over
// `pic`.
Picture WithStrips(Picture pic, double cx, double cy, double from, double to, double width, double level,
                   std::initializer_list<double> degrees) {
    for (const double deg : degrees) {
        const double ux = std::cos(deg * std::numbers::pi / 180), uy = std::sin(deg * std::numbers::pi / 180);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double along = (x - cx) * ux + (y - cy) * uy, across = -(x - cx) * uy + (y - cy) * ux;
                const double in = std::clamp(0.5 * width + 0.5 - std::abs(across), 0.0, 1.0) *
                                  std::clamp(along - from + 0.5, 0.0, 1.0) * std::clamp(to + 0.5 - along, 0.0, 1.0);
                if (in <= 0) continue;
                const int g0 = pic.pixel(x, y) & 0xFF;
                const int g = static_cast<int>(std::lround(g0 + (std::min<double>(g0, level) - g0) * in));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
    }
    return pic;
}

// Bars through (cx, cy), reaching `reach` from it on both sides.
Picture WithBars(Picture pic, double cx, double cy, double width, double reach, double level,
                 std::initializer_list<double> degrees) {
    return WithStrips(std::move(pic), cx, cy, -reach, reach, width, level, degrees);
}

// The dark share beyond an outline: none round a pupil in its iris, and
// none when lashes cross only its rim; where dark bars run on outwards, the
// share of the ring at twice the outline they cover (two bars 8 px wide
// cross it four times: 4 x 8 / (2 pi 40) = 0.127, read from 64 points).
TEST(DarkBeyond, IsTheShareOfTheOutermostRingThatStaysDark) {
    using ellipse_detail::DarkBeyond;
    using ellipse_detail::Ellipse;
    const double cx = 160.3, cy = 120.6, r = 20;
    const Ellipse e{cx, cy, r, r, 0};
    const Picture disc = DiscInIris(320, 240, cx, cy, r, 180, 120, 30);
    struct Case {
        const char* what;
        Picture pic;
        double low, high;
    };
    const Case cases[] = {
        {"pupil in its iris", disc, 0, 0},
        {"lashes across the rim only", WithBars(disc, cx, cy, 8, 1.2 * r, 30, {20, 110}), 0, 0},
        {"two bars running on", WithBars(disc, cx, cy, 8, 200, 30, {20, 110}), 0.11, 0.15},
        {"four bars running on", WithBars(disc, cx, cy, 8, 200, 30, {20, 65, 110, 155}), 0.23, 0.28},
        {"bars lighter than a clear step", WithBars(disc, cx, cy, 8, 200, 30 + 8, {20, 110}), 0, 0},
    };
    for (const Case& c : cases) {
        const double share = DarkBeyond(c.pic, e, 30, 8);
        EXPECT_GE(share, c.low) << c.what;
        EXPECT_LE(share, c.high) << c.what;
    }
    // Rings wholly outside the picture: nothing to read.
    EXPECT_EQ(DarkBeyond(disc, Ellipse{-500, -500, r, r, 0}, 30, 8), 1.0);
}

// Spokes from `from` out of (cx, cy) to the picture's edge.
Picture WithSpokes(Picture pic, double cx, double cy, double from, double width, double level,
                   std::initializer_list<double> degrees) {
    return WithStrips(std::move(pic), cx, cy, from, std::numeric_limits<double>::infinity(), width, level, degrees);
}

// The share darker than the inside beyond an outline: none round a pupil in
// its iris, none where the dark lines are less than a clear step darker
// than the inside, and none where they reach only the nearer ring (the rest
// of a pupil beyond a fit of part of it); where lines a clear step darker
// run on, the smaller share of the rings at 1.3 and 1.6 times the outline
// they cross (two spokes 6 px wide: 2 of the 64 points each on both rings;
// two bars 8 px wide through the centre cross each ring twice).
TEST(DarkerBeyond, IsTheShareOfTheNearerRingsAClearStepDarkerThanTheInside) {
    using ellipse_detail::DarkerBeyond;
    using ellipse_detail::Ellipse;
    const double cx = 160.3, cy = 120.6, r = 20;
    const Ellipse e{cx, cy, r, r, 0};
    const Picture disc = DiscInIris(320, 240, cx, cy, r, 180, 120, 30);
    struct Case {
        const char* what;
        Picture pic;
        double share;
    };
    const Case cases[] = {
        {"pupil in its iris", disc, 0},
        {"spokes as dark as the inside", WithSpokes(disc, cx, cy, r, 6, 30, {70, 110}), 0},
        {"spokes less than a clear step darker", WithSpokes(disc, cx, cy, r, 6, 30 - 7, {70, 110}), 0},
        {"darker bars to the nearer ring only", WithBars(disc, cx, cy, 8, 1.45 * r, 10, {20, 110}), 0},
        {"two darker spokes running on", WithSpokes(disc, cx, cy, r, 6, 10, {70, 110}), 4.0 / 64},
        {"two darker bars running on", WithBars(disc, cx, cy, 8, 200, 10, {20, 110}), 8.0 / 64},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DarkerBeyond(c.pic, e, 30, 8), c.share) << c.what;
    // Rings wholly outside the picture: nothing darker seen.
    EXPECT_EQ(DarkerBeyond(disc, Ellipse{-500, -500, r, r, 0}, 30, 8), 0.0);
}

// Two spokes 6 px wide hanging down from a pupil's rim (lashes from the
// blob their crossing makes on a closed lid): as dark as the pupil they
// leave its confidence nearly whole; 20 levels (2.5 clear steps) darker
// they cover 4 / 64 of both nearer rings, and the confidence falls to
// 1 - 10 (0.0625 - 0.03) = 0.675 of that. Pinned from both sides: a pupil
// 98 levels dark stays just over the threshold with the darker spokes (at
// 0.47), one 100 levels dark becomes "no pupil" (0.63 with spokes as dark
// as it).
TEST(FindPupils, LashesDarkerThanThePupilRunningOnLowerTheConfidence) {
    PupilEllipseWorkspace ws;
    const double cx = 160.3, cy = 120.6, r = 20;
    auto conf = [&](int pupil, int lashes) {
        const auto result =
            FindPupils(WithSpokes(DiscInIris(320, 240, cx, cy, r, 180, 120, pupil), cx, cy, r, 6, lashes, {70, 110}), ws);
        if (result.pupils.empty()) return 0.0;
        EXPECT_NEAR(result.pupils[0].ellipse.centreX, cx, 0.1) << pupil;
        EXPECT_NEAR(result.pupils[0].ellipse.centreY, cy, 0.1) << pupil;
        EXPECT_NEAR(result.pupils[0].ellipse.radius, r, 0.1) << pupil;
        return result.pupils[0].ellipse.confidence;
    };
    for (int pupil : {30, 90, 94, 98}) {
        const double same = conf(pupil, pupil), darker = conf(pupil, pupil - 20);
        EXPECT_NEAR(darker, 0.675 * same, 0.01) << pupil;
        EXPECT_GE(darker, kPupilEllipseMinConfidence) << pupil;
    }
    EXPECT_LT(conf(98, 78), 0.48);
    EXPECT_NEAR(conf(100, 100), 0.63, 0.01);
    EXPECT_EQ(conf(100, 80), 0.0);
}

// A narrow almond-shaped slit between the lids (half height `halfH` at its
// middle, half width 40, edges blurred over 3 px) on skin of 120, the iris
// (level `iris`) filling it, a round pupil of radius 5 and level `pupil` in
// the slit's left part (none when `pupil` is 0), and a band of dark hair 24
// rows high along the top (so the pupil is not the darkest thing there).
// The lids hide the iris above and below the pupil: its limbus hardly shows.
Picture PupilInASlit(double halfH, double iris, double pupil) {
    constexpr int kSide = 128, kHair = 24;
    constexpr double kCx = 64, kCy = 64, kHalfW = 40, kSkin = 120, kBlur = 3, kPupilX = 40, kPupilR = 5;
    Picture pic(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double u = (x - kCx) / kHalfW;
            const double h = u * u < 1 ? halfH * std::sqrt(1 - u * u) : 0;
            const double inSlit = std::clamp((h - std::abs(y - kCy)) / kBlur + 0.5, 0.0, 1.0);
            const double inPupil =
                pupil > 0 ? std::clamp(kPupilR + 0.5 - std::hypot(x - kPupilX, y - kCy), 0.0, 1.0) : 0.0;
            const double v = y < kHair ? 30 : kSkin + (iris - kSkin) * inSlit + (pupil - iris) * inPupil * inSlit;
            const int g = static_cast<int>(std::lround(v));
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    return pic;
}

// A small pupil in the corner of a narrow slit: no limbus shows round it,
// but the iris beside it along the slit is lighter on both sides (by 25 and
// 21 levels, about 3 and 2.6 clear steps), and that stands for the limbus
// (both were "no pupil" at 0.38 and 0.39 without it). An iris beside it
// lighter by only 18 levels (2.25 steps) is not enough, and a closed lid's
// slit as dark as the pupil all along gives no pupil.
TEST(FindPupilEllipse, ASmallPupilInANarrowSlitIsFoundAndAClosedSlitIsNot) {
    struct Case {
        const char* name;
        double halfH, iris, pupil;
        double confidence;  // 0: no pupil
    };
    const Case cases[] = {
        {"a pupil 25 levels darker than the iris", 7, 95, 70, 0.55},
        {"a pupil 21 levels darker than the iris", 7, 95, 74, 0.47},
        {"a pupil 18 levels darker than the iris", 7, 95, 77, 0},
        {"a closed lid's slit", 3, 70, 0, 0},
    };
    PupilEllipseWorkspace ws;
    for (const Case& c : cases) {
        const auto p = FindPupilEllipse(PupilInASlit(c.halfH, c.iris, c.pupil), ws);
        if (c.confidence == 0) {
            EXPECT_FALSE(p.has_value()) << c.name << ": " << p->confidence;
            continue;
        }
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_NEAR(p->centreX, 40, 0.05) << c.name;
        EXPECT_NEAR(p->centreY, 64, 0.05) << c.name;
        EXPECT_NEAR(p->radius, 5, 0.05) << c.name;
        EXPECT_NEAR(p->confidence, c.confidence, 0.01) << c.name;
    }
}

TEST(FindPupilEllipse, ClosedEyesGiveNoPupil) {
    PupilEllipseWorkspace ws;
    int detections = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        const auto lp = synth::Generate(Kind::Closed, seed);
        ASSERT_TRUE(lp.pupils.empty());
        detections += FindPupilEllipse(lp.picture, ws).has_value();
    }
    EXPECT_EQ(detections, 0);
}

// Two dark bars 8 px wide across a pupil: across its rim only (lashes over
// the iris) they leave the confidence as it is; running on across the
// picture they cover an eighth of the ring at twice the outline, and the
// confidence falls to 1 - 4 (0.125 - 0.06) = 0.74 of it. A pupil 100 levels
// dark is found at 0.59 with the short bars and becomes "no pupil" with the
// long ones; one at 94 stays a pupil either way.
TEST(FindPupils, DarkBarsRunningOnPastTheOutlineLowerTheConfidence) {
    PupilEllipseWorkspace ws;
    const double cx = 160.3, cy = 120.6, r = 20;
    auto conf = [&](int pupil, double reach) {
        const auto result =
            FindPupils(WithBars(DiscInIris(320, 240, cx, cy, r, 180, 120, pupil), cx, cy, 8, reach, pupil, {20, 110}), ws);
        if (result.pupils.empty()) return 0.0;
        EXPECT_NEAR(result.pupils[0].ellipse.centreX, cx, 0.1) << pupil;
        EXPECT_NEAR(result.pupils[0].ellipse.radius, r, 0.1) << pupil;
        return result.pupils[0].ellipse.confidence;
    };
    for (int pupil : {30, 90, 94}) {
        const double rim = conf(pupil, 1.2 * r), long_ = conf(pupil, 200);
        EXPECT_NEAR(long_, 0.74 * rim, 0.01) << pupil;
        EXPECT_GE(long_, kPupilEllipseMinConfidence) << pupil;
    }
    EXPECT_NEAR(conf(100, 1.2 * r), 0.59, 0.01);
    EXPECT_EQ(conf(100, 200), 0.0);
}

// Where lashes cross on a closed lid their dark lines run on outwards past
// the blob they make together, darker than it: of seeds 1 to 40 none is
// taken for a pupil (8 were before the dark beyond the outline counted
// against it, 4 before the lashes darker than the blob did).
TEST(FindPupilEllipse, CrossingLashesOnAClosedLidAreNoPupil) {
    PupilEllipseWorkspace ws;
    int detections = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        detections += FindPupilEllipse(synth::Generate(Kind::Closed, seed).picture, ws).has_value();
    }
    EXPECT_EQ(detections, 0);
}

// Every pupil answered is at least as confident as the "no pupil" threshold,
// on closed eyes and colour photographs too (where an unclear iris gives its
// centre a confidence of 0: that is no pupil, not an answer).
TEST(FindPupils, NoPupilIsAnsweredBelowTheThreshold) {
    PupilEllipseWorkspace ws;
    for (const Kind kind : {Kind::Closed, Kind::Photo}) {
        for (std::uint64_t seed = 30; seed <= 36; ++seed) {
            const auto result = FindPupils(synth::Generate(kind, seed).picture, ws);
            for (const EllipsePupil& p : result.pupils) {
                EXPECT_GE(p.ellipse.confidence, kPupilEllipseMinConfidence)
                    << synth::KindName(kind) << " seed " << seed;
            }
        }
    }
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

namespace velmora {
namespace {

// FindPupils: the list of pupils, the search options, the iris, two eyes.

TEST(FindPupils, OneEyeGivesOnePupilAndFindPupilEllipseGivesIt) {
    PupilEllipseWorkspace ws;
    const Picture pic = DiscInIris(320, 240, 150.5, 110.25, 20, 180, 120, 20);
    const auto result = FindPupils(pic, ws);
    ASSERT_EQ(result.pupils.size(), 1u);
    const EllipsePupil& p = result.pupils[0];
    EXPECT_FALSE(p.fromIris);
    EXPECT_NEAR(p.outlineVisible, 1.0, 1e-9);
    EXPECT_NEAR(p.contrast, 100, 3);
    EXPECT_NEAR(p.ringBrighter, 1.0, 1e-9);
    const auto single = FindPupilEllipse(pic, ws);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->centreX, p.ellipse.centreX);
    EXPECT_EQ(single->radius, p.ellipse.radius);
    EXPECT_EQ(single->confidence, p.ellipse.confidence);
}

// A restricted search looks only inside its region and radius range.
// The disc of the window tests: centre (400.5, 300.25), radius 20.
Picture WindowDisc() { return DiscInIris(640, 480, 400.5, 300.25, 20, 180, 120, 20); }
void ExpectTheWindowDisc(const PupilEllipse& p) {
    EXPECT_NEAR(p.centreX, 400.5, 0.1);
    EXPECT_NEAR(p.centreY, 300.25, 0.1);
    EXPECT_NEAR(p.radius, 20, 0.1);
}

TEST(FindPupils, RegionAndRadiusRangeRestrictTheSearch) {
    PupilEllipseWorkspace ws;
    const Picture pic = WindowDisc();
    struct Case {
        int x, y, w, h;
        double minR, maxR;
        bool found;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, true},              // the whole picture
        {300, 200, 200, 200, 0, 0, true},      // a window round the pupil
        {0, 0, 250, 250, 0, 0, false},         // a window elsewhere
        {300, 200, 100000, 100000, 0, 0, true},  // clipped to the picture
        {-50, -50, 700, 700, 0, 0, true},
        {0, 0, 0, 0, 15, 25, true},            // radii round the pupil's
        {0, 0, 0, 0, 25, 40, false},           // larger radii only
        {0, 0, 0, 0, 5, 15, false},            // smaller radii only
        {300, 200, 200, 200, 15, 25, true},
        {0, 0, 0, 0, 30, 20, false},           // an empty range
    };
    for (const Case& c : cases) {
        PupilSearchOptions o;
        o.regionX = c.x;
        o.regionY = c.y;
        o.regionWidth = c.w;
        o.regionHeight = c.h;
        o.minRadius = c.minR;
        o.maxRadius = c.maxR;
        const auto result = FindPupils(pic, ws, o);
        ASSERT_EQ(result.pupils.size(), c.found ? 1u : 0u) << c.x << "," << c.y << " " << c.minR << ".." << c.maxR;
        if (c.found) {
            ExpectTheWindowDisc(result.pupils[0].ellipse);
        }
    }
}

// Where the pupil is expected (a tracker's last frame) only speeds the
// search: the same outline when it is there, the pupil found all the same
// when the expectation is wrong or meaningless.
TEST(FindPupils, AnExpectedPupilGivesTheSameOutlineAndAWrongOneIsHarmless) {
    PupilEllipseWorkspace ws;
    const Picture pic = WindowDisc();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x, y, r;
    } cases[] = {
        {400.5, 300.25, 20},  // right there
        {403, 298, 17},       // where it was a frame ago
        {400, 300, 60},       // its centre, the iris's size
        {100, 400, 20},       // where there is nothing
        {nan, 300, 20},       // no place at all
        {400, 300, nan},
        {400, 300, -5},
        {400, 300, 1e300},    // absurd sizes and places
        {1e300, -1e300, 20},
        {400, 300, 1e-300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r " << c.r);
        for (const bool window : {false, true}) {
            PupilSearchOptions o;
            if (window) {
                o.regionX = 340;
                o.regionY = 240;
                o.regionWidth = o.regionHeight = 121;
                o.minRadius = 14;
                o.maxRadius = 26;
            }
            o.expectX = c.x;
            o.expectY = c.y;
            o.expectRadius = c.r;
            const auto result = FindPupils(pic, ws, o);
            ASSERT_EQ(result.pupils.size(), 1u);
            ExpectTheWindowDisc(result.pupils[0].ellipse);
        }
    }
}

// Two pupils in one picture, the right one fainter: the search answers the
// darker, an expectation at the fainter one (a tracker following it) keeps
// to it, in the whole picture and in a window holding both.
TEST(FindPupils, AnExpectedPupilIsFollowedWhereTwoCouldBe) {
    PupilEllipseWorkspace ws;
    const Picture left = DiscInIris(640, 480, 200.5, 240.25, 20, 180, 120, 20);
    const Picture right = DiscInIris(640, 480, 440.5, 240.25, 18, 180, 120, 45);
    Picture pic(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int g = std::min(left.row(y)[3 * x], right.row(y)[3 * x]);
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "whole");
        PupilSearchOptions o;
        if (window) {
            o.regionX = 120;
            o.regionY = 150;
            o.regionWidth = 420;
            o.regionHeight = 180;
        }
        const auto found = FindPupils(pic, ws, o);
        ASSERT_FALSE(found.pupils.empty());
        EXPECT_NEAR(found.pupils[0].ellipse.centreX, 200.5, 0.1);
        o.expectX = 441;
        o.expectY = 239;
        o.expectRadius = 19;
        const auto followed = FindPupils(pic, ws, o);
        ASSERT_FALSE(followed.pupils.empty());
        EXPECT_NEAR(followed.pupils[0].ellipse.centreX, 440.5, 0.1);
        EXPECT_NEAR(followed.pupils[0].ellipse.centreY, 240.25, 0.1);
        EXPECT_NEAR(followed.pupils[0].ellipse.radius, 18, 0.1);
    }
}

// A pupil beside a darker one, the right one ever longer so that its
// confidence falls: a tracker's expectation keeps to it exactly while it is
// confident enough for the tracker to take; below that, the search looks
// elsewhere in the picture and answers the left one.
TEST(FindPupils, AnExpectedPupilIsTakenFromTheTrackersConfidence) {
    PupilEllipseWorkspace ws;
    const Picture left = DiscInIris(640, 480, 200.5, 240.25, 20, 180, 120, 20);
    bool above = false, below = false;
    for (const double aspect : {1.0, 1.9, 2.0, 2.05, 2.1, 2.2, 2.3}) {
        SCOPED_TRACE(testing::Message() << "aspect " << aspect);
        // The right pupil: semi-axes 14 x aspect across, 14 up and down, in
        // an iris of radius 40.
        const double a = 14 * aspect, b = 14;
        Picture right(640, 480), both(640, 480);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const double dx = x - 440.5, dy = y - 240.25;
                const double rho = std::sqrt(dx * dx / (a * a) + dy * dy / (b * b));
                const double inPupil = std::clamp(0.5 - (rho - 1) * b, 0.0, 1.0);
                const double inIris = std::clamp(40.5 - std::hypot(dx, dy), 0.0, 1.0);
                const int g = static_cast<int>(std::lround(180 - 60 * inIris - 75 * inPupil));
                right.setPixel(x, y, RGB(g, g, g));
                const int l = std::min<int>(g, left.row(y)[3 * x]);
                both.setPixel(x, y, RGB(l, l, l));
            }
        }
        const auto alone = FindPupils(right, ws);
        ASSERT_EQ(alone.pupils.size(), 1u);
        const double confidence = alone.pupils[0].ellipse.confidence;
        PupilSearchOptions o;
        o.expectX = 441;
        o.expectY = 239;
        o.expectRadius = 0.5 * (a + b);
        const auto followed = FindPupils(both, ws, o);
        ASSERT_FALSE(followed.pupils.empty());
        const bool taken = confidence >= kPupilEllipseExpectedConfidence;
        EXPECT_NEAR(followed.pupils[0].ellipse.centreX, taken ? 440.5 : 200.5, 0.1) << confidence;
        above = above || (taken && confidence < 0.7);
        below = below || (!taken && confidence >= kPupilEllipseMinConfidence);
    }
    // The shapes reach both sides of the threshold.
    EXPECT_TRUE(above);
    EXPECT_TRUE(below);
}

// Colour close-ups give the iris round the pupil, and the pupil-to-iris
// ratio from both: all but one of the seeds whose iris shows its left and
// right sides (the arcs the limbus is read on) in the picture.
TEST(FindPupils, ColourEyesGiveTheirIris) {
    PupilEllipseWorkspace ws;
    for (Kind k : {Kind::Brown, Kind::Blue, Kind::Green}) {
        int shown = 0, found = 0;
        for (std::uint64_t seed = 1; seed <= 9; ++seed) {
            const auto lp = synth::Generate(k, seed);
            const auto& l = lp.pupils[0];
            if (l.irisCx - l.irisR < 0 || l.irisCx + l.irisR > lp.picture.width() - 1 ||
                l.irisCy - 0.5 * l.irisR < 0 || l.irisCy + 0.5 * l.irisR > lp.picture.height() - 1)
                continue;
            ++shown;
            const auto result = FindPupils(lp.picture, ws);
            ASSERT_EQ(result.pupils.size(), 1u) << synth::KindName(k) << " " << seed;
            const EllipsePupil& p = result.pupils[0];
            if (!p.iris) continue;
            ++found;
            EXPECT_LE(std::hypot(p.iris->centreX - l.irisCx, p.iris->centreY - l.irisCy), 0.1 * l.irisR)
                << synth::KindName(k) << " " << seed;
            EXPECT_NEAR(p.iris->radius, l.irisR, 0.1 * l.irisR) << synth::KindName(k) << " " << seed;
            EXPECT_GT(p.iris->confidence, 0.0);
            EXPECT_LE(p.iris->confidence, 1.0);
            ASSERT_TRUE(p.pupilToIris().has_value());
            EXPECT_DOUBLE_EQ(*p.pupilToIris(), p.ellipse.radius / p.iris->radius);
        }
        EXPECT_GE(shown, 3) << synth::KindName(k);
        EXPECT_GE(found, shown - 1) << synth::KindName(k);
    }
    // Gray pictures have no colour path: no iris.
    const auto gray = FindPupils(DiscInIris(320, 240, 150.5, 110.25, 20, 180, 120, 20), ws);
    ASSERT_EQ(gray.pupils.size(), 1u);
    EXPECT_FALSE(gray.pupils[0].iris.has_value());
    EXPECT_FALSE(gray.pupils[0].pupilToIris().has_value());
}

// A very dark brown iris whose pupil does not show: the iris's centre with a
// low confidence, rather than nothing.
// A very dark iris on the white of the eye, the pupil drawn in the iris's
// own colour, in a w x h skin-coloured picture.
Picture DarkIrisEye(int w, int h, double cx, double cy, double irisR) {
    Picture pic(w, h);
    const double eyeHalfHeight = 1.4 * irisR, eyeHalfWidth = 3.3 * irisR;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double inIris = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
            const double inEye = std::clamp(eyeHalfHeight + 0.5 - std::abs(y - cy), 0.0, 1.0) *
                                 std::clamp(eyeHalfWidth + 0.5 - std::abs(x - cx), 0.0, 1.0);
            double r = 205, g = 160, b = 135;
            r += (230 - r) * inEye;
            g += (225 - g) * inEye;
            b += (220 - b) * inEye;
            r += (50 - r) * inIris;
            g += (34 - g) * inIris;
            b += (26 - b) * inIris;
            SetRounded(pic, x, y, r, g, b);
        }
    }
    return pic;
}

// The answer's confidence is that of a pupil seen (0.6 to 0.65) when the
// limbus shows on both sides, and lower (at most 0.55) when a shadow over
// the corner of the eye darkens one side as much as the iris: the iris is
// then placed from one side only.
TEST(FindPupils, VeryDarkIrisWithoutAVisiblePupilGivesTheIrisCentre) {
    const double cx = 160.4, cy = 118.7, irisR = 40;
    const struct {
        const char* what;
        bool shadow;
        double low, high;  // the confidence's range
    } cases[] = {{"white both sides", false, 0.6, 0.65}, {"a shadow on the right", true, 0.45, 0.55}};
    PupilEllipseWorkspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic = DarkIrisEye(320, 240, cx, cy, irisR);
        if (c.shadow) {
            for (int y = 0; y < pic.height(); ++y) {
                for (int x = static_cast<int>(cx + irisR) + 2; x < pic.width(); ++x) pic.setPixel(x, y, RGB(45, 34, 30));
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        EXPECT_TRUE(p.fromIris);
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_NEAR(p.iris->centreX, cx, 0.5);
        EXPECT_NEAR(p.iris->centreY, cy, 1.0);
        EXPECT_NEAR(p.iris->radius, irisR, 1.0);
        EXPECT_NEAR(p.ellipse.centreX, p.iris->centreX, 1e-9);
        EXPECT_NEAR(p.ellipse.centreY, p.iris->centreY, 1e-9);
        EXPECT_GE(p.ellipse.confidence, std::max(c.low, kPupilEllipseMinConfidence));
        EXPECT_LE(p.ellipse.confidence, c.high);
    }
}

// An eye turned to the side shows its iris narrower across than high; the
// lids cut its top and bottom, one further in than the other. The iris's
// centre (answered as the pupil's: the pupil is drawn in the iris's colour)
// is where its side arcs are widest, not the middle of the arcs the lids
// leave (a circle through them lies 4.5 px off in the first two cases, 1.2 px
// in the third). An eye turned up or down a little as well tilts the iris's
// long axis: an upright ellipse through the arcs then lies off too (about
// 7 px in the tilted cases). The edges where the lids cross the iris are
// the lids', not the limbus's (kept, they pull the first two cases over
// 2 px off). A round iris under uneven lids stays where it is.
TEST(FindPupils, ATurnedEyesIrisIsCentredWhereItsSidesAreWidest) {
    const double cx = 160.4, cy = 121.3;
    const struct {
        const char* what;
        double across, down;    // the iris's semi-axes
        double lidTop, lidLow;  // how far above and below its centre the lids are
        double tilt;            // of the long axis from the vertical, radians
        double toleranceX;      // of the centre across
        double tolerance;       // of the centre's height
    } cases[] = {
        {"turned, the upper lid far down", 34, 44, 24, 40, 0, 0.2, 1.7},
        {"turned, the lower lid far up", 34, 44, 40, 28, 0, 0.2, 1.4},
        {"turned, the upper lid a little down", 34, 44, 32, 40, 0, 0.2, 0.5},
        {"turned and tilted, the upper lid far down", 34, 46, 22, 42, 0.25, 0.6, 2.5},
        {"turned and tilted the other way, the lower lid far up", 34, 46, 42, 24, -0.25, 0.5, 1.6},
        {"round, the upper lid far down", 40, 40, 24, 36, 0, 0.2, 0.6},
    };
    PupilEllipseWorkspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(320, 240);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double ct = std::cos(c.tilt), st = std::sin(c.tilt);
                const double u = (ct * (x - cx) + st * (y - cy)) / c.across;
                const double v = (ct * (y - cy) - st * (x - cx)) / c.down;
                const double inIris = std::clamp((1 - std::hypot(u, v)) * 0.5 * (c.across + c.down) + 0.5, 0.0, 1.0);
                const double inEye = std::clamp(std::min(y - (cy - c.lidTop), cy + c.lidLow - y) + 0.5, 0.0, 1.0) *
                                     std::clamp(3.3 * c.across + 0.5 - std::abs(x - cx), 0.0, 1.0);
                double r = 205, g = 160, b = 135;
                r += (230 - r) * inEye;
                g += (225 - g) * inEye;
                b += (220 - b) * inEye;
                r += (50 - r) * inIris * inEye;
                g += (34 - g) * inIris * inEye;
                b += (26 - b) * inIris * inEye;
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        EXPECT_TRUE(p.fromIris);
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_NEAR(p.iris->centreX, cx, c.toleranceX);
        EXPECT_NEAR(p.iris->centreY, cy, c.tolerance);
        EXPECT_NEAR(p.ellipse.centreY, p.iris->centreY, 1e-9);
    }
}

// A very dark iris in dim light, its limbus soft (blurred over 5 pixels),
// in a close-up cropped round the eye: the limbus rises less than a clear
// one, too little alone to vouch for a pupil nobody saw. With the iris
// whole across and the white of the eye on both sides its centre is
// answered, at the lowest confidence; with a shadow over the corner of the
// eye on one side, nothing is.
TEST(FindPupils, AFaintLimbusWholeAcrossACloseUpPlacesThePupil) {
    const int w = 176, h = 128;
    const double cx = 88.4, cy = 64.3, irisR = 40;
    PupilEllipseWorkspace ws;
    for (const bool shadow : {false, true}) {
        SCOPED_TRACE(shadow ? "a shadow on the right" : "white both sides");
        Picture pic(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double inIris = std::clamp((irisR + 2.5 - d) / 5, 0.0, 1.0);
                // Dim sclera (or the shadow), the iris over it, lids over the
                // iris's top and bottom.
                const bool dark = shadow && x > cx + irisR + 2;
                double r = dark ? 45 : 78, g = dark ? 34 : 68, b = dark ? 30 : 52;
                r += (40 - r) * inIris;
                g += (30 - g) * inIris;
                b += (26 - b) * inIris;
                if (y < cy - 0.8 * irisR || y > cy + 0.85 * irisR) {
                    r = 120;
                    g = 84;
                    b = 64;
                }
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        if (shadow) {
            EXPECT_TRUE(result.pupils.empty());
            continue;
        }
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        EXPECT_TRUE(p.fromIris);
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_LT(p.iris->confidence, 0.5);
        EXPECT_NEAR(p.ellipse.centreX, cx, 0.5);
        EXPECT_NEAR(p.ellipse.centreY, cy, 0.5);
        EXPECT_NEAR(p.ellipse.confidence, 0.46, 1e-9);
    }
}

// A window's reflection over the pupil and most of the iris leaves dark
// pieces of the iris between its panes and the limbus; each piece has a rim
// as strong as a small iris's. The iris is the limbus round them, and with
// the pupil hidden its centre places the pupil.
TEST(FindPupils, AWindowsReflectionOverTheIrisLeavesTheWholeIris) {
    const double cx = 240.4, cy = 180.7, irisR = 80;
    // Panes of three quarters of the window's light (the piece's rim against
    // them rises less than the limbus) and of all of it (as much).
    for (int light : {3, 4}) {
        Picture pic = DarkIrisEye(480, 360, cx, cy, irisR);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double dx = x - cx, dy = y - cy;
                if (std::hypot(dx, dy) > irisR - 1) continue;
                const bool pane = dx > -0.55 * irisR && dx < 0.75 * irisR && dy > -0.6 * irisR && dy < 0.35 * irisR;
                const bool bar = std::abs(dx - 0.1 * irisR) < 3 || std::abs(dy + 0.12 * irisR) < 3;
                Colour c = std::hypot(dx, dy) < 0.4 * irisR ? RGB(14, 12, 12) : pic.pixel(x, y);
                if (pane && !bar) {
                    // `light` quarters of the window's light, the rest what lies under it.
                    const auto mix = [light](int under, int window) {
                        return (under * (4 - light) + window * light + 2) / 4;
                    };
                    c = RGB(mix(c & 0xFF, 200), mix((c >> 8) & 0xFF, 200), mix((c >> 16) & 0xFF, 205));
                }
                pic.setPixel(x, y, c);
            }
        }
        PupilEllipseWorkspace ws;
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u) << light;
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value()) << light;
        EXPECT_NEAR(p.iris->centreX, cx, 0.5) << light;
        EXPECT_NEAR(p.iris->centreY, cy, 0.5) << light;
        EXPECT_NEAR(p.iris->radius, irisR, 0.6) << light;
        EXPECT_TRUE(p.fromIris) << light;
        EXPECT_NEAR(p.ellipse.centreX, cx, 0.5) << light;
        EXPECT_NEAR(p.ellipse.centreY, cy, 0.5) << light;
    }
}

// Three quarters of a window's light over the middle of a very dark iris,
// reaching its right side, leaving a dark crescent on its left: the crescent
// rises like a small iris of its own (the limbus on one side, the
// reflection's edge on the other), a little over a quarter of the iris's
// radius when the crescent is half the radius wide. The iris round it is
// found all the same.
TEST(FindPupils, AWindowsReflectionLeavingACrescentOfTheIrisLeavesTheWholeIris) {
    const double cx = 240.4, cy = 180.7, irisR = 80;
    for (const double paneLeft : {-0.4, -0.5}) {
        SCOPED_TRACE(paneLeft);
        Picture pic = DarkIrisEye(480, 360, cx, cy, irisR);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double dx = x - cx, dy = y - cy;
                if (std::hypot(dx, dy) > irisR - 1 || dx < paneLeft * irisR || std::abs(dy) > 0.55 * irisR) continue;
                const Colour c = pic.pixel(x, y);
                pic.setPixel(x, y, RGB(((c & 0xFF) + 3 * 200 + 2) / 4, (((c >> 8) & 0xFF) + 3 * 200 + 2) / 4,
                                       (((c >> 16) & 0xFF) + 3 * 205 + 2) / 4));
            }
        }
        PupilEllipseWorkspace ws;
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_NEAR(p.iris->centreX, cx, 0.5);
        EXPECT_NEAR(p.iris->centreY, cy, 0.5);
        EXPECT_NEAR(p.iris->radius, irisR, 0.6);
        EXPECT_TRUE(p.fromIris);
    }
}

// Three quarters of a window's light over a large, very dark iris, from a
// quarter of its width left of its centre to its right side, leaving a
// crescent on its left and a small dark piece by the limbus on its right:
// the piece rises like an iris of its own (the limbus on one side, the
// reflection's edge on the others), its radius a sixth to a tenth of the
// iris's. In an eye turned to the side (the iris taller than wide) a piece
// low on the right lies partly outside the circle through the iris's
// sides. The iris round the piece is found all the same, and its centre
// places the hidden pupil.
TEST(FindPupils, ASmallDarkPieceBesideAWindowsReflectionLeavesTheWholeIris) {
    const double cx = 320.4, cy = 240.7;
    const struct {
        const char* what;
        double across, down;  // the iris's semi-axes
        double from, top, bottom;  // the piece: right of `from`, from `top` to `bottom`, in semi-axes
        double heightTolerance, radiusTolerance;  // a turned iris's circle is wider than it is across
    } pieces[] = {{"a tenth of the radius high", 150, 150, 0.8, -0.1, 0.1, 0.5, 0.6},
                  {"a sixth high", 150, 150, 0.76, -0.16, 0.16, 0.5, 0.6},
                  {"turned, the piece low", 130, 160, 0.45, 0.5, 0.75, 0.6, 2.5}};
    PupilEllipseWorkspace ws;
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.what);
        Picture pic(640, 480);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double u = (x - cx) / piece.across, v = (y - cy) / piece.down;
                const double edge = (1 - std::hypot(u, v)) * 0.5 * (piece.across + piece.down);
                const double inIris = std::clamp(edge + 0.5, 0.0, 1.0);
                const double inEye = std::clamp(1.4 * piece.down + 0.5 - std::abs(y - cy), 0.0, 1.0);
                double r = 205, g = 160, b = 135;
                r += (230 - r) * inEye;
                g += (225 - g) * inEye;
                b += (220 - b) * inEye;
                r += (50 - r) * inIris;
                g += (34 - g) * inIris;
                b += (26 - b) * inIris;
                const bool pane = edge > 1 && u > -0.25 && std::abs(v) < 0.8 &&
                                  !(u > piece.from && v > piece.top && v < piece.bottom);
                if (pane) {
                    r = (r + 3 * 200) / 4;
                    g = (g + 3 * 200) / 4;
                    b = (b + 3 * 205) / 4;
                }
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_NEAR(p.iris->centreX, cx, 0.5);
        EXPECT_NEAR(p.iris->centreY, cy, piece.heightTolerance);
        EXPECT_NEAR(p.iris->radius, piece.across, piece.radiusTolerance);
        EXPECT_TRUE(p.fromIris);
        EXPECT_NEAR(p.ellipse.centreX, p.iris->centreX, 1e-9);
        EXPECT_NEAR(p.ellipse.centreY, p.iris->centreY, 1e-9);
    }
}

// A faint pupil in a very dark iris (the dark search alone does not trust
// it), a little off the iris's centre, partly under panes of half a
// window's light. Over its middle and all its right, every direction from
// near its centre starts under them, and its edge shows only where they end
// inside it (on its left and along the window's bars). Over its upper
// right, the climb from the iris's centre stops at the dark part below
// them, and the whole pupil, though further from the iris's centre, rises
// more. Either way the pupil is seen, not guessed from the iris.
TEST(FindPupils, AFaintPupilUnderAWindowsReflectionIsSeenWhereTheReflectionEnds) {
    const double cx = 240.4, cy = 180.7, irisR = 80, pupilR = 30;
    const struct {
        const char* what;
        double dx, dy;                    // the pupil's centre from the iris's
        double left, right, top, bottom;  // the panes, in pupil radii from its centre
    } cases[] = {{"over its middle and all its right", -4.3, -3.1, -0.5, 1.5, -0.55, 0.55},
                 {"over its upper right, the pupil further off", 5.5, -4.5, -0.3, 1.5, -1.5, 0.3}};
    PupilEllipseWorkspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double pupilX = cx + c.dx, pupilY = cy + c.dy;
        Picture pic = DarkIrisEye(480, 360, cx, cy, irisR);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d > irisR - 2) continue;
                const double inPupil = std::clamp(pupilR + 0.5 - std::hypot(x - pupilX, y - pupilY), 0.0, 1.0);
                double r = 50 - 24 * inPupil, g = 34 - 16 * inPupil, b = 26 - 12 * inPupil;
                const double u = (x - pupilX) / pupilR, v = (y - pupilY) / pupilR;
                const bool bar =
                    std::abs(u - 0.5 * (c.left + c.right)) < 0.06 || std::abs(v - 0.5 * (c.top + c.bottom)) < 0.06;
                if (u > c.left && u < c.right && v > c.top && v < c.bottom && !bar) {
                    r = 0.5 * (r + 190);
                    g = 0.5 * (g + 195);
                    b = 0.5 * (b + 205);
                }
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        EXPECT_FALSE(p.fromIris);
        EXPECT_NEAR(p.ellipse.centreX, pupilX, 0.5);
        EXPECT_NEAR(p.ellipse.centreY, pupilY, 0.5);
        EXPECT_NEAR(p.ellipse.radius, pupilR, 0.5);
    }
}

// Phone photos of a turned eye (its iris taller than wide) whose window
// reflection leaves a dark piece of the very dark iris up or down the side
// of it: the piece touches the limbus with its side arc but its circle
// reaches past the circle through the iris's sides by more than a tenth of
// that circle's radius. The iris round it is found all the same.
TEST(FindPupils, ADarkPieceUpTheSideOfATurnedIrisIsInsideIt) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {1031, 1066}) {
        SCOPED_TRACE(seed);
        const auto lp = synth::Generate(Kind::Photo, seed);
        ASSERT_EQ(lp.pupils.size(), 1u);
        const synth::PupilLabel& l = lp.pupils[0];
        const auto result = FindPupils(lp.picture, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_LT(std::hypot(p.iris->centreX - l.irisCx, p.iris->centreY - l.irisCy), 1.5);
        EXPECT_NEAR(p.iris->radius, l.irisR, 0.1 * l.irisR);
        EXPECT_LT(std::hypot(p.ellipse.centreX - l.cx, p.ellipse.centreY - l.cy), 2);
    }
}

// A small blue eye (a pupil 5 px across in an iris under 9 px): read
// farther across, the pupil's blurred edge rises more on a wider circle
// than on its own; compared read as far across, the pupil's own circle
// stays the answer.
TEST(FindPupils, ASmallPupilsBlurredEdgeGivesNoWiderCircle) {
    const auto lp = synth::Generate(Kind::Blue, 101);
    ASSERT_EQ(lp.pupils.size(), 1u);
    PupilEllipseWorkspace ws;
    const auto result = FindPupils(lp.picture, ws);
    ASSERT_EQ(result.pupils.size(), 1u);
    const PupilEllipse& e = result.pupils[0].ellipse;
    const synth::PupilLabel& l = lp.pupils[0];
    EXPECT_LT(std::hypot(e.centreX - l.cx, e.centreY - l.cy), 0.5);
    EXPECT_NEAR(e.radius, l.r, 0.5);
}

// A window's panes over part of a clear pupil in a brown iris, its left or
// its top: the whole pupil is the answer, not the dark part beside them.
TEST(FindPupils, APupilPartlyUnderAWindowsReflectionIsFoundWhole) {
    const double cx = 240.4, cy = 180.7, irisR = 80, pupilR = 34;
    const struct {
        const char* where;
        double left, right, top, bottom;  // the panes, in pupil radii from its centre
    } panes[] = {{"left", -1.3, -0.1, -0.7, 0.8}, {"top", -0.8, 0.7, -1.3, -0.2}};
    PupilEllipseWorkspace ws;
    for (const auto& w : panes) {
        SCOPED_TRACE(w.where);
        Picture pic = DarkIrisEye(480, 360, cx, cy, irisR);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
                if (d > irisR + 1) continue;
                // A brown iris, its edge blurred over a pixel, and a black pupil.
                const double inIris = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
                const double inPupil = std::clamp(pupilR + 0.5 - d, 0.0, 1.0);
                const Colour was = pic.pixel(x, y);
                double r = GetRValue(was) + (150 - GetRValue(was)) * inIris;
                double g = GetGValue(was) + (92 - GetGValue(was)) * inIris;
                double b = GetBValue(was) + (52 - GetBValue(was)) * inIris;
                r += (14 - r) * inPupil;
                g += (12 - g) * inPupil;
                b += (12 - b) * inPupil;
                const double u = dx / pupilR, v = dy / pupilR;
                const bool bar =
                    std::abs(u - 0.5 * (w.left + w.right)) < 0.06 || std::abs(v - 0.5 * (w.top + w.bottom)) < 0.06;
                if (u > w.left && u < w.right && v > w.top && v < w.bottom && !bar && d < irisR - 2) {
                    // Half the window's light over what lies under it.
                    r = 0.5 * (r + 190);
                    g = 0.5 * (g + 195);
                    b = 0.5 * (b + 205);
                }
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_FALSE(result.pupils.empty());
        const PupilEllipse& e = result.pupils[0].ellipse;
        EXPECT_NEAR(e.centreX, cx, 0.5);
        EXPECT_NEAR(e.centreY, cy, 0.5);
        EXPECT_NEAR(e.radius, pupilR, 0.5);
    }
}

// A window's panes over the upper right of a black pupil that lies a little
// off its iris's centre: the dark part of the pupil left below them is
// outlined by the pupil's own edge and the panes, and its centre lies as
// near the iris's centre as the pupil's. Its outline runs along the masked
// panes, so it is only part of the pupil: the larger circle round it,
// rising nearly as much and as dark inside, is the answer.
TEST(FindPupils, ADarkPartOfAPupilAlongAWindowsReflectionGivesTheWholePupil) {
    const double irisX = 160.4, irisY = 120.6, irisR = 50, pupilR = 18;
    const double cx = irisX + 2, cy = irisY - 1;
    // The panes, in pupil radii from its centre.
    const double left = -0.3, right = 1.4, top = -1.4, bottom = 0.2;
    Picture pic = DarkIrisEye(320, 240, irisX, irisY, irisR);
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            const double d = std::hypot(x - irisX, y - irisY);
            if (d > irisR + 1) continue;
            // A brown iris, its edge blurred over a pixel, and a black pupil.
            const double inIris = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
            const double inPupil = std::clamp(pupilR + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
            const Colour was = pic.pixel(x, y);
            double r = GetRValue(was) + (150 - GetRValue(was)) * inIris;
            double g = GetGValue(was) + (92 - GetGValue(was)) * inIris;
            double b = GetBValue(was) + (52 - GetBValue(was)) * inIris;
            r += (14 - r) * inPupil;
            g += (12 - g) * inPupil;
            b += (12 - b) * inPupil;
            const double u = (x - cx) / pupilR, v = (y - cy) / pupilR;
            const bool bar = std::abs(u - 0.5 * (left + right)) < 0.06 || std::abs(v - 0.5 * (top + bottom)) < 0.06;
            if (u > left && u < right && v > top && v < bottom && !bar && d < irisR - 2) {
                // Three quarters of the window's light over what lies under it.
                r = 0.25 * r + 0.75 * 190;
                g = 0.25 * g + 0.75 * 195;
                b = 0.25 * b + 0.75 * 205;
            }
            SetRounded(pic, x, y, r, g, b);
        }
    }
    PupilEllipseWorkspace ws;
    const auto result = FindPupils(pic, ws);
    ASSERT_FALSE(result.pupils.empty());
    const PupilEllipse& e = result.pupils[0].ellipse;
    EXPECT_NEAR(e.centreX, cx, 0.1);
    EXPECT_NEAR(e.centreY, cy, 0.1);
    EXPECT_NEAR(e.radius, pupilR, 0.1);
}

// Close-ups cropped round the eye (a phone's), the lids cutting off the top
// and bottom of an iris as wide as the picture is high: the pupil and the
// iris are found.
TEST(FindPupils, AnIrisAsWideAsTheCloseUpIsHighIsFound) {
    const int w = 176, h = 128;
    const double cx = 88.4, cy = 66.3;
    PupilEllipseWorkspace ws;
    for (const double share : {0.4, 0.5, 0.55}) {
        SCOPED_TRACE(share);
        const double irisR = share * h, pupilR = 0.4 * irisR;
        Picture pic(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double inIris = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
                const double inPupil = std::clamp(pupilR + 0.5 - d, 0.0, 1.0);
                // Sclera, then the brown iris and the black pupil over it.
                double r = 228 + (150 - 228) * inIris, g = 214 + (92 - 214) * inIris, b = 208 + (52 - 208) * inIris;
                r += (14 - r) * inPupil;
                g += (12 - g) * inPupil;
                b += (12 - b) * inPupil;
                // Lids: skin above and below, over everything.
                if (y < cy - 0.8 * irisR || y > cy + 0.85 * irisR) {
                    r = 200;
                    g = 150;
                    b = 130;
                }
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        EXPECT_NEAR(p.ellipse.centreX, cx, 0.1);
        EXPECT_NEAR(p.ellipse.centreY, cy, 0.1);
        EXPECT_NEAR(p.ellipse.radius, pupilR, 0.1);
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_NEAR(p.iris->centreX, cx, 0.2);
        EXPECT_NEAR(p.iris->centreY, cy, 0.2);
        EXPECT_NEAR(p.iris->radius, irisR, 0.25);
    }
}

// Brown irises of the generator's photographs whose window reflection lies
// over the middle of the pupil: the dark part of the pupil beside the panes
// shows the pupil's own edge on one side and the panes (masked) on the
// others, so it rises as clearly as the whole pupil round it, but lies off
// the iris's centre. The whole pupil is the answer.
TEST(FindPupils, TheDarkPartOfAPupilBesideAReflectionIsNotThePupil) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {8, 73, 100}) {
        SCOPED_TRACE(seed);
        const auto eye = velmora::synth::Generate(Kind::Brown, seed);
        ASSERT_EQ(eye.pupils.size(), 1u);
        const auto result = FindPupils(eye.picture, ws);
        ASSERT_FALSE(result.pupils.empty());
        const PupilEllipse& e = result.pupils[0].ellipse;
        EXPECT_NEAR(e.centreX, eye.pupils[0].cx, 0.15);
        EXPECT_NEAR(e.centreY, eye.pupils[0].cy, 0.15);
        EXPECT_NEAR(e.radius, eye.pupils[0].r, 0.15);
    }
}

// A haze (a dim reflection, too faint to be masked as one) over the top of a
// black pupil in a brown iris leaves its bottom the darkest place: a dark
// piece, clearly outlined, lying well off the iris's centre. A pupil lies
// nearly at the iris's centre, so the piece is not the pupil: the answer is
// the whole pupil when its edge shows through the haze, else the iris's
// centre.
TEST(FindPupils, ADarkPieceOfAPupilUnderAHazeIsNotThePupil) {
    const double cx = 88.4, cy = 64.3, irisR = 40, pupilR = 16;
    const struct {
        double below;     // the haze's lower edge, in pupil radii below its centre
        double strength;  // its share over what lies under it
        bool fromIris;
    } hazes[] = {{0.3, 0.6, false}, {0.3, 0.9, true}, {0.5, 0.9, true}};
    PupilEllipseWorkspace ws;
    for (const auto& h : hazes) {
        SCOPED_TRACE(testing::Message() << h.below << " " << h.strength);
        Picture pic = DarkIrisEye(176, 128, cx, cy, irisR);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d > irisR + 1) continue;
                const double inIris = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
                const double inPupil = std::clamp(pupilR + 0.5 - d, 0.0, 1.0);
                const Colour was = pic.pixel(x, y);
                double r = GetRValue(was) + (150 - GetRValue(was)) * inIris;
                double g = GetGValue(was) + (92 - GetGValue(was)) * inIris;
                double b = GetBValue(was) + (52 - GetBValue(was)) * inIris;
                r += (14 - r) * inPupil;
                g += (12 - g) * inPupil;
                b += (12 - b) * inPupil;
                // The haze, a warm brown, over the pupil down to its lower
                // edge, soft over two pixels.
                const double under = std::clamp((cy + h.below * pupilR - y) / 2 + 0.5, 0.0, 1.0) * inPupil;
                r += h.strength * (130 - r) * under;
                g += h.strength * (90 - g) * under;
                b += h.strength * (60 - b) * under;
                SetRounded(pic, x, y, r, g, b);
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_EQ(p.fromIris, h.fromIris);
        EXPECT_NEAR(p.ellipse.centreX, cx, 0.3);
        EXPECT_NEAR(p.ellipse.centreY, cy, 0.3);
        EXPECT_NEAR(p.ellipse.radius, pupilR, 0.3);
        EXPECT_GE(p.ellipse.confidence, kPupilEllipseMinConfidence);
    }
}

// Generated phone photographs whose window reflection hides all of the
// pupil but a dark piece off the iris's centre, trusted by the dark search
// (in seed 10 the limbus lies beyond the radii an iris round the piece
// would have; in seed 17 the piece's limbus, fitted, is the iris's own).
// The answer is placed at the iris's centre, which the iris found puts
// within a tenth of its radius of the pupil.
TEST(FindPupils, TheDarkPieceOfAPupilInAPhotoIsPlacedAtTheIrissCentre) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {10, 17, 77}) {
        SCOPED_TRACE(seed);
        const auto eye = velmora::synth::Generate(Kind::Photo, seed);
        ASSERT_EQ(eye.pupils.size(), 1u);
        const auto& l = eye.pupils[0];
        const auto result = FindPupils(eye.picture, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_TRUE(p.fromIris);
        EXPECT_NEAR(p.ellipse.centreX, p.iris->centreX, 1e-9);
        EXPECT_NEAR(p.ellipse.centreY, p.iris->centreY, 1e-9);
        EXPECT_LE(std::hypot(p.ellipse.centreX - l.cx, p.ellipse.centreY - l.cy), 0.1 * l.irisR);
        // The dark search saw the pupil: its confidence is that of a pupil
        // seen, not of one placed for an iris alone.
        EXPECT_GT(p.ellipse.confidence, 0.55);
    }
}

// A faint dark disc inside that iris: a pupil of a third of the iris's
// radius is found where it is; one of an eighth, a quarter of the radius off
// the iris's centre, is smaller than any pupil (about 2 mm across in an iris
// of 11.7 mm) and the pupil is placed at the iris's centre instead.
TEST(FindPupils, ADarkSpotTooSmallForAPupilIsNotTheIrissPupil) {
    const double cx = 144.4, cy = 96.7, irisR = 40;
    const struct {
        double share, offset;
        bool seen;
    } cases[] = {{0.33, 0.1, true}, {0.13, 0.25, false}};
    PupilEllipseWorkspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        Picture pic = DarkIrisEye(288, 192, cx, cy, irisR);
        const double sx = cx - c.offset * irisR, sy = cy + 0.3 * c.offset * irisR, r = c.share * irisR;
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double in = std::clamp(r + 0.5 - std::hypot(x - sx, y - sy), 0.0, 1.0);
                if (in <= 0) continue;
                const Colour was = pic.pixel(x, y);
                const auto mix = [&](int v, int to) { return static_cast<int>(std::lround(v + (to - v) * in)); };
                pic.setPixel(x, y, RGB(mix(GetRValue(was), 36), mix(GetGValue(was), 24), mix(GetBValue(was), 18)));
            }
        }
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        if (c.seen) {
            EXPECT_FALSE(p.fromIris);
            EXPECT_NEAR(p.ellipse.centreX, sx, 0.2);
            EXPECT_NEAR(p.ellipse.centreY, sy, 0.2);
            EXPECT_NEAR(p.ellipse.radius, r, 0.2);
        } else {
            EXPECT_TRUE(p.fromIris);
            EXPECT_NEAR(p.ellipse.centreX, p.iris->centreX, 1e-9);
            EXPECT_NEAR(p.ellipse.centreY, p.iris->centreY, 1e-9);
        }
    }
}

// The same eye far too small for the picture (an iris of a fortieth of its
// shorter side, like a clump of lashes on a closed lid): no pupil is placed
// at its centre.
TEST(FindPupils, AnIrisTooSmallForThePictureGivesNoIrisCentredPupil) {
    PupilEllipseWorkspace ws;
    const auto result = FindPupils(DarkIrisEye(640, 480, 320.4, 240.7, 12), ws);
    for (const EllipsePupil& p : result.pupils) EXPECT_FALSE(p.fromIris);
}

// A face crop with both eyes open gives both pupils.
TEST(FindPupils, FacesGiveBothPupils) {
    PupilEllipseWorkspace ws;
    int both = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const auto lp = synth::Generate(Kind::Face, seed);
        ASSERT_EQ(lp.pupils.size(), 2u);
        const auto result = FindPupils(lp.picture, ws);
        if (result.pupils.size() != 2) continue;
        bool near = true;
        for (const auto& l : lp.pupils) {
            const double best = NearestPupil(result, l.cx, l.cy);
            near = near && best <= 2;
        }
        both += near;
        EXPECT_GE(result.pupils[0].ellipse.confidence, result.pupils[1].ellipse.confidence);
    }
    EXPECT_GE(both, 3);
}

// Face crops whose one eye the whole picture's search outlines clearly
// (confidence about 1) and the eye pair's own search of that eye less so
// (0.8): that eye keeps the clearer outline, to a fifth of a pixel.
TEST(FindPupils, TheEyePairKeepsTheClearerOutlineOfAnEye) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {10u, 12u, 64u}) {
        const auto lp = synth::Generate(Kind::Face, seed);
        const auto result = FindPupils(lp.picture, ws);
        ASSERT_EQ(result.pupils.size(), 2u) << "seed " << seed;
        const PupilEllipse& best = result.pupils[0].ellipse;
        EXPECT_GE(best.confidence, 0.95) << "seed " << seed;
        double nearest = 1e9;
        for (const auto& l : lp.pupils) nearest = std::min(nearest, std::hypot(best.centreX - l.cx, best.centreY - l.cy));
        EXPECT_LE(nearest, 0.25) << "seed " << seed;
    }
}

// Face crops whose brows pair up like eyes, with the eyes under them where a
// mouth would be: the eyes are still the pair found. So too where two pieces
// of one brow, over an eye that lies where their mouth would be, make a
// clear face: the eyes, farther apart than a scene's face's eyes can be and
// scoring better, leave the picture to the look for two eyes filling it.
TEST(FindPupils, BrowsOverTheEyesAreNotTakenForThem) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {70u, 106u, 1073u, 1078u, 1144u}) {
        const auto lp = synth::Generate(Kind::Face, seed);
        const auto result = FindPupils(lp.picture, ws);
        ASSERT_EQ(result.pupils.size(), 2u) << "seed " << seed;
        for (const auto& l : lp.pupils) {
            const double best = NearestPupil(result, l.cx, l.cy);
            EXPECT_LE(best, 2.0) << "seed " << seed;
        }
    }
}

// A face in a room (support/face_fixture.h): both pupils are found, to the
// pixel, and neither the knobs beside it (darker against their surround
// than the eyes) nor the brows are taken for the eyes; so too with eyes 0.7
// times as large (narrow eyes: the dark spot each makes is then about 2.5
// pixels in radius, under a 120th of the picture's width).
TEST(FindPupils, AFaceInARoomGivesBothPupils) {
    for (const double eyeScale : {1.0, 0.7}) {
        SCOPED_TRACE(testing::Message() << "eye scale " << eyeScale);
        const Picture pic = test::FaceInARoom(eyeScale);
        PupilEllipseWorkspace ws;
        const auto result = FindPupils(pic, ws);
        ExpectTheFacesEyes(result, 0.1);  // placed to a fraction of a pixel
        // Held to one eye (a video that showed an eye close up), it gives no pair.
        PupilSearchOptions oneEye;
        oneEye.oneEye = true;
        EXPECT_LE(FindPupils(pic, ws, oneEye).pupils.size(), 1u);
    }
}

// The room's face lit from one side: the light falls off across it, each
// level scaled by 1 + k x (x from -1 at the face's left edge to 1 at its
// right, through the middle between the eyes). Its halves are mirror images
// but for the light; the face is still the face, up to the strongest light
// (k 0.6, the left edge at 0.4 of the right's) where its levels alone read
// as unlike halves. The light over each eye pulls its dark centre: the
// pupils are held to 0.2 px and 0.3 px.
TEST(FindPupils, AFaceLitFromOneSideGivesBothPupils) {
    struct Case {
        double light, tolerance;
    };
    for (const Case c : {Case{0.3, 0.2}, Case{0.6, 0.3}}) {
        SCOPED_TRACE(testing::Message() << "light falling off by " << c.light);
        Picture pic = test::FaceInARoom();
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                if (std::hypot((x + 0.5 - 234) / 62, (y + 0.5 - 150) / 84) > 1) continue;
                const int g = static_cast<int>(pic.row(y)[3 * x]);
                const int lit = std::clamp(static_cast<int>(std::lround(g * (1 + c.light * (x + 0.5 - 234) / 62))), 0, 255);
                pic.setPixel(x, y, RGB(lit, lit, lit));
            }
        }
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), c.tolerance);
    }
}

// The room's face with its mouth redrawn: a faint mouth (15 gray levels
// darker than the skin) is enough for a face, and both pupils are found to
// the pixel; with none (the skin's level) the pair is no face.
TEST(FindPupils, AFaceNeedsAMouthButAFaintOneIsEnough) {
    struct Case {
        int mouthLevel;
        std::size_t pupils;
    };
    for (const Case c : {Case{160, 2}, Case{175, 0}}) {
        SCOPED_TRACE(testing::Message() << "mouth level " << c.mouthLevel);
        Picture pic = test::FaceInARoom();
        for (int y = 187; y < 191; ++y) {
            for (int x = 220; x < 248; ++x) pic.setPixel(x, y, RGB(c.mouthLevel, c.mouthLevel, c.mouthLevel));
        }
        PupilEllipseWorkspace ws;
        const auto result = FindPupils(pic, ws);
        ASSERT_EQ(result.pupils.size(), c.pupils);
        for (const auto& p : result.pupils) {
            double best = 1e9;
            for (const test::FacePoint& eye : test::kFaceEyes) best = std::min(best, std::hypot(p.ellipse.centreX - eye.x, p.ellipse.centreY - eye.y));
            EXPECT_LE(best, 0.1);
        }
    }
}

// A lamp's glint on each pupil (1.6 px across, a pixel above its centre and
// up to a pixel to either side): its edges pull the centre of the eye's round
// edges towards it, the dark spot's centre much less; the placed pupils
// stay within 0.8 px.
TEST(FindPupils, AGlintOnAFacesPupilsMovesThemUnderAPixel) {
    for (const double glintX : {-1.0, 0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "glint " << glintX << " px to the right");
        Picture pic = test::FaceInARoom();
        for (const test::FacePoint& eye : test::kFaceEyes) {
            for (int y = 0; y < pic.height(); ++y) {
                for (int x = 0; x < pic.width(); ++x) {
                    if (std::hypot(x - eye.x - glintX, y - eye.y + 1) <= 0.8) pic.setPixel(x, y, RGB(250, 250, 250));
                }
            }
        }
        PupilEllipseWorkspace ws;
        const auto result = FindPupils(pic, ws);
        ExpectTheFacesEyes(result, 0.8);
    }
}

// The same room with a dark oval on the wall, larger than the eyes, that the
// search for one eye takes for a pupil at a confidence between 0.7 and 0.8:
// the face's pupils, found more confidently, are still the answer.
TEST(FindPupils, ALargerDarkOvalLessConfidentThanTheFacesPupilsIsNotTheAnswer) {
    Picture pic = test::FaceInARoom();
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            const double d = std::hypot((x + 0.5 - 330) / (8 * 1.9), (y + 0.5 - 200) / 8);
            if (d <= 2.4) pic.setPixel(x, y, d <= 1 ? RGB(40, 40, 40) : RGB(160, 160, 160));
        }
    }
    PupilEllipseWorkspace ws;
    PupilSearchOptions oneEye;
    oneEye.oneEye = true;
    const auto alone = FindPupils(pic, ws, oneEye);
    ASSERT_EQ(alone.pupils.size(), 1u);
    EXPECT_GE(alone.pupils[0].ellipse.confidence, 0.7);
    EXPECT_LT(alone.pupils[0].ellipse.confidence, 0.8);
    const auto result = FindPupils(pic, ws);
    ExpectTheFacesEyes(result, 0.1);
    for (const auto& p : result.pupils) EXPECT_GT(p.ellipse.confidence, alone.pupils[0].ellipse.confidence);
}

// The same room with a dark disc in a darker ring on a light patch, above
// the face or beside its chin, that the search for one eye takes for a
// pupil at a confidence of 0.8 or more: wider than a face's iris can be
// for these eyes and off the face, it is something in the room, and the
// face's pupils are the answer.
TEST(FindPupils, AConfidentDarkDiscOffTheFaceLeavesTheFacesPupils) {
    for (const double discY : {60.0, 230.0}) {
        SCOPED_TRACE(testing::Message() << "disc at y = " << discY);
        Picture pic = test::FaceInARoom();
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                const double d = std::hypot(x + 0.5 - 340, y + 0.5 - discY);
                if (d <= 35) pic.setPixel(x, y, d <= 10 ? RGB(20, 20, 20) : d <= 23 ? RGB(70, 70, 70) : RGB(220, 220, 220));
            }
        }
        PupilEllipseWorkspace ws;
        PupilSearchOptions oneEye;
        oneEye.oneEye = true;
        const auto alone = FindPupils(pic, ws, oneEye);
        ASSERT_EQ(alone.pupils.size(), 1u);
        EXPECT_GE(alone.pupils[0].ellipse.confidence, 0.8);
        const auto result = FindPupils(pic, ws);
        ExpectTheFacesEyes(result, 0.1);
    }
}

// Phone photos of one eye whose window reflections leave dark pieces of a
// very dark iris: two of them (with the lashes and lid round them) look
// like a small face's pair of eyes, one of them inside the iris found. No
// face's eye lies inside an iris wider than a face's can be: the answer is
// the one eye's pupil, placed from its iris (its height weakly fixed by the
// lids, within 10 px), not two pupils a few pixels wide. In the third, two
// dark spots in the thick lashes beside the iris look like one, closer
// together than the iris is wide: no face's eyes are.
TEST(FindPupils, DarkPiecesOfAPhotosIrisAreNoFacesEyes) {
    PupilEllipseWorkspace ws;
    for (const std::uint64_t seed : {7, 1083, 73}) {
        SCOPED_TRACE(seed);
        const auto lp = synth::Generate(Kind::Photo, seed);
        ASSERT_EQ(lp.pupils.size(), 1u);
        const auto result = FindPupils(lp.picture, ws);
        ASSERT_EQ(result.pupils.size(), 1u);
        const EllipsePupil& p = result.pupils[0];
        ASSERT_TRUE(p.iris.has_value());
        EXPECT_TRUE(p.fromIris);
        const synth::PupilLabel& l = lp.pupils[0];
        EXPECT_LT(std::hypot(p.ellipse.centreX - l.cx, p.ellipse.centreY - l.cy), 10);
        EXPECT_NEAR(p.iris->radius, l.irisR, 0.15 * l.irisR);
    }
}

// Paints `level` over the pixels whose centres (x + 0.5, y + 0.5) satisfy
// `inside`.
template <class Inside>
void Paint(Picture& pic, Inside inside, int level) {
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            if (inside(x + 0.5, y + 0.5)) pic.setPixel(x, y, RGB(level, level, level));
        }
    }
}

// The room's face with something dark and round of its own, a dark disc in
// a darker ring, wider than its irides, that the search for one eye takes
// for a pupil at a confidence of 0.8 or more: dark hair over the forehead,
// a beard beside the mouth. Both lie on the face (a dark round thing off it
// was always something of the room), but on a face laid out so clearly and
// found so surely, neither is an eye of it: the face's pupils are the
// answer.
TEST(FindPupils, SomethingDarkAndRoundOnAClearFaceLeavesItsPupils) {
    struct Case {
        const char* what;
        double x, y;
    };
    const Case cases[] = {
        {"hair over the forehead", 234, 86},
        {"a beard beside the mouth", 200, 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic = test::FaceInARoom();
        Paint(pic, [&](double x, double y) { return std::hypot(x - c.x, y - c.y) <= 13; }, 90);
        Paint(pic, [&](double x, double y) { return std::hypot(x - c.x, y - c.y) <= 9; }, 20);
        PupilEllipseWorkspace ws;
        PupilSearchOptions oneEye;
        oneEye.oneEye = true;
        const auto alone = FindPupils(pic, ws, oneEye);
        ASSERT_EQ(alone.pupils.size(), 1u);
        EXPECT_GE(alone.pupils[0].ellipse.confidence, 0.8);
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
    }
}

// The room's face with a dark spot under each eye where a pair of brows has
// the eyes (2.5 px in radius, 12 px below: the shadows under the eyes; 18 px
// below: the lower rims of glasses): the face round the pair is laid out
// clearly as a face's, and its eyes are still the answer.
TEST(FindPupils, DarkSpotsUnderAClearFacesEyesDoNotMakeThemBrows) {
    for (const double below : {12.0, 18.0}) {
        SCOPED_TRACE(testing::Message() << "spots " << below << " px below the eyes");
        Picture pic = test::FaceInARoom();
        for (const test::FacePoint& eye : test::kFaceEyes) {
            const double sx = eye.x + 0.5, sy = eye.y + 0.5 + below;
            Paint(pic, [&](double x, double y) { return std::hypot(x - sx, y - sy) <= 2.5; }, 75);
        }
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
    }
}

// The room's panel made large, with a dark bar over each knob: to the face
// look a pair of eyes under brows on light, even, symmetric skin, scoring
// better than the face beside it when that face is lit from one side (15 %
// darker at its left edge, 15 % lighter at its right), but with no mouth
// under it. A pair that is no face must not hide the face: its pupils are
// the answer.
TEST(FindPupils, APairWithNoFaceRoundItDoesNotHideTheFace) {
    Picture pic = test::FaceInARoom();
    Paint(pic, [](double x, double y) { return x >= 10 && x < 140 && y >= 20 && y < 170; }, 235);
    for (const double kx : {45.0, 105.0}) {
        Paint(pic, [&](double x, double y) { return std::hypot(x - kx, y - 65) <= 4; }, 10);
        Paint(pic, [&](double x, double y) { return x >= kx - 10 && x < kx + 10 && y >= 48 && y < 52; }, 70);
    }
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            const double across = (x + 0.5 - 234) / 62;
            if (std::hypot(across, (y + 0.5 - 150) / 84) > 1) continue;
            const double v = GetRValue(pic.pixel(x, y)) * (1 + 0.15 * across);
            SetRounded(pic, x, y, v, v, v);
        }
    }
    PupilEllipseWorkspace ws;
    ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
}

// The room's face looking to one side, 2 or 3 px (the irides off the middle
// of the sclera), under upper lids lowered 2 px over the irides' tops: the
// eye's dark spot and the centre of its round edges are both pulled off the
// pupil (by the sclera's uneven sides, by the lid's edge), the centre of the
// eye's darkness round them much less; the placed pupils lie within 0.1 px.
TEST(FindPupils, AFaceLookingAsideUnderLoweredLidsGivesItsPupilsToAFractionOfAPixel) {
    for (const double gaze : {2.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "irides " << gaze << " px to the side");
        Picture pic = test::FaceInARoom();
        for (const test::FacePoint& eye : test::kFaceEyes) {
            const double ex = eye.x + 0.5, ey = eye.y + 0.5, sx = ex - gaze;
            const auto inSclera = [&](double x, double y) { return std::hypot((x - sx) / 10, (y - ey) / 4.5) <= 1; };
            Paint(pic, [&](double x, double y) { return std::hypot((x - ex) / 16, (y - ey) / 6) <= 1; }, 175);
            Paint(pic, inSclera, 215);
            Paint(pic, [&](double x, double y) { return inSclera(x, y) && std::hypot(x - ex, y - ey) <= 4.2; }, 75);
            Paint(pic, [&](double x, double y) { return std::hypot(x - ex, y - ey) <= 1.5; }, 25);
            Paint(pic, [&](double x, double y) { return inSclera(x, y) && y < ey - 2.5; }, 120);
        }
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
    }
}

// The room's face with its eyes in shadowed sockets (gray 155 where the
// skin is 175) and faint irides: the left one 10 or 12 gray levels darker
// than its socket, under one and a half clear steps as a dark spot, the
// right one 18 or 22. The faint eye is looked for beside a clear one on a
// face so clearly laid out as a face's, and both pupils are placed to a
// twentieth of a pixel.
TEST(FindPupils, AFaintEyeBesideAClearOneOnAClearFaceIsFound) {
    struct Case {
        int leftIris, rightIris;  // levels darker than the socket
    };
    for (const Case c : {Case{10, 18}, Case{12, 22}}) {
        SCOPED_TRACE(testing::Message() << "irides " << c.leftIris << " and " << c.rightIris << " darker");
        Picture pic = test::FaceInARoom();
        for (const test::FacePoint& eye : test::kFaceEyes) {
            const double ex = eye.x + 0.5, ey = eye.y + 0.5;
            const int iris = 155 - (ex < 234 ? c.leftIris : c.rightIris);
            Paint(pic, [&](double x, double y) { return std::hypot((x - ex) / 13, (y - ey) / 7) <= 1; }, 155);
            Paint(pic, [&](double x, double y) { return std::hypot(x - ex, y - ey) <= 4.2; }, iris);
            Paint(pic, [&](double x, double y) { return std::hypot(x - ex, y - ey) <= 1.5; }, iris - 10);
        }
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.05);
    }
}

// The room's face with a dark beard under its lower lip, from the mouth's
// line 12 px down, as dark as the mouth (95) or a little lighter (110), 40
// or 28 px wide: the face below the mouth is no lighter than it, but the
// skin above it is; on a face so clearly laid out and found so surely that
// step is its mouth, and both pupils are found.
TEST(FindPupils, AMouthOverABeardIsAFacesMouth) {
    struct Case {
        int level;
        double halfWidth;
    };
    for (const Case c : {Case{95, 20}, Case{110, 14}}) {
        SCOPED_TRACE(testing::Message() << "beard at " << c.level << ", " << 2 * c.halfWidth << " px wide");
        Picture pic = test::FaceInARoom();
        Paint(pic, [&](double x, double y) { return std::abs(x - 234) <= c.halfWidth && y >= 191 && y < 203; }, c.level);
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
    }
}

// The room's face with a dark shadow in each eye's inner corner, between the
// sclera's inner end and the nose (3 or 3.5 px in radius, gray 50 or 60),
// nostrils 34 px under the eyes and a faint mouth: the two corners make a
// pair of dark spots of their own, level, on the face's middle line and
// about 0.6 times as far apart as the eyes, with the nostrils for a mouth
// under them, and their face scores better than the eyes'. But the eyes lie
// just outside them, in a face nearly as clear: both pupils are found, to a
// fraction of a pixel.
TEST(FindPupils, AFacesInnerEyeCornersAreNotItsEyes) {
    struct Case {
        double radius;
        int level;
    };
    for (const Case c : {Case{3, 50}, Case{3, 60}, Case{3.5, 60}}) {
        SCOPED_TRACE(testing::Message() << "corners " << c.radius << " px in radius at " << c.level);
        Picture pic = test::FaceInARoom();
        for (const test::FacePoint& eye : test::kFaceEyes) {
            const double cx = eye.x + 0.5 + (eye.x < 234 ? 11 : -11), cy = eye.y + 1.5;
            Paint(pic, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= c.radius; }, c.level);
        }
        for (const double nx : {227.0, 241.0}) {
            Paint(pic, [&](double x, double y) { return std::hypot((x - nx) / 4, (y - 164) / 2.5) <= 1; }, 90);
        }
        Paint(pic, [](double x, double y) { return x >= 220 && x < 248 && y >= 187 && y < 191; }, 160);
        PupilEllipseWorkspace ws;
        ExpectTheFacesEyes(FindPupils(pic, ws), 0.1);
    }
}

// Two dark round spots, level, with lighter skin between them, that are no
// face's eyes: in a wide picture only an eighth of its width apart (two
// eyes filling a picture are at least a quarter of it apart, and a face in
// a scene shows no face round these), they are not both answered; near the
// top of a close-up of a closed lid, nearly half its width apart over the
// lid's dark lash line (to the face look a pair of eyes over a mouth, but
// farther apart than a scene's face's eyes are), no pupil is answered.
TEST(FindPupils, TwoDarkSpotsWhereNoFacesEyesCanBeAreNotAPair) {
    struct Case {
        const char* what;
        int w, h;
        double leftX, rightX, y, r, level;
        bool lashLine;
        std::size_t most;
    };
    const Case cases[] = {
        {"close together in a wide picture", 640, 360, 280, 360, 180, 9, 30, false, 1},
        {"over a closed lid's lash line", 240, 180, 66, 174, 30, 6, 140, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(c.w, c.h);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                double v = 170;
                if (c.lashLine && px >= 40 && px < 200 && py >= 127 && py < 133) v = 80;
                if (std::hypot(px - c.leftX, py - c.y) <= c.r || std::hypot(px - c.rightX, py - c.y) <= c.r) v = c.level;
                const int g = static_cast<int>(std::lround(v));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
        PupilEllipseWorkspace ws;
        EXPECT_LE(FindPupils(pic, ws).pupils.size(), c.most);
    }
}

// Soft dark spots in a row across the picture, each lighter than the
// last, slightly up and down (the blurred crossings of lashes all along a
// closed lid): two eyes filling the picture would stand out among the dark
// spots, these do not, and no pair is answered (one of them at most is
// taken for a pupil alone; before, two of them were a pair).
TEST(FindPupils, ARowOfDarkSpotsAlongAClosedLidIsNoPair) {
    for (const int count : {4, 6, 8, 10}) {
        Picture pic(480, 240);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                double v = 170;
                for (int k = 0; k < count; ++k) {
                    const double sx = 40.3 + k * 400.0 / (count - 1), sy = 120.4 + 10 * std::sin(k * 1.7);
                    v -= 130 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / 50) * (v / 170);
                }
                const int g = static_cast<int>(std::lround(v));
                pic.setPixel(x, y, RGB(g, g, g));
            }
        }
        PupilEllipseWorkspace ws;
        EXPECT_LE(FindPupils(pic, ws).pupils.size(), 1u) << count << " spots";
    }
}


}  // namespace
}  // namespace velmora
