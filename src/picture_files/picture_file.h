#pragma once
// Picture files: the loader behind the open dialog and the batch tool.
// Every picture comes out as a 24-bit Picture.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/picture.h"

namespace velmora {

// The window and the batch tool open the same kinds: bmp, ico, emf, wmf,
// png, jpg, jpeg, tif, tiff and webp. The two names are kept so that callers
// can say which of them asks; they read every kind alike.
enum class PictureKinds {
    Window,
    Batch,
};

// A file claiming a picture beyond kMaxPictureSide or kMaxPicturePixels
// (picture.h) is refused with "<Kind> image is too large (W x H)" before the
// pixels are allocated.
// Largest file read at all; a larger one is refused before it is read.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{512} << 20;

// Loads the Qt side of pictures now and makes Qt's image readers ready, for a
// program that would rather pay for it at start than at its first PNG, TIFF,
// WebP, icon or rare bitmap (which loads it otherwise). The format plugins
// are made on a thread that lives as long as the process, whichever thread
// asks. Later calls do nothing.
void PreparePictureReaders();

// Loads the file, choosing its kind by the extension after the last dot,
// without regard to case. Throws Error with the window's messages:
//   "Unknown picture file extension (.%s)" (before the file is opened),
//   "Cannot open file %s", "Not a regular file: %s" (a folder, a named pipe,
//   a device: refused before anything is read), "Picture file is too large
//   (%s)", "Bitmap image is not valid", "Icon image is not valid",
//   "Metafile is not valid", "PNG image is not valid", "JPEG image is not
//   valid", "TIFF image is not valid", "WebP image is not valid", and
//   "<Kind> image is too large (W x H)" / "Metafile is too large (W x H)".
// Either returns the whole picture or throws; nothing partial comes back.
// JPEG (and TIFF, where Qt reads it) comes out turned as its orientation
// says, and a picture with a colour profile comes out converted to sRGB.
Picture LoadPictureFile(const std::filesystem::path& path, PictureKinds kinds = PictureKinds::Window);

// The decoding half of LoadPictureFile: the bytes of a whole file of the kind
// `extension` (without its dot, any case) names. Same errors, less the
// file's own.
Picture DecodePictureFile(std::span<const std::uint8_t> bytes, std::string_view extension,
                          PictureKinds kinds = PictureKinds::Window);

// A device-independent bitmap held in pieces (as metafile records hold it):
// its BITMAPINFO (header, masks, colours) and its pixel data. Decoded and
// checked exactly as a bitmap file; throws "Bitmap image is not valid".
Picture DecodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits);

}  // namespace velmora
