/*
 * Draws circle and ellipse outlines with a QPainter and, through PaintMarkers, puts them on a copy
 * of a picture. The picture becomes a 32-bit QImage, the circles are painted in order with the
 * ellipse last, and the image is turned back into a Picture. The list overloads only forward to
 * the span one.
 */
#include "qt/marker_painter.h"

#include <QPen>

#include "qt/picture_image.h"

namespace velmora {

void PaintCircleMarker(QPainter& painter, MarkerBox box, QColor colour) {
    if (box.size < 1) return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel outline covers one pixel more than the rectangle it is given.
    painter.drawEllipse(QRect(box.left, box.top, box.size - 1, box.size - 1));
}

void PaintEllipseMarker(QPainter& painter, const PupilEllipse& ellipse, QColor colour) {
    // Written as a negated test so that a NaN semi-axis, which fails both comparisons, returns
    // here too.
    if (!(ellipse.semiMajor >= 0.5 && ellipse.semiMinor >= 0.5)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Translation comes before rotation, so the ellipse turns about its own centre and not about
    // the picture's origin.
    painter.translate(ellipse.centreX, ellipse.centreY);
    painter.rotate(ellipse.angleDegrees);  // clockwise on screen, as the angle is
    painter.drawEllipse(QPointF(0, 0), ellipse.semiMajor, ellipse.semiMinor);
    painter.restore();
}

Picture PaintMarkers(const Picture& picture, std::span<const MarkerStroke> markers, const PupilEllipse* ellipse,
                     QColor ellipseColour) {
    if (picture.empty()) return picture;
    QImage image = PictureToImage(picture);
    {
        // The block ends the painter before the image is moved from below.
        QPainter painter(&image);
        for (const MarkerStroke& m : markers) PaintCircleMarker(painter, m.box, m.colour);
        if (ellipse) PaintEllipseMarker(painter, *ellipse, ellipseColour);
    }
    Picture out = ImageToPicture(std::move(image), false);
    // ImageToPicture makes a Bit24 picture, so the source's format is put back.
    out.setPixelFormat(picture.pixelFormat());
    return out;
}

Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers) {
    return PaintMarkers(picture, {markers.begin(), markers.size()}, nullptr, {});
}

Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers,
                     const PupilEllipse& ellipse, QColor ellipseColour) {
    return PaintMarkers(picture, {markers.begin(), markers.size()}, &ellipse, ellipseColour);
}

}  // namespace velmora
