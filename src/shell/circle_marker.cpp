/*
 * Draws a one-colour circle outline centred in its control and keeps mouse events on it from
 * reaching the parent.
 */
#include "shell/circle_marker.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "qt/marker_painter.h"

CircleMarker::CircleMarker(QColor penColour, QWidget* parent)
    : QWidget(parent), penColour_(penColour) {
    setAttribute(Qt::WA_NoMousePropagation);
}

void CircleMarker::setPenColour(QColor colour) {
    penColour_ = colour;
    update();
}

// The spare pixels are split by integer division, so an odd one goes right or below: a 21 x 10
// control gives side 10 at x = 5, y = 0, with 6 columns left on the right.
QRect CircleMarker::circleRect() const {
    const int side = std::min(width(), height());
    const int x = (width() - side) / 2;
    const int y = (height() - side) / 2;
    return {x, y, side, side};
}

void CircleMarker::paintEvent(QPaintEvent*) {
    const QRect r = circleRect();
    if (r.width() < 1) return;
    QPainter painter(this);
    velmora::PaintCircleMarker(painter, {r.x(), r.y(), r.width()}, penColour_);
}

void CircleMarker::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CircleMarker::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CircleMarker::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
