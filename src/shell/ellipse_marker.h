#pragma once
// The ellipse method's marker over the original: the pupil's ellipse as a
// 1-pixel outline in the marker's colour (PaintEllipseMarker), transparent
// inside and to the mouse, so the picture and its context menu stay usable.

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>
#include <string_view>

#include "ellipse/ellipse.h"

// A method's pupil as the line under the original shows it, the method's
// name capitalised: "Ellipse: centre x, y; radius r; confidence c" (two
// decimals; then "; pupil/iris q" when the iris was found), or "Ellipse: no
// pupil".
QString PupilResultText(std::string_view method, const std::optional<velmora::PupilEllipse>& pupil,
                        std::optional<double> pupilToIris = std::nullopt);

class EllipseMarker : public QWidget {
    Q_OBJECT
public:
    explicit EllipseMarker(QColor penColour, QWidget* parent = nullptr);

    QColor penColour() const { return penColour_; }

    // Shows `ellipse` (in picture pixels) over a picture shown at `scale`
    // whose top-left pixel is at `origin` in the parent's coordinates: the
    // control takes the ellipse's bounding rectangle there and shows itself.
    void place(const velmora::PupilEllipse& ellipse, QPoint origin, double scale);
    const std::optional<velmora::PupilEllipse>& ellipse() const { return ellipse_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor penColour_;
    std::optional<velmora::PupilEllipse> ellipse_;
    QPoint origin_;
    double scale_ = 1;
};
