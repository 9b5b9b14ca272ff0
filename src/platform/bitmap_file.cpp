#include "platform/bitmap_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/error.h"

namespace velmora {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr const char* kBitmapInvalid = "Bitmap image is not valid";

enum Compression : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    put16(out, at, v);
    put16(out, at + 2, v >> 16);
}

// Walks a run-length encoded pixel stream from `at`, checking every code:
// each run and literal must stay inside its row and the picture, and every
// byte it names must lie in the file. Calls run(x, y, count, value) for a run
// and literal(x, y, count, bytes) for literal pixels (bytes: their packed
// indices), with y counted from the bottom row. Returns where the stream
// goes on after the last row, or nothing when an end-of-picture code came
// first.
template <class Run, class Literal>
std::optional<std::uint64_t> walkRunLengths(const ByteReader& file, std::uint64_t at, std::uint64_t width,
                                            std::uint64_t rows, bool fourBits, const Run& run,
                                            const Literal& literal) {
    std::uint64_t x = 0, y = 0;
    while (y < rows) {
        const std::uint8_t count = file.u8(at);
        const std::uint8_t value = file.u8(at + 1);
        at += 2;
        if (count > 0) {  // a run of one value (or two alternating nibbles)
            file.require(x + count <= width);
            run(x, y, count, value);
            x += count;
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            return std::nullopt;
        } else if (value == 2) {  // move right and up
            x += file.u8(at);
            y += file.u8(at + 1);
            at += 2;
            file.require(x <= width && y <= rows);
        } else {  // `value` literal pixels, padded to a whole word
            file.require(x + value <= width);
            const std::uint64_t length = fourBits ? (value + 1u) / 2 : value;
            const std::span<const std::uint8_t> bytes = file.span(at, length + (length & 1));
            literal(x, y, value, bytes);
            at += bytes.size();
            x += value;
        }
    }
    return at;
}

// Checks a run-length stream without decoding it, and that it reaches the
// end of the picture inside the file. (A decoder would quietly leave the
// rest of a cut-short stream blank.)
void checkRunLengths(const ByteReader& file, std::uint64_t at, std::uint64_t width, std::uint64_t rows,
                     bool fourBits) {
    const auto none = [](auto...) {};
    const std::optional<std::uint64_t> after = walkRunLengths(file, at, width, rows, fourBits, none, none);
    if (!after) return;
    // Past the last row only ends of lines and the end of the picture may
    // follow: anything that draws or moves would leave the picture.
    for (at = *after; file.has(at, 2); at += 2) {
        file.require(file.u8(at) == 0 && file.u8(at + 1) <= 1);
        if (file.u8(at + 1) == 1) return;
    }
}

}  // namespace

