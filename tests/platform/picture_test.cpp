#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "platform/picture.h"

namespace velmora {
namespace {

Picture numbered(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.setPixel(x, y, RGB(x, y, x + y));
    return p;
}

TEST(Picture, NewPictureIsWhiteAndRowsAreBlueGreenRed) {
    Picture p(3, 2);
    EXPECT_EQ(p.pixel(2, 1), clWhite);
    p.setPixel(1, 0, RGB(10, 20, 30));
    const std::uint8_t* row = p.row(0);
    EXPECT_EQ(row[3], 30);  // blue
    EXPECT_EQ(row[4], 20);  // green
    EXPECT_EQ(row[5], 10);  // red
    EXPECT_EQ(p.pixel(1, 0), 0x001E140Au);
}

TEST(Picture, ReadOutsideGivesAllBitsSetAndGray255) {
    Picture p(2, 2);
    p.fill(clBlack);
    for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}, {-5, -5}}) {
        EXPECT_EQ(p.pixel(x, y), kOutsideColour) << x << "," << y;
        EXPECT_EQ(GrayLevel(p.pixel(x, y)), 255);
    }
    EXPECT_EQ(Picture{}.pixel(0, 0), kOutsideColour);
}

TEST(Picture, GrayLevelDropsTheRemainder) {
    EXPECT_EQ(GrayLevel(RGB(1, 1, 0)), 0);
    EXPECT_EQ(GrayLevel(RGB(255, 255, 254)), 254);
    EXPECT_EQ(GrayLevel(RGB(10, 20, 30)), 20);
}

struct ResizeCase {
    int fromW, fromH, toW, toH;
};
void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.fromW << "x" << c.fromH << " to " << c.toW << "x" << c.toH;
}

class PictureResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(PictureResize, KeepsSharedAreaAtTopLeftAndWhitensTheRest) {
    const ResizeCase c = GetParam();
    const Picture before = numbered(c.fromW, c.fromH);
    Picture p = before;
    p.setWidth(c.toW);
    p.setHeight(c.toH);
    ASSERT_EQ(p.width(), c.toW);
    ASSERT_EQ(p.height(), c.toH);
    EXPECT_EQ(p.pixelFormat(), PixelFormat::Bit24);
    for (int y = 0; y < c.toH; ++y)
        for (int x = 0; x < c.toW; ++x) {
            const Colour want = before.contains(x, y) ? before.pixel(x, y) : clWhite;
            ASSERT_EQ(p.pixel(x, y), want) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureResize,
                         ::testing::Values(ResizeCase{4, 3, 6, 5}, ResizeCase{6, 5, 2, 2},
                                           ResizeCase{4, 3, 2, 7}, ResizeCase{0, 0, 3, 3},
                                           ResizeCase{3, 3, 0, 0}, ResizeCase{5, 1, 5, 1}));

TEST(Picture, SameSizeOrFormatChangesNothing) {
    Picture p = numbered(4, 3);
    const Picture before = p;
    p.setWidth(4);
    p.setHeight(3);
    p.setPixelFormat(PixelFormat::Bit24);
    EXPECT_EQ(p, before);
}

TEST(Picture, ResizeKeepsTheFormat) {
    Picture p;
    EXPECT_EQ(p.pixelFormat(), PixelFormat::Device);
    p.setPixelFormat(PixelFormat::Bit24);
    p.setSize(3, 2);
    EXPECT_EQ(p.pixelFormat(), PixelFormat::Bit24);
    EXPECT_EQ(p.pixel(2, 1), clWhite);
}

TEST(BitmapFile, RoundTripsOddWidthsThroughPaddedRows) {
    for (int w : {1, 2, 3, 5, 154}) {
        const Picture p = numbered(w, 3);
        const auto bytes = EncodeBitmap24(p);
        EXPECT_EQ(bytes.size(), 54 + 3 * ((w * 3 + 3) / 4 * 4));
        EXPECT_EQ(DecodeBitmap24(bytes), p) << w;
    }
}

TEST(BitmapFile, RefusesTruncatedAndForeignFiles) {
    auto bytes = EncodeBitmap24(numbered(5, 4));
    for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{53}, bytes.size() - 1}) {
        EXPECT_THROW(DecodeBitmap24(std::span(bytes).first(cut)), Error) << cut;
    }
    auto notBm = bytes;
    notBm[0] = 'X';
    EXPECT_THROW(DecodeBitmap24(notBm), Error);
    auto huge = bytes;
    huge[21] = 0x7F;  // width 0x7F000005
    EXPECT_THROW(DecodeBitmap24(huge), Error);
}

