#pragma once
// The scale the window shows its stage pictures at, so that the window fits
// the screen. Pure arithmetic on sizes: the pictures themselves, the centre
// estimate and the radius stay in picture pixels whatever the display does.

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

#include "platform/marker.h"

// Where the panel layout starts from: the places of the controls it reads
// but does not move. The defaults are the window's own; a dragged GroupBox1
// moves them.
struct LayoutAnchors {
    QPoint groupBox1{200, 8};
    QPoint image2{16, 56};     // in GroupBox1
    int button3Right = 179;    // Button3.Left + Button3.Width
    QPoint image5{160, 23};    // in GroupBox3
    int button4Bottom = 81;    // Button4.Top + Button4.Height
};

// The window's outer size the panel layout gives for slots of `slot` pixels.
QSize LayoutWindowSize(QSize slot, const LayoutAnchors& anchors = {});

// One side of a picture as shown at `scale`: rounded, at least 1 pixel.
int Displayed(int pictureSide, double scale);
QSize Displayed(QSize picture, double scale);

struct DisplayFit {
    double scale = 1;  // 1, or the largest scale below 1 at which the window fits
    QSize window;      // the window's outer size at that scale
};

// The display scale for an original of `picture` pixels on a screen whose
// available area is `available`: 1 when the layout at full size fits, else
// the largest scale that makes it fit. A window that cannot fit even with
// slots of 1 pixel gets the scale of the smallest slots.
DisplayFit FitDisplay(QSize picture, QSize available, const LayoutAnchors& anchors = {});

// The zoom steps (Ctrl++ and Ctrl+-): powers of the square root of 2, so
// 1:1, 2:1 and 1:2 are among them, from 1/64 to 4. The next step above or
// below `scale`, or `scale` itself at either end.
double ZoomInStep(double scale);
double ZoomOutStep(double scale);

// Where a marker goes on screen: its box in picture pixels, shown over a
// picture shown at `scale` whose top-left pixel is at `origin`. The centre
// matches the picture's; the side is the box's side at that scale, but never
// less than `minSide` below scale 1 so that the circle stays visible. At
// scale 1 it is the box moved by `origin`, exactly.
QRect MarkerOnScreen(velmora::MarkerBox box, QPoint origin, double scale, int minSide);

// Where a point of the original (picture pixels, the centre of pixel (x, y)
// at (x, y)) shows in the coordinates `origin` is given in, at `scale`: the
// centre of the pixel's shown area, as MarkerOnScreen centres the circles.
QPointF PictureToScreen(QPointF point, QPoint origin, double scale);

// The rectangle, in the same coordinates, that holds the 1-pixel outline of
// the ellipse of centre (cx, cy), semi-axes a and b and angle (degrees,
// clockwise on screen) of the original shown at `scale` from `origin`, with
// a pixel to spare on every side.
QRect EllipseOnScreen(double cx, double cy, double a, double b, double angleDegrees, QPoint origin,
                      double scale);
