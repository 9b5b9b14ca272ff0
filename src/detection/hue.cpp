#include "detection/hue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "detection/colour.h"
#include "detection/hue_row.h"
#include "platform/cpu_dispatch.h"

namespace velmora {
namespace detail {
namespace {

// HueByte, (hue * 255 + 179) div 359, as a multiply, an add and a shift in
// 32 bits, for every hue 0 .. 359 (checked below on all of them).
constexpr int HueByteByMultiply(int hue) { return (hue * 5819 + 4065) >> 13; }
constexpr bool HueByteByMultiplyIsExact() {
    for (int hue = 0; hue < 360; ++hue) {
        if (HueByteByMultiply(hue) != (hue * 255 + 179) / 359) return false;
    }
    return true;
}
static_assert(HueByteByMultiplyIsExact());

// The hue byte of one pixel, written so that the compiler can run it on a
// whole vector of pixels: no branches, no tables, the one division in single
// precision.
//
// Why the float divisions are exact: both operands are integers far below
// 2^24, so they convert exactly, and the quotient is correctly rounded. When
// the true quotient a / d is an integer, that is the result; otherwise it
// lies at least 1 / d from the next integer, a relative distance of at least
// 1 / (d * |a|), which is above 2^-24 for |a| * d < 2^24 -- so rounding cannot
// reach the integer, and truncating the float gives the truncated integer
// quotient, toward zero for negative quotients as well. Here |a| <= 255 * 60
// with d <= 255. The exhaustive test over all 2^24 colours confirms it.
inline std::uint8_t HueByteOf(int red, int green, int blue) {
    const int max = std::max(red, std::max(green, blue));
    const int min = std::min(red, std::min(green, blue));
    const int delta = max - min;
    // The first channel holding the maximum chooses the formula, as in
    // RgbToHsv. A gray pixel (delta 0; saturation is 0 exactly then) takes
    // the red formula with a difference of 0, so its hue is 0 without a
    // test of its own; the divisor 1 only keeps the division defined.
    const int difference = max == red ? green - blue : max == green ? blue - red : red - green;
    const int offset = max == red ? 0 : max == green ? 120 : 240;
    const float quotient =
        static_cast<float>(difference * 60) / static_cast<float>(std::max(delta, 1));
    int hue = static_cast<int>(quotient) + offset;  // truncates toward zero
    hue += hue < 0 ? 360 : 0;
    return static_cast<std::uint8_t>(HueByteByMultiply(hue));
}

// Blocks of pixels go through three planes, so that every loop below is a
// plain loop over bytes the compiler vectorises; the planes also make the
// in-place pass safe (a block is read before it is written).
constexpr std::size_t kBlock = 64;

// The hue bytes of the n <= kBlock pixels at `in` into hue[0 .. n - 1] (the
// rest of the block is computed from whatever the planes hold, and ignored).
[[gnu::always_inline]] inline void HueBlock(const std::uint8_t* in, std::size_t n,
                                            std::uint8_t* blue, std::uint8_t* green,
                                            std::uint8_t* red, std::uint8_t* hue) {
    for (std::size_t i = 0; i < n; ++i) {
        blue[i] = in[3 * i];
        green[i] = in[3 * i + 1];
        red[i] = in[3 * i + 2];
    }
    for (std::size_t i = 0; i < kBlock; ++i) hue[i] = HueByteOf(red[i], green[i], blue[i]);
}

[[gnu::always_inline]] inline void HueRowBody(const std::uint8_t* in, std::uint8_t* out,
                                              std::size_t count) {
    alignas(64) std::uint8_t blue[kBlock] = {}, green[kBlock] = {}, red[kBlock] = {},
                             hue[kBlock] = {};
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        HueBlock(in + 3 * start, n, blue, green, red, hue);
        std::uint8_t* q = out + 3 * start;
        for (std::size_t i = 0; i < n; ++i) {
            q[3 * i] = hue[i];
            q[3 * i + 1] = hue[i];
            q[3 * i + 2] = hue[i];
        }
    }
}

// The projections' share of a row of the hue picture without the picture:
// each hue byte added to its column's sum, and the row's total.
[[gnu::always_inline]] inline std::uint32_t HueSumsRowBody(const std::uint8_t* in,
                                                           std::size_t count,
                                                           std::uint16_t* columns) {
    alignas(64) std::uint8_t blue[kBlock] = {}, green[kBlock] = {}, red[kBlock] = {},
                             hue[kBlock] = {};
    std::uint32_t total = 0;
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        HueBlock(in + 3 * start, n, blue, green, red, hue);
        std::uint16_t* column = columns + start;
        std::uint16_t blockTotal = 0;  // at most 64 * 255
        for (std::size_t i = 0; i < n; ++i) {
            column[i] = static_cast<std::uint16_t>(column[i] + hue[i]);
            blockTotal = static_cast<std::uint16_t>(blockTotal + hue[i]);
        }
        total += blockTotal;
    }
    return total;
}

void HueRowPlain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    HueRowBody(in, out, count);
}

std::uint32_t HueSumsRowPlain(const std::uint8_t* in, std::size_t count,
                                 std::uint16_t* columns) {
    return HueSumsRowBody(in, count, columns);
}

// On x86-64 the same kernel is also built for AVX2, twice the vector width,
// and taken when the processor has it.
#ifdef VELMORA_X86_AVX2
[[gnu::target("avx2")]] void HueRowAvx2(const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t count) {
    HueRowBody(in, out, count);
}

[[gnu::target("avx2")]] std::uint32_t HueSumsRowAvx2(const std::uint8_t* in, std::size_t count,
                                                     std::uint16_t* columns) {
    return HueSumsRowBody(in, count, columns);
}
#endif

constexpr KernelBuilds<HueRowFn> kHueRowBuilds{HueRowPlain, VELMORA_AVX2_BUILD(HueRowAvx2)};
constexpr KernelBuilds<HueSumsRowFn> kHueSumsRowBuilds{HueSumsRowPlain,
                                                       VELMORA_AVX2_BUILD(HueSumsRowAvx2)};

}  // namespace

std::vector<HueRowKernel> HueRowKernels() { return AvailableBuilds(kHueRowBuilds); }

std::vector<HueSumsRowKernel> HueSumsRowKernels() { return AvailableBuilds(kHueSumsRowBuilds); }

std::uint32_t HueSumsRow(const std::uint8_t* in, std::size_t count, std::uint16_t* columns) {
    return BestBuild(kHueSumsRowBuilds)(in, count, columns);
}

void HueRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    BestBuild(kHueRowBuilds)(in, out, count);
}

}  // namespace detail

void SplitHueChannel(const Picture& original, Picture& hue) {
    const int w = original.width();
    const int h = original.height();
    // Every pixel is written below: a picture of another size needs no
    // resize rule (its old pixels would all be overwritten).
    if (hue.width() != w || hue.height() != h) hue.setSizeForOverwrite(w, h);
    hue.setPixelFormat(PixelFormat::Bit24);

    // Each output pixel depends only on the input pixel at the same place, and
    // is written after that pixel has been read: the pass is also sound when
    // `hue` is `original`.
    for (int y = 0; y < h; ++y) {
        detail::HueRow(original.row(y), hue.row(y), static_cast<std::size_t>(w));
    }
}

}  // namespace velmora
