// Eye states and blink events.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pupillometry/pupillometry.h"
#include "support/pupil_signals.h"

namespace velmora::pupillometry {
namespace {

using synthetic::AddBlink;
using synthetic::BlinkFrames;
using synthetic::FrameTimes;
using synthetic::OpenEye;

std::vector<FrameInput> Steady(double fps, double seconds, double jitter = 0) {
    return OpenEye(FrameTimes(fps, seconds, jitter), [](double) { return 10.0; });
}

TEST(Blinks, LengthDecidesBlinkClosureOrNothing) {
    struct Case {
        const char* name;
        double fps;
        double closed;  // seconds without a pupil (from the first such frame)
        int closingFrames, openingFrames;
        std::optional<EyeState> kind;  // nullopt: no event
    };
    const Case cases[] = {
        {"120 fps, 150 ms shut", 120, 0.15, 3, 4, EyeState::Blink},
        {"30 fps, 3 frames shut", 30, 0.09, 2, 2, EyeState::Blink},
        {"29.97 fps, 250 ms shut", 30000.0 / 1001.0, 0.25, 3, 3, EyeState::Blink},
        {"60 fps, 800 ms shut", 60, 0.8, 3, 4, EyeState::Closure},
        {"60 fps, just over 500 ms in all", 60, 0.45, 2, 3, EyeState::Closure},
        {"120 fps, exactly 50 ms (6 frames)", 120, 0.045, 0, 0, EyeState::Blink},
        {"10 fps, 2 frames shut", 10, 0.15, 0, 0, EyeState::Blink},
        {"120 fps, 4 frames shut: 33 ms", 120, 0.03, 0, 0, std::nullopt},
        {"30 fps, one frame shut", 30, 0.01, 0, 0, std::nullopt},
        {"10 fps, one frame shut (100 ms)", 10, 0.05, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameInput> frames = Steady(c.fps, 4);
        const BlinkFrames b = AddBlink(frames, 2.0, c.closed, c.closingFrames, c.openingFrames);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        ASSERT_EQ(r.frames.size(), frames.size());
        if (!c.kind) {
            EXPECT_TRUE(r.events.empty());
            for (std::size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(r.frames[i].state, frames[i].found ? EyeState::Open : EyeState::Lost) << i;
            continue;
        }
        ASSERT_EQ(r.events.size(), 1u);
        const BlinkEvent& e = r.events[0];
        EXPECT_EQ(e.kind, *c.kind);
        // Every frame of the lid coming down and going up belongs to it.
        EXPECT_EQ(e.firstFrame, static_cast<std::int64_t>(b.closing));
        EXPECT_EQ(e.lastFrame, static_cast<std::int64_t>(b.open) - 1);
        EXPECT_EQ(e.start, frames[b.closing].time);
        EXPECT_EQ(e.end, frames[b.open].time);
        EXPECT_DOUBLE_EQ(e.duration, e.end - e.start);
        EXPECT_EQ(e.framesWithoutPupil, static_cast<std::int64_t>(b.opening - b.shut));
        EXPECT_FALSE(e.truncated);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool inside = i >= b.closing && i < b.open;
            EXPECT_EQ(r.frames[i].state, inside ? *c.kind : EyeState::Open) << i;
            EXPECT_EQ(r.frames[i].blink(), inside) << i;
        }
    }
}

// A run of frames without a pupil lasting blinkMaxDuration to within the
// rounding of its frames' times is one event, and every frame of it has the
// event's kind: the first frame, whose window ends exactly on the frame
// after the run, decides as the others do (it called the run a closure).
TEST(Blinks, ARunOfExactlyTheLongestBlinkIsOneKindThroughout) {
    std::vector<FrameInput> frames;
    double t = 0.0061;
    auto add = [&](bool found, double step) {
        FrameInput f;
        f.time = t;
        f.found = found;
        f.radius = 10;
        frames.push_back(f);
        t += step;
    };
    for (int i = 0; i < 4; ++i) add(true, 0.01);
    t += 0.025;  // the last open frame at 0.0361, the run from 0.0711
    for (int i = 0; i < 15; ++i) add(false, 0.035);
    t -= 0.025;  // the next open frame at 0.5711, 0.5 s after the run's first
    for (int i = 0; i < 20; ++i) add(true, 0.01);
    const PupilSignalResult r = AnalysePupilSignal(frames);
    ASSERT_EQ(r.events.size(), 1u);
    const BlinkEvent& e = r.events[0];
    EXPECT_EQ(e.firstFrame, 4);
    EXPECT_EQ(e.lastFrame, 18);
    for (std::int64_t k = e.firstFrame; k <= e.lastFrame; ++k)
        EXPECT_EQ(r.frames[static_cast<std::size_t>(k)].state, e.kind) << k;
}

TEST(Blinks, AtTheStreamsEdgesTheyAreTruncated) {
    // Shut for the first 300 ms and the last 700 ms of a 4 s stream at 60 fps.
    std::vector<FrameInput> frames = Steady(60, 4);
    for (FrameInput& f : frames)
        if (f.time < 0.3 || f.time >= 3.3) f.found = false;
    const PupilSignalResult r = AnalysePupilSignal(frames);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].kind, EyeState::Blink);
    EXPECT_EQ(r.events[0].firstFrame, 0);
    EXPECT_EQ(r.events[0].lastFrame, 17);
    EXPECT_DOUBLE_EQ(r.events[0].end, frames[18].time);
    EXPECT_TRUE(r.events[0].truncated);
    EXPECT_EQ(r.events[1].kind, EyeState::Closure);
    EXPECT_EQ(r.events[1].firstFrame, 198);
    EXPECT_EQ(r.events[1].lastFrame, 239);
    // It ends one frame interval after the last frame.
    EXPECT_NEAR(r.events[1].end, 4.0, 1e-12);
    EXPECT_TRUE(r.events[1].truncated);
}

// Ten frames at 120 fps (83 ms) from 1 s changed one way; what they become.
TEST(Blinks, EvidenceFromConfidenceOutlineShapeAndLid) {
    struct Case {
        const char* name;
        void (*change)(FrameInput&);
        std::optional<EyeState> event;
        EyeState state;
        Rejection rejection;
    };
    const Case cases[] = {
        {"outline partly hidden: closing, never alone a blink",
         [](FrameInput& f) { f.visibleFraction = 0.6; }, std::nullopt, EyeState::Open, Rejection::None},
        {"low confidence: closing, never alone a blink", [](FrameInput& f) { f.confidence = 0.5; },
         std::nullopt, EyeState::Open, Rejection::None},
        {"outline mostly hidden: a blink with the pupil found",
         [](FrameInput& f) { f.visibleFraction = 0.2; }, EyeState::Blink, EyeState::Blink, Rejection::Blink},
        {"very low confidence: a blink", [](FrameInput& f) { f.confidence = 0.1; }, EyeState::Blink,
         EyeState::Blink, Rejection::Blink},
        {"a circle fit without confidence or outline, flattened to 40 %: a blink",
         [](FrameInput& f) {
             f.confidence = 1;
             f.visibleFraction.reset();
             f.semiMinor = 0.4 * f.semiMajor;
         },
         EyeState::Blink, EyeState::Blink, Rejection::Blink},
        {"flattened sideways (looking aside): open",
         [](FrameInput& f) {
             f.semiMinor = 0.4 * f.semiMajor;
             f.angleDegrees = 90;
         },
         std::nullopt, EyeState::Open, Rejection::None},
        {"no pupil, lid unknown: a blink", [](FrameInput& f) { f.found = false; }, EyeState::Blink,
         EyeState::Blink, Rejection::NoPupil},
        {"no pupil, lid known to be above the pupil: lost, not a blink",
         [](FrameInput& f) {
             f.found = false;
             f.upperLidY = 60;  // the pupil's top is at 70
         },
         std::nullopt, EyeState::Lost, Rejection::NoPupil},
        {"lid over 3/4 of the pupil: a blink",
         [](FrameInput& f) { f.upperLidY = 85; }, EyeState::Blink, EyeState::Blink, Rejection::Blink},
        {"lid over 1/4 of the pupil: closing only",
         [](FrameInput& f) { f.upperLidY = 75; }, std::nullopt, EyeState::Open, Rejection::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameInput> frames = Steady(120, 3);
        for (std::size_t i = 120; i < 130; ++i) c.change(frames[i]);
        const PupilSignalResult r = AnalysePupilSignal(frames);
        if (c.event) {
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0].kind, *c.event);
            EXPECT_EQ(r.events[0].firstFrame, 120);
            EXPECT_EQ(r.events[0].lastFrame, 129);
        } else {
            EXPECT_TRUE(r.events.empty());
        }
        for (std::size_t i = 120; i < 130; ++i) {
            EXPECT_EQ(r.frames[i].state, c.state) << i;
            EXPECT_EQ(r.frames[i].rejection, c.rejection) << i;
        }
    }
}

