// The metafile reader on its own, without Qt: arbitrary bytes as an EMF
// (first byte even) or a WMF (odd). The bitmap decoder is a stand-in that
// checks the spans it is given lie inside the input and returns a small
// picture whose size comes from the header bytes, so that every stretch,
// mirror and clip of the drawing code is reached.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "platform/error.h"
#include "picture_files/metafile.h"

namespace {

std::span<const std::uint8_t> g_input;

bool inside(std::span<const std::uint8_t> part) {
    if (part.empty()) return true;
    const auto* begin = g_input.data();
    return part.data() >= begin && part.data() + part.size() <= begin + g_input.size();
}

velmora::Picture standInDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits) {
    velmora::fuzz::check(inside(info) && inside(bits), "a bitmap span leaves the metafile");
    if (info.size() < 12) throw velmora::Error("Bitmap image is not valid");
    // Touch every byte handed over, so the address checks see them all.
    unsigned sum = 0;
    for (std::uint8_t b : info) sum += b;
    for (std::uint8_t b : bits) sum += b;
    const int width = 1 + info[4] % 40;
    const int height = 1 + info[8] % 40;
    velmora::Picture p(width, height, velmora::PixelFormat::Bit24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.setPixel(x, y, (sum + static_cast<unsigned>(x * 7 + y * 13)) & 0xFFFFFF);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto kind = data[0] % 2 == 0 ? velmora::MetafileKind::Enhanced : velmora::MetafileKind::Windows;
    g_input = std::span<const std::uint8_t>(data + 1, size - 1);
    try {
        velmora::fuzz::checkPicture(velmora::DecodeMetafile(g_input, kind, standInDib));
    } catch (const velmora::Error& e) {
        const std::string_view message = e.what();
        velmora::fuzz::check(message == "Metafile is not valid" || message.starts_with("Metafile is too large ("),
                             "a metafile error with another message");
    }
    return 0;
}
