#pragma once
// 24-bit BMP files without Qt: the writer behind the batch tool's saved
// pictures and the sample generator, and a strict reader of exactly that
// layout (uncompressed, 24 bits a pixel, no palette) for the built-in sample
// and for tools that run without Qt. Every other bitmap goes through the
// picture loader (picture_file.h).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/picture.h"

namespace velmora {

// A complete BMP file: 14-byte file header, 40-byte info header, bottom row
// first, each row padded to a multiple of 4 bytes.
std::vector<std::uint8_t> EncodeBitmap24(const Picture& picture);

// Bytes of one stored row of `width` pixels: padded to a multiple of 4.
constexpr std::uint64_t BitmapRowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// What a bitmap file's headers say, once checked against the file.
struct CheckedBitmap {
    int width = 0;
    int rows = 0;
    bool topDown = false;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;  // 0 plain, 1 and 2 run lengths, 3 colour masks
    std::uint64_t pixelsAt = 0;     // where the pixel data starts
};

// The one check of a bitmap file (BITMAPFILEHEADER, then a core, info, v4 or
// v5 header) before anything is decoded, shared by every bitmap reader: the
// headers, masks, colour table and pixel data must lie inside the file, the
// pixel data must start past the headers, run-length codes must stay inside
// their rows, and the picture must be within the size limit. Throws Error
// "Bitmap image is not valid", or "Bitmap image is too large (W x H)".
CheckedBitmap CheckBitmapFile(std::span<const std::uint8_t> file);

// Reads an uncompressed 24-bit BMP (bottom-up or top-down). Throws Error
// "Bitmap image is not valid" for anything else or anything truncated.
Picture DecodeBitmap24(std::span<const std::uint8_t> file);

// Throws Error on an I/O failure.
void WriteBitmapFile(const std::filesystem::path& path, const Picture& picture);
Picture ReadBitmap24File(const std::filesystem::path& path);

}  // namespace velmora