TEST(Blinks, ClosingFramesJoinOnlyNextToClosedOnes) {
    // 128 fps; no pupil in frames 240..259. Before them, frames where the
    // outline is partly hidden (closing, not closed) join the blink when at
    // most 200 ms (25 frames) before the first closed one with no open frame
    // between.
    struct Case {
        const char* name;
        std::size_t closingFrom;
        std::size_t openFrom, openTo;  // open frames among them: [openFrom, openTo)
        std::int64_t firstFrame;
    };
    const Case cases[] = {
        {"a slow lid, 20 frames", 220, 0, 0, 220},
        {"a lid hanging 40 frames", 200, 0, 0, 215},
        {"two open frames between", 200, 230, 232, 232},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameInput> frames = Steady(128, 4);
        for (std::size_t i = c.closingFrom; i < 240; ++i)
            if (i < c.openFrom || i >= c.openTo) frames[i].visibleFraction = 0.6;
        for (std::size_t i = 240; i < 260; ++i) frames[i].found = false;
        const PupilSignalResult r = AnalysePupilSignal(frames);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].firstFrame, c.firstFrame);
        EXPECT_EQ(r.events[0].lastFrame, 259);
        for (std::size_t i = c.closingFrom; i < static_cast<std::size_t>(c.firstFrame); ++i)
            EXPECT_EQ(r.frames[i].state, EyeState::Open) << i;
    }
}

