/*
 * Allocates the bytes behind a raster and resizes, reads and writes its pixels. The vector that
 * holds the pixels gets and returns its memory through the two functions in detail, which choose
 * between two heaps by block size. Both ways of resizing leave exactly stride() times height
 * bytes, and the pixel routines compute their offsets from that.
 */
#include "platform/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora {
namespace detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* AllocatePictureBytes(std::size_t bytes) {
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    if (bytes < kLargePictureBytes) return ::operator new(bytes + kPictureSlack);
    // Whole 2 MiB pages: the kernel can back every part of the block with
    // huge pages. Only a hint; where it is not taken, nothing changes.
    const std::size_t rounded = (bytes + kPictureSlack + kHugePage - 1) / kHugePage * kHugePage;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: a
    // request of exactly 4 MiB plus the slack becomes 6 MiB.
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

// `bytes` must be the count given at allocation, without slack or rounding: it alone decides which
// heap the block goes back to.
void FreePictureBytes(void* p, std::size_t bytes) noexcept {
    if (bytes < kLargePictureBytes) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

}  // namespace detail

Picture::Picture(int width, int height, PixelFormat format) : format_(format) {
    setSize(width, height);
}

void Picture::setSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) return;

    const std::size_t newStride = static_cast<std::size_t>(width) * kBytesPerPixel;
    // A new width moves the start of each row, so the rows go into a fresh all-white buffer. If
    // this allocation throws, the picture is still unchanged.
    decltype(data_) data(newStride * static_cast<std::size_t>(height), 0xFF);
    // stride() and row() still use the old width here, so the members may change only after the
    // copy. From 4 x 2 to 2 x 3, 6 bytes of each of 2 rows are kept and row 2 stays white.
    const std::size_t keep = std::min(newStride, stride());
    const int keepRows = std::min(height, height_);
    for (int y = 0; keep > 0 && y < keepRows; ++y) {
        std::memcpy(data.data() + static_cast<std::size_t>(y) * newStride, row(y), keep);
    }
    data_ = std::move(data);
    width_ = width;
    height_ = height;
}

Picture Picture::ForOverwrite(int width, int height, PixelFormat format) {
    Picture p;
    p.format_ = format;
    p.setSizeForOverwrite(width, height);
    return p;
}

void Picture::setSizeForOverwrite(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    const std::size_t size = stride() * static_cast<std::size_t>(height_);
    // Growing past the capacity would copy the old bytes into the new block:
    // drop them first, nothing is to be kept.
    if (size > data_.capacity()) data_.clear();
    data_.resize(size);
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
    // The size is a multiple of 3, so the last copy ends exactly at the end; an empty picture
    // skips the loop.
    for (std::size_t i = 0; i < data_.size(); i += kBytesPerPixel) {
        std::memcpy(data_.data() + i, bgr, kBytesPerPixel);
    }
}

}  // namespace velmora
