#include "platform/picture.h"

#include <algorithm>
#include <cstring>

namespace velmora {

Picture::Picture(int width, int height, PixelFormat format) : format_(format) {
    setSize(width, height);
}

void Picture::setSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) return;

    const std::size_t newStride = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::vector<std::uint8_t> data(newStride * static_cast<std::size_t>(height), 0xFF);
    const std::size_t keep = std::min(newStride, stride());
    const int keepRows = std::min(height, height_);
    for (int y = 0; keep > 0 && y < keepRows; ++y) {
        std::memcpy(data.data() + static_cast<std::size_t>(y) * newStride, row(y), keep);
    }
    data_ = std::move(data);
    width_ = width;
    height_ = height;
}

Colour Picture::pixel(int x, int y) const {
    if (!contains(x, y)) return kOutsideColour;
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * kBytesPerPixel;
    return RGB(p[2], p[1], p[0]);
}

void Picture::setPixel(int x, int y, Colour c) {
    if (!contains(x, y)) return;
    std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * kBytesPerPixel;
    p[0] = static_cast<std::uint8_t>(GetBValue(c));
    p[1] = static_cast<std::uint8_t>(GetGValue(c));
    p[2] = static_cast<std::uint8_t>(GetRValue(c));
}

void Picture::fill(Colour c) {
    const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(GetBValue(c)),
                                 static_cast<std::uint8_t>(GetGValue(c)),
                                 static_cast<std::uint8_t>(GetRValue(c))};
    for (std::size_t i = 0; i < data_.size(); i += kBytesPerPixel) {
        std::memcpy(data_.data() + i, bgr, kBytesPerPixel);
    }
}

}  // namespace velmora
