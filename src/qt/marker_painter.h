#pragma once
// The circle markers as Qt paints them: the 1-pixel outline of the circle
// inscribed in the marker's box, without antialiasing. The window's marker
// controls paint themselves with it; the pictures the batch tool and the
// video writer save get their circles from it too.

#include <QColor>
#include <QPainter>

#include <span>

#include "ellipse/ellipse.h"
#include "platform/marker.h"
#include "platform/picture.h"

namespace velmora {

// Paints the circle of `box` (in the painter's coordinates). Nothing for a
// box under 1 pixel.
void PaintCircleMarker(QPainter& painter, MarkerBox box, QColor colour);

// The ellipse method's marker: the 1-pixel outline of the pupil's ellipse,
// rotated by its angle, without antialiasing, in the painter's coordinates
// (picture pixels, the centre of pixel (x, y) at (x, y), under whatever
// transform the painter has: the pen stays 1 pixel wide on the device).
// Nothing for an ellipse with a semi-axis under half a pixel.
void PaintEllipseMarker(QPainter& painter, const PupilEllipse& ellipse, QColor colour);

// The picture with the circles of the given boxes painted over it in order,
// clipped to the picture, then the ellipse's outline when `ellipse` is not
// null.
struct MarkerStroke {
    MarkerBox box;
    QColor colour;
};
Picture PaintMarkers(const Picture& picture, std::span<const MarkerStroke> markers, const PupilEllipse* ellipse,
                     QColor ellipseColour);
// The circles alone.
Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers);
// The same, then the ellipse over them.
Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers,
                     const PupilEllipse& ellipse, QColor ellipseColour);

}  // namespace velmora
