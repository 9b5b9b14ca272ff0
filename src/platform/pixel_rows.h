#pragma once
// Row kernels shared by the image steps, each in a plain build and, where
// the build has VELMORA_X86_AVX2 (see platform/cpu_dispatch.h), an AVX2
// build. The callers choose between them with the helpers there.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/cpu_dispatch.h"

#ifdef VELMORA_X86_AVX2
#include <immintrin.h>
#endif

namespace velmora::detail {

// Byte sum (blue + green + red, at most 765) of each of `count` pixels of a
// 24-bit row.
inline void PixelSumsPlain(const std::uint8_t* row, std::size_t count, std::uint16_t* out) {
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = row + 3 * x;
        out[x] = static_cast<std::uint16_t>(p[0] + p[1] + p[2]);
    }
}

// The brightest and the darkest of the three bytes of each of `count` pixels
// of a 24-bit row, into high[x] and low[x].
inline void ChannelExtremesPlain(const std::uint8_t* row, std::size_t count, std::uint8_t* high,
                                 std::uint8_t* low) {
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = row + 3 * x;
        high[x] = std::max(p[0], std::max(p[1], p[2]));
        low[x] = std::min(p[0], std::min(p[1], p[2]));
    }
}

// Copies `count` 3-byte pixels from `src` to `dst` with their first and third
// bytes swapped: R, G, B rows into B, G, R and back (arrays of other
// libraries against pictures). `src` and `dst` do not overlap.
inline void SwapRedBlueRowPlain(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    for (std::size_t x = 0; x < count; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

// Writes gray[x] into the three bytes of each of `count` pixels of `row`.
inline void ExpandGrayPlain(const std::uint8_t* gray, std::size_t count, std::uint8_t* row) {
    for (std::size_t x = 0; x < count; ++x) {
        std::uint8_t* p = row + 3 * x;
        p[0] = p[1] = p[2] = gray[x];
    }
}

// out[i] = the larger (`larger`) or the smaller of a[i] and b[i], for
// `count` bytes. `out` may be `a`, or lie before `a` (each byte is read
// before a byte at or after it is written).
inline void ByteExtremesPlain(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, bool larger,
                              std::uint8_t* out) {
    if (larger) {
        for (std::size_t i = 0; i < count; ++i) out[i] = std::max(a[i], b[i]);
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = std::min(a[i], b[i]);
    }
}

#ifdef VELMORA_X86_AVX2
namespace pixel_rows {

// Byte-shuffle masks for 16 pixels at a time. Pixels 0..7 take 24 bytes: a
// 16-byte load at byte 0 holds pixels 0..4 whole, one at byte 8 holds pixels
// 5..7 whole (from its byte 7). Pixels 8..15 sit the same way 24 bytes on, in
// the upper half of each 32-byte register.
struct alignas(32) Masks {
    std::int8_t pairsLow[32];   // (blue, green) of pixels 0..4 as 16-bit words
    std::int8_t pairsHigh[32];  // the same for pixels 5..7, from the later load
    std::int8_t redLow[32];     // red of pixels 0..4, zero-extended
    std::int8_t redHigh[32];    // red of pixels 5..7
    std::int8_t expand[3][16];  // 16 gray bytes into 48, three to a pixel
    // Byte c of pixels 0..4 (from the first load) and of pixels 5..7 (from
    // the later one) into bytes 0..7 of each half. After `expand`, so each
    // is aligned on its own for the aligned loads.
    alignas(32) std::int8_t channelLow[3][32];
    alignas(32) std::int8_t channelHigh[3][32];
};

constexpr Masks MakeMasks() {
    Masks m{};
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i) {
            const int at = 16 * half + 2 * i;
            const bool early = i < 5;
            const int base = early ? 3 * i : 3 * i - 8;
            m.pairsLow[at] = static_cast<std::int8_t>(early ? base : -128);
            m.pairsLow[at + 1] = static_cast<std::int8_t>(early ? base + 1 : -128);
            m.pairsHigh[at] = static_cast<std::int8_t>(early ? -128 : base);
            m.pairsHigh[at + 1] = static_cast<std::int8_t>(early ? -128 : base + 1);
            m.redLow[at] = static_cast<std::int8_t>(early ? base + 2 : -128);
            m.redHigh[at] = static_cast<std::int8_t>(early ? -128 : base + 2);
            m.redLow[at + 1] = m.redHigh[at + 1] = -128;
            for (int c = 0; c < 3; ++c) {
                m.channelLow[c][16 * half + i] = static_cast<std::int8_t>(early ? base + c : -128);
                m.channelHigh[c][16 * half + i] = static_cast<std::int8_t>(early ? -128 : base + c);
                m.channelLow[c][16 * half + 8 + i] = m.channelHigh[c][16 * half + 8 + i] = -128;
            }
        }
    }
    for (int part = 0; part < 3; ++part) {
        for (int b = 0; b < 16; ++b) m.expand[part][b] = static_cast<std::int8_t>((16 * part + b) / 3);
    }
    return m;
}
inline constexpr Masks kMasks = MakeMasks();

}  // namespace pixel_rows

// The 48 bytes of 16 pixels at `p` as the masks above take them: `first`
// holds the loads at bytes 0 and 24, `later` those at bytes 8 and 32.
[[gnu::target("avx2")]] inline void LoadSixteenPixels(const std::uint8_t* p, __m256i& first, __m256i& later) {
    first = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p));
    later = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32), reinterpret_cast<const __m128i*>(p + 8));
}

