#pragma once
// The hue picture: every pixel gray, its three bytes the hue byte of the
// original pixel at the same place.

#include "platform/picture.h"

namespace velmora {

// Writes the hue picture of `original` into `hue`. When `hue` differs in size
// from `original` it is sized first (resize rule); its format becomes 24 bits.
// `original` is only read, unless it is `hue` itself: the conversion is pixel
// by pixel, so it may also run in place.
void SplitHueChannel(const Picture& original, Picture& hue);

}  // namespace velmora
