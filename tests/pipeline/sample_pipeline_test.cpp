// The typical run on the built-in sample: hue picture, integral projections,
// smoothing of the original, refinement from the projections' estimate and
// the radius. It must find the pupil recorded beside the picture.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/bitmap_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"
#include "support/sample_truth.h"

namespace velmora {
namespace {

const std::filesystem::path kResources = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources";

TEST(SamplePipeline, FindsTheRecordedPupil) {
    const SampleTruth truth = ReadSampleTruth();
    const Picture original = ReadBitmap24File(kResources / "sample.bmp");
    ASSERT_EQ(original.width(), 154);
    ASSERT_EQ(original.height(), 74);

    Picture hue;
    SplitHueChannel(original, hue);
    const Projections ipf = ComputeProjections(hue, original.width(), original.height());
    // The first estimate lies inside the pupil.
    const int dx = ipf.centreX - truth.cx;
    const int dy = ipf.centreY - truth.cy;
    EXPECT_LT(dx * dx + dy * dy, truth.r * truth.r) << ipf.centreX << ", " << ipf.centreY;

    Picture smoothed;
    SmoothPicture(original, smoothed);
    const Point centre = RefineCentre(smoothed, {ipf.centreX, ipf.centreY});
    std::vector<int> counts;
    const int radius = EstimateRadius(smoothed, centre, [&](int, int c) { counts.push_back(c); });

    EXPECT_NEAR(centre.x, truth.cx, 3);
    EXPECT_NEAR(centre.y, truth.cy, 3);
    EXPECT_NEAR(radius, truth.r, 3);
    EXPECT_EQ(counts.size(), 21u);
}

}  // namespace
}  // namespace velmora
