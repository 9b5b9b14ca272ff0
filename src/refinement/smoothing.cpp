#include "refinement/smoothing.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/pixel_rows.h"
#include "refinement/smoothing_kernels.h"
#include "refinement/smoothing_wavefront.h"

namespace velmora {
namespace detail {
namespace {

// S div 27 as a multiply and a shift. 4855 / 2^17 exceeds 1/27 by less than
// 1/(27 * 6885), so the quotient is exact for every sum the filter can meet;
// the compiler checks all of them. Written as the high half of a 16-bit
// product and one more shift, the form vector units have.
constexpr Sum Div27(Sum s) {
    return static_cast<Sum>(static_cast<Sum>((std::uint32_t{s} * 4855u) >> 16) >> 1);
}

constexpr bool Div27IsExact() {
    for (unsigned s = 0; s <= kMaxSum; ++s) {
        if (Div27(static_cast<Sum>(s)) != s / 27) return false;
    }
    return true;
}
static_assert(Div27IsExact());

// Per-row scratch of the filter: byte sums of the three source rows around
// the current one, and room for one row of sums and one of gray values.
struct Rows {
    explicit Rows(std::size_t n) : sums(4 * n), gray(n), scaled(n) {
        above = sums.data();
        here = above + n;
        below = here + n;
        scratch = below + n;
    }
    std::vector<Sum> sums;
    std::vector<std::uint8_t> gray;
    std::vector<std::uint32_t> scaled;
    Sum* above;
    Sum* here;
    Sum* below;
    Sum* scratch;
};

// One row into a separate destination: every sum comes from the source.
// Column sums first, then the three-wide sums of those, divided; the gray
// values are spread to three bytes a pixel in one go.
template <auto Expand>
[[gnu::always_inline]] inline void FilterRow(Rows& r, std::size_t n, std::uint8_t* out) {
    Sum* column = r.scratch;
    std::uint8_t* gray = r.gray.data();
    for (std::size_t x = 0; x < n; ++x) {
        column[x] = static_cast<Sum>(r.above[x] + r.here[x] + r.below[x]);
    }
    for (std::size_t x = 1; x + 1 < n; ++x) {
        gray[x] = static_cast<std::uint8_t>(
            Div27(static_cast<Sum>(column[x - 1] + column[x] + column[x + 1])));
    }
    Expand(gray + 1, n - 2, out + 3);
}

// One row of the in-place pass. `above` already holds this pass's values in
// its interior; `here` and `below` hold the values from before the pass.
// Moving right, the left neighbour (x - 1, y) has just been replaced by its
// gray value v, whose byte sum is 3v: only that one term of the sum depends
// on the previous pixel, so everything else is added up beforehand, already
// multiplied by the reciprocal's 4855. The running loop is then one add,
// shift and multiply a pixel: (P + 3v) * 4855 = P * 4855 + v * 14565, with
// no overflow in 32 bits. On return `here` holds the row's byte sums as
// written.
template <auto Expand>
[[gnu::always_inline]] inline void FilterRowInPlace(Rows& r, std::size_t n, std::uint8_t* out) {
    // scaled[x]: the neighbourhood of (x, y) without the pixel (x - 1, y), times 4855.
    std::uint32_t* scaled = r.scaled.data();
    const Sum* above = r.above;
    Sum* here = r.here;
    const Sum* below = r.below;
    std::uint8_t* gray = r.gray.data();
    for (std::size_t x = 1; x + 1 < n; ++x) {
        const unsigned partial = static_cast<Sum>(above[x - 1] + above[x] + above[x + 1] +
                                                  here[x] + here[x + 1] + below[x - 1] +
                                                  below[x] + below[x + 1]);
        scaled[x] = partial * 4855u;
    }
    std::uint32_t left = here[0] * 4855u;  // column 0 is border: never rewritten
    for (std::size_t x = 1; x + 1 < n; ++x) {
        const std::uint32_t v = (scaled[x] + left) >> 17;
        gray[x] = static_cast<std::uint8_t>(v);
        left = v * (3u * 4855u);
    }
    for (std::size_t x = 1; x + 1 < n; ++x) here[x] = static_cast<Sum>(3 * gray[x]);
    Expand(gray + 1, n - 2, out + 3);
}

// The whole filter on rows of at least three pixels and a picture of at
// least three rows, with the given row kernels.
template <auto Sums, auto Expand>
[[gnu::always_inline]] inline void SmoothBody(const Picture& source, Picture& destination) {
    const int h = source.height();
    const auto n = static_cast<std::size_t>(source.width());
    const bool inPlace = &source == &destination;
    Rows r(n);
    Sums(source.row(0), n, r.above);
    Sums(source.row(1), n, r.here);
    for (int y = 1; y < h - 1; ++y) {
        Sums(source.row(y + 1), n, r.below);
        if (inPlace) {
            FilterRowInPlace<Expand>(r, n, destination.row(y));
        } else {
            FilterRow<Expand>(r, n, destination.row(y));
        }
        // Rotate: the row just done is the next row's upper neighbour.
        std::swap(r.above, r.here);
        std::swap(r.here, r.below);
    }
}

void SmoothPlain(const Picture& source, Picture& destination) {
    SmoothBody<PixelSumsPlain, ExpandGrayPlain>(source, destination);
}

#ifdef VELMORA_X86_AVX2
// The same filter with the AVX2 row kernels; in place it runs eight rows at a
// time as a wavefront (smoothing_wavefront.cpp) where the rows are wide
// enough for it.
[[gnu::target("avx2")]] void SmoothAvx2(const Picture& source, Picture& destination) {
    const int w = source.width();
    if (&source == &destination && w >= kMinBandWidth && w <= kMaxBandWidth) {
        return SmoothInPlaceBandsAvx2(destination);
    }
    SmoothBody<PixelSumsAvx2, ExpandGrayAvx2>(source, destination);
}
#endif

// Width, then height, then format. Setting both at once keeps the same area
// as two steps would: the part both sizes share, top-left anchored. Returns
// whether there is an interior to filter.
bool Prepare(const Picture& source, Picture& destination) {
    const int w = source.width();
    const int h = source.height();
    destination.setSize(w, h);
    destination.setPixelFormat(PixelFormat::Bit24);
    return w >= 3 && h >= 3;
}

template <void (*Body)(const Picture&, Picture&)>
void Smooth(const Picture& source, Picture& destination) {
    if (Prepare(source, destination)) Body(source, destination);
}

constexpr KernelBuilds<SmoothingFn> kSmoothingBuilds{Smooth<SmoothPlain>,
                                                     VELMORA_AVX2_BUILD(Smooth<SmoothAvx2>)};

}  // namespace

std::vector<SmoothingKernel> SmoothingKernels() { return AvailableBuilds(kSmoothingBuilds); }

}  // namespace detail

void SmoothPicture(const Picture& source, Picture& destination) {
    detail::BestBuild(detail::kSmoothingBuilds)(source, destination);
}

}  // namespace velmora
