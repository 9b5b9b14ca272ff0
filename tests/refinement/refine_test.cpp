/*
 * Checks the two steps that turn an estimated centre into a final centre and radius. RefineCentre
 * compares disc counts in a window around the estimate with the count at a reference position, and
 * EstimateRadius then counts around a centre at radii 10 to 30. Most tests feed these functions
 * made-up counts through a callable, so the choice rules are tested without pixels. Others use
 * uniform pictures with known counts, and the last test runs both steps on random pictures and
 * compares them with a slow reference count.
 */
#include "refinement/refine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "support/refinement_reference.h"

namespace velmora {
namespace {

// A disc count given by a table: `fallback` everywhere but at the listed
// positions. Records every call.
struct TableCount {
    // With the reference also listed at 100, unlisted window positions only tie with it and cannot
    // win.
    int fallback = 100;
    std::map<std::pair<int, int>, int> at;
    std::vector<std::array<int, 3>> calls;

    // The returned callable holds a pointer to this object, so the table must outlive it and must
    // not be moved while it is in use.
    DiscCount function() {
        return [this](int x, int y, int r) {
            calls.push_back({x, y, r});
            // A find, not operator[], which would insert a zero count for an unlisted position and
            // make it the smallest.
            const auto it = at.find({x, y});
            return it == at.end() ? fallback : it->second;
        };
    }
};

// From this centre the window spans x 42 to 58 and y 32 to 48, 8 pixels each way. The reference
// lies 10 left and 10 up, outside the window.
constexpr Point kCentre{50, 40};
constexpr std::pair<int, int> kReference{40, 30};

TEST(RefineCentre, TakesTheReferenceFirstThenColumnsOfTheWindow) {
    TableCount count;
    RefineCentre(count.function(), kCentre, 7);
    // One reference call plus 17 columns of 17 rows makes 290. Stopping here on a mismatch keeps
    // the indexing below in range.
    ASSERT_EQ(count.calls.size(), 1u + 17 * 17);
    EXPECT_EQ(count.calls[0], (std::array{40, 30, 7}));
    EXPECT_EQ(count.calls[1], (std::array{42, 32, 7}));
    EXPECT_EQ(count.calls[2], (std::array{42, 33, 7}));  // y is the inner loop
    // Index 18 is the first call of the second column: 1 for the reference plus 17 for column 42.
    EXPECT_EQ(count.calls[18], (std::array{43, 32, 7}));
    EXPECT_EQ(count.calls.back(), (std::array{58, 48, 7}));
}

struct RefineCase {
    const char* name;
    std::map<std::pair<int, int>, int> counts;  // the reference and window positions
    Point expected;
};
// The case's name, not its bytes (pointers and a map): test names stay the
// same from build to build.
void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class RefineChoice : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineChoice, PicksTheFirstSmallestBelowTheReference) {
    TableCount count;
    count.at = GetParam().counts;
    EXPECT_EQ(RefineCentre(count.function(), kCentre), GetParam().expected);
}

// The ties show that x decides before y: (44, 47) beats (56, 33) although its row is lower in the
// picture. The outside positions (59, 40) and (50, 49) lie one step past the last column 58 and
// the last row 48.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefineChoice,
    ::testing::Values(
        RefineCase{"SmallestWins", {{kReference, 100}, {{45, 44}, 60}, {{55, 36}, 50}}, {55, 36}},
        RefineCase{
            "TieGoesToSmallerX", {{kReference, 100}, {{56, 33}, 50}, {{44, 47}, 50}}, {44, 47}},
        RefineCase{"TieInOneColumnGoesToSmallerY",
                   {{kReference, 100}, {{47, 45}, 50}, {{47, 35}, 50}},
                   {47, 35}},
        RefineCase{"CornersOfTheWindowTakePart", {{kReference, 100}, {{58, 48}, 99}}, {58, 48}},
        RefineCase{
            "OutsideTheWindowDoesNot", {{kReference, 100}, {{59, 40}, 1}, {{50, 49}, 1}}, kCentre},
        // Nothing below the reference: the estimate stays where it was.
        RefineCase{"EqualToTheReferenceNeverWins", {{kReference, 100}}, kCentre},
        RefineCase{"NothingBelowTheReference", {{kReference, 20}, {{50, 40}, 30}}, kCentre}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefineCentre, UniformPictureKeepsTheEstimate) {
    // Every disc of one gray level counts n - 1: nothing beats the reference.
    Picture p(60, 60);
    p.fill(RGB(70, 70, 70));
    // The window positions tie with the reference at (20, 20), and a tie does not move the centre.
    EXPECT_EQ(RefineCentre(p, {30, 30}), (Point{30, 30}));
}

TEST(RefineCentre, ReferenceWithoutPixelsFails) {
    Picture p(60, 60);
    EXPECT_THROW(RefineCentre(p, {30, 0}), DivisionByZero);  // reference around row -10
    // An empty picture has no pixel under any disc, so the reference count fails wherever the
    // estimate lies.
    EXPECT_THROW(RefineCentre(Picture(), {30, 30}), DivisionByZero);
}

// Counts for the radii 10 to 30 in order.
using RadiusCounts = std::array<int, 21>;

struct RadiusCase {
    const char* name;
    RadiusCounts counts;
    int expected;
};
void PrintTo(const RadiusCase& c, std::ostream* os) { *os << c.name; }

class RadiusChoice : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(RadiusChoice, TakesTheLastRadiusAtMost450) {
    const RadiusCounts& counts = GetParam().counts;
    std::vector<std::pair<int, int>> log;
    // The table index is the radius less 10, so a radius outside 10 to 30 would read past the
    // array.
    const int r = EstimateRadius([&](int, int, int radius) { return counts[radius - 10]; }, kCentre,
                                 [&](int radius, int c) { log.emplace_back(radius, c); });
    EXPECT_EQ(r, GetParam().expected);
    ASSERT_EQ(log.size(), 21u);  // every radius is logged, in order
    for (int i = 0; i < 21; ++i) EXPECT_EQ(log[i], std::pair(10 + i, counts[i]));
}

// Gives `low` for radii from lowFrom to lowTo, both included, and `high` elsewhere. A range of 0
// to 0 matches no radius, so all 21 counts are `high`.
constexpr RadiusCounts Counts(int low, int high, int lowFrom, int lowTo) {
    RadiusCounts c{};
    for (int r = 10; r <= 30; ++r) c[r - 10] = (r >= lowFrom && r <= lowTo) ? low : high;
    return c;
}

// Radii 15 to 19 count 900 and are rejected, then 20 counts 400. A search that stopped at the
// first rejection would answer 14 instead of 20.
constexpr RadiusCounts LowUpTo14AndAt20() {
    RadiusCounts c = Counts(300, 900, 10, 14);
    c[20 - 10] = 400;
    return c;
}

// When no count is at most 450 the answer is 10, the same as if only the smallest radius had been
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadiusChoice,
    ::testing::Values(RadiusCase{"NoneAccepts", Counts(0, 451, 0, 0), 10},
                      RadiusCase{"AllAccept", Counts(0, 0, 10, 30), 30},
                      RadiusCase{"CountOf450Accepts", Counts(450, 451, 10, 23), 23},
                      RadiusCase{"CountOf451DoesNot", Counts(451, 450, 24, 30), 23},
                      RadiusCase{"LastAcceptingAfterAGap", LowUpTo14AndAt20(), 20},
                      RadiusCase{"OnlyTheLargest", Counts(17, 2809, 30, 30), 30}),
    [](const auto& info) { return std::string(info.param.name); });

