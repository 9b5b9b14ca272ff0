#pragma once
// Pupillometry on a stream of per-frame pupil measurements: the eye's state
// in every frame (open, blink, long closure, pupil lost), blink events, and a
// clean pupil-size signal next to the raw one.
//
// Frames go in in order (push), results come out in the same order (take)
// after a bounded delay: a frame's result is final once frames up to
// LookaheadSeconds(settings) later have arrived, or when finish() is called.
// Memory holds only that lookahead plus a few seconds of history, so an hour
// of 120 fps video streams through in constant space. Results depend only on
// the sequence of frames, never on how it was cut into push() calls.
//
// The clean signal follows the published preprocessing guidelines for pupil
// size (Kret & Sjak-Shie 2019): samples are rejected for an impossible
// dilation speed, around gaps, as small islands between gaps and for
// deviating from a smooth trend line; gaps up to a maximum length are
// interpolated and the result is low-pass filtered with zero phase. Where the
// paper takes statistics over the whole recording, this library takes them
// over a sliding window (kStatsWindowBack before to kStatsWindowAhead after
// each sample). See docs/pupillometry.md.
//
// Standard library only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace velmora::pupillometry {

// ---------------------------------------------------------------------------
// Constants. Lengths of time in seconds, pupil sizes in pixels unless named
// otherwise. Those marked (paper) are the defaults of Kret & Sjak-Shie 2019.

// Blinks.
// Shortest stretch of closed-eye frames reported as a blink; shorter losses
// are only frames without a pupil.
inline constexpr double kBlinkMinDuration = 0.050;
// Fewest frames in a blink: a single frame without a pupil is never a blink,
// however slow the video.
inline constexpr int kBlinkMinFrames = 2;
// Longest blink; a longer closed stretch is reported as a closure.
inline constexpr double kBlinkMaxDuration = 0.500;
// How far before and after the frames of a closed eye the frames of a
// closing (or opening) eye still belong to the same blink.
inline constexpr double kClosingPhase = 0.200;
// A pupil found with a confidence below this is closing; below the second,
// closed.
inline constexpr double kClosingConfidence = 0.60;
inline constexpr double kClosedConfidence = 0.30;
// A pupil whose outline is visible over less than this fraction is closing;
// below the second, closed.
inline constexpr double kClosingVisibleFraction = 0.75;
inline constexpr double kClosedVisibleFraction = 0.40;
// The pupil's height-to-width ratio against its recent median: below this it
// is closing (a lid flattens it from above); below the second, closed.
inline constexpr double kClosingRatioDrop = 0.80;
inline constexpr double kClosedRatioDrop = 0.50;
// The pupil's vertical extent against its recent median: below this it is
// closing (fast constrictions stay above it).
inline constexpr double kClosingExtentDrop = 0.65;
// Share of the pupil's height under the upper lid (when the lid's position
// is known) above which the pupil is closing; above the second, closed.
inline constexpr double kClosingLidCover = 0.20;
inline constexpr double kClosedLidCover = 0.60;
// Window of the recent median the ratio and the extent are compared with,
// and the fewest frames it needs.
inline constexpr double kShapeBaselineWindow = 1.0;
inline constexpr int kShapeBaselineMinFrames = 3;

