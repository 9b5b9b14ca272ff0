#include "pupillometry/pupillometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>

#include "pupillometry/detail.h"
#include "pupillometry/filters.h"

namespace velmora::pupillometry {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A frame whose time does not increase is placed this long after the one
// before it (and its sample is not used), so frame times always increase and
// a window of time holds a bounded number of frames.
constexpr double kMinFrameInterval = 1e-4;

// Frame times beyond this many seconds either side of 0 (about 30 years) are
// taken as broken, like times that do not increase.
constexpr double kMaxTime = 1e9;

// A radius above this many pixels (no picture is that large) is no usable
// measurement; below it every sum of radii stays finite.
constexpr double kMaxRadius = 1e6;

// Most deviation-filter passes a setting may ask for.
constexpr int kMaxTrendPasses = 8;

// Neighbouring frames at most this far apart never make a gap nor separate
// islands, however slow the video; further apart they are a hole in the
// recording.
constexpr double kMaxFrameInterval = 0.15;

// The shape baseline is the median of at most this many of the newest
// clearly open frames in its window.
constexpr std::size_t kShapeBaselineMaxFrames = 31;

// The median and MAD of a window are taken from at most about this many of
// its frames, evenly spread.
constexpr std::int64_t kStatsMaxFrames = 240;

// The trend line is drawn from the samples within its kernel's reach and
// this much more on either side; a gap reaching beyond that is held flat.
constexpr double kTrendBridge = 0.1;

// What a frame shows of the eye, from its own measurement and the recent past.
enum class Category : std::uint8_t {
    Open,      // a pupil, nothing says the lid is moving over it
    Closing,   // a pupil, partly covered or flattened
    Closed,    // a pupil, but mostly covered
    Missing,   // no pupil
    LostOpen,  // no pupil while the lid is known to be open
};

bool Shut(Category c) { return c == Category::Closed || c == Category::Missing; }
bool BreaksClosure(Category c) { return c == Category::Open || c == Category::LostOpen; }

struct Sample {
    std::int64_t index = 0;
    std::uint8_t done = 0;  // how many stages have computed this frame
    double time = 0;  // as pushed
    double t = 0;     // strictly increasing frame time used everywhere inside
    bool badTime = false;

    // The measurement.
    bool found = false;  // a pupil with a usable radius
    double radius = 0;
    double height = 0, width = 0;  // vertical and horizontal half-extents
    double top = 0;                // y of the pupil's top
    double confidence = 1;
    double visibleFraction = kNaN;  // NaN: unknown
    double upperLidY = kNaN;        // NaN: unknown
    bool shapeReference = false;   // clearly open: feeds the shape baseline

    Category category = Category::Missing;
    bool inClosure = false;  // closing or closed, next to a closed frame
    EyeState state = EyeState::Lost;

