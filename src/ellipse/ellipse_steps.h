#pragma once
// The picture-level steps of the second pupil method, exposed for the tests.

#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace velmora::ellipse_detail {

// One byte a pixel, rows top-down, no padding.
struct GrayImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    void resize(int w, int h) {
        width = w;
        height = h;
        pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * width;
    }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }
};

// Reduction factor of the working copy: 1 for small pictures, 2 from a
// shorter side of 200, more while the copy would exceed about 1.6 million
// pixels.
int WorkingFactor(int width, int height);

// Step 1: darkness picture: the largest of blue, green and red of each pixel,
// averaged over factor x factor blocks (the picture's remainder rows and
// columns dropped). Output size: width / factor x height / factor.
void DarknessImage(const Picture& picture, int factor, GrayImage& out);

// Grayscale erosion (isMax false) or dilation (isMax true) with a
// (2k + 1) x (2k + 1) square, clamped at the borders.
void MinMaxFilter(const GrayImage& in, GrayImage& out, GrayImage& scratch, int k, bool isMax);

// Step 2: glints (small bright spots: the top-hat, picture minus its opening
// with an 11 x 11 square, compact, at most 10 pixels across) replaced by the opening. `mask` gets
// 255 on glint pixels, 0 elsewhere. Returns the number of glint pixels.
int RemoveGlints(GrayImage& image, GrayImage& mask, GrayImage& scratch1, GrayImage& scratch2);

// Step 2, second half: a 5 x 5 closing (removes dark lines and specks at
// most 4 pixels wide: lashes, pores; a disc 5 pixels across stays).
void CloseSmall(GrayImage& image, GrayImage& scratch1, GrayImage& scratch2);

// Noise level: the standard deviation a Gaussian noise would need to give the
// median absolute difference of horizontal neighbours.
double NoiseLevel(const GrayImage& image);

// Bilinear sample, coordinates clamped into the image.
float Sample(const GrayImage& image, float x, float y);

}  // namespace velmora::ellipse_detail
