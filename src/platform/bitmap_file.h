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

// Reads an uncompressed 24-bit BMP (bottom-up or top-down). Throws Error
// "Bitmap image is not valid" for anything else or anything truncated.
Picture DecodeBitmap24(std::span<const std::uint8_t> file);

// Throws Error on an I/O failure.
void WriteBitmapFile(const std::filesystem::path& path, const Picture& picture);
Picture ReadBitmap24File(const std::filesystem::path& path);

}  // namespace velmora