    Rejection rejection = Rejection::NoPupil;
    bool valid = false;        // after the range, blink and time checks
    bool padOk = false;        // ... after the gap padding
    double speed = kNaN;       // dilation speed (pixels a second)
    bool speedOk = false;      // ... after the speed filter
    bool islandOk = false;     // ... after the island filter
    double residual[kMaxTrendPasses] = {};
    bool passOk[kMaxTrendPasses + 1] = {};  // [0] = islandOk, [p + 1] after pass p
    bool trendOk = false;      // ... after the last deviation pass
    bool finalOk = false;      // ... after the second island filter
    double clean = kNaN;
};

enum class StageKind : std::uint8_t {
    Category,
    Closure,
    Blink,
    Validity,
    Padding,
    Speed,
    SpeedThreshold,
    Islands,
    TrendResidual,
    TrendThreshold,
    FinalIslands,
    Smoothing,
};

struct Stage {
    StageKind kind;
    int pass = 0;
    double ahead = 0;  // how far after a frame the stage reads
    double back = 0;   // how far before a frame the stage reads
    double lookahead = 0;  // cumulative: this stage's and all before it
};

// Cached threshold of a statistics stage for one time step.
struct StepThreshold {
    std::int64_t step = std::numeric_limits<std::int64_t>::min();
    double threshold = kInf;
    std::int64_t lo = 0, hi = -1;  // the window's frames last time (it only moves on)
};

// A sample's time and radius.
struct Point {
    double t, v;
};

// The samples passing one filter, appended in time order as the filter
// decides them, read by time range, dropped when no longer needed.
class PointLog {
public:
    void append(double t, double v) { points_.push_back({t, v}); }
    // Indices [first, last) of the points within [from, to].
    std::pair<std::size_t, std::size_t> range(double from, double to) const {
        if (from < dropped_) throw std::logic_error("pupil signal: samples were dropped too early");
        const auto lessT = [](const Point& p, double t) { return p.t < t; };
        const auto b = points_.begin() + static_cast<std::ptrdiff_t>(head_);
        const auto lo = std::lower_bound(b, points_.end(), from, lessT);
        const auto hi = std::upper_bound(lo, points_.end(), to,
                                         [](double t, const Point& p) { return t < p.t; });
        return {static_cast<std::size_t>(lo - points_.begin()),
                static_cast<std::size_t>(hi - points_.begin())};
    }
    const Point* data() const { return points_.data(); }
    void dropBefore(double t) {
        dropped_ = std::max(dropped_, t);
        while (head_ < points_.size() && points_[head_].t < t) ++head_;
        if (head_ > 4096 && head_ * 2 > points_.size()) {
            points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::vector<Point> points_;
    std::size_t head_ = 0;
    double dropped_ = -kInf;
};

std::vector<Stage> MakeStages(const Settings& s, double trendReach, double smoothingReach) {
    const double statsAhead = kStatsWindowAhead + kStatsStep;
    const double statsBack = kStatsWindowBack + kStatsStep;
    std::vector<Stage> stages;
    stages.push_back({StageKind::Category, 0, 0, kShapeBaselineWindow});
    stages.push_back({StageKind::Closure, 0, s.closingPhase, s.closingPhase});
    stages.push_back({StageKind::Blink, 0, s.blinkMaxDuration, s.blinkMaxDuration});
    stages.push_back({StageKind::Validity, 0, 0, 0});
    const double gapReach = std::max(s.gapMinWidth, kMaxFrameInterval);
    stages.push_back({StageKind::Padding, 0, s.gapPaddingBefore + gapReach,
                      s.gapPaddingAfter + gapReach});
    stages.push_back({StageKind::Speed, 0, kSpeedMaxNeighbourGap, kSpeedMaxNeighbourGap});
    stages.push_back({StageKind::SpeedThreshold, 0, statsAhead, statsBack});
    const double islandReach = kIslandMinWidth + std::max(kIslandSeparation, kMaxFrameInterval);
    stages.push_back({StageKind::Islands, 0, islandReach, islandReach});
    const double trendSpan = trendReach + std::min(s.maxInterpolatedGap, kTrendBridge);
    for (int p = 0; p < s.trendPasses; ++p) {
        stages.push_back({StageKind::TrendResidual, p, trendSpan, trendSpan});
        stages.push_back({StageKind::TrendThreshold, p, statsAhead, statsBack});
    }
    stages.push_back({StageKind::FinalIslands, 0, islandReach, islandReach});
    const double smoothSpan = smoothingReach + s.maxInterpolatedGap;
    stages.push_back({StageKind::Smoothing, 0, smoothSpan, smoothSpan});
    // Each stage waits a microsecond more than it reads, so that rounding in
    // these sums never lets it read a frame the stage before has not done.
    double total = 0;
    for (Stage& st : stages) {
        total += st.ahead + 1e-6;
        st.lookahead = total;
    }
    return stages;
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A symmetric smoothing kernel on a grid of the given spacing (seconds),
// with running sums of its weights and of its weights times the grid index
// over m = -reach..reach.
struct Kernel {
    Kernel() = default;
    Kernel(const std::vector<double>& oneSided, double gridSpacing)
        : reach(static_cast<std::int64_t>(oneSided.size()) - 1), spacing(gridSpacing) {
        const std::size_t n = 2 * oneSided.size() - 1;
        weights.assign(n + 1, 0.0);
        moments.assign(n + 1, 0.0);
        for (std::int64_t m = -reach; m <= reach; ++m) {
            const std::size_t i = static_cast<std::size_t>(m + reach);
            const double w = oneSided[static_cast<std::size_t>(std::abs(m))];
            weights[i + 1] = weights[i] + w;
            moments[i + 1] = moments[i] + w * static_cast<double>(m);
        }
    }
    double seconds() const { return static_cast<double>(reach) * spacing; }
    // Over grid indices [from, to), both within -reach..reach + 1.
    double weightSum(std::int64_t from, std::int64_t to) const {
        return weights[static_cast<std::size_t>(to + reach)] - weights[static_cast<std::size_t>(from + reach)];
    }
    double momentSum(std::int64_t from, std::int64_t to) const {
        return moments[static_cast<std::size_t>(to + reach)] - moments[static_cast<std::size_t>(from + reach)];
    }

    std::int64_t reach = 0;
    double spacing = 1;
    std::vector<double> weights, moments;  // running sums, one longer than the grid
};

// The zero-phase Butterworth kernels, designed once: their design is
// quadratic in their length (a few milliseconds for the final smoothing), and
// every stream, and every call of LookaheadSeconds, needs them. The few most
// recently used are kept; streams share them read-only.
std::shared_ptr<const Kernel> ButterworthKernel(int order, double cutoffHz, double rateHz) {
    struct Entry {
        int order;
        double cutoff, rate;
        std::shared_ptr<const Kernel> kernel;
    };
    static std::mutex mutex;
    static std::vector<Entry> cache;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].order == order && cache[i].cutoff == cutoffHz && cache[i].rate == rateHz) {
            std::rotate(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(i),
                        cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return cache.front().kernel;
        }
    }
    auto kernel = std::make_shared<const Kernel>(
        detail::ZeroPhaseButterworthKernel(order, cutoffHz, rateHz), 1.0 / rateHz);
    cache.insert(cache.begin(), {order, cutoffHz, rateHz, kernel});
    if (cache.size() > 4) cache.pop_back();
    return kernel;
}

}  // namespace

// ---------------------------------------------------------------------------

void CheckSettings(const Settings& s) {
    auto require = [](bool ok, const char* what) {
        if (!ok) throw std::invalid_argument(std::string("Pupil signal settings: ") + what);
    };
    require(std::isfinite(s.mmPerPx) && s.mmPerPx >= 0, "mmPerPx must be 0 (unknown) or positive");
    require(s.blinkMinDuration >= 0 && s.blinkMinDuration <= 10, "blinkMinDuration must be 0..10 s");
    require(s.blinkMinFrames >= 1 && s.blinkMinFrames <= 1000, "blinkMinFrames must be 1..1000");
    require(s.blinkMaxDuration >= s.blinkMinDuration && s.blinkMaxDuration <= 10,
            "blinkMaxDuration must be blinkMinDuration..10 s");
    require(s.closingPhase >= 0 && s.closingPhase <= 2, "closingPhase must be 0..2 s");
    require(s.speedMadMultiplier > 0 && s.speedMadMultiplier <= 1000,
            "speedMadMultiplier must be above 0, at most 1000");
    require(s.gapMinWidth > 0 && s.gapMinWidth <= 2, "gapMinWidth must be above 0, at most 2 s");
    require(s.gapPaddingBefore >= 0 && s.gapPaddingBefore <= 2, "gapPaddingBefore must be 0..2 s");
    require(s.gapPaddingAfter >= 0 && s.gapPaddingAfter <= 2, "gapPaddingAfter must be 0..2 s");
    require(s.trendPasses >= 0 && s.trendPasses <= kMaxTrendPasses, "trendPasses must be 0..8");
    require(s.trendMadMultiplier > 0 && s.trendMadMultiplier <= 1000,
            "trendMadMultiplier must be above 0, at most 1000");
    require(s.maxInterpolatedGap >= 0 && s.maxInterpolatedGap <= 5,
            "maxInterpolatedGap must be 0..5 s");
    require(s.smoothingCutoffHz >= 0.5 && s.smoothingCutoffHz <= 100,
            "smoothingCutoffHz must be 0.5..100 Hz");
}

const char* EyeStateName(EyeState state) {
    switch (state) {
        case EyeState::Open: return "open";
        case EyeState::Lost: return "lost";
        case EyeState::Blink: return "blink";
        case EyeState::Closure: return "closure";
    }
    return "";
}

const char* RejectionName(Rejection r) {
    switch (r) {
        case Rejection::None: return "";
        case Rejection::NoPupil: return "no pupil";
        case Rejection::BadTime: return "bad time";
        case Rejection::Blink: return "blink";
        case Rejection::Closed: return "closed";
        case Rejection::OutOfRange: return "out of range";
        case Rejection::Speed: return "speed";
        case Rejection::GapEdge: return "gap edge";
        case Rejection::Island: return "island";
        case Rejection::Trend: return "trend";
    }
    return "";
}

double MmPerPxFromIris(double irisRadiusPx, double irisDiameterMm) {
    if (!(std::isfinite(irisRadiusPx) && irisRadiusPx > 0 && std::isfinite(irisDiameterMm) &&
          irisDiameterMm > 0))
        throw std::invalid_argument("Iris scale: the iris radius (px) and diameter (mm) must be positive");
    return irisDiameterMm / (2.0 * irisRadiusPx);
}

// ---------------------------------------------------------------------------

struct PupilSignal::Engine {
    explicit Engine(const Settings& s, bool deferToFinish)
        : settings(s), deferred(deferToFinish) {
        CheckSettings(s);
        trendKernelShared = ButterworthKernel(1, kTrendCutoffHz, kTrendRateHz);
        smoothKernelShared = ButterworthKernel(kSmoothingOrder, s.smoothingCutoffHz, kSmoothingRateHz);
        const double trendReach = trendKernel().seconds();
        const double smoothReach = smoothKernel().seconds();
        stages = MakeStages(s, trendReach, smoothReach);
        cursors.assign(stages.size(), 0);
        speedCache = {};
        trendCache.assign(kMaxTrendPasses, {});
    }

