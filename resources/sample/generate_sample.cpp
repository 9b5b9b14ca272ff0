// Renders the built-in sample picture: a 154 x 74 close-up of one open eye,
// skin and eyelids around the white of the eye, a textured amber iris and a
// dark pupil with a small bright reflection, with a slight blur and fine
// sensor noise. Every number comes from this file and a fixed-seed generator,
// so the picture is the same on every run.
//
// The colours are chosen for the two stages that look for the pupil:
// - the hue picture must single it out: the pupil is near black with a
//   violet cast (hue about 265, a hue byte near 188), while skin, sclera,
//   iris and lashes stay warm (red > green > blue by a clear margin, hue
//   below 40) so that noise cannot turn them into the high hue bytes of the
//   violet-to-red range;
// - the disc count must centre on it: the pupil brightens gently toward its
//   middle, so a disc holds the fewest pixels above its mean when it sits on
//   the pupil's centre, and the iris around the pupil is clearly brighter.
//
// Usage: velmora_sample_generator [output directory]
// Writes sample.bmp and sample_truth.txt (default: this source's resources
// directory).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <vector>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "platform/picture.h"

namespace {

constexpr int kWidth = 154;
constexpr int kHeight = 74;

// The scene, in pixel coordinates (row 0 on top): pixel (x, y) covers the
// square from (x, y) to (x + 1, y + 1), so the pupil centred on pixel
// (kPupilColumn, kPupilRow) has its centre half a pixel further on.
constexpr int kPupilColumn = 78;
constexpr int kPupilRow = 37;
constexpr int kPupilRadiusPixels = 23;
constexpr double kPupilX = kPupilColumn + 0.5;
constexpr double kPupilY = kPupilRow + 0.5;
constexpr double kPupilRadius = kPupilRadiusPixels;
constexpr double kIrisRadius = 34.5;

struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb Mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }

double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double SmoothStep(double edge0, double edge1, double x) {
    const double t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// splitmix64: a small generator whose output is fixed by its definition.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Roughly normal, mean 0 and deviation 1 (sum of four uniforms).
    double normal() {
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::numbers::sqrt3;
    }

private:
    std::uint64_t state_;
};

