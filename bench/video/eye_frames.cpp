// velmora_eye_frames: raw 24-bit B,G,R frames of an eye video on standard
// output, for encoding with the ffmpeg command (bench/video_batch.sh). The
// built-in sample eye, scaled up to fill the frame, moves along a known path
// (a slow circle) with a little sensor noise, so the encoded video costs what
// a camera's would to decode.
//
//   velmora_eye_frames WIDTH HEIGHT FRAMES SAMPLE.bmp | ffmpeg -f rawvideo ...

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bitmap_file.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: velmora_eye_frames WIDTH HEIGHT FRAMES SAMPLE.bmp\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || frames < 1) return 2;
    const velmora::Picture sample = velmora::ReadBitmap24File(argv[4]);
    // The sample scaled so that it covers 80 % of the frame's width.
    const double scale = 0.8 * w / sample.width();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3);
    std::uint64_t noise = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < frames; ++i) {
        const double angle = 2 * M_PI * i / 240.0;
        const double ox = (w - sample.width() * scale) / 2 + 0.08 * w * std::cos(angle);
        const double oy = (h - sample.height() * scale) / 2 + 0.08 * h * std::sin(angle);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sx = static_cast<int>(std::floor((x - ox) / scale));
                int sy = static_cast<int>(std::floor((y - oy) / scale));
                sx = std::clamp(sx, 0, sample.width() - 1);
                sy = std::clamp(sy, 0, sample.height() - 1);
                const std::uint8_t* p = sample.row(sy) + 3 * sx;
                noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
                const int n = static_cast<int>(noise % 7) - 3;
                std::uint8_t* q = frame.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(p[c] + n, 0, 255));
            }
        }
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
    }
    return 0;
}
