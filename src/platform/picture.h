#pragma once
// Picture: the raster behind an image slot. 24 bits a pixel, rows top-down,
// in each row pixel c at bytes 3c (blue), 3c + 1 (green), 3c + 2 (red), no gaps
// between pixels and no padding between rows.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace velmora {

// Colour value as a single-pixel read gives it: 0x00BBGGRR.
using Colour = std::uint32_t;

// The value a single-pixel read gives outside the picture: all bits set.
inline constexpr Colour kOutsideColour = 0xFFFFFFFFu;
inline constexpr Colour clBlack = 0x00000000u;
inline constexpr Colour clWhite = 0x00FFFFFFu;
inline constexpr Colour clLime = 0x0000FF00u;
inline constexpr Colour clAqua = 0x00FFFF00u;

constexpr int GetRValue(Colour c) { return static_cast<int>(c & 0xFFu); }
constexpr int GetGValue(Colour c) { return static_cast<int>((c >> 8) & 0xFFu); }
constexpr int GetBValue(Colour c) { return static_cast<int>((c >> 16) & 0xFFu); }
constexpr Colour RGB(int r, int g, int b) {
    return static_cast<Colour>(r & 0xFF) | static_cast<Colour>(g & 0xFF) << 8 |
           static_cast<Colour>(b & 0xFF) << 16;
}

// Gray level of one pixel: (red + green + blue) div 3. 255 for a read outside.
constexpr int GrayLevel(Colour c) { return (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3; }
// A colour channel of a pixel of opacity `alpha` (0 .. 255) laid over white,
// rounded: how a picture with transparency is read (files and arrays alike).
constexpr int OverWhite(int channel, int alpha) { return (channel * alpha + 255 * (255 - alpha) + 127) / 255; }

// Largest picture the program takes in from a file: each side at most
// kMaxPictureSide and at most kMaxPicturePixels in all.
inline constexpr std::int64_t kMaxPictureSide = 65535;
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// The recorded pixel format. The storage is always 3 bytes a pixel (every
// picture that enters the program is converted to that); the format is kept
// because the resize rule and the steps that set it observe it.
enum class PixelFormat : std::uint8_t { Device, Bit24 };

namespace detail {

// Memory for picture bytes. Two differences from std::allocator: a vector
// that grows leaves its new bytes as they are (the picture decides what they
// hold: white, a copy, or nothing yet because they are about to be written
// whole), and blocks of kLargePictureBytes or more are aligned to 2 MiB and
// asked to sit on transparent huge pages, so that a large picture takes a few
// dozen page faults instead of thousands. Every block has kPictureSlack
// bytes after its end that may be read and written: converters that work a
// word or a vector at a time read and write past the last pixel. FFmpeg's
// scaler reads a few bytes past a picture it converts, and its assembly,
// converting a YUV frame into a picture, writes up to 45 bytes past the last
// pixel (24 for widths of 16 and more); tests/video measures that bound for
// every pixel format the scaler reads.
inline constexpr std::size_t kLargePictureBytes = std::size_t{4} << 20;
inline constexpr std::size_t kPictureSlack = 64;
void* AllocatePictureBytes(std::size_t bytes);
void FreePictureBytes(void* p, std::size_t bytes) noexcept;

template <class T>
struct PictureAllocator {
    using value_type = T;
    PictureAllocator() = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePictureBytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreePictureBytes(p, n * sizeof(T)); }
    // Value-less construction default-initialises: bytes are left as they are.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PictureAllocator&, const PictureAllocator&) { return true; }
};

}  // namespace detail

class Picture {
public:
    static constexpr int kBytesPerPixel = 3;

    Picture() = default;
    // A picture of the given size, every pixel white.
    Picture(int width, int height, PixelFormat format = PixelFormat::Bit24);

    // A picture of the given size whose pixels hold anything: only for a
    // buffer that is written whole before it is read (a decoded file, the
    // result of a conversion that writes every pixel).
    static Picture ForOverwrite(int width, int height, PixelFormat format = PixelFormat::Bit24);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    PixelFormat pixelFormat() const { return format_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * kBytesPerPixel; }

    // Resize rule: the area the old and the new size share keeps its pixels,
    // anchored at the top-left corner; every other pixel becomes white; the
    // pixel format stays. Setting the size the picture already has changes
    // nothing. Negative sizes count as 0.
    void setWidth(int width) { setSize(width, height_); }
    void setHeight(int height) { setSize(width_, height); }
    void setSize(int width, int height);
    void setPixelFormat(PixelFormat format) { format_ = format; }
    // Sets the size without the resize rule: every pixel then holds anything,
    // to be written whole before it is read. The memory is kept for a later
    // picture of the same or a smaller size, and the old pixels are not
    // copied when it grows. Negative sizes count as 0.
    void setSizeForOverwrite(int width, int height);

    // Whole-row access, row 0 on top. y must lie in 0 .. height - 1.
    std::uint8_t* row(int y) { return data_.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const {
        return data_.data() + static_cast<std::size_t>(y) * stride();
    }
    std::span<std::uint8_t> bytes() { return data_; }
    std::span<const std::uint8_t> bytes() const { return data_; }

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    // Single-pixel read: 0x00BBGGRR, or kOutsideColour outside the picture.
    Colour pixel(int x, int y) const;
    // Single-pixel write; does nothing outside the picture.
    void setPixel(int x, int y, Colour c);
    // Fills the whole picture with one colour.
    void fill(Colour c);

    friend bool operator==(const Picture&, const Picture&) = default;

private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Device;
    std::vector<std::uint8_t, detail::PictureAllocator<std::uint8_t>> data_;
};

}  // namespace velmora