    Settings settings;
    bool deferred = false;  // compute nothing before finish() and keep every frame (tests)
    std::shared_ptr<const Kernel> trendKernelShared, smoothKernelShared;
    const Kernel& trendKernel() const { return *trendKernelShared; }
    const Kernel& smoothKernel() const { return *smoothKernelShared; }
    std::vector<Stage> stages;
    std::vector<std::int64_t> cursors;  // next frame each stage computes

    std::deque<Sample> frames;
    std::int64_t first = 0;  // index of frames.front()
    std::int64_t pushed = 0;
    bool finished = false;
    double newestT = -kInf;
    double firstInterval = 0;  // between frames 0 and 1
    double lastInterval = 0;   // between the two newest frames

    std::vector<FrameResult> readyFrames;
    std::vector<BlinkEvent> readyEvents;
    std::optional<BlinkEvent> openEvent;

    StepThreshold speedCache;
    std::vector<StepThreshold> trendCache;
    // The samples each deviation pass draws its trend line from, and those
    // the clean signal is made of.
    std::vector<PointLog> passPoints = std::vector<PointLog>(kMaxTrendPasses);
    PointLog finalPoints;
    std::vector<double> values, scratch;  // statistics buffers

    // ---- access -------------------------------------------------------------

    Sample& at(std::int64_t i) {
        if (i < first) throw std::logic_error("pupil signal: a frame was dropped too early");
        return frames[static_cast<std::size_t>(i - first)];
    }
    bool exists(std::int64_t i) const { return i >= 0 && i < pushed; }

