#pragma once
// 3 x 3 mean over all 27 colour bytes, written as a gray pixel.

#include "platform/picture.h"

namespace velmora {

// Sizes `destination` to `source` (width, then height, then 24 bits, by the
// resize rule), then filters the interior row by row, left to right. When
// `destination` is `source` the pass runs in place (a running filter): every
// pixel is computed from the picture as already written. Borders are never
// written.
void SmoothPicture(const Picture& source, Picture& destination);

}  // namespace velmora
