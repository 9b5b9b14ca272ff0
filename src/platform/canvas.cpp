#include "platform/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora {

Rect Canvas::clipRect() const { return {0, 0, picture_->width(), picture_->height()}; }

void Canvas::fillRect(const Rect& r) {
    const Rect clip = clipRect();
    const int left = std::max(r.left, clip.left);
    const int top = std::max(r.top, clip.top);
    const int right = std::min(r.right, clip.right);
    const int bottom = std::min(r.bottom, clip.bottom);
    if (left >= right || top >= bottom) return;

    const std::uint8_t bgr[Picture::kBytesPerPixel] = {
        static_cast<std::uint8_t>(GetBValue(brush_)), static_cast<std::uint8_t>(GetGValue(brush_)),
        static_cast<std::uint8_t>(GetRValue(brush_))};
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* p = picture_->row(y) + static_cast<std::size_t>(left) * Picture::kBytesPerPixel;
        for (int x = left; x < right; ++x, p += Picture::kBytesPerPixel) {
            std::memcpy(p, bgr, Picture::kBytesPerPixel);
        }
    }
}

void Canvas::moveTo(int x, int y) { pos_ = {x, y}; }

// The line covers max(|dx|, |dy|) pixels, one for each step n = 0, 1, ... along
// the major axis, starting on the pen position. On the minor axis step n lies at
// n * minor / major rounded to nearest (halves up), which is exactly where
// Bresenham's walk would be, but can be computed for any n directly. That lets
// the walk start and stop at the picture's edges however far outside the end
// points lie: a line costs at most one picture side in steps, never its length.
void Canvas::lineTo(int x, int y) {
    const Point from = pos_;
    pos_ = {x, y};

    // Differences of two ints always fit 64 bits; their magnitudes fit 32 bits
    // unsigned, so n * minor (n < major) cannot overflow 64 bits unsigned.
    const std::int64_t dx = std::int64_t{x} - from.x;
    const std::int64_t dy = std::int64_t{y} - from.y;
    const std::uint64_t ax = static_cast<std::uint64_t>(dx < 0 ? -dx : dx);
    const std::uint64_t ay = static_cast<std::uint64_t>(dy < 0 ? -dy : dy);
    const bool xMajor = ax >= ay;
    const std::uint64_t major = xMajor ? ax : ay;
    const std::uint64_t minor = xMajor ? ay : ax;
    if (major == 0) return;

    const std::int64_t majorStart = xMajor ? from.x : from.y;
    const std::int64_t minorStart = xMajor ? from.y : from.x;
    const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t majorSize = xMajor ? picture_->width() : picture_->height();
    const std::int64_t minorSize = xMajor ? picture_->height() : picture_->width();

    // Steps whose major coordinate lies inside the picture: majorStart +
    // majorStep * n in [0, majorSize), intersected with [0, major).
    std::int64_t first = 0;
    std::int64_t last = static_cast<std::int64_t>(major) - 1;
    if (majorStep > 0) {
        first = std::max(first, -majorStart);
        last = std::min(last, majorSize - 1 - majorStart);
    } else {
        first = std::max(first, majorStart - (majorSize - 1));
        last = std::min(last, majorStart);
    }

    const std::uint8_t bgr[Picture::kBytesPerPixel] = {static_cast<std::uint8_t>(GetBValue(pen_)),
                                                 static_cast<std::uint8_t>(GetGValue(pen_)),
                                                 static_cast<std::uint8_t>(GetRValue(pen_))};
    for (std::int64_t n = first; n <= last; ++n) {
        const std::uint64_t t = static_cast<std::uint64_t>(n) * minor;
        // round(t / major), halves up, without forming 2t (which could overflow).
        const std::uint64_t q = t / major;
        const std::uint64_t r = t % major;
        const std::int64_t offset = static_cast<std::int64_t>(q + (2 * r >= major ? 1 : 0));
        const std::int64_t m = minorStart + minorStep * offset;
        if (m < 0 || m >= minorSize) continue;
        const std::int64_t a = majorStart + majorStep * n;
        const int px = static_cast<int>(xMajor ? a : m);
        const int py = static_cast<int>(xMajor ? m : a);
        std::memcpy(picture_->row(py) + static_cast<std::size_t>(px) * Picture::kBytesPerPixel, bgr,
                    Picture::kBytesPerPixel);
    }
}

}  // namespace velmora
