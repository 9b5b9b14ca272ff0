// ellipse_bench: FindPupilEllipse, start to result, on synthetic eye frames of
// four sizes (one thread, a reused workspace; 192 x 192 is an eye camera's
// frame), next to a plain copy of the picture's bytes as the floor of what
// any method that reads the picture costs; and the search a tracker makes
// (TrackingSearch) when the last frame had the pupil a pixel from where it
// is.
//
// Each size runs on a fixed set of eight frames (infrared and colour, pupil
// radius a sixth to a twelfth of the shorter side, glints, lashes), cycled
// through, so the figure is a mean over typical frames rather than one
// picture.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ellipse/ellipse.h"
#include "pipeline/methods.h"
#include "synth/synth.h"

namespace {

using velmora::Picture;

struct FramePupil {
    double cx, cy, r;
};

std::vector<Picture> Frames(int width, int height, std::vector<FramePupil>* pupils = nullptr) {
    std::vector<Picture> frames;
    const velmora::synth::Kind kinds[] = {velmora::synth::Kind::Infrared, velmora::synth::Kind::Brown,
                                          velmora::synth::Kind::Blue, velmora::synth::Kind::Dark};
    for (int i = 0; i < 8; ++i) {
        velmora::synth::EyeFrame f;
        f.width = width;
        f.height = height;
        const double r = height / (6.0 + i % 4 * 2);
        f.cx = width * (0.4 + 0.05 * (i % 3));
        f.cy = height * (0.45 + 0.04 * (i % 2));
        f.semiMajor = r * (i % 2 ? 1.15 : 1.0);
        f.semiMinor = r * (i % 2 ? 0.87 : 1.0);
        f.angleDegrees = 30.0 * i;
        f.kind = kinds[i % 4];
        f.seed = 100 + i;
        frames.push_back(velmora::synth::RenderEyeFrame(f));
        if (pupils) pupils->push_back({f.cx, f.cy, r});
    }
    return frames;
}

void BM_FindPupilEllipse(benchmark::State& state) {
    const auto frames = Frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    velmora::PupilEllipseWorkspace ws;
    std::size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        auto r = velmora::FindPupilEllipse(frames[i], ws);
        found += r.has_value();
        benchmark::DoNotOptimize(r);
        i = (i + 1) % frames.size();
    }
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}

void BM_FindPupilsInAWindow(benchmark::State& state) {
    std::vector<FramePupil> pupils;
    const auto frames = Frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &pupils);
    velmora::PupilEllipseWorkspace ws;
    std::size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        const FramePupil& p = pupils[i];
        // The last frame had it a pixel away.
        velmora::PupilFinding last;
        last.centreX = p.cx + 1;
        last.centreY = p.cy - 1;
        last.radius = p.r;
        const Picture& frame = frames[i];
        auto r = velmora::FindPupils(frame, ws, velmora::TrackingSearch(last, frame.width(), frame.height()));
        found += !r.pupils.empty();
        benchmark::DoNotOptimize(r);
        i = (i + 1) % frames.size();
    }
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}

void BM_CopyBytes(benchmark::State& state) {
    const auto frames = Frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> dst(frames[0].bytes().size());
    std::size_t i = 0;
    for (auto _ : state) {
        const auto src = frames[i].bytes();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        i = (i + 1) % frames.size();
    }
}

}  // namespace

BENCHMARK(BM_CopyBytes)->Args({320, 240})->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPupilEllipse)
    ->Args({192, 192})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPupilsInAWindow)
    ->Args({192, 192})
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
