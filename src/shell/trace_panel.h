#pragma once
// The trace panel of a video: the pupil's radius over time, one faint dot a
// frame that the method found a pupil on, and a cursor at the frame shown.
// Clicking or dragging in it asks for the frame at that time. It fills in as
// frames are analysed.

#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class TracePanel : public QWidget {
    Q_OBJECT
public:
    explicit TracePanel(QWidget* parent = nullptr);

    // The whole video: how many frames and how long (seconds from the first
    // frame to the last). Clears the samples when the count changes.
    void setVideo(std::int64_t frames, double duration);
    std::int64_t frames() const { return static_cast<std::int64_t>(samples_.size()); }
    double duration() const { return duration_; }

    // What the trace shows of the pupil: its radius or its diameter in
    // pixels, or its diameter in millimetres at `mmPerPx` millimetres a pixel
    // (a scale the user gives: none is assumed).
    enum class Measure { RadiusPx, DiameterPx, DiameterMm };
    void setMeasure(Measure measure, double mmPerPx = 0);
    Measure measure() const { return measure_; }
    double mmPerPx() const { return mmPerPx_; }
    // The axis title: "pupil radius (px)", "pupil diameter (px)" or "pupil diameter (mm)".
    QString measureTitle() const;
    // A frame's value as the trace shows it, in the measure's unit.
    std::optional<double> shownValue(std::int64_t index) const;

    // What the method gave for a frame: its radius in pixels, or no pupil.
    void setSample(std::int64_t index, double time, std::optional<double> radius);
    // The radius of a frame, when one is known.
    std::optional<double> sample(std::int64_t index) const;
    // The clean pupil-size signal's radius for a frame (drawn as a line over
    // the raw samples; none inside a gap too long to fill).
    void setClean(std::int64_t index, std::optional<double> radius);
    std::optional<double> clean(std::int64_t index) const;
    // Blinks and closures, shaded: from the time of their first frame to the
    // time of the first frame after them.
    struct Blink {
        double start = 0, end = 0;
    };
    void setBlinks(std::vector<Blink> blinks);
    const std::vector<Blink>& blinks() const { return blinks_; }
    std::int64_t samplesKnown() const { return known_; }

    // The frame shown: the cursor stands at its time.
    void setCursorAt(std::int64_t index, double time);
    double cursorTime() const { return cursorTime_; }

    // Where the data area lies in the widget, and the time at x in it.
    QRect plotArea() const;
    double timeAt(int x) const;
    int xAt(double time) const;

signals:
    // A click or drag at this time (seconds from the first frame).
    void timeChosen(double time);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Sample {
        double time = 0;
        bool analysed = false;
        bool found = false;
        double radius = 0;
        bool hasClean = false;
        double cleanRadius = 0;
    };
    std::vector<Blink> blinks_;
    void drawData(QPainter& painter) const;
    double toShown(double radius) const;
    void fitAxis();
    void chooseAt(int x);

    std::vector<Sample> samples_;
    std::int64_t known_ = 0;
    double duration_ = 0;
    double low_ = 0, high_ = 0;  // the value axis (in the measure's unit), widened as samples come
    Measure measure_ = Measure::RadiusPx;
    double mmPerPx_ = 0;
    double cursorTime_ = 0;
    bool dragging_ = false;
    QPixmap data_;       // the axes and the samples, drawn again when they change
    bool dataDirty_ = true;
    // While samples stream in (every frame shown), the data is drawn again
    // at most every kRedrawInterval; the cursor moves every frame.
    QElapsedTimer lastDrawn_;
    bool redrawQueued_ = false;
};
