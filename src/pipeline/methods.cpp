/*
 * Runs the chosen pupil-finding methods on a picture and brings their different results into one
 * common form. A constant table pairs each method's name with its function, and the index in that
 * table identifies the method in selections, outcomes and the workspace. RunMethods calls the
 * selected functions in order; each converts its own result through TwoStageOutcome or
 * EllipseOutcome. Given the previous frame's pupil, the ellipse method first searches near it and
 * turns to the whole picture when that gives nothing good enough; the two-stage method ignores the
 * sequence.
 */
#include "pipeline/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "pipeline/analysis.h"

namespace velmora {
namespace {

// The window's typical run (src/pipeline/analysis.h).
MethodOutcome RunTwoStage(const Picture& picture, const MethodSettings& settings, MethodWorkspace& workspace,
                          const SequenceContext*) {
    return TwoStageOutcome(
        AnalysePicture(picture, {.plusPasses = settings.plusPasses, .keepPictures = settings.keepPictures},
                       workspace.buffers<AnalysisWorkspace>(kTwoStageMethod)));
}

// Dark-region search and ellipse fit (src/ellipse/); near the previous
// frame's pupil when tracking.
MethodOutcome RunEllipse(const Picture& picture, const MethodSettings&, MethodWorkspace& workspace,
                         const SequenceContext* sequence) {
    PupilEllipseWorkspace& buffers = workspace.buffers<PupilEllipseWorkspace>(kEllipseMethod);
    if (sequence && sequence->previous) {
        PupilSearchResult near =
            FindPupils(picture, buffers, TrackingSearch(*sequence->previous, picture.width(), picture.height()));
        // Only the first pupil's confidence decides. An empty or weaker result is dropped and the
        // whole picture searched below, so a frame where the pupil is lost costs two searches.
        if (!near.pupils.empty() && near.pupils.front().ellipse.confidence >= kTrackingMinConfidence) {
            near.pupils.resize(1);
            return EllipseOutcome(near);
        }
    }
    PupilSearchOptions whole;
    // Without a sequence there is no one-eye hint, and the search is told false.
    whole.oneEye = sequence && sequence->oneEye;
    return EllipseOutcome(FindPupils(picture, buffers, whole));
}

constexpr std::array kMethods = {
    PupilMethod{"two-stage", RunTwoStage},
    PupilMethod{"ellipse", RunEllipse},
};
// The index constants pick buffers and label outcomes, so reordering the table without them must
// not compile.
static_assert(kMethods[kTwoStageMethod].name == "two-stage" && kMethods[kEllipseMethod].name == "ellipse");

// "both": every method of the table.
constexpr std::string_view kEveryMethod = "both";

}  // namespace

PupilSearchOptions TrackingSearch(const PupilFinding& previous, int width, int height) {
    const double radius = std::isfinite(previous.radius) ? std::max(previous.radius, 0.0) : 0.0;
    const PupilSurround surround = PupilSurroundOf(radius);
    // Rounds a reach up to whole pixels. The lower bound keeps a tiny or zero radius from
    // shrinking the window to nothing; the upper one keeps the conversion to int and the sums
    // below in range.
    const auto half = [](double reach) {
        return static_cast<int>(std::ceil(std::clamp(reach, kTrackingMinWindow / 2.0, 1e6)));
    };
    const int halfWidth = half(surround.halfWidth), halfHeight = half(surround.halfHeight);
    PupilSearchOptions o;
    // The inner max keeps the clamp's bounds in order even for a picture of width or height 0.
    const int cx = static_cast<int>(std::lround(std::clamp(previous.centreX, 0.0, double(std::max(width - 1, 0)))));
    const int cy = static_cast<int>(std::lround(std::clamp(previous.centreY, 0.0, double(std::max(height - 1, 0)))));
    // The window is cut to the picture, not shifted. With width 640, cx 630 and halfWidth 50,
    // regionX is 580 and regionWidth is 640 - 580 = 60 instead of 101.
    o.regionX = std::max(cx - halfWidth, 0);
    o.regionY = std::max(cy - halfHeight, 0);
    o.regionWidth = std::min(cx + halfWidth + 1, width) - o.regionX;
    o.regionHeight = std::min(cy + halfHeight + 1, height) - o.regionY;
    o.minRadius = kTrackingMinRadiusShare * previous.radius;
    o.maxRadius = kTrackingMaxRadiusShare * previous.radius;
    // The expected position stays unrounded and unclamped; only the window uses cx and cy.
    o.expectX = previous.centreX;
    o.expectY = previous.centreY;
    o.expectRadius = previous.radius;
    o.expectConfidence = previous.confidence;
    return o;
}

// Null when the method was not run. The pointer leads into outcomes, so it lasts only until that
// vector changes.
const MethodOutcome* PictureResult::outcome(std::size_t method) const {
    for (const MethodOutcome& o : outcomes) {
        if (o.method == method) return &o;
    }
    return nullptr;
}

const MethodOutcome* PictureResult::firstFailure() const {
    for (const MethodOutcome& o : outcomes) {
        if (!o.ok()) return &o;
    }
    return nullptr;
}

MethodWorkspace::MethodWorkspace() : slots_(kMethods.size()) {}
MethodWorkspace::~MethodWorkspace() = default;

std::span<const PupilMethod> PupilMethods() { return kMethods; }

// Names must match exactly, case included. The result is in table order: "ellipse" gives {1},
// "both" gives {0, 1}.
std::optional<MethodSelection> ParseMethodSelection(std::string_view text) {
    MethodSelection selection;
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        if (text == kEveryMethod || text == kMethods[i].name) selection.push_back(i);
    }
    if (selection.empty()) return std::nullopt;
    return selection;
}

