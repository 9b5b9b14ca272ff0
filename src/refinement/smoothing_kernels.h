#pragma once
// The builds of the smoothing filter, exposed so that each can be checked on
// its own.

#include <vector>

#include "platform/cpu_dispatch.h"
#include "platform/picture.h"

namespace velmora::detail {

// Every build of the filter that this processor runs, the plain one first.
// Each behaves exactly as SmoothPicture.
using SmoothingFn = void(const Picture& source, Picture& destination);
using SmoothingKernel = KernelBuild<SmoothingFn>;
std::vector<SmoothingKernel> SmoothingKernels();

}  // namespace velmora::detail
