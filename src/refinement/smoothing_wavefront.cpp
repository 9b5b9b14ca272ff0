// The in-place pass of the smoothing filter, eight rows at a time (AVX2).
//
// Within a row each pixel waits for its left neighbour, but pixel (x, y + 1)
// only needs row y up to column x + 1. So the eight rows of a band run as a
// wavefront, each two columns behind the one above: at step t, row k of the
// band computes column 1 + t - 2k. One 16-bit lane per row, the eight pixels
// of a step are one vector and the chain from one step to the next is a
// few vector operations for eight pixels instead of eight serial chains.
//
// Everything already known before the band starts (the rows' original
// pixels, and for its top row the finished row above) is summed into
// B beforehand, row by row. The sums still to come are byte sums of gray
// pixels, 3v each, so with T the sum of their gray values
//     (B + 3T) div 27 = ((B div 3) + T) div 9,
// and Q = B div 3 is what the wavefront is fed. For row k at column c,
//     T = v(k, c - 1) + v(k - 1, c - 1) + v(k - 1, c) + v(k - 1, c + 1),
// that is lane k of the previous step and lane k - 1 of the last three steps.
// The border columns are never rewritten: their original sums are in B, and
// their lanes are held at 0 so that they add nothing to T.

#include "refinement/smoothing_wavefront.h"

#ifdef VELMORA_X86_AVX2

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/pixel_rows.h"

namespace velmora::detail {
namespace {

// Q = B div 3 for every B up to 6885, and the final division by 9 for every
// Q + T up to 6885 / 3, as the high half of a 16-bit product.
constexpr Sum Div3(Sum s) { return static_cast<Sum>((std::uint32_t{s} * 21846u) >> 16); }
constexpr std::uint16_t kNinth = 7282;
constexpr Sum Div9(Sum s) { return static_cast<Sum>((std::uint32_t{s} * kNinth) >> 16); }

constexpr bool Div3And9AreExact() {
    for (unsigned s = 0; s <= kMaxSum; ++s) {
        if (Div3(static_cast<Sum>(s)) != s / 3) return false;
        if (s <= kMaxSum / 3 && Div9(static_cast<Sum>(s)) != s / 9) return false;
    }
    return true;
}
static_assert(Div3And9AreExact());

constexpr int kBandRows = 8;
// Columns kept before and after each row of Q and of gray values, room for
// the lanes that are ahead of or behind the picture (their results are
// dropped) and for the last block of eight steps.
constexpr std::size_t kMargin = 2 * kBandRows;

// 8 x 8 16-bit values: r[i] lane j becomes r[j] lane i.
[[gnu::target("avx2")]] inline void Transpose8x8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Scratch of the banded pass for rows of n pixels.
struct Band {
    explicit Band(std::size_t n)
        : n(n),
          stride(n + 2 * kMargin),
          sums((kBandRows + 2) * n),
          q(kBandRows * stride),
          gray(kBandRows * stride) {
        above = sums.data();
        for (int j = 0; j <= kBandRows; ++j) original[j] = above + (j + 1) * n;
    }
    // Q of row k for column c.
    Sum* QRow(int k) { return q.data() + k * stride + kMargin; }
    // The gray value written into row k at column c.
    std::uint8_t* GrayRow(int k) { return gray.data() + k * stride + kMargin; }

