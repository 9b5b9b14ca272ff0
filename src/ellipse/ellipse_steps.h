#pragma once
// The steps of the second pupil method and the types they share (internal;
// exposed for the tests). One file a step:
//   darkness.cpp       the darkness picture, glints, lashes, noise level
//   candidates.cpp     candidate centres (centre-surround filter, dark blobs)
//   outline.cpp        edges along rays, a lid's straight run split off
//   candidate_fit.cpp  a candidate's rays, lid and robust ellipse fit
//   scoring.cpp        a fit's score, the full-resolution refinement
//   ellipse.cpp        the search over all candidates and the answer
// ellipse_fit.cpp holds the ellipse geometry and fits (ellipse_fit.h).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "ellipse/ellipse.h"
#include "ellipse/ellipse_fit.h"
#include "platform/picture.h"

// Build with VELMORA_ELLIPSE_DEBUG defined for a trace of the search on
// stderr.
#ifdef VELMORA_ELLIPSE_DEBUG
#include <cstdio>
#define EDBG(...) std::fprintf(stderr, __VA_ARGS__)
#else
#define EDBG(...) ((void)0)
#endif

namespace velmora::ellipse_detail {

inline constexpr double kPi = std::numbers::pi;

// One byte a pixel, rows top-down, no padding.
struct GrayImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    void resize(int w, int h) {
        width = w;
        height = h;
        pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * width;
    }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }
};

// How many pixels of `image` have each level.
std::array<std::uint32_t, 256> LevelHistogram(const GrayImage& image);

// The integral image of `image`: (width + 1) x (height + 1) sums, entry
// (x, y) the sum of the pixels left of column x and above row y (the first
// row and column 0).
void IntegralImage(const GrayImage& image, std::vector<std::uint32_t>& sums);

