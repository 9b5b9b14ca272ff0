#pragma once
// The methods Velmora runs on a picture, in one table. Every front end picks
// its methods here: the batch tool's and velmora-dask's --method, Python's
// method=, the frames of a video and the window's context menu. A method is
// one entry of the table below (its name and how it runs) plus the folder
// that holds its steps.
//
// A run gives one PictureResult per picture: the outcome of each chosen
// method, in table order. An outcome is a list of pupils (a face has two;
// none is the answer "no pupil"), an error when a step of the method failed,
// and the method's own details (the two-stage method keeps its estimates,
// radius log and pictures there).

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ellipse/ellipse.h"
#include "platform/picture.h"

namespace velmora {

// The iris around a pupil, when a method measures it.
struct IrisFinding {
    double centreX = 0, centreY = 0;
    double radius = 0;
    double confidence = 0;  // 0..1
};

// A further measure of a pupil, by name ("eccentricity", ...).
struct PupilMeasure {
    std::string name;
    double value = 0;
};

// The measure the ellipse method gives each pupil: the share of its outline
// the picture shows as a clear edge (0..1; a lid covers the rest).
inline constexpr std::string_view kOutlineVisibleMeasure = "outline_visible";

// One pupil a method found, in picture pixels (the centre of pixel (x, y) is
// at (x, y)).
struct PupilFinding {
    double centreX = 0, centreY = 0;
    double semiMajor = 0, semiMinor = 0;  // a circle has both equal to its radius
    double angleDegrees = 0;              // major axis from +x, clockwise on screen, 0..180
    double radius = 0;                    // mean of the semi-axes
    // How sure the method is, 0..1; a method that always answers gives 1.
    double confidence = 1;
    std::optional<IrisFinding> iris;
    std::vector<PupilMeasure> measures;
};

// Whether the eye is open in a frame, for methods that tell.
enum class BlinkState : std::uint8_t { Unknown, Open, Closed };

// One method's answer on one picture.
struct MethodOutcome {
    std::size_t method = 0;  // its place in the table
    // The pupils found, the method's best first; empty for "no pupil" (and
    // after a failure).
    std::vector<PupilFinding> pupils;
    // Set when a step of the method failed ("Division by zero"); nothing was
    // thrown for it.
    std::string error;
    BlinkState blink = BlinkState::Unknown;
    // The method's own details, of a type its folder defines: velmora::Analysis
    // for the two-stage method; empty for methods that have none.
    std::any details;

    bool ok() const { return error.empty(); }
    template <typename T>
    const T* detailsAs() const {
        return std::any_cast<T>(&details);
    }
};

// Every chosen method's outcome on one picture, in table order.
struct PictureResult {
    int width = 0;
    int height = 0;
    std::vector<MethodOutcome> outcomes;

    // The outcome of the method at `method` in the table; null when it was not run.
    const MethodOutcome* outcome(std::size_t method) const;
    // The first outcome whose method failed, null when none did.
    const MethodOutcome* firstFailure() const;
};

// Settings of the methods that have any (the others ignore them).
struct MethodSettings {
    int plusPasses = 0;         // the two-stage method: presses of "+" after the smoothing filter
    bool keepPictures = false;  // the two-stage method: keep its intermediate pictures
};

// What a method may know of the frames before this one when it runs on the
// frames of one video or picture sequence; null for a picture on its own.
// Filled in by the frame loop (src/inputs/input_run.cpp).
struct SequenceContext {
    std::int64_t frame = 0;  // 0-based, in decoding order
    double time = 0;         // seconds from the first frame
    // Tracking: the pupil the ellipse method found in the frame before this
    // one, when it found exactly one there and both frames lie in the same
    // tracking chunk; null asks for a search of the whole picture.
    const PupilFinding* previous = nullptr;
    // An earlier frame of the same tracking chunk showed one eye
    // (ShowsOneEye): the frame is searched for one eye, not for a face's
    // two.
    bool oneEye = false;
};

// Tracking the pupil from frame to frame (the ellipse method on videos). The
// frames of a video fall into chunks of kFullSearchInterval frames by their
// index (frames 0-29, 30-59, ...); the first frame of a chunk is searched
// whole, each later one near the pupil of the frame before it. So a chunk is
// the unit of work a worker takes, and the results do not depend on how many
// workers share a video, nor on where a video is cut into parts, as long as
// each part is read from the start of the chunk its first frame lies in.
inline constexpr std::int64_t kFullSearchInterval = 30;
// The tracked search looks round the previous pupil's centre as far as the
// method reads round a pupil (PupilSurroundOf: the iris that tells a pupil
// from a blink's blob, so a pupil found there is as confident as a search
// of the whole picture finds it), at least kTrackingMinWindow pixels wide
// and high ...
inline constexpr int kTrackingMinWindow = 48;
// ... for pupils of this share of the previous radius ...
inline constexpr double kTrackingMinRadiusShare = 0.7;
inline constexpr double kTrackingMaxRadiusShare = 1.3;
// ... and takes its answer when its confidence is at least this; else (or
// when it finds nothing) the whole picture is searched.
inline constexpr double kTrackingMinConfidence = kPupilEllipseExpectedConfidence;
// The chunk a frame lies in.
inline constexpr std::int64_t TrackingChunk(std::int64_t frame) { return frame / kFullSearchInterval; }
// A frame whose one pupil is this confident, or seen close up (IsCloseUp),
// shows one eye: a face's pupils are small and seldom found confidently
// alone, and the whole search looked for a second one beside it.
inline constexpr double kOneEyeConfidence = 0.8;
inline bool ShowsOneEye(const PupilFinding& pupil, int width, int height) {
    return pupil.confidence >= kOneEyeConfidence || IsCloseUp(pupil.radius, width, height);
}
// The tracked search round `previous` in a width x height picture.
PupilSearchOptions TrackingSearch(const PupilFinding& previous, int width, int height);

// The buffers of every method that a caller keeps from picture to picture
// (each batch worker and each Python thread keeps one), so that a run on a
// picture of a size met before allocates little. Holds nothing a result
// depends on. One workspace serves one run at a time.
class MethodWorkspace {
public:
    MethodWorkspace();
    ~MethodWorkspace();
    MethodWorkspace(const MethodWorkspace&) = delete;
    MethodWorkspace& operator=(const MethodWorkspace&) = delete;

