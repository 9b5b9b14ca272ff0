#pragma once
// Drawing surface on a picture: a 1-pixel solid pen, a solid brush and a pen
// position that lasts between calls. Everything drawn is clipped to the picture.

#include "platform/picture.h"

namespace velmora {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;   // excluded
    int bottom = 0;  // excluded
    friend bool operator==(const Rect&, const Rect&) = default;
};

class Canvas {
public:
    // The surface draws on `picture`, which must outlive it. A new surface has
    // a black pen, a white brush and its pen at (0, 0).
    explicit Canvas(Picture& picture) : picture_(&picture) {}

    Colour penColour() const { return pen_; }
    void setPenColour(Colour c) { pen_ = c; }
    Colour brushColour() const { return brush_; }
    void setBrushColour(Colour c) { brush_ = c; }
    Point penPos() const { return pos_; }

    // The whole picture: (0, 0) to (width, height).
    Rect clipRect() const;
    // Fills the rectangle (right and bottom edges excluded) with the brush.
    void fillRect(const Rect& r);
    // Sets the pen position; draws nothing.
    void moveTo(int x, int y);
    // A 1-pixel line in the pen colour from the pen position towards (x, y),
    // (x, y) itself left unpainted; (x, y) becomes the pen position.
    void lineTo(int x, int y);
    // Single-pixel read: kOutsideColour outside the picture.
    Colour pixel(int x, int y) const { return picture_->pixel(x, y); }

private:
    Picture* picture_;
    Colour pen_ = clBlack;
    Colour brush_ = clWhite;
    Point pos_{};
};

}  // namespace velmora
