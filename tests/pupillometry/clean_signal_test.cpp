// The clean pupil-size signal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pupillometry/pupillometry.h"
#include "support/pupil_signals.h"

namespace velmora::pupillometry {
namespace {

using synthetic::AddBlink;
using synthetic::AddNoise;
using synthetic::AddSpikes;
using synthetic::BlinkFrames;
using synthetic::FrameTimes;
using synthetic::MedianChange;
using synthetic::OpenEye;

std::vector<std::optional<double>> Raw(const PupilSignalResult& r) {
    std::vector<std::optional<double>> v;
    for (const FrameResult& f : r.frames) v.push_back(f.radius);
    return v;
}
std::vector<std::optional<double>> Clean(const PupilSignalResult& r) {
    std::vector<std::optional<double>> v;
    for (const FrameResult& f : r.frames) v.push_back(f.radiusClean);
    return v;
}

constexpr double kNtsc = 30000.0 / 1001.0;

TEST(CleanSignal, FixationsLoseTheirSpikesAndNoise) {
    // 30 s of a steady pupil (radius 10 px) with sensor noise and about one
    // single-frame spike of 2..6 px a second (a lash or the lid's edge
    // winning a frame).
    struct Case {
        double fps, noise, jitter;
        double maxCleanChange;  // median frame-to-frame change of the clean radius
        double maxError;        // largest |clean - 10| anywhere
        double minCleanShare;   // frames with a clean value
    };
    const Case cases[] = {
        {kNtsc, 0.1, 0, 0.018, 0.17, 0.98},
        {kNtsc, 0.2, 0, 0.036, 0.33, 0.99},
        {60, 0.1, 0.002, 0.007, 0.14, 0.997},
        {60, 0.2, 0, 0.014, 0.28, 0.997},
        {120, 0.1, 0.002, 0.0025, 0.1, 1.0},
        {120, 0.2, 0.002, 0.005, 0.19, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, noise " << c.noise << " px, jitter " << c.jitter);
        std::vector<FrameInput> frames = OpenEye(FrameTimes(c.fps, 30, c.jitter, 7), [](double) { return 10.0; });
        AddNoise(frames, c.noise, 11);
        const std::vector<std::size_t> spikes = AddSpikes(frames, 1.0, 13);
        ASSERT_GE(spikes.size(), 25u);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        ASSERT_EQ(r.frames.size(), frames.size());
        for (std::size_t i : spikes) EXPECT_NE(r.frames[i].rejection, Rejection::None) << "spike at " << i;
        const std::vector<std::optional<double>> raw = Raw(r), clean = Clean(r);
        // Gaussian noise: the median change is 0.95 sigma.
        EXPECT_GT(MedianChange(raw, 0, raw.size()), 0.9 * c.noise);
        EXPECT_LE(MedianChange(clean, 0, clean.size()), c.maxCleanChange);
        std::size_t present = 0;
        for (const std::optional<double>& v : clean) {
            if (!v) continue;
            ++present;
            EXPECT_LE(std::abs(*v - 10.0), c.maxError);
        }

        EXPECT_GE(static_cast<double>(present), c.minCleanShare * static_cast<double>(frames.size()));
        EXPECT_TRUE(r.events.empty());
    }
}

TEST(CleanSignal, BlinksAndTheirPaddingAreLeftOutAndShortGapsFilled) {
    // A steady pupil (radius 10 px, no noise) with one blink from 2 s.
    // Samples within 50 ms of the gap it leaves are rejected as its edges;
    // a gap (between the samples kept) up to 250 ms is filled, a longer one
    // has no clean value.
    struct Case {
        const char* name;
        double fps, closed;
        int closingFrames, openingFrames;
        bool filled;
    };
    const Case cases[] = {
        {"144 fps, 150 ms shut", 144, 0.15, 3, 4, false},
        {"144 fps, 60 ms shut", 144, 0.06, 2, 2, true},
        {"29.97 fps, 100 ms shut", kNtsc, 0.1, 2, 2, false},
        {"50 fps, 2 frames shut", 50, 0.03, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameInput> frames = OpenEye(FrameTimes(c.fps, 4), [](double) { return 10.0; });
        const BlinkFrames b = AddBlink(frames, 2.0, c.closed, c.closingFrames, c.openingFrames);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        ASSERT_EQ(r.events.size(), 1u);
        const double lastBefore = frames[b.closing - 1].time, firstAfter = frames[b.open].time;
        std::size_t keptBefore = 0, keptAfter = frames.size();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double t = frames[i].time;
            Rejection expected = Rejection::None;
            if (i >= b.closing && i < b.open)
                expected = frames[i].found ? Rejection::Blink : Rejection::NoPupil;
            else if ((i < b.closing && lastBefore - t <= 0.05) || (i >= b.open && t - firstAfter <= 0.05))
                expected = Rejection::GapEdge;
            EXPECT_EQ(r.frames[i].rejection, expected) << i;
            if (expected == Rejection::None) {
                if (i < b.closing) keptBefore = i;
                else if (keptAfter == frames.size()) keptAfter = i;
            }
        }
        const double gap = frames[keptAfter].time - frames[keptBefore].time;
        EXPECT_EQ(gap <= 0.25, c.filled) << "gap " << gap;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool inGap = i > keptBefore && i < keptAfter;
            if (inGap && !c.filled) {
                EXPECT_FALSE(r.frames[i].radiusClean) << i;
            } else {
                ASSERT_TRUE(r.frames[i].radiusClean) << i;
                EXPECT_NEAR(*r.frames[i].radiusClean, 10.0, 1e-9) << i;
            }
        }
    }
}

// Time at which a series first reaches `level` going up, interpolated
// between frames.
double Crossing(const std::vector<double>& t, const std::vector<std::optional<double>>& v, double level) {
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (!v[i] || !v[i - 1]) continue;
        if (*v[i - 1] < level && *v[i] >= level)
            return t[i - 1] + (t[i] - t[i - 1]) * (level - *v[i - 1]) / (*v[i] - *v[i - 1]);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

TEST(CleanSignal, DilationsKeepTheirTiming) {
    // 10 -> 12 px from 5 s: as a step (between two frames) and as a smooth
    // half-second dilation; the clean signal passes 11 px when the pupil
    // does and is back on it a second later.
    struct Case {
        const char* name;
        double fps, jitter;
        bool step;
        double maxShiftFrames;  // |clean crossing - true crossing| in frame intervals
        double maxError;        // |clean - truth| a second or more away (the noise left)
    };
    const Case cases[] = {
        {"step at 29.97 fps", kNtsc, 0, true, 0.03, 0.05},
        {"step at 120 fps, jittered", 120, 0.002, true, 0.7, 0.02},
        {"0.5 s dilation at 29.97 fps", kNtsc, 0, false, 0.01, 0.05},
        {"0.5 s dilation at 60 fps, jittered", 60, 0.002, false, 0.06, 0.026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> t = FrameTimes(c.fps, 10, c.jitter, 5);
        // The step falls half-way between two frames.
        const double stepAt = (std::floor(5.0 * c.fps) + 0.5) / c.fps;
        auto truth = [&](double s) {
            if (c.step) return s < stepAt ? 10.0 : 12.0;
            if (s <= 5) return 10.0;
            if (s >= 5.5) return 12.0;
            return 11.0 - std::cos(std::numbers::pi * (s - 5) / 0.5);
        };
        std::vector<FrameInput> frames = OpenEye(t, truth);
        AddNoise(frames, 0.03, 17);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        const std::vector<std::optional<double>> clean = Clean(r);
        const double expected = c.step ? stepAt : 5.25;
        const double shift = Crossing(t, clean, 11.0) - expected;
        EXPECT_LE(std::abs(shift) * c.fps, c.maxShiftFrames) << shift;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (std::abs(t[i] - expected) < 1.0) continue;
            ASSERT_TRUE(clean[i]) << i;
            EXPECT_NEAR(*clean[i], truth(t[i]), c.maxError) << i;
        }
    }
}

TEST(CleanSignal, ANoiseFreeConstrictionKeepsItsSamples) {
    // A steady 22 px pupil without any noise (MAD 0) constricts by 6 px
    // from 2 s as fast as a light reflex does (0.7 radii a second at its
    // peak), then dilates back slowly: every sample stays, and the clean
    // signal follows the truth.
    const std::vector<double> t = FrameTimes(kNtsc, 8);
    const auto truth = [](double s) {
        return s < 2 ? 22.0 : 22.0 - 6.0 * (1 - std::exp(-(s - 2) / 0.4)) * std::exp(-(s - 2) / 3.0);
    };
    const PupilSignalResult r = AnalysePupilSignal(OpenEye(t, truth));
    const std::vector<std::optional<double>> clean = Clean(r);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(r.frames[i].rejection, Rejection::None) << "frame " << i << ", " << t[i] << " s";
        ASSERT_TRUE(clean[i]) << "frame " << i << ", " << t[i] << " s";
        // Within 0.2 px: the final 4 Hz smoothing rounds the onset's corner.
        EXPECT_NEAR(*clean[i], truth(t[i]), 0.2) << "frame " << i << ", " << t[i] << " s";
    }
}

TEST(CleanSignal, GapsAtTheStartAndEnd) {
    // No pupil for the first 0.5 s and the last 0.4 s of 5 s at 50 fps: no
    // clean value there, and the first and last 50 ms of samples next to
    // them are edges.
    std::vector<FrameInput> frames = OpenEye(FrameTimes(50, 5), [](double) { return 10.0; });
    for (FrameInput& f : frames)
        if (f.time < 0.5 || f.time >= 4.6) f.found = false;
    const PupilSignalResult r = AnalysePupilSignal(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = frames[i].time;
        Rejection expected = Rejection::None;
        if (!frames[i].found) expected = Rejection::NoPupil;
        else if (t - 0.5 <= 0.05 || 4.58 - t <= 0.05) expected = Rejection::GapEdge;
        EXPECT_EQ(r.frames[i].rejection, expected) << i;
        EXPECT_EQ(r.frames[i].radiusClean.has_value(), expected == Rejection::None) << i;
    }
}

TEST(CleanSignal, LossesAtTheEdgesAreGapsWhenLongEnough) {
    // At 50 fps the stream's edge counts as one more frame: two frames lost
    // at the start or end span 60 ms (under the 75 ms of a gap), three 80 ms.
    for (int lost : {2, 3}) {
        SCOPED_TRACE(lost);
        std::vector<FrameInput> frames = OpenEye(FrameTimes(50, 2), [](double) { return 10.0; });
        const std::size_t n = frames.size();
        for (int k = 0; k < lost; ++k) {
            frames[static_cast<std::size_t>(k)].found = false;
            frames[n - 1 - static_cast<std::size_t>(k)].found = false;
        }
        const PupilSignalResult r = AnalysePupilSignal(frames);
        const auto l = static_cast<std::size_t>(lost);
        for (std::size_t i = l; i < n - l; ++i) {
            // Samples within 50 ms of the first and last kept: three of them.
            const bool edge = lost == 3 && (i < l + 3 || i >= n - l - 3);
            EXPECT_EQ(r.frames[i].rejection, edge ? Rejection::GapEdge : Rejection::None) << i;
        }
    }
}

TEST(CleanSignal, SlowVideosKeepTheirSamples) {
    // Frames 40 ms or more apart are further apart than the paper's island
    // separation (40 ms) or even its gap width (75 ms); neighbouring frames
    // still belong together.
    for (double fps : {25.0, 20.0, 10.0}) {
        SCOPED_TRACE(fps);
        std::vector<FrameInput> frames = OpenEye(FrameTimes(fps, 20), [](double) { return 10.0; });
        AddNoise(frames, 0.05);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(r.frames[i].rejection, Rejection::None) << i;
            EXPECT_TRUE(r.frames[i].radiusClean) << i;
        }
    }
    // One frame lost at 10 fps leaves 200 ms between samples: a gap, whose
    // edges are its two neighbours.
    std::vector<FrameInput> frames = OpenEye(FrameTimes(10, 20), [](double) { return 10.0; });
    frames[100].found = false;
    const PupilSignalResult r = AnalysePupilSignal(frames);
    for (std::size_t i = 95; i < 106; ++i) {
        const Rejection expected = i == 100                ? Rejection::NoPupil
                                   : i == 99 || i == 101 ? Rejection::GapEdge
                                                         : Rejection::None;
        EXPECT_EQ(r.frames[i].rejection, expected) << i;
    }
}

TEST(CleanSignal, MillimetresWhenTheScaleIsGiven) {
    // 0.1 mm a pixel: radius 20 px = 4 mm across. Radii of 50 px (10 mm) and
    // 5 px (1 mm) are outside the pupil's range.
    std::vector<FrameInput> frames = OpenEye(FrameTimes(60, 3), [](double) { return 20.0; });
    frames[60].radius = 50;
    frames[120].radius = 5;
    Settings settings;
    settings.mmPerPx = 0.1;
    const PupilSignalResult r = AnalysePupilSignal(frames, settings);
    for (const FrameResult& f : r.frames) {
        ASSERT_TRUE(f.diameterMm);
        EXPECT_DOUBLE_EQ(*f.diameterMm, 2 * *f.radius * 0.1);
        if (f.index == 60 || f.index == 120) {
            EXPECT_EQ(f.rejection, Rejection::OutOfRange);
        } else {
            EXPECT_EQ(f.rejection, Rejection::None) << f.index;
        }
        ASSERT_TRUE(f.diameterMmClean);
        EXPECT_NEAR(*f.diameterMmClean, 4.0, 1e-9);
    }
    // Without a scale: no millimetres, and no range.
    const PupilSignalResult px = AnalysePupilSignal(frames);
    EXPECT_FALSE(px.frames[0].diameterMm);
    EXPECT_FALSE(px.frames[0].diameterMmClean);
    EXPECT_NE(px.frames[120].rejection, Rejection::OutOfRange);
}

TEST(CleanSignal, IrisScale) {
    EXPECT_DOUBLE_EQ(MmPerPxFromIris(58.5), 0.1);  // 11.7 mm over 117 px
    EXPECT_DOUBLE_EQ(MmPerPxFromIris(60, 12.0), 0.1);
    EXPECT_DOUBLE_EQ(DiameterMm(20, MmPerPxFromIris(58.5)), 4.0);
    for (double bad : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(MmPerPxFromIris(bad), std::invalid_argument) << bad;
        EXPECT_THROW(MmPerPxFromIris(50, bad), std::invalid_argument) << bad;
    }
}

TEST(CleanSignal, MalformedFramesAreSetAsideAndTheRestIsUnharmed) {
    struct Case {
        const char* name;
        void (*spoil)(FrameInput&, double previousTime);
        Rejection rejection;
    };
    const Case cases[] = {
        {"time repeated", [](FrameInput& f, double p) { f.time = p; }, Rejection::BadTime},
        {"time going back", [](FrameInput& f, double p) { f.time = p - 1; }, Rejection::BadTime},
        {"time not a number",
         [](FrameInput& f, double) { f.time = std::numeric_limits<double>::quiet_NaN(); }, Rejection::BadTime},
        {"time infinite",
         [](FrameInput& f, double) { f.time = std::numeric_limits<double>::infinity(); }, Rejection::BadTime},
        {"time far beyond any recording", [](FrameInput& f, double) { f.time = 1e300; }, Rejection::BadTime},
        {"radius not a number",
         [](FrameInput& f, double) { f.radius = std::numeric_limits<double>::quiet_NaN(); }, Rejection::NoPupil},
        {"radius negative", [](FrameInput& f, double) { f.radius = -4; }, Rejection::NoPupil},
        {"radius infinite",
         [](FrameInput& f, double) { f.radius = std::numeric_limits<double>::infinity(); }, Rejection::NoPupil},
        {"axes and angle not numbers",
         [](FrameInput& f, double) {
             f.semiMajor = std::numeric_limits<double>::quiet_NaN();
             f.angleDegrees = std::numeric_limits<double>::infinity();
         },
         Rejection::None},
        {"axes too large to square",
         [](FrameInput& f, double) { f.semiMajor = f.semiMinor = 1e300; }, Rejection::None},
        {"confidence, outline and lid not numbers",
         [](FrameInput& f, double) {
             f.confidence = std::numeric_limits<double>::quiet_NaN();
             f.visibleFraction = std::numeric_limits<double>::quiet_NaN();
             f.upperLidY = std::numeric_limits<double>::quiet_NaN();
         },
         Rejection::None},
        {"confidence and outline out of 0..1",
         [](FrameInput& f, double) {
             f.confidence = 7;
             f.visibleFraction = -2;  // taken as 0: mostly covered
         },
         Rejection::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameInput> frames = OpenEye(FrameTimes(60, 3), [](double) { return 10.0; });
        c.spoil(frames[90], frames[89].time);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        ASSERT_EQ(r.frames.size(), frames.size());
        EXPECT_EQ(r.frames[90].rejection, c.rejection);
        EXPECT_TRUE(r.events.empty());
        // Times come back as given.
        EXPECT_TRUE(r.frames[90].time == frames[90].time ||
                    (std::isnan(r.frames[90].time) && std::isnan(frames[90].time)));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (i != 90) {
                EXPECT_EQ(r.frames[i].rejection, Rejection::None) << i;
            }
            ASSERT_TRUE(r.frames[i].radiusClean) << i;
            EXPECT_NEAR(*r.frames[i].radiusClean, 10.0, 1e-9) << i;
        }
    }
}

}  // namespace
}  // namespace velmora::pupillometry
