/*
 * Draws a group box by hand and reports mouse moves over it as a signal in its own coordinates.
 * Mouse tracking, set at construction, is what makes Qt deliver moves while no button is held.
 */
#include "shell/panel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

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

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int lineY = metrics.height() / 2;
    // An outline covers one pixel more than its rectangle's width, and the second one is shifted
    // by one, hence the 2: at width 100 they span 0 to 98 and 1 to 99.
    const QRect frame(0, lineY, width() - 2, height() - lineY - 2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1));
    if (title().isEmpty()) return;
    const QRect caption(8, 0, metrics.horizontalAdvance(title()), metrics.height());
    // Wipes the frame line behind the text, so it must come after both outlines and before the
    // text.
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
}
