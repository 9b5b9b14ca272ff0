#include "platform/bitmap_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/error.h"

namespace velmora {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    put16(out, at, v);
    put16(out, at + 2, v >> 16);
}
std::uint32_t get16(std::span<const std::uint8_t> in, std::size_t at) {
    return in[at] | static_cast<std::uint32_t>(in[at + 1]) << 8;
}
std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

std::size_t paddedRowSize(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

[[noreturn]] void invalid() { throw Error("Bitmap image is not valid"); }

}  // namespace

std::vector<std::uint8_t> EncodeBitmap24(const Picture& picture) {
    const std::size_t rowSize = paddedRowSize(picture.width());
    const std::size_t imageSize = rowSize * static_cast<std::size_t>(picture.height());
    const std::size_t offset = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::uint8_t> out(offset + imageSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(out.size()));
    put32(out, 10, static_cast<std::uint32_t>(offset));
    put32(out, 14, kInfoHeaderSize);
    put32(out, 18, static_cast<std::uint32_t>(picture.width()));
    put32(out, 22, static_cast<std::uint32_t>(picture.height()));
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, static_cast<std::uint32_t>(imageSize));
    for (int y = 0; y < picture.height(); ++y) {
        const std::size_t at = offset + static_cast<std::size_t>(picture.height() - 1 - y) * rowSize;
        std::memcpy(out.data() + at, picture.row(y), picture.stride());
    }
    return out;
}

Picture DecodeBitmap24(std::span<const std::uint8_t> file) {
    if (file.size() < kFileHeaderSize + kInfoHeaderSize || file[0] != 'B' || file[1] != 'M') invalid();
    const std::uint32_t offset = get32(file, 10);
    const std::uint32_t infoSize = get32(file, 14);
    const auto width = static_cast<std::int32_t>(get32(file, 18));
    const auto height = static_cast<std::int32_t>(get32(file, 22));
    const std::uint32_t planes = get16(file, 26);
    const std::uint32_t bits = get16(file, 28);
    const std::uint32_t compression = get32(file, 30);
    if (infoSize < kInfoHeaderSize || planes != 1 || bits != 24 || compression != 0) invalid();
    if (width <= 0 || height == 0 || height == INT32_MIN) invalid();
    const bool topDown = height < 0;
    const std::int32_t rows = topDown ? -height : height;
    if (std::int64_t{width} * std::int64_t{rows} > kMaxPicturePixels) {
        throw Error("Bitmap image is too large");
    }
    const std::size_t rowSize = paddedRowSize(width);
    if (offset < kFileHeaderSize + infoSize || offset > file.size() ||
        (file.size() - offset) / rowSize < static_cast<std::size_t>(rows)) {
        invalid();
    }
    Picture picture(width, rows, PixelFormat::Bit24);
    for (int y = 0; y < rows; ++y) {
        const int stored = topDown ? y : rows - 1 - y;
        std::memcpy(picture.row(y), file.data() + offset + static_cast<std::size_t>(stored) * rowSize,
                    picture.stride());
    }
    return picture;
}

void WriteBitmapFile(const std::filesystem::path& path, const Picture& picture) {
    const std::vector<std::uint8_t> bytes = EncodeBitmap24(picture);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error("Cannot write file " + path.string());
}

Picture ReadBitmap24File(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open file " + path.string());
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return DecodeBitmap24(bytes);
}

}  // namespace velmora
