#pragma once
// The row kernel behind the hue picture, exposed for its equivalence tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cpu_dispatch.h"

namespace velmora::detail {

// For each of the `count` pixels of a 24-bit row (blue, green, red), writes
// HueByte of RgbToHsv's hue into all three bytes of the same pixel of `out`.
// `out` may be `in` itself; otherwise the two rows must not overlap.
// Picks the fastest build of the kernel that the processor runs.
void HueRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Every build of the kernel that this processor runs (the plain one first),
// so that each can be checked on its own.
using HueRowFn = void(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
using HueRowKernel = KernelBuild<HueRowFn>;
std::vector<HueRowKernel> HueRowKernels();

// The row's share of the projections of its hue picture, without writing the
// picture: for each of the `count` pixels of a 24-bit row, its hue byte (the
// gray level of the hue picture's pixel) is added to columns[x] (16 bits,
// wrapping: the caller carries them on in time), and the sum of the row's hue
// bytes is returned. Picks the fastest build the processor runs.
std::uint32_t HueSumsRow(const std::uint8_t* in, std::size_t count, std::uint16_t* columns);

using HueSumsRowFn = std::uint32_t(const std::uint8_t* in, std::size_t count,
                                   std::uint16_t* columns);
using HueSumsRowKernel = KernelBuild<HueSumsRowFn>;
std::vector<HueSumsRowKernel> HueSumsRowKernels();

}  // namespace velmora::detail
