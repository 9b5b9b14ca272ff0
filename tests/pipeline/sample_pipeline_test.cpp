// The typical run on the built-in sample: hue picture, integral projections,
// smoothing of the original, refinement from the projections' estimate and
// the radius. It must find the pupil recorded beside the picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detection/hue.h"
#include "detection/projection.h"
#include "platform/bitmap_file.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

namespace velmora {
namespace {

const std::filesystem::path kResources = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources";

struct Truth {
    int cx = 0, cy = 0, r = 0;
};

Truth ReadTruth() {
    std::ifstream in(kResources / "sample_truth.txt");
    std::string line;
    Truth t;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "cx=%d cy=%d r=%d", &t.cx, &t.cy, &t.r) == 3) return t;
    }
    ADD_FAILURE() << "no pupil in sample_truth.txt";
    return t;
}

TEST(SamplePipeline, FindsTheRecordedPupil) {
    const Truth truth = ReadTruth();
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
