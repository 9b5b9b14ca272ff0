// The batch tool's extra kinds: arbitrary bytes given as PNG (first byte
// even) or JPEG (odd). Qt's own readers do the decoding; what is ours is the
// size check before the pixels are allocated and the conversion after.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* extension = data[0] % 2 == 0 ? "png" : "jpg";
    try {
        velmora::fuzz::checkPicture(velmora::DecodePictureFile(
            std::span<const std::uint8_t>(data + 1, size - 1), extension, velmora::PictureKinds::Batch));
    } catch (const velmora::Error&) {
    }
    return 0;
}
