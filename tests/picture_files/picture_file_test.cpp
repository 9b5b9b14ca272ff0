#include "picture_files/picture_file.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/picture_fixtures.h"
#include "picture_files/decoders.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::BitmapLayout;
using fixtures::Bytes;
using namespace std::string_view_literals;

// A fresh folder per test for the files it writes.
class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::path(::testing::TempDir()) / ("velmora_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) {
        const fs::path path = dir_ / name;
        fixtures::writeFile(path, bytes);
        return path;
    }

    fs::path dir_;
};

std::string messageOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Every channel of every pixel within `tolerance` of the expected picture.
::testing::AssertionResult samePixels(const Picture& actual, const Picture& expected, int tolerance = 0) {
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return ::testing::AssertionFailure() << "size " << actual.width() << " x " << actual.height()
                                             << ", expected " << expected.width() << " x "
                                             << expected.height();
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            for (int i = 0; i < 3; ++i) {
                const int a = actual.row(y)[3 * x + i], e = expected.row(y)[3 * x + i];
                if (std::abs(a - e) > tolerance)
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                         << std::hex << actual.pixel(x, y)
                                                         << ", expected " << expected.pixel(x, y);
            }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* label;
    const char* fileName;
    std::string_view content;  // a null view: no file at all
    const char* message;    // "{path}" stands for the full path as given
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class LoaderFailure : public PictureFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailure, GivesTheKindsMessage) {
    const FailureCase& c = GetParam();
    const fs::path path = dir_ / c.fileName;
    if (c.content.data())
        fixtures::writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                            c.content.size()));
    std::string expected = c.message;
    if (const auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path.string());
    EXPECT_EQ(messageOf([&] { LoadPictureFile(path); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LoaderFailure,
    ::testing::Values(
        FailureCase{"UnknownExtension", "eye.gif", "GIF89a", "Unknown picture file extension (.gif)"},
        FailureCase{"ExtensionKeepsItsCase", "eye.Jfif", "\xFF\xD8", "Unknown picture file extension (.Jfif)"},
        FailureCase{"OnlyTheLastExtensionCounts", "eye.jpg.gz", "\x1F\x8B", "Unknown picture file extension (.gz)"},
        FailureCase{"NoExtension", "eye", "BM", "Unknown picture file extension (.)"},
        FailureCase{"NotAPng", "eye.png", "\x89PNG", "PNG image is not valid"},
        FailureCase{"NotAJpeg", "eye.JPG", "\xFF\xD8\xFF", "JPEG image is not valid"},
        FailureCase{"NotATiff", "eye.tif", "II*\0", "TIFF image is not valid"},
        FailureCase{"NotAWebP", "eye.webp", "RIFF\0\0\0\0WEBP", "WebP image is not valid"},
        FailureCase{"EmptyJpeg", "empty.jpeg", "", "JPEG image is not valid"},
        FailureCase{"UnknownExtensionBeforeOpening", "missing.gif", {},
                    "Unknown picture file extension (.gif)"},
        FailureCase{"MissingFile", "missing.bmp", {}, "Cannot open file {path}"},
        FailureCase{"NotBM", "text.bmp", "This is not a bitmap at all, only text.", "Bitmap image is not valid"},
        FailureCase{"EmptyBitmap", "empty.bmp", "", "Bitmap image is not valid"},
        FailureCase{"BrokenIcon", "broken.ico", "\0\0\1\0\1\0garbage"sv, "Icon image is not valid"},
        FailureCase{"TextAsEmf", "text.emf", "This is not an enhanced metafile, only text.", "Metafile is not valid"},
        FailureCase{"TextAsWmf", "text.wmf", "This is not a metafile, only text.", "Metafile is not valid"}),
    [](const auto& info) { return std::string(info.param.label); });

// What is not a regular file is refused as soon as it is opened, before a
// byte is read: a folder, a named pipe without a writer (which would block
// a reader for ever), a device that never ends, one that is always empty.
TEST_F(PictureFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    const fs::path folder = dir_ / "folder.bmp";
    fs::create_directory(folder);
    const fs::path pipe = dir_ / "pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path zero = dir_ / "zero.bmp";
    fs::create_symlink("/dev/zero", zero);
    const fs::path null = dir_ / "null.png";
    fs::create_symlink("/dev/null", null);
    for (const fs::path& path : {folder, pipe, zero, null})
        EXPECT_EQ(messageOf([&] { LoadPictureFile(path); }), "Not a regular file: " + path.string());
    // A link to a picture is the picture.
    const fs::path eye = write("eye.bmp", fixtures::bitmapFile(BitmapLayout{}));
    fs::create_symlink(eye, dir_ / "link.bmp");
    EXPECT_TRUE(samePixels(LoadPictureFile(dir_ / "link.bmp"), fixtures::expectedPicture(4)));
}

TEST_F(PictureFileTest, AnUnreadableFileCannotBeOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path path = write("locked.bmp", fixtures::bitmapFile(BitmapLayout{}));
    fs::permissions(path, fs::perms::none);
    EXPECT_EQ(messageOf([&] { LoadPictureFile(path); }), "Cannot open file " + path.string());
}

// ---------------------------------------------------------------- bitmaps

struct BitmapCase {
    const char* label;
    std::function<Bytes()> file;
    int colours;    // palette size of the expected picture's indices
    int tolerance;  // per channel, for depths that cannot hold 8 bits a channel
};
void PrintTo(const BitmapCase& c, std::ostream* out) { *out << c.label; }

BitmapLayout layout(int bits, std::uint32_t compression = 0) {
    BitmapLayout l;
    l.bits = bits;
    l.compression = compression;
    l.colours = bits == 1 ? 2 : 4;
    return l;
}

class BitmapDepths : public PictureFileTest, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(BitmapDepths, OpenAsTwentyFourBitsWithTheirPixels) {
    const BitmapCase& c = GetParam();
    const Picture picture = LoadPictureFile(write("eye.bmp", c.file()));
    EXPECT_EQ(picture.pixelFormat(), PixelFormat::Bit24);
    EXPECT_TRUE(samePixels(picture, fixtures::expectedPicture(c.colours), c.tolerance));
}

// Every proper prefix of a bitmap is refused: nothing is drawn from a file
// that was not read whole.
TEST_P(BitmapDepths, EveryTruncationIsRefused) {
    const Bytes whole = GetParam().file();
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(messageOf([&] { DecodePictureFile(cut, "bmp"); }), "Bitmap image is not valid")
            << "cut at " << length << " of " << whole.size();
    }
}

// A file is read from its head on, row by row: cut anywhere, at the head's
// end or inside a row, it is refused.
TEST_F(PictureFileTest, ABitmapFileCutAnywhereIsRefused) {
    for (int bits : {8, 24, 32}) {
        BitmapLayout l = layout(bits);
        l.width = 100;
        l.height = 50;
        const Bytes whole = fixtures::bitmapFile(l);
        ASSERT_GT(whole.size(), kBitmapHeadBytes);
        for (std::size_t length : {std::size_t{0}, std::size_t{13}, std::size_t{54}, std::size_t{70},
                                   kBitmapHeadBytes - 1, kBitmapHeadBytes, kBitmapHeadBytes + 1,
                                   whole.size() / 2, whole.size() - 1}) {
            const fs::path path = write("cut.bmp", std::span(whole).first(length));
            EXPECT_EQ(messageOf([&] { LoadPictureFile(path); }), "Bitmap image is not valid")
                << bits << " bits cut at " << length;
        }
        EXPECT_TRUE(samePixels(LoadPictureFile(write("whole.bmp", whole)), fixtures::expectedPicture(4, 100, 50)));
    }
}

// Rows of expectedPicture(4): y0 = 0 1 2 3 0, y1 = 2 3 0 1 2, y2 = 0 1 2 3 0;
// stored bottom row first.
Bytes rle8Pixels() {
    return {0, 5, 0, 1, 2, 3, 0, 0,        // y2: five literal pixels, padded
            0, 0,                          // end of line
            1, 2, 1, 3, 1, 0, 1, 1, 1, 2,  // y1: runs of one
            0, 0,                          // end of line
            0, 3, 0, 1, 2, 0,              // y0: three literal pixels, padded
            1, 3, 1, 0,                    //     then two runs
            0, 1};                         // end of picture
}
Bytes rle4Pixels() {
    return {0, 5, 0x01, 0x23, 0x00, 0,     // y2: five literal pixels, padded
            0, 0,                          // end of line
            2, 0x23, 2, 0x01, 1, 0x20,     // y1: alternating runs
            0, 0,                          // end of line
            2, 0x01, 2, 0x23, 1, 0x00,     // y0
            0, 1};                         // end of picture
}

INSTANTIATE_TEST_SUITE_P(
    Depths, BitmapDepths,
    ::testing::Values(
        BitmapCase{"Bits1", [] { return fixtures::bitmapFile(layout(1)); }, 2, 0},
        BitmapCase{"Bits4", [] { return fixtures::bitmapFile(layout(4)); }, 4, 0},
        BitmapCase{"Bits8", [] { return fixtures::bitmapFile(layout(8)); }, 4, 0},
        BitmapCase{"Bits8FullPalette",
                   [] {
                       BitmapLayout l = layout(8);
                       l.colours = 256;
                       return fixtures::bitmapFile(l);
                   },
                   4, 0},
        BitmapCase{"Bits16Rgb555", [] { return fixtures::bitmapFile(layout(16)); }, 4, 8},
        BitmapCase{"Bits16BitFields565",
                   [] {
                       BitmapLayout l = layout(16, 3);
                       l.masks = {0xF800, 0x07E0, 0x001F};
                       return fixtures::bitmapFile(l);
                   },
                   4, 8},
        BitmapCase{"Bits24", [] { return fixtures::bitmapFile(layout(24)); }, 4, 0},
        BitmapCase{"Bits24TopDown",
                   [] {
                       BitmapLayout l = layout(24);
                       l.topDown = true;
                       return fixtures::bitmapFile(l);
                   },
                   4, 0},
        BitmapCase{"Bits32", [] { return fixtures::bitmapFile(layout(32)); }, 4, 0},
        BitmapCase{"Bits32BitFieldsV5Header",
                   [] {
                       BitmapLayout l = layout(32, 3);
                       l.infoSize = 124;
                       l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
                       return fixtures::bitmapFile(l);
                   },
                   4, 0},
        BitmapCase{"Bits8V5Header",
                   [] {
                       BitmapLayout l = layout(8);
                       l.infoSize = 124;
                       return fixtures::bitmapFile(l);
                   },
                   4, 0},
        BitmapCase{"Os2CoreHeader8",
                   [] {
                       BitmapLayout l = layout(8);
                       l.infoSize = 12;
                       l.colours = 256;
                       return fixtures::bitmapFile(l);
                   },
                   4, 0},
        BitmapCase{"Rle8", [] { return fixtures::bitmapFile(layout(8, 1), rle8Pixels()); }, 4, 0},
        BitmapCase{"Rle4", [] { return fixtures::bitmapFile(layout(4, 2), rle4Pixels()); }, 4, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Our reader of the common layouts and Qt's reader give the same bytes, on
// every depth above (those our reader leaves to Qt agree trivially) and on
// layouts where the two could part: widths that end inside a byte or a
// word, indices past a short colour table, the fuzz seeds.
TEST_P(BitmapDepths, OurReaderAgreesWithQts) {
    const Bytes file = GetParam().file();
    EXPECT_EQ(DecodePictureFile(file, "bmp"), DecodeBitmapWithQt(file));
}

TEST_F(PictureFileTest, BitmapReadersAgreeWhereTheyCouldPart) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (int bits : {1, 4, 8, 24, 32})
        for (int width : {1, 3, 7, 9, 13, 33}) {
            BitmapLayout l = layout(bits);
            l.width = width;
            l.height = 2;
            l.topDown = width % 2 == 1;
            files.emplace_back(std::to_string(bits) + " bits, width " + std::to_string(width), fixtures::bitmapFile(l));
        }
    for (int bits : {1, 4, 8}) {  // a table of one entry: the other indices point past it
        BitmapLayout l = layout(bits);
        l.colours = 1;
        files.emplace_back(std::to_string(bits) + " bits, one colour", fixtures::bitmapFile(l));
    }
    BitmapLayout core = layout(4);
    core.infoSize = 12;
    core.colours = 16;
    files.emplace_back("4 bits, core header", fixtures::bitmapFile(core));
    BitmapLayout v4 = layout(24);
    v4.infoSize = 108;
    files.emplace_back("24 bits, v4 header", fixtures::bitmapFile(v4));
    const fs::path seeds = fs::path(VELMORA_SOURCE_DIR) / "fuzz" / "corpus" / "bmp";
    for (const auto& entry : fs::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    // A picture larger than the head the loader reads first from a file.
    BitmapLayout large = layout(8);
    large.width = 131;
    large.height = 70;
    files.emplace_back("8 bits, 131 x 70", fixtures::bitmapFile(large));
    int plain = 0;
    for (const auto& [label, file] : files) {
        // (The run-length seeds skip pixels, which Qt leaves undefined; the
        // run-length depths above reach every pixel.)
        const CheckedBitmap checked = CheckBitmapFile(file);
        if (checked.compression == 1 || checked.compression == 2) continue;
        plain += IsPlainBitmap(checked);
        const Picture qt = DecodeBitmapWithQt(file);
        EXPECT_EQ(DecodePictureFile(file, "bmp"), qt) << label;
        // From a file the rows are read one by one into the picture.
        EXPECT_EQ(LoadPictureFile(write("reader.bmp", file)), qt) << label;
    }
    EXPECT_GE(plain, 30);  // the comparison is of our reader, not of Qt with itself
}

// Run lengths are read by our reader too. Pixels no code reaches (after a
// move, the end of a line or an early end of the picture) are black, every
// time: Qt's reader leaves them as its memory held them (found by fuzzing).
TEST(RunLengthBitmaps, PixelsNoCodeReachesAreBlack) {
    // Bottom row: a move one right, a run of two of colour 1, end of line;
    // middle row: end of picture at once.
    const Bytes file = fixtures::bitmapFile(layout(8, 1), {0, 2, 1, 0, 2, 1, 0, 0, 0, 1});
    Picture expected(5, 3, PixelFormat::Bit24);
    expected.fill(clBlack);
    expected.setPixel(1, 2, fixtures::kPalette[1]);
    expected.setPixel(2, 2, fixtures::kPalette[1]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DecodePictureFile(file, "bmp"), expected);
}

TEST_F(PictureFileTest, CapitalExtensionLoadsAsBitmap) {
    const Picture picture = LoadPictureFile(write("EYE.BMP", fixtures::bitmapFile(layout(24))));
    EXPECT_TRUE(samePixels(picture, fixtures::expectedPicture(4)));
}

// Headers that break the format: each refused with the bitmap message.
struct BrokenBitmap {
    const char* label;
    std::function<void(Bytes&)> breakIt;
};
void PrintTo(const BrokenBitmap& c, std::ostream* out) { *out << c.label; }

class BrokenBitmaps : public ::testing::TestWithParam<BrokenBitmap> {};

TEST_P(BrokenBitmaps, AreNotValid) {
    Bytes file = fixtures::bitmapFile(layout(8));  // 14 + 40 + 4 colours, pixels at 70
    GetParam().breakIt(file);
    EXPECT_EQ(messageOf([&] { DecodePictureFile(file, "bmp"); }), "Bitmap image is not valid");
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BrokenBitmaps,
    ::testing::Values(
        BrokenBitmap{"ZeroWidth", [](Bytes& b) { put32(b, 18, 0); }},
        BrokenBitmap{"NegativeWidth", [](Bytes& b) { put32(b, 18, static_cast<std::uint32_t>(-5)); }},
        BrokenBitmap{"ZeroHeight", [](Bytes& b) { put32(b, 22, 0); }},
        BrokenBitmap{"UnknownHeaderSize", [](Bytes& b) { put32(b, 14, 41); }},
        BrokenBitmap{"SevenBitsAPixel", [](Bytes& b) { b[28] = 7; }},
        BrokenBitmap{"TwoPlanes", [](Bytes& b) { b[26] = 2; }},
        BrokenBitmap{"Rle4OnEightBits", [](Bytes& b) { b[30] = 2; }},
        BrokenBitmap{"PaletteOfThreeHundredColours", [](Bytes& b) { put32(b, 46, 300); }},
        BrokenBitmap{"PaletteBeyondTheFile", [](Bytes& b) { put32(b, 46, 200); }},
        BrokenBitmap{"OffsetPastTheEnd", [](Bytes& b) { put32(b, 10, 1000); }},
        BrokenBitmap{"OffsetInsideTheHeader", [](Bytes& b) { put32(b, 10, 20); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Run-length streams that leave their row or the picture, or stop short.
class BrokenRunLengths : public ::testing::TestWithParam<std::pair<const char*, Bytes>> {};

TEST_P(BrokenRunLengths, AreNotValid) {
    const Bytes file = fixtures::bitmapFile(layout(8, 1), GetParam().second);
    EXPECT_EQ(messageOf([&] { DecodePictureFile(file, "bmp"); }), "Bitmap image is not valid");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BrokenRunLengths,
    ::testing::Values(std::pair<const char*, Bytes>{"RunPastTheRow", {6, 1, 0, 1}},
                      std::pair<const char*, Bytes>{"LiteralPastTheRow", {0, 6, 1, 1, 1, 1, 1, 1, 0, 1}},
                      std::pair<const char*, Bytes>{"LiteralPastTheData", {0, 5, 1, 1}},
                      std::pair<const char*, Bytes>{"DeltaPastThePicture", {0, 2, 0, 4, 0, 1}},
                      std::pair<const char*, Bytes>{"NoEndOfPicture", {5, 1, 0, 0, 5, 1}},
                      std::pair<const char*, Bytes>{"Empty", {}}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(BitmapLimits, HugeClaimsAreRefusedBeforeDecoding) {
    struct Claim {
        int width, height;
        const char* message;
    };
    for (const Claim& c : {Claim{100000, 3, "Bitmap image is too large (100000 x 3)"},
                           Claim{5, -70000, "Bitmap image is too large (5 x 70000)"},
                           Claim{20000, 20000, "Bitmap image is too large (20000 x 20000)"},
                           // Within the limits, but far beyond the file: refused
                           // before Qt allocates a quarter of a gigapixel.
                           Claim{16000, 16000, "Bitmap image is not valid"}}) {
        Bytes file = fixtures::bitmapFile(layout(24));
        put32(file, 18, static_cast<std::uint32_t>(c.width));
        put32(file, 22, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(messageOf([&] { DecodePictureFile(file, "bmp"); }), c.message);
    }
}

// ---------------------------------------------------------------- icons

std::uint32_t iconPixel(int x, int y) {
    const Colour c = fixtures::kPalette[static_cast<std::size_t>(fixtures::indexAt(x, y, 4))];
    const std::uint32_t alpha = x == 0 ? 0x00 : x == 1 ? 0x80 : 0xFF;
    return alpha << 24 | static_cast<std::uint32_t>(GetRValue(c)) << 16 |
           static_cast<std::uint32_t>(GetGValue(c)) << 8 | static_cast<std::uint32_t>(GetBValue(c));
}

TEST_F(PictureFileTest, IconOpensLargestImageOverWhite) {
    const Bytes file = fixtures::iconFile({{2, 2, [](int, int) { return 0xFF000000u; }},
                                           {fixtures::kWidth, fixtures::kHeight, iconPixel},
                                           {4, 1, [](int, int) { return 0xFF000000u; }}});
    const Picture picture = LoadPictureFile(write("eye.ico", file));
    // Column 0 is transparent, column 1 half covered, the rest opaque.
    Picture expected = fixtures::expectedPicture(4);
    for (int y = 0; y < expected.height(); ++y) {
        expected.setPixel(0, y, clWhite);
        const Colour c = fixtures::kPalette[static_cast<std::size_t>(fixtures::indexAt(1, y, 4))];
        auto blend = [](int v) { return (v * 128 + 255 * 127 + 127) / 255; };
        expected.setPixel(1, y, RGB(blend(GetRValue(c)), blend(GetGValue(c)), blend(GetBValue(c))));
    }
    EXPECT_EQ(picture.pixelFormat(), PixelFormat::Bit24);
    EXPECT_TRUE(samePixels(picture, expected, 1));
}

TEST_F(PictureFileTest, IconWrittenByQtOpens) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 255, 255));
    image.setPixel(3, 5, qRgba(0, 0, 0, 0));
    const fs::path path = dir_ / "qt.ico";
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "ico"));
    const Picture picture = LoadPictureFile(path);
    ASSERT_EQ(picture.width(), 16);
    ASSERT_EQ(picture.height(), 16);
    EXPECT_EQ(picture.pixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(picture.pixel(3, 5), clWhite);
}

TEST(Icons, EveryTruncationIsRefused) {
    const Bytes whole = fixtures::iconFile({{fixtures::kWidth, fixtures::kHeight, iconPixel}});
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(messageOf([&] { DecodePictureFile(cut, "ico"); }), "Icon image is not valid")
            << "cut at " << length;
    }
}

TEST(Icons, LyingDirectoriesAndHugeClaimsAreRefused) {
    struct Lie {
        const char* label;
        std::size_t at;
        std::uint32_t value;
        const char* message;
    };
    // One image: directory 6 bytes, entry 16 bytes, image header at 22.
    for (const Lie& lie : {Lie{"count beyond the file", 4, 40, "Icon image is not valid"},
                           Lie{"no images", 4, 0, "Icon image is not valid"},
                           Lie{"a cursor", 2, 2, "Icon image is not valid"},
                           Lie{"image past the end", 6 + 12, 1000, "Icon image is not valid"},
                           Lie{"image longer than the file", 6 + 8, 100000, "Icon image is not valid"},
                           Lie{"image inside the directory", 6 + 12, 4, "Icon image is not valid"},
                           Lie{"header taller than the data", 22 + 8, 40, "Icon image is not valid"},
                           Lie{"odd double height", 22 + 8, 7, "Icon image is not valid"},
                           Lie{"huge width", 22 + 4, 1000000, "Icon image is too large (1000000 x 3)"}}) {
        Bytes file = fixtures::iconFile({{fixtures::kWidth, fixtures::kHeight, iconPixel}});
        if (lie.at == 2 || lie.at == 4) {
            file[lie.at] = static_cast<std::uint8_t>(lie.value);
        } else {
            put32(file, lie.at, lie.value);
        }
        EXPECT_EQ(messageOf([&] { DecodePictureFile(file, "ico"); }), lie.message) << lie.label;
    }
}

// ---------------------------------------------------------------- metafiles

// The 3 x 2 fixture bitmap stretched to 6 x 4 at (left, top) in a picture
// of width x height on white.
Picture stretchedFixture(int width, int height, int left = 0, int top = 0) {
    const Picture source = fixtures::expectedPicture(4, 3, 2);
    Picture expected(width, height, PixelFormat::Bit24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) expected.setPixel(left + x, top + y, source.pixel(x / 2, y / 2));
    return expected;
}

TEST_F(PictureFileTest, MetafilesOpenAsTheirBoundsWithTheBitmapDrawn) {
    const Picture emf = LoadPictureFile(write("eye.emf", fixtures::emfFile({0, 0, 5, 3}, {0, 0, 6, 4})));
    EXPECT_EQ(emf.pixelFormat(), PixelFormat::Bit24);
    EXPECT_TRUE(samePixels(emf, stretchedFixture(6, 4)));

    fixtures::WmfLayout wmf;
    wmf.placeable = true;
    EXPECT_TRUE(samePixels(LoadPictureFile(write("EYE.WMF", fixtures::wmfFile(wmf))), stretchedFixture(6, 4)));
}

// ---------------------------------------------------------------- photograph kinds

// The window and the batch tool open the same kinds, in any letter case.
TEST_F(PictureFileTest, WindowAndBatchOpenEveryKindAlike) {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    const std::pair<const char*, const char*> files[] = {
        {"eye.png", "png"}, {"eye.jpg", "jpeg"}, {"eye.JPEG", "jpeg"}, {"eye.Tif", "tiff"},
        {"eye.tiff", "tiff"}, {"eye.WEBP", "webp"}};
    for (const auto& [name, format] : files) {
        const fs::path path = dir_ / name;
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format, 100)) << name;
        const Picture window = LoadPictureFile(path, PictureKinds::Window);
        EXPECT_EQ(window, LoadPictureFile(path, PictureKinds::Batch)) << name;
        EXPECT_EQ(window.pixelFormat(), PixelFormat::Bit24);
        Picture expected(16, 8, PixelFormat::Bit24);
        expected.fill(RGB(200, 100, 50));
        EXPECT_TRUE(samePixels(window, expected, 3)) << name;  // JPEG is lossy
    }
}

}  // namespace
}  // namespace velmora
