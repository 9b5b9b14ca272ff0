#include "refinement/smoothing.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Sums of one neighbourhood stay within 27 * 255 = 6885, so 16 bits hold
// every intermediate sum.
using Sum = std::uint16_t;
constexpr unsigned kMaxSum = 27 * 255;

// S div 27 as a multiply and a shift. 4855 / 2^17 exceeds 1/27 by less than
// 1/(27 * 6885), so the quotient is exact for every sum the filter can meet;
// the compiler checks all of them.
constexpr unsigned Div27(unsigned s) { return (s * 4855u) >> 17; }

constexpr bool Div27IsExact() {
    for (unsigned s = 0; s <= kMaxSum; ++s) {
        if (Div27(s) != s / 27) return false;
    }
    return true;
}
static_assert(Div27IsExact());

// Byte sum (blue + green + red) of every pixel of one row.
void PixelSums(const std::uint8_t* row, int width, Sum* out) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
        out[x] = static_cast<Sum>(p[0] + p[1] + p[2]);
    }
}

void WriteGray(std::uint8_t* row, int x, unsigned v) {
    std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
}

// One row into a separate destination: every sum comes from the source.
void FilterRow(const Sum* above, const Sum* here, const Sum* below, int width, Sum* column,
               std::uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        column[x] = static_cast<Sum>(above[x] + here[x] + below[x]);
    }
    for (int x = 1; x < width - 1; ++x) {
        WriteGray(out, x, Div27(column[x - 1] + column[x] + column[x + 1]));
    }
}

// One row of the in-place pass. `above` already holds this pass's values in
// its interior; `here` and `below` hold the values from before the pass.
// Moving right, the left neighbour (x - 1, y) has just been replaced by its
// gray value v, whose byte sum is 3v: only that one term of the sum depends
// on the previous pixel, so everything else is added up beforehand.
// On return `here` holds the row's byte sums as written.
void FilterRowInPlace(const Sum* above, Sum* here, const Sum* below, int width, Sum* partial,
                      std::uint8_t* out) {
    // partial[x]: the neighbourhood of (x, y) without the pixel (x - 1, y).
    for (int x = 1; x < width - 1; ++x) {
        partial[x] = static_cast<Sum>(above[x - 1] + above[x] + above[x + 1] + here[x] +
                                      here[x + 1] + below[x - 1] + below[x] + below[x + 1]);
    }
    unsigned left = here[0];  // column 0 is border: never rewritten
    for (int x = 1; x < width - 1; ++x) {
        const unsigned v = Div27(partial[x] + left);
        WriteGray(out, x, v);
        left = 3 * v;
        here[x] = static_cast<Sum>(left);
    }
}

}  // namespace

void SmoothPicture(const Picture& source, Picture& destination) {
    const int w = source.width();
    const int h = source.height();
    // Width, then height, then format. Setting both at once keeps the same
    // area as two steps would: the part both sizes share, top-left anchored.
    destination.setSize(w, h);
    destination.setPixelFormat(PixelFormat::Bit24);
    if (w < 3 || h < 3) return;

    const bool inPlace = &source == &destination;
    const auto n = static_cast<std::size_t>(w);
    // Byte sums of the three source rows around the current one, and scratch.
    std::vector<Sum> buffer(4 * n);
    Sum* above = buffer.data();
    Sum* here = above + n;
    Sum* below = here + n;
    Sum* scratch = below + n;

    PixelSums(source.row(0), w, above);
    PixelSums(source.row(1), w, here);
    for (int y = 1; y < h - 1; ++y) {
        PixelSums(source.row(y + 1), w, below);
        if (inPlace) {
            FilterRowInPlace(above, here, below, w, scratch, destination.row(y));
        } else {
            FilterRow(above, here, below, w, scratch, destination.row(y));
        }
        // Rotate: the row just done is the next row's upper neighbour.
        std::swap(above, here);
        std::swap(here, below);
    }
}

}  // namespace velmora
