#pragma once
// A picture slot of the window: holds one Picture and shows it from the
// top-left at its own size, clipped to the control, or scaled to the control
// when it stretches. A slot whose picture is empty paints nothing, so the
// panel behind it shows through.

#include <QWidget>

#include "platform/picture.h"

class ImageSlot : public QWidget {
    Q_OBJECT
public:
    explicit ImageSlot(QWidget* parent = nullptr);

    // The slot's picture as a bitmap, for the handlers to read and write. A
    // slot that holds nothing gives an empty picture. Writing through it does
    // not notify the slot: call PictureChanged() after changing its size, and
    // Repaint() after writing pixels.
    velmora::Picture& picture() { return picture_; }
    const velmora::Picture& picture() const { return picture_; }

    // Replaces the picture (the control follows it when AutoSize is on).
    void setPicture(velmora::Picture picture);
    // Tells the slot that its picture has changed: with AutoSize on the
    // control takes the picture's size, at least 1 x 1; a repaint is scheduled.
    void PictureChanged();
    // Paints the slot at once.
    void Repaint();

    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool on);
    bool stretch() const { return stretch_; }
    void setStretch(bool on);

signals:
    // A click of the left mouse button: pressed and released over the slot.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void followPicture();

    velmora::Picture picture_;
    bool autoSize_ = false;
    bool stretch_ = false;
    bool pressed_ = false;
};
