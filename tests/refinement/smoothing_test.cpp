#include "refinement/smoothing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pixel_rows.h"
#include "support/refinement_reference.h"
#include "refinement/smoothing_kernels.h"

namespace velmora {
namespace {

using testing::RandomPicture;
using testing::ReferenceSmooth;

constexpr Colour kWhite = 0x00FFFFFFu;

// The gray value written into pixel (x, y), checking that it is gray.
int GrayAt(const Picture& p, int x, int y) {
    const Colour c = p.pixel(x, y);
    EXPECT_EQ(GetRValue(c), GetGValue(c)) << "at " << x << ", " << y;
    EXPECT_EQ(GetRValue(c), GetBValue(c)) << "at " << x << ", " << y;
    return GetRValue(c);
}

bool IsBorder(const Picture& p, int x, int y) {
    return x == 0 || y == 0 || x == p.width() - 1 || y == p.height() - 1;
}

TEST(SmoothPicture, ThreeByThreeWritesOnlyTheCentre) {
    Picture source(3, 3);
    unsigned sum = 0;
    for (int i = 0; i < 27; ++i) {
        source.bytes()[i] = static_cast<std::uint8_t>(i * 9 + 7);
        sum += source.bytes()[i];
    }
    Picture destination;
    SmoothPicture(source, destination);
    ASSERT_EQ(destination.width(), 3);
    ASSERT_EQ(destination.height(), 3);
    EXPECT_EQ(GrayAt(destination, 1, 1), static_cast<int>(sum / 27));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            if (x != 1 || y != 1) {
                EXPECT_EQ(destination.pixel(x, y), kWhite);
            }
        }
    }
}

// Sources too narrow or too low for an interior, and empty ones: the new
// destination takes the size and the 24-bit format and stays white.
class SmoothTooSmall : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(SmoothTooSmall, SizesTheDestinationAndWritesNothing) {
    const auto [w, h] = GetParam();
    Picture source(w, h);
    source.fill(0x00102030u);
    Picture destination;
    SmoothPicture(source, destination);
    EXPECT_EQ(destination.width(), w);
    EXPECT_EQ(destination.height(), h);
    EXPECT_EQ(destination.pixelFormat(), PixelFormat::Bit24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(destination.pixel(x, y), kWhite);
    }
    // In place it changes nothing at all.
    Picture same = source;
    SmoothPicture(same, same);
    EXPECT_EQ(same, source);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmoothTooSmall,
                         ::testing::Values(std::tuple{0, 0}, std::tuple{0, 5}, std::tuple{5, 0},
                                           std::tuple{1, 1}, std::tuple{2, 2}, std::tuple{1, 7},
                                           std::tuple{7, 1}, std::tuple{2, 9}, std::tuple{9, 2}));

TEST(SmoothPicture, OneColourGivesItsGrayLevel) {
    for (const Colour c : {0x00000000u, 0x00FFFFFFu, 0x00010203u, 0x00FF0000u, 0x0000FE01u,
                           0x00805A3Cu}) {
        Picture source(6, 5);
        source.fill(c);
        Picture destination;
        SmoothPicture(source, destination);
        for (int y = 1; y < 4; ++y) {
            for (int x = 1; x < 5; ++x) EXPECT_EQ(GrayAt(destination, x, y), GrayLevel(c)) << c;
        }
    }
}

// The 4 x 3 picture: all black but for a white pixel (0, 1) on the border.
class SmoothFourByThree : public ::testing::Test {
protected:
    SmoothFourByThree() : picture(4, 3) {
        picture.fill(0);
        picture.setPixel(0, 1, kWhite);
    }
    Picture picture;
};

TEST_F(SmoothFourByThree, IntoANewDestination) {
    Picture destination;
    SmoothPicture(picture, destination);
    EXPECT_EQ(GrayAt(destination, 1, 1), 28);
    EXPECT_EQ(GrayAt(destination, 2, 1), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            if (IsBorder(destination, x, y)) {
                EXPECT_EQ(destination.pixel(x, y), kWhite);
            }
        }
    }
}

TEST_F(SmoothFourByThree, InPlaceReadsItsOwnResults) {
    const Picture before = picture;
    SmoothPicture(picture, picture);
    EXPECT_EQ(GrayAt(picture, 1, 1), 28);
    EXPECT_EQ(GrayAt(picture, 2, 1), 3);  // (3 * 28) div 27
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            if (IsBorder(picture, x, y)) {
                EXPECT_EQ(picture.pixel(x, y), before.pixel(x, y));
            }
        }
    }
}

