// Streaming: results independent of how frames arrive, after a bounded
// delay, in bounded memory.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "pupillometry/detail.h"
#include "pupillometry/pupillometry.h"
#include "support/pupil_signals.h"

namespace velmora::pupillometry {
namespace {

using synthetic::AddBlink;
using synthetic::AddNoise;
using synthetic::AddSpikes;
using synthetic::FrameTimes;
using synthetic::OpenEye;

// Everything at once: a slowly breathing pupil at 29.97 fps with jitter,
// noise and spikes, no pupil for the first 0.4 s, blinks from 60 ms to a
// 1.2 s closure, a partial lid, a few frames with broken times.
std::vector<FrameInput> Busy(double seconds, double fps = 30000.0 / 1001.0) {
    std::vector<FrameInput> frames =
        OpenEye(FrameTimes(fps, seconds, 0.003, 21), [](double t) { return 10 + 1.5 * std::sin(0.7 * t); });
    AddNoise(frames, 0.15, 22);
    AddSpikes(frames, 1.5, 23);
    const double lengths[] = {0.06, 0.15, 0.3, 1.2, 0.1, 0.45};
    int k = 0;
    for (double t = 2.0; t < seconds - 2; t += 3.1, ++k) AddBlink(frames, t, lengths[k % 6], 1 + k % 3, 2 + k % 2);
    for (FrameInput& f : frames) {
        if (f.time < 0.4) f.found = false;
        if (f.time > 9 && f.time < 9.3) f.visibleFraction = 0.6;
    }
    for (std::size_t i = 100; i + 1 < frames.size(); i += 397) frames[i].time = frames[i - 1].time;
    return frames;
}

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool Same(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

void ExpectSame(const PupilSignalResult& a, const PupilSignalResult& b) {
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        const FrameResult& x = a.frames[i];
        const FrameResult& y = b.frames[i];
        ASSERT_EQ(x.index, y.index);
        ASSERT_TRUE(SameDouble(x.time, y.time)) << i;
        ASSERT_EQ(x.state, y.state) << i;
        ASSERT_EQ(x.rejection, y.rejection) << i;
        ASSERT_TRUE(Same(x.radius, y.radius)) << i;
        ASSERT_TRUE(Same(x.radiusClean, y.radiusClean)) << i;
        ASSERT_TRUE(Same(x.diameterMm, y.diameterMm)) << i;
        ASSERT_TRUE(Same(x.diameterMmClean, y.diameterMmClean)) << i;
    }
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        const BlinkEvent& x = a.events[i];
        const BlinkEvent& y = b.events[i];
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.start, y.start);
        EXPECT_EQ(x.end, y.end);
        EXPECT_EQ(x.duration, y.duration);
        EXPECT_EQ(x.firstFrame, y.firstFrame);
        EXPECT_EQ(x.lastFrame, y.lastFrame);
        EXPECT_EQ(x.framesWithoutPupil, y.framesWithoutPupil);
        EXPECT_EQ(x.truncated, y.truncated);
    }
}

TEST(Stream, TheSameResultsHoweverTheFramesArrive) {
    const std::vector<FrameInput> frames = Busy(40);
    Settings settings;
    settings.mmPerPx = 0.25;  // 4.25..5.75 mm across
    const PupilSignalResult whole = AnalysePupilSignal(frames, settings);
    // The recording exercises what it should.
    std::size_t blinks = 0, closures = 0;
    for (const BlinkEvent& e : whole.events) (e.kind == EyeState::Blink ? blinks : closures)++;
    EXPECT_GE(blinks, 8u);
    EXPECT_GE(closures, 2u);
    std::size_t used = 0, speed = 0;
    for (const FrameResult& f : whole.frames) {
        used += f.rejection == Rejection::None;
        speed += f.rejection == Rejection::Speed;
    }
    EXPECT_GT(used, frames.size() * 6 / 10);
    EXPECT_GT(speed, 60u);

    // Every stage computed at the end over all frames, nothing dropped: a
    // stage that read beyond its stated reach while streaming would differ.
    ExpectSame(whole, detail::AnalyseAllAtOnce(frames, settings));

    std::mt19937 rng(5);
    for (int pattern : {1, 7, 1000, -1}) {
        SCOPED_TRACE(pattern);
        PupilSignal stream(settings);
        PupilSignalResult pieces;
        std::size_t at = 0;
        while (at < frames.size()) {
            std::size_t n = pattern > 0 ? static_cast<std::size_t>(pattern)
                                        : std::uniform_int_distribution<std::size_t>(0, 90)(rng);
            n = std::min(n, frames.size() - at);
            stream.push(std::span(frames).subspan(at, n));
            at += n;
            for (FrameResult& f : stream.takeFrames()) pieces.frames.push_back(f);
            for (BlinkEvent& e : stream.takeEvents()) pieces.events.push_back(e);
        }
        stream.finish();
        for (FrameResult& f : stream.takeFrames()) pieces.frames.push_back(f);
        for (BlinkEvent& e : stream.takeEvents()) pieces.events.push_back(e);
        ExpectSame(whole, pieces);
    }
}

