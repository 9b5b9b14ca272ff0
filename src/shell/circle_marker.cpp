#include "shell/circle_marker.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

CircleMarker::CircleMarker(QColor penColour, QWidget* parent)
    : QWidget(parent), penColour_(penColour) {
    setAttribute(Qt::WA_NoMousePropagation);
}

void CircleMarker::setPenColour(QColor colour) {
    penColour_ = colour;
    update();
}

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
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(penColour_, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel outline covers one pixel more than the rectangle it is given.
    painter.drawEllipse(r.adjusted(0, 0, -1, -1));
}

void CircleMarker::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CircleMarker::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CircleMarker::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
