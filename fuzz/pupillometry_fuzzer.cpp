// The pupil signal on frame records made from the bytes: times stepping on
// by up to 127 ms, or any double at all (going back, repeated, not a
// number, huge); radii, ellipses, confidences, outline shares and lid
// positions small or raw; pushed in pieces of any size, with or without a
// scale and with any number of deviation passes. Every frame must come out
// once and in order, blink events in order within the stream, clean values
// finite, and no internal check may fire.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pupillometry/pupillometry.h"

namespace {

using namespace velmora::pupillometry;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A small value most of the time, any double when the mode byte says so.
    double value(double scale) {
        const std::uint8_t mode = byte();
        return mode < 224 ? mode * scale : raw();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Settings settings;
    const std::uint8_t setup = in.byte();
    if (setup & 1) settings.mmPerPx = 0.05 + (setup >> 4) * 0.02;
    settings.trendPasses = (setup >> 1) % 9;

    std::vector<FrameInput> frames;
    double time = 0;
    while (!in.empty() && frames.size() < 4000) {
        FrameInput f;
        const std::uint8_t flags = in.byte();
        time = flags & 0x80 ? in.raw() : time + in.byte() / 2000.0;
        f.time = time;
        f.found = flags & 1;
        f.radius = in.value(0.125);
        if (flags & 2) {
            f.semiMajor = in.value(0.125);
            f.semiMinor = in.value(0.125);
            f.angleDegrees = in.value(1.0);
        }
        f.centreY = in.value(1.0);
        f.confidence = flags & 4 ? in.value(1.0 / 200) : 1.0;
        if (flags & 8) f.visibleFraction = in.value(1.0 / 200);
        if (flags & 16) f.upperLidY = in.value(1.0);
        frames.push_back(f);
    }

    PupilSignal signal(settings);
    std::vector<FrameResult> out;
    std::vector<BlinkEvent> events;
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < frames.size()) {
        const std::size_t n = std::min(piece, frames.size() - at);
        signal.push(std::span(frames).subspan(at, n));
        at += n;
        piece = piece * 3 % 97 + 1;
        for (FrameResult& r : signal.takeFrames()) out.push_back(r);
        for (BlinkEvent& e : signal.takeEvents()) events.push_back(e);
    }
    signal.finish();
    for (FrameResult& r : signal.takeFrames()) out.push_back(r);
    for (BlinkEvent& e : signal.takeEvents()) events.push_back(e);

    Check(out.size() == frames.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        Check(out[i].index == static_cast<std::int64_t>(i));
        Check(!out[i].radiusClean || std::isfinite(*out[i].radiusClean));
        Check(!out[i].diameterMmClean || std::isfinite(*out[i].diameterMmClean));
        Check(out[i].blink() == (out[i].state == EyeState::Blink || out[i].state == EyeState::Closure));
    }
    std::int64_t last = -1;
    for (const BlinkEvent& e : events) {
        Check(e.firstFrame > last && e.lastFrame >= e.firstFrame);
        Check(e.lastFrame < static_cast<std::int64_t>(frames.size()));
        Check(e.framesWithoutPupil <= e.lastFrame - e.firstFrame + 1);
        Check(e.duration >= 0);
        for (std::int64_t k = e.firstFrame; k <= e.lastFrame; ++k)
            Check(out[static_cast<std::size_t>(k)].state == e.kind);
        last = e.lastFrame;
    }
    return 0;
}
