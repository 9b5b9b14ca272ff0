// Photographs: JPEG through our libjpeg reader (rows in our order, the EXIF
// orientation applied, a colour profile converted to sRGB), and PNG, TIFF
// and WebP through Qt. Qt's own JPEG reader is the reference where it does
// the same thing.

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImageReader>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>

#include <jpeglib.h>
#include <lcms2.h>

#include "support/photo_fixtures.h"
#include "picture_files/decoders.h"
#include "picture_files/picture_file.h"
#include "platform/error.h"
#include "qt/picture_image.h"

namespace velmora {
namespace {

using fixtures::Bytes;

// Qt's reading of the bytes, as a picture, with or without applying the
// orientation.
Picture readByQt(const Bytes& bytes, const char* format, bool autoTransform = false) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(autoTransform);
    QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
    return ImageToPicture(image, true);
}

int largestDifference(const Picture& a, const Picture& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.bytes().size(); ++i)
        largest = std::max(largest, std::abs(int(a.bytes()[i]) - int(b.bytes()[i])));
    return largest;
}

std::string messageOf(const Bytes& bytes, const char* extension) {
    try {
        const Picture p = DecodePictureFile(bytes, extension);
        return "(no error: " + std::to_string(p.width()) + " x " + std::to_string(p.height()) + ")";
    } catch (const Error& e) {
        return e.what();
    }
}

// ---------------------------------------------------------------- JPEG

// The same pixels as libjpeg gives Qt, in our order, for colour and gray
// pictures, baseline and progressive, at the usual chroma subsampling.
TEST(Jpeg, DecodesAsQtDoesInOurByteOrder) {
    QImage colour(61, 37, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x) colour.setPixel(x, y, qRgb(4 * x, 7 * y, (x * y) % 256));
    const QImage gray = colour.convertToFormat(QImage::Format_Grayscale8);
    for (const auto& [label, bytes] :
         {std::pair{"colour", fixtures::encodeImage(colour, "jpeg", 90)},
          std::pair{"colour at full quality", fixtures::encodeImage(colour, "jpeg", 100)},
          std::pair{"progressive", fixtures::encodeImage(colour, "jpeg", 75, true)},
          std::pair{"gray", fixtures::encodeImage(gray, "jpeg", 90)}}) {
        const Picture ours = DecodeJpeg(bytes);
        EXPECT_EQ(ours.pixelFormat(), PixelFormat::Bit24);
        EXPECT_EQ(ours, readByQt(bytes, "jpeg")) << label;
    }
}

// Where the top-left (red) quadrant of the stored picture lands, and the
// shown size, for each orientation; and the whole picture as Qt turns it.
struct OrientationCase {
    int orientation;
    bool sidesSwap;
    int redCornerX, redCornerY;  // 0 left/top, 1 right/bottom
};

void PrintTo(const OrientationCase& c, std::ostream* out) { *out << "orientation " << c.orientation; }

class JpegOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(JpegOrientation, TurnsThePictureAsTheExifSays) {
    const OrientationCase& c = GetParam();
    const QImage stored = fixtures::quadrants(48, 32);
    for (bool bigEndian : {false, true}) {
        fixtures::ExifLayout exif;
        exif.orientation = c.orientation;
        exif.bigEndian = bigEndian;
        const Bytes jpeg = fixtures::withSegments(fixtures::encodeImage(stored, "jpeg", 95), {fixtures::exifSegment(exif)});
        const Picture shown = DecodeJpeg(jpeg);
        ASSERT_EQ(shown.width(), c.sidesSwap ? 32 : 48);
        ASSERT_EQ(shown.height(), c.sidesSwap ? 48 : 32);
        const int x = c.redCornerX ? shown.width() - 1 : 0, y = c.redCornerY ? shown.height() - 1 : 0;
        EXPECT_GT(GetRValue(shown.pixel(x, y)), 180) << "orientation " << c.orientation;
        EXPECT_LT(GetGValue(shown.pixel(x, y)), 80) << "orientation " << c.orientation;
        EXPECT_EQ(shown, readByQt(jpeg, "jpeg", true)) << "orientation " << c.orientation;
    }
}