// Smooth value noise in [0, 1] on a lattice of the given cell size.
class ValueNoise {
public:
    ValueNoise(std::uint64_t seed, double cell) : cell_(cell) {
        Random random(seed);
        for (double& v : lattice_) v = random.uniform();
    }
    double at(double x, double y) const {
        const double fx = x / cell_, fy = y / cell_;
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        const double tx = SmoothStep(0, 1, fx - ix), ty = SmoothStep(0, 1, fy - iy);
        const double top = lattice(ix, iy) * (1 - tx) + lattice(ix + 1, iy) * tx;
        const double bottom = lattice(ix, iy + 1) * (1 - tx) + lattice(ix + 1, iy + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    }

private:
    static constexpr int kSize = 64;
    double lattice(int x, int y) const { return lattice_[((y & (kSize - 1)) * kSize) + (x & (kSize - 1))]; }
    double cell_;
    double lattice_[kSize * kSize];
};

// The eyelid edges: the opening runs from the inner corner (left) to the
// outer corner (right); the upper lid arches higher than the lower one sags.
constexpr double kInnerCorner = 4.0;
constexpr double kOuterCorner = 151.0;
constexpr double kCornerY = 40.0;

double LidShape(double x) {
    const double t = Clamp01((x - kInnerCorner) / (kOuterCorner - kInnerCorner));
    // Slightly skewed arch, highest a little right of the middle.
    const double s = std::sin(std::numbers::pi * std::pow(t, 0.92));
    return std::pow(s, 0.75);
}
double UpperLid(double x) { return kCornerY - 35.0 * LidShape(x); }
double LowerLid(double x) { return kCornerY + 29.0 * LidShape(x); }

Rgb Skin(double x, double y, const ValueNoise& mottle) {
    const Rgb base{212, 162, 132};
    // Gentle shading: darker toward the lid crease and the lower corners.
    const double shade = 0.93 + 0.10 * mottle.at(x, y) - 0.05 * (y / kHeight);
    return base * shade;
}

Rgb Sclera(double x, double y, const ValueNoise& veins) {
    const Rgb white{232, 216, 196};
    const Rgb corner{206, 150, 124};  // pinker toward the corners, green still over blue
    const double fromCentre = std::abs(x - kPupilX) / 75.0;
    Rgb c = Mix(white, corner, SmoothStep(0.55, 1.0, fromCentre));
    // A few faint vessels where the noise field crosses a narrow band.
    const double v = veins.at(x, y);
    const double vessel = SmoothStep(0.035, 0.0, std::abs(v - 0.5)) * SmoothStep(0.35, 0.9, fromCentre);
    c = Mix(c, Rgb{196, 108, 86}, 0.45 * vessel);
    // Shadow of the upper lid on the eyeball.
    const double belowLid = y - UpperLid(x);
    return c * (0.80 + 0.20 * SmoothStep(0.0, 7.0, belowLid));
}

Rgb Iris(double rho, double angle, const ValueNoise& fibres) {
    const Rgb amber{179, 118, 67};
    // Radial fibres: the texture changes slowly along a ray and fast across.
    const double across = fibres.at(angle * 38.0, rho * 0.35);
    const double fine = fibres.at(angle * 90.0 + 17.0, rho * 0.8 + 40.0);
    double k = 0.80 + 0.32 * across + 0.12 * fine;
    // Collarette: a brighter ring a little outside the pupil.
    k += 0.12 * std::exp(-std::pow((rho - (kPupilRadius + 4.5)) / 2.0, 2));
    // Dark limbal ring at the edge of the iris.
    k *= 1.0 - 0.38 * SmoothStep(kIrisRadius - 4.0, kIrisRadius, rho);
    return amber * k;
}

constexpr double kGlowRadius = 26.0;

Rgb Pupil(double rho) {
    const Rgb black{24, 15, 37};  // violet cast: blue over red over green
    // A soft glow from the lens, rising toward the middle like a paraboloid:
    // a disc of the refinement radius then holds the fewest pixels above its
    // mean when it is centred on the pupil, and fewer the nearer it is.
    const double q = rho / kGlowRadius;
    const double glow = std::max(0.0, 1.0 - q * q);
    return black + Rgb{26, 15, 38} * glow;
}

// A small catch-light in the middle of the pupil, over-exposed so that its
// core clips to pure white. Kept small: a large one would lift the mean of
// every disc around it alike and hide the glow.
constexpr double kReflectionX = kPupilX;
constexpr double kReflectionY = kPupilY;
constexpr double kReflectionRadius = 1.0;
const Rgb kReflection{420, 420, 420};

std::vector<Rgb> RenderScene() {
    const ValueNoise mottle(11, 9.0);
    const ValueNoise veins(23, 7.0);
    const ValueNoise fibres(37, 1.0);
    const ValueNoise lashNoise(41, 1.5);
    std::vector<Rgb> scene(static_cast<std::size_t>(kWidth) * kHeight);

    // Each pixel is the mean of 4 x 4 samples, which smooths every edge.
    constexpr int kSamples = 4;
    for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) {
            Rgb sum;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = px + (sx + 0.5) / kSamples;
                    const double y = py + (sy + 0.5) / kSamples;
                    const double upper = UpperLid(x), lower = LowerLid(x);
                    Rgb c;
                    if (y < upper || y > lower) {
                        c = Skin(x, y, mottle);
                        // Lid margin and lashes along the upper lid: dark brown,
                        // still warm.
                        const double aboveUpper = upper - y;
                        if (y < upper && aboveUpper < 3.5) {
                            const double lash = 0.45 + 0.35 * lashNoise.at(x * 2.0, 0.0);
                            c = c * (1.0 - (1.0 - lash) * SmoothStep(3.5, 0.5, aboveUpper));
                        }
                        if (y > lower && y - lower < 2.0) c = c * 0.88;
                    } else {
                        const double dx = x - kPupilX, dy = y - kPupilY;
                        const double rho = std::hypot(dx, dy);
                        if (rho < kPupilRadius) {
                            c = Pupil(rho);
                        } else if (rho < kIrisRadius) {
                            c = Iris(rho, std::atan2(dy, dx), fibres);
                            // The upper lid shades the top of the iris too.
                            c = c * (0.82 + 0.18 * SmoothStep(0.0, 6.0, y - upper));
                        } else {
                            c = Sclera(x, y, veins);
                        }
                        const double rx = x - kReflectionX, ry = y - kReflectionY;
                        if (rx * rx + ry * ry < kReflectionRadius * kReflectionRadius) c = kReflection;
                    }
                    sum = sum + c;
                }
            }
            scene[static_cast<std::size_t>(py) * kWidth + px] = sum * (1.0 / (kSamples * kSamples));
        }
    }
    return scene;
}

// A slight optical blur: the 3 x 3 binomial kernel, edges repeated.
std::vector<Rgb> Blur(const std::vector<Rgb>& in) {
    std::vector<Rgb> out(in.size());
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, kWidth - 1);
        y = std::clamp(y, 0, kHeight - 1);
        return in[static_cast<std::size_t>(y) * kWidth + x];
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb s;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) s = s + at(x + dx, y + dy) * ((2 - std::abs(dx)) * (2 - std::abs(dy)));
            }
            out[static_cast<std::size_t>(y) * kWidth + x] = s * (1.0 / 16);
        }
    }
    return out;
}

// Sensor noise: mostly on brightness (all channels alike), a little on each
// channel, then rounding and clipping to bytes.
velmora::Picture Expose(const std::vector<Rgb>& scene) {
    Random random(0x5EED0F3E7Eull);
    velmora::Picture picture(kWidth, kHeight, velmora::PixelFormat::Bit24);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = picture.row(y);
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = scene[static_cast<std::size_t>(y) * kWidth + x];
            const double light = 1.0 + 0.025 * random.normal();
            const auto byte = [&](double v) {
                v = v * light + 1.0 * random.normal();
                return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            };
            row[3 * x + 0] = byte(c.b);
            row[3 * x + 1] = byte(c.g);
            row[3 * x + 2] = byte(c.r);
        }
    }
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(VELMORA_RESOURCES_DIR);
    try {
        const velmora::Picture picture = Expose(Blur(RenderScene()));
        velmora::WriteBitmapFile(directory / "sample.bmp", picture);

        std::ofstream truth(directory / "sample_truth.txt", std::ios::trunc);
        truth << "# Pupil of resources/sample.bmp as rendered: centre column, row and radius in pixels\n"
              << "cx=" << kPupilColumn << " cy=" << kPupilRow << " r=" << kPupilRadiusPixels << "\n";
        if (!truth) throw velmora::Error("Cannot write " + (directory / "sample_truth.txt").string());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
