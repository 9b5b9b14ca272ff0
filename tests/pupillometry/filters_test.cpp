/*
 * Checks the smoothing kernel and the median helpers against values worked out independently. The
 * kernel tests turn the returned weights back into a frequency response and compare it with the
 * closed-form curve, so they hold however the weights are computed. Others bound the kernel's
 * length, the arguments it refuses and the medians of odd, even and empty input.
 */
#include "pupillometry/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace velmora::pupillometry::detail {
namespace {

// The kernel's gain at frequency f.
double Gain(const std::vector<double>& kernel, double f, double rate) {
    double g = kernel[0];
    // The kernel holds only the centre weight and one side; each later weight stands for both +k
    // and -k, hence the factor 2 and a purely real sum.
    for (std::size_t k = 1; k < kernel.size(); ++k)
        g += 2.0 * kernel[k] * std::cos(2.0 * std::numbers::pi * f * static_cast<double>(k) / rate);
    return g;
}

// A Butterworth low-pass made by the bilinear transform, run forwards and
// backwards: |H(f)|^2 = 1 / (1 + (tan(pi f / rate) / tan(pi fc / rate))^(2n)).
double ExpectedGain(int order, double cutoff, double rate, double f) {
    const double x = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * cutoff / rate);
    // At the cutoff x is 1, so the gain is 0.5 for every order.
    return 1.0 / (1.0 + std::pow(x, 2 * order));
}

TEST(ZeroPhaseButterworthKernel, GainFollowsTheButterworthCurve) {
    struct Case {
        int order;
        double cutoff, rate;
    };
    const Case cases[] = {
        {1, 16, 100},  // the trend line
        {4, 4, 1000},  // the final smoothing
        {2, 10, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.cutoff << " Hz at " << c.rate);
        const std::vector<double> kernel = ZeroPhaseButterworthKernel(c.order, c.cutoff, c.rate);
        EXPECT_NEAR(Gain(kernel, 0, c.rate), 1.0, 1e-12);
        // The highest probe is 48 Hz at a rate of 100, still below the 50 Hz where the tangent
        // diverges.
        for (double f : {0.5 * c.cutoff, c.cutoff, 2 * c.cutoff, 3 * c.cutoff})
            EXPECT_NEAR(Gain(kernel, f, c.rate), ExpectedGain(c.order, c.cutoff, c.rate, f), 1e-4) << f << " Hz";
    }
}

TEST(ZeroPhaseButterworthKernel, FinalSmoothingReachesAboutASecond) {
    // Its length is part of the stream's lookahead.
    const std::vector<double> kernel = ZeroPhaseButterworthKernel(4, 4, 1000);
    // One-sided length: 1000 weights at 1000 Hz span one second each way.
    EXPECT_GT(kernel.size(), 1000u);
    EXPECT_LT(kernel.size(), 1300u);
}

TEST(ZeroPhaseButterworthKernel, RejectsImpossibleFilters) {
    EXPECT_THROW(ZeroPhaseButterworthKernel(0, 4, 1000), std::invalid_argument);
    EXPECT_THROW(ZeroPhaseButterworthKernel(9, 4, 1000), std::invalid_argument);
    EXPECT_THROW(ZeroPhaseButterworthKernel(4, 0, 1000), std::invalid_argument);
    // A cutoff of exactly half the rate is refused too.
    EXPECT_THROW(ZeroPhaseButterworthKernel(4, 500, 1000), std::invalid_argument);
    EXPECT_THROW(ZeroPhaseButterworthKernel(4, NAN, 1000), std::invalid_argument);
}

TEST(MedianAndMad, OddEvenAndEmpty) {
    std::vector<double> scratch;
    std::vector<double> odd = {100, 3, 1, 4, 2};
    const MedianMad a = MedianAndMad(odd, scratch);
    EXPECT_EQ(a.median, 3);
    EXPECT_EQ(a.mad, 1);  // deviations 97, 0, 2, 1, 1
    std::vector<double> even = {4, 1, 3, 2};
    // Sorted 1, 2, 3, 4: the two middle values are averaged.
    EXPECT_EQ(MedianInPlace(even), 2.5);
    std::vector<double> empty;
    EXPECT_TRUE(std::isnan(MedianInPlace(empty)));
}

}  // namespace
}  // namespace velmora::pupillometry::detail