TEST(Stream, ResultsComeOutWithinTheLookahead) {
    const std::vector<FrameInput> frames = Busy(30, 60);
    const double lookahead = LookaheadSeconds();
    PupilSignal stream;
    std::size_t given = 0, events = 0;
    double newest = -std::numeric_limits<double>::infinity();
    const PupilSignalResult whole = AnalysePupilSignal(frames);
    for (const FrameInput& f : frames) {
        stream.push(f);
        if (std::isfinite(f.time)) newest = std::max(newest, f.time);
        given += stream.takeFrames().size();
        events += stream.takeEvents().size();
        // Every frame more than the lookahead older than the newest is out.
        std::size_t due = 0;
        while (due < frames.size() && frames[due].time < newest - lookahead - 1e-9) ++due;
        ASSERT_GE(given, due) << "at " << newest;
        std::size_t eventsDue = 0;
        while (eventsDue < whole.events.size() && whole.events[eventsDue].end < newest - lookahead - 1e-9)
            ++eventsDue;
        ASSERT_GE(events, eventsDue) << "at " << newest;
    }
    stream.finish();
    given += stream.takeFrames().size();
    EXPECT_EQ(given, frames.size());
}

TEST(Stream, LookaheadIsUnderFiveSeconds) {
    // docs/pupillometry.md gives this figure.
    EXPECT_NEAR(LookaheadSeconds(), 4.92, 0.01);
    Settings longer;
    longer.blinkMaxDuration = 1.0;
    EXPECT_NEAR(LookaheadSeconds(longer), LookaheadSeconds() + 0.5, 1e-9);
}

TEST(Stream, EarlyResultsDoNotDependOnLaterFrames) {
    // Two recordings alike for 20 s, then one blinks and spikes wildly: the
    // results of frames more than the lookahead before 20 s agree.
    const std::vector<FrameInput> calm = Busy(30);
    std::vector<FrameInput> wild = calm;
    for (FrameInput& f : wild) {
        if (f.time < 20) continue;
        f.radius *= 1.5;
        f.found = std::fmod(f.time, 0.7) > 0.2;
    }
    const PupilSignalResult a = AnalysePupilSignal(calm), b = AnalysePupilSignal(wild);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < calm.size() && calm[i].time < 20 - LookaheadSeconds(); ++i, ++checked) {
        ASSERT_EQ(a.frames[i].state, b.frames[i].state) << i;
        ASSERT_EQ(a.frames[i].rejection, b.frames[i].rejection) << i;
        ASSERT_TRUE(Same(a.frames[i].radiusClean, b.frames[i].radiusClean)) << i;
    }
    EXPECT_GT(checked, 400u);
}

TEST(Stream, RangesThatOverlapEnoughAgreeAtTheSeams) {
    // A 90 s recording cut into two ranges overlapping by the history and
    // the lookahead: each frame taken from the range where it is far enough
    // from the cut gives exactly what one stream gives.
    const std::vector<FrameInput> frames = Busy(90);
    const PupilSignalResult whole = AnalysePupilSignal(frames);
    const double history = HistorySeconds(), lookahead = LookaheadSeconds();
    EXPECT_GT(history, 25.0);
    EXPECT_LT(history, 40.0);
    const double cut = 45;
    std::size_t firstEnd = 0, secondStart = 0;
    while (frames[firstEnd].time < cut + lookahead) ++firstEnd;
    while (frames[secondStart].time < cut - history) ++secondStart;
    const PupilSignalResult first = AnalysePupilSignal(std::span(frames).first(firstEnd));
    const PupilSignalResult second = AnalysePupilSignal(std::span(frames).subspan(secondStart));
    std::size_t compared = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameResult& expected = whole.frames[i];
        const FrameResult& got =
            frames[i].time < cut ? first.frames[i] : second.frames[i - secondStart];
        ASSERT_EQ(got.state, expected.state) << i;
        ASSERT_EQ(got.rejection, expected.rejection) << i;
        ASSERT_TRUE(Same(got.radiusClean, expected.radiusClean)) << i;
        ++compared;
    }
    EXPECT_EQ(compared, frames.size());
    // The events around the cut, counted once, are the same too.
    std::size_t events = 0;
    for (const BlinkEvent& e : first.events) events += e.end < cut;
    for (const BlinkEvent& e : second.events) events += e.end >= cut;
    EXPECT_EQ(events, whole.events.size());
}

