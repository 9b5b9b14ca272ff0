/*
 * Turns a layout struct, a list of images or a few rectangles into the complete bytes of a BMP,
 * ICO, EMF or WMF file. Fields are appended through Writer in file order, and the metafiles' total
 * lengths, known only at the end, are written as 0 and overwritten last. A bitmap is made in two
 * halves, bitmapInfo for the header and colour table and bitmapPixels for the rows, and the
 * metafile builders embed both halves without the BMP file header. bitmapPixels and
 * expectedPicture both pick colours through indexAt and kPalette, so a change to either shifts
 * file and expectation together.
 */
#pragma once
// Small picture files built byte by byte for the loader's tests: bitmaps of
// every depth, icons, and metafiles holding one stretched bitmap.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace velmora::fixtures {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields; `at`-forms overwrite fields written earlier.
class Writer {
public:
    // Keeps only the low eight bits, which lets the wider forms pass shifted values unmasked:
    // u16(0x020C) writes 0C, then 02.
    Writer& u8(std::uint32_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Writer& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    Writer& u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
    // The conversion to unsigned wraps, so negative values come out in two's complement: -1
    // becomes FF FF.
    Writer& i16(int v) { return u16(static_cast<std::uint32_t>(v)); }
    Writer& i32(int v) { return u32(static_cast<std::uint32_t>(v)); }
    Writer& append(std::span<const std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // The four bytes must already have been appended, since indexing does not grow the vector.
    void u32At(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void u16At(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::size_t size() const { return bytes.size(); }

    Bytes bytes;
};

// Replaces a file of the same name. Binary mode matters on Windows, where text mode would expand
// each 0A byte to 0D 0A.
inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------- bitmaps

// The colours the test pictures are made of, and the 5 x 3 picture of their
// indices (x + 2y) mod the palette size.
inline const std::vector<Colour> kPalette = {RGB(10, 20, 30), RGB(200, 100, 50), RGB(0, 255, 0),
                                             RGB(255, 255, 255)};
constexpr int kWidth = 5;
constexpr int kHeight = 3;
// With 4 colours row 1 reads 2 3 0 1 2, so swapped rows show up; with 2 colours the 2y term drops
// out and every row reads 0 1 0 1 0.
inline int indexAt(int x, int y, int colours) { return (x + 2 * y) % colours; }

// `colours` must be 1 to 4, the size of kPalette. To match bitmapPixels pass 2 for a 1-bit file
// and 4 otherwise; 16-bit files store these colours with their low bits cut off.
inline Picture expectedPicture(int colours, int width = kWidth, int height = kHeight) {
    Picture p(width, height, PixelFormat::Bit24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.setPixel(x, y, kPalette[indexAt(x, y, colours)]);
    return p;
}

struct BitmapLayout {
    int bits = 24;
    std::uint32_t compression = 0;    // BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS
    int infoSize = 40;                // 12 (OS/2), 40, 108, 124
    bool topDown = false;
    // Sets only the length of the table. Pixel indices ignore it and run to 1 at 1 bit and to 3 at
    // 4 or 8 bits, so a smaller count leaves pixels pointing past the table.
    int colours = 4;                  // palette entries written, for 1, 4, 8 bits
    std::vector<std::uint32_t> masks; // red, green, blue for bit fields
    int width = kWidth;
    int height = kHeight;
};

// BITMAPINFO: the header, masks and colour table.
inline Bytes bitmapInfo(const BitmapLayout& l, std::uint32_t imageSize) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(l.infoSize));
    // This short header has no place for compression, image size or a colour count, so those
    // settings leave no trace in it.
    if (l.infoSize == 12) {
        w.u16(static_cast<std::uint32_t>(l.width)).u16(static_cast<std::uint32_t>(l.height));
        w.u16(1).u16(static_cast<std::uint32_t>(l.bits));
    } else {
        // A negative height is how the format marks rows stored top first; bitmapPixels must be
        // given the same topDown to agree.
        w.i32(l.width).i32(l.topDown ? -l.height : l.height).u16(1).u16(static_cast<std::uint32_t>(l.bits));
        w.u32(l.compression).u32(imageSize).i32(2835).i32(2835);
        w.u32(l.bits <= 8 ? static_cast<std::uint32_t>(l.colours) : 0).u32(0);
        if (l.infoSize >= 108) {
            for (std::uint32_t m : l.masks) w.u32(m);
            // Three masks leave one zero here and no masks leave four; zeros then fill the header
            // up to its declared size.
            for (std::size_t i = l.masks.size(); i < 4; ++i) w.u32(0);  // alpha mask
            while (static_cast<int>(w.size()) < l.infoSize) w.u8(0);
        }
    }
    // After a 40-byte header the masks are extra data not counted in infoSize: three of them make
    // this block 52 bytes long.
    if (l.infoSize == 40 && l.compression == 3)
        for (std::uint32_t m : l.masks) w.u32(m);
    if (l.bits <= 8) {
        for (int i = 0; i < l.colours; ++i) {
            const Colour c = kPalette[static_cast<std::size_t>(i) % kPalette.size()];
            w.u8(static_cast<std::uint32_t>(GetBValue(c))).u8(static_cast<std::uint32_t>(GetGValue(c)));
            w.u8(static_cast<std::uint32_t>(GetRValue(c)));
            // Table entries take three bytes after the 12-byte header and four after the others.
            if (l.infoSize != 12) w.u8(0);
        }
    }
    return w.bytes;
}

// The stored pixels of expectedPicture(colours) at the layout's depth,
// uncompressed, bottom row first unless top-down, rows padded to 4 bytes.
inline Bytes bitmapPixels(const BitmapLayout& l) {
    const int colours = l.bits == 1 ? 2 : 4;
    Bytes out;
    for (int r = 0; r < l.height; ++r) {
        const int y = l.topDown ? r : l.height - 1 - r;
        Writer row;
        std::uint32_t acc = 0;
        int accBits = 0;
        for (int x = 0; x < l.width; ++x) {
            const int index = indexAt(x, y, colours);
            const Colour c = kPalette[static_cast<std::size_t>(index)];
            const std::uint32_t r8 = GetRValue(c), g8 = GetGValue(c), b8 = GetBValue(c);
            if (l.bits <= 8) {
                // The leftmost pixel ends up in the highest bits. At 4 bits the top row 0 1 2 3 0
                // becomes 01 23 00, then one byte of padding.
                acc = acc << l.bits | static_cast<std::uint32_t>(index);
                accBits += l.bits;
                if (accBits == 8) row.u8(acc), acc = 0, accBits = 0;
            } else if (l.bits == 16 && l.compression == 3) {  // 5-6-5
                // The packing is fixed and does not look at l.masks, so other masks describe the
                // same bits differently. RGB(200, 100, 50) gives 25, 25, 6, stored as 0xCB26.
                row.u16((r8 >> 3) << 11 | (g8 >> 2) << 5 | b8 >> 3);
            } else if (l.bits == 16) {  // 5-5-5
                row.u16((r8 >> 3) << 10 | (g8 >> 3) << 5 | b8 >> 3);
            } else {
                row.u8(b8).u8(g8).u8(r8);
                if (l.bits == 32) row.u8(0);
            }
        }
        // Moves a part-filled byte's pixels up to its high end: at 1 bit, 0 1 0 1 0 is shifted by
        // 3 and stored as 0x50.
        if (accBits > 0) row.u8(acc << (8 - accBits));
        while (row.size() % 4 != 0) row.u8(0);
        out.insert(out.end(), row.bytes.begin(), row.bytes.end());
    }
    return out;
}

// A whole BMP file: file header, BITMAPINFO, then `pixels`.
inline Bytes bitmapFile(const BitmapLayout& l, const Bytes& pixels) {
    // The pixels are taken as they are, so run-length data or a deliberately short array can be
    // paired with any header. The default layout gives 54 bytes of headers and 48 of pixels, 102
    // in all.
    const Bytes info = bitmapInfo(l, static_cast<std::uint32_t>(pixels.size()));
    Writer w;
    w.u8('B').u8('M').u32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())).u32(0);
    w.u32(static_cast<std::uint32_t>(14 + info.size()));
    w.append(info).append(pixels);
    return w.bytes;
}
inline Bytes bitmapFile(const BitmapLayout& l) { return bitmapFile(l, bitmapPixels(l)); }

// ---------------------------------------------------------------- icons

// One icon image: 32 bits a pixel, each pixel 0xAARRGGBB.
struct IconImage {
    int width;
    int height;
    // Called with y counted from the top, though the rows are stored bottom first.
    std::function<std::uint32_t(int x, int y)> argb;
};

inline Bytes iconFile(const std::vector<IconImage>& images) {
    // The images are built before the directory, because each directory entry needs its image's
    // length and offset.
    std::vector<Bytes> data;
    for (const IconImage& image : images) {
        Writer w;
        // The height is doubled because an icon's header counts the colour rows and the mask rows
        // together.
        w.u32(40).i32(image.width).i32(image.height * 2).u16(1).u16(32).u32(0);
        // One bit a pixel, rounded up to whole 4-byte units: width 5 takes 4 bytes, width 33 takes
        // 8.
        const std::uint32_t maskRow = static_cast<std::uint32_t>((image.width + 31) / 32 * 4);
        w.u32(static_cast<std::uint32_t>(image.width * image.height * 4) + maskRow * image.height);
        w.u32(0).u32(0).u32(0).u32(0);
        for (int y = image.height - 1; y >= 0; --y)
            for (int x = 0; x < image.width; ++x) w.u32(image.argb(x, y));
        for (std::uint32_t i = 0; i < maskRow * static_cast<std::uint32_t>(image.height); ++i) w.u8(0);
        data.push_back(w.bytes);
    }
    Writer w;
    w.u16(0).u16(1).u16(static_cast<std::uint32_t>(images.size()));
    // Image data starts after the 6-byte header and 16 bytes for each directory entry, so at 22
    // for a single image.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        w.u8(static_cast<std::uint32_t>(images[i].width)).u8(static_cast<std::uint32_t>(images[i].height));
        w.u8(0).u8(0).u16(1).u16(32);
        w.u32(static_cast<std::uint32_t>(data[i].size())).u32(offset);
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    for (const Bytes& d : data) w.append(d);
    return w.bytes;
}

// ---------------------------------------------------------------- metafiles

// The bitmap the metafile fixtures draw: 3 x 2, 24 bits, bottom-up.
inline BitmapLayout metafileBitmap() {
    BitmapLayout l;
    l.width = 3;
    l.height = 2;
    return l;
}

// Read in two ways: as edges for the EMF bounds and the WMF box, but as x, y, width, height for
// `dest` and `source`.
struct Rect {
    int left, top, right, bottom;
};

// EMF: header with the given bounds, one EMR_STRETCHDIBITS of the `source`
// rectangle (x, y, width, height; y counted from the bottom, as for any
// bottom-up bitmap) of metafileBitmap() to `dest` (x, y, width, height), EMR_EOF.
inline Bytes emfFile(Rect bounds, Rect dest, Rect source = {0, 0, 3, 2}) {
    const BitmapLayout l = metafileBitmap();
    const Bytes pixels = bitmapPixels(l);
    const Bytes info = bitmapInfo(l, static_cast<std::uint32_t>(pixels.size()));
    Writer w;
    w.u32(1).u32(88);
    w.i32(bounds.left).i32(bounds.top).i32(bounds.right).i32(bounds.bottom);
    w.i32(0).i32(0).i32(2000).i32(1000);  // frame, 0.01 mm
    w.u32(0x464D4520).u32(0x10000).u32(0).u32(3).u16(1).u16(0);
    w.u32(0).u32(0).u32(0);
    w.i32(1920).i32(1080).i32(508).i32(286);  // reference device: pixels, millimetres

    // The bitmap follows 80 bytes of fixed fields. With its 40-byte header and two 12-byte rows
    // the record is 144 bytes long, and its size field lies at byte 92 of the file.
    const std::uint32_t recordSize = static_cast<std::uint32_t>(80 + info.size() + pixels.size());
    w.u32(81).u32(recordSize);
    // These bounds include their last pixel, hence the - 1: a width of 6 from 0 ends at 5.
    w.i32(dest.left).i32(dest.top).i32(dest.left + dest.right - 1).i32(dest.top + dest.bottom - 1);
    w.i32(dest.left).i32(dest.top).i32(source.left).i32(source.top).i32(source.right).i32(source.bottom);
    w.u32(80).u32(static_cast<std::uint32_t>(info.size()));
    w.u32(static_cast<std::uint32_t>(80 + info.size())).u32(static_cast<std::uint32_t>(pixels.size()));
    w.u32(0).u32(0x00CC0020).i32(dest.right).i32(dest.bottom);
    w.append(info).append(pixels);

    w.u32(14).u32(20).u32(0).u32(16).u32(20);
    // Byte 48 is the header's file length, written as 0 above; it can be set only once the last
    // record is in.
    w.u32At(48, static_cast<std::uint32_t>(w.size()));
    return w.bytes;
}

struct WmfLayout {
    bool placeable = false;
    Rect box{0, 0, 6, 4};  // placeable box, logical units
    int inch = 96;
    bool windowExtent = false;
    int extentX = 6, extentY = 4;
    Rect dest{0, 0, 6, 4};  // x, y, width, height
};

// WMF: optional placeable header, optional META_SETWINDOWEXT, one
// META_STRETCHDIB of metafileBitmap() to `dest`, META_EOF.
inline Bytes wmfFile(const WmfLayout& m) {
    const BitmapLayout l = metafileBitmap();
    const Bytes pixels = bitmapPixels(l);
    const Bytes info = bitmapInfo(l, static_cast<std::uint32_t>(pixels.size()));
    Writer w;
    if (m.placeable) {
        w.u32(0x9AC6CDD7).u16(0).i16(m.box.left).i16(m.box.top).i16(m.box.right).i16(m.box.bottom);
        w.u16(static_cast<std::uint32_t>(m.inch)).u32(0).u16(0);
    }
    // The length in the standard header leaves out the placeable header, so its position and count
    // are both taken from here: 22 with that header, 0 without.
    const std::size_t base = w.size();
    w.u16(1).u16(9).u16(0x0300).u32(0).u16(0).u32(0).u16(0);
    // Metafile parameters are stored last first, so y comes before x here, and height before width
    // in the record below.
    if (m.windowExtent) w.u32(5).u16(0x020C).i16(m.extentY).i16(m.extentX);
    const std::size_t dibSize = info.size() + pixels.size();
    // Sizes count 16-bit words: 6 bytes of size and function, 22 of parameters and the bitmap,
    // rounded up. A 64-byte bitmap gives 46 words.
    w.u32(static_cast<std::uint32_t>((6 + 22 + dibSize + 1) / 2)).u16(0x0F43);
    w.u32(0x00CC0020).u16(0).i16(l.height).i16(l.width).i16(0).i16(0);
    w.i16(m.dest.bottom).i16(m.dest.right).i16(m.dest.top).i16(m.dest.left);
    w.append(info).append(pixels);
    if (dibSize % 2 != 0) w.u8(0);
    w.u32(3).u16(0);
    w.u32At(base + 6, static_cast<std::uint32_t>((w.size() - base) / 2));
    return w.bytes;
}

}  // namespace velmora::fixtures
