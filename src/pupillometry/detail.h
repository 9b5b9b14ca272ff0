#pragma once
// For the tests: the same analysis with every frame held and nothing
// computed before the end, against which streaming must agree (a stage that
// read beyond its stated reach would differ).

#include <span>

#include "pupillometry/pupillometry.h"

namespace velmora::pupillometry::detail {

PupilSignalResult AnalyseAllAtOnce(std::span<const FrameInput> frames, const Settings& settings = {});

}  // namespace velmora::pupillometry::detail
