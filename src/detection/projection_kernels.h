#pragma once
// The builds of the projection sums, exposed so that each can be checked on
// its own.

#include <vector>

#include "detection/projection.h"
#include "platform/cpu_dispatch.h"

namespace velmora::detail {

// Every build of ComputeProjections that this processor runs, the plain one
// first. Each gives exactly what ComputeProjections gives.
using ProjectionFn = Projections(const Picture& hue, int w, int h);
using ProjectionKernel = KernelBuild<ProjectionFn>;
std::vector<ProjectionKernel> ProjectionKernels();

}  // namespace velmora::detail