    // The buffers of the method at `method` in the table, made on first use.
    template <typename T>
    T& buffers(std::size_t method) {
        std::shared_ptr<void>& slot = slots_.at(method);
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::vector<std::shared_ptr<void>> slots_;
};

// One method of the table.
struct PupilMethod {
    // How --method, method= and the summaries name it ("two-stage", "ellipse").
    std::string_view name;
    // Runs the method on a 24-bit picture. A step's failure is the outcome's
    // error; std::bad_alloc is thrown.
    MethodOutcome (*run)(const Picture& picture, const MethodSettings& settings, MethodWorkspace& workspace,
                         const SequenceContext* sequence);
};

// The table, in the order outcomes, record fields and summary columns take.
std::span<const PupilMethod> PupilMethods();

// Places in the table of the methods front ends name on their own: the
// two-stage method (the window's buttons, its record fields) and the ellipse
// method.
inline constexpr std::size_t kTwoStageMethod = 0;
inline constexpr std::size_t kEllipseMethod = 1;

// Methods chosen for a run: places in the table, in table order, each once.
using MethodSelection = std::vector<std::size_t>;

// --method's and method='s value: a method's name, or "both" for every method
// of the table. nullopt for anything else.
std::optional<MethodSelection> ParseMethodSelection(std::string_view text);
// The value naming `selection` ("two-stage", "ellipse", "both").
std::string MethodSelectionName(const MethodSelection& selection);
// The values ParseMethodSelection takes, for messages: "two-stage, ellipse or
// both" (each in `quote`s when given).
std::string MethodChoices(std::string_view quote = {});
// The default: the two-stage method alone.
MethodSelection DefaultMethods();
bool Selects(const MethodSelection& selection, std::size_t method);

// Runs each method of `selection` on `picture`, in table order.
PictureResult RunMethods(const Picture& picture, const MethodSelection& selection, const MethodSettings& settings,
                         MethodWorkspace& workspace, const SequenceContext* sequence = nullptr);

// The outcomes of the two methods front ends name on their own, from their
// own results: the two-stage method's Analysis (kept as the details; its
// refined centre and radius as a circle when it succeeded, its error when
// not) and the ellipse method's answer (nullopt: "no pupil"; a search
// result: every pupil it found, each with its iris when that was found).
struct Analysis;
MethodOutcome TwoStageOutcome(Analysis analysis);
MethodOutcome EllipseOutcome(const std::optional<PupilEllipse>& ellipse);
MethodOutcome EllipseOutcome(const PupilSearchResult& found);

// A pupil's shape as the ellipse markers draw it, and back.
PupilEllipse EllipseOf(const PupilFinding& pupil);
PupilFinding FindingOf(const PupilEllipse& ellipse);
// Its iris as a circle the markers draw, when the method found one.
std::optional<PupilEllipse> IrisEllipseOf(const PupilFinding& pupil);

}  // namespace velmora
