#pragma once
// BMP files without Qt: the writer behind the batch tool's saved pictures
// and the sample generator, the one header check every bitmap reader makes,
// and our own reader of the common uncompressed layouts (1, 4 and 8 bits
// with a colour table, 24 and 32 bits), which the picture loader
// (picture_file.h) uses before it falls back on Qt for the rest.

#include <cstdint>
#include <filesystem>
#include <functional>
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
    std::uint32_t headerSize = 0;   // 12 (core), 40 (info), 64, 108 (v4) or 124 (v5)
    std::uint64_t coloursAt = 0;    // the colour table, for 1, 4 and 8 bits
    std::uint32_t colours = 0;      // its entries (at most 256)
    std::uint32_t colourSize = 4;   // bytes an entry: 3 after a core header
};

// The one check of a bitmap file (BITMAPFILEHEADER, then a core, info, v4 or
// v5 header) before anything is decoded, shared by every bitmap reader: the
// headers, masks, colour table and pixel data must lie inside the file, the
// pixel data must start past the headers, run-length codes must stay inside
// their rows, and the picture must be within the size limit. Throws Error
// "Bitmap image is not valid", or "Bitmap image is too large (W x H)".
CheckedBitmap CheckBitmapFile(std::span<const std::uint8_t> file);

// The same check made from the first bytes of a file of `fileSize` bytes
// (its first kBitmapHeadBytes, or all of it when it is shorter), for a
// reader that reads the rows from the file itself: everything but the walk
// through run-length codes, which needs the whole file (CheckBitmapFile).
inline constexpr std::size_t kBitmapHeadBytes = 4096;
CheckedBitmap CheckBitmapHead(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// True for the layouts DecodePlainBitmap reads: uncompressed, 1, 4 or 8 bits
// with a colour table, 24 bits, or 32 bits after a core or info header.
bool IsPlainBitmap(const CheckedBitmap& layout);

// The pixels of a bitmap CheckBitmapFile accepted and IsPlainBitmap calls
// plain, straight into a 24-bit picture; the fourth byte of 32-bit pixels is
// not read. A colour index past the table gives black (white at 1 bit a
// pixel), as Qt's reader does, so that both readers give the same picture.
Picture DecodePlainBitmap(std::span<const std::uint8_t> file, const CheckedBitmap& layout);

// The same, reading the stored rows through `read`, which fills `into` with
// the file's bytes from `at` on or throws Error; `head` holds the file's
// first bytes, as CheckBitmapHead had them (the colour table lies in them).
// Each row goes straight into the picture at 24 bits a pixel, through one
// row of the file at the other depths.
using BitmapBytes = std::function<void(std::uint64_t at, std::span<std::uint8_t> into)>;
Picture DecodePlainBitmap(const CheckedBitmap& layout, std::span<const std::uint8_t> head, const BitmapBytes& read);

// Reads an uncompressed 24-bit BMP (bottom-up or top-down). Throws Error
// "Bitmap image is not valid" for anything else or anything truncated.
Picture DecodeBitmap24(std::span<const std::uint8_t> file);

// Throws Error on an I/O failure.
void WriteBitmapFile(const std::filesystem::path& path, const Picture& picture);
Picture ReadBitmap24File(const std::filesystem::path& path);

}  // namespace velmora
