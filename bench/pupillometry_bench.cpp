// pupillometry_bench: the pupil signal (eye states, blink events, the clean
// radius) on a minute of 120 fps measurements, frame by frame as a video
// gives them, against two baselines in the same run:
//  - a 9-frame running median of the radius, the least one would write to
//    take spikes out (BM_RunningMedian);
//  - the ellipse method on one 192 x 192 eye-camera frame, what every frame
//    costs before its measurement reaches the signal (BM_EllipseFrame192).
// All report time per frame; their ratios are the figures to quote.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ellipse/ellipse.h"
#include "pupillometry/pupillometry.h"
#include "support/pupil_signals.h"
#include "synth/synth.h"

namespace {

using namespace velmora::pupillometry;

// A minute at 120 fps: a breathing pupil with noise and spikes, a blink
// every 4 s (60 to 450 ms) and a longer closure.
const std::vector<FrameInput>& Minute() {
    static const std::vector<FrameInput> frames = [] {
        std::vector<FrameInput> f = synthetic::OpenEye(synthetic::FrameTimes(120, 60, 0.001),
                                                       [](double t) { return 12 + std::sin(t); });
        synthetic::AddNoise(f, 0.15);
        synthetic::AddSpikes(f, 1.0);
        const double lengths[] = {0.06, 0.15, 0.3, 0.45, 0.1, 1.2};
        int k = 0;
        for (double t = 1; t < 58; t += 4, ++k) synthetic::AddBlink(f, t, lengths[k % 6]);
        return f;
    }();
    return frames;
}

void BM_PupilSignal(benchmark::State& state) {
    const std::vector<FrameInput>& frames = Minute();
    std::size_t out = 0;
    for (auto _ : state) {
        PupilSignal signal;
        for (const FrameInput& f : frames) {
            signal.push(f);
            out += signal.takeFrames().size();
            signal.takeEvents();
        }
        signal.finish();
        out += signal.takeFrames().size();
    }
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.counters["us_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * frames.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_RunningMedian(benchmark::State& state) {
    const std::vector<FrameInput>& frames = Minute();
    std::vector<double> out(frames.size());
    for (auto _ : state) {
        std::array<double, 9> window{};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            window[i % 9] = frames[i].found ? frames[i].radius : 0.0;
            std::array<double, 9> sorted = window;
            std::nth_element(sorted.begin(), sorted.begin() + 4, sorted.end());
            out[i] = sorted[4];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}

void BM_EllipseFrame192(benchmark::State& state) {
    velmora::synth::EyeFrame eye;
    eye.width = eye.height = 192;
    eye.cx = 96;
    eye.cy = 90;
    eye.semiMajor = eye.semiMinor = 14;
    eye.kind = velmora::synth::Kind::Infrared;
    const velmora::Picture picture = velmora::synth::RenderEyeFrame(eye);
    velmora::PupilEllipseWorkspace ws;
    for (auto _ : state) benchmark::DoNotOptimize(velmora::FindPupilEllipse(picture, ws));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PupilSignal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningMedian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseFrame192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
