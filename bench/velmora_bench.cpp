// Every step of the method on pictures of 154 x 74 to 4000 x 3000, next to
// what bounds it (a plain copy of the picture's bytes) and, when built with
// VELMORA_WITH_OPENCV, the OpenCV calls one would write instead. Both sides
// run on one thread. bench/ratios.py turns a JSON run into ratios.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "detection/hue.h"
#include "detection/projection.h"
#include "pipeline/analysis.h"
#include "platform/bitmap_file.h"
#include "platform/picture.h"
#include "refinement/disc.h"
#include "support/refinement_reference.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

#ifdef VELMORA_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace velmora {
namespace {

// The built-in eye, scaled up by nearest neighbour: a photo-like picture of
// any size, the same on every run.
const Picture& Eye(int w, int h) {
    static std::map<std::pair<int, int>, Picture> cache;
    auto it = cache.find({w, h});
    if (it != cache.end()) return it->second;
    static const Picture sample =
        ReadBitmap24File(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp");
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in =
            sample.row(static_cast<int>(std::int64_t{y} * sample.height() / h));
        std::uint8_t* out = p.row(y);
        for (int x = 0; x < w; ++x) {
            const auto sx = static_cast<std::size_t>(std::int64_t{x} * sample.width() / w);
            std::memcpy(out + 3 * static_cast<std::size_t>(x), in + 3 * sx, 3);
        }
    }
    return cache.emplace(std::pair{w, h}, std::move(p)).first->second;
}

int W(const benchmark::State& s) { return static_cast<int>(s.range(0)); }
int H(const benchmark::State& s) { return static_cast<int>(s.range(1)); }

void Pixels(benchmark::State& s) {
    s.SetItemsProcessed(s.iterations() * s.range(0) * s.range(1));
    s.SetBytesProcessed(s.iterations() * s.range(0) * s.range(1) * 3);
}

// Where the presses are made: the middle of the picture.
Point Middle(int w, int h) { return {w / 2, h / 2}; }

// ---- baseline: the memory limit -------------------------------------------

void BM_Copy(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    std::vector<std::uint8_t> out(eye.bytes().size());
    for (auto _ : s) {
        std::memcpy(out.data(), eye.bytes().data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

// ---- stage 1 --------------------------------------------------------------

void BM_Hue(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    Picture hue(eye.width(), eye.height());
    for (auto _ : s) {
        SplitHueChannel(eye, hue);
        benchmark::DoNotOptimize(hue.bytes().data());
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

void BM_Projections(benchmark::State& s) {
    Picture hue;
    SplitHueChannel(Eye(W(s), H(s)), hue);
    for (auto _ : s) {
        Projections p = ComputeProjections(hue, hue.width(), hue.height());
        benchmark::DoNotOptimize(p);
    }
    Pixels(s);
}

// The lean path's stage 1: the projections summed while the hue is computed.
void BM_HueSums(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    for (auto _ : s) benchmark::DoNotOptimize(ProjectHue(eye));
    Pixels(s);
}

// The whole "IPF" button: projections, the plots, the copy with the cross.
void BM_IpfButton(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    Picture hue;
    SplitHueChannel(eye, hue);
    Picture rows, columns, overlay;
    for (auto _ : s) {
        Projections p =
            RunIntegralProjections(eye, hue, eye.width(), eye.height(), {rows, columns, overlay});
        benchmark::DoNotOptimize(p);
    }
    Pixels(s);
}

// ---- stage 2 --------------------------------------------------------------

void BM_Smooth(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    Picture smoothed(eye.width(), eye.height());
    for (auto _ : s) {
        SmoothPicture(eye, smoothed);
        benchmark::DoNotOptimize(smoothed.bytes().data());
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

void BM_SmoothInPlace(benchmark::State& s) {
    Picture p;
    SmoothPicture(Eye(W(s), H(s)), p);
    for (auto _ : s) {
        SmoothPicture(p, p);
        benchmark::DoNotOptimize(p.bytes().data());
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

// One press of "refinig": 290 counts of radius 10, then radii 10 to 30.
void BM_Press(benchmark::State& s) {
    Picture smoothed;
    SmoothPicture(Eye(W(s), H(s)), smoothed);
    const Point start = Middle(smoothed.width(), smoothed.height());
    for (auto _ : s) {
        const Point c = RefineCentre(smoothed, start);
        benchmark::DoNotOptimize(EstimateRadius(smoothed, c));
    }
}

// The same press through single-pixel reads: the literal disc count.
void BM_PressSinglePixel(benchmark::State& s) {
    Picture smoothed;
    SmoothPicture(Eye(W(s), H(s)), smoothed);
    const Point start = Middle(smoothed.width(), smoothed.height());
    const DiscCount count = [&smoothed](int x, int y, int r) {
        return testing::ReferenceCount(smoothed, x, y, r);
    };
    for (auto _ : s) {
        const Point c = RefineCentre(count, start);
        benchmark::DoNotOptimize(EstimateRadius(count, c));
    }
}

// ---- a typical run --------------------------------------------------------

// "Split H Chanel", "IPF", "changed miedian filter", "+", "refinig", with
// the pictures the window would hold.
// The typical run as the window makes it (every picture drawn), and as a
// caller that wants only the numbers makes it.
void BM_TypicalRun(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    for (auto _ : s) benchmark::DoNotOptimize(AnalysePicture(eye, {.keepPictures = true}));
    Pixels(s);
}

void BM_TypicalRunNumbers(benchmark::State& s) {
    const Picture& eye = Eye(W(s), H(s));
    AnalysisWorkspace workspace;  // kept from run to run, as a batch worker keeps it
    for (auto _ : s) benchmark::DoNotOptimize(AnalysePicture(eye, {}, workspace));
    Pixels(s);
}

#ifdef VELMORA_WITH_OPENCV
// ---- what one would write with OpenCV -------------------------------------

cv::Mat MatOf(const Picture& p) {
    return cv::Mat(p.height(), p.width(), CV_8UC3, const_cast<std::uint8_t*>(p.bytes().data()));
}

void BM_CvHsvFull(benchmark::State& s) {
    cv::setNumThreads(1);
    const cv::Mat eye = MatOf(Eye(W(s), H(s)));
    cv::Mat hsv;
    for (auto _ : s) {
        cv::cvtColor(eye, hsv, cv::COLOR_BGR2HSV_FULL);
        benchmark::DoNotOptimize(hsv.data);
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

// Row and column sums of one channel of the hue picture.
void BM_CvReduce(benchmark::State& s) {
    cv::setNumThreads(1);
    cv::Mat hsv, hue;
    cv::cvtColor(MatOf(Eye(W(s), H(s))), hsv, cv::COLOR_BGR2HSV_FULL);
    cv::extractChannel(hsv, hue, 0);
    cv::Mat rowSums, columnSums;
    for (auto _ : s) {
        cv::reduce(hue, rowSums, 1, cv::REDUCE_SUM, CV_32S);
        cv::reduce(hue, columnSums, 0, cv::REDUCE_SUM, CV_32S);
        benchmark::DoNotOptimize(rowSums.data);
        benchmark::DoNotOptimize(columnSums.data);
        benchmark::ClobberMemory();
    }
    Pixels(s);
}

void BM_CvGrayBlur(benchmark::State& s) {
    cv::setNumThreads(1);
    const cv::Mat eye = MatOf(Eye(W(s), H(s)));
    cv::Mat gray, blurred;
    for (auto _ : s) {
        cv::cvtColor(eye, gray, cv::COLOR_BGR2GRAY);
        cv::blur(gray, blurred, cv::Size(3, 3));
        benchmark::DoNotOptimize(blurred.data);
        benchmark::ClobberMemory();
    }
    Pixels(s);
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] :
         {std::pair{154, 74}, std::pair{640, 480}, std::pair{1920, 1080}, std::pair{4000, 3000}}) {
        b->Args({w, h});
    }
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Copy)->Apply(Sizes);
BENCHMARK(BM_Hue)->Apply(Sizes);
BENCHMARK(BM_Projections)->Apply(Sizes);
BENCHMARK(BM_HueSums)->Apply(Sizes);
BENCHMARK(BM_IpfButton)->Apply(Sizes);
BENCHMARK(BM_Smooth)->Apply(Sizes);
BENCHMARK(BM_SmoothInPlace)->Apply(Sizes);
BENCHMARK(BM_Press)->Apply(Sizes);
BENCHMARK(BM_PressSinglePixel)->Apply(Sizes);
BENCHMARK(BM_TypicalRun)->Apply(Sizes);
BENCHMARK(BM_TypicalRunNumbers)->Apply(Sizes);
#ifdef VELMORA_WITH_OPENCV
BENCHMARK(BM_CvHsvFull)->Apply(Sizes);
BENCHMARK(BM_CvReduce)->Apply(Sizes);
BENCHMARK(BM_CvGrayBlur)->Apply(Sizes);
#endif

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
