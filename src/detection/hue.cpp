#include "detection/hue.h"

#include <cstddef>
#include <cstdint>

#include "detection/colour.h"

namespace velmora {

void SplitHueChannel(const Picture& original, Picture& hue) {
    const int w = original.width();
    const int h = original.height();
    hue.setSize(w, h);
    hue.setPixelFormat(PixelFormat::Bit24);

    // Each output pixel depends only on the input pixel at the same place, and
    // is written after that pixel has been read: the pass is also sound when
    // `hue` is `original`.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = original.row(y);
        std::uint8_t* out = hue.row(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * Picture::kBytesPerPixel;
            int hueDegrees = 0;
            int saturation = 0;
            int value = 0;
            RgbToHsv(in[at + 2], in[at + 1], in[at], hueDegrees, saturation, value);
            const auto b = static_cast<std::uint8_t>(HueByte(hueDegrees));
            out[at] = b;
            out[at + 1] = b;
            out[at + 2] = b;
        }
    }
}

}  // namespace velmora
