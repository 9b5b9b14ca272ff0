#include "refinement/refine.h"

#include <algorithm>
#include <cstdint>

#include "refinement/disc.h"
#include "refinement/disc_window.h"

namespace velmora {
namespace {

// Discs wider than this are counted on the picture itself.
constexpr int kLargestWindowRadius = 64;

// CountBrightPixels, from the gray levels of the window where the disc lies
// in it.
DiscCount CountOn(const detail::GrayWindow& window) {
    return [&window](int x, int y, int radius) { return window.count(x, y, radius); };
}

detail::GrayWindow WindowAround(const Picture& picture, Point centre, int reach) {
    const std::int64_t x = centre.x;
    const std::int64_t y = centre.y;
    return detail::GrayWindow(picture, x - reach, y - reach, x + reach, y + reach);
}

}  // namespace

Point RefineCentre(const Picture& picture, Point centre, int R) {
    if (R < 1 || R > kLargestWindowRadius) {
        return RefineCentre(
            [&picture](int x, int y, int r) { return CountBrightPixels(picture, x, y, r); }, centre,
            R);
    }
    // Every disc of the search: the reference and the window's positions.
    const detail::GrayWindow window =
        WindowAround(picture, centre, std::max(kReferenceOffset, kSearchHalfWidth) + R);
    return RefineCentre(CountOn(window), centre, R);
}

Point RefineCentre(const DiscCount& count, Point centre, int R) {
    // The reference lies off the window, up and to the left of the estimate.
    int best = count(centre.x - kReferenceOffset, centre.y - kReferenceOffset, R);
    // When nothing beats the reference the estimate stays where it is: there
    // is no better place to measure the pupil than the one we came with.
    Point found = centre;
    for (int x = centre.x - kSearchHalfWidth; x <= centre.x + kSearchHalfWidth; ++x) {
        for (int y = centre.y - kSearchHalfWidth; y <= centre.y + kSearchHalfWidth; ++y) {
            const int c = count(x, y, R);
            if (c < best) {  // on a tie the earlier position (smaller x, then y) stays
                best = c;
                found = {x, y};
            }
        }
    }
    return found;
}

int EstimateRadius(const Picture& picture, Point centre, const RadiusObserver& onCount) {
    const detail::GrayWindow window = WindowAround(picture, centre, kMaxRadius);
    return EstimateRadius(CountOn(window), centre, onCount);
}

int EstimateRadius(const DiscCount& count, Point centre, const RadiusObserver& onCount) {
    // The last accepting radius wins, even after larger counts in between.
    int radius = kMinRadius;
    for (int i = kMinRadius; i <= kMaxRadius; ++i) {
        const int c = count(centre.x, centre.y, i);
        if (onCount) onCount(i, c);
        if (c <= kMaxBrightCount) radius = i;
    }
    return radius;
}

}  // namespace velmora
