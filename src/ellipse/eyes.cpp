// Pictures with two eyes (a face): the eye regions first, then each eye's
// pupil at its own scale.
//
// An eye at face scale is a dark round spot (iris and pupil) in lighter
// surroundings (sclera, skin). Dark spots are found with a centre-surround
// filter over a range of radii; a pair of them of about the same size and
// darkness, about as far apart as eyes are (6 to 18 iris radii), nearly
// level, with lighter skin between them (the bridge of the nose) is taken
// for the eyes. Each eye's pupil is then searched in a window round it: with
// the ellipse search when the pupil is large enough for outlines (a few
// pixels across), else halfway between the dark spot's centre and the
// centre of the eye's round dark edges (the point most image gradients round
// it point away from, weighted by its darkness), which places pupils down to
// 2 px across; a face's eye then halfway between that and the centre of the
// eye's darkness round it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ellipse/ellipse_steps.h"

namespace velmora::ellipse_detail {
namespace {

// Spot radii (iris radii) searched: from 1.5 pixels of the spots' copy (or
// more: an iris whose pupil would be under 2 pixels across is not looked
// for) to a twentieth of its width, in steps of 25 %.
constexpr double kSpotMinRadius = 1.5;
constexpr double kSpotMaxWidthShare = 1.0 / 20;
constexpr double kSpotRadiusStep = 1.25;
// The dark box's half-size and the surround's, in radii.
constexpr double kSpotInner = 0.8;
constexpr double kSpotOuter = 2.0;
// A spot: at least 1.5 clear steps darker than its surround; for the face
// look, faint spots from 0.75 steps on are kept too (an eye in shadow, or
// under glasses), for the fainter eye of a pair whose other eye is a spot
// and whose face is clearly laid out as a face's (kFaintEyeLayout).
constexpr double kSpotMinResponse = 1.5, kFaintSpotResponse = 0.75;
// Two spots closer than 1.2 of the larger radius are one (the stronger), at
// any scale or, for the face look, when their radii are within 2 : 1.
constexpr double kSpotSeparation = 1.2;
constexpr double kSpotSameScale = 2;
// A pair: radii at most 3.5 : 1, from 4 mean radii apart to the look's
// farthest, the line between them at most 22 degrees from level (tan 0.4),
// the weaker at least 45 % of the stronger's response, and the bridge
// between them a clear step lighter than the darker eye.
constexpr double kPairMaxRadiusRatio = 3.5;
constexpr double kPairMinDistance = 4;
constexpr double kPairMaxSlope = 0.4;
constexpr double kPairMinBalance = 0.45;
// A pair's face score: the symmetry round it (0 to 1, weight 8), its cheeks
// (1 to 6 clear steps lighter than the eyes, weight 0.5), its mouth (0 to 3
// clear steps darker than above and below it, weight 1.5) and brows (-3 to
// 6 clear steps darker than the lids under them, weight 0.5), less 1.5 times
// how far the eyes' size is from an iris's (a radius 0.08 of the distance
// between the eyes), on a log scale; and the skin round the eyes: a lighter
// forehead over them (-2 to 6 clear steps lighter than the darker eye,
// weight 0.5), lighter temples outside each eye (-2 to 6, weight 0.5) and
// sclera or lid corners beside each (-2 to 4, weight 0.25), less how uneven
// the cheeks and nose are (0 to 6 clear steps of standard deviation, weight
// 0.75: skin is smooth, a room's clutter is not).
constexpr double kSymmetryWeight = 8;
// And how like a face's layout the picture round the pair is (Layout, -1
// to 1, weight 12): the whole face at once, where the terms above each read
// one part of it.
constexpr double kLayoutWeight = 12;
// Cheeks less than a clear step lighter than the eyes over them (or outside
// the picture) are no face's.
constexpr double kCheekWeight = 0.5, kCheekLow = 1, kCheekHigh = 6;
constexpr double kMouthWeight = 1.5, kMouthHigh = 3;
constexpr double kBrowWeight = 0.5, kBrowLow = -3, kBrowHigh = 6;
constexpr double kIrisWeight = 1.5, kIrisShare = 0.08;
constexpr double kForeheadWeight = 0.5, kForeheadLow = -2, kForeheadHigh = 6;
constexpr double kTempleWeight = 0.5, kTempleLow = -2, kTempleHigh = 6;
constexpr double kBesideWeight = 0.25, kBesideLow = -2, kBesideHigh = 4;
constexpr double kUnevenWeight = 0.75, kUnevenHigh = 6;
// Spots under a pair's two spots (0.15 to 0.6 of their distance below,
// within 0.2 sideways, at least half as dark) make them brows.
constexpr double kUnderFrom = 0.15, kUnderTo = 0.6, kUnderAside = 0.2, kUnderResponse = 0.5;
// Unless the pair's face is laid out clearly as a face's (a layout of 0.7 or
// more): the spots under a face's eyes are its lower lids, the rims of its
// glasses or the shadows under them.
constexpr double kBrowsBelowLayout = 0.7;
// A faint spot is an eye only of such a face (a layout of 0.7 or more).
constexpr double kFaintEyeLayout = 0.7;
// A pair of inner eye corners (or one eye and the other's inner corner): a
// clear face scoring at least 0.85 of the best pair's whose eyes lie
// together at least 0.3 of the best pair's distance farther out than its
// own, each at most 0.05 farther in and 0.6 farther out and level with its
// own (within 0.15), is the eyes' face.
constexpr double kNestedShare = 0.85, kNestedWider = 0.3, kNestedInward = 0.05, kNestedOut = 0.6, kNestedLevel = 0.15;
// The face round a pair, in eye distances: cheeks 0.3 below each eye in
// boxes 0.2 across; the brows 0.2 to 0.4 above each eye, the lids 0.15 below
// the brows (boxes of the eye's size; the brows' best height counts); the
// mouth line 0.8 to 1.3 below the eyes' middle, 0.5 wide and 0.08 high,
// against the same boxes 0.15 above and below it; the symmetry from boxes
// 0.1 across from 0.35 beside the eyes to the middle and from 0.45 above to
// 1.25 below them.
constexpr double kFaceBox = 0.1;
constexpr double kCheekBelow = 0.3;
constexpr double kBrowLowest = 0.2, kBrowHighest = 0.4, kBrowStep = 0.05, kLidUnderBrow = 0.15;
constexpr double kMouthFrom = 0.8, kMouthStep = 0.1;
constexpr int kMouthRows = 6;
constexpr double kMouthHalfWidth = 0.25, kMouthHalfHeight = 0.04, kMouthAside = 0.15;
constexpr double kSymmetryBox = 0.05;
constexpr double kSymmetryLeft = -0.35, kSymmetryTop = -0.45, kSymmetryStep = 0.1;
constexpr int kSymmetryColumns = 9, kSymmetryRows = 18;
constexpr int kSymmetryMinSamples = 12;
// The skin round the eyes, in eye distances: the forehead 0.55 above their
// middle (a box 0.3 wide, 0.16 high); the temples 0.3 outside each eye and
// 0.1 below it (0.12 wide, 0.2 high); beside each eye 0.12 along the line
// on both sides (boxes 0.06 across, the darker counts); the cheeks and nose
// as boxes 0.1 across at 0, 0.25, ... 1 along the line and 0.3, 0.45, 0.6
// below it (at least 9 inside the picture, else as uneven as counted).
constexpr double kForeheadAbove = 0.55, kForeheadHalfWidth = 0.15, kForeheadHalfHeight = 0.08;
constexpr double kTempleOut = 0.3, kTempleBelow = 0.1, kTempleHalfWidth = 0.06, kTempleHalfHeight = 0.1;
constexpr double kBeside = 0.12, kBesideHalf = 0.03;
constexpr double kSkinHalf = 0.05, kSkinStep = 0.25, kSkinTop = 0.3, kSkinRowStep = 0.15;
constexpr int kSkinColumns = 5, kSkinRows = 3, kSkinMinSamples = 9;
// The face's layout, in eye distances from the left eye along the line and
// down across it: boxes 0.16 across (at least 12 inside the picture), their
// levels against a coarse pattern of a face lit from the front (-1 dark to
// 1 light): eyes dark, the bridge of the nose light, brows 0.25 above the
// eyes darkish, the forehead 0.55 above them light, the cheeks under the
// eyes and the nose light, the nostrils 0.72 below darkish, the mouth a
// dark line 1.0 below their middle, the chin under it and the cheeks beside
// it light.
struct LayoutBox {
    double u, v, level;
};
constexpr LayoutBox kLayout[] = {
    {0, 0, -1},         {1, 0, -1},         {0.5, 0, 1},       {0, -0.25, -0.5}, {1, -0.25, -0.5}, {0.2, -0.55, 1},
    {0.5, -0.55, 1},    {0.8, -0.55, 1},    {0, 0.35, 1},      {1, 0.35, 1},     {0.5, 0.35, 1},   {0, 0.6, 1},
    {1, 0.6, 1},        {0.5, 0.55, 0.5},   {0.38, 0.72, -0.5}, {0.62, 0.72, -0.5}, {0.5, 1.0, -1}, {0.3, 1.0, -0.5},
    {0.7, 1.0, -0.5},   {0.5, 1.35, 0.5},   {0, 1.0, 0.5},     {1, 1.0, 0.5},
};
constexpr double kLayoutBox = 0.08;
constexpr int kLayoutMinBoxes = 12;
// The picture is at most 120 spot radii wide for two eyes filling it, 160
// for a face in a scene (there the spot is the dark part of the iris the
// lids leave, often little over half of it, at the smallest radius looked
// for). A face in a scene has its eyes 8 % to 40 % of the picture's width
// apart (farther, the face would fill the picture: two eyes filling it,
// each about half of it, at least a quarter of its width apart).
constexpr double kEyesWidthPerIris = 120, kFaceWidthPerIris = 160;
constexpr double kFaceMinSpan = 0.08, kFaceMaxSpan = 0.4, kEyesMinSpan = 0.25;
// Two eyes filling the picture stand out: at most one other of the
// strongest spots (a brow's end, an eye's corner) is at least 0.6 as dark
// as the weaker eye. Under a closed lid the lashes cross all along it, and
// their crossings make a field of dark spots as strong as any two of them.
constexpr double kRivalShare = 0.6;
constexpr int kMaxRivals = 1;
// The pupil's radius is taken as 0.4 of the iris's; below 4.5 picture pixels
// it is placed (halfway between the dark spot's centre and the gradient
// centre), above it the ellipse search outlines it in
// a window of 3 iris radii round the eye, radii 0.15 to 0.8 of the iris's.
constexpr double kPupilIrisShare = 0.4;
constexpr double kOutlinedPupil = 4.5;
constexpr double kEyeWindow = 3.0;
constexpr double kEyeMinPupil = 0.15;
constexpr double kEyeMaxPupil = 0.8;
// The gradient centre: gradients in a window of 3 iris radii round the eye,
// those above their mean plus 0.3 standard deviations, for centres within
// one iris radius of it.
constexpr double kGradientWindow = 3.0;
constexpr double kGradientReach = 1.0;
constexpr double kGradientThreshold = 0.3;
// A face's eye placed: the mean of that and the centre of its darkness in a
// disc of 0.1 eye distances (a little wider than the iris; at least 1.5
// pixels) round it, moved three times.
constexpr double kCentroidShare = 0.1, kCentroidMinRadius = 1.5;
constexpr int kCentroidRounds = 3;
// The face look answers only for a clear face: a face score of at least 10
// (without the layout's part), a mouth at least half a clear step darker
// than above and below it (the lid creases and lashes of a closed eye seen
// close up pair up, but show no mouth under them; a webcam's mouth, closed
// and lit from above, is often only faintly darker; or over a beard, see
// kBeardLayout) and a layout of at least 0.3; only such pairs compete (a better pair that is no face must not hide
// the face). The eyes look places a pupil too small to outline only
// for a clear pair: at least 4 clear steps darker than its sides. A placed
// pupil's confidence is 0.5 to 0.8, by the face score (10 to 14) or the
// pair's darkness (0 to 6 steps).
constexpr double kPlacedMinPair = 4, kPlacedPairRange = 6;
constexpr double kPlacedMinScore = 10, kPlacedScoreRange = 4, kPlacedMinMouth = 0.5;
constexpr double kFaceMinLayout = 0.3;
// A mouth over a beard (FaceEvidence::mouthOverBeard) is the face's mouth
// for a layout of 0.7 or more and a face score of 14 or more.
constexpr double kBeardLayout = 0.7, kBeardMinScore = 14;
// Pupils at least 2 pixels across, and eyes at least 24 pixels apart
// (nearer, their pupils would be smaller).
constexpr double kMinPupilRadius = 1;
constexpr double kMinEyeDistance = 24;
constexpr double kPlacedLow = 0.5;
constexpr double kPlacedHigh = 0.8;

struct Spot {
    double x = 0, y = 0, r = 0, response = 0;
};

// Two ways a pair of eyes is looked for, the face first.
struct PairLook {
    int fineness;          // the spots' copy is this many times finer than the working copy
    std::size_t maxSpots;  // the strongest spots kept
    bool keepScales;       // a spot near a stronger one at another scale is kept
    double maxDistance;    // the eyes at most this many mean radii apart
    bool face;             // the pair chosen, and taken, by the face round it
    bool standOut;         // the pair must stand out among the spots (kMaxRivals)
    double maxWidthPerIris;  // the picture at most this many spot radii wide
    double minSpan;        // the eyes at least this share of the picture's width apart
    double maxSpan;        // and at most this share
};
// A face in a scene (a webcam picture): small eyes among many dark spots of
// the background, told apart by the face round them.
constexpr PairLook kFaceLook{2, 400, true, 25, true, false, kFaceWidthPerIris, kFaceMinSpan, kFaceMaxSpan};
// Two eyes filling the picture (an eye-region crop): the darkest pair.
constexpr PairLook kEyesLook{1, 24, false, 40, false, true, kEyesWidthPerIris, kEyesMinSpan, 1};

// Mean of the working copy over a box (clipped), from the integral image.
double BoxMean(const std::vector<std::uint32_t>& I, int w, int h, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, w - 1);
    x1 = std::clamp(x1, 0, w - 1);
    y0 = std::clamp(y0, 0, h - 1);
    y1 = std::clamp(y1, 0, h - 1);
    const int iw = w + 1;
    const double s = static_cast<double>(I[static_cast<std::size_t>(y1 + 1) * iw + x1 + 1]) -
                     I[static_cast<std::size_t>(y0) * iw + x1 + 1] - I[static_cast<std::size_t>(y1 + 1) * iw + x0] +
                     I[static_cast<std::size_t>(y0) * iw + x0];
    return s / ((x1 - x0 + 1) * (y1 - y0 + 1));
}

// The inner and outer boxes' half-sizes of the spot filter at radius r.
std::pair<int, int> SpotHalves(double r) {
    const int ri = std::max(1, static_cast<int>(std::lround(kSpotInner * r)));
    return {ri, std::max(ri + 1, static_cast<int>(std::lround(kSpotOuter * r)))};
}

// One row of the centre-surround response at inner half-size `ri` and outer
// half-size `ro`: for the centres x = x0, x0 + step, ... (`count` of them) of
// row y, the darker side box's mean less the inner box's. The three boxes
// share their rows, so each is a difference of one row of column sums
// (`columns`, w + 1 of them: columns[c] is the sum over rows y - ri to y + ri
// of the pixels left of column c), made first in one pass. Every box lies
// inside the picture (the caller's grid keeps `ro` clear of the edges).
void SpotResponseRow(const std::vector<std::uint32_t>& I, int iw, int y, int ri, int ro, int x0, int step, int count,
                     std::vector<std::uint32_t>& columns, float* out) {
    const std::uint32_t* top = I.data() + static_cast<std::size_t>(y - ri) * iw;
    const std::uint32_t* bottom = I.data() + static_cast<std::size_t>(y + ri + 1) * iw;
    columns.resize(static_cast<std::size_t>(iw));
    std::uint32_t* column = columns.data();
    for (int c = 0; c < iw; ++c) column[c] = bottom[c] - top[c];  // a box sum fits 32 bits
    const int side = 2 * ri + 1;
    const float perInner = 1.0f / static_cast<float>(side * side), perSide = 1.0f / static_cast<float>((ro - ri) * side);
    // The darker side: the smaller sum over the same area (scaling keeps
    // the order, so this is the smaller mean).
    const auto response = [&](int x) {
        const std::uint32_t a = column[x - ro], b = column[x - ri], c = column[x + ri + 1], d = column[x + ro + 1];
        return static_cast<float>(std::min(b - a, d - c)) * perSide - static_cast<float>(c - b) * perInner;
    };
    if (step == 1) {
        // Consecutive centres: one pass over contiguous columns, which the
        // compiler vectorises.
        for (int i = 0; i < count; ++i) out[i] = response(x0 + i);
        return;
    }
    for (int i = 0, x = x0; i < count; ++i, x += step) out[i] = response(x);
}

std::vector<Spot> DarkSpots(const GrayImage& img, double delta, double rMin, const PairLook& look,
                            std::vector<std::uint32_t>& I) {
    const int w = img.width, h = img.height;
    const int iw = w + 1;
    IntegralImage(img, I);
    std::vector<Spot> all;
    std::vector<float> resp;
    std::vector<std::uint32_t> columns;
    const float minResponse = FloatAtLeast((look.face ? kFaintSpotResponse : kSpotMinResponse) * delta);
    const double rMax = kSpotMaxWidthShare * w;
    for (double r = rMin; r <= rMax; r *= kSpotRadiusStep) {
        const auto [ri, ro] = SpotHalves(r);
        const int step = std::max(1, static_cast<int>(std::lround(r / 2)));
        const int gw = (w - 2 * ro - 1) / step + 1, gh = (h - 2 * ro - 1) / step + 1;
        if (gw < 3 || gh < 3) break;
        resp.resize(static_cast<std::size_t>(gw) * gh);
        // An eye's dark iris has lighter sclera or skin on both sides (lids
        // and brows above and below may be dark): it must be darker than
        // both side boxes, so the darker of the two bounds its response.
        for (int gy = 0; gy < gh; ++gy) {
            SpotResponseRow(I, iw, ro + gy * step, ri, ro, ro, step, gw, columns,
                            resp.data() + static_cast<std::size_t>(gy) * gw);
        }
        for (int gy = 1; gy + 1 < gh; ++gy) {
            const float* row = resp.data() + static_cast<std::size_t>(gy) * gw;
            for (int gx = NextNotBelow(row, 1, gw - 1, minResponse); gx + 1 < gw;
                 gx = NextNotBelow(row, gx + 1, gw - 1, minResponse)) {
                const float v = row[gx];
                bool peak = true;
                for (int dy = -1; dy <= 1 && peak; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!dx && !dy) continue;
                        const float q = resp[static_cast<std::size_t>(gy + dy) * gw + gx + dx];
                        if (q > v || (q == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (peak) all.push_back({static_cast<double>(ro + gx * step), static_cast<double>(ro + gy * step), r, v});
            }
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Spot& a, const Spot& b) { return a.response > b.response; });
    // The spots kept, the strongest first.
    std::vector<Spot> out;
    for (const Spot& s : all) {
        const bool near = std::any_of(out.begin(), out.end(), [&](const Spot& k) {
            const double ex = s.x - k.x, ey = s.y - k.y, apart = kSpotSeparation * std::max(s.r, k.r);
            return ex * ex + ey * ey < apart * apart &&
                   (!look.keepScales || std::max(s.r, k.r) < kSpotSameScale * std::min(s.r, k.r));
        });
        if (near) continue;
        out.push_back(s);
        if (out.size() >= look.maxSpots) break;
    }
    return out;
}

// A spot's centre to a fraction of a pixel of the spots' copy: the largest
// response at its own radius among the pixels next to it, and the peak of
// a parabola through that one's neighbours along each axis.
void SpotCentre(const std::vector<std::uint32_t>& I, int w, int h, const Spot& spot, double& outX, double& outY) {
    outX = spot.x;
    outY = spot.y;
    const auto [ri, ro] = SpotHalves(spot.r);
    const int cx = static_cast<int>(std::lround(spot.x)), cy = static_cast<int>(std::lround(spot.y));
    // Responses at cx - 2 .. cx + 2, cy - 2 .. cy + 2 (the centres next to
    // the spot and their neighbours); every box inside the copy.
    if (cx - 2 - ro < 0 || cx + 2 + ro + 1 > w || cy - 2 - ri < 0 || cy + 2 + ri + 1 > h) return;
    float resp[5][5];
    std::vector<std::uint32_t> columns;
    for (int dy = -2; dy <= 2; ++dy) SpotResponseRow(I, w + 1, cy + dy, ri, ro, cx - 2, 1, 5, columns, resp[dy + 2]);
    int bx = 0, by = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (resp[dy + 2][dx + 2] > resp[by + 2][bx + 2]) {
                bx = dx;
                by = dy;
            }
        }
    }
    const auto vertex = [](double left, double mid, double right) {
        const double curve = left - 2 * mid + right;
        return curve < 0 ? std::clamp(0.5 * (left - right) / curve, -0.5, 0.5) : 0.0;
    };
    const float mid = resp[by + 2][bx + 2];
    outX = cx + bx + vertex(resp[by + 2][bx + 1], mid, resp[by + 2][bx + 3]);
    outY = cy + by + vertex(resp[by + 1][bx + 2], mid, resp[by + 3][bx + 2]);
}

// Whether a spot at least half as dark as `lo` lies under `eye` (0.15 to 0.6
// of the eye distance `d` below it, within 0.2 of it sideways).
bool SpotUnder(const std::vector<Spot>& spots, const Spot& eye, double d, double lo) {
    for (const Spot& s : spots) {
        const double below = s.y - eye.y, aside = std::abs(s.x - eye.x);
        if (below >= kUnderFrom * d && below <= kUnderTo * d && aside <= kUnderAside * d &&
            s.response >= kUnderResponse * lo) {
            return true;
        }
    }
    return false;
}

// A pair of dark spots' own frame: u along the line from the left spot to
// the right one, v across it, downwards, both in distances between them.
class PairFrame {
public:
    PairFrame(const std::vector<std::uint32_t>& I, int w, int h, const Spot& a, const Spot& b)
        : I_(I), w_(w), h_(h), ax_(a.x), ay_(a.y), dx_(b.x - a.x), dy_(b.y - a.y) {}