    // A frame whose results from the stage before the current one are read
    // (a frame after the one being computed must have them: a stage reading
    // beyond its stated reach would otherwise go unnoticed).
    std::size_t current = 0;
    const Sample& ready(std::int64_t i) {
        const Sample& s = at(i);
        if (s.done < current) throw std::logic_error("pupil signal: a stage read beyond its reach");
        return s;
    }

    // Time of the virtual frame before the first and after the last: one
    // frame interval beyond them.
    double beforeFirstT() { return at(0).t - firstInterval; }
    double afterLastT() { return at(pushed - 1).t + lastInterval; }

    // ---- input --------------------------------------------------------------

    void push(const FrameInput& in) {
        if (finished) throw std::logic_error("pupil signal: push after finish");
        Sample s;
        s.index = pushed;
        s.time = in.time;
        if (std::isfinite(in.time) && std::abs(in.time) <= kMaxTime && (pushed == 0 || in.time > newestT)) {
            s.t = pushed == 0 ? in.time : std::max(in.time, newestT + kMinFrameInterval);
        } else {
            s.badTime = true;
            s.t = pushed == 0 ? 0.0 : newestT + kMinFrameInterval;
        }
        if (pushed == 1) firstInterval = s.t - newestT;
        if (pushed >= 1) lastInterval = s.t - newestT;
        newestT = s.t;

        s.found = in.found && std::isfinite(in.radius) && in.radius > 0 && in.radius <= kMaxRadius;
        if (s.found) {
            s.radius = in.radius;
            const double a = in.semiMajor, b = in.semiMinor;
            if (std::isfinite(a) && std::isfinite(b) && a > 0 && b > 0 &&
                std::isfinite(in.angleDegrees)) {
                const double th = in.angleDegrees * std::numbers::pi / 180.0;
                const double c = std::cos(th), sn = std::sin(th);
                s.height = std::sqrt(a * a * sn * sn + b * b * c * c);
                s.width = std::sqrt(a * a * c * c + b * b * sn * sn);
            }
            if (!(std::isfinite(s.height) && std::isfinite(s.width) && s.height > 0 && s.width > 0))
                s.height = s.width = in.radius;
            s.top = (std::isfinite(in.centreY) ? in.centreY : 0.0) - s.height;
        }
        s.confidence = in.confidence;
        if (in.visibleFraction) s.visibleFraction = *in.visibleFraction;
        if (in.upperLidY) s.upperLidY = *in.upperLidY;
        frames.push_back(s);
        ++pushed;
        run();
    }

    void finish() {
        if (finished) return;
        finished = true;
        deferred = false;
        run();
        if (openEvent) {
            closeEvent(afterLastT(), pushed - 1);
            readyEvents.back().truncated = true;
        }
    }

    // ---- scheduling ---------------------------------------------------------

    void run() {
        if (deferred) return;
        for (std::size_t st = 0; st < stages.size(); ++st) {
            const std::int64_t limit = st == 0 ? pushed : cursors[st - 1];
            current = st;
            while (cursors[st] < limit &&
                   (finished || newestT > at(cursors[st]).t + stages[st].lookahead)) {
                compute(st, cursors[st]);
                at(cursors[st]).done = static_cast<std::uint8_t>(st + 1);
                ++cursors[st];
            }
        }
        dropHistory();
    }

    void dropHistory() {
        if (finished) return;
        double needed = kInf;
        for (std::size_t st = 0; st < stages.size(); ++st) {
            const double from = cursors[st] < pushed ? at(cursors[st]).t : newestT;
            needed = std::min(needed, from - stages[st].back);
        }
        for (PointLog& log : passPoints) log.dropBefore(needed);
        finalPoints.dropBefore(needed);
        // Keep one frame before the earliest time needed: scans stop on it.
        while (frames.size() >= 2 && frames[1].t < needed && first < cursors.back()) {
            frames.pop_front();
            ++first;
        }
    }

    void compute(std::size_t st, std::int64_t j) {
        const Stage& stage = stages[st];
        switch (stage.kind) {
            case StageKind::Category: computeCategory(j); break;
            case StageKind::Closure: computeClosure(j); break;
            case StageKind::Blink: computeBlink(j); break;
            case StageKind::Validity: computeValidity(j); break;
            case StageKind::Speed: computeSpeed(j); break;
            case StageKind::SpeedThreshold: computeSpeedThreshold(j); break;
            case StageKind::Padding: computePadding(j); break;
            case StageKind::Islands: {
                Sample& s = at(j);
                s.islandOk = s.speedOk && inBigIsland(j, &Sample::speedOk);
                s.passOk[0] = s.islandOk;
                s.trendOk = s.islandOk;
                if (s.islandOk) passPoints[0].append(s.t, s.radius);
                if (s.speedOk && !s.islandOk) s.rejection = Rejection::Island;
                break;
            }
            case StageKind::TrendResidual: computeTrendResidual(j, stage.pass); break;
            case StageKind::TrendThreshold: computeTrendThreshold(j, stage.pass); break;
            case StageKind::FinalIslands: {
                Sample& s = at(j);
                if (s.islandOk && !s.trendOk) s.rejection = Rejection::Trend;
                s.finalOk = s.trendOk && inBigIsland(j, &Sample::trendOk);
                if (s.trendOk && !s.finalOk) s.rejection = Rejection::Island;
                if (s.finalOk) {
                    s.rejection = Rejection::None;
                    finalPoints.append(s.t, s.radius);
                }
                break;
            }
            case StageKind::Smoothing:
                computeSmoothing(j);
                emit(j);
                break;
        }
    }