TEST(Stream, MemoryStaysBoundedOverLongStreams) {
    // Ten minutes at 30 fps and two at 120 fps, taking results as they come.
    for (const double fps : {30.0, 120.0}) {
        SCOPED_TRACE(fps);
        const double minutes = fps == 30 ? 10 : 2;
        std::vector<FrameInput> frames = OpenEye(FrameTimes(fps, 60 * minutes, 0.001), [](double t) {
            return 10 + std::sin(t);
        });
        AddNoise(frames, 0.1);
        for (double t = 1; t < 60 * minutes; t += 3.7) AddBlink(frames, t, 0.15);
        PupilSignal stream;
        std::size_t most = 0, mostLate = 0, given = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            stream.push(frames[i]);
            given += stream.takeFrames().size();
            stream.takeEvents();
            most = std::max(most, stream.heldFrames());
            if (frames[i].time > 60 * minutes - 60) mostLate = std::max(mostLate, stream.heldFrames());
        }
        // The lookahead and about five seconds of history.
        EXPECT_LE(static_cast<double>(most), (LookaheadSeconds() + 5.0) * fps);
        EXPECT_LE(mostLate, most);
        stream.finish();
        EXPECT_EQ(given + stream.takeFrames().size(), frames.size());
    }
}

TEST(Stream, FramesWhoseTimesStandStillStillStreamOut) {
    // A broken stream repeating one time: each such frame is placed 0.1 ms
    // after the one before, so results still come out and memory stays
    // bounded (by ten thousand frames a second of lookahead and history).
    PupilSignal stream;
    FrameInput f;
    f.found = true;
    f.radius = 10;
    f.time = 5;
    std::size_t given = 0, most = 0, badTime = 0;
    for (int i = 0; i < 100000; ++i) {
        stream.push(f);
        for (const FrameResult& r : stream.takeFrames()) {
            ++given;
            badTime += r.rejection == Rejection::BadTime;
            EXPECT_EQ(r.time, 5.0);
        }
        most = std::max(most, stream.heldFrames());
    }
    EXPECT_GT(given, 40000u);
    EXPECT_EQ(badTime, given - 1);
    EXPECT_LE(static_cast<double>(most), (LookaheadSeconds() + 5.0) * 10000);
}

TEST(Stream, Misuse) {
    PupilSignal stream;
    stream.finish();
    stream.finish();  // harmless
    EXPECT_TRUE(stream.takeFrames().empty());
    EXPECT_TRUE(stream.takeEvents().empty());
    EXPECT_THROW(stream.push(FrameInput{}), std::logic_error);

    struct Case {
        const char* name;
        void (*spoil)(Settings&);
    };
    const Case cases[] = {
        {"negative scale", [](Settings& s) { s.mmPerPx = -1; }},
        {"scale not a number", [](Settings& s) { s.mmPerPx = std::numeric_limits<double>::quiet_NaN(); }},
        {"no frames in a blink", [](Settings& s) { s.blinkMinFrames = 0; }},
        {"longest blink shorter than the shortest", [](Settings& s) { s.blinkMaxDuration = 0.01; }},
        {"blink of a minute", [](Settings& s) { s.blinkMaxDuration = 60; }},
        {"zero MAD multiplier", [](Settings& s) { s.speedMadMultiplier = 0; }},
        {"nine passes", [](Settings& s) { s.trendPasses = 9; }},
        {"a ten-second gap filled", [](Settings& s) { s.maxInterpolatedGap = 10; }},
        {"a cut-off of 0.1 Hz (a minute of lookahead)", [](Settings& s) { s.smoothingCutoffHz = 0.1; }},
        {"gap width not a number",
         [](Settings& s) { s.gapMinWidth = std::numeric_limits<double>::quiet_NaN(); }},
    };
    for (const Case& c : cases) {
        Settings s;
        c.spoil(s);
        EXPECT_THROW(CheckSettings(s), std::invalid_argument) << c.name;
        EXPECT_THROW(PupilSignal{s}, std::invalid_argument) << c.name;
    }
    EXPECT_NO_THROW(CheckSettings(Settings{}));
}

}  // namespace
}  // namespace velmora::pupillometry
