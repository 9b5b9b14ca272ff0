/*
 * Two parameterized suites and one plain test drive DecodeMetafile from bytes built in memory,
 * with DecodeDib passed in to read the embedded bitmap. The geometry suite compares size, format
 * and pixels of a decoded picture with one drawn by hand. The malformed suite takes a valid file,
 * overwrites a few fields or lays it out badly, and compares the text of the Error thrown. The
 * truncation test then cuts valid files at each length short of the whole. Damage is patched at
 * absolute byte offsets, so those cases hold only while the fixture builders keep their record
 * layout.
 */
#include "picture_files/metafile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/picture_fixtures.h"
#include "platform/error.h"
#include "picture_files/picture_file.h"

namespace velmora {
namespace {

using fixtures::Bytes;
using fixtures::WmfLayout;

Picture decode(const Bytes& bytes, MetafileKind kind) { return DecodeMetafile(bytes, kind, DecodeDib); }

// Turns the outcome into text so that one string comparison covers both refusal and message. Just
// Error is caught: another exception type leaves this function and fails the test that called it.
std::string messageOf(const Bytes& bytes, MetafileKind kind) {
    try {
        decode(bytes, kind);
    } catch (const Error& e) {
        return e.what();
    }
    // Reached when decoding succeeds; it matches no expected message, so a damaged file that is
    // accepted shows up as a readable mismatch.
    return "(no error)";
}

// The fixture bitmap (3 x 2), each pixel drawn as a block of `scale` pixels,
// placed at (left, top) in a picture of width x height on white; `mirror`
// flips it left to right; `rows` takes only that many rows from the top.
Picture expected(int width, int height, int left = 0, int top = 0, bool mirror = false) {
    const Picture source = fixtures::expectedPicture(4, 3, 2);
    Picture p(width, height, PixelFormat::Bit24);
    // The drawn block is fixed at 6 x 4, two pixels for each source pixel, so the picture must be
    // at least left + 6 by top + 4. Mirrored, x 0 and 1 read source column 2 and x 4 and 5 read
    // column 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) p.setPixel(left + x, top + y, source.pixel(mirror ? 2 - x / 2 : x / 2, y / 2));
    return p;
}

// ---------------------------------------------------------------- geometry

struct GeometryCase {
    const char* label;
    MetafileKind kind;
    // Both members are functions, so fixtures are built when the test body runs and not while the
    // suite is being registered.
    std::function<Bytes()> file;
    std::function<Picture()> picture;
};
// googletest finds this by argument-dependent lookup and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.label; }

class MetafileGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MetafileGeometry, BitmapIsStretchedIntoItsPlace) {
    const Picture picture = decode(GetParam().file(), GetParam().kind);
    const Picture want = GetParam().picture();
    // The sizes are asserted first because the loops below read both pictures at the same
    // coordinates; a smaller result would be read outside its pixels.
    ASSERT_EQ(picture.width(), want.width());
    ASSERT_EQ(picture.height(), want.height());
    EXPECT_EQ(picture.pixelFormat(), PixelFormat::Bit24);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            ASSERT_EQ(picture.pixel(x, y), want.pixel(x, y)) << "at (" << x << ", " << y << ")";
}

// Starts from the default layout and lets the case change just the fields it is about.
WmfLayout wmfLayout(std::function<void(WmfLayout&)> change) {
    WmfLayout m;
    change(m);
    return m;
}

// EMF bounds are left, top, right, bottom with the last pixel included: {10, 20, 17, 25} is 17 -
// 10 + 1 = 8 by 6, and a destination at (11, 21) lands at (1, 1). Bounds of 0 to -1 are therefore
// empty, and the frame gives 20 * 1920 / 508 = 75.6 by 37.8, expected as 76 x 38. In a WMF with
// neither placeable header nor window extent, the destination supplies both origin and size, so
// (5, 7) becomes the picture's corner.
INSTANTIATE_TEST_SUITE_P(
    Pictures, MetafileGeometry,
    ::testing::Values(
        GeometryCase{"EmfBounds", MetafileKind::Enhanced,
                     [] { return fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4}); }, [] { return expected(6, 4); }},
        GeometryCase{"EmfBoundsAwayFromTheOrigin", MetafileKind::Enhanced,
                     [] { return fixtures::emfFile({10, 20, 17, 25}, {11, 21, 6, 4}); },
                     [] { return expected(8, 6, 1, 1); }},
        // Empty bounds: the frame, 20 x 10 mm at 1920 pixels for 508 mm.
        GeometryCase{"EmfFrameWhenBoundsAreEmpty", MetafileKind::Enhanced,
                     [] { return fixtures::emfFile({0, 0, -1, -1}, {0, 0, 6, 4}); }, [] { return expected(76, 38); }},
        // The source rectangle of a bottom-up bitmap counts from the bottom:
        // y 0, height 1 is the picture's lower row.
        GeometryCase{"EmfSourceRowOfABottomUpBitmap", MetafileKind::Enhanced,
                     [] { return fixtures::emfFile({0, 0, 2, 0}, {0, 0, 3, 1}, {0, 0, 3, 1}); },
                     [] {
                         // Drawn here and not by expected(), which doubles each pixel: this case
                         // copies one 3 x 1 row at its own size.
                         const Picture source = fixtures::expectedPicture(4, 3, 2);
                         Picture p(3, 1, PixelFormat::Bit24);
                         for (int x = 0; x < 3; ++x) p.setPixel(x, 0, source.pixel(x, 1));
                         return p;
                     }},
        GeometryCase{"WmfPlaceable", MetafileKind::Windows,
                     [] { return fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.placeable = true; })); },
                     [] { return expected(6, 4); }},
        // A box in twips, 1440 an inch: 90 x 60 twips is 6 x 4 pixels at 96
        // an inch, and the record's destination maps through it.
        GeometryCase{"WmfPlaceableInTwips", MetafileKind::Windows,
                     [] {
                         return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                             m.placeable = true;
                             m.inch = 1440;
                             m.box = {0, 0, 90, 60};
                             m.dest = {0, 0, 90, 60};
                         }));
                     },
                     [] { return expected(6, 4); }},
        GeometryCase{"WmfWindowExtent", MetafileKind::Windows,
                     [] { return fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.windowExtent = true; })); },
                     [] { return expected(6, 4); }},
        GeometryCase{"WmfWindowExtentLargerThanTheBitmap", MetafileKind::Windows,
                     [] {
                         // The destination covers columns 2 to 7 and rows 3 to 6 of the 9 x 7
                         // window, leaving a margin on the left, top and right but none at the
                         // bottom.
                         return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                             m.windowExtent = true;
                             m.extentX = 9;
                             m.extentY = 7;
                             m.dest = {2, 3, 6, 4};
                         }));
                     },
                     [] { return expected(9, 7, 2, 3); }},
        GeometryCase{"WmfDestinationAlone", MetafileKind::Windows,
                     [] { return fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.dest = {5, 7, 6, 4}; })); },
                     [] { return expected(6, 4); }},
        // A negative destination width draws the bitmap mirrored.
        GeometryCase{"WmfMirrored", MetafileKind::Windows,
                     [] {
                         // The destination starts at the right edge, x 6, and runs six units left,
                         // so it still fills columns 0 to 5.
                         return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                             m.windowExtent = true;
                             m.dest = {6, 0, -6, 4};
                         }));
                     },
                     [] { return expected(6, 4, 0, 0, true); }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- malformed

