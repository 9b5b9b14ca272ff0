/*
 * Checks the integer colour arithmetic behind the hue picture against hand-worked tables and,
 * where the input range is small enough, against every input. The tests share no state and can run
 * in any order, but their subjects build on each other. The hue range 0 to 359 that the sweep over
 * RgbToHsv establishes is the range the HueByte test walks. HueByte is in turn compared with
 * MulDiv, whose rounding has its own table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <ostream>

#include "detection/colour.h"

namespace velmora {
namespace {

TEST(MinMax, GivesTheTrueExtremesWhateverTheOrder) {
    const std::array<int, 3> triples[] = {
        {1, 2, 3}, {5, 5, 1}, {5, 1, 1}, {7, 7, 7}, {-4, 0, 9}, {INT_MIN, INT_MAX, 0},
    };
    for (std::array<int, 3> t : triples) {
        // next_permutation returns false after the descending order, so only a sorted start visits
        // every distinct order: three for {5, 5, 1}, one for {7, 7, 7}.
        std::sort(t.begin(), t.end());
        do {
            // 12345 occurs in no triple, so an output that MinMax leaves unwritten fails.
            int min = 12345;
            int max = 12345;
            MinMax(t[0], t[1], t[2], min, max);
            EXPECT_EQ(min, *std::min_element(t.begin(), t.end())) << t[0] << "," << t[1] << "," << t[2];
            EXPECT_EQ(max, *std::max_element(t.begin(), t.end())) << t[0] << "," << t[1] << "," << t[2];
        } while (std::next_permutation(t.begin(), t.end()));
    }
}

struct HsvCase {
    int red, green, blue;
    int hue, saturation, value;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of HsvCase.
void PrintTo(const HsvCase& c, std::ostream* os) {
    *os << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

class RgbToHsvExamples : public ::testing::TestWithParam<HsvCase> {};

TEST_P(RgbToHsvExamples, GiveTheirHueSaturationAndValue) {
    const HsvCase c = GetParam();
    int hue = -99;
    int saturation = -99;
    int value = -99;
    RgbToHsv(c.red, c.green, c.blue, hue, saturation, value);
    EXPECT_EQ(hue, c.hue);
    EXPECT_EQ(saturation, c.saturation);
    EXPECT_EQ(value, c.value);
}

// Worked example for (120, 60, 30): the spread is 120 - 30 = 90, so saturation is 90 * 255 / 120 =
// 191.25, cut to 191, and hue is 60 * (60 - 30) / 90 = 20.
INSTANTIATE_TEST_SUITE_P(
    Colours, RgbToHsvExamples,
    ::testing::Values(
        // The primaries and secondaries.
        HsvCase{255, 0, 0, 0, 255, 255}, HsvCase{255, 255, 0, 60, 255, 255},
        HsvCase{0, 255, 0, 120, 255, 255}, HsvCase{0, 255, 255, 180, 255, 255},
        HsvCase{0, 0, 255, 240, 255, 255}, HsvCase{255, 0, 255, 300, 255, 255},
        // Mixed colours; saturation drops the fraction (127.5 gives 127).
        HsvCase{120, 60, 30, 20, 191, 120}, HsvCase{30, 60, 120, 220, 191, 120},
        HsvCase{200, 100, 150, 330, 127, 200},
        // Near red the hue quotient truncates toward zero: -0.6 gives 0, -1.2 gives 359.
        HsvCase{200, 100, 101, 0, 127, 200}, HsvCase{200, 100, 102, 359, 127, 200},
        // The faintest colour is fully saturated; grays have no hue.
        HsvCase{1, 0, 0, 0, 255, 1}, HsvCase{100, 100, 100, 0, 0, 100},
        HsvCase{0, 0, 0, 0, 0, 0}, HsvCase{255, 255, 255, 0, 0, 255},
        // Two channels share the maximum.
        HsvCase{90, 90, 10, 60, 226, 90}, HsvCase{90, 10, 90, 300, 226, 90},
        HsvCase{10, 90, 90, 180, 226, 90}));

// Every input of 0 to 255 a channel, against the properties the rest of the
// program relies on.
TEST(RgbToHsv, EveryByteTripleStaysInRange) {
    int failures = 0;
    // The sweep ends after the first red level with a failure, since a broken formula would
    // otherwise fail millions of times.
    for (int r = 0; r < 256 && failures == 0; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                int hue = -1;
                int saturation = -1;
                int value = -1;
                RgbToHsv(r, g, b, hue, saturation, value);
                const int max = std::max({r, g, b});
                const int min = std::min({r, g, b});
                const bool gray = min == max;
                // Saturation may be 0 for grays only: even the weakest spread, 1 at maximum 255,
                // gives 1 * 255 / 255 = 1.
                bool ok = hue >= 0 && hue <= 359 && value == max && saturation >= 0 &&
                          saturation <= 255 && (saturation == 0) == gray && (!gray || hue == 0) &&
                          (min != 0 || max == 0 || saturation == 255);
                // On a tie either channel may be taken as the maximum, and both must give the same
                // hue: for red and green, 0 + 60 from red and 120 - 60 from green.
                if (!gray && r == g && r == max) ok = ok && hue == 60;
                if (!gray && r == b && r == max) ok = ok && hue == 300;
                if (!gray && g == b && g == max) ok = ok && hue == 180;
                if (!ok && ++failures <= 5) {
                    ADD_FAILURE() << "rgb(" << r << ", " << g << ", " << b << ") gives hue " << hue
                                  << ", saturation " << saturation << ", value " << value;
                }
            }
}

// A want of -1 is ambiguous: it marks failure, but is also the proper result of -1 * 1 / 2, which
// is -0.5 rounded away from zero.
struct MulDivCase {
    std::int32_t number, numerator, denominator, want;
};

TEST(MulDiv, RoundsHalvesAwayFromZeroAndGivesMinusOneOnFailure) {
    const MulDivCase cases[] = {
        {1, 1, 2, 1},        {-1, 1, 2, -1},     {3, 1, 2, 2},       {5, 1, -2, -3},
        {5, -1, -2, 3},      {1, 1, 3, 0},       {2, 1, 3, 1},       {-2, 1, 3, -1},
        {7, 0, 5, 0},        {7, 5, 0, -1},      // divisor 0
        {INT_MAX, 2, 1, -1},                     // does not fit 32 bits
        {INT_MIN, -1, 1, -1},                    // 2^31 does not fit either
        {INT_MIN, 1, 1, INT_MIN},                // ... but -2^31 does
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},    // the product needs 62 bits
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
    };
    for (const MulDivCase& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.want)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(HueByte, ScalesTheHueOntoAByteAsMulDivDoes) {
    // For example 30 * 255 / 359 = 21.3 gives 21, and 357 * 255 / 359 = 253.6 gives 254.
    const std::pair<int, int> table[] = {{0, 0},     {1, 1},     {2, 1},     {30, 21},  {60, 43},
                                         {90, 64},   {120, 85},  {180, 128}, {240, 170},
                                         {300, 213}, {330, 234}, {357, 254}, {358, 254},
                                         {359, 255}};
    for (auto [hue, want] : table) EXPECT_EQ(HueByte(hue), want) << hue;

    std::array<bool, 256> seen{};
    for (int hue = 0; hue <= 359; ++hue) {
        const int b = HueByte(hue);
        ASSERT_EQ(b, MulDiv(hue, 255, 359)) << hue;
        // This has to be an ASSERT, because b indexes seen on the next line.
        ASSERT_TRUE(b >= 0 && b <= 255) << hue;
        seen[static_cast<std::size_t>(b)] = true;
    }
    // 360 hues share 256 bytes, so some coincide (1 and 2 both give 1), but a step of 255 / 359 is
    // below 1 and skips none.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);  // every byte value occurs
}

}  // namespace
}  // namespace velmora
