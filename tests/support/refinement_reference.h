#pragma once
// Plain single-pixel transcriptions of the smoothing filter and the disc
// count, written for clarity rather than speed; the fast routines must agree
// with them on every picture.

#include <cstdint>
#include <random>

#include "platform/error.h"
#include "platform/picture.h"

namespace velmora::testing {

inline void ReferenceSmooth(const Picture& source, Picture& destination) {
    const int w = source.width();
    const int h = source.height();
    destination.setWidth(w);
    destination.setHeight(h);
    destination.setPixelFormat(PixelFormat::Bit24);
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            unsigned s = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                // Read from memory as it is now: in place, that is this pass's
                // values above and to the left.
                const std::uint8_t* row = source.row(y + dy);
                for (int i = 3 * (x - 1); i < 3 * (x + 2); ++i) s += row[i];
            }
            std::uint8_t* p = destination.row(y) + 3 * x;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(s / 27);
        }
    }
}

inline int ReferenceCount(const Picture& picture, int X, int Y, int R) {
    const int first = Y - R > 0 ? Y - R : 0;
    const int last = Y + R > picture.height() - 1 ? picture.height() - 1 : Y + R;
    const auto inDisc = [&](int x, int y) { return (x - X) * (x - X) + (y - Y) * (y - Y) < R * R; };
    int sum = -1;
    int n = 0;
    for (int y = first; y <= last; ++y) {
        for (int x = X - R; x <= X + R; ++x) {
            if (inDisc(x, y)) {
                sum += GrayLevel(picture.pixel(x, y));
                ++n;
            }
        }
    }
    if (n == 0) throw DivisionByZero();
    const int mean = sum / n;
    int result = -1;
    for (int y = first; y <= last; ++y) {
        for (int x = X - R; x <= X + R; ++x) {
            if (inDisc(x, y) && GrayLevel(picture.pixel(x, y)) >= mean) ++result;
        }
    }
    return result;
}

// A picture of random bytes. With `levels` > 0 every byte is one of that
// many values, so that ties with the mean happen often.
inline Picture RandomPicture(std::mt19937& rng, int w, int h, int levels = 0) {
    Picture p(w, h);
    for (std::uint8_t& b : p.bytes()) {
        const auto r = static_cast<unsigned>(rng());
        b = static_cast<std::uint8_t>(levels > 0 ? (r % levels) * (255 / levels) : r & 0xFF);
    }
    return p;
}

}  // namespace velmora::testing