TEST(SmoothPicture, TheDestinationKeepsItsSharedAreaOnResize) {
    // Larger than the source: the top-left 4 x 3 stays, so the border keeps
    // the old colour. Smaller: the new area is white.
    Picture source(4, 3);
    source.fill(0);
    Picture larger(6, 5, PixelFormat::Device);
    larger.fill(0x00112233u);
    SmoothPicture(source, larger);
    EXPECT_EQ(larger.pixelFormat(), PixelFormat::Bit24);
    EXPECT_EQ(larger.width(), 4);
    EXPECT_EQ(larger.height(), 3);
    EXPECT_EQ(larger.pixel(0, 0), 0x00112233u);
    EXPECT_EQ(larger.pixel(3, 2), 0x00112233u);

    Picture smaller(2, 2);
    smaller.fill(0x00112233u);
    SmoothPicture(source, smaller);
    EXPECT_EQ(smaller.pixel(1, 0), 0x00112233u);
    EXPECT_EQ(smaller.pixel(3, 0), kWhite);
    EXPECT_EQ(smaller.pixel(0, 2), kWhite);
}

TEST(SmoothPicture, RepeatedInPlacePassesKeepSmoothing) {
    std::mt19937 rng(7);
    const Picture original = RandomPicture(rng, 12, 9);
    Picture filtered;
    SmoothPicture(original, filtered);
    Picture once = filtered;
    SmoothPicture(once, once);
    Picture twice = once;
    SmoothPicture(twice, twice);
    EXPECT_NE(once, filtered);
    EXPECT_NE(twice, once);
    // Filtering the original again starts over, whatever the destination held.
    SmoothPicture(original, twice);
    EXPECT_EQ(twice, filtered);
    // In place is a running filter, not a filter of a copy.
    Picture ofCopy;
    SmoothPicture(Picture(filtered), ofCopy);
    EXPECT_NE(ofCopy, once);
}

// The fast filter against the plain one, separate and in place, on random
// pictures of many shapes (including narrow strips and sizes that are not a
// multiple of any vector width).
TEST(SmoothPicture, AgreesWithThePlainFilter) {
    std::mt19937 rng(2024);
    for (int h = 1; h <= 13; ++h) {
        for (int w : {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 64, 101}) {
            const Picture source = RandomPicture(rng, w, h);
            Picture fast;
            Picture slow;
            SmoothPicture(source, fast);
            ReferenceSmooth(source, slow);
            ASSERT_EQ(fast, slow) << w << " x " << h;

            // In place, from the colour source and then again on the gray result.
            Picture fastInPlace = source;
            Picture slowInPlace = source;
            for (int pass = 0; pass < 3; ++pass) {
                SmoothPicture(fastInPlace, fastInPlace);
                ReferenceSmooth(slowInPlace, slowInPlace);
                ASSERT_EQ(fastInPlace, slowInPlace) << w << " x " << h << " in place, pass " << pass;
            }
        }
    }
}

// Every build of the filter (plain and, where the processor runs it, AVX2)
// against the plain transcription, on every width from 1 to 70 (all vector
// tails, odd row lengths in bytes) and several heights, into a new picture,
// into one holding other pixels, and in place pass after pass.
TEST(SmoothPicture, EveryBuildAgreesWithThePlainFilterOnEveryNarrowWidth) {
    for (const auto& kernel : detail::SmoothingKernels()) {
        std::mt19937 rng(99);
        for (int w = 1; w <= 70; ++w) {
            for (int h : {1, 2, 3, 4, 6, 11}) {
                const Picture source = RandomPicture(rng, w, h, w % 3 == 0 ? 4 : 0);
                Picture fast;
                Picture slow;
                kernel.run(source, fast);
                ReferenceSmooth(source, slow);
                ASSERT_EQ(fast, slow) << kernel.name << " " << w << " x " << h;

                Picture fastOver = RandomPicture(rng, w + 2, h + 1);
                Picture slowOver = fastOver;
                kernel.run(source, fastOver);
                ReferenceSmooth(source, slowOver);
                ASSERT_EQ(fastOver, slowOver) << kernel.name << " " << w << " x " << h;

                Picture fastInPlace = source;
                Picture slowInPlace = source;
                for (int pass = 0; pass < 3; ++pass) {
                    kernel.run(fastInPlace, fastInPlace);
                    ReferenceSmooth(slowInPlace, slowInPlace);
                    ASSERT_EQ(fastInPlace, slowInPlace)
                        << kernel.name << " " << w << " x " << h << " in place, pass " << pass;
                }
            }
        }
    }
}

// In place, several passes in a row, with every build: each width from 1 to
// 70 and each height from 1 to 12 (the pass may take the rows several at a
// time, so every count of leftover rows and every short row shows), from a
// colour picture and from a gray one as "+" meets it after the filter.
TEST(SmoothPicture, EveryBuildAgreesInPlacePassAfterPass) {
    for (const auto& kernel : detail::SmoothingKernels()) {
        std::mt19937 rng(313);
        for (int w = 1; w <= 70; ++w) {
            for (int h = 1; h <= 12; ++h) {
                const Picture colour = RandomPicture(rng, w, h, (w + h) % 4 == 0 ? 3 : 0);
                Picture gray;
                ReferenceSmooth(colour, gray);
                for (const Picture& start : {colour, gray}) {
                    Picture fast = start;
                    Picture slow = start;
                    for (int pass = 0; pass < 4; ++pass) {
                        kernel.run(fast, fast);
                        ReferenceSmooth(slow, slow);
                        ASSERT_EQ(fast, slow) << kernel.name << " " << w << " x " << h
                                              << " in place, pass " << pass;
                    }
                }
            }
        }
    }
}

