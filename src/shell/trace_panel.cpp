/*
 * Plots a value for each video frame against time, with blinks shaded, a clean curve on top and a
 * cursor line, and turns left presses and drags into chosen times. The setters store samples and
 * mark dataDirty_; paintEvent has drawData render them into a pixmap, at a limited rate while
 * samples stream in, and draws the cursor over it, so moving the cursor does not redraw the data.
 * Samples keep radii in pixels, while low_ and high_ are in the shown measure and have to be
 * rebuilt when the measure changes.
 */
#include "shell/trace_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// Room for the tick labels on the left and the time labels under the data.
constexpr int kLeft = 34, kRight = 8, kTop = 16, kBottom = 16;

// Shortest time between two drawings of the data while it changes.
constexpr qint64 kRedrawInterval = 100;

// A round step (1, 2 or 5 times a power of ten) that gives about `count`
// ticks over `span`.
double RoundStep(double span, int count) {
    // Written as a negation so that NaN is caught along with zero and negative spans, before the
    // logarithm.
    if (!(span > 0)) return 1;
    const double raw = span / count;
    // Span 6 with count 4 gives raw 1.5 and power 1, so the step is 2. Span 37 gives raw 9.25,
    // which is above 5, so the step is 10.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

QString Tick(double value, double step) {
    // Enough decimals to tell neighbouring ticks apart: step 0.2 gives 1, step 0.05 gives 2.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    return QString::number(value, 'f', decimals);
}

}  // namespace

TracePanel::TracePanel(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the whole widget with the pixmap, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::SizeHorCursor);
}

void TracePanel::setVideo(std::int64_t frames, double duration) {
    frames = std::max<std::int64_t>(frames, 0);
    if (frames != static_cast<std::int64_t>(samples_.size())) {
        // Samples already known keep their place; those past the new end go.
        samples_.resize(static_cast<std::size_t>(frames));
        // Counted afresh because a shorter video may have dropped analysed samples.
        known_ = std::count_if(samples_.begin(), samples_.end(), [](const Sample& s) { return s.analysed; });
    }
    duration_ = std::max(duration, 0.0);
    dataDirty_ = true;
    update();
}

void TracePanel::setSample(std::int64_t index, double time, std::optional<double> radius) {
    if (index < 0) return;
    // A sample may lie past the count given to setVideo(); the list then grows to take it.
    if (index >= static_cast<std::int64_t>(samples_.size())) samples_.resize(static_cast<std::size_t>(index) + 1);
    Sample& s = samples_[static_cast<std::size_t>(index)];
    // A frame analysed again must not be counted twice.
    if (!s.analysed) ++known_;
    s.time = time;
    s.analysed = true;
    s.found = radius.has_value();
    // The 0 only fills the field when there is no radius; the readers here test found first.
    s.radius = radius.value_or(0);
    duration_ = std::max(duration_, time);
    if (radius) {
        const double value = toShown(*radius);
        // Equal ends mean an axis without values, so the first value replaces both of them instead
        // of stretching the range from 0.
        if (value < low_ || value > high_ || low_ == high_) {
            // The axis grows to hold every value, in round steps.
            const bool empty = low_ == high_;
            low_ = empty ? value : std::min(low_, value);
            high_ = empty ? value : std::max(high_, value);
            fitAxis();
        }
    }
    dataDirty_ = true;
    update();
}

void TracePanel::setClean(std::int64_t index, std::optional<double> radius) {
    // Unlike setSample(), this neither grows the list nor widens the axis. An empty radius
    // withdraws the frame's clean value.
    if (index < 0 || index >= static_cast<std::int64_t>(samples_.size())) return;
    Sample& s = samples_[static_cast<std::size_t>(index)];
    s.hasClean = radius.has_value();
    s.cleanRadius = radius.value_or(0);
    dataDirty_ = true;
    update();
}

std::optional<double> TracePanel::clean(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(samples_.size())) return std::nullopt;
    const Sample& s = samples_[static_cast<std::size_t>(index)];
    if (!s.hasClean) return std::nullopt;
    return s.cleanRadius;
}

void TracePanel::setBlinks(std::vector<Blink> blinks) {
    blinks_ = std::move(blinks);
    dataDirty_ = true;
    update();
}

double TracePanel::toShown(double radius) const {
    switch (measure_) {
        case Measure::RadiusPx: return radius;
        case Measure::DiameterPx: return 2 * radius;
        case Measure::DiameterMm: return 2 * radius * mmPerPx_;
    }
    return radius;
}