// The smallest float at or above `level`: a float v reaches `level` exactly
// when it reaches this (scans of float responses compare in floats).
inline float FloatAtLeast(double level) {
    float f = static_cast<float>(level);
    if (static_cast<double>(f) < level) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// The first i in [from, to) whose row[i] is not below `level`, else `to`.
// The peak scans of the response grids start only there: most responses
// are below their level, and eight of them are ruled out a step.
inline int NextNotBelow(const float* row, int from, int to, float level) {
    int i = from;
    for (; i + 8 <= to; i += 8) {
        bool any = false;
        for (int k = 0; k < 8; ++k) any |= !(row[i + k] < level);
        if (any) break;
    }
    while (i < to && row[i] < level) ++i;
    return i;
}

// ---------------------------------------------------------------- step 1-2

// Shorter side from which the working copy is reduced (by 2 at least).
inline constexpr int kReduceFromShortSide = 200;
// Most pixels the working copy may have; the factor grows until it fits.
inline constexpr double kMaxWorkingPixels = 1.6e6;
// Half-size of the opening's square: glints up to 10 working pixels across.
inline constexpr int kGlintHalf = 5;
// ... and a second, larger square for glints up to 16 working pixels across.
inline constexpr int kLargeGlintHalf = 8;
// Half-size of the closing's square: dark lines up to 4 working pixels wide
// (lashes) go, a pupil of the smallest radius (2.5 working pixels) stays.
inline constexpr int kCloseHalf = 2;

// Reduction factor of the working copy: 1 for small pictures, 2 from a
// shorter side of 200, more while the copy would exceed about 1.6 million
// pixels.
int WorkingFactor(int width, int height);

// A rectangle of the picture, in pixels.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// Step 1: darkness picture: the largest of blue, green and red of each pixel,
// averaged over factor x factor blocks (the picture's remainder rows and
// columns dropped). Output size: width / factor x height / factor. The
// region must lie inside the picture.
void DarknessImage(const Picture& picture, int factor, GrayImage& out);
void DarknessImage(const Picture& picture, const Region& region, int factor, GrayImage& out);
// The same with the smallest of the three channels (white sclera and bright
// reflections stay bright, a coloured iris goes dark).
void LowChannelImage(const Picture& picture, const Region& region, int factor, GrayImage& out);
// Both at once (one pass over the picture).
void DarknessAndLowImages(const Picture& picture, const Region& region, int factor, GrayImage& dark, GrayImage& low);

// Grayscale erosion (isMax false) or dilation (isMax true) with a
// (2k + 1) x (2k + 1) square, clamped at the borders.
void MinMaxFilter(const GrayImage& in, GrayImage& out, GrayImage& scratch, int k, bool isMax);

// Step 2: glints (small bright spots: the top-hat, picture minus its opening
// with an 11 x 11 square, compact, at most 10 pixels across) replaced by the
// opening; larger round ones reaching the brightest levels (a 17 x 17
// square's top-hat, up to 16 pixels across) filled from the levels round
// them. `mask` gets 255 on glint pixels, 0 elsewhere. Returns the number of
// glint pixels. With `splitIslands` (a gray picture: its glints are the
// camera's lights, small and as bright as the picture gets) a bright island
// too large or too ragged for a glint is looked into too: the glints that
// touch each other or the iris beside a small pupil join one island, and
// are its pieces above half its height that reach the brightest levels. A
// colour photograph's larger reflections are masked apart, and their bright
// pieces are no glints.
int RemoveGlints(GrayImage& image, GrayImage& mask, GrayImage& scratch1, GrayImage& scratch2,
                 bool splitIslands = false);

// Step 2, second half: a 5 x 5 closing (removes dark lines and specks at
// most 4 pixels wide: lashes, pores; a disc 5 pixels across stays).
void CloseSmall(GrayImage& image, GrayImage& scratch1, GrayImage& scratch2);

// Noise level: the standard deviation a Gaussian noise would need to give the
// median absolute difference of horizontal neighbours.
double NoiseLevel(const GrayImage& image);

// Bilinear sample at a point inside the image (0 <= x <= width - 1, and so
// for y).
inline float SampleInside(const GrayImage& img, float x, float y) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const float fx = x - x0, fy = y - y0;
    const std::uint8_t* r0 = img.row(y0);
    const std::uint8_t* r1 = img.row(y1);
    const float top = r0[x0] + fx * (r0[x1] - r0[x0]);
    const float bottom = r1[x0] + fx * (r1[x1] - r1[x0]);
    return top + fy * (bottom - top);
}

// Bilinear sample, coordinates clamped into the image.
inline float Sample(const GrayImage& img, float x, float y) {
    return SampleInside(img, std::clamp(x, 0.0f, static_cast<float>(img.width - 1)),
                        std::clamp(y, 0.0f, static_cast<float>(img.height - 1)));
}

// ---------------------------------------------------------------- the search

// A clear step: 3.5 times the noise level, at least 8 gray levels.
inline constexpr double kMinStep = 8.0;
inline constexpr double kStepPerSigma = 3.5;

// Rays cast from a candidate centre (and the most edge points one gives).
inline constexpr int kRays = 48;
// Fewest edge points an outline is fitted from (a quarter of the rays).
inline constexpr int kMinOutlinePoints = 12;

// A candidate centre on the working copy, with the radius it suggests and
// its detector's strength (for ordering only).
struct Candidate {
    double x, y, r, strength;
};

// A fitted ellipse on the working copy, its lid and its score.
struct Fit {
    Ellipse e;
    // A lid's edge across the pupil, when one was found: a point on it and
    // its normal towards the lid (the bright side). Outline beyond it is
    // hidden, not missing.
    bool lid = false;
    double lidX = 0, lidY = 0, lidNx = 0, lidNy = 0;
    // Median inside level, median contrast of the ring outside, fraction of
    // the visible outline clearly brighter outside, fraction of the rays
    // that agree with the fit, evenness of the inside, and the product.
    double inMed = 0, contrast = 0, roundFrac = 0, support = 0, even = 0, score = 0;
    // The share of the score the contrast's clear steps left (1 in full).
    double contrastShare = 1;
    bool valid = false;
};

}  // namespace velmora::ellipse_detail