    // ---- blinks -------------------------------------------------------------

    void computeCategory(std::int64_t j) {
        Sample& s = at(j);
        const auto known = [](double v) { return std::isfinite(v); };

        // The recent open pupil: median shape, and the newest top.
        values.clear();
        scratch.clear();
        double recentTop = kNaN;
        for (std::int64_t k = j - 1; k >= 0 && values.size() < kShapeBaselineMaxFrames; --k) {
            const Sample& p = at(k);
            if (p.t < s.t - kShapeBaselineWindow) break;
            if (!p.shapeReference) continue;
            values.push_back(p.height / p.width);
            scratch.push_back(p.height);
            if (std::isnan(recentTop)) recentTop = p.top;
        }
        const bool baseline = static_cast<int>(values.size()) >= kShapeBaselineMinFrames;

        if (!s.found) {
            s.category = Category::Missing;
            // No pupil while the lid is clearly above where it just was: the
            // eye is open and the method missed it.
            if (known(s.upperLidY) && !std::isnan(recentTop) && s.upperLidY < recentTop)
                s.category = Category::LostOpen;
            return;
        }
        const double confidence = std::isfinite(s.confidence) ? Clamp01(s.confidence) : 1.0;
        const double visible = known(s.visibleFraction) ? Clamp01(s.visibleFraction) : 1.0;
        const double lidCover =
            known(s.upperLidY) ? Clamp01((s.upperLidY - s.top) / (2.0 * s.height)) : 0.0;
        s.shapeReference = confidence >= kClosingConfidence && visible >= kClosingVisibleFraction &&
                           lidCover <= kClosingLidCover;
        double ratioDrop = 1, extentDrop = 1;
        if (baseline) {
            const double medianRatio = detail::MedianInPlace(values);
            const double medianHeight = detail::MedianInPlace(scratch);
            ratioDrop = (s.height / s.width) / medianRatio;
            extentDrop = s.height / medianHeight;
        }
        const bool closed = confidence < kClosedConfidence || visible < kClosedVisibleFraction ||
                            lidCover > kClosedLidCover || ratioDrop < kClosedRatioDrop;
        const bool closing = confidence < kClosingConfidence || visible < kClosingVisibleFraction ||
                             lidCover > kClosingLidCover || ratioDrop < kClosingRatioDrop ||
                             extentDrop < kClosingExtentDrop;
        s.category = closed ? Category::Closed : closing ? Category::Closing : Category::Open;
    }

    // Closed frames, and closing frames at most closingPhase from a closed
    // frame with no open frame between.
    void computeClosure(std::int64_t j) {
        Sample& s = at(j);
        if (Shut(s.category)) {
            s.inClosure = true;
            return;
        }
        s.inClosure = false;
        if (s.category != Category::Closing) return;
        const double phase = settings.closingPhase;
        for (std::int64_t k = j - 1; k >= 0 && at(k).t >= s.t - phase; --k) {
            if (BreaksClosure(ready(k).category)) break;
            if (Shut(ready(k).category)) {
                s.inClosure = true;
                return;
            }
        }
        for (std::int64_t k = j + 1; exists(k) && at(k).t <= s.t + phase; ++k) {
            if (BreaksClosure(ready(k).category)) break;
            if (Shut(ready(k).category)) {
                s.inClosure = true;
                return;
            }
        }
    }

    // Times closer than this are equal (the rounding of sums of frame
    // intervals): every frame of a run decides its length alike.
    static constexpr double kTimeTolerance = 1e-9;

    // A run of closure frames is a blink when it lasts blinkMinDuration to
    // blinkMaxDuration (from its first frame to the first frame after it)
    // over at least blinkMinFrames frames, a closure when longer. Decided
    // from the frames within blinkMaxDuration of this one: if the run
    // reaches beyond them, it is longer than a blink.
    void computeBlink(std::int64_t j) {
        Sample& s = at(j);
        EyeState kind = EyeState::Open;  // Open here = not in a blink
        if (s.inClosure) {
            const double reach = settings.blinkMaxDuration;
            bool longer = false;
            std::int64_t startIdx = j;
            while (true) {
                if (startIdx == 0) break;
                const Sample& p = at(startIdx - 1);
                if (!p.inClosure) break;
                if (p.t < s.t - reach - kTimeTolerance) {
                    longer = true;
                    break;
                }
                --startIdx;
            }
            std::int64_t next = j + 1;
            double nextT = kNaN;
            while (!longer) {
                if (!exists(next)) {
                    nextT = afterLastT();
                    break;
                }
                const Sample& n = at(next);
                if (n.t > s.t + reach + kTimeTolerance) {
                    longer = true;
                    break;
                }
                if (!ready(next).inClosure) {
                    nextT = n.t;
                    break;
                }
                ++next;
            }
            if (longer) {
                kind = EyeState::Closure;
            } else {
                const double duration = nextT - at(startIdx).t;
                const std::int64_t count = next - startIdx;
                if (duration >= settings.blinkMinDuration - kTimeTolerance && count >= settings.blinkMinFrames)
                    kind = duration <= settings.blinkMaxDuration + kTimeTolerance ? EyeState::Blink
                                                                                 : EyeState::Closure;
            }
        }
        if (kind == EyeState::Open) {
            s.state = s.found && s.category != Category::LostOpen ? EyeState::Open : EyeState::Lost;
            if (openEvent) closeEvent(s.t, j - 1);
            return;
        }
        s.state = kind;
        if (!openEvent) {
            BlinkEvent e;
            e.kind = kind;
            e.start = s.t;
            e.firstFrame = j;
            e.truncated = j == 0;
            openEvent = e;
        }
        if (s.category == Category::Missing) ++openEvent->framesWithoutPupil;
    }