CheckedBitmap CheckBitmapHead(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    const ByteReader file(head, kBitmapInvalid);
    file.require(head.size() <= fileSize && (head.size() == fileSize || head.size() >= kBitmapHeadBytes));
    // `count` bytes at `at` lie inside the whole file.
    const auto inFile = [&](std::uint64_t at, std::uint64_t count) { return at <= fileSize && count <= fileSize - at; };
    file.require(file.size() >= kFileHeaderSize + 4 && file.u8(0) == 'B' && file.u8(1) == 'M');
    const std::uint32_t offset = file.u32(10);
    const std::uint32_t infoSize = file.u32(14);
    const std::uint64_t infoAt = kFileHeaderSize;

    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, bits = 0, compression = BI_RGB, used = 0, entrySize = 4;
    if (infoSize == 12) {  // OS/2 core header
        width = file.u16(infoAt + 4);
        height = file.u16(infoAt + 6);
        planes = file.u16(infoAt + 8);
        bits = file.u16(infoAt + 10);
        entrySize = 3;
    } else if (infoSize == 40 || infoSize == 64 || infoSize == 108 || infoSize == 124) {
        width = file.i32(infoAt + 4);
        height = file.i32(infoAt + 8);
        planes = file.u16(infoAt + 12);
        bits = file.u16(infoAt + 14);
        compression = file.u32(infoAt + 16);
        used = file.u32(infoAt + 32);
    } else {
        file.fail();
    }
    file.require(file.has(infoAt, infoSize));
    file.require(planes == 1);
    file.require(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
    file.require(compression == BI_RGB || (compression == BI_RLE8 && bits == 8) ||
                 (compression == BI_RLE4 && bits == 4) ||
                 (compression == BI_BITFIELDS && (bits == 16 || bits == 32) && infoSize != 64));
    if (compression == BI_BITFIELDS) {
        // Red, green and blue masks, after a plain header or inside a longer
        // one: a colour without bits is no colour at all.
        file.require(file.u32(infoAt + 40) != 0 && file.u32(infoAt + 44) != 0 &&
                     file.u32(infoAt + 48) != 0);
    }
    const bool runLengths = compression == BI_RLE8 || compression == BI_RLE4;
    const bool topDown = height < 0;
    const std::int64_t rows = topDown ? -height : height;
    file.require(width > 0 && rows > 0 && !(topDown && runLengths));
    CheckPictureSize(width, rows, "Bitmap image");

    // Colour masks after a plain header, then the colour table.
    std::uint64_t tableAt = infoAt + infoSize;
    if (infoSize == 40 && compression == BI_BITFIELDS) tableAt += 12;
    std::uint64_t colours = 0;
    if (bits <= 8) {
        colours = used != 0 ? used : std::uint64_t{1} << bits;
        file.require(colours <= 256);
    }
    const std::uint64_t tableEnd = tableAt + colours * entrySize;
    // The pixels start past both headers.
    file.require(file.has(0, tableEnd) && offset >= infoAt + infoSize);

    // The pixels are read at the offset, or straight after the table when
    // the offset points back into it.
    const std::uint64_t pixelsAt = std::max<std::uint64_t>(offset, tableEnd);
    if (runLengths) {
        // A run describes at most 255 pixels in two bytes; a picture larger
        // than that of its whole stream would be mostly skipped pixels, and is
        // refused before it is allocated, as an uncompressed one beyond its file.
        file.require(inFile(pixelsAt, 2) &&
                     static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows) <=
                         (fileSize - pixelsAt) / 2 * 255);
    } else {
        file.require(inFile(pixelsAt, BitmapRowBytes(static_cast<std::uint64_t>(width), bits) *
                                            static_cast<std::uint64_t>(rows)));
    }
    CheckedBitmap layout{static_cast<int>(width), static_cast<int>(rows), topDown, bits, compression, pixelsAt};
    layout.headerSize = infoSize;
    layout.coloursAt = tableAt;
    layout.colours = static_cast<std::uint32_t>(colours);
    layout.colourSize = entrySize;
    return layout;
}

CheckedBitmap CheckBitmapFile(std::span<const std::uint8_t> bytes) {
    const CheckedBitmap layout = CheckBitmapHead(bytes, bytes.size());
    if (layout.compression == BI_RLE8 || layout.compression == BI_RLE4) {
        checkRunLengths(ByteReader(bytes, kBitmapInvalid), layout.pixelsAt, static_cast<std::uint64_t>(layout.width),
                        static_cast<std::uint64_t>(layout.rows), layout.compression == BI_RLE4);
    }
    return layout;
}

bool IsPlainBitmap(const CheckedBitmap& layout) {
    if (layout.compression != BI_RGB) return false;
    switch (layout.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
        return true;
    case 32:  // longer headers carry colour masks that a reader may apply
        return layout.headerSize == 12 || layout.headerSize == kInfoHeaderSize;
    default:
        return false;
    }
}

Picture DecodePlainBitmap(std::span<const std::uint8_t> file, const CheckedBitmap& layout) {
    // CheckBitmapFile made sure that the table and every row lie in the file;
    // the reader still keeps to the span it was given.
    const ByteReader data(file, kBitmapInvalid);
    return DecodePlainBitmap(layout, file, [&](std::uint64_t at, std::span<std::uint8_t> into) {
        const std::span<const std::uint8_t> from = data.span(at, into.size());
        std::memcpy(into.data(), from.data(), into.size());
    });
}

namespace {

// Every index maps through a full table of 256 entries (blue, green, red);
// the entries past the file's own are black, or white at 1 bit a pixel.
using ColourTable = std::array<std::array<std::uint8_t, 3>, 256>;
ColourTable colourTable(const CheckedBitmap& layout, std::span<const std::uint8_t> head) {
    ColourTable table{};
    const ByteReader data(head, kBitmapInvalid);
    const std::uint8_t* entries = data.span(layout.coloursAt, std::uint64_t{layout.colours} * layout.colourSize).data();
    if (layout.bitsPerPixel == 1)
        for (auto& entry : table) entry = {0xFF, 0xFF, 0xFF};
    for (std::uint32_t i = 0; i < layout.colours; ++i)
        for (std::uint32_t c = 0; c < 3; ++c) table[i][c] = entries[i * layout.colourSize + c];
    return table;
}

}  // namespace

