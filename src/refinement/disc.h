#pragma once
// The count of bright pixels in a disc.

#include "platform/picture.h"

namespace velmora {

// For the disc of radius R around (X, Y) (pixels at distance strictly below
// R), in the rows of the picture and any columns (a pixel left or right of
// the picture has gray level 255): the number of pixels whose gray level is at
// least the disc's mean, minus one, the mean being (sum - 1) div n. Throws
// DivisionByZero when the visited rows hold no disc pixel.
int CountBrightPixels(const Picture& picture, int X, int Y, int R);

}  // namespace velmora