INSTANTIATE_TEST_SUITE_P(AllEight, JpegOrientation,
                         ::testing::Values(OrientationCase{1, false, 0, 0}, OrientationCase{2, false, 1, 0},
                                           OrientationCase{3, false, 1, 1}, OrientationCase{4, false, 0, 1},
                                           OrientationCase{5, true, 0, 0}, OrientationCase{6, true, 1, 0},
                                           OrientationCase{7, true, 1, 1}, OrientationCase{8, true, 0, 1}),
                         [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

// A gray picture goes through libjpeg's other row route; it is turned too.
TEST(Jpeg, TurnsAGrayPicture) {
    const QImage gray = fixtures::quadrants(48, 32).convertToFormat(QImage::Format_Grayscale8);
    fixtures::ExifLayout exif;
    exif.orientation = 6;
    const Bytes jpeg = fixtures::withSegments(fixtures::encodeImage(gray, "jpeg", 95), {fixtures::exifSegment(exif)});
    EXPECT_EQ(DecodeJpeg(jpeg), readByQt(jpeg, "jpeg", true));
}

// A profile other than sRGB is converted: the picture is what Qt gives after
// converting the same profile, near enough (two colour engines), and far from
// the unconverted one. The profile may come in one chunk or several. An sRGB
// profile leaves the pixels exactly as they are.
TEST(Jpeg, ConvertsAnEmbeddedColourProfileToSrgb) {
    const QImage stored = fixtures::quadrants(48, 32);
    const Bytes plain = fixtures::encodeImage(stored, "jpeg", 95);
    const Picture unconverted = DecodeJpeg(plain);

    const QByteArray wide = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    ASSERT_FALSE(wide.isEmpty());
    const Bytes profile(wide.begin(), wide.end());
    QImage reference = stored;
    {
        QByteArray data(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        reference = QImageReader(&buffer, "jpeg").read();
        reference.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        reference.convertToColorSpace(QColorSpace::SRgb);
    }
    const Picture expected = ImageToPicture(reference, false);
    for (int chunks : {1, 3}) {
        const Picture converted = DecodeJpeg(fixtures::withSegments(plain, fixtures::iccSegments(profile, chunks)));
        EXPECT_LE(largestDifference(converted, expected), 3) << chunks << " chunks";
        EXPECT_GE(largestDifference(converted, unconverted), 20) << chunks << " chunks";
    }

    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    const Bytes srgbProfile(srgb.begin(), srgb.end());
    EXPECT_EQ(DecodeJpeg(fixtures::withSegments(plain, fixtures::iccSegments(srgbProfile, 2))), unconverted);
}

// The window and the batch tool read through the same loader: a rotated
// JPEG with a profile gives one picture whichever asks.
TEST(Jpeg, WindowAndBatchGetTheSamePicture) {
    fixtures::ExifLayout exif;
    exif.orientation = 8;
    const QByteArray wide = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    std::vector<Bytes> segments = fixtures::iccSegments(Bytes(wide.begin(), wide.end()), 2);
    segments.push_back(fixtures::exifSegment(exif));
    const Bytes jpeg = fixtures::withSegments(fixtures::encodeImage(fixtures::quadrants(40, 24), "jpeg"), segments);
    const Picture window = DecodePictureFile(jpeg, "jpg", PictureKinds::Window);
    EXPECT_EQ(window, DecodePictureFile(jpeg, "JPEG", PictureKinds::Batch));
    EXPECT_EQ(window.width(), 24);
}

// A JPEG written by libjpeg from rows of `components` bytes a pixel in
// `space` (CMYK is written with Adobe's marker, its values inverted as
// Adobe writes them).
Bytes writeJpeg(int width, int height, J_COLOR_SPACE space, int components,
                const std::function<std::uint8_t(int x, int y, int c)>& sample) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width * components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) row[static_cast<std::size_t>(x * components + c)] = sample(x, y, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// CMYK (Adobe's inverted values) comes out as Qt's reader makes it.
TEST(Jpeg, CmykAsQtReadsIt) {
    const Bytes jpeg = writeJpeg(24, 16, JCS_CMYK, 4, [](int x, int y, int c) {
        return static_cast<std::uint8_t>(c == 3 ? 255 - 4 * y : 255 - 10 * x * (c + 1) % 256);
    });
    const Picture ours = DecodeJpeg(jpeg);
    EXPECT_EQ(ours, readByQt(jpeg, "jpeg"));
    EXPECT_NE(ours.pixel(3, 2), ours.pixel(20, 2));
}

// A gray picture with a gray profile of a straight line (gamma 1): each
// level comes out as sRGB encodes that much light.
TEST(Jpeg, ConvertsAGrayProfile) {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsUInt32Number length = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(gray, nullptr, &length));
    Bytes profile(length);
    ASSERT_TRUE(cmsSaveProfileToMem(gray, profile.data(), &length));
    cmsCloseProfile(gray);
    cmsFreeToneCurve(linear);

    const Bytes plain = writeJpeg(32, 8, JCS_GRAYSCALE, 1, [](int x, int, int) { return static_cast<std::uint8_t>(8 * x); });
    const Picture unconverted = DecodeJpeg(plain);
    const Picture converted = DecodeJpeg(fixtures::withSegments(plain, fixtures::iccSegments(profile, 1)));
    ASSERT_EQ(converted.width(), 32);
    for (int x = 0; x < 32; ++x) {
        const double light = GetRValue(unconverted.pixel(x, 4)) / 255.0;
        const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
        const Colour c = converted.pixel(x, 4);
        EXPECT_NEAR(GetRValue(c), 255 * encoded, 3) << "x " << x;
        EXPECT_EQ(GetRValue(c), GetGValue(c));
        EXPECT_EQ(GetGValue(c), GetBValue(c));
    }
}

// The stored picture as EXIF orientation `o` shows it: (x, y) of the shown
// picture comes from the stored pixel this mapping names.
Picture Oriented(const Picture& stored, int o) {
    const int w = stored.width(), h = stored.height();
    const bool swap = o >= 5;
    Picture shown(swap ? h : w, swap ? w : h, PixelFormat::Bit24);
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const auto [sx, sy] = [&]() -> std::pair<int, int> {
                switch (o) {
                    case 2: return {w - 1 - x, y};
                    case 3: return {w - 1 - x, h - 1 - y};
                    case 4: return {x, h - 1 - y};
                    case 5: return {y, x};
                    case 6: return {y, h - 1 - x};
                    case 7: return {w - 1 - y, h - 1 - x};
                    case 8: return {w - 1 - y, x};
                    default: return {x, y};
                }
            }();
            shown.setPixel(x, y, stored.pixel(sx, sy));
        }
    }
    return shown;
}

