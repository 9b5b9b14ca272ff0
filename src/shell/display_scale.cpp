#include "shell/display_scale.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The panel layout's margins: between two slots and between the panels;
// around a panel's contents and right of GroupBox1; under GroupBox3 (frame
// and title bar included).
constexpr int kGap = 10;
constexpr int kMargin = 15;
constexpr int kBottom = 55;

// The largest n in [1, limit] for which fits(n) holds, or 1 when none does
// (fits grows false with n).
int LargestFitting(int limit, const std::function<bool(int)>& fits) {
    int lo = 1, hi = std::max(limit, 1);
    if (!fits(lo)) return 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

QSize LayoutWindowSize(QSize slot, const LayoutAnchors& a) {
    const int w = slot.width(), h = slot.height();
    // GroupBox1: two slots side by side, or the buttons when they are wider.
    const int groupBox1Width = std::max(a.image2.x() + w + kGap + w + kMargin, a.button3Right + kMargin);
    const int groupBox1Height = a.image2.y() + h + kGap + h + kMargin;
    const int groupBox3Height = std::max(a.image5.y() + h + kMargin, a.button4Bottom + kMargin);
    const int groupBox3Top = a.groupBox1.y() + groupBox1Height + kGap;
    return {a.groupBox1.x() + groupBox1Width + kMargin, groupBox3Top + groupBox3Height + kBottom};
}

int Displayed(int pictureSide, double scale) {
    return std::max(1, static_cast<int>(std::lround(pictureSide * scale)));
}

QSize Displayed(QSize picture, double scale) {
    return {Displayed(picture.width(), scale), Displayed(picture.height(), scale)};
}

DisplayFit FitDisplay(QSize picture, QSize available, const LayoutAnchors& anchors) {
    const QSize full = LayoutWindowSize(picture, anchors);
    if (full.width() <= available.width() && full.height() <= available.height()) return {1, full};
    // Width and height of the window each depend on one side of the slots
    // only: find the widest and the tallest slot that fit, and take the
    // smaller of the two scales.
    const int width = LargestFitting(picture.width(), [&](int n) {
        return LayoutWindowSize({n, 1}, anchors).width() <= available.width();
    });
    const int height = LargestFitting(picture.height(), [&](int n) {
        return LayoutWindowSize({1, n}, anchors).height() <= available.height();
    });
    const double scale = std::min({1.0, double(width) / std::max(picture.width(), 1),
                                   double(height) / std::max(picture.height(), 1)});
    return {scale, LayoutWindowSize(Displayed(picture, scale), anchors)};
}

namespace {
constexpr int kLowestStep = -12;  // 2^(-12/2) = 1/64
constexpr int kHighestStep = 4;   // 2^(4/2) = 4
double Step(int k) { return std::pow(2.0, k / 2.0); }
}  // namespace

double ZoomInStep(double scale) {
    for (int k = kLowestStep; k <= kHighestStep; ++k)
        if (Step(k) > scale * (1 + 1e-9)) return Step(k);
    return scale;
}

double ZoomOutStep(double scale) {
    for (int k = kHighestStep; k >= kLowestStep; --k)
        if (Step(k) < scale * (1 - 1e-9)) return Step(k);
    return scale;
}

QRect MarkerOnScreen(velmora::MarkerBox box, QPoint origin, double scale, int minSide) {
    if (scale == 1) return {origin.x() + box.left, origin.y() + box.top, box.size, box.size};
    // Picture pixel x covers [x, x + 1); the box's centre is at left + size / 2.
    const int side = std::max(minSide, static_cast<int>(std::lround(box.size * scale)));
    const double cx = (box.left + box.size / 2.0) * scale;
    const double cy = (box.top + box.size / 2.0) * scale;
    return {origin.x() + static_cast<int>(std::lround(cx - side / 2.0)),
            origin.y() + static_cast<int>(std::lround(cy - side / 2.0)), side, side};
}

QPointF PictureToScreen(QPointF point, QPoint origin, double scale) {
    // Pixel x covers [x, x + 1) of the shown picture's x * scale; at scale 1
    // a point lands on its own pixel.
    return {origin.x() + (point.x() + 0.5) * scale - 0.5, origin.y() + (point.y() + 0.5) * scale - 0.5};
}

QRect EllipseOnScreen(double cx, double cy, double a, double b, double angleDegrees, QPoint origin,
                      double scale) {
    const double t = angleDegrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const double ex = std::sqrt(a * a * c * c + b * b * s * s) * scale;
    const double ey = std::sqrt(a * a * s * s + b * b * c * c) * scale;
    const QPointF centre = PictureToScreen({cx, cy}, origin, scale);
    const int left = static_cast<int>(std::floor(centre.x() - ex)) - 1;
    const int top = static_cast<int>(std::floor(centre.y() - ey)) - 1;
    const int right = static_cast<int>(std::ceil(centre.x() + ex)) + 1;
    const int bottom = static_cast<int>(std::ceil(centre.y() + ey)) + 1;
    return {left, top, right - left + 1, bottom - top + 1};
}