    void closeEvent(double endT, std::int64_t lastFrame) {
        BlinkEvent e = *openEvent;
        openEvent.reset();
        e.end = endT;
        e.duration = endT - e.start;
        e.lastFrame = lastFrame;
        readyEvents.push_back(e);
    }

    // ---- the clean signal ----------------------------------------------------

    void computeValidity(std::int64_t j) {
        Sample& s = at(j);
        Rejection r = Rejection::None;
        if (!s.found) {
            r = Rejection::NoPupil;
        } else if (s.state == EyeState::Blink || s.state == EyeState::Closure) {
            r = Rejection::Blink;
        } else if (s.category == Category::Closed) {
            r = Rejection::Closed;
        } else if (s.badTime) {
            r = Rejection::BadTime;
        } else if (settings.mmPerPx > 0) {
            const double d = DiameterMm(s.radius, settings.mmPerPx);
            if (d < kMinDiameterMm || d > kMaxDiameterMm) r = Rejection::OutOfRange;
        }
        s.rejection = r;
        s.valid = r == Rejection::None;
    }

    // Nearest sample before (step -1) or after (+1) j, at most `reach` away,
    // that passes `ok`; -1 when none.
    std::int64_t neighbour(std::int64_t j, int step, double reach, bool Sample::*ok) {
        const double t = at(j).t;
        for (std::int64_t k = j + step; exists(k); k += step) {
            const Sample& n = at(k);
            if (std::abs(n.t - t) > reach) return -1;
            if (ready(k).*ok) return k;
        }
        return -1;
    }

    void computeSpeed(std::int64_t j) {
        Sample& s = at(j);
        if (!s.padOk) return;
        double speed = kNaN;
        for (int step : {-1, 1}) {
            const std::int64_t k = neighbour(j, step, kSpeedMaxNeighbourGap, &Sample::padOk);
            if (k < 0) continue;
            const Sample& n = at(k);
            const double v = std::abs(n.radius - s.radius) / std::abs(n.t - s.t);
            speed = std::isnan(speed) ? v : std::max(speed, v);
        }
        s.speed = speed;
    }

    // median + multiplier x max(MAD, floor) of a value over the samples in
    // the window around j's time step; +inf when too few.
    template <typename Get>
    double threshold(std::int64_t j, StepThreshold& cache, double multiplier, Get get,
                     bool perInterval) {
        const double t = at(j).t;
        const auto step = static_cast<std::int64_t>(std::floor(t / kStatsStep));
        if (step == cache.step) return cache.threshold;
        const double from = static_cast<double>(step) * kStatsStep - kStatsWindowBack;
        const double to = static_cast<double>(step + 1) * kStatsStep + kStatsWindowAhead;
        values.clear();
        std::int64_t lo = std::max(cache.lo, first), hi = std::max(cache.hi, j);
        while (exists(hi + 1) && at(hi + 1).t <= to) ++hi;
        while (lo < hi && at(lo).t < from) ++lo;
        cache.lo = lo;
        cache.hi = hi;
        // Every frame when they are few, else every stride-th (the median
        // and MAD of a few hundred are as good and much cheaper).
        const std::int64_t stride = 1 + (hi - lo) / kStatsMaxFrames;
        for (std::int64_t k = lo; k <= hi; k += stride) {
            const double v = get(ready(k));
            if (!std::isnan(v)) values.push_back(v);
        }
        double result = kInf;
        if (static_cast<int>(values.size()) >= kStatsMinSamples) {
            const detail::MedianMad mm = detail::MedianAndMad(values, scratch);
            double floor = kMinMadPx;
            if (perInterval && hi > lo) {
                const double interval = (at(hi).t - at(lo).t) / static_cast<double>(hi - lo);
                floor = kMinMadPx / interval;
            }
            result = mm.median + multiplier * std::max(mm.mad, floor);
        }
        cache.step = step;
        cache.threshold = result;
        return result;
    }

    void computeSpeedThreshold(std::int64_t j) {
        Sample& s = at(j);
        s.speedOk = s.padOk;
        if (!s.padOk || std::isnan(s.speed)) return;
        const double limit = std::max(
            threshold(j, speedCache, settings.speedMadMultiplier, [](const Sample& x) { return x.speed; }, true),
            kMinSpeedLimitRadii * s.radius);
        if (s.speed > limit) {
            s.speedOk = false;
            s.rejection = Rejection::Speed;
        }
    }

