#pragma once
// The integer colour model of stage 1.

#include <cstdint>

namespace velmora {

// Smallest and largest of three integers.
void MinMax(int a, int b, int c, int& min, int& max);

// Integer HSV: hue 0..359 (red 0, green 120, blue 240), saturation and value
// 0..255. Every division truncates toward zero.
void RgbToHsv(int red, int green, int blue, int& hue, int& saturation, int& value);

// number * numerator / denominator on a 64-bit product, rounded to nearest,
// a half away from zero; -1 when denominator is 0 or the result does not fit.
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

// The hue byte of a hue 0..359: MulDiv(hue, 255, 359).
inline int HueByte(int hue) { return (hue * 255 + 179) / 359; }

}  // namespace velmora
