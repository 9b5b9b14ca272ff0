#pragma once
// The circle markers as Qt paints them: the 1-pixel outline of the circle
// inscribed in the marker's box, without antialiasing. The window's marker
// controls paint themselves with it; the pictures the batch tool and the
// video writer save get their circles from it too.

#include <QColor>
#include <QPainter>

#include "platform/marker.h"
#include "platform/picture.h"

namespace velmora {

// Paints the circle of `box` (in the painter's coordinates). Nothing for a
// box under 1 pixel.
void PaintCircleMarker(QPainter& painter, MarkerBox box, QColor colour);

// The picture with the circles of the given boxes painted over it in order,
// clipped to the picture.
struct MarkerStroke {
    MarkerBox box;
    QColor colour;
};
Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers);

}  // namespace velmora
