#pragma once
// A circle marker: the outline of a circle inscribed in the control, drawn
// with a 1-pixel pen in the marker's colour and transparent inside, so the
// picture under it shows through.

#include <QColor>
#include <QWidget>

class CircleMarker : public QWidget {
    Q_OBJECT
public:
    explicit CircleMarker(QColor penColour, QWidget* parent = nullptr);

    QColor penColour() const { return penColour_; }
    void setPenColour(QColor colour);

    // The rectangle the circle's outline covers, right and bottom edges
    // included: the largest square that fits, centred in the control.
    QRect circleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor penColour_;
};
