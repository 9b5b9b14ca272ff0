#include "shell/panel.h"

#include <QMouseEvent>

Panel::Panel(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void Panel::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    emit mouseMoved(event->buttons(), event->modifiers(), p.x(), p.y());
    event->accept();
}

// Presses and releases on the panel end here, so the panel is the one that
// keeps the mouse while a button is held.
void Panel::mousePressEvent(QMouseEvent* event) { event->accept(); }
void Panel::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
