#include "refinement/disc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/error.h"
#include "refinement/disc_window.h"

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
        std::int64_t outside() const {
            return size - std::max<std::int64_t>(inLast - inFirst + 1, 0);
        }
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

// Mean gray level of a disc from its pixel count n and darkness (the sum of
// 255 - g over its pixels inside the picture). The mean is (sum - 1) div n
// with sum the true sum of the gray levels S. For S >= 1 that is
// 255 - ceil((darkness + 1) / n), which is 254 - darkness div n, without a
// sum that could outgrow 64 bits. For S = 0 (every pixel black) it gives -1
// rather than 0, and every pixel is bright either way.
std::int64_t DiscMean(std::int64_t n, std::int64_t darkness) {
    if (n == 0) throw DivisionByZero();
    return 254 - darkness / n;
}

int ClampCount(std::int64_t count) {
    return static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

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
    const std::int64_t mean = DiscMean(n, darkness);

    // The count starts at -1: the result is the number of bright pixels minus
    // one. Pixels outside the picture (255) are always bright.
    std::int64_t count = -1;
    for (std::int64_t y = disc.top(); y <= disc.bottom(); ++y) {
        const Disc::Span s = disc.span(y);
        count += s.outside();
        const std::uint8_t* row = picture.row(static_cast<int>(y));
        for (std::int64_t x = s.inFirst; x <= s.inLast; ++x) count += GrayAt(row, x) >= mean;
    }
    return ClampCount(count);
}

namespace detail {

GrayWindow::GrayWindow(const Picture& picture, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                       std::int64_t y1)
    : picture_(picture) {
    left_ = std::max<std::int64_t>(x0, 0);
    top_ = std::max<std::int64_t>(y0, 0);
    width_ = std::max<std::int64_t>(std::min<std::int64_t>(x1, picture.width() - 1) - left_ + 1, 0);
    height_ =
        std::max<std::int64_t>(std::min<std::int64_t>(y1, picture.height() - 1) - top_ + 1, 0);
    if (width_ == 0 || height_ == 0) {
        width_ = height_ = 0;
        return;
    }
    const auto w = static_cast<std::size_t>(width_);
    gray_.resize(w * static_cast<std::size_t>(height_));
    sums_.resize((w + 1) * static_cast<std::size_t>(height_));
    for (std::int64_t y = 0; y < height_; ++y) {
        const std::uint8_t* in = picture.row(static_cast<int>(top_ + y)) + 3 * left_;
        std::uint8_t* gray = gray_.data() + static_cast<std::size_t>(y) * w;
        std::uint32_t* sum = sums_.data() + static_cast<std::size_t>(y) * (w + 1);
        sum[0] = 0;
        for (std::size_t x = 0; x < w; ++x) {
            gray[x] = static_cast<std::uint8_t>((in[3 * x] + in[3 * x + 1] + in[3 * x + 2]) / 3);
            sum[x + 1] = sum[x] + gray[x];
        }
    }
}

const std::vector<std::int64_t>& GrayWindow::halfWidths(int R) const {
    if (radius_ != R) {
        // Row dy from the centre holds the columns |x - X| <= k, k the
        // largest with k^2 < R^2 - dy^2; -1 when the row holds none.
        const std::int64_t r = R;
        halfWidths_.resize(static_cast<std::size_t>(r) + 1);
        for (std::int64_t dy = 0; dy <= r; ++dy) {
            const std::int64_t room = r * r - dy * dy;
            halfWidths_[static_cast<std::size_t>(dy)] = room <= 0 ? -1 : FloorSqrt(room - 1);
        }
        radius_ = R;
    }
    return halfWidths_;
}

int GrayWindow::count(int X, int Y, int R) const {
    const Disc disc(picture_, X, Y, R);
    const std::int64_t x = X;
    const std::int64_t rows = disc.bottom() - disc.top() + 1;
    // The visited pixels inside the picture (rows top .. bottom, columns
    // max(X - R, 0) .. min(X + R, width - 1) at most) must lie in the window.
    const bool inside = rows > 0 && rows <= kMaxRows && disc.top() >= top_ &&
                        disc.bottom() < top_ + height_ &&
                        std::max<std::int64_t>(x - R, 0) >= left_ &&
                        std::min<std::int64_t>(x + R, picture_.width() - 1) < left_ + width_;
    if (!inside) return CountBrightPixels(picture_, X, Y, R);

    // The two passes of CountBrightPixels. A row's sum of gray levels comes
    // from its running sums; the pixels outside the picture (always bright,
    // darkness 0) are only counted.
    const std::vector<std::int64_t>& half = halfWidths(R);
    const auto w = static_cast<std::size_t>(width_);
    const std::int64_t lastColumn = picture_.width() - 1;
    struct Span {
        std::int64_t first, pixels, outside;  // first is relative to the window
    };
    Span spans[kMaxRows];
    std::int64_t n = 0;
    std::int64_t darkness = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t y = disc.top() + i;
        const std::int64_t k = half[static_cast<std::size_t>(y > Y ? y - Y : Y - y)];
        const std::int64_t first = std::max<std::int64_t>(x - k, 0);
        const std::int64_t pixels =
            std::max<std::int64_t>(std::min(x + k, lastColumn) - first + 1, 0);
        const std::int64_t size = k < 0 ? 0 : 2 * k + 1;  // -1: no pixel in this row
        spans[i] = {first - left_, pixels, size - pixels};
        n += size;
        if (pixels == 0) continue;
        const std::uint32_t* sum = sums_.data() + static_cast<std::size_t>(y - top_) * (w + 1);
        darkness += 255 * pixels - (sum[first - left_ + pixels] - sum[first - left_]);
    }
    const std::int64_t mean = DiscMean(n, darkness);

    std::int64_t count = -1;
    for (std::int64_t i = 0; i < rows; ++i) {
        const Span& s = spans[i];
        count += s.outside;
        if (mean <= 0) {
            count += s.pixels;
            continue;
        }
        // 1 <= mean <= 254: a byte comparison the compiler vectorises.
        const std::uint8_t* gray =
            gray_.data() + static_cast<std::size_t>(disc.top() + i - top_) * w + s.first;
        const auto threshold = static_cast<std::uint8_t>(mean);
        unsigned bright = 0;
        for (std::int64_t j = 0; j < s.pixels; ++j) bright += gray[j] >= threshold;
        count += bright;
    }
    return ClampCount(count);
}

}  // namespace detail

}  // namespace velmora
