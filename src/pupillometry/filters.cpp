#include "pupillometry/filters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace velmora::pupillometry::detail {

namespace {

// One second-order (or first-order, with b2 = a2 = 0) section in direct
// form II transposed.
struct Section {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Butterworth low-pass by the bilinear transform with the cut-off prewarped.
std::vector<Section> ButterworthSections(int order, double cutoffHz, double rateHz) {
    const double k = std::tan(std::numbers::pi * cutoffHz / rateHz);
    std::vector<Section> sections;
    for (int i = 1; i <= order / 2; ++i) {
        // Analogue pole pair s^2 + d s + 1 with d = 2 sin((2i - 1) pi / (2n)).
        const double d = 2.0 * std::sin((2 * i - 1) * std::numbers::pi / (2.0 * order));
        const double norm = 1.0 / (1.0 + d * k + k * k);
        Section s;
        s.b0 = k * k * norm;
        s.b1 = 2.0 * s.b0;
        s.b2 = s.b0;
        s.a1 = 2.0 * (k * k - 1.0) * norm;
        s.a2 = (1.0 - d * k + k * k) * norm;
        sections.push_back(s);
    }
    if (order % 2 == 1) {
        Section s;
        s.b0 = k / (1.0 + k);
        s.b1 = s.b0;
        s.a1 = (k - 1.0) / (k + 1.0);
        sections.push_back(s);
    }
    return sections;
}

}  // namespace

std::vector<double> ZeroPhaseButterworthKernel(int order, double cutoffHz, double rateHz) {
    if (order < 1 || order > 8 || !(cutoffHz > 0) || !(rateHz > 2 * cutoffHz))
        throw std::invalid_argument("Butterworth low-pass: order 1..8 and 0 < cut-off < rate / 2");
    // The causal impulse response, until it has died away. Its slowest pole
    // decays by exp(-sin(pi / 2n) * 2 pi fc / rate) a sample; 40 of those
    // time constants leave less than 1e-17.
    const double decay = std::sin(std::numbers::pi / (2.0 * order)) * 2.0 * std::numbers::pi *
                         cutoffHz / rateHz;
    const auto length = static_cast<std::size_t>(std::ceil(40.0 / decay)) + 8;
    std::vector<Section> sections = ButterworthSections(order, cutoffHz, rateHz);
    std::vector<double> h(length);
    for (std::size_t n = 0; n < length; ++n) {
        double x = n == 0 ? 1.0 : 0.0;
        for (Section& s : sections) x = s.step(x);
        h[n] = x;
    }
    // Drop the tail below 1e-7 of the peak (the autocorrelation's tail is
    // then far below the cut below) before the quadratic step.
    double peak = 0;
    for (double v : h) peak = std::max(peak, std::abs(v));
    std::size_t used = length;
    while (used > 1 && std::abs(h[used - 1]) < 1e-7 * peak) --used;
    h.resize(used);
    // Forwards then backwards = convolution with the response's
    // autocorrelation. Its tail oscillates, so it is cut after the last
    // weight that matters, not at the first small one.
    std::vector<double> kernel(used);
    for (std::size_t lag = 0; lag < used; ++lag) {
        double sum = 0;
        for (std::size_t n = 0; n + lag < used; ++n) sum += h[n] * h[n + lag];
        kernel[lag] = sum;
    }
    std::size_t keep = used;
    while (keep > 1 && std::abs(kernel[keep - 1]) < 1e-5 * kernel[0]) --keep;
    kernel.resize(keep);
    double total = kernel[0];
    for (std::size_t lag = 1; lag < kernel.size(); ++lag) total += 2.0 * kernel[lag];
    for (double& w : kernel) w /= total;
    return kernel;
}

double MedianInPlace(std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return 0.5 * (lower + upper);
}

MedianMad MedianAndMad(std::vector<double>& values, std::vector<double>& scratch) {
    MedianMad out;
    out.median = MedianInPlace(values);
    scratch.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scratch[i] = std::abs(values[i] - out.median);
    out.mad = MedianInPlace(scratch);
    return out;
}

}  // namespace velmora::pupillometry::detail
