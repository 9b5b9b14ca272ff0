#include "refinement/refine.h"

#include "refinement/disc.h"

namespace velmora {
namespace {

DiscCount CountOn(const Picture& picture) {
    return [&picture](int x, int y, int radius) { return CountBrightPixels(picture, x, y, radius); };
}

}  // namespace

Point RefineCentre(const Picture& picture, Point centre, int R) {
    return RefineCentre(CountOn(picture), centre, R);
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
    return EstimateRadius(CountOn(picture), centre, onCount);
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
