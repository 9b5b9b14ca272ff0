#pragma once
// Pictures and Qt images: the one place where our rows of 3-byte pixels
// (blue, green, red) meet QImage, both ways.

#include <QImage>

#include "platform/picture.h"

namespace velmora {

// A QImage over the picture's own bytes (no copy): valid while the picture
// lives and keeps its size. For painting a picture on screen.
QImage PictureView(const Picture& picture);

// A copy as a 32-bit image (0xffRRGGBB), for painting on.
QImage PictureToImage(const Picture& picture);

// A 24-bit picture of any QImage. With `overWhite` its transparent parts are
// composited over white (icons, PNG); otherwise alpha is dropped.
Picture ImageToPicture(QImage image, bool overWhite);

}  // namespace velmora