// The decoder has two routes for rows (straight into the picture for colour
// without turning; a band at a time for turned pictures, CMYK and gray with a
// profile, converted then placed), each with its own orientation code. Every
// kind of JPEG shows every orientation as the stored picture turned by hand:
// decoding the same bytes without the EXIF segment gives the stored picture.
struct RouteCase {
    const char* name;
    std::function<Bytes()> make;
};

Bytes GrayProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(gray, nullptr, &length);
    Bytes profile(length);
    cmsSaveProfileToMem(gray, profile.data(), &length);
    cmsCloseProfile(gray);
    cmsFreeToneCurve(linear);
    return profile;
}

// Every pixel different from its mirror images, in every channel used.
std::uint8_t Ramp(int x, int y, int c) { return static_cast<std::uint8_t>(7 * x + 29 * y + 60 * c); }

TEST(JpegRowRoutes, EveryOrientationTurnsAlike) {
    constexpr int kW = 24, kH = 16;
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const std::vector<RouteCase> routes = {
        {"colour", [] { return writeJpeg(kW, kH, JCS_RGB, 3, Ramp); }},
        {"colour with a profile",
         [&] {
             return fixtures::withSegments(writeJpeg(kW, kH, JCS_RGB, 3, Ramp),
                                           fixtures::iccSegments(Bytes(adobe.begin(), adobe.end()), 1));
         }},
        {"gray", [] { return writeJpeg(kW, kH, JCS_GRAYSCALE, 1, Ramp); }},
        {"gray with a profile",
         [] { return fixtures::withSegments(writeJpeg(kW, kH, JCS_GRAYSCALE, 1, Ramp), fixtures::iccSegments(GrayProfile(), 1)); }},
        {"CMYK", [] { return writeJpeg(kW, kH, JCS_CMYK, 4, Ramp); }},
    };
    for (const RouteCase& route : routes) {
        const Bytes plain = route.make();
        const Picture stored = DecodeJpeg(plain);
        ASSERT_EQ(stored.width(), kW) << route.name;
        for (int o = 1; o <= 8; ++o) {
            fixtures::ExifLayout exif;
            exif.orientation = o;
            const Bytes turned = fixtures::withSegments(plain, {fixtures::exifSegment(exif)});
            EXPECT_EQ(DecodeJpeg(turned), Oriented(stored, o)) << route.name << ", orientation " << o;
        }
    }
}

