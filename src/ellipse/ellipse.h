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
// No settings: pupil radii from about 5 px to a quarter of the picture's
// shorter side, any picture size. Deterministic.

#include <memory>
#include <optional>

#include "platform/picture.h"

namespace velmora {

struct PupilEllipse {
    double centreX = 0, centreY = 0;  // pixel (x, y)'s centre is at (x, y)
    double semiMajor = 0, semiMinor = 0;
    double angleDegrees = 0;  // major axis from +x, clockwise on screen (y down), 0..180
    double radius = 0;        // mean of the semi-axes
    double confidence = 0;    // 0..1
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

// Confidence below which FindPupilEllipse answers "no pupil".
inline constexpr double kPupilEllipseMinConfidence = 0.45;

// The pupil, or nullopt for "no pupil".
std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture);
std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture,
                                             PupilEllipseWorkspace& workspace);

}  // namespace velmora
