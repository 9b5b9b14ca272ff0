/*
 * Formats a method's result as one line of text and draws its ellipse over the picture: place()
 * stores the ellipse, origin and scale and fits the control round the outline, and paintEvent()
 * maps picture pixels into that control from the same values.
 */
#include "shell/ellipse_marker.h"

#include <QPainter>

#include "qt/marker_painter.h"
#include "shell/display_scale.h"

QString PupilResultText(std::string_view method, const std::optional<velmora::PupilEllipse>& ellipse,
                        std::optional<double> pupilToIris) {
    QString name = QString::fromUtf8(method.data(), static_cast<qsizetype>(method.size()));
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    if (!ellipse) return QStringLiteral("%1: no pupil").arg(name);
    QString text = QStringLiteral("%1: centre %2, %3; radius %4; confidence %5")
        .arg(name)
        .arg(ellipse->centreX, 0, 'f', 2)
        .arg(ellipse->centreY, 0, 'f', 2)
        .arg(ellipse->radius, 0, 'f', 2)
        .arg(ellipse->confidence, 0, 'f', 2);
    if (pupilToIris) text += QStringLiteral("; pupil/iris %1").arg(*pupilToIris, 0, 'f', 2);
    return text;
}

EllipseMarker::EllipseMarker(QColor penColour, QWidget* parent) : QWidget(parent), penColour_(penColour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EllipseMarker::place(const velmora::PupilEllipse& ellipse, QPoint origin, double scale) {
    ellipse_ = ellipse;
    origin_ = origin;
    scale_ = scale;
    // The bounding rectangle can stay the same while the ellipse changes, and then setGeometry()
    // causes no repaint; the update() below covers that.
    setGeometry(EllipseOnScreen(ellipse.centreX, ellipse.centreY, ellipse.semiMajor, ellipse.semiMinor,
                                ellipse.angleDegrees, origin, scale));
    show();
    raise();
    update();
}

void EllipseMarker::paintEvent(QPaintEvent*) {
    if (!ellipse_) return;
    QPainter painter(this);
    // Picture pixels to the control's: the picture's point (0, 0) shows at
    // PictureToScreen's place, then `scale` screen pixels a picture pixel.
    const QPointF zero = PictureToScreen({0, 0}, origin_, scale_) - QPointF(pos());
    // Translation comes first, so it counts in screen pixels. With origin x 10, scale 0.5 and the
    // control at x 4, zero is 9.75 - 4 = 5.75, and picture column 8 is drawn at 5.75 + 4 = 9.75.
    painter.translate(zero);
    painter.scale(scale_, scale_);
    velmora::PaintEllipseMarker(painter, *ellipse_, penColour_);
}