struct Damage {
    const char* label;
    MetafileKind kind;
    std::function<Bytes()> file;
    // The default lets a case leave the message out; the ones that give their own are those
    // refused for size.
    std::string message = "Metafile is not valid";
};
void PrintTo(const Damage& c, std::ostream* out) { *out << c.label; }

class MalformedMetafiles : public ::testing::TestWithParam<Damage> {};

TEST_P(MalformedMetafiles, AreRefused) {
    EXPECT_EQ(messageOf(GetParam().file(), GetParam().kind), GetParam().message);
}

// The EMF fixture: header at 0 (88 bytes), EMR_STRETCHDIBITS at 88, EMR_EOF after it.
Bytes emf(std::function<void(fixtures::Writer&)> change) {
    fixtures::Writer w;
    w.bytes = fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4});
    change(w);
    return w.bytes;
}
// The WMF fixture without placeable header: header at 0 (18 bytes),
// META_SETWINDOWEXT at 18 (10 bytes), META_STRETCHDIB at 28, META_EOF last.
Bytes wmf(std::function<void(fixtures::Writer&)> change) {
    // The valid file is loaded into a Writer so that a case can overwrite fields at absolute
    // offsets or append to the end.
    fixtures::Writer w;
    // The window extent has to be on, since its record occupies bytes 18 to 27 and puts the bitmap
    // record at 28. A placeable header in front would shift each offset used below.
    w.bytes = fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.windowExtent = true; }));
    change(w);
    return w.bytes;
}