    // The mean of a box of half-sizes hx, hy (pixels) round (u, v); NaN when
    // its centre lies outside the picture.
    double mean(double u, double v, double hx, double hy) const {
        const double x = ax_ + u * dx_ - v * dy_, y = ay_ + u * dy_ + v * dx_;
        if (x < 0 || y < 0 || x > w_ - 1 || y > h_ - 1) return std::numeric_limits<double>::quiet_NaN();
        const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
        const int ix = std::max(0, static_cast<int>(std::lround(hx))), iy = std::max(0, static_cast<int>(std::lround(hy)));
        return BoxMean(I_, w_, h_, cx - ix, cy - iy, cx + ix, cy + iy);
    }

private:
    const std::vector<std::uint32_t>& I_;
    int w_, h_;
    double ax_, ay_, dx_, dy_;
};

// How much lighter the box halfway between a pair is than the darker of
// their own boxes (boxes of the mean radius `rm`).
double Bridge(const PairFrame& frame, double rm) {
    const double rr = std::max(1.0, rm);
    return frame.mean(0.5, 0, rr, rr) - std::max(frame.mean(0, 0, rr, rr), frame.mean(1, 0, rr, rr));
}

// What lies round a pair of dark spots when they are a face's eyes (besides
// the bridge between them): lighter cheeks under them, darker brows over the
// lids above them and a dark mouth line about one eye distance below their
// middle; the forehead, temples and the sides of each eye lighter, the
// cheeks and nose even. Differences in gray levels (0 where a box falls
// outside; the unevenness infinite when too few boxes lie inside).
struct FaceEvidence {
    double cheeks = 0, mouth = 0, brows = 0;
    double forehead = 0, temples = 0, beside = 0;
    double uneven = 0;  // standard deviation of the cheeks' and nose's boxes
    // The mouth as a step down from the skin above it where the face below
    // it is as dark as it or darker (a beard, the shadow under the lip).
    double mouthOverBeard = 0;
};

FaceEvidence FaceAround(const PairFrame& frame, double d, double rm) {
    FaceEvidence out;
    const double rr = std::max(1.0, rm);
    const double eyeA = frame.mean(0, 0, rr, rr), eyeB = frame.mean(1, 0, rr, rr);
    const double cheek = kFaceBox * d;
    const double cheekA = frame.mean(0, kCheekBelow, cheek, cheek), cheekB = frame.mean(1, kCheekBelow, cheek, cheek);
    if (!std::isnan(cheekA) && !std::isnan(cheekB)) out.cheeks = std::min(cheekA - eyeA, cheekB - eyeB);
    // Brows sit at different heights over different eyes: the clearest of
    // a few.
    bool anyBrows = false;
    for (double above = kBrowLowest; above <= kBrowHighest + 1e-9; above += kBrowStep) {
        const double lid = above - kLidUnderBrow;
        const double lidA = frame.mean(0, -lid, rr, rr), lidB = frame.mean(1, -lid, rr, rr);
        const double browA = frame.mean(0, -above, rr, rr), browB = frame.mean(1, -above, rr, rr);
        if (std::isnan(lidA) || std::isnan(lidB) || std::isnan(browA) || std::isnan(browB)) continue;
        const double brows = std::min(lidA - browA, lidB - browB);
        out.brows = anyBrows ? std::max(out.brows, brows) : brows;
        anyBrows = true;
    }
    const double mw = kMouthHalfWidth * d, mh = kMouthHalfHeight * d;
    for (int k = 0; k < kMouthRows; ++k) {
        const double v = kMouthFrom + k * kMouthStep;
        const double line = frame.mean(0.5, v, mw, mh);
        const double above = frame.mean(0.5, v - kMouthAside, mw, mh), below = frame.mean(0.5, v + kMouthAside, mw, mh);
        if (std::isnan(line) || std::isnan(above) || std::isnan(below)) continue;
        out.mouth = std::max(out.mouth, std::min(above, below) - line);
        if (below <= line) out.mouthOverBeard = std::max(out.mouthOverBeard, above - line);
    }
    const double eye = std::max(eyeA, eyeB);
    const double forehead = frame.mean(0.5, -kForeheadAbove, kForeheadHalfWidth * d, kForeheadHalfHeight * d);
    if (!std::isnan(forehead)) out.forehead = forehead - eye;
    const double templeA = frame.mean(-kTempleOut, kTempleBelow, kTempleHalfWidth * d, kTempleHalfHeight * d);
    const double templeB = frame.mean(1 + kTempleOut, kTempleBelow, kTempleHalfWidth * d, kTempleHalfHeight * d);
    if (!std::isnan(templeA) && !std::isnan(templeB)) out.temples = std::min(templeA - eyeA, templeB - eyeB);
    const double bh = kBesideHalf * d;
    const double besideA = std::min(frame.mean(-kBeside, 0, bh, bh), frame.mean(kBeside, 0, bh, bh)) - eyeA;
    const double besideB = std::min(frame.mean(1 - kBeside, 0, bh, bh), frame.mean(1 + kBeside, 0, bh, bh)) - eyeB;
    if (!std::isnan(besideA) && !std::isnan(besideB)) out.beside = std::min(besideA, besideB);
    double s = 0, s2 = 0;
    int n = 0;
    for (int row = 0; row < kSkinRows; ++row) {
        for (int col = 0; col < kSkinColumns; ++col) {
            const double m = frame.mean(col * kSkinStep, kSkinTop + row * kSkinRowStep, kSkinHalf * d, kSkinHalf * d);
            if (std::isnan(m)) continue;
            s += m;
            s2 += m * m;
            ++n;
        }
    }
    out.uneven = n >= kSkinMinSamples ? std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)))
                                      : std::numeric_limits<double>::infinity();
    return out;
}

