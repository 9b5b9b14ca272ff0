#pragma once
// A picture slot of the window: holds one Picture and shows it from the
// top-left at its display scale (1: pixel for pixel), clipped to the control,
// or scaled to the control when it stretches. A slot whose picture is empty
// paints nothing, so the panel behind it shows through.

#include <QImage>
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
    // control takes the picture's size at the display scale, when the picture
    // is at least 1 x 1 (an empty picture leaves the control as it is); a
    // repaint is scheduled.
    void PictureChanged();
    // Paints the slot at once.
    void Repaint();

    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool on);
    bool stretch() const { return stretch_; }
    void setStretch(bool on);

    // The scale the picture is shown at: 1 pixel for pixel, below 1 reduced
    // (smoothly), above 1 enlarged (each pixel a block). Only the display
    // changes: the picture keeps its pixels and its size.
    double displayScale() const { return displayScale_; }
    void setDisplayScale(double scale);
    // An area, from the control's top-left, that the picture is shown whole
    // in: a larger picture is reduced to fit it, a smaller one is shown at the
    // display scale. The control keeps its size (AutoSize still follows the
    // picture); what lies outside the area shows nothing. Empty: no area.
    void setFitArea(QSize area);
    // The scale the picture is shown at now: the display scale, reduced
    // further to the fit area when there is one.
    double shownScale() const;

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
    void forgetReduced();
    const QImage& reduced(QSize size);

    velmora::Picture picture_;
    bool autoSize_ = false;
    bool stretch_ = false;
    bool pressed_ = false;
    double displayScale_ = 1;
    QSize fitArea_;
    QImage reduced_;  // the picture reduced for the screen, made when first painted

};
