#include "shell/image_slot.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "qt/picture_image.h"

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
    followPicture();
    update();
}

void ImageSlot::Repaint() { repaint(); }

void ImageSlot::setAutoSize(bool on) {
    autoSize_ = on;
    followPicture();
}

void ImageSlot::setStretch(bool on) {
    stretch_ = on;
    update();
}

void ImageSlot::followPicture() {
    if (!autoSize_) return;
    resize(std::max(picture_.width(), 1), std::max(picture_.height(), 1));
}

void ImageSlot::paintEvent(QPaintEvent*) {
    if (picture_.empty()) return;
    const QImage image = velmora::PictureView(picture_);
    QPainter painter(this);
    if (stretch_) {
        painter.drawImage(rect(), image);  // nearest neighbour, as a plain blit
    } else {
        painter.drawImage(QPoint(0, 0), image);
    }
}

void ImageSlot::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageSlot::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

void ImageSlot::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