    // The next (step +1) or previous (-1) sample after k passing `ok`,
    // looking no further than `within`: its index and time, or index -2 when
    // there is none that close. Neighbouring frames up to kMaxFrameInterval
    // apart are always looked at (a slow video's frames are further apart than
    // the paper's gap and island widths). Before the first frame and after
    // the last stands a virtual passing sample one frame interval away
    // (index -1 or the frame count).
    struct Found {
        std::int64_t index;
        double t;
    };
    Found nextPassing(std::int64_t k, int step, double within, bool Sample::*ok) {
        const double t = at(k).t;
        for (std::int64_t n = k + step;; n += step) {
            const bool adjacent = n == k + step;
            if (n < 0 || n >= pushed) {
                const double tv = n < 0 ? beforeFirstT() : afterLastT();
                const double d = std::abs(tv - t);
                if (d < within || (adjacent && d <= kMaxFrameInterval)) return {n, tv};
                return {-2, 0};
            }
            const Sample& x = at(n);
            const double d = std::abs(x.t - t);
            if (!(d < within || (adjacent && d <= kMaxFrameInterval))) return {-2, 0};
            if (ready(n).*ok) return {n, x.t};
        }
    }

    // Valid sample k is next to a gap after it (step +1) or before it (-1):
    // no other valid sample within gapMinWidth, unless it is the very next
    // frame.
    bool gapBeside(std::int64_t k, int step, bool Sample::*ok) {
        const Found f = nextPassing(k, step, settings.gapMinWidth, ok);
        return f.index == -2;
    }

    void computePadding(std::int64_t j) {
        Sample& s = at(j);
        s.padOk = s.valid;
        if (!s.valid) return;
        const auto ok = &Sample::valid;
        // A gap starts within gapPaddingBefore after j, or ends within
        // gapPaddingAfter before it.
        for (std::int64_t k = j; exists(k) && at(k).t <= s.t + settings.gapPaddingBefore; ++k) {
            if (ready(k).*ok && gapBeside(k, +1, ok)) {
                s.padOk = false;
                break;
            }
        }
        for (std::int64_t k = j; s.padOk && k >= 0 && at(k).t >= s.t - settings.gapPaddingAfter; --k) {
            if (ready(k).*ok && gapBeside(k, -1, ok)) s.padOk = false;
        }
        if (!s.padOk) s.rejection = Rejection::GapEdge;
    }

    // Whether j lies in an island of samples passing `ok` at least
    // kIslandMinWidth wide: samples closer than kIslandSeparation (or
    // neighbouring frames) belong together. The start and end of the stream
    // bound an island.
    bool inBigIsland(std::int64_t j, bool Sample::*ok) {
        double lo = at(j).t, hi = lo;
        for (int step : {+1, -1}) {
            std::int64_t k = j;
            while (hi - lo < kIslandMinWidth - 1e-9) {
                const Found f = nextPassing(k, step, kIslandSeparation, ok);
                if (f.index < 0 || f.index >= pushed) break;
                k = f.index;
                (step > 0 ? hi : lo) = f.t;
            }
        }
        return hi - lo >= kIslandMinWidth - 1e-9;
    }

    // Sum of kernel weight(m) x signal(t + m * spacing) over m = -reach..reach,
    // the signal made from `points` [a, b]: linear between neighbouring
    // points, held flat beyond the ends. Where two neighbours are more than
    // maxInterpolatedGap apart (only when bridgeAll is false) each half of
    // the gap holds the nearer point. Summed piece by piece from the
    // kernel's running sums: the same grid sum in a few hundred steps
    // instead of a few thousand.
    double smooth(double t, const Kernel& kernel, const Point* points, std::size_t a, std::size_t b,
                  bool bridgeAll) const {
        const std::int64_t reach = kernel.reach;
        // First grid index at or after `time`, within -reach..reach + 1.
        auto index = [&](double time) {
            const double m = std::ceil((time - t) / kernel.spacing);
            return static_cast<std::int64_t>(
                std::clamp(m, static_cast<double>(-reach), static_cast<double>(reach + 1)));
        };
        double sum = 0;
        // Weights of grid indices [from, to): their sum and their sum times m.
        auto flat = [&](std::int64_t from, std::int64_t to, double v) {
            if (to > from) sum += v * kernel.weightSum(from, to);
        };
        std::int64_t m = -reach;
        std::int64_t next = index(points[a].t);
        flat(m, next, points[a].v);
        m = next;
        for (std::size_t i = a; i < b && m <= reach; ++i) {
            const Point& p = points[i];
            const Point& q = points[i + 1];
            next = index(q.t);
            if (bridgeAll || q.t - p.t <= settings.maxInterpolatedGap) {
                if (next > m) {
                    // v(m) = p.v + slope (t + m spacing - p.t)
                    const double slope = (q.v - p.v) / (q.t - p.t);
                    sum += (p.v + slope * (t - p.t)) * kernel.weightSum(m, next) +
                           slope * kernel.spacing * kernel.momentSum(m, next);
                }
            } else {
                const std::int64_t mid = std::clamp(index(0.5 * (p.t + q.t)), m, next);
                flat(m, mid, p.v);
                flat(mid, next, q.v);
            }
            m = std::max(m, next);
        }
        flat(m, reach + 1, points[b].v);
        return sum;
    }

