// The image routines on arbitrary small pictures, sizes and positions: the
// hue picture (out of place and in place), the projections with their plots,
// smoothing (into another picture and in place, the running filter), lines
// and fills at any coordinates, the disc count at any centre and radius, and
// the refinement with the radius estimate, and the typical run's lean path
// (with a workspace kept from input to input) against its full run. Besides the sanitizers, a few
// cheap properties are checked on every input; the disc count is compared
// with a plain count when the disc is small.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "detection/hue.h"
#include "detection/projection.h"
#include "fuzz_support.h"
#include "pipeline/analysis.h"
#include "platform/canvas.h"
#include "platform/error.h"
#include "platform/picture.h"
#include "refinement/disc.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"

using velmora::fuzz::check;

namespace {

constexpr int kMaxSide = 48;

velmora::Picture pictureFrom(FuzzedDataProvider& in) {
    const int width = in.ConsumeIntegralInRange(0, kMaxSide);
    const int height = in.ConsumeIntegralInRange(0, kMaxSide);
    velmora::Picture p(width, height, in.ConsumeBool() ? velmora::PixelFormat::Bit24
                                                       : velmora::PixelFormat::Device);
    const std::span<std::uint8_t> bytes = p.bytes();
    // A short pattern repeated: the input stays small and pictures still vary.
    const std::vector<std::uint8_t> pattern = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 64));
    for (std::size_t i = 0; i < bytes.size() && !pattern.empty(); ++i) bytes[i] = pattern[i % pattern.size()];
    return p;
}

// Any int, with the edges of the range and small values more likely.
int anyInt(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange(-80, 80);
    case 1:
        return in.PickValueInArray({std::numeric_limits<int>::min(), std::numeric_limits<int>::min() + 1,
                                    std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1,
                                    46340, 46341, -46341, 1 << 30, -(1 << 30)});
    default:
        return in.ConsumeIntegral<int>();
    }
}

// The disc count done the plain way, for small discs: every pixel of the
// disc visited, 255 outside the picture's columns, only the picture's rows.
int plainCount(const velmora::Picture& p, int X, int Y, int R, bool& empty) {
    std::int64_t n = 0, sum = 0;
    for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t{Y} - R);
         y <= std::min<std::int64_t>(p.height() - 1, std::int64_t{Y} + R); ++y)
        for (std::int64_t x = std::int64_t{X} - R; x <= std::int64_t{X} + R; ++x)
            if ((x - X) * (x - X) + (y - Y) * (y - Y) < std::int64_t{R} * R) {
                ++n;
                sum += velmora::GrayLevel(p.pixel(static_cast<int>(x), static_cast<int>(y)));
            }
    empty = n == 0;
    if (empty) return 0;
    const std::int64_t mean = (sum - 1) / n;
    std::int64_t count = -1;
    for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t{Y} - R);
         y <= std::min<std::int64_t>(p.height() - 1, std::int64_t{Y} + R); ++y)
        for (std::int64_t x = std::int64_t{X} - R; x <= std::int64_t{X} + R; ++x)
            if ((x - X) * (x - X) + (y - Y) * (y - Y) < std::int64_t{R} * R)
                count += velmora::GrayLevel(p.pixel(static_cast<int>(x), static_cast<int>(y))) >= mean;
    return static_cast<int>(count);
}

void discCount(const velmora::Picture& p, int X, int Y, int R) {
    const bool small = R >= -2 && R <= 60 && X >= -100 && X <= 160 && Y >= -100 && Y <= 160;
    bool empty = false;
    const int expected = small ? plainCount(p, X, Y, R, empty) : 0;
    try {
        const int count = velmora::CountBrightPixels(p, X, Y, R);
        check(count >= -1, "disc count below -1");
        if (small) check(!empty && count == expected, "disc count differs from the plain count");
    } catch (const velmora::DivisionByZero&) {
        if (small) check(empty, "division by zero on a disc with pixels");
    }
}

