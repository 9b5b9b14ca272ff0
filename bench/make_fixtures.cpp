// Writes the fixtures of the whole-process benchmark (bench/whole_process.sh)
// into a folder: eye-4000x3000.bmp and the same picture as eye-4000x3000.jpg,
// and photos/eye-NNN.jpg, 120 photo-like eye close-ups of 640 x 480. Every
// picture comes from a fixed-seed generator, so the fixtures are the same on
// every run and every machine.
//
// Usage: velmora_bench_fixtures DIR

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/bitmap_file.h"
#include "platform/picture.h"

namespace {

struct Scene {
    double pupilX, pupilY, pupilR, irisR, eyeW, eyeH;
    double skin[3], iris[3];  // red, green, blue
    double light;             // left-to-right brightness slope
};

Scene RandomScene(std::mt19937& rng, int w, int h) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Scene s{};
    const double scale = std::min(w, h);
    s.pupilX = w * (0.35 + 0.3 * u(rng));
    s.pupilY = h * (0.35 + 0.3 * u(rng));
    s.pupilR = scale * (0.05 + 0.04 * u(rng));
    s.irisR = s.pupilR * (2.0 + 0.6 * u(rng));
    s.eyeW = s.irisR * (2.6 + 0.6 * u(rng));
    s.eyeH = s.irisR * (1.2 + 0.3 * u(rng));
    const double skin[3] = {200 + 40 * u(rng), 140 + 40 * u(rng), 110 + 30 * u(rng)};
    const double iris[3] = {120 + 80 * u(rng), 80 + 50 * u(rng), 30 + 60 * u(rng)};
    std::copy(skin, skin + 3, s.skin);
    std::copy(iris, iris + 3, s.iris);
    s.light = 0.15 * (u(rng) - 0.5);
    return s;
}

// Skin, the white of the eye in an almond, a textured iris, a dark violet
// pupil with a bright reflection, a brightness slope and sensor noise.
velmora::Picture Render(const Scene& s, int w, int h, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 4.0);
    velmora::Picture p = velmora::Picture::ForOverwrite(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - s.pupilX, dy = y + 0.5 - s.pupilY;
            const double d = std::hypot(dx, dy);
            const double almond = (dx * dx) / (s.eyeW * s.eyeW) + (dy * dy) / (s.eyeH * s.eyeH);
            double c[3];
            if (d < s.pupilR) {
                const double t = d / s.pupilR;
                c[0] = 22 + 8 * (1 - t);
                c[1] = 12 + 6 * (1 - t);
                c[2] = 34 + 10 * (1 - t);
                if (std::hypot(dx + s.pupilR * 0.35, dy + s.pupilR * 0.35) < s.pupilR * 0.15) c[0] = c[1] = c[2] = 245;
            } else if (d < s.irisR) {
                const double angle = std::atan2(dy, dx);
                const double fibre = 0.8 + 0.2 * std::sin(angle * 37 + d * 0.3);
                for (int k = 0; k < 3; ++k) c[k] = s.iris[k] * fibre;
            } else if (almond < 1) {
                c[0] = 235, c[1] = 228, c[2] = 222;
            } else {
                const double shade = 1 - 0.25 * std::exp(-(almond - 1) * 3);
                for (int k = 0; k < 3; ++k) c[k] = s.skin[k] * shade;
            }
            const double light = 1 + s.light * (2.0 * x / w - 1);
            for (int k = 0; k < 3; ++k) {
                const double v = c[k] * light + noise(rng);
                row[3 * x + 2 - k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return p;
}

void SaveJpeg(const velmora::Picture& p, const std::filesystem::path& path) {
    const QImage view(p.bytes().data(), p.width(), p.height(), static_cast<qsizetype>(p.stride()),
                      QImage::Format_BGR888);
    if (!view.save(QString::fromStdString(path.string()), "JPEG", 90)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_bench_fixtures DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "photos");
    std::mt19937 rng(20240613);
    const velmora::Picture large = Render(RandomScene(rng, 4000, 3000), 4000, 3000, rng);
    velmora::WriteBitmapFile(dir / "eye-4000x3000.bmp", large);
    SaveJpeg(large, dir / "eye-4000x3000.jpg");
    for (int i = 0; i < 120; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "eye-%03d.jpg", i);
        SaveJpeg(Render(RandomScene(rng, 640, 480), 640, 480, rng), dir / "photos" / name);
    }
    return 0;
}