TEST(Blinks, AFastConstrictionIsNotALid) {
    // The light reflex: radius 10 to 5 px in 0.2 s at 120 fps, seen as a
    // circle with no confidence measure. Its extent drops against the last
    // second, but nothing closed follows: no blink, every sample kept.
    const std::vector<double> t = FrameTimes(120, 4);
    std::vector<FrameInput> frames = OpenEye(t, [](double s) {
        return s < 2 ? 10.0 : s > 2.2 ? 5.0 : 10.0 - 25.0 * (s - 2);
    });
    for (FrameInput& f : frames) {
        f.visibleFraction.reset();
        f.confidence = 1;
    }
    const PupilSignalResult r = AnalysePupilSignal(frames);
    EXPECT_TRUE(r.events.empty());
    for (const FrameResult& f : r.frames) {
        EXPECT_EQ(f.state, EyeState::Open) << f.index;
        EXPECT_EQ(f.rejection, Rejection::None) << f.index;
    }
}

TEST(Blinks, AClosedFrameBetweenTwoBlinksJoinsThem) {
    // Two stretches without a pupil 40 ms apart, the frames between with
    // the lid still mostly down: one blink.
    std::vector<FrameInput> frames = Steady(120, 3);
    for (std::size_t i = 120; i < 150; ++i) {
        if (i < 132 || i >= 137) frames[i].found = false;
        else frames[i].visibleFraction = 0.3;
    }
    const PupilSignalResult r = AnalysePupilSignal(frames);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].firstFrame, 120);
    EXPECT_EQ(r.events[0].lastFrame, 149);
    EXPECT_EQ(r.events[0].framesWithoutPupil, 25);
}

}  // namespace
}  // namespace velmora::pupillometry