// The same on larger pictures: many groups of rows, heights leaving each
// count of rows over, rows far longer than a vector, bright pictures near
// the largest sums, and rows too long for a 16-bit column count.
TEST(SmoothPicture, EveryBuildAgreesInPlaceOnLargePictures) {
    for (const auto& kernel : detail::SmoothingKernels()) {
        std::mt19937 rng(17);
        for (const auto& [w, h] : {std::pair{154, 74}, std::pair{97, 19}, std::pair{200, 20},
                                   std::pair{71, 21}, std::pair{333, 22}, std::pair{640, 480},
                                   std::pair{1031, 23}, std::pair{32768, 4},
                                   std::pair{32770, 5}}) {
            Picture colour = RandomPicture(rng, w, h);
            Picture bright = colour;
            for (std::size_t i = 0; i < bright.bytes().size(); ++i) {
                if (i % 7 != 0) bright.bytes()[i] = static_cast<std::uint8_t>(249 + i % 7);
            }
            Picture gray;
            ReferenceSmooth(colour, gray);
            for (const Picture& start : {colour, bright, gray}) {
                Picture fast = start;
                Picture slow = start;
                for (int pass = 0; pass < 3; ++pass) {
                    kernel.run(fast, fast);
                    ReferenceSmooth(slow, slow);
                    ASSERT_EQ(fast, slow) << kernel.name << " " << w << " x " << h
                                          << " in place, pass " << pass;
                }
            }
        }
    }
}

// Wide rows, and the largest sums: all-white and near-white pictures reach
// 6885, where an inexact division or a 16-bit overflow would show.
TEST(SmoothPicture, EveryBuildAgreesOnWideAndBrightPictures) {
    for (const auto& kernel : detail::SmoothingKernels()) {
        std::mt19937 rng(5);
        for (const auto& [w, h] : {std::pair{257, 5}, std::pair{1001, 4}, std::pair{4099, 3}}) {
            Picture source = RandomPicture(rng, w, h);
            for (std::size_t i = 0; i < source.bytes().size(); ++i) {
                if (i % 5 != 0) source.bytes()[i] = static_cast<std::uint8_t>(250 + i % 6);
            }
            for (const Picture& s : {source, Picture(w, h)}) {
                Picture fast;
                Picture slow;
                kernel.run(s, fast);
                ReferenceSmooth(s, slow);
                ASSERT_EQ(fast, slow) << kernel.name << " " << w << " x " << h;
                Picture fastInPlace = s;
                Picture slowInPlace = s;
                kernel.run(fastInPlace, fastInPlace);
                ReferenceSmooth(slowInPlace, slowInPlace);
                ASSERT_EQ(fastInPlace, slowInPlace) << kernel.name << " " << w << " x " << h;
            }
        }
    }
}

// The shared row kernels on their own: byte sums of a row and the spreading
// of gray values to three bytes, at every length up to 70 and from every
// start within a pixel, touching no byte past the row.
TEST(PixelRows, Avx2BuildsMatchThePlainOnes) {
#ifdef VELMORA_X86_AVX2
    if (!detail::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(11);
    for (std::size_t count = 0; count <= 70; ++count) {
        for (std::size_t offset = 0; offset < 3; ++offset) {
            std::vector<std::uint8_t> row(offset + 3 * count);
            for (auto& b : row) b = static_cast<std::uint8_t>(rng());
            std::vector<std::uint16_t> plain(count + 1, 0xBEEF), avx2(count + 1, 0xBEEF);
            detail::PixelSumsPlain(row.data() + offset, count, plain.data());
            detail::PixelSumsAvx2(row.data() + offset, count, avx2.data());
            ASSERT_EQ(avx2, plain) << count << " + " << offset;
            for (std::size_t x = 0; x < count; ++x) {
                const std::uint8_t* p = row.data() + offset + 3 * x;
                ASSERT_EQ(plain[x], p[0] + p[1] + p[2]);
            }

            std::vector<std::uint8_t> gray(count);
            for (auto& g : gray) g = static_cast<std::uint8_t>(rng());
            std::vector<std::uint8_t> outPlain(offset + 3 * count + 4, 0x5A);
            std::vector<std::uint8_t> outAvx2 = outPlain;
            detail::ExpandGrayPlain(gray.data(), count, outPlain.data() + offset);
            detail::ExpandGrayAvx2(gray.data(), count, outAvx2.data() + offset);
            ASSERT_EQ(outAvx2, outPlain) << count << " + " << offset;
            for (std::size_t x = 0; x < count; ++x) {
                for (int k = 0; k < 3; ++k) ASSERT_EQ(outPlain[offset + 3 * x + k], gray[x]);
            }
        }
    }
#else
    GTEST_SKIP() << "no AVX2 build here";
#endif
}

}  // namespace
}  // namespace velmora
