// Writes the seed corpora of the fuzz targets: small valid files of every
// kind, built by the loader tests' fixture builders, one directory a target.
// Usage: velmora_fuzz_seeds <corpus directory>

#include <QBuffer>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QColorSpace>

#include "support/picture_fixtures.h"
#include "support/photo_fixtures.h"

namespace fs = std::filesystem;
using namespace velmora::fixtures;

namespace {

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    writeFile(dir / name, bytes);
}

Bytes prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes encoded(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(40 * x, 60 * y, 128));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 50);
    return Bytes(data.begin(), data.end());
}

// An RLE bitmap of the 5 x 3 four-colour picture with every kind of code:
// runs, literals, a move, end of line and end of picture.
Bytes runLengthBitmap(bool fourBits) {
    BitmapLayout l;
    l.bits = fourBits ? 4 : 8;
    l.compression = fourBits ? 2 : 1;
    Writer p;
    // Bottom row: two runs, end of line.
    p.u8(2).u8(fourBits ? 0x01 : 1).u8(3).u8(fourBits ? 0x23 : 2).u8(0).u8(0);
    // Middle row: three literal pixels (padded to a word), a run, end of line.
    if (fourBits) {
        p.u8(0).u8(3).u8(0x12).u8(0x30);
    } else {
        p.u8(0).u8(3).u8(1).u8(2).u8(3).u8(0);
    }
    p.u8(2).u8(fourBits ? 0x01 : 1).u8(0).u8(0);
    // Top row: a move one pixel right, a run, end of picture.
    p.u8(0).u8(2).u8(1).u8(0).u8(4).u8(fourBits ? 0x23 : 3).u8(0).u8(1);
    return bitmapFile(l, p.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];

    // Bitmaps: every depth and header the loader knows.
    struct Named {
        const char* name;
        BitmapLayout layout;
    };
    std::vector<Named> bitmaps;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        BitmapLayout l;
        l.bits = bits;
        l.colours = bits == 1 ? 2 : 4;
        bitmaps.push_back({"plain", l});
    }
    BitmapLayout core;
    core.infoSize = 12;
    core.bits = 8;
    core.colours = 256;  // an OS/2 header always has a full table
    bitmaps.push_back({"core", core});
    BitmapLayout fields;
    fields.bits = 16;
    fields.compression = 3;
    fields.masks = {0xF800, 0x07E0, 0x001F};
    bitmaps.push_back({"fields", fields});
    BitmapLayout v5 = fields;
    v5.infoSize = 124;
    v5.bits = 32;
    v5.masks = {0xFF0000, 0xFF00, 0xFF};
    bitmaps.push_back({"v5", v5});
    BitmapLayout topDown;
    topDown.topDown = true;
    bitmaps.push_back({"topdown", topDown});
    for (const Named& b : bitmaps) {
        write(root / "bmp", std::string(b.name) + "-" + std::to_string(b.layout.bits) + ".bmp",
              bitmapFile(b.layout));
    }
    write(root / "bmp", "rle8.bmp", runLengthBitmap(false));
    write(root / "bmp", "rle4.bmp", runLengthBitmap(true));

    // Icons: one image, and two of different sizes.
    const IconImage small{2, 2, [](int x, int y) { return 0xFF000000u | (x * 0x70u) | (y * 0x7000u); }};
    const IconImage large{4, 3, [](int x, int y) { return (x == 0 ? 0x80000000u : 0xFF000000u) | (y * 0x300000u); }};
    write(root / "ico", "one.ico", iconFile({small}));
    write(root / "ico", "two.ico", iconFile({small, large}));

    // Metafiles: EMF with bounds and with only a frame; WMF in each header form.
    const Bytes emf = emfFile({0, 0, 5, 3}, {0, 0, 6, 4});
    const Bytes emfMirrored = emfFile({0, 0, 5, 3}, {5, 3, -6, -4}, {1, 0, 2, 2});
    const Bytes emfFrame = emfFile({0, 0, -1, -1}, {0, 0, 6, 4});
    WmfLayout plainWmf;
    WmfLayout placeable;
    placeable.placeable = true;
    WmfLayout extent;
    extent.windowExtent = true;
    extent.extentX = 12;
    extent.extentY = 8;
    const Bytes wmfs[] = {wmfFile(plainWmf), wmfFile(placeable), wmfFile(extent)};
    write(root / "emf", "bounds.emf", emf);
    write(root / "emf", "mirrored.emf", emfMirrored);
    write(root / "emf", "frame.emf", emfFrame);
    int i = 0;
    for (const Bytes& wmf : wmfs) write(root / "wmf", "seed" + std::to_string(i++) + ".wmf", wmf);

    // The metafile reader on its own: the first byte picks EMF (even) or WMF.
    write(root / "metafile", "bounds", prefixed(0, emf));
    write(root / "metafile", "mirrored", prefixed(0, emfMirrored));
    write(root / "metafile", "frame", prefixed(0, emfFrame));
    i = 0;
    for (const Bytes& wmf : wmfs) write(root / "metafile", "wmf" + std::to_string(i++), prefixed(1, wmf));

    // PNG (first byte even) and JPEG (odd) for the batch kinds.
    write(root / "batch", "small.png", prefixed(0, encoded("png", 6, 4)));
    write(root / "batch", "small.jpg", prefixed(1, encoded("jpeg", 6, 4)));

    // Photographs, one directory a kind. JPEG: baseline, progressive, gray,
    // turned by its EXIF orientation (both byte orders), with a colour
    // profile in two chunks.
    QImage photo(12, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) photo.setPixel(x, y, qRgba(20 * x, 30 * y, 128, x == 0 ? 0 : 255));
    const QImage opaquePhoto = photo.convertToFormat(QImage::Format_RGB32);
    const QImage grayPhoto = photo.convertToFormat(QImage::Format_Grayscale8);
    const Bytes jpeg = encodeImage(opaquePhoto, "jpeg", 50);
    write(root / "jpeg", "baseline.jpg", jpeg);
    write(root / "jpeg", "progressive.jpg", encodeImage(opaquePhoto, "jpeg", 50, true));
    write(root / "jpeg", "gray.jpg", encodeImage(grayPhoto, "jpeg", 50));
    ExifLayout exif;
    exif.orientation = 6;
    write(root / "jpeg", "exif-ii.jpg", withSegments(jpeg, {exifSegment(exif)}));
    exif.orientation = 5;
    exif.bigEndian = true;
    write(root / "jpeg", "exif-mm.jpg", withSegments(jpeg, {exifSegment(exif)}));
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    write(root / "jpeg", "profile.jpg", withSegments(jpeg, iccSegments(Bytes(profile.begin(), profile.end()), 2)));
    // PNG with transparency and gray; TIFF; WebP lossy and lossless.
    write(root / "png", "alpha.png", encodeImage(photo, "png"));
    write(root / "png", "gray.png", encodeImage(grayPhoto, "png"));
    write(root / "tiff", "alpha.tiff", encodeImage(photo, "tiff"));
    write(root / "tiff", "plain.tiff", encodeImage(opaquePhoto, "tiff"));
    write(root / "webp", "lossy.webp", encodeImage(opaquePhoto, "webp", 50));
    write(root / "webp", "lossless.webp", encodeImage(photo, "webp", 100));

    // The routines: the bytes are read as sizes, a pixel pattern and
    // positions; a few shapes of input to start from.
    write(root / "routines", "empty", Bytes{});
    write(root / "routines", "small", Bytes{5, 3, 1, 6, 10, 20, 30, 200, 100, 50, 4, 4, 9, 9, 40, 40});
    Bytes dark(96, 0);
    for (std::size_t k = 0; k < dark.size(); ++k) dark[k] = static_cast<std::uint8_t>(k * 37);
    write(root / "routines", "patterned", dark);
    return 0;
}