// Clean signal.
// Allowed pupil diameter in millimetres, used when the scale is known (paper).
inline constexpr double kMinDiameterMm = 1.5;
inline constexpr double kMaxDiameterMm = 9.0;
// Dilation speed: a sample whose speed (the larger of those to its previous
// and next samples) exceeds median + this many MADs is rejected (paper).
inline constexpr double kSpeedMadMultiplier = 16.0;
// The speed limit is never below this many radii a second: about three
// times the fastest a pupil changes size (light-reflex constrictions peak
// near 0.7 of the radius a second). A recording too clean for the MAD of its
// speeds to show noise keeps its real constrictions; a misfit that jumps by
// a good part of the radius between frames stays far above it.
inline constexpr double kMinSpeedLimitRadii = 2.0;
// Speeds are only taken to neighbours at most this far away (paper).
inline constexpr double kSpeedMaxNeighbourGap = 0.200;
// A stretch without valid samples at least this long is a gap (paper) ...
inline constexpr double kGapMinWidth = 0.075;
// ... and the samples this close before and after it are rejected (paper).
inline constexpr double kGapPaddingBefore = 0.050;
inline constexpr double kGapPaddingAfter = 0.050;
// Samples at least this far apart belong to different islands (paper) ...
inline constexpr double kIslandSeparation = 0.040;
// ... and an island narrower than this is rejected (paper).
inline constexpr double kIslandMinWidth = 0.050;
// Deviation from the trend line: passes, and the MAD multiplier of the
// rejection threshold (paper).
inline constexpr int kTrendPasses = 4;
inline constexpr double kTrendMadMultiplier = 16.0;
// The trend line: the valid samples interpolated at this rate and smoothed
// with a first-order zero-phase Butterworth low-pass at the cut-off (paper).
inline constexpr double kTrendRateHz = 100.0;
inline constexpr double kTrendCutoffHz = 16.0;
// Gaps up to this long are interpolated; longer ones have no clean value
// (paper).
inline constexpr double kMaxInterpolatedGap = 0.250;
// Final smoothing: the valid samples interpolated at this rate, then a
// zero-phase Butterworth low-pass of this order and cut-off (paper).
inline constexpr double kSmoothingRateHz = 1000.0;
inline constexpr double kSmoothingCutoffHz = 4.0;
inline constexpr int kSmoothingOrder = 4;
// The median and MAD of speeds and deviations are taken over the samples
// this long before and after each sample (the paper takes the whole
// recording; a sliding window keeps the stream bounded and follows slow
// changes of the noise).
inline constexpr double kStatsWindowBack = 4.75;
inline constexpr double kStatsWindowAhead = 0.2;
// Smallest MAD the thresholds use, in pixels of radius (per frame interval
// for speeds): a detector's sub-pixel resolution. Without it a noise-free or
// integer-valued stretch (MAD 0) would reject every change.
inline constexpr double kMinMadPx = 0.02;
// Fewest values a median and MAD are taken from; with fewer in the window,
// that filter rejects nothing there.
inline constexpr int kStatsMinSamples = 5;
// The thresholds are recomputed every this much frame time (for all samples
// in that step, from the window around the step).
inline constexpr double kStatsStep = 0.05;

// Millimetres.
// Typical adult iris diameter (horizontal visible iris diameter): a scale
// when the iris is measured in the same picture, never assumed silently.
inline constexpr double kAdultIrisDiameterMm = 11.7;

// ---------------------------------------------------------------------------

struct Settings {
    // Millimetres per pixel in the pupil's plane; 0 = unknown (no diameters
    // in millimetres and no range check).
    double mmPerPx = 0;

    double blinkMinDuration = kBlinkMinDuration;
    int blinkMinFrames = kBlinkMinFrames;
    double blinkMaxDuration = kBlinkMaxDuration;
    double closingPhase = kClosingPhase;

    double speedMadMultiplier = kSpeedMadMultiplier;
    double gapMinWidth = kGapMinWidth;
    double gapPaddingBefore = kGapPaddingBefore;
    double gapPaddingAfter = kGapPaddingAfter;
    int trendPasses = kTrendPasses;
    double trendMadMultiplier = kTrendMadMultiplier;
    double maxInterpolatedGap = kMaxInterpolatedGap;
    double smoothingCutoffHz = kSmoothingCutoffHz;
};

// Throws std::invalid_argument naming the first setting out of its range
// (each has one that keeps the memory and the delay bounded).
void CheckSettings(const Settings& settings);

// One frame's measurement, as a pupil method gives it.
struct FrameInput {
    double time = 0;  // seconds; should increase from frame to frame
    bool found = false;
    double centreX = 0, centreY = 0;  // pixels, y down
    double radius = 0;                // pixels: the pupil size the signal is made of
    // The fitted ellipse, when there is one: semi-axes in pixels and the
    // major axis's angle from +x, clockwise on screen. Both semi-axes 0 = a
    // circle of `radius`.
    double semiMajor = 0, semiMinor = 0, angleDegrees = 0;
    double confidence = 1;                   // 0..1; 1 when the method has none
    std::optional<double> visibleFraction;   // share of the outline visible, 0..1
    std::optional<double> upperLidY;         // y of the upper lid's edge over the pupil
};

enum class EyeState : std::uint8_t {
    Open,     // a pupil, not inside a blink
    Lost,     // no pupil, not inside a blink (a miss of the method or a short loss)
    Blink,    // inside a blink (closed or closing), kBlinkMinDuration..kBlinkMaxDuration
    Closure,  // inside a closure longer than a blink
};