// The correlation (-1 to 1) of pairs of values, 0 when either side does
// not vary.
struct Correlation {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int n = 0;
    void add(double x, double y) {
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        ++n;
    }
    double value() const {
        const double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
        return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0.0;
    }
};

// How like a face's layout the picture round a pair is: the correlation
// (-1 to 1) of the boxes of kLayout with the levels a face has there, 0 with
// too few boxes inside the picture.
double Layout(const PairFrame& frame, double d) {
    Correlation c;
    const double half = std::max(1.0, kLayoutBox * d);
    for (const LayoutBox& box : kLayout) {
        const double m = frame.mean(box.u, box.v, half, half);
        if (!std::isnan(m)) c.add(m, box.level);
    }
    return c.n < kLayoutMinBoxes ? 0 : c.value();
}

// How symmetric the picture round a pair is about the line halfway between
// them: the correlation (-1 to 1) of boxes on the left half with their
// mirror images on the right, 0 with too few boxes inside the picture. A
// face lit from one side is a symmetric face under a brightness ramp across
// it; the ramp (fitted by least squares to how the box pairs differ with
// their distance from the middle) is taken off both halves first, so the
// light's direction does not read as an unlike face.
double Symmetry(const PairFrame& frame, double d) {
    struct Sample {
        double l, r, x;
    };
    std::array<Sample, kSymmetryRows * kSymmetryColumns> samples{};
    int n = 0;
    const double half = std::max(1.0, kSymmetryBox * d);
    double sdx = 0, sxx = 0;
    for (int row = 0; row < kSymmetryRows; ++row) {
        const double v = kSymmetryTop + row * kSymmetryStep;
        for (int col = 0; col < kSymmetryColumns; ++col) {
            const double u = kSymmetryLeft + col * kSymmetryStep;
            const double l = frame.mean(u, v, half, half), r = frame.mean(1 - u, v, half, half);
            if (std::isnan(l) || std::isnan(r)) continue;
            const double x = 0.5 - u;  // distance of the left box from the middle
            samples[n++] = {l, r, x};
            sdx += (r - l) * x;
            sxx += x * x;
        }
    }
    if (n < kSymmetryMinSamples) return 0;
    // A ramp of g a unit across: r - l = 2 g x.
    const double g = sxx > 0 ? sdx / (2 * sxx) : 0.0;
    Correlation c;
    for (int k = 0; k < n; ++k) c.add(samples[k].l + g * samples[k].x, samples[k].r - g * samples[k].x);
    return c.value();
}

