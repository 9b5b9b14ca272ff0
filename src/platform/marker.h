#pragma once
// Where the two circle markers go, in picture pixels: the box each circle is
// inscribed in. The window places its marker controls by these boxes (offset
// by the original picture's place), the batch tool and the video writer draw
// the same circles into pictures.

#include "platform/canvas.h"

namespace velmora {

struct MarkerBox {
    int left = 0;
    int top = 0;
    int size = 0;  // width and height
    friend bool operator==(const MarkerBox&, const MarkerBox&) = default;
};

// The white marker of the centre estimate: a 20 x 20 box around it.
inline constexpr int kEstimateMarkerSize = 20;
constexpr MarkerBox EstimateMarkerBox(Point estimate) {
    return {estimate.x - kEstimateMarkerSize / 2, estimate.y - kEstimateMarkerSize / 2, kEstimateMarkerSize};
}

// The aqua marker of the pupil: the 2r x 2r box around the refined centre.
constexpr MarkerBox PupilMarkerBox(Point centre, int radius) {
    return {centre.x - radius, centre.y - radius, 2 * radius};
}

}  // namespace velmora
