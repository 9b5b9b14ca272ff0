#pragma once
// The builds of the smoothing filter, exposed so that each can be checked on
// its own.

#include <vector>

#include "platform/picture.h"

namespace velmora::detail {

// Every build of the filter that this processor runs, the plain one first.
// Each behaves exactly as SmoothPicture.
struct SmoothingKernel {
    const char* name;
    void (*run)(const Picture& source, Picture& destination);
};
std::vector<SmoothingKernel> SmoothingKernels();

}  // namespace velmora::detail