// Turns a selection made by ParseMethodSelection back into its text; any size other than one reads
// as "both".
std::string MethodSelectionName(const MethodSelection& selection) {
    if (selection.size() == 1) return std::string(kMethods.at(selection.front()).name);
    return std::string(kEveryMethod);
}

// With a single quote mark as `quote` the text is 'two-stage', 'ellipse' or 'both'.
std::string MethodChoices(std::string_view quote) {
    std::string text;
    for (const PupilMethod& m : kMethods) {
        if (!text.empty()) text += ", ";
        text.append(quote).append(m.name).append(quote);
    }
    return text.append(" or ").append(quote).append(kEveryMethod).append(quote);
}

MethodSelection DefaultMethods() { return {kTwoStageMethod}; }

bool Selects(const MethodSelection& selection, std::size_t method) {
    return std::find(selection.begin(), selection.end(), method) != selection.end();
}

// Outcomes follow the selection's order, and an error recorded in one does not stop the methods
// after it. An index outside the table throws std::out_of_range.
PictureResult RunMethods(const Picture& picture, const MethodSelection& selection, const MethodSettings& settings,
                         MethodWorkspace& workspace, const SequenceContext* sequence) {
    PictureResult result;
    result.width = picture.width();
    result.height = picture.height();
    for (const std::size_t method : selection) {
        MethodOutcome outcome = kMethods.at(method).run(picture, settings, workspace, sequence);
        outcome.method = method;
        result.outcomes.push_back(std::move(outcome));
    }
    return result;
}

MethodOutcome TwoStageOutcome(Analysis analysis) {
    MethodOutcome outcome;
    outcome.method = kTwoStageMethod;
    if (analysis.ok()) {
        PupilFinding pupil;
        pupil.centreX = analysis.centre.x;
        pupil.centreY = analysis.centre.y;
        pupil.semiMajor = pupil.semiMinor = pupil.radius = analysis.radius;
        outcome.pupils.push_back(pupil);
    } else {
        outcome.error = analysis.error;
    }
    // Moved last, since the lines above still read the analysis; the error was copied, so details
    // keeps its own.
    outcome.details = std::move(analysis);
    return outcome;
}

// No ellipse gives an outcome without pupils and sets no error: finding nothing is not a failure.
MethodOutcome EllipseOutcome(const std::optional<PupilEllipse>& ellipse) {
    MethodOutcome outcome;
    outcome.method = kEllipseMethod;
    if (ellipse) outcome.pupils.push_back(FindingOf(*ellipse));
    return outcome;
}

MethodOutcome EllipseOutcome(const PupilSearchResult& found) {
    MethodOutcome outcome;
    outcome.method = kEllipseMethod;
    for (const EllipsePupil& p : found.pupils) {
        PupilFinding pupil = FindingOf(p.ellipse);
        pupil.measures.push_back({std::string(kOutlineVisibleMeasure), p.outlineVisible});
        if (p.iris) pupil.iris = IrisFinding{p.iris->centreX, p.iris->centreY, p.iris->radius, p.iris->confidence};
        outcome.pupils.push_back(std::move(pupil));
    }
    return outcome;
}

PupilEllipse EllipseOf(const PupilFinding& p) {
    PupilEllipse e;
    e.centreX = p.centreX;
    e.centreY = p.centreY;
    e.semiMajor = p.semiMajor;
    e.semiMinor = p.semiMinor;
    e.angleDegrees = p.angleDegrees;
    e.radius = p.radius;
    e.confidence = p.confidence;
    return e;
}

// The comparison is written negated so that a NaN radius is turned away along with zero and
// negative ones.
std::optional<PupilEllipse> IrisEllipseOf(const PupilFinding& p) {
    if (!p.iris || !(p.iris->radius > 0)) return std::nullopt;
    PupilEllipse e;
    e.centreX = p.iris->centreX;
    e.centreY = p.iris->centreY;
    e.semiMajor = e.semiMinor = e.radius = p.iris->radius;
    e.confidence = p.iris->confidence;
    return e;
}

// The reverse of EllipseOf: a field added to one belongs in the other too. Measures and iris are
// not part of an ellipse; EllipseOutcome adds them for search results.
PupilFinding FindingOf(const PupilEllipse& e) {
    PupilFinding p;
    p.centreX = e.centreX;
    p.centreY = e.centreY;
    p.semiMajor = e.semiMajor;
    p.semiMinor = e.semiMinor;
    p.angleDegrees = e.angleDegrees;
    p.radius = e.radius;
    p.confidence = e.confidence;
    return p;
}

}  // namespace velmora
