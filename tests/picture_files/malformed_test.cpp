// Hostile and broken picture files: every one is refused with its kind's
// message (or the too-large message) and nothing else happens: no crash, no
// huge allocation, no read past the data. The cases here are the ones the
// per-kind tests leave out; the files under tests/fixtures/malformed are
// inputs the fuzz targets found, kept as regression tests.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/picture_fixtures.h"
#include "support/photo_fixtures.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::BitmapLayout;
using fixtures::Bytes;
using fixtures::Writer;

constexpr const char* kBitmap = "Bitmap image is not valid";
constexpr const char* kIcon = "Icon image is not valid";
constexpr const char* kMetafile = "Metafile is not valid";

std::string messageOf(std::span<const std::uint8_t> bytes, const char* extension,
                      PictureKinds kinds = PictureKinds::Window) {
    try {
        const Picture p = DecodePictureFile(bytes, extension, kinds);
        return "(no error: " + std::to_string(p.width()) + " x " + std::to_string(p.height()) + ")";
    } catch (const Error& e) {
        return e.what();
    }
}

// A file made from a fixture by a few edits, the message it must give, and
// the extension it is given with.
struct Malformed {
    const char* label;
    const char* extension;
    std::function<Bytes()> file;
    std::string message;
};
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.label; }

class MalformedFiles : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedFiles, AreRefusedWithTheirKindsMessage) {
    const Malformed& c = GetParam();
    EXPECT_EQ(messageOf(c.file(), c.extension), c.message);
}

// ---------------------------------------------------------------- builders

// The fixture bitmap at `bits` (5 x 3, four colours): file header at 0,
// BITMAPINFOHEADER at 14 (width 18, height 22, bits 28, compression 30,
// colours used 46), masks or colours at 54.
Bytes bitmap(int bits, std::uint32_t compression = 0, std::function<void(BitmapLayout&)> adjust = {}) {
    BitmapLayout l;
    l.bits = bits;
    l.compression = compression;
    l.colours = bits == 1 ? 2 : 4;
    if (compression == 3) l.masks = bits == 16 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                                               : std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF};
    if (adjust) adjust(l);
    return fixtures::bitmapFile(l);
}
Bytes edited(Bytes b, std::function<void(Writer&)> edit) {
    Writer w;
    w.bytes = std::move(b);
    edit(w);
    return w.bytes;
}
// A run-length bitmap of the fixture's 5 x 3 with the given pixel stream.
Bytes runLengths(bool fourBits, const Bytes& stream, bool topDown = false) {
    BitmapLayout l;
    l.bits = fourBits ? 4 : 8;
    l.compression = fourBits ? 2 : 1;
    l.topDown = topDown;
    return fixtures::bitmapFile(l, stream);
}

std::uint32_t opaque(int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 40 + y * 0x4000); }
// One 5 x 3 icon image: directory at 0, entry at 6 (width 6, height 7,
// length 14, offset 18), image header at 22 (width 26, height 30, bits 36).
Bytes icon(std::function<void(Writer&)> edit = {}) {
    Writer w;
    w.bytes = fixtures::iconFile({{5, 3, opaque}});
    if (edit) edit(w);
    return w.bytes;
}
Bytes encoded(const char* format, int width = 12, int height = 8) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(20 * x, 30 * y, 90));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return Bytes(data.begin(), data.end());
}
// An icon whose one image is a PNG stream.
Bytes pngIcon(const Bytes& png) {
    Writer w;
    w.u16(0).u16(1).u16(1).u8(12).u8(8).u8(0).u8(0).u16(1).u16(32);
    w.u32(static_cast<std::uint32_t>(png.size())).u32(22).append(png);
    return w.bytes;
}

// The EMF fixture: header at 0 (size 4, total 48), EMR_STRETCHDIBITS at 88
// (size 92, header offset and size 136 and 140, bits offset and size 144 and
// 148), EMR_EOF last.
Bytes emf(std::function<void(Writer&)> edit) {
    return edited(fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4}), std::move(edit));
}
// The WMF fixture: header at 0 (file size in words at 6), META_SETWINDOWEXT
// at 18, META_STRETCHDIB at 28 (its DIB header at 56), META_EOF last.
Bytes wmf(std::function<void(Writer&)> edit) {
    fixtures::WmfLayout m;
    m.windowExtent = true;
    return edited(fixtures::wmfFile(m), std::move(edit));
}