// The eye's centre from its darkness: the centre of mass of how much darker
// than the disc's lightest pixel each pixel of a disc of `radius` round the
// start is (largest channel), the disc moved to it and the mass taken again
// (kCentroidRounds in all). Picture coordinates, to a fraction of a pixel.
void DarkCentroid(const Picture& pic, double cx, double cy, double radius, double& outX, double& outY) {
    outX = cx;
    outY = cy;
    for (int round = 0; round < kCentroidRounds; ++round) {
        const int x0 = std::max(0, static_cast<int>(std::floor(outX - radius))),
                  x1 = std::min(pic.width() - 1, static_cast<int>(std::ceil(outX + radius)));
        const int y0 = std::max(0, static_cast<int>(std::floor(outY - radius))),
                  y1 = std::min(pic.height() - 1, static_cast<int>(std::ceil(outY + radius)));
        const auto level = [&](int x, int y) {
            const std::uint8_t* p = pic.row(y) + 3 * x;
            return std::max(p[0], std::max(p[1], p[2]));
        };
        const auto inside = [&](int x, int y) { return std::hypot(x - outX, y - outY) <= radius; };
        int light = -1;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (inside(x, y)) light = std::max(light, static_cast<int>(level(x, y)));
            }
        }
        double sum = 0, sx = 0, sy = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (!inside(x, y)) continue;
                const double dark = light - level(x, y);
                sum += dark;
                sx += dark * x;
                sy += dark * y;
            }
        }
        if (!(sum > 0)) return;
        outX = sx / sum;
        outY = sy / sum;
    }
}

