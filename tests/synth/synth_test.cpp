// The synthetic eye generator: deterministic, labels inside the picture and
// within the asked ranges, one frame renderer for moving pupils.

#include <gtest/gtest.h>

#include <cmath>

#include "synth/synth.h"

namespace velmora::synth {
namespace {

TEST(Synth, SameSeedSamePicture) {
    for (Kind k : kAllKinds) {
        const auto a = Generate(k, 77);
        const auto b = Generate(k, 77);
        EXPECT_EQ(a.picture, b.picture) << KindName(k);
        ASSERT_EQ(a.pupils.size(), b.pupils.size());
        const auto c = Generate(k, 78);
        EXPECT_NE(a.picture, c.picture) << KindName(k);
    }
}

TEST(Synth, LabelsFitTheKind) {
    for (Kind k : kAllKinds) {
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            const auto lp = Generate(k, seed);
            const int w = lp.picture.width(), h = lp.picture.height();
            EXPECT_GE(std::min(w, h), 120);
            EXPECT_LE(w, 1280);
            EXPECT_LE(h, 960);
            const std::size_t want = k == Kind::Closed ? 0 : (k == Kind::Face ? 2 : 1);
            ASSERT_EQ(lp.pupils.size(), want) << KindName(k) << " " << seed;
            for (const auto& p : lp.pupils) {
                EXPECT_GE(p.r, 5.0 - 1e-9);
                EXPECT_LE(p.r, 100.0 + 1e-9);
                EXPECT_LE(p.r, std::min(w, h) / 4.0);
                EXPECT_GE(p.cx, 0);
                EXPECT_GE(p.cy, 0);
                EXPECT_LE(p.cx, w - 1);
                EXPECT_LE(p.cy, h - 1);
                EXPECT_NEAR(p.r, 0.5 * (p.semiMajor + p.semiMinor), 1e-9);
                EXPECT_LE(p.semiMajor / p.semiMinor, 2.0 + 1e-9);
            }
        }
    }
}

TEST(Synth, InfraredIsGrayAndColourIsNot) {
    const auto ir = Generate(Kind::Infrared, 5);
    bool gray = true;
    for (int y = 0; y < ir.picture.height(); y += 7) {
        for (int x = 0; x < ir.picture.width(); x += 7) {
            const Colour c = ir.picture.pixel(x, y);
            gray = gray && GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c);
        }
    }
    EXPECT_TRUE(gray);
    const auto brown = Generate(Kind::Brown, 5);
    int coloured = 0;
    for (int y = 0; y < brown.picture.height(); y += 7) {
        for (int x = 0; x < brown.picture.width(); x += 7) {
            const Colour c = brown.picture.pixel(x, y);
            coloured += std::abs(GetRValue(c) - GetBValue(c)) > 20;
        }
    }
    EXPECT_GT(coloured, 10);
}

TEST(Synth, PupilIsDarkerThanItsSurround) {
    for (Kind k : {Kind::Brown, Kind::Blue, Kind::Green, Kind::Dark, Kind::Infrared}) {
        const auto lp = Generate(k, 9);
        const auto& p = lp.pupils.at(0);
        auto maxAt = [&](double x, double y) {
            const Colour c = lp.picture.pixel(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
            return std::max({GetRValue(c), GetGValue(c), GetBValue(c)});
        };
        // Below the centre (lids cover from above), half the minor axis out.
        const int inside = maxAt(p.cx, p.cy + 0.5 * p.semiMinor);
        int outside = 0;
        for (double ang = 0; ang < 6.28; ang += 0.5) {
            outside = std::max(outside, maxAt(p.cx + 1.6 * p.semiMajor * std::cos(ang),
                                              p.cy + 1.6 * p.semiMajor * std::sin(ang)));
        }
        EXPECT_LT(inside + 15, outside) << KindName(k);
    }
}

TEST(Synth, EyeFrameFollowsTheGivenPupil) {
    EyeFrame f;
    f.width = 320;
    f.height = 240;
    f.cx = 140;
    f.cy = 125;
    f.semiMajor = f.semiMinor = 18;
    f.kind = Kind::Infrared;
    f.seed = 3;
    const Picture a = RenderEyeFrame(f);
    EXPECT_EQ(a.width(), 320);
    EXPECT_EQ(a.height(), 240);
    EXPECT_EQ(a, RenderEyeFrame(f));
    f.cx = 170;
    const Picture b = RenderEyeFrame(f);
    EXPECT_NE(a, b);
    // The pupil moved: dark at the new centre (away from glints: sample
    // below it), brighter where it was at its left edge.
    EXPECT_LT(GrayLevel(b.pixel(170, 135)), 100);
    EXPECT_GT(GrayLevel(b.pixel(140 - 10, 125)), GrayLevel(b.pixel(170, 135)));
}

TEST(Synth, KindNamesRoundTrip) {
    for (Kind k : kAllKinds) EXPECT_EQ(ParseKind(KindName(k)), k);
    EXPECT_FALSE(ParseKind("purple").has_value());
    EXPECT_EQ(FileName(Kind::Face, 7), "face_0007.bmp");
}

}  // namespace
}  // namespace velmora::synth