// A buffer sized for overwriting has the size asked for (negative counts as
// 0) and keeps its memory for pictures of the same or a smaller size; written
// whole, it is the same picture as one made white and then written.
TEST(Picture, SizeForOverwriteGivesTheSizeWithoutTheResizeRule) {
    Picture p = Picture::ForOverwrite(5, 4, PixelFormat::Device);
    EXPECT_EQ(p.width(), 5);
    EXPECT_EQ(p.height(), 4);
    EXPECT_EQ(p.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(p.bytes().size(), 60u);

    const Picture want = numbered(6, 7);
    for (const auto& [w, h] : {std::pair{6, 7}, std::pair{2, 2}, std::pair{-3, 4}, std::pair{6, 7}, std::pair{40, 1}}) {
        p.setSizeForOverwrite(w, h);
        EXPECT_EQ(p.width(), std::max(w, 0));
        EXPECT_EQ(p.height(), h);
        EXPECT_EQ(p.bytes().size(), static_cast<std::size_t>(std::max(w, 0) * h * 3));
    }
    p.setSizeForOverwrite(6, 7);
    p.setPixelFormat(PixelFormat::Bit24);
    std::copy(want.bytes().begin(), want.bytes().end(), p.bytes().begin());
    EXPECT_EQ(p, want);
}

// Pictures of several MiB take the huge-page route of the allocator: made
// white, copied, resized and compared like any other.
TEST(Picture, LargePicturesBehaveAsSmallOnes) {
    Picture big(1500, 1000);
    EXPECT_EQ(big.pixel(1499, 999), clWhite);
    big.setPixel(700, 500, RGB(1, 2, 3));
    Picture copy = big;
    EXPECT_EQ(copy, big);
    copy.setSize(1500, 1001);
    EXPECT_EQ(copy.pixel(700, 500), RGB(1, 2, 3));
    EXPECT_EQ(copy.pixel(0, 1000), clWhite);
    copy.setSizeForOverwrite(10, 10);
    copy.setSizeForOverwrite(2000, 1500);
    EXPECT_EQ(copy.bytes().size(), 2000u * 1500u * 3u);
}

// FFmpeg's scaler reads a few bytes past the last pixel of a picture it
// converts, and writes past it when it converts into one: those bytes are the
// picture's own (the sanitizer build reports an access outside the block).
// Sizes small and large, a copy, and a picture grown in place.
TEST(Picture, TheBytesJustPastTheLastPixelCanBeReadAndWritten) {
    Picture grown(5, 3);
    grown.setSizeForOverwrite(700, 500);
    Picture pictures[] = {Picture(1, 1), Picture(333, 41), Picture(1500, 1000), Picture(Picture(97, 13)),
                          std::move(grown)};
    for (Picture& p : pictures) {
        volatile std::uint8_t* end = p.bytes().data() + p.bytes().size();
        unsigned sum = 0;
        for (std::size_t i = 0; i < detail::kPictureSlack; ++i) {
            sum += end[i];
            end[i] = 0xA5;
        }
        EXPECT_LE(sum, 255u * detail::kPictureSlack);
    }
}

}  // namespace
}  // namespace velmora
