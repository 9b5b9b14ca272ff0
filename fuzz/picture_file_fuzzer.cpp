// The picture loader on arbitrary bytes given with one extension
// (VELMORA_FUZZ_EXTENSION, chosen when the target is built). Every input must
// either decode to a picture within the limits or throw velmora::Error; any
// other exception, crash, leak or sanitizer report is a finding.
//
// For "bmp" the standard-library 24-bit reader and Qt's reader run on the
// same bytes too: where the loader and either of them read a picture, the
// pictures must be the same (the loader reads the common layouts itself and
// must give what Qt gives).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fuzz_support.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "picture_files/decoders.h"
#include "picture_files/picture_file.h"

#ifndef VELMORA_FUZZ_EXTENSION
#error "VELMORA_FUZZ_EXTENSION names the extension the bytes are given with"
#endif

namespace {

std::optional<velmora::Picture> decode(std::span<const std::uint8_t> bytes) {
    try {
        velmora::Picture p = velmora::DecodePictureFile(bytes, VELMORA_FUZZ_EXTENSION,
                                                        velmora::PictureKinds::Window);
        velmora::fuzz::checkPicture(p);
        return p;
    } catch (const velmora::Error& e) {
        velmora::fuzz::check(e.what()[0] != '\0', "empty error message");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<velmora::Picture> loaded = decode(bytes);

    if constexpr (VELMORA_FUZZ_EXTENSION[0] == 'b') {
        std::optional<velmora::Picture> plain;
        try {
            plain = velmora::DecodeBitmap24(bytes);
            velmora::fuzz::checkPicture(*plain);
        } catch (const velmora::Error&) {
        }
        if (plain && loaded) {
            velmora::fuzz::check(plain->width() == loaded->width() &&
                                     plain->height() == loaded->height() &&
                                     std::equal(plain->bytes().begin(), plain->bytes().end(),
                                                loaded->bytes().begin()),
                                 "the two bitmap readers disagree");
        }
        std::optional<velmora::Picture> qt;
        try {
            if (loaded) qt = velmora::DecodeBitmapWithQt(bytes);
        } catch (const velmora::Error&) {
        }
        if (qt) velmora::fuzz::check(*qt == *loaded, "our bitmap reader and Qt's disagree");
    }
    return 0;
}
