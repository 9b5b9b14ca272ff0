#pragma once
// A panel of the window: a group box whose children sit at fixed positions,
// relative to the panel's top-left corner, and which reports every mouse move
// over its own surface (frame, caption or an empty part), with or without a
// button held. While the left button is held after a press on the panel's own
// surface, the panel keeps the mouse until release and reports every move.

#include <QGroupBox>

class Panel : public QGroupBox {
    Q_OBJECT
public:
    explicit Panel(const QString& caption, QWidget* parent = nullptr);

signals:
    // x, y in the panel's own coordinates (negative or beyond its size while
    // the pointer is outside it during a press).
    void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A classic etched frame whose top edge runs through the middle of the
    // caption, the caption 8 pixels from the left.
    void paintEvent(QPaintEvent* event) override;
};