// ---------------------------------------------------------------- bitmaps

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, MalformedFiles,
    ::testing::Values(
        // Sizes.
        Malformed{"HeightOfMinusTwoToThe31", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(22, 0x80000000u); }); },
                  "Bitmap image is too large (5 x 2147483648)"},
        Malformed{"WidthOfMinusOne", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(18, 0xFFFFFFFFu); }); }, kBitmap},
        Malformed{"CoreHeaderOfZeroWidth", "bmp",
                  [] { return edited(bitmap(24, 0, [](BitmapLayout& l) { l.infoSize = 12; }), [](Writer& w) { w.u16At(18, 0); }); }, kBitmap},
        Malformed{"CoreHeaderOfHugeSize", "bmp",
                  [] { return edited(bitmap(24, 0, [](BitmapLayout& l) { l.infoSize = 12; }), [](Writer& w) { w.u16At(18, 65535); w.u16At(20, 65535); }); },
                  "Bitmap image is too large (65535 x 65535)"},
        Malformed{"HeaderLongerThanTheFile", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(14, 124); }); }, kBitmap},
        Malformed{"ColoursUsedAllBitsSet", "bmp", [] { return edited(bitmap(8), [](Writer& w) { w.u32At(46, 0xFFFFFFFFu); }); }, kBitmap},
        // Offsets.
        Malformed{"OffsetAllBitsSet", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(10, 0xFFFFFFFFu); }); }, kBitmap},
        Malformed{"OffsetOneRowShort", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(10, 54 + 16); }); }, kBitmap},
        // Pixels that would start one byte inside the 54 bytes of headers.
        Malformed{"OffsetOneByteIntoTheHeaders", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(10, 53); }); }, kBitmap},
        // Palettes.
        Malformed{"CoreHeaderPaletteOfFourForEightBits", "bmp",
                  [] { return bitmap(8, 0, [](BitmapLayout& l) { l.infoSize = 12; }); }, kBitmap},
        Malformed{"OneBitWithOnePaletteEntryAndNoPixels", "bmp",
                  [] { Bytes b = bitmap(1, 0, [](BitmapLayout& l) { l.colours = 1; }); b.resize(54 + 4); return b; }, kBitmap},
        // Bit fields.
        Malformed{"BitFieldsAllZero16", "bmp",
                  [] { return bitmap(16, 3, [](BitmapLayout& l) { l.masks = {0, 0, 0}; }); }, kBitmap},
        Malformed{"BitFieldsGreenZero32", "bmp",
                  [] { return bitmap(32, 3, [](BitmapLayout& l) { l.masks = {0xFF0000, 0, 0xFF}; }); }, kBitmap},
        Malformed{"BitFieldsAllZeroInAVersion5Header", "bmp",
                  [] { return bitmap(32, 3, [](BitmapLayout& l) { l.infoSize = 124; l.masks = {0, 0, 0}; }); }, kBitmap},
        Malformed{"BitFieldsOnTwentyFourBits", "bmp", [] { return edited(bitmap(24), [](Writer& w) { w.u32At(30, 3); }); }, kBitmap},
        // Run lengths: past the row or the picture, in either depth.
        Malformed{"Rle4RunPastTheRow", "bmp", [] { return runLengths(true, {6, 0x11, 0, 1}); }, kBitmap},
        Malformed{"Rle4LiteralPastTheRow", "bmp", [] { return runLengths(true, {0, 6, 0x11, 0x11, 0x11, 0, 0, 1}); }, kBitmap},
        Malformed{"Rle4LiteralPastTheData", "bmp", [] { return runLengths(true, {0, 5, 0x11}); }, kBitmap},
        Malformed{"RleMoveRightPastTheRow", "bmp", [] { return runLengths(false, {0, 2, 6, 0, 0, 1}); }, kBitmap},
        Malformed{"RleRunAfterAMovePastTheRow", "bmp", [] { return runLengths(false, {0, 2, 4, 0, 2, 1, 0, 1}); }, kBitmap},
        Malformed{"RleMoveUpPastThePicture", "bmp", [] { return runLengths(false, {0, 2, 0, 255, 0, 1}); }, kBitmap},
        Malformed{"RleRowsPastThePicture", "bmp", [] { return runLengths(false, {0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 1}); }, kBitmap},
        Malformed{"RleMoveCutShort", "bmp", [] { return runLengths(false, {0, 2, 1}); }, kBitmap},
        Malformed{"RleFarBeyondItsStream", "bmp",
                  [] { return edited(runLengths(false, {0, 0, 0, 1}), [](Writer& w) { w.u32At(18, 16000); w.u32At(22, 16000); }); }, kBitmap},
        Malformed{"RleTopDown", "bmp", [] { return runLengths(false, {5, 1, 0, 0, 5, 1, 0, 0, 5, 1, 0, 1}, true); }, kBitmap}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- icons