constexpr auto EMF = MetafileKind::Enhanced;
constexpr auto WMF = MetafileKind::Windows;

// In the EMF record at 88, the size is at 92, the bitmap header's offset at 136, the length of the
// bits at 148 and the bitmap's width at 172. A size of 0xFFFFFFF0 is a multiple of four, so
// alignment alone does not refuse it, and 88 plus it wraps to 72 in 32 bits. WMF sizes count
// 16-bit words: 2 words are 4 bytes, less than the 6-byte record head, and 0x7FFFFFFF words double
// to 0xFFFFFFFE bytes, which wraps when 28 is added.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedMetafiles,
    ::testing::Values(
        Damage{"EmpyEmf", EMF, [] { return Bytes{}; }},
        Damage{"EmfNotStartingWithItsHeader", EMF, [] { return emf([](auto& w) { w.u32At(0, 2); }); }},
        Damage{"EmfWithoutSignature", EMF, [] { return emf([](auto& w) { w.u32At(40, 0x464D4521); }); }},
        Damage{"EmfHeaderTooShort", EMF, [] { return emf([](auto& w) { w.u32At(4, 40); }); }},
        Damage{"EmfLongerThanTheFile", EMF, [] { return emf([](auto& w) { w.u32At(48, 100000); }); }},
        Damage{"EmfRecordOfSizeZero", EMF, [] { return emf([](auto& w) { w.u32At(92, 0); }); }},
        Damage{"EmfRecordOfUnevenSize", EMF, [] { return emf([](auto& w) { w.u32At(92, 170); }); }},
        Damage{"EmfRecordPastTheEnd", EMF, [] { return emf([](auto& w) { w.u32At(92, 0xFFFFFFF0); }); }},
        Damage{"EmfBitmapHeaderPastItsRecord", EMF, [] { return emf([](auto& w) { w.u32At(136, 5000); }); }},
        Damage{"EmfBitmapBitsLongerThanItsRecord", EMF, [] { return emf([](auto& w) { w.u32At(148, 5000); }); }},
        Damage{"EmfBitmapBitsTooShort", EMF, [] { return emf([](auto& w) { w.u32At(148, 10); }); }},
        Damage{"EmfBitmapOfZeroWidth", EMF, [] { return emf([](auto& w) { w.u32At(172, 0); }); }},
        Damage{"EmfHugeBounds", EMF, [] { return emf([](auto& w) { w.u32At(16, 99999); }); },
               "Metafile is too large (100000 x 4)"},
        Damage{"EmfBoundsOverAQuarterGigapixel", EMF,
               [] {
                   // Offsets 16 and 20 hold the right and bottom bounds, so 59999 means a side of
                   // 60000. The area is 3.6 billion pixels, more than a signed 32-bit int can
                   // hold.
                   return emf([](auto& w) {
                       w.u32At(16, 59999);
                       w.u32At(20, 59999);
                   });
               },
               "Metafile is too large (60000 x 60000)"},
        Damage{"EmptyWmf", WMF, [] { return Bytes{}; }},
        Damage{"WmfOfType3", WMF, [] { return wmf([](auto& w) { w.u16At(0, 3); }); }},
        Damage{"WmfHeaderOfEightWords", WMF, [] { return wmf([](auto& w) { w.u16At(2, 8); }); }},
        Damage{"WmfVersion2", WMF, [] { return wmf([](auto& w) { w.u16At(4, 0x0200); }); }},
        Damage{"WmfLongerThanTheFile", WMF, [] { return wmf([](auto& w) { w.u32At(6, 100000); }); }},
        Damage{"WmfRecordOfSizeZero", WMF, [] { return wmf([](auto& w) { w.u32At(18, 0); }); }},
        Damage{"WmfRecordShorterThanItsHead", WMF, [] { return wmf([](auto& w) { w.u32At(28, 2); }); }},
        Damage{"WmfRecordPastTheEnd", WMF, [] { return wmf([](auto& w) { w.u32At(28, 0x7FFFFFFF); }); }},
        Damage{"WmfBitmapTooShortForItsHeader", WMF,
               [] {
                   return wmf([](auto& w) {
                       // The record shrinks to 20 words, 40 bytes, ending at 68. Its bitmap starts
                       // 28 bytes in, so 12 bytes remain for a 40-byte bitmap header.
                       w.u32At(28, 20);
                       w.bytes.resize(28 + 40);
                       // A new end record, three words long with function 0, replaces the one cut
                       // off by the resize.
                       w.u32(3).u16(0);
                       // Must come after the append so that it counts the end record: 74 bytes are
                       // 37 words. With the old total left in place the file would be refused for
                       // its length, and the short bitmap would go untested.
                       w.u32At(6, static_cast<std::uint32_t>(w.size() / 2));
                   });
               }},
        Damage{"WmfBitmapPaletteTooLong", WMF, [] { return wmf([](auto& w) { w.u32At(28 + 28 + 32, 200); }); }},
        Damage{"WmfHugeWindow", WMF,
               [] {
                   return wmf([](auto& w) {
                       // The window extent record stores height at 24 and width at 26; 32767 is
                       // the largest signed 16-bit value.
                       w.u16At(24, 32767);
                       w.u16At(26, 32767);
                   });
               },
               "Metafile is too large (32767 x 32767)"},
        Damage{"WmfPlaceableWithoutInch", WMF,
               [] {
                   return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                       m.placeable = true;
                       // The inch value divides the box size, so zero leaves no scale to compute.
                       m.inch = 0;
                   }));
               }},
        Damage{"WmfPlaceableEmptyBox", WMF,
               [] {
                   return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                       m.placeable = true;
                       // Left and right are both 5, so the width is zero although the height is 4.
                       m.box = {5, 5, 5, 9};
                   }));
               }},
        Damage{"WmfPlaceableHugeBox", WMF,
               [] {
                   return fixtures::wmfFile(wmfLayout([](WmfLayout& m) {
                       m.placeable = true;
                       // With one unit to the inch, each unit is 96 pixels: 30000 * 96 = 2880000.
                       m.inch = 1;
                       m.box = {0, 0, 30000, 30000};
                   }));
               },
               "Metafile is too large (2880000 x 2880000)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Every proper prefix of a valid metafile is refused.
TEST(MetafileTruncation, EveryCutIsRefused) {
    for (const auto& [kind, whole] :
         {std::pair{EMF, fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4})},
          std::pair{WMF, fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.windowExtent = true; }))},
          std::pair{WMF, fixtures::wmfFile(wmfLayout([](WmfLayout& m) { m.placeable = true; }))}}) {
        // The whole file must decode first; otherwise a broken fixture would make each cut below
        // pass for the wrong reason.
        ASSERT_NO_THROW(decode(whole, kind));
        // Runs from the empty file to the one lacking just its last byte, so damage in the final
        // record counts too.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_EQ(messageOf(cut, kind), "Metafile is not valid") << "cut at " << length;
        }
    }
}

}  // namespace
}  // namespace velmora
