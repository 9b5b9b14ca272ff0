// A gray webcam picture of a face in a room: a face symmetric about the
// line between its eyes (skin, brows, eyes with sclera, iris and a pupil 3
// pixels across, a mouth) beside a white panel holding two dark knobs that
// are darker against their surround than the eyes and as level and as far
// apart as they are. 384 x 288; the pupils' centres are kFaceEyes. The
// eyes' size (sclera, iris and pupil) is scaled by `eyeScale`, the distance
// between them and the rest of the face are not.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/picture.h"

namespace velmora::test {

struct FacePoint {
    double x, y;
};
// The pupils' centres (pixel centres lie at .5).
inline constexpr std::array<FacePoint, 2> kFaceEyes{{{205.5, 129.5}, {261.5, 129.5}}};

inline Picture FaceInARoom(double eyeScale = 1) {
    constexpr int kW = 384, kH = 288;
    std::vector<double> level(static_cast<std::size_t>(kW) * kH, 120.0);
    const auto fill = [&](auto inside, double v) {
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (inside(x + 0.5, y + 0.5)) level[static_cast<std::size_t>(y) * kW + x] = v;
            }
        }
    };
    const auto ellipse = [](double cx, double cy, double a, double b) {
        return [=](double x, double y) { return std::hypot((x - cx) / a, (y - cy) / b) <= 1; };
    };
    const auto box = [](double x0, double y0, double x1, double y1) {
        return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    };
    // The panel and its knobs.
    fill(box(20, 40, 130, 90), 235);
    fill(ellipse(45, 65, 4, 4), 10);
    fill(ellipse(105, 65, 4, 4), 10);
    // The face, mirrored about x = 234: skin, brows, eyes, mouth.
    fill(ellipse(234, 150, 62, 84), 175);
    for (const FacePoint& eye : kFaceEyes) {
        const double ex = eye.x + 0.5, ey = eye.y + 0.5;
        fill(box(ex - 10, ey - 17, ex + 10, ey - 13), 70);
        fill(ellipse(ex, ey, 10 * eyeScale, 4.5 * eyeScale), 215);
        fill(ellipse(ex, ey, 4.2 * eyeScale, 4.2 * eyeScale), 75);
        fill(ellipse(ex, ey, 1.5 * eyeScale, 1.5 * eyeScale), 25);
    }
    fill(box(220, 187, 248, 191), 95);
    Picture pic(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int g = static_cast<int>(std::lround(level[static_cast<std::size_t>(y) * kW + x]));
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    return pic;
}

}  // namespace velmora::test
