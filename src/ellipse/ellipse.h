#pragma once
// The second pupil method: dark-region search and robust ellipse fit.
//
// Steps (the ones the strong classical detectors share):
//  1. a darkness picture, the largest of the three channels (dark pupil for
//     every eye colour, colour and gray alike), averaged down to a working
//     copy of at most about 1.6 million pixels;
//  2. glints found by a top-hat (picture minus its opening) and filled with
//     the opening, thin dark lashes and specks removed by a small closing;
//  3. candidate centres: peaks of a centre-surround filter on an integral
//     image over a range of radii, and dark blobs over a sweep of thresholds
//     on a reduced copy;
//  4. for each candidate, the first clear dark-to-bright step along rays,
//     a RANSAC ellipse fit (direct least squares), recentred once;
//  5. each fit scored (dark inside against bright outside all round, an even
//     inside, contrast, outline support); a darker fit inside the best one
//     wins over it (the pupil inside a dark iris); the winner refined on the
//     full-resolution picture to a sub-pixel outline;
//  6. a confidence 0..1 from the score; below the threshold, no pupil.
// In a colour photograph the iris comes first: its outline against the white
// of the eye (the lateral limbus, a circle), bright reflections of any size
// masked, then the pupil inside it on the channel that shows it; a pupil
// whose edge cannot be seen (a very dark iris) is answered at the iris's
// centre with a low confidence. In a picture with two eyes (a face) the eye
// regions are found first (dark, round, paired at a plausible distance and
// level) and each eye's pupil is searched in its own region.
// No settings: pupil radii from about 2 px to a quarter of the picture's
// shorter side, any picture size. Deterministic.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/picture.h"

namespace velmora {

struct PupilEllipse {
    double centreX = 0, centreY = 0;  // pixel (x, y)'s centre is at (x, y)
    double semiMajor = 0, semiMinor = 0;
    double angleDegrees = 0;  // major axis from +x, clockwise on screen (y down), 0..180
    double radius = 0;        // mean of the semi-axes
    double confidence = 0;    // 0..1
};

// The iris round a pupil: the limbus as a circle.
struct IrisCircle {
    double centreX = 0, centreY = 0, radius = 0;
    double confidence = 0;  // 0..1
};

// One pupil the method found.
struct EllipsePupil {
    PupilEllipse ellipse;
    std::optional<IrisCircle> iris;  // where the iris was found
    // Measures for telling an open eye from a closing one: the share of the
    // outline the picture shows as a clear edge (0..1; a lid covers the rest),
    // and the contrast of the inside against the ring outside (gray levels
    // of the darkness picture).
    double outlineVisible = 0;
    double contrast = 0;
    // The share of the outline (away from a lid) with a clearly brighter
    // ring outside it (0..1).
    double ringBrighter = 0;
    // True when the pupil's own edge was not seen and the answer is the
    // iris's centre (a very dark iris): its radius is an estimate.
    bool fromIris = false;

    // Pupil radius over iris radius, when the iris was found.
    std::optional<double> pupilToIris() const {
        if (!iris || !(iris->radius > 0)) return std::nullopt;
        return ellipse.radius / iris->radius;
    }
};

// Where to look: a region of the picture and a range of pupil radii (the
// mean of the semi-axes). The defaults search the whole picture and every
// radius the method can see. A restricted search reads only the region (a
// tracker's window costs what the window costs).
struct PupilSearchOptions {
    // Region in picture pixels: its top-left pixel and its size; a width or
    // height of 0 means the whole picture. Clipped to the picture.
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    // Pupil radius range in picture pixels; 0 leaves that end open.
    double minRadius = 0, maxRadius = 0;
    // One eye only (a video that has shown one eye): no pair of eyes is
    // looked for.
    bool oneEye = false;
    // Where the pupil is expected (a tracker's previous frame): centre and
    // mean radius in picture pixels; a radius of 0 expects nothing. The
    // outline there is fitted first and, when it is clearly a pupil, taken
    // without searching the region's other dark places.
    double expectX = 0, expectY = 0, expectRadius = 0;
    // How confident the expected pupil was (0 leaves it out): the expected
    // outline is taken alone only when it is about as clear now
    // (kExpectedConfidenceDrop), else the region's other dark places are
    // looked at too (the last pupil's outline kept where a lid or a lash
    // now hides part of it, a clearer one beside it found).
    double expectConfidence = 0;
};

// How far round a pupil's centre (radius `radius`, picture pixels) the
// method reads the picture to tell a pupil from a blink's dark blob: the iris
// round it. A region searched for that pupil gives it the confidence a search
// of the whole picture gives when it reaches this far on each side.
struct PupilSurround {
    double halfWidth = 0, halfHeight = 0;
};
PupilSurround PupilSurroundOf(double radius);

// A pupil at least a fifteenth of the picture's shorter side in radius is an
// eye seen close up; a smaller one may be one of a face's two.
inline constexpr double kCloseUpScale = 15;
inline bool IsCloseUp(double radius, int width, int height) {
    return radius * kCloseUpScale >= std::min(width, height);
}

// Every pupil found, the most confident first: none for "no pupil", one for
// an eye, two for a face with both eyes open. Each has a confidence of at
// least kPupilEllipseMinConfidence.
struct PupilSearchResult {
    std::vector<EllipsePupil> pupils;
};

// Buffers reused from one call to the next (one per thread).
class PupilEllipseWorkspace {
public:
    PupilEllipseWorkspace();
    ~PupilEllipseWorkspace();
    PupilEllipseWorkspace(const PupilEllipseWorkspace&) = delete;
    PupilEllipseWorkspace& operator=(const PupilEllipseWorkspace&) = delete;

    struct Buffers;
    Buffers& buffers() { return *buffers_; }

private:
    std::unique_ptr<Buffers> buffers_;
};

// Confidence below which the method answers "no pupil".
inline constexpr double kPupilEllipseMinConfidence = 0.45;
// A search that expects a pupil (PupilSearchOptions::expectX...) takes the
// expected outline without looking at the region's other dark places once
// its confidence reaches this: the confidence at which a tracker takes the
// pupil it finds near the last one. (Below it, looking elsewhere in the
// region nearly always ends on the same outline, and the tracker searches
// the whole picture anyway.)
inline constexpr double kPupilEllipseExpectedConfidence = 0.6;
inline constexpr double kExpectedConfidenceDrop = 0.2;

// Every pupil in the picture (or in the options' region and radius range).
PupilSearchResult FindPupils(const Picture& picture, PupilEllipseWorkspace& workspace,
                             const PupilSearchOptions& options = {});

// The most confident pupil, or nullopt for "no pupil".
std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture);
std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture,
                                             PupilEllipseWorkspace& workspace);

}  // namespace velmora
