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

Picture PaintMarkers(const Picture& picture, std::initializer_list<MarkerStroke> markers) {
    if (picture.empty()) return picture;
    QImage image = PictureToImage(picture);
    {
        QPainter painter(&image);
        for (const MarkerStroke& m : markers) PaintCircleMarker(painter, m.box, m.colour);
    }
    Picture out = ImageToPicture(std::move(image), false);
    out.setPixelFormat(picture.pixelFormat());
    return out;
}

}  // namespace velmora