// ---------------------------------------------------------------- Qt's kinds

// PNG with transparency: laid over white, as icons are.
TEST(Png, TransparentPartsAreLaidOverWhite) {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));
    image.setPixel(2, 0, qRgba(255, 0, 0, 128));
    image.setPixel(3, 0, qRgba(10, 20, 30, 255));
    const Picture p = DecodePictureFile(fixtures::encodeImage(image, "png"), "png");
    EXPECT_EQ(p.pixel(0, 0), clWhite);
    EXPECT_EQ(p.pixel(1, 0), clBlack);
    EXPECT_EQ(p.pixel(2, 0), RGB(255, 127, 127));
    EXPECT_EQ(p.pixel(3, 0), RGB(10, 20, 30));
}

// PNG, TIFF and lossless WebP give back exactly the pixels written, TIFF
// and WebP also with transparency; a PNG that says its colours are in
// another space is converted to sRGB.
TEST(QtKinds, GiveThePixelsWritten) {
    QImage image(23, 9, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgba(11 * x, 28 * y, 200 - x, x == 0 ? 0 : 255));
    Picture expected(23, 9, PixelFormat::Bit24);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x) expected.setPixel(x, y, x == 0 ? clWhite : RGB(11 * x, 28 * y, 200 - x));
    for (const auto& [format, extension] : {std::pair{"png", "png"}, std::pair{"tiff", "tif"}, std::pair{"webp", "webp"}})
        EXPECT_EQ(DecodePictureFile(fixtures::encodeImage(image, format, 100), extension), expected) << format;

    QImage wide = image.convertToFormat(QImage::Format_RGB32);
    wide.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const Picture converted = DecodePictureFile(fixtures::encodeImage(wide, "png"), "png");
    wide.convertToColorSpace(QColorSpace::SRgb);
    EXPECT_EQ(converted, ImageToPicture(wide, false));
    EXPECT_NE(converted.pixel(5, 5), RGB(55, 140, 195));
}

// A TIFF whose orientation tag says it is turned is shown turned.
TEST(Tiff, IsTurnedAsItsOrientationSays) {
    QImage image = fixtures::quadrants(16, 8);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation)) GTEST_SKIP() << "no orientation in TIFF";
    ASSERT_TRUE(writer.write(image));
    const Picture p = DecodePictureFile(Bytes(data.begin(), data.end()), "tiff");
    ASSERT_EQ(p.width(), 8);
    ASSERT_EQ(p.height(), 16);
    EXPECT_EQ(p.pixel(7, 0), RGB(220, 30, 30));  // top left, turned a quarter clockwise
}

// Each kind cut short at its header boundaries and inside its data gives
// its own message: nothing partial comes back.
TEST(Photographs, CutFilesAreRefused) {
    const QImage image = fixtures::quadrants(64, 48);
    for (const auto& [format, extension, message] :
         {std::tuple{"png", "png", "PNG image is not valid"}, std::tuple{"jpeg", "jpg", "JPEG image is not valid"},
          std::tuple{"tiff", "tiff", "TIFF image is not valid"}, std::tuple{"webp", "webp", "WebP image is not valid"}}) {
        for (int quality : {-1, 100}) {
            const Bytes whole = fixtures::encodeImage(image, format, quality);
            ASSERT_EQ(messageOf(whole, extension), "(no error: 64 x 48)") << format;
            for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{8}, std::size_t{16},
                                       std::size_t{33}, whole.size() / 2, whole.size() - 20, whole.size() - 1}) {
                const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
                EXPECT_EQ(messageOf(cut, extension), message) << format << " cut at " << length << " of " << whole.size();
            }
        }
    }
}

}  // namespace
}  // namespace velmora