namespace velmora {

// Buffers reused from one call to the next.
struct PupilEllipseWorkspace::Buffers {
    ellipse_detail::GrayImage dark, mask, scratch1, scratch2, half;
    ellipse_detail::GrayImage low, reflections;  // colour photographs
    ellipse_detail::GrayImage face;              // the eye-pair search's copy
    std::vector<std::uint32_t> integral;
    std::vector<float> response;
    std::vector<std::int32_t> labels;
    std::vector<std::int32_t> stack;
    std::vector<std::uint32_t> rowAcc;
    std::vector<ellipse_detail::Point> points;
    std::vector<ellipse_detail::Point> lidPoints;
    std::vector<float> profile;
    std::vector<int> rayOf;
    std::vector<std::uint8_t> drop;
    // An eye's own search inside the eye-pair search (made on first need):
    // its own buffers, so the whole region's working copy, masks and
    // integral image, which the pair search goes on reading, stay as they
    // are.
    std::unique_ptr<Buffers> eye;
};

}  // namespace velmora

namespace velmora::ellipse_detail {

// What every step of one search reads: the working copy, its glint mask, the
// step a clear edge makes, the radius range, the buffers and the working
// copy's level distribution.
struct SearchContext {
    const GrayImage* img = nullptr;
    const GrayImage* mask = nullptr;    // where rays stop without an edge point
    const GrayImage* glints = nullptr;  // the glints (a part of `mask`), which hide the edge under them
    double delta = 8;   // a clear step, in gray levels
    double rMin = 2, rMax = 10;
    double rMinValid = 2;  // smallest mean radius of a pupil: 4 pixels of the picture
    PupilEllipseWorkspace::Buffers* buf = nullptr;
    std::array<float, 256> cdf{};  // fraction of the working copy at or below a level
};

// Step 3a: centre-surround filter on the integral image over radii; the
// strongest few well-separated peaks appended to `out`.
void CentreSurround(const SearchContext& ctx, std::vector<Candidate>& out);

// Step 3b: dark blobs over a sweep of thresholds on a half-size copy.
void DarkBlobs(const SearchContext& ctx, std::vector<Candidate>& out);

// Step 4a: the first clear dark-to-bright step along kRays rays from a
// centre; the ray of each point in ctx.buf->rayOf.
void CastRays(const SearchContext& ctx, double x0, double y0, double r0, std::vector<Point>& pts);

// How many of the kRays rays from the centre of `e` meet its outline on a
// glint (ctx.glints), which hides the edge there.
int UnderGlints(const SearchContext& ctx, const Ellipse& e);

// Step 4b: a lid's straight run of edge points moved to `lid`, its line into
// `fit`.
void SplitLidRun(const SearchContext& ctx, std::vector<Point>& pts, std::vector<Point>& lid, Fit& fit);

// Step 4b: the middle points of straight runs of five rays dropped.
void DropStraightRuns(const SearchContext& ctx, double x0, double y0, std::vector<Point>& pts);

// Step 4: rays, lid and robust fit from one candidate, recentred; scored.
// True when the fit is a valid pupil outline.
bool FitCandidate(const SearchContext& ctx, const Candidate& cand, std::uint64_t seed, Fit& out);

// Step 5: score of a fitted ellipse on the working copy (fit.support set).
void Score(const SearchContext& ctx, Fit& fit);

// A working copy's mask (glints, reflections) read at picture coordinates:
// the working pixel that holds the picture pixel nearest (x, y).
struct MaskInPicture {
    const GrayImage* mask = nullptr;
    Region region;
    int factor = 1;
    bool at(double x, double y) const {
        if (!mask) return false;
        const double wx = (x + 0.5 - region.x) / factor, wy = (y + 0.5 - region.y) / factor;
        if (!(wx >= 0 && wy >= 0 && wx < mask->width && wy < mask->height)) return false;
        return mask->at(static_cast<int>(wx), static_cast<int>(wy)) != 0;
    }
};

// Step 5, last part: the outline again on the full-resolution picture, near
// the fitted one, for a sub-pixel centre and radii. `support` gets the
// fraction of the visible outline (rays not behind the lid `hide`, when it
// has one, nor across a glint of `glints` without an edge point on the
// ellipse: the glint hid the edge there) with an edge on the ellipse whose
// gradient agrees with the outline's normal.
Ellipse Refine(const Picture& pic, const Ellipse& e, double inside, double delta, const Fit& hide,
               const MaskInPicture& glints, std::vector<Point>& pts, double& support);

// Step 5, last part: how far the dark inside of an outline runs on past it.
// Rings at 1.3, 1.6 and 2 times the ellipse (64 points each) are read on
// the full-resolution picture's largest channel; a point is dark when it is
// less than 0.6 of the clear step `delta` above the inside level `inside`.
// Returns the smallest of the three rings' dark shares (0..1): outside a
// pupil the iris is lighter all round, where dark lines cross (a clump of
// lashes) they run on outwards through every ring. Points outside the
// picture are left out (1 when no ring has any).
double DarkBeyond(const Picture& pic, const Ellipse& e, double inside, double delta);

// And whether anything round the outline is darker than its inside: on the
// nearer two of those rings (1.3 and 1.6 times the ellipse) the share whose
// largest channel is a clear step `delta` or more below `inside`, the
// smaller of the two (0 when both lie wholly outside the picture). A pupil
// is the darkest thing round it (iris, sclera, lids and skin are lighter,
// and the rest of a pupil beyond a fit of part of it is about as dark as
// the part); the blob where lashes cross on a closed lid is lighter than
// the lashes that make it, and they run on past its outline through both
// rings.
double DarkerBeyond(const Picture& pic, const Ellipse& e, double inside, double delta);

// How much lighter than its inside level `inside` the surround of an
// outline is: on the working copy `img`, 32 directions, in each the median
// of four points at 1.4, 1.7, 2 and 2.3 times the outline's distance; for
// each pair of opposite directions the lighter of the two, less `inside`
// (gray levels). `along` is the least of those (the way a dark line through
// it would run), `across` the most (both below -1e6 when no direction can
// be read). A closed lid's slit or a lash line runs on dark through its
// piece both ways; a pupil in a narrow slit has the iris lighter on both
// sides of it along the slit, and the lids' skin lighter still across it.
struct SurroundRises {
    double along = -1e9, across = -1e9;
};
SurroundRises SurroundRise(const GrayImage& img, const Ellipse& e, double inside);

// ---------------------------------------------------------------- the answer

// The dark-region search in one region: every valid fit (working copy of
// the region, reduced by `factor`), the context they were made in, and the
// pupil it answers (picture coordinates), if any.
struct DarkSearch {
    int factor = 1;
    bool colour = false;  // a colour photograph: buffers.low holds its smallest channel
    SearchContext ctx;
    std::vector<Fit> fits;
    std::optional<EllipsePupil> pupil;
    std::size_t chosen = 0;  // the fit the pupil came from
};

// The search in `region` for pupils of mean radius minRadius to maxRadius
// picture pixels (0: open). Uses the workspace's darkness buffers, which
// stay valid (and ctx pointing at them) until the next search.
// With `colour`, the smallest channel's working copy is made in the same
// pass into buffers.low (for the colour path). With `expected` (picture
// coordinates), its outline is fitted first and answers alone when it is
// clearly a pupil.
DarkSearch SearchDark(const Picture& picture, const Region& region, double minRadius, double maxRadius,
                      PupilEllipseWorkspace::Buffers& buffers, bool colour = false,
                      const Candidate* expected = nullptr);

// The working copy's darkness picture for the region, glints filled,
// lashes closed, and the context's step, buffers and level distribution.
void PrepareDarkness(const Picture& picture, const Region& region, int factor, PupilEllipseWorkspace::Buffers& buffers,
                     SearchContext& ctx, bool colour = false);

// ---------------------------------------------------------------- colour

// True when the region's pixels are coloured (a colour photograph), not gray
// (infrared, gray cameras).
bool IsColourPicture(const Picture& picture, const Region& region);

// The rise (gray levels) of the best limbus (lateral arcs) round a pupil of
// radius pupilR at (cx, cy) on `img`: an iris round it shows as a clear
// rise, a dark blob of lashes or a closed lid's slit has none. Below -1e6
// when the iris would not fit in the picture (not measurable).
double LimbusRise(const GrayImage& img, double cx, double cy, double pupilR);

// Two circles within a quarter radius of each other in centre and radius
// are one (the dark search's pupil and the colour path's iris).
inline constexpr double kSameCircle = 0.25;
inline bool SameCircle(double x, double y, double r, double cx, double cy, double cr) {
    return std::hypot(x - cx, y - cy) <= kSameCircle * cr && std::abs(r - cr) <= kSameCircle * cr;
}

// What the colour path found, on the dark search's working copy: the iris
// (limbus circle) and the pupil inside it, seen or, when its edge was not
// seen, estimated at the iris's centre.
struct VisibleEye {
    double irisX = 0, irisY = 0, irisR = 0, irisConfidence = 0;
    bool scleraOutside = false;  // the ring beside the limbus is white, not coloured
    bool pupilSeen = false;
    double pupilX = 0, pupilY = 0, pupilR = 0, pupilInside = 0, pupilContrast = 0, pupilConfidence = 0;
    // The dark search's pupil lies clearly off the iris's centre and no
    // limbus is centred on it: it is a dark piece of the pupil (beside a
    // reflection or a haze over the rest), not the pupil. The pupil fields
    // then hold what was seen near the iris's centre, or its estimate.
    bool darkIsPiece = false;
    // The confidence of a piece of the pupil seen off the iris's centre (the
    // dark search's or a clear edge there), 0 for none: the pupil is there.
    double pieceConfidence = 0;
};

// The iris, then the pupil inside it, on the working copy `dark` was made
// on (its darkness buffers are read; the colour buffers are written). With
// `pupilKnown` only the iris round the dark search's pupil is looked for.
std::optional<VisibleEye> SearchVisible(const DarkSearch& dark, bool pupilKnown, PupilEllipseWorkspace::Buffers& buffers);

// The single-eye search's answer from a dark search: the colour path's iris
// and pupil joined in for a colour photograph.
std::optional<EllipsePupil> EyeFromDark(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& buffers);
// The single-eye search in a region (dark search, then EyeFromDark).
std::optional<EllipsePupil> SearchEye(const Picture& picture, const Region& region, double minRadius,
                                      double maxRadius, PupilEllipseWorkspace::Buffers& buffers);

// ---------------------------------------------------------------- faces

// Two ways to look for a pair of eyes: a face in a scene (small eyes among
// the background's dark spots, told apart by the face round them; the pair
// is answered only for a clear face), and two eyes filling the picture (an
// eye-region crop: the darkest pair).
enum class EyePairLook { kFace, kEyes };

// Two eyes in the region searched by `dark`: the eye pair, then each eye's
// pupil (picture coordinates). Empty when no pair was found; the pupils may
// have any confidence. For the face look, `faceLayout` (when given) is set to
// how like a face's layout the picture round the pair found is (-1 to 1).
std::vector<EllipsePupil> SearchEyePair(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& buffers, EyePairLook look,
                                        double* faceLayout = nullptr);

// A working-copy ellipse in picture coordinates.
Ellipse ToPicture(const Ellipse& e, const Region& region, int factor);

// The public form: semi-major first, angle 0..180 degrees.
PupilEllipse ToPupilEllipse(const Ellipse& e, double confidence);

}  // namespace velmora::ellipse_detail