// A centre left of the picture must reach the count unchanged, without clamping to the edge.
TEST(EstimateRadius, CountsAroundTheGivenCentre) {
    std::vector<Point> seen;
    EstimateRadius(
        [&](int x, int y, int) {
            seen.push_back({x, y});
            return 0;
        },
        {-1, 7});
    ASSERT_EQ(seen.size(), 21u);
    for (const Point& p : seen) EXPECT_EQ(p, (Point{-1, 7}));
}

// Each count is reported before the next radius is counted, so a throw at 13 leaves 10, 11 and 12
// logged and passes through to the caller.
TEST(EstimateRadius, FailureKeepsTheCountsReportedBefore) {
    std::vector<int> logged;
    const auto count = [](int, int, int radius) {
        if (radius == 13) throw DivisionByZero();
        return radius;
    };
    EXPECT_THROW(EstimateRadius(count, kCentre, [&](int radius, int) { logged.push_back(radius); }),
                 DivisionByZero);
    EXPECT_EQ(logged, (std::vector{10, 11, 12}));
}

TEST(EstimateRadius, UniformPicture) {
    // Uniform discs count n - 1: 436 for R = 12 accepts, 516 for R = 13 does not.
    Picture p(80, 80);
    p.fill(RGB(10, 200, 90));
    std::vector<int> counts;
    EXPECT_EQ(EstimateRadius(p, {40, 40}, [&](int, int c) { counts.push_back(c); }), 12);
    ASSERT_EQ(counts.size(), 21u);
    // 305 whole-number offsets lie strictly inside radius 10 and 2809 inside radius 30, each less
    // one here. Around (40, 40) even the largest disc stays within the 80 x 80 picture.
    EXPECT_EQ(counts.front(), 304);
    EXPECT_EQ(counts.back(), 2808);
}

