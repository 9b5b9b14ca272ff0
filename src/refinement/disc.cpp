#include "refinement/disc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/error.h"

namespace velmora {
namespace {

// Largest k >= 0 with k * k <= m, for 0 <= m < 2^62.
std::int64_t FloorSqrt(std::int64_t m) {
    auto k = static_cast<std::int64_t>(std::sqrt(static_cast<double>(m)));
    while (k * k > m) --k;
    while ((k + 1) * (k + 1) <= m) ++k;
    return k;
}

int GrayAt(const std::uint8_t* row, std::int64_t x) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
}

// The disc of radius R around (X, Y), cut to the rows of a picture. Every
// quantity is 64-bit: X, Y and R may be anywhere in their range.
class Disc {
public:
    Disc(const Picture& picture, int X, int Y, int R)
        : cx_(X), cy_(Y), r_(R), lastColumn_(picture.width() - 1) {
        if (R > 0) {
            top_ = std::max<std::int64_t>(cy_ - r_, 0);
            bottom_ = std::min<std::int64_t>(cy_ + r_, picture.height() - 1);
        }
    }

    std::int64_t top() const { return top_; }
    std::int64_t bottom() const { return bottom_; }

    // The disc's columns in row y: (x - X)^2 < R^2 - (y - Y)^2, that is
    // |x - X| <= k. `inFirst` .. `inLast` is the part inside the picture.
    struct Span {
        std::int64_t size = 0;  // columns of the disc in the row, inside or not
        std::int64_t inFirst = 0;
        std::int64_t inLast = -1;
        std::int64_t outside() const { return size - std::max<std::int64_t>(inLast - inFirst + 1, 0); }
    };
    Span span(std::int64_t y) const {
        const std::int64_t room = r_ * r_ - (y - cy_) * (y - cy_);
        if (room <= 0) return {};
        const std::int64_t k = FloorSqrt(room - 1);
        return {2 * k + 1, std::max<std::int64_t>(cx_ - k, 0), std::min(cx_ + k, lastColumn_)};
    }

private:
    std::int64_t cx_, cy_, r_, lastColumn_;
    std::int64_t top_ = 0, bottom_ = -1;  // no rows when R <= 0
};

}  // namespace

int CountBrightPixels(const Picture& picture, int X, int Y, int R) {
    const Disc disc(picture, X, Y, R);

    // A pixel whose gray level is g has darkness 255 - g. A pixel left or
    // right of the picture reads 255 and so has darkness 0: the pixels
    // outside are counted, never visited, however wide the disc.
    std::int64_t n = 0;
    std::int64_t darkness = 0;
    for (std::int64_t y = disc.top(); y <= disc.bottom(); ++y) {
        const Disc::Span s = disc.span(y);
        n += s.size;
        const std::uint8_t* row = picture.row(static_cast<int>(y));
        for (std::int64_t x = s.inFirst; x <= s.inLast; ++x) darkness += 255 - GrayAt(row, x);
    }
    if (n == 0) throw DivisionByZero();

    // The mean gray level is (sum - 1) div n with sum the true sum of the
    // gray levels S. For S >= 1 that is 255 - ceil((darkness + 1) / n), which
    // is 254 - darkness div n, without a sum that could outgrow 64 bits. For
    // S = 0 (every pixel black) it gives -1 rather than 0, and every pixel
    // is bright either way.
    const std::int64_t mean = 254 - darkness / n;

    // The count starts at -1: the result is the number of bright pixels minus
    // one. Pixels outside the picture (255) are always bright.
    std::int64_t count = -1;
    for (std::int64_t y = disc.top(); y <= disc.bottom(); ++y) {
        const Disc::Span s = disc.span(y);
        count += s.outside();
        const std::uint8_t* row = picture.row(static_cast<int>(y));
        for (std::int64_t x = s.inFirst; x <= s.inLast; ++x) count += GrayAt(row, x) >= mean;
    }
    return static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

}  // namespace velmora