    std::size_t n;
    std::size_t stride;
    std::vector<Sum> sums;
    std::vector<Sum> q;
    std::vector<std::uint8_t> gray;
    Sum* above;                      // byte sums of the finished row above the band
    Sum* original[kBandRows + 1];    // byte sums before the pass of the band's rows and the next
};

// Q of band row k: everything in its neighbourhoods but the gray values the
// wavefront supplies. `upper` is the finished row above for the top row of
// the band, null for the others, whose upper row comes from the wavefront
// but for its two border pixels, taken from `border` (the sums of that row
// before the pass: borders are never rewritten).
[[gnu::always_inline]] inline void BandRowQ(const Sum* upper, const Sum* border, const Sum* here,
                                           const Sum* below, std::size_t n, Sum* q) {
    const auto known = [&](std::size_t c) {
        const unsigned inRow = here[c] + here[c + 1] + below[c - 1] + below[c] + below[c + 1];
        return upper != nullptr ? inRow + upper[c - 1] + upper[c] + upper[c + 1] : inRow;
    };
    if (upper != nullptr) {
        for (std::size_t c = 1; c + 1 < n; ++c) {
            q[c] = Div3(static_cast<Sum>(upper[c - 1] + upper[c] + upper[c + 1] + here[c] +
                                         here[c + 1] + below[c - 1] + below[c] + below[c + 1]));
        }
    } else {
        for (std::size_t c = 1; c + 1 < n; ++c) {
            q[c] = Div3(static_cast<Sum>(here[c] + here[c + 1] + below[c - 1] + below[c] +
                                         below[c + 1]));
        }
    }
    // The first and last columns also meet border pixels: the left one of
    // this row and, below the band's top row, the two of the row above (for
    // the top row they are in `upper` already).
    unsigned first = known(1) + here[0];
    unsigned last = known(n - 2);
    if (upper == nullptr) {
        first += border[0];
        last += border[n - 1];
    }
    if (n == 3) {
        q[1] = Div3(static_cast<Sum>(first + last - known(1)));
    } else {
        q[1] = Div3(static_cast<Sum>(first));
        q[n - 2] = Div3(static_cast<Sum>(last));
    }
}

// The eight rows of one band through the wavefront: Q in, gray values out,
// both per row. Rows past the last interior row (in the last band) compute
// values that are dropped.
[[gnu::target("avx2")]] inline void BandWavefront(Band& b) {
    const std::size_t m = b.n - 2;  // interior columns
    const std::size_t steps = m + 2 * (kBandRows - 1);
    const __m128i lastColumn = _mm_set1_epi16(static_cast<std::int16_t>(m - 1));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i ninth = _mm_set1_epi16(static_cast<std::int16_t>(kNinth));
    // Lane k works on interior column t - 2k (column 1 + t - 2k of the
    // picture); outside 0 .. m - 1 (as unsigned) its result is forced to 0.
    __m128i column = _mm_setr_epi16(0, -2, -4, -6, -8, -10, -12, -14);
    // Gray values of the last three steps, v1 the newest.
    __m128i v1 = _mm_setzero_si128();
    __m128i v2 = v1;
    __m128i v3 = v1;
    for (std::size_t t0 = 0; t0 < steps; t0 += 8) {
        // Eight steps' Q: row k from column 1 + t0 - 2k on, turned so that
        // each vector is one step.
        __m128i in[8];
        for (int k = 0; k < kBandRows; ++k) {
            in[k] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(b.QRow(k) + 1 + t0 - 2 * k));
        }
        Transpose8x8(in);
        __m128i out[8];
        for (int i = 0; i < 8; ++i) {
            const __m128i inside =
                _mm_cmpeq_epi16(_mm_min_epu16(column, lastColumn), column);
            column = _mm_add_epi16(column, one);
            // Lane k - 1 moved into lane k (lane 0 gets 0: the row above the
            // band is in Q).
            const __m128i known =
                _mm_add_epi16(in[i], _mm_slli_si128(_mm_add_epi16(v2, v3), 2));
            const __m128i sum =
                _mm_add_epi16(_mm_add_epi16(known, v1), _mm_slli_si128(v1, 2));
            v3 = v2;
            v2 = v1;
            v1 = _mm_mulhi_epu16(sum, _mm_and_si128(inside, ninth));
            out[i] = v1;
        }
        // Back to rows, as bytes.
        Transpose8x8(out);
        for (int k = 0; k < kBandRows; k += 2) {
            const __m128i bytes = _mm_packus_epi16(out[k], out[k + 1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b.GrayRow(k) + 1 + t0 - 2 * k), bytes);
            // The high half through an unaligned 8-byte store: a double
            // store (storeh_pd) would need 8-byte alignment.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b.GrayRow(k + 1) + 1 + t0 - 2 * (k + 1)),
                             _mm_srli_si128(bytes, 8));
        }
    }
}

}  // namespace

[[gnu::target("avx2")]] void SmoothInPlaceBandsAvx2(Picture& picture) {
    const int h = picture.height();
    const auto n = static_cast<std::size_t>(picture.width());
    Band b(n);
    PixelSumsAvx2(picture.row(0), n, b.above);
    PixelSumsAvx2(picture.row(1), n, b.original[0]);
    for (int top = 1; top < h - 1; top += kBandRows) {
        const int rows = std::min(kBandRows, h - 1 - top);
        for (int k = 1; k <= rows; ++k) PixelSumsAvx2(picture.row(top + k), n, b.original[k]);
        for (int k = 0; k < rows; ++k) {
            BandRowQ(k == 0 ? b.above : nullptr, k == 0 ? nullptr : b.original[k - 1],
                     b.original[k], b.original[k + 1], n, b.QRow(k));
        }
        BandWavefront(b);
        for (int k = 0; k < rows; ++k) ExpandGrayAvx2(b.GrayRow(k) + 1, n - 2, picture.row(top + k) + 3);
        // The last row as written is the next band's upper row; the row below
        // the band is its first.
        const Sum* lastBefore = b.original[rows - 1];
        const std::uint8_t* lastGray = b.GrayRow(rows - 1);
        b.above[0] = lastBefore[0];
        b.above[n - 1] = lastBefore[n - 1];
        for (std::size_t c = 1; c + 1 < n; ++c) b.above[c] = static_cast<Sum>(3 * lastGray[c]);
        std::swap(b.original[0], b.original[rows]);
    }
}

}  // namespace velmora::detail

#endif
