#pragma once
// Gray levels of a small area of a picture, read once, for the many disc
// counts of one refinement press. Internal to the refinement routines: an
// object lives only inside the routine that made it, so nothing carries over
// from one press to the next.

#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace velmora::detail {

class GrayWindow {
public:
    // The gray levels of columns x0 .. x1 of rows y0 .. y1, cut to the
    // picture, with per-row running sums. `picture` must outlive the window.
    GrayWindow(const Picture& picture, std::int64_t x0, std::int64_t y0, std::int64_t x1,
               std::int64_t y1);

    // CountBrightPixels(picture, X, Y, R), the same result and the same
    // failure, from the stored gray levels when the disc's visited pixels of
    // the picture lie in the window, otherwise from the picture.
    int count(int X, int Y, int R) const;

private:
    static constexpr std::int64_t kMaxRows = 2 * 64 + 1;  // discs of radius 64 at most

    // Half-widths of the disc's rows for radius R, dy = 0 .. R; kept for the
    // next count of the same radius.
    const std::vector<std::int64_t>& halfWidths(int R) const;

    const Picture& picture_;
    std::int64_t left_ = 0, top_ = 0;  // first column and row held
    std::int64_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> gray_;   // height_ rows of width_ gray levels
    std::vector<std::uint32_t> sums_;  // height_ rows of width_ + 1 running sums
    mutable int radius_ = 0;
    mutable std::vector<std::int64_t> halfWidths_;
};

}  // namespace velmora::detail