[[gnu::target("avx2")]] inline void PixelSumsAvx2(const std::uint8_t* row, std::size_t count,
                                                  std::uint16_t* out) {
    using namespace pixel_rows;
    const __m256i pairsLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.pairsLow));
    const __m256i pairsHigh =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.pairsHigh));
    const __m256i redLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.redLow));
    const __m256i redHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.redHigh));
    const __m256i ones = _mm256_set1_epi8(1);
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const std::uint8_t* p = row + 3 * x;
        __m256i a, b;
        LoadSixteenPixels(p, a, b);
        const __m256i pairs =
            _mm256_or_si256(_mm256_shuffle_epi8(a, pairsLow), _mm256_shuffle_epi8(b, pairsHigh));
        const __m256i red =
            _mm256_or_si256(_mm256_shuffle_epi8(a, redLow), _mm256_shuffle_epi8(b, redHigh));
        const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, ones), red);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sums);
    }
    PixelSumsPlain(row + 3 * x, count - x, out + x);
}

[[gnu::target("avx2")]] inline void ChannelExtremesAvx2(const std::uint8_t* row, std::size_t count,
                                                        std::uint8_t* high, std::uint8_t* low) {
    using namespace pixel_rows;
    __m256i fromFirst[3], fromLater[3];
    for (int c = 0; c < 3; ++c) {
        fromFirst[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.channelLow[c]));
        fromLater[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.channelHigh[c]));
    }
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const std::uint8_t* p = row + 3 * x;
        __m256i a, b;
        LoadSixteenPixels(p, a, b);
        __m256i channel[3];
        for (int c = 0; c < 3; ++c) {
            channel[c] = _mm256_or_si256(_mm256_shuffle_epi8(a, fromFirst[c]), _mm256_shuffle_epi8(b, fromLater[c]));
        }
        // Eight pixels in the low 8 bytes of each half: the halves' low
        // quarters side by side.
        const __m256i hi = _mm256_permute4x64_epi64(
            _mm256_max_epu8(channel[0], _mm256_max_epu8(channel[1], channel[2])), 0x08);
        const __m256i lo = _mm256_permute4x64_epi64(
            _mm256_min_epu8(channel[0], _mm256_min_epu8(channel[1], channel[2])), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + x), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + x), _mm256_castsi256_si128(lo));
    }
    ChannelExtremesPlain(row + 3 * x, count - x, high + x, low + x);
}

[[gnu::target("avx2")]] inline void ExpandGrayAvx2(const std::uint8_t* gray, std::size_t count,
                                                   std::uint8_t* row) {
    using namespace pixel_rows;
    const __m128i e0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.expand[0]));
    const __m128i e1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.expand[1]));
    const __m128i e2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.expand[2]));
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
        std::uint8_t* p = row + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(g, e0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_shuffle_epi8(g, e1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_shuffle_epi8(g, e2));
    }
    ExpandGrayPlain(gray + x, count - x, row + 3 * x);
}
// 32 bytes a step, the rest as the plain build does.
[[gnu::target("avx2")]] inline void ByteExtremesAvx2(const std::uint8_t* a, const std::uint8_t* b, std::size_t count,
                                                     bool larger, std::uint8_t* out) {
    std::size_t i = 0;
    if (larger) {
        for (; i + 32 <= count; i += 32) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_max_epu8(va, vb));
        }
    } else {
        for (; i + 32 <= count; i += 32) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epu8(va, vb));
        }
    }
    ByteExtremesPlain(a + i, b + i, count - i, larger, out + i);
}

// Five pixels a step through one byte shuffle (16 bytes loaded and stored,
// 15 of them the five pixels'), the rest as the plain build does.
[[gnu::target("avx2")]] inline void SwapRedBlueRowAvx2(const std::uint8_t* src, std::size_t count,
                                                       std::uint8_t* dst) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t x = 0;
    for (; 3 * x + 16 <= 3 * count; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    SwapRedBlueRowPlain(src + 3 * x, count - x, dst + 3 * x);
}
#endif

// The builds of the swap, for BestBuild and AvailableBuilds.
using SwapRedBlueRowFn = void(const std::uint8_t*, std::size_t, std::uint8_t*);
inline constexpr KernelBuilds<SwapRedBlueRowFn> kSwapRedBlueRowBuilds{SwapRedBlueRowPlain,
                                                                      VELMORA_AVX2_BUILD(SwapRedBlueRowAvx2)};
// The builds of the channel extremes (the ellipse method's working copies).
using ChannelExtremesFn = void(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*);
inline constexpr KernelBuilds<ChannelExtremesFn> kChannelExtremesBuilds{ChannelExtremesPlain,
                                                                        VELMORA_AVX2_BUILD(ChannelExtremesAvx2)};
// The builds of the byte-wise extremes (the ellipse method's grayscale
// erosion and dilation).
using ByteExtremesFn = void(const std::uint8_t*, const std::uint8_t*, std::size_t, bool, std::uint8_t*);
inline constexpr KernelBuilds<ByteExtremesFn> kByteExtremesBuilds{ByteExtremesPlain,
                                                                  VELMORA_AVX2_BUILD(ByteExtremesAvx2)};
// The builds of the gray expansion, for callers outside the smoothing's own
// dispatch (gray arrays from Python).
using ExpandGrayFn = void(const std::uint8_t*, std::size_t, std::uint8_t*);
inline constexpr KernelBuilds<ExpandGrayFn> kExpandGrayBuilds{ExpandGrayPlain, VELMORA_AVX2_BUILD(ExpandGrayAvx2)};

}  // namespace velmora::detail