// The eye's centre from its round edges: the point of the window whose
// displacement to the strong gradients round it agrees best with their
// directions (squared cosines of those pointing away), weighted by how dark
// it is. Picture coordinates, to a fraction of a pixel.
void GradientCentre(const Picture& pic, double cx, double cy, double radius, int reach, double& outX, double& outY) {
    const int half = std::max(3, static_cast<int>(std::ceil(radius)));
    const int x0 = std::max(1, static_cast<int>(cx) - half), x1 = std::min(pic.width() - 2, static_cast<int>(cx) + half);
    const int y0 = std::max(1, static_cast<int>(cy) - half), y1 = std::min(pic.height() - 2, static_cast<int>(cy) + half);
    outX = cx;
    outY = cy;
    if (x1 - x0 < 4 || y1 - y0 < 4) return;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // A 3 x 3 smoothed darkness level (largest channel), one pixel of margin.
    std::vector<float> lum(static_cast<std::size_t>(w + 2) * (h + 2));
    for (int y = -1; y <= h; ++y) {
        for (int x = -1; x <= w; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int py = std::clamp(y0 + y + dy, 0, pic.height() - 1);
                const std::uint8_t* row = pic.row(py);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int px = std::clamp(x0 + x + dx, 0, pic.width() - 1);
                    const std::uint8_t* p = row + 3 * px;
                    s += std::max(p[0], std::max(p[1], p[2]));
                }
            }
            lum[static_cast<std::size_t>(y + 1) * (w + 2) + x + 1] = s / 9;
        }
    }
    auto L = [&](int x, int y) { return lum[static_cast<std::size_t>(y + 1) * (w + 2) + x + 1]; };
    struct G {
        float x, y, gx, gy;
    };
    std::vector<G> grads;
    double sum = 0, sum2 = 0;
    std::vector<float> mags(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float gx = 0.5f * (L(x + 1, y) - L(x - 1, y)), gy = 0.5f * (L(x, y + 1) - L(x, y - 1));
            const float m = std::sqrt(gx * gx + gy * gy);
            mags[static_cast<std::size_t>(y) * w + x] = m;
            sum += m;
            sum2 += static_cast<double>(m) * m;
        }
    }
    const double n = static_cast<double>(w) * h;
    const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    const double threshold = mean + kGradientThreshold * sd;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float m = mags[static_cast<std::size_t>(y) * w + x];
            if (m <= threshold || m <= 0) continue;
            const float gx = 0.5f * (L(x + 1, y) - L(x - 1, y)), gy = 0.5f * (L(x, y + 1) - L(x, y - 1));
            grads.push_back({static_cast<float>(x), static_cast<float>(y), gx / m, gy / m});
        }
    }
    if (grads.size() < 4) return;
    // Centres are tried within `reach` of the eye's.
    double best = -1;
    int bx = 0, by = 0;
    const int rx = static_cast<int>(std::lround(cx)) - x0, ry = static_cast<int>(std::lround(cy)) - y0;
    const int cy0 = std::max(0, ry - reach), cy1 = std::min(h - 1, ry + reach);
    const int cx0 = std::max(0, rx - reach), cx1 = std::min(w - 1, rx + reach);
    const int gw = cx1 - cx0 + 1;
    std::vector<double> scores(static_cast<std::size_t>(gw) * (cy1 - cy0 + 1), 0.0);
    for (int y = cy0; y <= cy1; ++y) {
        for (int x = cx0; x <= cx1; ++x) {
            double s = 0;
            for (const G& g : grads) {
                const float dx = g.x - x, dy = g.y - y;
                const float d2 = dx * dx + dy * dy;
                if (d2 == 0) continue;
                const float dot = (dx * g.gx + dy * g.gy);
                if (dot > 0) s += dot * dot / d2;
            }
            s *= 255.0 - L(x, y);
            scores[static_cast<std::size_t>(y - cy0) * gw + x - cx0] = s;
            if (s > best) {
                best = s;
                bx = x;
                by = y;
            }
        }
    }
    // To a fraction of a pixel: the peak of a parabola through the best
    // score and its neighbours, along each axis.
    const auto at = [&](int x, int y) { return scores[static_cast<std::size_t>(y - cy0) * gw + x - cx0]; };
    const auto vertex = [](double left, double mid, double right) {
        const double curve = left - 2 * mid + right;
        return curve < 0 ? std::clamp(0.5 * (left - right) / curve, -0.5, 0.5) : 0.0;
    };
    outX = x0 + bx + (bx > cx0 && bx < cx1 ? vertex(at(bx - 1, by), best, at(bx + 1, by)) : 0.0);
    outY = y0 + by + (by > cy0 && by < cy1 ? vertex(at(bx, by - 1), best, at(bx, by + 1)) : 0.0);
}