Picture DecodeRunLengthBitmap(std::span<const std::uint8_t> bytes, const CheckedBitmap& layout) {
    if (layout.compression != BI_RLE8 && layout.compression != BI_RLE4) throw Error(kBitmapInvalid);
    const ByteReader file(bytes, kBitmapInvalid);
    const bool fourBits = layout.compression == BI_RLE4;
    const std::size_t width = static_cast<std::size_t>(layout.width), rows = static_cast<std::size_t>(layout.rows);
    const ColourTable table = colourTable(layout, bytes);
    // Pixels no code reaches are black, as Qt's reader leaves them.
    Picture picture(layout.width, layout.rows, PixelFormat::Bit24);
    picture.fill(clBlack);
    const auto put = [&](std::size_t x, std::size_t y, std::uint32_t index) {
        std::memcpy(picture.row(static_cast<int>(rows - 1 - y)) + 3 * x, table[index].data(), 3);
    };
    // Every code is checked as CheckBitmapFile checks it, so that the reader
    // stays inside its row and the picture whatever layout it is handed.
    walkRunLengths(
        file, layout.pixelsAt, width, rows, fourBits,
        [&](std::uint64_t x, std::uint64_t y, std::uint8_t count, std::uint8_t value) {
            for (std::size_t i = 0; i < count; ++i)
                put(x + i, y, fourBits ? (i % 2 == 0 ? value >> 4 : value & 0x0Fu) : value);
        },
        [&](std::uint64_t x, std::uint64_t y, std::uint8_t count, std::span<const std::uint8_t> literal) {
            for (std::size_t i = 0; i < count; ++i)
                put(x + i, y, fourBits ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0Fu) : literal[i]);
        });
    return picture;
}

Picture DecodePlainBitmap(const CheckedBitmap& layout, std::span<const std::uint8_t> head, const BitmapBytes& read) {
    if (!IsPlainBitmap(layout)) throw Error(kBitmapInvalid);
    const std::uint32_t bits = layout.bitsPerPixel;
    const std::size_t width = static_cast<std::size_t>(layout.width);
    const std::size_t rowSize = BitmapRowBytes(width, bits);

    const ColourTable table = bits <= 8 ? colourTable(layout, head) : ColourTable{};
    const auto storedAt = [&](int y) {
        const int stored = layout.topDown ? y : layout.rows - 1 - y;
        return layout.pixelsAt + static_cast<std::uint64_t>(stored) * rowSize;
    };

    Picture picture(layout.width, layout.rows, PixelFormat::Bit24);
    if (bits == 24) {  // the stored rows are the picture's rows
        for (int y = 0; y < layout.rows; ++y) read(storedAt(y), {picture.row(y), picture.stride()});
        return picture;
    }
    std::vector<std::uint8_t> stored(rowSize);
    for (int y = 0; y < layout.rows; ++y) {
        read(storedAt(y), stored);
        const std::uint8_t* in = stored.data();
        std::uint8_t* out = picture.row(y);
        switch (bits) {
        case 32:
            for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
            break;
        case 8:
            for (std::size_t x = 0; x < width; ++x, out += 3) std::memcpy(out, table[in[x]].data(), 3);
            break;
        default: {  // 1 or 4 bits: indices, the leftmost pixel in the high bits
            const std::uint32_t mask = (1u << bits) - 1;
            for (std::size_t x = 0; x < width; ++x, out += 3) {
                const std::size_t bit = x * bits;
                const std::uint32_t index = in[bit / 8] >> (8 - bits - bit % 8) & mask;
                std::memcpy(out, table[index].data(), 3);
            }
        }
        }
    }
    return picture;
}

std::vector<std::uint8_t> EncodeBitmap24(const Picture& picture) {
    const std::size_t rowSize = BitmapRowBytes(static_cast<std::uint64_t>(picture.width()), 24);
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
    const CheckedBitmap layout = CheckBitmapFile(file);
    if (layout.bitsPerPixel != 24 || layout.compression != BI_RGB) throw Error(kBitmapInvalid);
    return DecodePlainBitmap(file, layout);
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
