// The synthetic eye generator: deterministic, labels inside the picture and
// within the asked ranges, one frame renderer for moving pupils.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "velmora/version.h"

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
            // Phone-like photographs may be small pictures with small pupils.
            const double minRadius = k == Kind::Photo ? 4.0 : 5.0;
            for (const auto& p : lp.pupils) {
                EXPECT_GE(p.r, minRadius - 1e-9);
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

// The drawn disc's centre and radius, measured on the picture round a
// label: along 128 rays the half-way crossing between the disc's level and
// the level just outside it; opposite rays whose diameters agree with the
// median diameter give the centre's offset along their direction (rays
// crossing a glint, a reflection or a lash disagree and are left out).
struct Measured {
    double x = 0, y = 0, r = 0;
    int pairs = 0;
};
Measured MeasureDisc(const Picture& pic, const PupilLabel& l) {
    auto level = [&](double x, double y) {
        const int xi = std::clamp(static_cast<int>(std::floor(x)), 0, pic.width() - 2);
        const int yi = std::clamp(static_cast<int>(std::floor(y)), 0, pic.height() - 2);
        const double fx = x - xi, fy = y - yi;
        auto v = [&](int px, int py) {
            const Colour c = pic.pixel(px, py);
            return static_cast<double>(std::max({GetRValue(c), GetGValue(c), GetBValue(c)}));
        };
        return (1 - fy) * ((1 - fx) * v(xi, yi) + fx * v(xi + 1, yi)) + fy * ((1 - fx) * v(xi, yi + 1) + fx * v(xi + 1, yi + 1));
    };
    constexpr int kRays = 128;
    const double ca = std::cos(l.angleDegrees * std::numbers::pi / 180), sa = std::sin(l.angleDegrees * std::numbers::pi / 180);
    std::vector<double> cross(kRays, -1);
    for (int k = 0; k < kRays; ++k) {
        const double th = 2 * std::numbers::pi * k / kRays, dx = std::cos(th), dy = std::sin(th);
        // The ellipse's radius along this ray.
        const double u = ca * dx + sa * dy, v = -sa * dx + ca * dy;
        const double re = 1 / std::sqrt(u * u / (l.semiMajor * l.semiMajor) + v * v / (l.semiMinor * l.semiMinor));
        const double in = level(l.cx + 0.6 * re * dx, l.cy + 0.6 * re * dy);
        const double out = level(l.cx + (re + 4) * dx, l.cy + (re + 4) * dy);
        if (out - in < 20) continue;
        const double half = 0.5 * (in + out);
        double prev = level(l.cx + (re - 3) * dx, l.cy + (re - 3) * dy);
        for (double t = re - 3 + 0.05; t <= re + 3; t += 0.05) {
            const double cur = level(l.cx + t * dx, l.cy + t * dy);
            if (prev < half && cur >= half) {
                cross[k] = t - 0.05 + 0.05 * (half - prev) / (cur - prev);
                break;
            }
            prev = cur;
        }
    }
    std::vector<double> diameters;
    for (int k = 0; k < kRays / 2; ++k) {
        if (cross[k] > 0 && cross[k + kRays / 2] > 0) diameters.push_back(cross[k] + cross[k + kRays / 2]);
    }
    Measured m;
    if (diameters.size() < 8) return m;
    std::vector<double> sorted = diameters;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    // Least squares of the offset: each pair says offset . direction =
    // (t(k) - t(opposite)) / 2.
    double sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0, sumD = 0;
    for (int k = 0; k < kRays / 2; ++k) {
        const double a = cross[k], b = cross[k + kRays / 2];
        if (a <= 0 || b <= 0 || std::abs(a + b - median) > 0.3) continue;
        const double th = 2 * std::numbers::pi * k / kRays, dx = std::cos(th), dy = std::sin(th);
        const double d = 0.5 * (a - b);
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        bx += d * dx;
        by += d * dy;
        sumD += a + b;
        ++m.pairs;
    }
    const double det = sxx * syy - sxy * sxy;
    if (m.pairs < 8 || std::abs(det) < 1e-9) return m;
    m.x = l.cx + (syy * bx - sxy * by) / det;
    m.y = l.cy + (sxx * by - sxy * bx) / det;
    m.r = sumD / (2 * m.pairs);
    return m;
}

// Labels sit at the drawn disc's centre: the single-eye kinds, twelve seeds
// each, every picture whose outline is clear enough to measure (most of it
// free of glints, reflections and lashes). The measurement wanders by up to
// about 0.3 px on one picture (a lid's shadow shades one side of the edge),
// so each picture is held to 0.3 px and the mean offset over all of them to
// 0.1 px: a label half a pixel off fails.
TEST(Synth, LabelsSitAtTheDrawnDiscsCentre) {
    double sumX = 0, sumY = 0;
    int measured = 0;
    for (Kind k : {Kind::Brown, Kind::Blue, Kind::Green, Kind::Dark, Kind::Infrared, Kind::Photo, Kind::Bright}) {
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            const auto lp = Generate(k, seed);
            ASSERT_EQ(lp.pupils.size(), 1u);
            const Measured m = MeasureDisc(lp.picture, lp.pupils[0]);
            if (m.pairs < 24) continue;
            ++measured;
            sumX += m.x - lp.pupils[0].cx;
            sumY += m.y - lp.pupils[0].cy;
            EXPECT_NEAR(m.x, lp.pupils[0].cx, 0.3) << KindName(k) << " " << seed;
            EXPECT_NEAR(m.y, lp.pupils[0].cy, 0.3) << KindName(k) << " " << seed;
            EXPECT_NEAR(m.r, lp.pupils[0].r, 0.35) << KindName(k) << " " << seed;
        }
    }
    ASSERT_GE(measured, 10);
    EXPECT_NEAR(sumX / measured, 0, 0.1);
    EXPECT_NEAR(sumY / measured, 0, 0.1);
}

TEST(Synth, KindNamesRoundTrip) {
    for (Kind k : kAllKinds) EXPECT_EQ(ParseKind(KindName(k)), k);
    EXPECT_FALSE(ParseKind("purple").has_value());
    EXPECT_EQ(FileName(Kind::Face, 7), "face_0007.bmp");
}

// The program: --version prints the project's version, --help the usage and
// every option on standard output (the manual page is made from it), a usage
// error ends with status 2 and nothing on standard output.
TEST(SynthProgram, AnswersVersionAndUsageErrors) {
    struct Case {
        const char* arguments;
        int status;
        std::string out;
        bool prefixOnly = false;  // out is how the output begins
    };
    const Case cases[] = {
        {"--version", 0, std::string("velmora-synth ") + kVersion + "\n"},
        {"--help", 0, "usage: velmora-synth OUTDIR [--kinds ", true},
        {"out --count 3 --help", 0, "usage: velmora-synth OUTDIR [--kinds ", true},
        {"", 2, ""},
        {"--frobnicate", 2, ""},
        {"out --kinds purple", 2, ""},
        {"a b", 2, ""},
    };
    for (const Case& c : cases) {
        const std::string command = std::string("'" VELMORA_SYNTH_PROGRAM "' ") + c.arguments + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int raw = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(raw)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.arguments;
        if (c.prefixOnly) {
            EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.arguments;
            for (const char* option : {"--kinds", "--count", "--seed", "--help"})
                EXPECT_NE(out.find(std::string("\n  ") + option), std::string::npos) << option;
        } else {
            EXPECT_EQ(out, c.out) << c.arguments;
        }
    }
}

}  // namespace
}  // namespace velmora::synth
