#include "detection/colour.h"

#include <limits>

namespace velmora {

void MinMax(int a, int b, int c, int& min, int& max) {
    if (b < a) {
        max = c < a ? a : c;
        min = c > b ? b : c;
    } else {
        max = c < b ? b : c;
        min = c > a ? a : c;
    }
}

void RgbToHsv(int red, int green, int blue, int& hue, int& saturation, int& value) {
    int min = 0;
    int max = 0;
    MinMax(red, green, blue, min, max);
    value = max;
    const int delta = max - min;
    saturation = max == 0 ? 0 : delta * 255 / max;
    if (saturation == 0) {
        hue = 0;
        return;
    }
    // The first channel holding the maximum chooses the formula; where two
    // share it, both formulas agree (60, 300 or 180).
    if (max == red) {
        hue = (green - blue) * 60 / delta;
    } else if (max == green) {
        hue = (blue - red) * 60 / delta + 120;
    } else {
        hue = (red - green) * 60 / delta + 240;
    }
    if (hue < 0) hue += 360;
}

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t{number} * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Magnitudes: |product| <= 2^62 and |denominator| <= 2^31, so neither the
    // negation nor adding half the divisor can overflow.
    const std::int64_t p = product < 0 ? -product : product;
    const std::int64_t d = denominator < 0 ? -std::int64_t{denominator} : std::int64_t{denominator};
    const std::int64_t q = (p + d / 2) / d;  // halves away from zero
    const std::int64_t result = negative ? -q : q;
    if (result < std::numeric_limits<std::int32_t>::min() ||
        result > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(result);
}

}  // namespace velmora
