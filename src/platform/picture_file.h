#pragma once
// Picture files: the loader behind the open dialog and the batch tool.
// Every picture comes out as a 24-bit Picture.

#include <filesystem>
#include <string>

#include "platform/picture.h"

namespace velmora {

enum class PictureKinds {
    Window,  // bmp, ico, emf, wmf: the open dialog's kinds
    Batch,   // those, plus png, jpg and jpeg
};

// Loads the file, choosing its kind by the extension after the last dot,
// without regard to case. Throws Error with the window's messages:
//   "Unknown picture file extension (.%s)", "Cannot open file %s",
//   "Bitmap image is not valid", "Icon image is not valid",
//   "Metafile is not valid", and a clear message for a picture too large.
Picture LoadPictureFile(const std::filesystem::path& path, PictureKinds kinds = PictureKinds::Window);

}  // namespace velmora