// Why a frame's raw radius is not part of the clean signal.
enum class Rejection : std::uint8_t {
    None,        // used
    NoPupil,     // no pupil found (or no usable radius: not a positive number up to 1e6 px)
    BadTime,     // its time did not increase
    Blink,       // inside a blink or closure
    Closed,      // the pupil is found but mostly covered
    OutOfRange,  // diameter outside kMinDiameterMm..kMaxDiameterMm
    Speed,       // impossible dilation speed
    GapEdge,     // too close to a gap
    Island,      // a small island of samples between gaps
    Trend,       // too far from the trend line
};

const char* EyeStateName(EyeState state);   // "open", "lost", "blink", "closure"
const char* RejectionName(Rejection r);     // "", "no pupil", "bad time", ...

struct FrameResult {
    std::int64_t index = 0;  // 0-based, in the order the frames were pushed
    double time = 0;         // as pushed
    EyeState state = EyeState::Lost;
    bool blink() const { return state == EyeState::Blink || state == EyeState::Closure; }
    std::optional<double> radius;       // the measured radius (when found)
    std::optional<double> radiusClean;  // none inside a gap too long to fill
    Rejection rejection = Rejection::NoPupil;
    // Diameters in millimetres, when Settings::mmPerPx is set.
    std::optional<double> diameterMm, diameterMmClean;
};

// Times are the frames' own (a frame whose time did not increase counts as
// 0.1 ms after the one before it).
struct BlinkEvent {
    EyeState kind = EyeState::Blink;  // Blink or Closure
    double start = 0;     // time of its first frame
    double end = 0;       // time of the first frame after it (the eye open again)
    double duration = 0;  // end - start
    std::int64_t firstFrame = 0, lastFrame = 0;
    std::int64_t framesWithoutPupil = 0;
    // It touches the start or the end of the stream: it may be longer.
    bool truncated = false;
};

// The delay after which a frame's result is final, in seconds of frame time.
double LookaheadSeconds(const Settings& settings = {});

// How far back a frame's result can depend on earlier frames (through every
// step's window in turn), for frames at most 0.15 s apart. A recording cut
// into ranges (for parallel work) gives exactly the results of one stream
// for the frames at least this long after a range's first frame and at least
// LookaheadSeconds before its last: ranges that overlap by both agree at
// the seams.
double HistorySeconds(const Settings& settings = {});

class PupilSignal {
public:
    explicit PupilSignal(const Settings& settings = {});
    ~PupilSignal();
    PupilSignal(const PupilSignal&) = delete;
    PupilSignal& operator=(const PupilSignal&) = delete;
    PupilSignal(PupilSignal&&) noexcept;
    PupilSignal& operator=(PupilSignal&&) noexcept;

    void push(const FrameInput& frame);
    void push(std::span<const FrameInput> frames);
    // The stream has ended: every remaining result comes out. Pushing after
    // it throws std::logic_error.
    void finish();

    // The results that are final, in frame order; each is given once.
    std::vector<FrameResult> takeFrames();
    // Blink events whose end is known, in order; each is given once.
    std::vector<BlinkEvent> takeEvents();

    // Frames held now (the lookahead, the history the filters read and the
    // results not yet taken): bounded by the frame rate, not the stream's
    // length.
    std::size_t heldFrames() const;

    struct Engine;

private:
    std::unique_ptr<Engine> engine_;
};

struct PupilSignalResult {
    std::vector<FrameResult> frames;
    std::vector<BlinkEvent> events;
};

// A whole recording at once (the same results as streaming it).
PupilSignalResult AnalysePupilSignal(std::span<const FrameInput> frames,
                                     const Settings& settings = {});

// ---------------------------------------------------------------------------
// Millimetres. A scale is only ever applied when given.

// Millimetres per pixel from an iris measured in the same picture (its
// radius in pixels) and its diameter in millimetres (adults: about 11.7 mm;
// it varies between people by about +-0.5 mm). Throws std::invalid_argument
// unless both are finite and positive.
double MmPerPxFromIris(double irisRadiusPx, double irisDiameterMm = kAdultIrisDiameterMm);

// A radius in pixels as a diameter in millimetres.
inline double DiameterMm(double radiusPx, double mmPerPx) { return 2.0 * radiusPx * mmPerPx; }

}  // namespace velmora::pupillometry
