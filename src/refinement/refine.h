#pragma once
// Centre refinement and radius estimation.

#include <functional>

#include "platform/canvas.h"
#include "platform/picture.h"

namespace velmora {

inline constexpr int kRefineRadius = 10;     // radius of the refinement discs
inline constexpr int kSearchHalfWidth = 8;   // the window is 17 x 17
inline constexpr int kReferenceOffset = 10;  // reference disc up and left of the estimate
inline constexpr int kMinRadius = 10;
inline constexpr int kMaxRadius = 30;
inline constexpr int kMaxBrightCount = 450;  // a count of 450 accepts its radius

// A bright-pixel count of the disc of the given radius around (x, y). On a
// picture it is CountBrightPixels; the searches below take any such count.
using DiscCount = std::function<int(int x, int y, int radius)>;
using RadiusObserver = std::function<void(int radius, int count)>;

// The position of the search window around `centre` whose disc of radius R has
// the fewest bright pixels (outer loop x, inner loop y, strictly smaller
// wins), provided that count is below the reference count at
// (centre.x - 10, centre.y - 10). When no position beats the reference count
// the estimate stays `centre`. Throws DivisionByZero from the counts.
Point RefineCentre(const Picture& picture, Point centre, int R = kRefineRadius);
Point RefineCentre(const DiscCount& count, Point centre, int R = kRefineRadius);

// Tries the radii 10 to 30 at `centre`, calling onCount(radius, count) after
// each count, and returns the largest radius whose count is at most 450 (10
// when none is). Throws DivisionByZero from the counts; the counts reported
// before the failure stay reported.
int EstimateRadius(const Picture& picture, Point centre, const RadiusObserver& onCount = {});
int EstimateRadius(const DiscCount& count, Point centre, const RadiusObserver& onCount = {});

}  // namespace velmora
