#pragma once
// The loader's decoders of single kinds, each on the bytes of one whole
// file, for the loader itself and for the tests and fuzz targets that check
// one route against another. Callers outside src/picture_files use
// LoadPictureFile / DecodePictureFile (picture_file.h).

#include <cstdint>
#include <span>

#include "platform/picture.h"

namespace velmora {

// JPEG through libjpeg-turbo straight into 24-bit rows. The EXIF orientation
// (APP1, tag 0x0112) is applied and an embedded colour profile (APP2
// ICC_PROFILE, in one or more chunks) is converted to sRGB; metadata that
// does not make sense (offsets outside their segment, an orientation outside
// 1-8, profile chunks that do not add up or a profile that cannot be read)
// is ignored, as picture viewers ignore it. Throws "JPEG image is not
// valid" for broken or cut-short data and "JPEG image is too large (W x H)".
Picture DecodeJpeg(std::span<const std::uint8_t> bytes);

// A bitmap decoded by Qt's reader after CheckBitmapFile: the route for the
// layouts DecodePlainBitmap (platform/bitmap_file.h) leaves out.
Picture DecodeBitmapWithQt(std::span<const std::uint8_t> bytes);

}  // namespace velmora