INSTANTIATE_TEST_SUITE_P(
    Icons, MalformedFiles,
    ::testing::Values(
        Malformed{"EntryShorterThanItsHeader", "ico", [] { return icon([](Writer& w) { w.u32At(14, 20); }); }, kIcon},
        Malformed{"EntryLengthAllBitsSet", "ico", [] { return icon([](Writer& w) { w.u32At(14, 0xFFFFFFFFu); }); }, kIcon},
        Malformed{"EntryOffsetAllBitsSet", "ico", [] { return icon([](Writer& w) { w.u32At(18, 0xFFFFFFFFu); }); }, kIcon},
        Malformed{"TwoEntriesClaimedOneWritten", "ico", [] { return icon([](Writer& w) { w.u16At(4, 2); }); }, kIcon},
        Malformed{"ImageHeaderNotForty", "ico", [] { return icon([](Writer& w) { w.u32At(22, 12); }); }, kIcon},
        Malformed{"ImageOfNegativeWidth", "ico", [] { return icon([](Writer& w) { w.u32At(26, 0xFFFFFFFBu); }); }, kIcon},
        Malformed{"ImageOfZeroBits", "ico", [] { return icon([](Writer& w) { w.u16At(36, 0); }); }, kIcon},
        Malformed{"ImageCompressed", "ico", [] { return icon([](Writer& w) { w.u32At(38, 1); }); }, kIcon},
        Malformed{"ImageHugeHeight", "ico", [] { return icon([](Writer& w) { w.u32At(30, 0x7FFFFFFE); }); },
                  "Icon image is too large (5 x 1073741823)"},
        Malformed{"PngImageCutAfterItsSignature", "ico", [] { Bytes p = encoded("png"); p.resize(12); return pngIcon(p); }, kIcon},
        Malformed{"PngImageCutInItsData", "ico", [] { Bytes p = encoded("png"); p.resize(p.size() - 20); return pngIcon(p); }, kIcon},
        Malformed{"PngImageOfHugeSize", "ico",
                  [] { Bytes p = encoded("png"); Writer w; w.bytes = p; w.u32At(16, 0x00000100); return pngIcon(w.bytes); },
                  "Icon image is too large (65536 x 8)"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- metafiles

INSTANTIATE_TEST_SUITE_P(
    Metafiles, MalformedFiles,
    ::testing::Values(
        Malformed{"EmfHeaderLongerThanTheFile", "emf", [] { return emf([](Writer& w) { w.u32At(4, 0x10000); }); }, kMetafile},
        Malformed{"EmfTotalShorterThanTheHeader", "emf", [] { return emf([](Writer& w) { w.u32At(48, 40); }); }, kMetafile},
        Malformed{"EmfSecondHeader", "emf", [] { return emf([](Writer& w) { w.u32At(88, 1); }); }, kMetafile},
        Malformed{"EmfRecordLandingInsideAnother", "emf", [] { return emf([](Writer& w) { w.u32At(92, 8); }); }, kMetafile},
        Malformed{"EmfBitmapOffsetWrappingAround", "emf", [] { return emf([](Writer& w) { w.u32At(144, 0xFFFFFFF0u); }); }, kMetafile},
        Malformed{"EmfBitmapHeaderSizeWrappingAround", "emf",
                  [] { return emf([](Writer& w) { w.u32At(136, 0x10); w.u32At(140, 0xFFFFFFF8u); }); }, kMetafile},
        Malformed{"EmfBitmapHeaderOfMinusOneHeight", "emf", [] { return emf([](Writer& w) { w.u32At(168 + 8, 0x80000000u); }); }, kMetafile},
        Malformed{"EmfHugeFrame", "emf",
                  [] { return emf([](Writer& w) { w.u32At(16, 0xFFFFFFFFu); w.u32At(32, 0x7FFFFFFF); }); },
                  "Metafile is too large (81164736 x 38)"},
        Malformed{"WmfFileShorterThanItsHeader", "wmf", [] { return wmf([](Writer& w) { w.u32At(6, 4); }); }, kMetafile},
        Malformed{"WmfFileEndingInsideARecord", "wmf", [] { return wmf([](Writer& w) { w.u32At(6, 40); }); }, kMetafile},
        Malformed{"WmfRecordOfHugeSize", "wmf", [] { return wmf([](Writer& w) { w.u32At(18, 0xFFFFFFFFu); }); }, kMetafile},
        Malformed{"WmfBitmapHeaderOfHugeSize", "wmf", [] { return wmf([](Writer& w) { w.u32At(56, 0x7FFFFFFF); }); }, kMetafile},
        Malformed{"WmfBitmapHeaderOfZeroSize", "wmf", [] { return wmf([](Writer& w) { w.u32At(56, 0); }); }, kMetafile},
        Malformed{"WmfBitmapOfZeroBits", "wmf", [] { return wmf([](Writer& w) { w.u16At(70, 0); }); }, kMetafile},
        Malformed{"WmfBitmapOfZeroBitFields", "wmf", [] { return wmf([](Writer& w) { w.u16At(70, 16); w.u32At(72, 3); }); }, kMetafile}),
    [](const auto& info) { return std::string(info.param.label); });

// A metafile drawing its bitmap over the whole picture again and again: a
// few times is a picture, more than the reader's budget (every pixel four
// times, at least a million pixels) is refused rather than drawn for ever.
TEST(MetafileDrawing, RedrawingThePictureWithoutEndIsRefused) {
    const Bytes one = fixtures::emfFile({0, 0, 63, 63}, {0, 0, 64, 64});
    const std::uint32_t recordSize = one[92] | one[93] << 8;
    const Bytes record(one.begin() + 88, one.begin() + 88 + recordSize);
    auto repeated = [&](int times) {
        Writer w;
        w.bytes.assign(one.begin(), one.begin() + 88);
        for (int i = 0; i < times; ++i) w.append(record);
        w.append(std::span(one).subspan(88 + recordSize));
        w.u32At(48, static_cast<std::uint32_t>(w.size()));
        return w.bytes;
    };
    // 256 records of 64 x 64 pixels are exactly a million.
    EXPECT_EQ(messageOf(repeated(256), "emf"), "(no error: 64 x 64)");
    EXPECT_EQ(messageOf(repeated(257), "emf"), kMetafile);
}

// ---------------------------------------------------------------- JPEG

constexpr const char* kJpeg = "JPEG image is not valid";

// The JPEG the cases below start from: 64 x 48, baseline, 4:2:0.
const Bytes& plainJpeg() {
    static const Bytes bytes = fixtures::encodeImage(fixtures::quadrants(64, 48), "jpeg", 90);
    return bytes;
}
// Where the first `marker` segment starts (its 0xFF).
std::size_t segmentAt(const Bytes& jpeg, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    ADD_FAILURE() << "no marker " << int(marker);
    return 0;
}
// The plain JPEG with its frame's height and width set.
Bytes withSize(int width, int height) {
    Bytes b = plainJpeg();
    const std::size_t frame = segmentAt(b, 0xC0);
    b[frame + 5] = static_cast<std::uint8_t>(height >> 8), b[frame + 6] = static_cast<std::uint8_t>(height);
    b[frame + 7] = static_cast<std::uint8_t>(width >> 8), b[frame + 8] = static_cast<std::uint8_t>(width);
    return b;
}
// The plain JPEG with its entropy-coded data (after the start of scan, up
// to the end of image) handed to `edit`.
Bytes withScanData(std::function<void(Bytes&)> edit) {
    const Bytes& b = plainJpeg();
    const std::size_t scan = segmentAt(b, 0xDA);
    const std::size_t start = scan + 2 + (std::size_t{b[scan + 2]} << 8 | b[scan + 3]);
    Bytes data(b.begin() + static_cast<std::ptrdiff_t>(start), b.end() - 2);
    edit(data);
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(start));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}
Bytes withoutSegment(std::uint8_t marker) {
    Bytes b = plainJpeg();
    const std::size_t at = segmentAt(b, marker);
    const std::size_t length = 2 + (std::size_t{b[at + 2]} << 8 | b[at + 3]);
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Jpegs, MalformedFiles,
    ::testing::Values(
        // Sizes: zero, beyond libjpeg's own limit, beyond ours, and a picture
        // far larger than its file could hold (refused before it is allocated).
        Malformed{"ZeroWidth", "jpg", [] { return withSize(0, 48); }, kJpeg},
        Malformed{"ZeroHeight", "jpg", [] { return withSize(64, 0); }, kJpeg},
        Malformed{"HugeBothWays", "jpg", [] { return withSize(65535, 65535); }, "JPEG image is too large (65535 x 65535)"},
        Malformed{"PixelsBeyondTheLimit", "jpg", [] { return withSize(40000, 40000); }, "JPEG image is too large (40000 x 40000)"},
        Malformed{"FarLargerThanItsFile", "jpg", [] { return withSize(4000, 3000); }, kJpeg},
        // Segments missing or lying about their length.
        Malformed{"NoQuantisationTable", "jpg", [] { return withoutSegment(0xDB); }, kJpeg},
        Malformed{"NoFrame", "jpg", [] { return withoutSegment(0xC0); }, kJpeg},
        Malformed{"SegmentLengthPastTheEnd", "jpg",
                  [] { Bytes b = plainJpeg(); b[segmentAt(b, 0xDB) + 2] = 0xFF; return b; }, kJpeg},
        Malformed{"SegmentLengthOfOne", "jpg",
                  [] { Bytes b = plainJpeg(); const std::size_t at = segmentAt(b, 0xDB); b[at + 2] = 0; b[at + 3] = 1; return b; }, kJpeg},
        Malformed{"NoEndOfImage", "jpg", [] { Bytes b = plainJpeg(); b.resize(b.size() - 2); return b; }, kJpeg},
        Malformed{"TablesOnly", "jpg",
                  [] { Bytes b = plainJpeg(); b.resize(segmentAt(b, 0xC0)); b.insert(b.end(), {0xFF, 0xD9}); return b; }, kJpeg},
        // Corrupt entropy-coded data: all ones is no Huffman code; a restart
        // marker where none is due; the data of half the picture.
        Malformed{"AllOnesData", "jpg",
                  [] { return withScanData([](Bytes& d) { for (std::size_t i = 0; i + 1 < d.size(); i += 2) d[i] = 0xFF, d[i + 1] = 0; }); }, kJpeg},
        Malformed{"RestartWhereNoneIsDue", "jpg",
                  [] { return withScanData([](Bytes& d) { d.insert(d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), {0xFF, 0xD3}); }); }, kJpeg},
        Malformed{"HalfTheData", "jpg", [] { return withScanData([](Bytes& d) { d.resize(d.size() / 2); }); }, kJpeg}),
    [](const auto& info) { return std::string(info.param.label); });

// Metadata that makes no sense is ignored, as viewers ignore it: the picture
// comes out as if the segment were not there (or, for a directory chain
// that loops, with the orientation its first directory gives).
TEST(JpegMetadata, NonsenseIsIgnored) {
    const Picture plain = DecodePictureFile(plainJpeg(), "jpg");
    const auto exif = [](std::function<void(fixtures::ExifLayout&)> adjust) {
        fixtures::ExifLayout e;
        e.orientation = 6;
        adjust(e);
        return fixtures::withSegments(plainJpeg(), {fixtures::exifSegment(e)});
    };
    const auto icc = [](std::vector<std::pair<int, int>> numbers, std::size_t chunkBytes = 40) {
        std::vector<Bytes> segments;
        for (auto [number, count] : numbers) {
            Bytes payload{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                          static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(count)};
            payload.resize(payload.size() + chunkBytes, 0x5A);
            segments.push_back(fixtures::jpegSegment(0xE2, payload));
        }
        return fixtures::withSegments(plainJpeg(), segments);
    };
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const Bytes profile(adobe.begin(), adobe.end());
    const std::pair<const char*, Bytes> cases[] = {
        {"directory offset past the segment", exif([](auto& e) { e.directoryAt = 0xFFFFFFF0u; })},
        {"directory offset wrapping around", exif([](auto& e) { e.directoryAt = 0xFFFFFFFFu; })},
        {"more entries than the segment holds", exif([](auto& e) { e.entries = 0xFFFF; e.tag = 0x0100; })},
        {"orientation 0", exif([](auto& e) { e.orientation = 0; })},
        {"orientation 9", exif([](auto& e) { e.orientation = 9; })},
        {"orientation as a LONG", exif([](auto& e) { e.type = 4; })},
        {"orientation in big-endian words of a little-endian file",
         [] { Bytes b = fixtures::exifPayload({}); b[6] = 'I'; b[7] = 'M'; return fixtures::withSegments(plainJpeg(), {fixtures::jpegSegment(0xE1, b)}); }()},
        {"Exif segment of its name only", fixtures::withSegments(plainJpeg(), {fixtures::jpegSegment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0})})},
        {"profile chunks that disagree on their count", icc({{1, 2}, {2, 3}})},
        {"profile chunk missing", icc({{1, 3}, {3, 3}})},
        {"profile chunk twice", icc({{1, 2}, {1, 2}})},
        {"profile chunk number 0", icc({{0, 1}})},
        {"profile chunk past its count", icc({{2, 1}})},
        {"profile of nonsense", icc({{1, 1}})},
        {"profile of 255 chunks of nonsense", icc([] { std::vector<std::pair<int, int>> n; for (int i = 1; i <= 255; ++i) n.push_back({i, 255}); return n; }(), 60000)},
        {"profile cut in half", fixtures::withSegments(plainJpeg(), fixtures::iccSegments(std::span(profile).first(profile.size() / 2), 1))},
        // A colour space signature no enumeration names (found by fuzzing).
        {"profile of an unknown colour space",
         [&] { Bytes p = profile; p[16] = 0xFF, p[17] = 0xFF, p[18] = 0xFF, p[19] = 0x7F; return fixtures::withSegments(plainJpeg(), fixtures::iccSegments(p, 1)); }()},
        {"profile segment of its name only", fixtures::withSegments(plainJpeg(), {fixtures::jpegSegment(0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0})})},
    };
    for (const auto& [label, bytes] : cases) EXPECT_EQ(DecodePictureFile(bytes, "jpg"), plain) << label;

    // A next-directory offset that points back at the first directory is
    // never followed: the first directory's orientation holds.
    const Picture looped = DecodePictureFile(exif([](auto& e) { e.next = 8; }), "jpg");
    EXPECT_EQ(looped.width(), 48);
    EXPECT_EQ(looped.height(), 64);
}

// ---------------------------------------------------------------- found by fuzzing

// Every file in tests/fixtures/malformed is refused with the message its
// kind gives, read through the loader as the open dialog reads it.
TEST(FuzzFindings, AreRefusedWithTheirKindsMessage) {
    const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "malformed";
    if (!fs::exists(dir)) GTEST_SKIP() << "no files yet";
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        const std::string kind = ext == ".bmp"                     ? "Bitmap image is"
                                 : ext == ".ico"                   ? "Icon image is"
                                 : ext == ".jpg" || ext == ".jpeg" ? "JPEG image is"
                                 : ext == ".png"                   ? "PNG image is"
                                 : ext == ".tif" || ext == ".tiff" ? "TIFF image is"
                                 : ext == ".webp"                  ? "WebP image is"
                                                                   : "Metafile is";
        std::string message;
        try {
            LoadPictureFile(entry.path());
            message = "(no error)";
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_TRUE(message == kind + std::string(" not valid") || message.starts_with(kind + std::string(" too large (")))
            << entry.path().filename() << ": " << message;
    }
}

}  // namespace
}  // namespace velmora
