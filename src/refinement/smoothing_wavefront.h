#pragma once
// The AVX2 build of the in-place smoothing pass, eight rows at a time; used
// by the AVX2 build of the filter (smoothing.cpp). Internal to the filter.

#include <cstdint>

#include "platform/cpu_dispatch.h"
#include "platform/picture.h"

namespace velmora::detail {

// Sums of one neighbourhood stay within 27 * 255 = 6885, so 16 bits hold
// every intermediate sum.
using Sum = std::uint16_t;
constexpr unsigned kMaxSum = 27 * 255;

#ifdef VELMORA_X86_AVX2
// Narrower rows go one at a time: the wavefront takes 2 * 7 steps to fill.
constexpr int kMinBandWidth = 16;
// The column counter of a lane runs in 16 bits.
constexpr int kMaxBandWidth = 32768;

// The in-place pass of the filter (`picture` is both source and
// destination) over a picture of at least three rows whose width lies in
// kMinBandWidth .. kMaxBandWidth. Writes exactly what the row-by-row pass
// writes.
[[gnu::target("avx2")]] void SmoothInPlaceBandsAvx2(Picture& picture);
#endif

}  // namespace velmora::detail
