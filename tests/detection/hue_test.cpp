#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "detection/colour.h"
#include "detection/hue.h"
#include "platform/picture.h"

namespace velmora {
namespace {

struct ColourCase {
    Colour colour;
    int hueByte;
};

// Typical colours and their gray in the hue picture. Red and blue are not
// interchangeable (120, 60, 30 against 30, 60, 120), so a picture read or
// written in the wrong byte order shows.
const std::vector<ColourCase> kColours = {
    {RGB(255, 0, 0), 0},     {RGB(255, 255, 0), 43},  {RGB(0, 255, 0), 85},
    {RGB(0, 255, 255), 128}, {RGB(0, 0, 255), 170},   {RGB(255, 0, 255), 213},
    {RGB(120, 60, 30), 14},  {RGB(30, 60, 120), 156}, {RGB(0, 0, 0), 0},
    {RGB(255, 255, 255), 0}, {RGB(77, 77, 77), 0},    {RGB(200, 100, 101), 0},
    {RGB(200, 100, 102), 255},
};

// The colours along row 0 and, reversed, along row 1.
Picture ColourStrip() {
    const int n = static_cast<int>(kColours.size());
    Picture p(n, 2);
    for (int x = 0; x < n; ++x) {
        p.setPixel(x, 0, kColours[static_cast<std::size_t>(x)].colour);
        p.setPixel(n - 1 - x, 1, kColours[static_cast<std::size_t>(x)].colour);
    }
    return p;
}

TEST(SplitHueChannel, WritesTheHueByteOfEachPixelAsGray) {
    const Picture original = ColourStrip();
    const Picture before = original;
    Picture hue(original.width(), original.height());
    SplitHueChannel(original, hue);

    EXPECT_EQ(original, before);  // only read
    const int n = static_cast<int>(kColours.size());
    for (int x = 0; x < n; ++x) {
        const int want = kColours[static_cast<std::size_t>(x)].hueByte;
        EXPECT_EQ(hue.pixel(x, 0), RGB(want, want, want)) << "colour " << x;
        EXPECT_EQ(hue.pixel(n - 1 - x, 1), RGB(want, want, want)) << "colour " << x << ", row 1";
    }
}

TEST(SplitHueChannel, EveryPixelIsGrayAndFollowsItsOwnPixelOnly) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    Picture original(37, 11);
    for (std::uint8_t& b : original.bytes()) b = static_cast<std::uint8_t>(byte(random));
    Picture hue(37, 11);
    SplitHueChannel(original, hue);
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            const Colour c = original.pixel(x, y);
            int h = 0, s = 0, v = 0;
            RgbToHsv(GetRValue(c), GetGValue(c), GetBValue(c), h, s, v);
            const int want = HueByte(h);
            ASSERT_EQ(hue.pixel(x, y), RGB(want, want, want)) << x << "," << y;
        }
}

// The hue picture takes the original's size and 24 bits a pixel, whatever it
// held before; the step never writes outside it.
TEST(SplitHueChannel, SizesTheHuePictureToTheOriginal) {
    const Picture original = ColourStrip();
    Picture expected(original.width(), original.height());
    SplitHueChannel(original, expected);

    const std::pair<int, int> sizes[] = {{0, 0}, {1, 1}, {3, 40}, {100, 1}, {13, 2}};
    for (auto [w, h] : sizes) {
        Picture hue(w, h, PixelFormat::Device);
        SplitHueChannel(original, hue);
        EXPECT_EQ(hue.width(), original.width()) << w << "x" << h;
        EXPECT_EQ(hue.height(), original.height()) << w << "x" << h;
        EXPECT_EQ(hue.pixelFormat(), PixelFormat::Bit24);
        EXPECT_EQ(hue.bytes().size(), expected.bytes().size());
        EXPECT_TRUE(std::equal(hue.bytes().begin(), hue.bytes().end(), expected.bytes().begin()))
            << w << "x" << h;
    }
}

TEST(SplitHueChannel, EmptyAndSinglePixelOriginals) {
    Picture hue(4, 4);
    SplitHueChannel(Picture{}, hue);
    EXPECT_TRUE(hue.empty());

    Picture one(1, 1);
    one.setPixel(0, 0, RGB(30, 60, 120));
    SplitHueChannel(one, hue);
    ASSERT_EQ(hue.width(), 1);
    ASSERT_EQ(hue.height(), 1);
    EXPECT_EQ(hue.pixel(0, 0), RGB(156, 156, 156));
}

TEST(SplitHueChannel, RunsAgainAndInPlaceToTheSameResult) {
    const Picture original = ColourStrip();
    Picture once;
    SplitHueChannel(original, once);

    Picture twice;
    SplitHueChannel(original, twice);
    SplitHueChannel(original, twice);
    EXPECT_EQ(twice, once);

    Picture inPlace = original;
    SplitHueChannel(inPlace, inPlace);
    EXPECT_EQ(inPlace, once);
}

}  // namespace
}  // namespace velmora
