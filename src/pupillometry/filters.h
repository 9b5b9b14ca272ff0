#pragma once
// Building blocks of the clean pupil-size signal: zero-phase low-pass
// kernels and robust statistics. Standard library only; exposed for the
// tests.

#include <vector>

namespace velmora::pupillometry::detail {

// The impulse response of running a digital Butterworth low-pass of the
// given order (1..8) and cut-off forwards and then backwards over a signal
// sampled at rateHz (what filtfilt does), as a symmetric kernel: element k is
// the weight of the samples k steps before and after. Truncated where the
// weights fall below 1e-5 of the centre weight (a part in a hundred
// thousand of a radius: far below any detector's resolution) and normalised to a sum of 1
// over both sides (so a constant passes unchanged).
std::vector<double> ZeroPhaseButterworthKernel(int order, double cutoffHz, double rateHz);

// Median of the values (reordered in place); NaN when empty. An even count
// gives the mean of the two middle values.
double MedianInPlace(std::vector<double>& values);

struct MedianMad {
    double median = 0;
    double mad = 0;  // median absolute deviation from the median (unscaled)
};
// Reorders the values and overwrites `scratch`.
MedianMad MedianAndMad(std::vector<double>& values, std::vector<double>& scratch);

}  // namespace velmora::pupillometry::detail