    void computeTrendResidual(std::int64_t j, int pass) {
        Sample& s = at(j);
        s.residual[pass] = kNaN;
        if (!s.islandOk) return;
        const double reach = trendKernel().seconds() + std::min(settings.maxInterpolatedGap, kTrendBridge);
        // The trend line from the samples kept by the previous pass.
        const PointLog& log = passPoints[static_cast<std::size_t>(pass)];
        const auto [a, b] = log.range(s.t - reach, s.t + reach);
        if (a == b) return;
        const double trend = smooth(s.t, trendKernel(), log.data(), a, b - 1, false);
        s.residual[pass] = std::abs(s.radius - trend);
    }

    void computeTrendThreshold(std::int64_t j, int pass) {
        Sample& s = at(j);
        s.passOk[pass + 1] = false;
        if (pass + 1 == settings.trendPasses) s.trendOk = false;
        if (!s.islandOk || std::isnan(s.residual[pass])) return;
        const double limit =
            threshold(j, trendCache[static_cast<std::size_t>(pass)], settings.trendMadMultiplier,
                      [pass](const Sample& x) { return x.residual[pass]; }, false);
        s.passOk[pass + 1] = s.residual[pass] <= limit;
        if (pass + 1 == settings.trendPasses) s.trendOk = s.passOk[pass + 1];
        if (s.passOk[pass + 1] && pass + 1 < settings.trendPasses)
            passPoints[static_cast<std::size_t>(pass + 1)].append(s.t, s.radius);
    }

    void computeSmoothing(std::int64_t j) {
        Sample& s = at(j);
        s.clean = kNaN;
        const double reach = smoothKernel().seconds() + settings.maxInterpolatedGap;
        const auto [first, last] = finalPoints.range(s.t - reach, s.t + reach);
        if (first == last) return;
        const Point* points = finalPoints.data();
        // The stretch of points around t with no gap longer than
        // maxInterpolatedGap; none when t falls in such a gap.
        const auto after = std::lower_bound(points + first, points + last, s.t,
                                            [](const Point& p, double t) { return p.t < t; });
        std::size_t hi = static_cast<std::size_t>(after - points);
        std::size_t lo;
        if (hi < last && points[hi].t == s.t) {
            lo = hi;
        } else {
            if (hi == first || hi == last) return;
            lo = hi - 1;
            if (points[hi].t - points[lo].t > settings.maxInterpolatedGap) return;
        }
        while (lo > first && points[lo].t - points[lo - 1].t <= settings.maxInterpolatedGap) --lo;
        while (hi + 1 < last && points[hi + 1].t - points[hi].t <= settings.maxInterpolatedGap) ++hi;
        s.clean = smooth(s.t, smoothKernel(), points, lo, hi, true);
    }

    void emit(std::int64_t j) {
        const Sample& s = at(j);
        FrameResult r;
        r.index = s.index;
        r.time = s.time;
        r.state = s.state;
        if (s.found) r.radius = s.radius;
        if (!std::isnan(s.clean)) r.radiusClean = s.clean;
        r.rejection = s.rejection;
        if (settings.mmPerPx > 0) {
            if (r.radius) r.diameterMm = DiameterMm(*r.radius, settings.mmPerPx);
            if (r.radiusClean) r.diameterMmClean = DiameterMm(*r.radiusClean, settings.mmPerPx);
        }
        readyFrames.push_back(r);
    }
};

// ---------------------------------------------------------------------------

double LookaheadSeconds(const Settings& settings) {
    PupilSignal::Engine e(settings, false);
    return e.stages.back().lookahead;
}

double HistorySeconds(const Settings& settings) {
    // Each stage reads `back` before a frame, and a scan may look at one
    // more frame before that.
    PupilSignal::Engine e(settings, false);
    double total = 0;
    for (const Stage& st : e.stages) total += st.back + kMaxFrameInterval;
    return total;
}

PupilSignal::PupilSignal(const Settings& settings)
    : engine_(std::make_unique<Engine>(settings, false)) {}
PupilSignal::~PupilSignal() = default;
PupilSignal::PupilSignal(PupilSignal&&) noexcept = default;
PupilSignal& PupilSignal::operator=(PupilSignal&&) noexcept = default;

void PupilSignal::push(const FrameInput& frame) { engine_->push(frame); }
void PupilSignal::push(std::span<const FrameInput> frames) {
    for (const FrameInput& f : frames) engine_->push(f);
}
void PupilSignal::finish() { engine_->finish(); }

std::vector<FrameResult> PupilSignal::takeFrames() { return std::exchange(engine_->readyFrames, {}); }
std::vector<BlinkEvent> PupilSignal::takeEvents() { return std::exchange(engine_->readyEvents, {}); }
std::size_t PupilSignal::heldFrames() const {
    return engine_->frames.size() + engine_->readyFrames.size();
}

PupilSignalResult AnalysePupilSignal(std::span<const FrameInput> frames, const Settings& settings) {
    PupilSignal signal(settings);
    signal.push(frames);
    signal.finish();
    return {signal.takeFrames(), signal.takeEvents()};
}

namespace detail {
PupilSignalResult AnalyseAllAtOnce(std::span<const FrameInput> frames, const Settings& settings) {
    PupilSignal::Engine e(settings, true);
    for (const FrameInput& f : frames) e.push(f);
    e.finish();
    return {std::move(e.readyFrames), std::move(e.readyEvents)};
}
}  // namespace detail

}  // namespace velmora::pupillometry
