// velmora_window_playback: the window playing a 640 x 480, 120 frames a
// second H.264 eye video with the live ellipse on, as a user plays it. It
// counts the frames the window shows a second and how far each lags behind
// the video's own clock, against two baselines from the same run: the
// video's rate, and what the player's work alone (decoding, conversion and
// the ellipse method, on one thread, nothing shown) reaches. In playback the
// player decodes on one thread and analyses on another.
//
//   velmora_window_playback [SECONDS] [VIDEO]
//
// SECONDS (default 10) of video are made from the synthetic eye (its pupil
// moving on a circle, a cycle of 120 rendered frames) with libx264, into
// VIDEO when it is named and does not exist yet (kept for the next run). Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise (xcb under Xvfb paints as a desktop does).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <time.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "ellipse/ellipse.h"
#include "shell/Unit1.h"
#include "shell/video_mode.h"
#include "shell/video_player.h"
#include "synth/synth.h"
#include "support/test_videos.h"
#include "video/video_file.h"

namespace {

namespace fs = std::filesystem;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

bool MakeVideo(const fs::path& file, int seconds) {
    constexpr int kRate = 120, kCycle = 120;
    std::vector<velmora::Picture> cycle;
    for (int i = 0; i < kCycle; ++i) {
        velmora::synth::EyeFrame eye;  // 640 x 480, infrared
        const double a = 2 * M_PI * i / kCycle;
        eye.cx = 320 + 60 * std::cos(a);
        eye.cy = 240 + 40 * std::sin(a);
        eye.semiMajor = eye.semiMinor = 28 + 4 * std::sin(3 * a);
        eye.frame = static_cast<std::uint64_t>(i);
        cycle.push_back(velmora::synth::RenderEyeFrame(eye));
    }
    std::vector<velmora::Picture> frames;
    for (int i = 0; i < seconds * kRate; ++i) frames.push_back(cycle[static_cast<std::size_t>(i % kCycle)]);
    velmora::testvideo::Encoding encoding{"mp4", "libx264", kRate, 1, kRate};
    return velmora::testvideo::EncodeVideo(file, encoding, frames);
}

// The reading thread's work alone: every frame decoded, converted and
// analysed in turn on one thread, tracked as the live method tracks frames
// read in order; CPU seconds a frame.
double WorkAloneCpu(const fs::path& file) {
    velmora::VideoFileSource source(file);
    velmora::MethodWorkspace workspace;
    velmora::VideoFrame read;
    std::optional<velmora::PupilFinding> tracked;
    std::int64_t count = 0;
    const double start = ThreadCpuSeconds();
    while (source.next(read)) {
        PlayerFrame frame;
        frame.index = read.index;
        frame.picture = std::move(read.picture);
        const bool chunkStart = read.index % velmora::kFullSearchInterval == 0;
        tracked = AnalyseLive(frame, workspace, tracked && !chunkStart ? &*tracked : nullptr);
        read.picture = std::move(frame.picture);
        ++count;
    }
    return (ThreadCpuSeconds() - start) / count;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    velmora::testvideo::TempDir dir;
    fs::path video = argc > 2 ? fs::path(argv[2]) : dir / "eye-640x480-120fps.mp4";
    if (!fs::exists(video)) {
        std::printf("making %d s of 640 x 480 video at 120 frames a second ...\n", seconds);
        if (!MakeVideo(video, seconds)) return 1;
    }

    TForm1 form;
    form.setErrorBox([](const QString&, const QString& text) { std::printf("error box: %s\n", qPrintable(text)); });
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    form.Run([&] { form.openPicture(QString::fromStdString(video.string())); });
    VideoMode* mode = form.video();
    if (!mode) return 1;
    if (!QTest::qWaitFor([&] { return mode->frameCount() > 0; }, 60000)) return 1;
    const double rate = mode->player()->framesPerSecond();

    // Wall time and the frame's own time of every frame shown.
    QElapsedTimer clock;
    std::vector<double> wall, media;
    QObject::connect(mode, &VideoMode::frameShown, [&](qint64) {
        wall.push_back(clock.nsecsElapsed() / 1e9);
        media.push_back(mode->currentTime());
    });
    clock.start();
    const double mainStart = ThreadCpuSeconds();
    const double workerStart = mode->player()->workerCpuSeconds();
    mode->play();
    QEventLoop loop;
    QObject::connect(mode->player(), &VideoPlayer::endReached, &loop, &QEventLoop::quit);
    loop.exec();
    if (wall.size() < 2) return 1;
    const double mainCpu = ThreadCpuSeconds() - mainStart;
    const double workerCpu = mode->player()->workerCpuSeconds() - workerStart;

    const double playSeconds = wall.back() - wall.front();
    const double shownFps = (wall.size() - 1) / playSeconds;
    // Lag: how far behind the video's clock a frame is shown, from the first.
    std::vector<double> firstSecond, lastSecond;
    for (std::size_t i = 0; i < wall.size(); ++i) {
        const double lag = (wall[i] - wall[0]) - (media[i] - media[0]);
        if (media[i] - media[0] < 1) firstSecond.push_back(lag);
        if (media.back() - media[i] < 1) lastSecond.push_back(lag);
    }
    const double alone = WorkAloneCpu(video);
    const std::int64_t frames = mode->frameCount();
    std::printf("video: %lld frames at %.2f frames a second (%.2f s)\n", static_cast<long long>(frames), rate,
                (media.back() - media.front()));
    std::printf("player's work alone (decode, convert, ellipse; one thread): %.2f ms of CPU a frame = "
                "%.0f frames a second on a free core = %.2f x the video's rate\n",
                1e3 * alone, 1 / alone, 1 / (alone * rate));
    std::printf("CPU during playback: analysing thread %.2f s (%.2f ms a frame of the video), window's thread "
                "%.2f s (%.2f ms a frame shown); at the video's rate they need %.0f %% and %.0f %% of a core\n",
                workerCpu, 1e3 * workerCpu / frames, mainCpu, 1e3 * mainCpu / wall.size(),
                100 * (workerCpu / frames) * rate, 100 * (mainCpu / wall.size()) * rate);
    std::printf("shown during playback: %zu frames in %.2f s = %.1f frames a second = %.3f x the video's rate; "
                "dropped %lld\n",
                wall.size(), playSeconds, shownFps, shownFps / rate,
                static_cast<long long>(mode->player()->droppedFrames()));
    std::printf("lag behind the video's clock: median %.1f ms in the first second, %.1f ms in the last\n",
                1e3 * Median(firstSecond), 1e3 * Median(lastSecond));
    return 0;
}