void refine(const velmora::Picture& p, velmora::Point centre) {
    try {
        const velmora::Point refined = velmora::RefineCentre(p, centre);
        check(std::abs(std::int64_t{refined.x} - centre.x) <= velmora::kSearchHalfWidth &&
                  std::abs(std::int64_t{refined.y} - centre.y) <= velmora::kSearchHalfWidth,
              "refined centre outside the search window");
    } catch (const velmora::DivisionByZero&) {
    }
    try {
        int reported = 0;
        const int radius = velmora::EstimateRadius(p, centre, [&](int r, int) {
            check(r == velmora::kMinRadius + reported, "radii reported out of order");
            ++reported;
        });
        check(reported == velmora::kMaxRadius - velmora::kMinRadius + 1, "not every radius reported");
        check(radius >= velmora::kMinRadius && radius <= velmora::kMaxRadius, "radius out of range");
    } catch (const velmora::DivisionByZero&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    velmora::Picture original = pictureFrom(in);

    // Hue picture into a picture of any size, and in place.
    velmora::Picture hue(in.ConsumeIntegralInRange(0, kMaxSide), in.ConsumeIntegralInRange(0, kMaxSide));
    velmora::SplitHueChannel(original, hue);
    check(hue.width() == original.width() && hue.height() == original.height(), "hue size");
    velmora::Picture inPlace = original;
    velmora::SplitHueChannel(inPlace, inPlace);
    check(inPlace.bytes().size() == hue.bytes().size() &&
              std::equal(hue.bytes().begin(), hue.bytes().end(), inPlace.bytes().begin()),
          "hue in place differs");

    // Projections, on a hue picture of any size against any counted size.
    const int w = in.ConsumeIntegralInRange(-4, kMaxSide + 8);
    const int h = in.ConsumeIntegralInRange(-4, kMaxSide + 8);
    velmora::Picture rows(3, 3), columns(1, 1), overlay;
    const velmora::Projections pr = velmora::RunIntegralProjections(
        original, in.ConsumeBool() ? hue : pictureFrom(in), in.ConsumeIntegralInRange(-4, 200),
        in.ConsumeIntegralInRange(-4, 200), {rows, columns, overlay});
    check(overlay.width() == original.width() && overlay.height() == original.height(), "overlay size");
    const velmora::Projections counted = velmora::ComputeProjections(hue, w, h);
    check(counted.rowSums.size() == static_cast<std::size_t>(std::max(h, 0)) &&
              counted.columnSums.size() == static_cast<std::size_t>(std::max(w, 0)),
          "projection lengths");
    check(counted.centreX >= -1 && counted.centreX < std::max(w, 0) && counted.centreY >= -1 &&
              counted.centreY < std::max(h, 0),
          "projection centre outside the counted area");
    check(pr.centreX >= -1 && pr.centreY >= -1, "projection centre");

    // Smoothing into another picture of any size, and in place.
    velmora::Picture smooth(in.ConsumeIntegralInRange(0, kMaxSide), in.ConsumeIntegralInRange(0, kMaxSide));
    velmora::SmoothPicture(original, smooth);
    check(smooth.width() == original.width() && smooth.height() == original.height(), "smoothed size");
    velmora::Picture running = original;
    velmora::SmoothPicture(running, running);

    // Lines and fills anywhere.
    {
        velmora::Canvas canvas(running);
        canvas.setPenColour(in.ConsumeIntegral<std::uint32_t>() & 0xFFFFFF);
        canvas.fillRect({anyInt(in), anyInt(in), anyInt(in), anyInt(in)});
        canvas.moveTo(anyInt(in), anyInt(in));
        for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) canvas.lineTo(anyInt(in), anyInt(in));
    }

    // Disc counts at any centre and radius, and the refinement.
    for (int i = in.ConsumeIntegralInRange(1, 4); i > 0; --i) {
        discCount(in.ConsumeBool() ? running : original, anyInt(in), anyInt(in), anyInt(in));
    }
    // The refinement starts from a projection estimate, so its centre is
    // somewhere a picture's pixels can be (or -1): near any picture, not at
    // the ends of the int range.
    constexpr int kReach = 1 << 20;
    refine(in.ConsumeBool() ? smooth : original,
           {in.ConsumeIntegralInRange(-kReach, kReach), in.ConsumeIntegralInRange(-kReach, kReach)});

    // The typical run without its pictures gives the numbers and the error of
    // the run that keeps them; the workspace carries over from earlier inputs.
    static velmora::AnalysisWorkspace workspace;
    const int plus = in.ConsumeIntegralInRange(0, 3);
    const velmora::Analysis kept = velmora::AnalysePicture(original, {.plusPasses = plus, .keepPictures = true});
    const velmora::Analysis lean = velmora::AnalysePicture(original, {.plusPasses = plus}, workspace);
    check(lean.ipfCentre == kept.ipfCentre && lean.centre == kept.centre && lean.radius == kept.radius &&
              lean.radiusLog == kept.radiusLog && lean.error == kept.error &&
              lean.projectionsDone == kept.projectionsDone && lean.smoothingDone == kept.smoothingDone,
          "the lean path differs from the full run");
    const velmora::Projections fused = velmora::ProjectHue(original);
    const velmora::Projections ofHue = velmora::ComputeProjections(hue, original.width(), original.height());
    check(fused.rowSums == ofHue.rowSums && fused.columnSums == ofHue.columnSums,
          "hue sums differ from the hue picture's");
    return 0;
}
