// Reading a video: decoding alone (frames skipped, not converted) is the
// baseline; converting every frame into a Picture is measured against it, for
// an H.264 and an MJPEG eye-camera-sized video (640 x 480) made at start-up.
//
//   build/bench/video/velmora_video_bench --benchmark_repetitions=3
// Frames per second are the items_per_second column; the cost of conversion
// is the ratio of a Convert row's time to its Decode row's.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "support/test_videos.h"
#include "video/video_file.h"
#include "video/video_writer.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kW = 640, kH = 480, kFrames = 120;

const fs::path& VideoFile(const std::string& kind) {
    static testvideo::TempDir dir;
    static const fs::path h264 = [] {
        const fs::path p = dir / "eye.mp4";
        testvideo::EncodeVideo(p, {"mp4", "libx264", 120}, testvideo::MovingDiscs(kFrames, kW, kH));
        return p;
    }();
    static const fs::path mjpeg = [] {
        const fs::path p = dir / "eye.mkv";
        VideoWriter writer(p, kW, kH, 120.0);
        for (int i = 0; i < kFrames; ++i) writer.write(testvideo::MovingDisc(i, kW, kH));
        writer.finish();
        return p;
    }();
    return kind == "h264" ? h264 : mjpeg;
}

void Read(benchmark::State& state, const std::string& kind, bool convert) {
    const fs::path& file = VideoFile(kind);
    std::int64_t frames = 0;
    for (auto _ : state) {
        VideoFileSource source(file);
        VideoFrame frame;
        while (convert ? source.next(frame) : source.skip(frame)) ++frames;
        benchmark::DoNotOptimize(frame.picture.bytes().data());
    }
    state.SetItemsProcessed(frames);
}

void BM_DecodeH264(benchmark::State& s) { Read(s, "h264", false); }
void BM_ConvertH264(benchmark::State& s) { Read(s, "h264", true); }
void BM_DecodeMjpeg(benchmark::State& s) { Read(s, "mjpeg", false); }
void BM_ConvertMjpeg(benchmark::State& s) { Read(s, "mjpeg", true); }

BENCHMARK(BM_DecodeH264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertH264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMjpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