// Widens low_ .. high_ to round steps.
void TracePanel::fitAxis() {
    const double unit = measure_ == Measure::DiameterMm ? 0.1 : 1.0;
    // The span counts as at least one unit, so a lone value still gets a step: 23.4 px alone gives
    // span 1, step 0.5 and an axis from 23 to 23.5.
    const double step = RoundStep(std::max(high_ - low_, unit), 4);
    low_ = std::floor(low_ / step) * step;
    high_ = std::ceil(high_ / step) * step;
    // A lone value that lies exactly on a step leaves both ends equal, which would read as an
    // empty axis.
    if (high_ <= low_) high_ = low_ + step;
}

void TracePanel::setMeasure(Measure measure, double mmPerPx) {
    // Millimetres without a positive scale are refused before anything changes, so the previous
    // measure stays in force.
    if (measure == Measure::DiameterMm && !(mmPerPx > 0)) return;
    measure_ = measure;
    mmPerPx_ = measure == Measure::DiameterMm ? mmPerPx : 0;
    // The old range is in the old measure, so it is rebuilt from the stored radii; the first one
    // found sets both ends.
    bool any = false;
    for (const Sample& s : samples_) {
        if (!s.analysed || !s.found) continue;
        const double v = toShown(s.radius);
        low_ = any ? std::min(low_, v) : v;
        high_ = any ? std::max(high_, v) : v;
        any = true;
    }
    if (any) fitAxis();
    else low_ = high_ = 0;
    dataDirty_ = true;
    update();
}

QString TracePanel::measureTitle() const {
    switch (measure_) {
        case Measure::RadiusPx: return QStringLiteral("pupil radius (px)");
        case Measure::DiameterPx: return QStringLiteral("pupil diameter (px)");
        case Measure::DiameterMm: return QStringLiteral("pupil diameter (mm)");
    }
    return {};
}

std::optional<double> TracePanel::shownValue(std::int64_t index) const {
    const std::optional<double> radius = sample(index);
    if (!radius) return std::nullopt;
    return toShown(*radius);
}

std::optional<double> TracePanel::sample(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(samples_.size())) return std::nullopt;
    const Sample& s = samples_[static_cast<std::size_t>(index)];
    if (!s.analysed || !s.found) return std::nullopt;
    return s.radius;
}

void TracePanel::setCursorAt(std::int64_t /*index*/, double time) {
    if (time == cursorTime_) return;
    cursorTime_ = time;
    // dataDirty_ is left alone, since the cursor is not part of the pixmap.
    update();
}

QRect TracePanel::plotArea() const {
    // At least one pixel each way, even when the widget is smaller than its margins.
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

double TracePanel::timeAt(int x) const {
    const QRect area = plotArea();
    if (duration_ <= 0) return 0;
    // The inverse of xAt(): both divide the duration over width - 1, so the first and last columns
    // stand for 0 and duration_. In an area 101 wide over 10 seconds, 50 pixels from the left is 5
    // seconds.
    const double t = double(x - area.left()) / std::max(1, area.width() - 1) * duration_;
    // A drag can leave the plot on either side; the time then stays at the nearer end.
    return std::clamp(t, 0.0, duration_);
}

int TracePanel::xAt(double time) const {
    const QRect area = plotArea();
    if (duration_ <= 0) return area.left();
    return area.left() + static_cast<int>(std::lround(time / duration_ * (area.width() - 1)));
}

void TracePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dataDirty_ = true;
}

