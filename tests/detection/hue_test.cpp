#include "detection/hue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "detection/colour.h"
#include "detection/hue_row.h"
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
    {RGB(255, 0, 0), 0},       {RGB(255, 255, 0), 43},  {RGB(0, 255, 0), 85},
    {RGB(0, 255, 255), 128},   {RGB(0, 0, 255), 170},   {RGB(255, 0, 255), 213},
    {RGB(120, 60, 30), 14},    {RGB(30, 60, 120), 156}, {RGB(0, 0, 0), 0},
    {RGB(255, 255, 255), 0},   {RGB(77, 77, 77), 0},    {RGB(200, 100, 101), 0},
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

int ReferenceHueByte(int red, int green, int blue) {
    int h = 0, s = 0, v = 0;
    RgbToHsv(red, green, blue, h, s, v);
    return HueByte(h);
}

// Every pixel against RgbToHsv and HueByte, read through single pixels, on
// random pictures of many widths (whole and partial blocks of the row
// kernel) and heights.
TEST(SplitHueChannel, EveryPixelIsGrayAndFollowsItsOwnPixelOnly) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& [w, h] :
         {std::pair{37, 11}, std::pair{1, 7}, std::pair{63, 2}, std::pair{64, 3}, std::pair{65, 3},
          std::pair{130, 5}, std::pair{333, 4}}) {
        Picture original(w, h);
        for (std::uint8_t& b : original.bytes()) b = static_cast<std::uint8_t>(byte(random));
        Picture hue(w, h);
        SplitHueChannel(original, hue);
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x) {
                const Colour c = original.pixel(x, y);
                const int want = ReferenceHueByte(GetRValue(c), GetGValue(c), GetBValue(c));
                ASSERT_EQ(hue.pixel(x, y), RGB(want, want, want))
                    << x << "," << y << " of " << w << "x" << h;
            }
    }
}

// The row kernel against RgbToHsv and HueByte for every one of the 2^24
// colours: one row per red level holds every green and blue.
TEST(HueRow, AgreesWithTheColourModelOnEveryColour) {
    constexpr std::size_t kRow = 256 * 256;
    std::vector<std::uint8_t> in(3 * kRow);
    std::vector<std::uint8_t> out(3 * kRow);
    for (const detail::HueRowKernel& kernel : detail::HueRowKernels()) {
        SCOPED_TRACE(kernel.name);
        int failures = 0;
        for (int red = 0; red < 256 && failures == 0; ++red) {
            for (std::size_t i = 0; i < kRow; ++i) {
                in[3 * i] = static_cast<std::uint8_t>(i & 0xFF);    // blue
                in[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);  // green
                in[3 * i + 2] = static_cast<std::uint8_t>(red);
            }
            kernel.run(in.data(), out.data(), kRow);
            for (std::size_t i = 0; i < kRow; ++i) {
                const int want =
                    ReferenceHueByte(red, static_cast<int>(i >> 8), static_cast<int>(i & 0xFF));
                if ((out[3 * i] != want || out[3 * i + 1] != want || out[3 * i + 2] != want) &&
                    ++failures <= 5) {
                    ADD_FAILURE() << "rgb(" << red << ", " << (i >> 8) << ", " << (i & 0xFF)
                                  << ") gives " << int{out[3 * i]} << ", not " << want;
                }
            }
        }
    }
}

// Rows of every length around the kernel's blocks, in place and into a
// separate row whose bytes beyond the pixels must stay untouched.
TEST(HueRow, WritesExactlyItsPixelsAlsoInPlace) {
    for (const detail::HueRowKernel& kernel : detail::HueRowKernels()) {
        SCOPED_TRACE(kernel.name);
        std::mt19937 random(11);
        for (std::size_t count = 0; count <= 200; ++count) {
            std::vector<std::uint8_t> in(3 * count);
            for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(random());
            std::vector<std::uint8_t> want(3 * count);
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint8_t>(
                    ReferenceHueByte(in[3 * i + 2], in[3 * i + 1], in[3 * i]));
                want[3 * i] = want[3 * i + 1] = want[3 * i + 2] = v;
            }
            std::vector<std::uint8_t> out(3 * count + 8, 0xA5);
            kernel.run(in.data(), out.data(), count);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << count;
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(3 * count), out.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }))
                << count;
            kernel.run(in.data(), in.data(), count);
            EXPECT_EQ(in, want) << count << " in place";
        }
    }
}

// The fused kernel of the projections adds exactly the hue bytes HueRow
// writes: every build, on every one of the 2^24 colours, with column sums that
// start anywhere (they wrap in 16 bits; the caller carries them in time).
TEST(HueSumsRow, AddsEachPixelsHueByteToItsColumnOnEveryColour) {
    constexpr std::size_t kRow = 256 * 256;
    std::vector<std::uint8_t> in(3 * kRow), hue(3 * kRow);
    std::vector<std::uint16_t> columns(kRow), start(kRow);
    std::mt19937 random(5);
    for (std::uint16_t& c : start) c = static_cast<std::uint16_t>(random());
    for (const detail::HueSumsRowKernel& kernel : detail::HueSumsRowKernels()) {
        SCOPED_TRACE(kernel.name);
        for (int red = 0; red < 256; ++red) {
            for (std::size_t i = 0; i < kRow; ++i) {
                in[3 * i] = static_cast<std::uint8_t>(i & 0xFF);
                in[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
                in[3 * i + 2] = static_cast<std::uint8_t>(red);
            }
            detail::HueRow(in.data(), hue.data(), kRow);
            columns = start;
            const std::uint32_t total = kernel.run(in.data(), kRow, columns.data());
            std::uint32_t want = 0;
            bool same = true;
            for (std::size_t i = 0; i < kRow; ++i) {
                want += hue[3 * i];
                same = same && columns[i] == static_cast<std::uint16_t>(start[i] + hue[3 * i]);
            }
            ASSERT_TRUE(same) << "red " << red;
            ASSERT_EQ(total, want) << "red " << red;
        }
    }
}

// Rows of every length around the kernel's blocks: only the row's own
// columns change.
TEST(HueSumsRow, TouchesOnlyItsColumns) {
    for (const detail::HueSumsRowKernel& kernel : detail::HueSumsRowKernels()) {
        SCOPED_TRACE(kernel.name);
        std::mt19937 random(12);
        for (std::size_t count = 0; count <= 200; ++count) {
            std::vector<std::uint8_t> in(3 * count);
            for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(random());
            std::vector<std::uint16_t> columns(count + 8, 7);
            std::uint32_t want = 0;
            for (std::size_t i = 0; i < count; ++i) {
                want += static_cast<std::uint32_t>(ReferenceHueByte(in[3 * i + 2], in[3 * i + 1], in[3 * i]));
            }
            EXPECT_EQ(kernel.run(in.data(), count, columns.data()), want) << count;
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(columns[i], 7 + ReferenceHueByte(in[3 * i + 2], in[3 * i + 1], in[3 * i]))
                    << count << " at " << i;
            }
            EXPECT_TRUE(std::all_of(columns.begin() + static_cast<std::ptrdiff_t>(count), columns.end(),
                                    [](std::uint16_t c) { return c == 7; }))
                << count;
        }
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