// A press on a picture against the same press through the single-pixel
// count: the centre found, every radius count and the radius, or the same
// failure, for estimates inside, on and beyond every edge.
TEST(Press, OnAPictureAgreesWithTheSinglePixelCount) {
    std::mt19937 rng(5);
    const DiscCount* current = nullptr;
    for (const auto& [w, h] : {std::tuple{45, 40}, std::tuple{90, 26}, std::tuple{12, 70}}) {
        const Picture p = testing::RandomPicture(rng, w, h, 4);
        const DiscCount slow = [&p](int x, int y, int r) {
            return testing::ReferenceCount(p, x, y, r);
        };
        current = &slow;
        // The reference sits 10 rows above the estimate, so cy must go well past the bottom for it
        // to leave the picture too: at h = 40 the last cy is 62, which puts the reference on row
        // 52.
        for (int cy = -3; cy <= h + 22; cy += 5) {
            for (int cx = -12; cx <= w + 12; cx += 7) {
                const Point start{cx, cy};
                const std::string where = std::to_string(w) + " x " + std::to_string(h) + " at " +
                                          std::to_string(cx) + ", " + std::to_string(cy);
                Point want{};
                bool fails = false;
                try {
                    // The slow count runs first and decides whether the picture version must throw
                    // or must return the same centre.
                    want = RefineCentre(*current, start);
                } catch (const DivisionByZero&) {
                    fails = true;
                }
                if (fails) {
                    EXPECT_THROW(RefineCentre(p, start), DivisionByZero) << where;
                    continue;
                }
                // Both radius estimates below start from `want`, so a wrong centre ends the test
                // here.
                ASSERT_EQ(RefineCentre(p, start), want) << where;

                std::vector<int> wantLog, log;
                // The value -1 marks a failure: wantRadius keeps it when the slow count throws,
                // and the handler below sets it for the picture. Starting radius at -2 keeps the
                // two apart until a result is stored.
                int wantRadius = -1, radius = -2;
                try {
                    wantRadius =
                        EstimateRadius(*current, want, [&](int, int c) { wantLog.push_back(c); });
                } catch (const DivisionByZero&) {
                }
                try {
                    radius = EstimateRadius(p, want, [&](int, int c) { log.push_back(c); });
                } catch (const DivisionByZero&) {
                    radius = -1;
                }
                EXPECT_EQ(radius, wantRadius) << where;
                // After a failure the logs hold the counts reported before it, so both versions
                // must also fail at the same radius.
                ASSERT_EQ(log, wantLog) << where;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