std::vector<EllipsePupil> SearchEyePair(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& B, const PairLook& look, double* faceLayout) {
    std::vector<EllipsePupil> out;
    const SearchContext& ctx = dark.ctx;
    if (!ctx.img) return out;
    int f = dark.factor;
    const GrayImage* copy = ctx.img;
    if (look.fineness > 1) {
        f = std::max(1, dark.factor / look.fineness);
        DarknessImage(picture, region, f, B.face);
        copy = &B.face;
    }
    const GrayImage& img = *copy;
    if (img.width < 16 || img.height < 8) return out;
    auto& I = B.integral;
    // Spots too small for a pupil 2 pixels across are not looked for.
    const double rMin = std::max(kSpotMinRadius, kMinPupilRadius / kPupilIrisShare / f);
    const std::vector<Spot> spots = DarkSpots(img, ctx.delta, rMin, look, I);
    // The face look: the best clear face's score with the layout's part and
    // without it, and its layout; the best score of a pair too wide for a
    // scene's face.
    double bestScore = 0, bestFace = 0, bestLayout = 0, bestStrength = 0, bestWide = 0;
    int bi = -1, bj = -1;
    // The clear faces scoring nearly as well as the best (kNestedShare), for
    // a pair of inner eye corners with the eyes outside it.
    struct Scored {
        int i, j;
        double score, face, layout, strength;
    };
    std::vector<Scored> near;
    const double minSpan = std::max(look.minSpan * img.width, kMinEyeDistance / f);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        for (std::size_t j = i + 1; j < spots.size(); ++j) {
            const Spot& a = spots[i].x <= spots[j].x ? spots[i] : spots[j];
            const Spot& b = spots[i].x <= spots[j].x ? spots[j] : spots[i];
            const double rLow = std::min(a.r, b.r), rHigh = std::max(a.r, b.r);
            if (rHigh > kPairMaxRadiusRatio * rLow || rLow * f * kPupilIrisShare < kMinPupilRadius) continue;
            const double rm = 0.5 * (a.r + b.r);
            // A face's eyes take a fair part of the picture: neither specks
            // (lashes of a close-up) nor close together.
            if (rm * look.maxWidthPerIris < img.width) continue;
            const double dx = b.x - a.x, dy = b.y - a.y;
            if (std::abs(dy) > kPairMaxSlope * dx) continue;
            const double d2 = dx * dx + dy * dy;
            const double dMin = std::max(kPairMinDistance * rm, minSpan), dMax = look.maxDistance * rm;
            if (d2 < dMin * dMin || d2 > dMax * dMax) continue;
            const double d = std::sqrt(d2);
            const double lo = std::min(a.response, b.response), hi = std::max(a.response, b.response);
            if (lo < kPairMinBalance * hi) continue;
            const double strength = lo * (1 - 0.5 * (hi - lo) / hi);
            const PairFrame frame(I, img.width, img.height, a, b);
            if (Bridge(frame, rm) < ctx.delta) continue;
            double score = strength, faceScore = 0, pairLayout = 0;
            if (look.face) {
                FaceEvidence face = FaceAround(frame, d, rm);
                if (face.cheeks < kCheekLow * ctx.delta) continue;
                const double layout = Layout(frame, d);
                // A pair farther apart than a scene's face's eyes can be is
                // scored as it stands, clear face or not (two eyes filling
                // the picture, with no mouth under them or lashes and lids
                // that score like one): one scoring better than every clear
                // face leaves the picture to the eyes look.
                const bool wide = d > look.maxSpan * img.width;
                if (!wide && layout < kFaceMinLayout) continue;
                // A mouth over a beard stands for the mouth on a face laid out
                // clearly as a face's and found surely.
                const bool bearded = !wide && face.mouth < kPlacedMinMouth * ctx.delta;
                if (bearded) {
                    if (layout < kBeardLayout || face.mouthOverBeard < kPlacedMinMouth * ctx.delta) continue;
                    face.mouth = face.mouthOverBeard;
                }
                const bool faint = lo < kSpotMinResponse * ctx.delta;
                if (faint && (wide || hi < kSpotMinResponse * ctx.delta || layout < kFaintEyeLayout)) continue;
                score = kCheekWeight * std::clamp(face.cheeks / ctx.delta, kCheekLow, kCheekHigh) +
                        kMouthWeight * std::clamp(face.mouth / ctx.delta, 0.0, kMouthHigh) +
                        kBrowWeight * std::clamp(face.brows / ctx.delta, kBrowLow, kBrowHigh) -
                        kIrisWeight * std::abs(std::log(rm / (kIrisShare * d))) +
                        kForeheadWeight * std::clamp(face.forehead / ctx.delta, kForeheadLow, kForeheadHigh) +
                        kTempleWeight * std::clamp(face.temples / ctx.delta, kTempleLow, kTempleHigh) +
                        kBesideWeight * std::clamp(face.beside / ctx.delta, kBesideLow, kBesideHigh) -
                        kUnevenWeight * std::min(face.uneven / ctx.delta, kUnevenHigh);
                // The symmetry adds at most its weight.
                const double bound = wide ? bestWide : kNestedShare * bestScore;
                if (score + kLayoutWeight * layout + kSymmetryWeight <= bound) continue;
                score += kSymmetryWeight * std::max(0.0, Symmetry(frame, d));
                if (!wide && score < (bearded ? kBeardMinScore : kPlacedMinScore)) continue;
                faceScore = score;
                score += kLayoutWeight * layout;
                if (score <= bound) continue;
                // Brows pair up too: a dark spot under each of them (the
                // eyes) says the pair is not the eyes, unless the face round
                // them is clearly laid out as a face's.
                if (layout < kBrowsBelowLayout && SpotUnder(spots, a, d, lo) && SpotUnder(spots, b, d, lo)) continue;
                if (wide) {
                    bestWide = score;
                    continue;
                }
                pairLayout = layout;
                near.push_back({static_cast<int>(i), static_cast<int>(j), score, faceScore, layout, strength});
                EDBG("pair %.0f,%.0f %.0f,%.0f r/d %.3f cheeks %.1f mouth %.1f brows %.1f forehead %.1f temples %.1f "
                     "beside %.1f uneven %.1f d/w %.3f score %.1f\n",
                     a.x * f, a.y * f, b.x * f, b.y * f, rm / d, face.cheeks / ctx.delta, face.mouth / ctx.delta,
                     face.brows / ctx.delta, face.forehead / ctx.delta, face.temples / ctx.delta,
                     face.beside / ctx.delta, face.uneven / ctx.delta, d / img.width, score);
                EDBG("layout %.2f\n", layout);
            }
            if (score > bestScore) {
                bestScore = score;
                bestFace = faceScore;
                bestLayout = pairLayout;
                bestStrength = strength;
                bi = static_cast<int>(i);
                bj = static_cast<int>(j);
            }
        }
    }
    if (bi < 0 || (look.face && bestWide > bestScore)) return out;
    // An eye's inner corner is a dark spot too, and a pair of inner corners
    // makes a face of its own, about 0.6 times as wide as the eyes' and on
    // their middle line (or, one eye with the other's corner, a narrower face
    // a little off it): its layout and symmetry can beat the eyes'. A clear
    // face nearly as good whose eyes lie farther out than the best pair's,
    // level with them, is the eyes' face.
    if (look.face) {
        const Spot& a = spots[bi].x <= spots[bj].x ? spots[bi] : spots[bj];
        const Spot& b = spots[bi].x <= spots[bj].x ? spots[bj] : spots[bi];
        const double d = std::hypot(b.x - a.x, b.y - a.y);
        // How much farther out than `inner` a spot lies (sign -1 for the left
        // eye), in eye distances; -1 when it is not level with it or lies
        // too far in or out.
        const auto outward = [&](const Spot& inner, const Spot& s, double sign) {
            const double out = sign * (s.x - inner.x) / d;
            return std::abs(s.y - inner.y) <= kNestedLevel * d && out >= -kNestedInward && out <= kNestedOut ? out : -1.0;
        };
        const Scored* wider = nullptr;
        for (const Scored& c : near) {
            if (c.score < kNestedShare * bestScore || (wider && c.score <= wider->score)) continue;
            const Spot& ca = spots[c.i].x <= spots[c.j].x ? spots[c.i] : spots[c.j];
            const Spot& cb = spots[c.i].x <= spots[c.j].x ? spots[c.j] : spots[c.i];
            const double oa = outward(a, ca, -1), ob = outward(b, cb, 1);
            if (oa >= -kNestedInward && ob >= -kNestedInward && oa + ob >= kNestedWider) wider = &c;
        }
        if (wider) {
            EDBG("inner corners: the wider pair %.1f against %.1f\n", wider->score, bestScore);
            bi = wider->i;
            bj = wider->j;
            bestScore = wider->score;
            bestFace = wider->face;
            bestLayout = wider->layout;
            bestStrength = wider->strength;
        }
    }
    // Two eyes filling the picture stand out among its dark spots; lashes
    // crossing under a closed lid make a field of them.
    if (look.standOut) {
        const double rival = kRivalShare * std::min(spots[bi].response, spots[bj].response);
        int rivals = 0;
        for (std::size_t k = 0; k < spots.size(); ++k) {
            rivals += static_cast<int>(k) != bi && static_cast<int>(k) != bj && spots[k].response >= rival;
        }
        EDBG("eye pair rivals %d\n", rivals);
        if (rivals > kMaxRivals) return out;
    }
    EDBG("eye pair (%s) %.1f,%.1f r %.1f and %.1f,%.1f r %.1f score %.1f\n", look.face ? "face" : "eyes",
         spots[bi].x * f, spots[bi].y * f, spots[bi].r * f, spots[bj].x * f, spots[bj].y * f, spots[bj].r * f,
         bestScore);
    // The face look scores only clear faces; the eyes look places pupils
    // only for a clear pair.
    const bool clearFace = look.face;
    if (faceLayout) *faceLayout = bestLayout;
    const double span = std::hypot(spots[bj].x - spots[bi].x, spots[bj].y - spots[bi].y);
    const bool clearPair = bestStrength >= kPlacedMinPair * ctx.delta;
    const double pairStrength = look.face ? std::clamp((bestFace - kPlacedMinScore) / kPlacedScoreRange, 0.0, 1.0)
                                          : std::clamp(bestStrength / (kPlacedPairRange * ctx.delta), 0.0, 1.0);
    for (int k : {bi, bj}) {
        const Spot& s = spots[k];
        const double ex = region.x + s.x * f + (f - 1) / 2.0, ey = region.y + s.y * f + (f - 1) / 2.0;
        const double irisR = s.r * f;
        const double pupilR = kPupilIrisShare * irisR;
        EllipsePupil found;
        if (pupilR >= kOutlinedPupil) {
            const double half = kEyeWindow * irisR;
            Region win;
            win.x = std::clamp(static_cast<int>(ex - half), 0, picture.width() - 1);
            win.y = std::clamp(static_cast<int>(ey - half), 0, picture.height() - 1);
            win.width = std::min(picture.width(), static_cast<int>(ex + half) + 1) - win.x;
            win.height = std::min(picture.height(), static_cast<int>(ey + half) + 1) - win.y;
            // An eye large enough to show its pupil's outline and showing
            // none is closed: no pair.
            if (!B.eye) B.eye = std::make_unique<PupilEllipseWorkspace::Buffers>();
            auto p = SearchEye(picture, win, kEyeMinPupil * irisR, kEyeMaxPupil * irisR, *B.eye);
            if (!p) return {};
            out.push_back(*p);
            continue;
        }
        // Placing a pupil too small to outline needs a clear pair.
        if (!clearFace && !clearPair) return {};
        double px, py;
        GradientCentre(picture, ex, ey, kGradientWindow * irisR,
                       std::max(1, static_cast<int>(std::ceil(kGradientReach * irisR))), px, py);
        // Two estimates of one centre, each with its own errors (the dark
        // spot's pulled by a dark eye corner, the round edges' by a lid or a
        // glint): their mean.
        double sx, sy;
        SpotCentre(I, img.width, img.height, s, sx, sy);
        sx = region.x + sx * f + (f - 1) / 2.0;
        sy = region.y + sy * f + (f - 1) / 2.0;
        Ellipse e{0.5 * (px + sx), 0.5 * (py + sy), pupilR, pupilR, 0};
        if (look.face) {
            // And a third, the centre of the eye's darkness round that mean
            // (a dark corner or a lid pulls it less than it pulls the dark
            // spot, a glint less than it pulls the round edges).
            double mx, my;
            DarkCentroid(picture, e.cx, e.cy, std::max(kCentroidMinRadius, kCentroidShare * span * f), mx, my);
            e.cx = 0.5 * (e.cx + mx);
            e.cy = 0.5 * (e.cy + my);
        }
        found.ellipse = ToPupilEllipse(e, kPlacedLow + (kPlacedHigh - kPlacedLow) * pairStrength);
        found.fromIris = true;
        out.push_back(found);
    }
    return out;
}

}  // namespace

std::vector<EllipsePupil> SearchEyePair(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& B, EyePairLook look, double* faceLayout) {
    return SearchEyePair(picture, region, dark, B, look == EyePairLook::kFace ? kFaceLook : kEyesLook, faceLayout);
}

}  // namespace velmora::ellipse_detail
