/*
 * Shows one picture from the top-left of a widget and turns a left press and release over it into
 * a single clicked signal. The setters record state and ask for a paint or a new size; paintEvent
 * then chooses between an averaged copy, a scaled blit and a plain one. Changes to the picture,
 * the display scale or the fit area drop the averaged copy in reduced_, and the next paint that
 * shrinks makes it again.
 */
#include "shell/image_slot.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "qt/picture_image.h"
#include "shell/display_scale.h"

ImageSlot::ImageSlot(QWidget* parent) : QWidget(parent) {
    // The slot takes the mouse itself: nothing that happens over it reaches
    // the panel it sits on.
    setAttribute(Qt::WA_NoMousePropagation);
}

void ImageSlot::setPicture(velmora::Picture picture) {
    picture_ = std::move(picture);
    PictureChanged();
}

void ImageSlot::PictureChanged() {
    forgetReduced();
    followPicture();
    update();
}

void ImageSlot::Repaint() {
    forgetReduced();  // the pixels may have been written
    repaint();
}

void ImageSlot::setAutoSize(bool on) {
    autoSize_ = on;
    followPicture();
}

void ImageSlot::setStretch(bool on) {
    stretch_ = on;
    update();
}

void ImageSlot::setDisplayScale(double scale) {
    if (scale == displayScale_) return;
    displayScale_ = scale;
    PictureChanged();
}

void ImageSlot::setFitArea(QSize area) {
    fitArea_ = area;
    forgetReduced();
    update();
}

double ImageSlot::shownScale() const {
    double scale = displayScale_;
    // A 400 x 300 picture in a 200 x 200 area at display scale 1 gives min(1, 0.5, 0.67) = 0.5.
    // The test for an empty picture also keeps zero out of the divisions.
    if (!fitArea_.isEmpty() && !picture_.empty())
        scale = std::min({scale, double(fitArea_.width()) / picture_.width(),
                          double(fitArea_.height()) / picture_.height()});
    return scale;
}

void ImageSlot::followPicture() {
    if (!autoSize_ || picture_.empty()) return;
    resize(Displayed(QSize(picture_.width(), picture_.height()), displayScale_));
}

void ImageSlot::forgetReduced() { reduced_ = QImage(); }

// Reducing a photograph by plain sampling would show noise; the reduced
// picture is averaged once and kept until the picture changes.
const QImage& ImageSlot::reduced(QSize size) {
    // The size is the key of the kept copy, so a stretched slot that is resized gets a new one by
    // itself. New pixels at the same size do not show here and need forgetReduced() first.
    if (reduced_.size() != size)
        reduced_ = velmora::PictureView(picture_).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reduced_;
}

void ImageSlot::paintEvent(QPaintEvent*) {
    if (picture_.empty()) return;
    const QImage image = velmora::PictureView(picture_);
    QPainter painter(this);
    const double scale = shownScale();
    const QSize shown = stretch_ ? size() : Displayed(QSize(image.width(), image.height()), scale);
    if (scale < 1) {
        painter.drawImage(QPoint(0, 0), reduced(shown));
    } else if (stretch_ || scale != 1) {
        painter.drawImage(QRect(QPoint(0, 0), shown), image);  // nearest neighbour, as a plain blit
    } else {
        painter.drawImage(QPoint(0, 0), image);
    }
}

void ImageSlot::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held clears this too, so the later left
    // release is no click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageSlot::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before pressed_ is cleared on the next line.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressed_ = false;
    event->accept();
    // Emitted last, so a directly connected handler runs with pressed_ already settled.
    if (click) emit clicked();
}

void ImageSlot::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
