// The row kernels' builds against their plain builds: every width from 0 to
// 70 at every offset into a row of noise, with the bytes around the output
// left as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/pixel_rows.h"

namespace velmora::detail {
namespace {

// Checks each row kernel in two stages. The plain build is first compared value by value with the
// definition over a whole noise row, which earns it the role of reference; every build from
// AvailableBuilds must then give the same output vector for short and long rows alike. Output
// vectors are longer than the row and prefilled, so one vector comparison covers both the results
// and the untouched tail. ASSERT ends a test at its first mismatch, and the message carries the
// build, the length and, where it varies, the offset.
TEST(SwapRedBlueRow, EveryBuildMatchesThePlainSwap) {
    // A fixed seed makes the noise the same on every run, so a failing width and offset can be
    // reproduced.
    std::mt19937 random(7);
    std::vector<std::uint8_t> src(3 * 80);
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    // The plain build against the definition.
    std::vector<std::uint8_t> plain(src.size());
    SwapRedBlueRowPlain(src.data(), 80, plain.data());
    for (std::size_t x = 0; x < 80; ++x) {
        ASSERT_EQ(plain[3 * x], src[3 * x + 2]);
        ASSERT_EQ(plain[3 * x + 1], src[3 * x + 1]);
        ASSERT_EQ(plain[3 * x + 2], src[3 * x]);
    }
    for (const auto& build : AvailableBuilds(kSwapRedBlueRowBuilds)) {
        // Offsets count pixels here, so the input starts at byte 0, 3 or 6: the address shifts
        // while the channel order stays. The furthest read ends at pixel 2 + 70 = 72, inside the
        // 80 in src.
        for (std::size_t offset = 0; offset < 3; ++offset) {
            // Count 0 matters too: the vectors then hold only the 16 guard bytes, and a build must
            // leave them all alone.
            for (std::size_t count = 0; count <= 70; ++count) {
                // Guard bytes after the row catch a store past its end.
                std::vector<std::uint8_t> expected(3 * count + 16, 0xA5), got(3 * count + 16, 0xA5);
                SwapRedBlueRowPlain(src.data() + 3 * offset, count, expected.data());
                build.run(src.data() + 3 * offset, count, got.data());
                ASSERT_EQ(got, expected) << build.name << ": " << count << " pixels at offset " << offset;
            }
        }
    }
}

TEST(ChannelExtremes, EveryBuildMatchesThePlainExtremes) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> row(3 * 80);
    for (auto& b : row) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> high(80), low(80);
    ChannelExtremesPlain(row.data(), 80, high.data(), low.data());
    for (std::size_t x = 0; x < 80; ++x) {
        const std::uint8_t* p = row.data() + 3 * x;
        ASSERT_EQ(high[x], std::max({p[0], p[1], p[2]}));
        ASSERT_EQ(low[x], std::min({p[0], p[1], p[2]}));
    }
    for (const auto& build : AvailableBuilds(kChannelExtremesBuilds)) {
        for (std::size_t offset = 0; offset < 3; ++offset) {
            for (std::size_t count = 0; count <= 70; ++count) {
                // The two outputs get different fills, so their guard bytes can't be mistaken for
                // each other.
                std::vector<std::uint8_t> expectedHigh(count + 16, 0xA5), expectedLow(count + 16, 0x5A);
                std::vector<std::uint8_t> gotHigh(count + 16, 0xA5), gotLow(count + 16, 0x5A);
                ChannelExtremesPlain(row.data() + 3 * offset, count, expectedHigh.data(), expectedLow.data());
                build.run(row.data() + 3 * offset, count, gotHigh.data(), gotLow.data());
                ASSERT_EQ(gotHigh, expectedHigh) << build.name << ": " << count << " pixels at offset " << offset;
                ASSERT_EQ(gotLow, expectedLow) << build.name << ": " << count << " pixels at offset " << offset;
            }
        }
    }
}

TEST(ExpandGray, EveryBuildMatchesThePlainExpansion) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> gray(80);
    for (auto& b : gray) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> plain(3 * gray.size());
    ExpandGrayPlain(gray.data(), gray.size(), plain.data());
    for (std::size_t x = 0; x < gray.size(); ++x) {
        ASSERT_EQ(plain[3 * x], gray[x]);
        ASSERT_EQ(plain[3 * x + 1], gray[x]);
        ASSERT_EQ(plain[3 * x + 2], gray[x]);
    }
    for (const auto& build : AvailableBuilds(kExpandGrayBuilds)) {
        // Gray has one byte a pixel, so these offsets move the input by single bytes, unlike the
        // three-byte steps of the colour rows.
        for (std::size_t offset = 0; offset < 3; ++offset) {
            for (std::size_t count = 0; count <= 70; ++count) {
                // The output is three times the input's length: 70 gray bytes fill 210, with the
                // guard from byte 210 to 225.
                std::vector<std::uint8_t> expected(3 * count + 16, 0xA5), got(3 * count + 16, 0xA5);
                ExpandGrayPlain(gray.data() + offset, count, expected.data());
                build.run(gray.data() + offset, count, got.data());
                ASSERT_EQ(got, expected) << build.name << ": " << count << " pixels at offset " << offset;
            }
        }
    }
}

// Both extremes, into a separate row and in place over the first input with
// the second a few bytes on in the same row (how the erosion's doubling
// windows call it).
TEST(ByteExtremes, EveryBuildMatchesThePlainExtremes) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> a(110), b(110);
    for (auto& v : a) v = static_cast<std::uint8_t>(random());
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    // False asks for the smaller byte of each pair, true for the larger.
    for (const bool larger : {false, true}) {
        std::vector<std::uint8_t> plain(a.size());
        ByteExtremesPlain(a.data(), b.data(), a.size(), larger, plain.data());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(plain[i], larger ? std::max(a[i], b[i]) : std::min(a[i], b[i]));
        }
        for (const auto& build : AvailableBuilds(kByteExtremesBuilds)) {
            for (std::size_t count = 0; count <= 100; ++count) {
                std::vector<std::uint8_t> expected(count + 16, 0xA5), got(count + 16, 0xA5);
                ByteExtremesPlain(a.data(), b.data(), count, larger, expected.data());
                build.run(a.data(), b.data(), count, larger, got.data());
                ASSERT_EQ(got, expected) << build.name << ": " << count << " bytes";
                for (const std::size_t ahead : {1u, 8u, 33u}) {
                    // The second input must end inside the row: 33 ahead is tried up to count 77
                    // (77 + 33 = 110) and skipped from 78 on.
                    if (count + ahead > a.size()) continue;
                    // Both start as full copies of a, so the bytes from count on act as the guard.
                    // The expected values are computed from a itself, which is never overwritten.
                    std::vector<std::uint8_t> want(a), run(a);
                    for (std::size_t i = 0; i < count; ++i)
                        want[i] = larger ? std::max(a[i], a[i + ahead]) : std::min(a[i], a[i + ahead]);
                    // Output i + ahead lands on a byte that output i still needs as input. With 1
                    // ahead, writing byte 1 before byte 0 is computed would feed a result back in
                    // as input, so a build has to load such bytes before storing over them.
                    build.run(run.data(), run.data() + ahead, count, larger, run.data());
                    ASSERT_EQ(run, want) << build.name << ": " << count << " bytes in place, " << ahead << " ahead";
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora::detail
