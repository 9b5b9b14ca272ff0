#pragma once
// The geometry of a control, one property at a time: Left and Top in the
// parent's client coordinates, Width and Height in pixels. Each setter is a
// move or resize of its own.

#include <QWidget>

inline int Left(const QWidget* c) { return c->x(); }
inline int Top(const QWidget* c) { return c->y(); }
inline int Width(const QWidget* c) { return c->width(); }
inline int Height(const QWidget* c) { return c->height(); }

inline void SetLeft(QWidget* c, int left) { c->move(left, c->y()); }
inline void SetTop(QWidget* c, int top) { c->move(c->x(), top); }
inline void SetWidth(QWidget* c, int width) { c->resize(width, c->height()); }
inline void SetHeight(QWidget* c, int height) { c->resize(c->width(), height); }