void TracePanel::drawData(QPainter& p) const {
    const QRect area = plotArea();
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.fillRect(area, Qt::white);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(area.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(kLeft, 0, width() - kLeft, kTop - 2), Qt::AlignLeft | Qt::AlignVCenter, measureTitle());

    // Value axis: round ticks with their labels on the left.
    const bool anyRadius = high_ > low_;
    // With no values the range 0 to 1 keeps yAt() from dividing by zero.
    const double low = anyRadius ? low_ : 0, high = anyRadius ? high_ : 1;
    // Takes a radius in pixels and converts it. The ticks below are already in the shown measure,
    // so they use the same formula without toShown().
    const auto yAt = [&](double radius) {
        return area.bottom() - (toShown(radius) - low) / (high - low) * (area.height() - 1);
    };
    if (anyRadius) {
        const double step = RoundStep(high - low, 4);
        // The half step of slack keeps the top tick when repeated addition has pushed r slightly
        // past high.
        for (double r = low; r <= high + step / 2; r += step) {
            const int y = static_cast<int>(std::lround(area.bottom() - (r - low) / (high - low) * (area.height() - 1)));
            if (y < area.top()) break;  // a round tick past the axis's top: its label would sit on the title
            p.setPen(QColor(230, 230, 230));
            p.drawLine(area.left() + 1, y, area.right() - 1, y);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(QRect(0, y - 7, kLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter, Tick(r, step));
        }
    }
    // Time axis: seconds under the data.
    if (duration_ > 0) {
        // Asks for about one tick every 70 pixels, and no fewer than two: 350 pixels over 60
        // seconds asks for 5, raw 12, so the step is 20 seconds.
        const double step = RoundStep(duration_, std::max(2, area.width() / 70));
        p.setPen(palette().color(QPalette::WindowText));
        for (double t = 0; t <= duration_ + step / 1000; t += step) {
            const int x = xAt(t);
            p.drawLine(x, area.bottom(), x, area.bottom() + 2);
            p.drawText(QRect(x - 30, area.bottom() + 2, 60, kBottom - 2), Qt::AlignHCenter | Qt::AlignTop,
                       Tick(t, step) + (t == 0 ? QStringLiteral(" s") : QString()));
        }
    }
    // Set only after the labels, which lie outside the plot; from here on, values beyond the axis
    // are cut off at its edge.
    p.setClipRect(area);
    // Blinks shaded under everything.
    for (const Blink& b : blinks_) {
        // A blink too short for a column of its own still gets one pixel.
        const int left = xAt(b.start), right = std::max(xAt(b.end), left + 1);
        p.fillRect(QRect(left, area.top() + 1, right - left, area.height() - 2), QColor(255, 200, 120, 120));
    }
    // One faint dot a frame with a pupil.
    std::vector<QPointF> points;
    // known_ counts analysed frames, with or without a pupil, so it is an upper bound for the
    // dots.
    points.reserve(static_cast<std::size_t>(known_));
    for (const Sample& s : samples_)
        if (s.analysed && s.found) points.emplace_back(xAt(s.time), yAt(s.radius));
    p.setPen(QPen(QColor(40, 90, 200, 110), 2));
    p.drawPoints(points.data(), static_cast<int>(points.size()));
    // The clean signal over them: a line through consecutive frames that have one.
    p.setPen(QPen(QColor(10, 40, 140), 1.5));
    p.setRenderHint(QPainter::Antialiasing);
    std::vector<QPointF> run;
    // Draws the run collected so far and starts a new one. A frame without a clean value ends the
    // run, leaving a gap in the line; a run of one point draws nothing.
    const auto flush = [&] {
        if (run.size() > 1) p.drawPolyline(run.data(), static_cast<int>(run.size()));
        run.clear();
    };
    for (const Sample& s : samples_) {
        if (s.hasClean) run.emplace_back(xAt(s.time), yAt(s.cleanRadius));
        else flush();
    }
    // The last run has no gap after it to end it.
    flush();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipping(false);
}

void TracePanel::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // Compared in device pixels, so a move to a screen with another pixel ratio counts as a resize
    // too.
    const bool resized = data_.size() != size() * ratio;
    // The previous pixmap is shown again in the meantime. A resize is not put off, because that
    // pixmap no longer has the right size.
    if (dataDirty_ && !resized && lastDrawn_.isValid() && lastDrawn_.elapsed() < kRedrawInterval) {
        // Drawn a moment ago: the new samples follow shortly.
        if (!redrawQueued_) {
            // One timer at a time, however many paints arrive. With 30 ms gone since the last
            // drawing it fires after 70, and dataDirty_, still set, makes that paint redraw.
            redrawQueued_ = true;
            QTimer::singleShot(kRedrawInterval - lastDrawn_.elapsed(), this, [this] {
                redrawQueued_ = false;
                update();
            });
        }
    } else if (dataDirty_ || resized) {
        lastDrawn_.start();
        data_ = QPixmap(size() * ratio);
        data_.setDevicePixelRatio(ratio);
        QPainter p(&data_);
        drawData(p);
        dataDirty_ = false;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, data_);
    const QRect area = plotArea();
    const int x = xAt(cursorTime_);
    p.setPen(QPen(QColor(220, 30, 30), 1));
    p.drawLine(x, area.top(), x, area.bottom());
}

void TracePanel::chooseAt(int x) { emit timeChosen(timeAt(x)); }

void TracePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    chooseAt(event->position().toPoint().x());
    event->accept();
}

void TracePanel::mouseMoveEvent(QMouseEvent* event) {
    // The button state is tested as well, so if a release never arrived here, later moves with the
    // button up choose nothing.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) chooseAt(event->position().toPoint().x());
    event->accept();
}

void TracePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    event->accept();
}
