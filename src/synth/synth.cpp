/*
 * Draws made-up pictures of eyes with the pupils' exact ellipses as labels, and single frames of
 * an eye whose pupil the caller places. A scene builder draws random sizes, colours and shapes
 * from one seeded generator into a Scene, and Render turns that Scene into pixels without further
 * choices except the noise. Finish then writes the labels from the Scene's numbers, not from the
 * pixels, so a pupil partly under a lid keeps its whole ellipse. Random draws are taken in
 * sequence from a shared generator, so adding, removing or reordering a draw changes what comes
 * after it for the same seed.
 */
#include "synth/synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace velmora::synth {
namespace {

constexpr double kPi = std::numbers::pi;

// splitmix64: the whole library's randomness. Uniforms from the top 53 bits;
// the normal deviate is a sum of four uniforms (Irwin-Hall), no <random>.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // The state only steps by an odd constant, so it visits all 2^64 values before repeating; the
    // shifts and multiplications then scramble a copy of it. Unsigned overflow wraps and is part
    // of the method.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Dropping 11 bits leaves 53, as many as a double holds exactly, so the result is at least 0
    // and stays below 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double logRange(double lo, double hi) { return lo * std::exp(std::log(hi / lo) * uniform()); }
    // Needs hi >= lo: with hi one below lo the modulus would be zero. For the tables of sizes,
    // irange(0, 11) gives the 12 indices 0 to 11, so the bounds must change along with the table.
    int irange(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Takes one draw whatever p is, so changing a probability does not by itself shift later
    // draws; a value drawn only when it succeeds does.
    bool chance(double p) { return uniform() < p; }
    // Four uniforms have mean 2 and variance 4/12 = 1/3, so subtracting 2 and multiplying by the
    // square root of 3 gives mean 0 and variance 1. The result cannot go beyond about 3.46 either
    // way, so noise has no far outliers.
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }

private:
    std::uint64_t state_;
};

// Makes one seed out of two numbers. The two are treated differently, so swapping them gives
// another seed, and neighbouring values such as successive frame numbers give unrelated streams.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
    Rng r(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull));
    return r.next();
}

struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb operator*(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// t = 0 gives a and t = 1 gives b; t is not clamped here, so callers keep it within 0..1.
Rgb Mixc(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
Rgb Gray(double v) { return {v, v, v}; }

double Clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }
// Rises from 0 at e0 to 1 at e1 with no slope at either end, which makes it the soft edge for most
// shapes here. Smooth(-0.8, 0.8, 0) is 0.5, so an edge drawn with it lies at half cover on the
// true outline. e0 must differ from e1, as their difference is the divisor.
double Smooth(double e0, double e1, double x) {
    const double t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Lattice value noise in 0..1, smooth, from a seed.
double Hash01(std::uint64_t seed, std::int64_t x, std::int64_t y) {
    // Negative coordinates wrap to large unsigned values, which is well defined, so the noise goes
    // on across zero.
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}
// Blends the hashes of the four lattice corners round the point. Spots are about one unit wide, so
// callers divide pixel coordinates by the spot size they want. floor, unlike a cast, rounds down
// for negatives: x = -0.5 lies in cell -1 with tx = 0.5.
double ValueNoise(std::uint64_t seed, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = Hash01(seed, ix, iy), b = Hash01(seed, ix + 1, iy);
    const double c = Hash01(seed, ix, iy + 1), d = Hash01(seed, ix + 1, iy + 1);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}
// Adds finer layers at half the strength of the one before. Dividing by the summed strengths keeps
// the result in 0..1: three octaves weigh 0.5 + 0.25 + 0.125 = 0.875. At least one octave is
// needed, or the division is 0 / 0. The layers' seeds lie 7919 apart, so callers that add small
// offsets such as 3 or 17 do not meet another texture's layer.
double Fractal(std::uint64_t seed, double x, double y, int octaves) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * ValueNoise(seed + static_cast<std::uint64_t>(o) * 7919, x, y);
        norm += amp;
        // Slightly more than 2, so the lattice lines of successive octaves do not keep falling on
        // each other.
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// In picture pixels, with one brightness for the three channels, so a glint stays neutral in gray
// and colour scenes alike.
struct Glint {
    double x, y, radius, intensity;
};

// A window's reflection on the cornea: a bright, slightly blue rectangle
// (centre, half sizes, rotation) crossed by darker window bars, seen only
// over the cornea (the iris disc of `eye`).
struct Window {
    double x, y, halfW, halfH, angle;
    // The intensity is the blue level, with red and green a little below it. The alpha is the
    // strongest cover, and the bars' half width is the fraction `bar` of the smaller half size.
    double intensity, alpha, bar;
    // Index into Scene::eyes, used as it is when rendering, so it must name an eye the scene
    // holds.
    int eye;
};

// Starts at point 0 and ends at point 2 in picture pixels; point 1 only pulls the curve and does
// not lie on it. The width is that of the start.
struct Stroke {  // a quadratic curve drawn with a tapering width
    double x0, y0, x1, y1, x2, y2;
    double width;
    double alpha;
};

// The opening is measured in the eye's tilted coordinates, while the pupil and iris are in picture
// coordinates with an angle of their own. Moving the pupil therefore leaves the lids where they
// are.
struct Eye {
    // Opening, in eye-local coordinates (u along the eye, v downwards).
    double ex = 0, ey = 0, halfWidth = 1, upper = 1, lower = 1, tilt = 0;
    // A closed eye is drawn as a lid line without an eyeball and gets no label. The heights
    // `upper` and `lower` still matter then: they set the size of the crease, the lashes and the
    // brow.
    bool closed = false;
    double closedLine = 0;  // v of the closed lid line at u = 0
    // Pupil and iris (the iris shares the pupil's aspect and angle).
    bool hasPupil = true;
    // Centre, semi-axes and the direction of the pa axis in radians. Either semi-axis may be the
    // longer; Finish puts them in order for the label.
    double px = 0, py = 0, pa = 1, pb = 1, pangle = 0;
    double irisScale = 2.5;
    // Because this is an offset and not a position, the iris follows when px and py are changed.
    double irisDx = 0, irisDy = 0;  // iris centre offset from the pupil centre
    // Colours for a texture value of 0, 0.5 and 1, with straight mixing between them.
    Rgb irisDark, irisMid, irisLight;
    // Weights of the streaks, the dark outer ring and the ring round the pupil. The last may be
    // negative, which darkens that ring instead of lightening it.
    double streak = 0.3, limbal = 0.5, collarette = 0.2;
    std::uint64_t textureSeed = 0;
    // Six sine waves round the iris. The frequencies have to be whole numbers, or the streaks
    // would not meet where the angle jumps from pi to -pi.
    std::array<double, 6> streakFreq{}, streakPhase{}, streakAmp{};
    Rgb pupil;
    // The edge fades over this many pixels on both sides of the outline. The noise is a fraction
    // of the pupil's own colour, so a black pupil stays nearly black.
    double pupilSoft = 0.8, pupilNoise = 0.05;
    Rgb sclera;
    double scleraShade = 0.3, lidShadow = 0.35, veins = 0;
    Rgb lidRim;
    // Make-up: a dark line along the upper lid's margin (0: none), its width
    // in pixels and colour.
    double liner = 0, linerWidth = 2;
    Rgb linerColour;
};

// Everything Render needs. For a gray scene the builder must choose gray colours itself, since the
// finished picture takes its value from the red channel alone.
struct Scene {
    int width = 0, height = 0;
    bool gray = false;
    Rgb skin;
    // The first is the strength of the blotches as a fraction of the skin's brightness, the second
    // the width of the largest ones in pixels.
    double skinTexture = 0.05, skinScale = 30;
    double shadeAngle = 0, shadeStrength = 0.1, vignette = 0.1;
    std::uint64_t seed = 0;
    std::vector<Eye> eyes;
    std::vector<Stroke> strokes;  // lashes and brows
    Rgb strokeColour;
    std::vector<Glint> glints;
    std::vector<Window> windows;
    double blurSigma = 0.6, motionLength = 0, motionAngle = 0;
    // JPEG-like 8 x 8 block quantisation of the finished picture (0: none;
    // else a quality 1..100).
    int jpegQuality = 0;
    // Applied as offset + gain * value, with the noise added afterwards, so the gain does not
    // amplify the noise.
    double noiseSigma = 2, gain = 1, offset = 0;
    // Kept apart from `seed`, so the grain can change from frame to frame while the scene stays as
    // it was.
    std::uint64_t noiseSeed = 0;
};

// Eye-local coordinates.
void ToLocal(const Eye& e, double x, double y, double& u, double& v) {
    const double c = std::cos(e.tilt), s = std::sin(e.tilt);
    const double dx = x - e.ex, dy = y - e.ey;
    u = c * dx + s * dy;
    v = -s * dx + c * dy;
}
// The exact inverse of ToLocal. Lashes and brows are laid out along the lids in local coordinates
// and turned into picture coordinates here.
void ToWorld(const Eye& e, double u, double v, double& x, double& y) {
    const double c = std::cos(e.tilt), s = std::sin(e.tilt);
    x = e.ex + c * u - s * v;
    y = e.ey + s * u + c * v;
}
// The lids' common outline: 1 in the middle, 0 at the corners and beyond. The test also keeps a
// negative base out of pow, which would give NaN. A smaller power stays high for longer: half-way
// to a corner, power 0.75 gives 0.81 and power 0.9 gives 0.77.
double LidShape(double t, double power) {
    const double q = 1 - t * t;
    return q <= 0 ? 0 : std::pow(q, power);
}
// Negative because v grows downwards. Dividing a wanted lid height by the same LidShape value
// gives the `upper` that reaches it, which PlaceLids and FaceCrop rely on, so the powers there
// must match those here.
double UpperLid(const Eye& e, double u) { return -e.upper * LidShape(u / e.halfWidth, 0.75); }
double LowerLid(const Eye& e, double u) { return e.lower * LidShape(u / e.halfWidth, 0.9); }
double ClosedLid(const Eye& e, double u) { return e.closedLine * LidShape(u / e.halfWidth, 0.8); }

// Normalised elliptic radius and approximate distance (pixels) to the
// ellipse with semi-axes a, b at angle ang centred on (cx, cy).
void EllipseDistance(double x, double y, double cx, double cy, double a, double b,
                     double ca, double sa, double& rho, double& dist, double& theta) {
    // Works in the ellipse's own axes, scaled so that its outline is the unit circle; ca and sa
    // are the cosine and sine of its angle, passed in because callers test many points against one
    // ellipse.
    const double dx = x - cx, dy = y - cy;
    const double u = ca * dx + sa * dy, v = -sa * dx + ca * dy;
    const double nu = u / a, nv = v / b;
    rho = std::sqrt(nu * nu + nv * nv);
    // rho squared minus 1, divided by the length of its gradient, is the first-order distance,
    // negative inside. For a circle of radius 10 and a point 12 from the centre, rho is 1.2, g is
    // 0.12 and the result is 0.44 / 0.24 = 1.83, where the true distance is 2. It is close near
    // the outline, where the soft edges need it, and poorer farther away.
    const double gu = nu / a, gv = nv / b;
    const double g = std::sqrt(gu * gu + gv * gv);
    dist = rho > 1e-9 ? (rho * rho - 1) / (2 * rho * std::max(g / std::max(rho, 1e-9), 1e-9))
                      : -std::min(a, b);
    // The angle in the scaled axes, counted from the pa axis, so a texture built on it turns and
    // flattens with the eye.
    theta = std::atan2(nv, nu);
}

// Colour of the eyeball (sclera, iris, pupil) at a point.
Rgb Eyeball(const Scene& s, const Eye& e, double x, double y) {
    // Paints from back to front: sclera, iris, pupil, then the lid's shadow over the three. Each
    // layer is mixed in by its cover, so changing the order would change what hides what.
    const double ca = std::cos(e.pangle), sa = std::sin(e.pangle);
    const double icx = e.px + e.irisDx, icy = e.py + e.irisDy;
    const double ia = e.pa * e.irisScale, ib = e.pb * e.irisScale;
    double rhoI, distI, thI;
    EllipseDistance(x, y, icx, icy, ia, ib, ca, sa, rhoI, distI, thI);

    // Sclera: shaded towards the corners, faint veins in colour.
    double u, v;
    ToLocal(e, x, y, u, v);
    const double corner = Clamp01(std::abs(u) / e.halfWidth);
    Rgb col = e.sclera * (1 - e.scleraShade * corner * corner);
    // Veins are left out of gray scenes because their fixed reddish colour is not gray.
    if (e.veins > 0 && !s.gray) {
        const double n = Fractal(e.textureSeed + 17, x / 6.0, y / 6.0, 3);
        // Keeps only noise values between 0.47 and 0.53, strongest at 0.5. Such a narrow band of
        // smooth noise follows thin winding lines. The factor `corner` fades them out towards the
        // middle of the eye.
        const double vein = Smooth(0.47, 0.5, n) * (1 - Smooth(0.5, 0.53, n)) * corner;
        col = Mixc(col, Rgb{170, 60, 60}, e.veins * vein);
    }
    col = col * (1 + 0.06 * (Fractal(e.textureSeed + 3, x / 20.0, y / 20.0, 2) - 0.5));

    // Iris: radial streaks, crypts, darker limbus, collarette.
    const double irisCover = 1 - Smooth(-0.8, 0.8, distI);
    if (irisCover > 0) {
        double t = 0;
        for (int k = 0; k < 6; ++k) {
            // Adding 3 * rhoI to the phase makes the streaks bend a little on their way outwards
            // instead of running straight.
            t += e.streakAmp[k] * std::sin(e.streakFreq[k] * thI + e.streakPhase[k] + 3.0 * rhoI);
        }
        const double n =
            Fractal(e.textureSeed, rhoI * 6.0 * std::cos(thI) + 50, rhoI * 6.0 * std::sin(thI) + 50, 3);
        const double radialNoise =
            Fractal(e.textureSeed + 5, thI * 12.0 + 100, rhoI * 4.0, 2);
        double shade = 0.5 + e.streak * t + 0.6 * (n - 0.5) + 0.4 * (radialNoise - 0.5);
        // The pupil's edge in the iris's normalised radius: with a scale of 2.5 it lies at 0.4,
        // which puts the middle of the ring below at 0.64. The small offset between the two
        // centres is ignored here.
        const double pupilRho = 1.0 / e.irisScale;
        const double collar = std::exp(-std::pow((rhoI - pupilRho * 1.6) / 0.08, 2));
        shade += e.collarette * collar;
        // The terms above can add up to less than 0 or more than 1, and the colour mixing after
        // this would then run past its end colours.
        shade = Clamp01(shade);
        Rgb iris = shade < 0.5 ? Mixc(e.irisDark, e.irisMid, shade * 2)
                               : Mixc(e.irisMid, e.irisLight, shade * 2 - 1);
        // From 78 percent of the iris's radius outwards the colour goes towards a shade darker
        // than irisDark, by the weight `limbal`.
        iris = Mixc(iris, e.irisDark * 0.6, e.limbal * Smooth(0.78, 1.0, rhoI));
        col = Mixc(col, iris, irisCover);
    }

    // Pupil: nearly flat dark disc with a soft edge.
    double rhoP, distP, thP;
    EllipseDistance(x, y, e.px, e.py, e.pa, e.pb, ca, sa, rhoP, distP, thP);
    // The cover is one half on the ellipse itself, so the labelled outline is the middle of the
    // soft edge whatever pupilSoft is.
    const double pupilCover = 1 - Smooth(-e.pupilSoft, e.pupilSoft, distP);
    if (pupilCover > 0) {
        const double n = Fractal(e.textureSeed + 11, x / 5.0, y / 5.0, 2) - 0.5;
        const Rgb p = e.pupil * (1 + e.pupilNoise * 2 * n);
        col = Mixc(col, p, pupilCover);
    }

    // Shadow of the upper lid on the eyeball.
    const double opening = e.upper + e.lower;
    // Distance below the lid's margin. The shadow fades by a factor of e over 22 percent of the
    // opening: with an opening of 40 pixels, over 8.8 pixels. Points above the margin count as 0,
    // so the shadow does not grow without limit there.
    const double below = v - UpperLid(e, u);
    col = col * (1 - e.lidShadow * LidShape(u / e.halfWidth, 0.5) *
                         std::exp(-std::max(below, 0.0) / (0.22 * opening)));
    return col;
}

Rgb SkinAt(const Scene& s, double x, double y) {
    const double n = Fractal(s.seed + 101, x / s.skinScale, y / s.skinScale, 4);
    const double fine = Fractal(s.seed + 202, x / 2.5, y / 2.5, 1);
    // The position runs from about -0.5 to 0.5 across the picture whatever its size, so a given
    // shadeStrength has the same effect on small and large pictures. The max avoids a division by
    // zero.
    const double nx = x / std::max(1, s.width) - 0.5, ny = y / std::max(1, s.height) - 0.5;
    const double grad = std::cos(s.shadeAngle) * nx + std::sin(s.shadeAngle) * ny;
    const double k = (1 + s.skinTexture * (2 * n - 1) + 0.03 * (fine - 0.5)) *
                     (1 + s.shadeStrength * grad);
    return s.skin * k;
}

// Colour of one point before strokes, reflections and blur. Eyes are painted in order over the
// skin, each over what the ones before it left.
Rgb Shade(const Scene& s, double x, double y) {
    Rgb col = SkinAt(s, x, y);
    for (const Eye& e : s.eyes) {
        double u, v;
        ToLocal(e, x, y, u, v);
        // A shortcut that cuts nothing off: `along` below is already 0 from 1.25 half widths on,
        // and the eyeball ends at the corners.
        if (std::abs(u) > e.halfWidth * 1.6) continue;
        const double opening = e.upper + e.lower;
        if (v < -e.upper * 2.6 - 4 || v > e.lower * 2.2 + 4) continue;
        // Crease above the upper lid, and a darker rim along the lid margins.
        const double lidU = e.closed ? ClosedLid(e, u) : UpperLid(e, u);
        // The crease lies above the lid by 0.45 of the opening plus 2 pixels. The 2 pixels also
        // keep creaseV below lidU for a tiny opening, as the Smooth between them needs.
        const double creaseV = lidU - 0.45 * opening - 2;
        const double along = LidShape(u / (e.halfWidth * 1.25), 1.5);
        col = col * (1 - 0.18 * along * std::exp(-std::pow((v - creaseV) / (0.1 * opening + 1.5), 2)));
        // Darkens the lid's skin more and more from the crease down to the margin, then lets go
        // within 2 pixels so that the eyeball is not darkened too.
        col = col * (1 - 0.25 * along * Smooth(creaseV, lidU, v) * (1 - Smooth(lidU, lidU + 2, v)));
        // There is no opening, so the lid line takes the place of the eyeball and both margins. It
        // must end here, or the code below would paint an eye.
        if (e.closed) {
            const double d = v - lidU;
            col = Mixc(col, e.lidRim, 0.7 * along * std::exp(-d * d / 2.5));
            continue;
        }
        if (std::abs(u) >= e.halfWidth) continue;
        const double lidL = LowerLid(e, u);
        // Inside means below the upper lid and above the lower one, each edge softened over 1.4
        // pixels. Near the corners, where the lids meet, the product falls off by itself.
        const double inside = Smooth(-0.7, 0.7, v - lidU) * (1 - Smooth(-0.7, 0.7, v - lidL));
        if (inside > 0) col = Mixc(col, Eyeball(s, e, x, y), inside);
        // Lid margins (the wet rim and the lash line).
        const double rimU = std::exp(-std::pow((v - lidU + 1.0) / 1.4, 2));
        const double rimL = std::exp(-std::pow((v - lidL - 1.0) / 1.6, 2));
        // The rims peak one pixel outside the opening on either side. The weights add up to at
        // most 0.9, so the mix stays within range even where both rims meet.
        col = Mixc(col, e.lidRim, 0.55 * rimU * along + 0.35 * rimL * along);
        if (e.liner > 0) {
            // Centres the line half its width above the margin, so it lies on the lid more than on
            // the eyeball. It is painted after the rim and covers it.
            const double d = (v - lidU + 0.5 * e.linerWidth) / e.linerWidth;
            col = Mixc(col, e.linerColour, e.liner * along * std::exp(-d * d));
        }
    }
    return col;
}

// Coverage of strokes (lashes, brows), anti-aliased, into a float buffer.
void DrawStrokes(const Scene& s, std::vector<float>& cover) {
    const int w = s.width, h = s.height;
    for (const Stroke& st : s.strokes) {
        // One straight piece for about every two pixels of the path through the control point,
        // which is never shorter than the curve: a path of 30 pixels gives 15 pieces. Very short
        // strokes still get 4.
        const int steps = std::max(
            4, static_cast<int>((std::hypot(st.x1 - st.x0, st.y1 - st.y0) +
                                 std::hypot(st.x2 - st.x1, st.y2 - st.y1)) / 2));
        double prevX = st.x0, prevY = st.y0;
        for (int i = 1; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            const double qx = (1 - t) * (1 - t) * st.x0 + 2 * (1 - t) * t * st.x1 + t * t * st.x2;
            const double qy = (1 - t) * (1 - t) * st.y0 + 2 * (1 - t) * t * st.y1 + t * t * st.y2;
            // Tapers to a quarter of the width at the tip: a width of 4 goes from a half width of
            // 2 down to 0.5. The floor of 0.35 keeps hair-thin tips visible, with a cover of 0.85
            // of alpha on their centre line.
            const double half = std::max(0.35, st.width * (1 - 0.75 * t) / 2);
            // The box round this piece, cut to the picture. For a piece wholly outside, the start
            // passes the end and the loops do nothing, so strokes may leave the picture freely.
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min(prevX, qx) - half - 1)));
            const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(prevX, qx) + half + 1)));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min(prevY, qy) - half - 1)));
            const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(prevY, qy) + half + 1)));
            const double sx = qx - prevX, sy = qy - prevY;
            // Keeps the division below valid when two points of the curve coincide.
            const double len2 = std::max(sx * sx + sy * sy, 1e-9);
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    // Nearest point of the piece, clamped to its ends, which gives round joints
                    // without gaps between the pieces.
                    const double tt = Clamp01(((x - prevX) * sx + (y - prevY) * sy) / len2);
                    const double d = std::hypot(x - prevX - tt * sx, y - prevY - tt * sy);
                    const double c = st.alpha * Clamp01(half + 0.5 - d);
                    float& dst = cover[static_cast<std::size_t>(y) * w + x];
                    // The largest cover wins instead of the sum. Neighbouring pieces overlap at
                    // their joints, and adding them would leave dark beads along each stroke.
                    dst = std::max(dst, static_cast<float>(c));
                }
            }
            prevX = qx;
            prevY = qy;
        }
    }
}

// Blurs along the rows and then along the columns, which for a Gaussian equals the two-dimensional
// blur at far less work. Beyond the border the nearest pixel is repeated, so the edges do not
// darken. A sigma below 0.3 leaves the channel as it is.
void GaussianBlur(std::vector<float>& ch, int w, int h, double sigma) {
    if (sigma < 0.3) return;
    // Reaches 2.5 sigma to each side: a sigma of 0.6 gives 1.5, rounded up to 2, so 5 weights.
    const int r = std::max(1, static_cast<int>(std::ceil(sigma * 2.5)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Makes the weights add up to 1 although the tails are cut off; otherwise the blur would
    // change the brightness.
    for (double& v : k) v /= sum;
    std::vector<float> tmp(ch.size());
    for (int y = 0; y < h; ++y) {
        const float* in = ch.data() + static_cast<std::size_t>(y) * w;
        float* out = tmp.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i) acc += k[i + r] * in[std::clamp(x + i, 0, w - 1)];
            out[x] = static_cast<float>(acc);
        }
    }
    for (int y = 0; y < h; ++y) {
        float* out = ch.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i) {
                acc += k[i + r] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            }
            out[x] = static_cast<float>(acc);
        }
    }
}

// Averages samples along a line centred on the pixel, so the picture is smeared but not shifted
// and the labels still fit. Length 4 gives 5 samples, at -2, -1, 0, 1 and 2. Lengths below 1
// return early, which also keeps n at 2 or more and n - 1 above zero.
void MotionBlur(std::vector<float>& ch, int w, int h, double length, double angle) {
    if (length < 1) return;
    const int n = static_cast<int>(std::ceil(length)) + 1;
    const double dx = std::cos(angle), dy = std::sin(angle);
    std::vector<float> out(ch.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = 0; i < n; ++i) {
                const double t = (static_cast<double>(i) / (n - 1) - 0.5) * length;
                const int sx = std::clamp(static_cast<int>(std::lround(x + t * dx)), 0, w - 1);
                const int sy = std::clamp(static_cast<int>(std::lround(y + t * dy)), 0, h - 1);
                acc += ch[static_cast<std::size_t>(sy) * w + sx];
            }
            out[static_cast<std::size_t>(y) * w + x] = static_cast<float>(acc / n);
        }
    }
    // The result needs its own buffer, because later pixels still read unblurred values on both
    // sides.
    ch.swap(out);
}

// The blocks of a JPEG file: each channel of YCbCr in 8 x 8 blocks through a
// DCT, quantised with the standard tables scaled for `quality`, and back.
void JpegBlocks(Picture& pic, int quality) {
    static constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    const int q = std::clamp(quality, 1, 100);
    // Quality 50 uses the tables as they are, 25 doubles the steps and 85 multiplies them by 0.3.
    // At 100 the scale is 0, and the floor of 1 on the step takes over.
    const double scale = q < 50 ? 50.0 / q : 2.0 - q / 50.0;
    double cosTable[8][8];
    for (int x = 0; x < 8; ++x) {
        for (int u = 0; u < 8; ++u) cosTable[x][u] = std::cos((2 * x + 1) * u * kPi / 16);
    }
    const int w = pic.width(), h = pic.height();
    for (int by = 0; by < h; by += 8) {
        for (int bx = 0; bx < w; bx += 8) {
            double ch[3][8][8];
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // Blocks that reach past the picture repeat its last row or column: with a
                    // height of 180 the last block starts at row 176, and its rows 180 to 183
                    // repeat row 179. Sizes need not be multiples of 8.
                    const std::uint8_t* p = pic.row(std::min(by + y, h - 1)) + 3 * std::min(bx + x, w - 1);
                    // The bytes lie in the order blue, green, red.
                    const double b = p[0], g = p[1], r = p[2];
                    // Centres brightness on zero; the two colour channels are centred already. The
                    // 128 is added again on the way back. Colour is kept at full resolution here.
                    ch[0][y][x] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
                    ch[1][y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                    ch[2][y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
            }
            for (int c = 0; c < 3; ++c) {
                double coef[8][8];
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        double acc = 0;
                        for (int y = 0; y < 8; ++y) {
                            for (int x = 0; x < 8; ++x) acc += ch[c][y][x] * cosTable[x][u] * cosTable[y][v];
                        }
                        const double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
                        // The row of the table is the vertical frequency and the column the
                        // horizontal one. The first brightness entry, 16, gives at quality 85 a
                        // step of floor(4.8 + 0.5) = 5.
                        const double step = std::max(1.0, std::floor((c ? kChroma : kLuma)[v * 8 + u] * scale + 0.5));
                        // This rounding is the only loss, and what makes the blocks show: with a
                        // step of 16 a coefficient of 7 becomes 0 and one of 9 becomes 16.
                        coef[v][u] = std::round(0.25 * cu * cv * acc / step) * step;
                    }
                }
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        double acc = 0;
                        for (int v = 0; v < 8; ++v) {
                            for (int u = 0; u < 8; ++u) {
                                const double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
                                acc += cu * cv * coef[v][u] * cosTable[x][u] * cosTable[y][v];
                            }
                        }
                        ch[c][y][x] = 0.25 * acc;
                    }
                }
            }
            // Writes back only pixels that exist. Working in place does no harm, since a block
            // reads no pixel of another block, not even for its repeated border.
            for (int y = 0; y < 8 && by + y < h; ++y) {
                for (int x = 0; x < 8 && bx + x < w; ++x) {
                    const double Y = ch[0][y][x] + 128, cb = ch[1][y][x], cr = ch[2][y][x];
                    std::uint8_t* p = pic.row(by + y) + 3 * (bx + x);
                    // Rounding the coefficients can push values outside 0..255. They are clamped
                    // first because converting an out-of-range double to a byte is undefined.
                    p[2] = static_cast<std::uint8_t>(std::clamp(std::round(Y + 1.402 * cr), 0.0, 255.0));
                    p[1] = static_cast<std::uint8_t>(std::clamp(std::round(Y - 0.344136 * cb - 0.714136 * cr), 0.0, 255.0));
                    p[0] = static_cast<std::uint8_t>(std::clamp(std::round(Y + 1.772 * cb), 0.0, 255.0));
                }
            }
        }
    }
}

// The order follows a camera: the scene with its hairs, then reflections on top, then blur over
// everything, then noise, then compression. Noise added before the blur would be smoothed away,
// and blocks made before the noise would be hidden by it.
Picture Render(const Scene& s) {
    const int w = s.width, h = s.height;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // Floats are kept until the end, so the blending and blurring add no rounding steps of their
    // own.
    std::vector<float> R(n), G(n), B(n), cover(n, 0.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = Shade(s, x, y);
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            R[i] = static_cast<float>(c.r);
            G[i] = static_cast<float>(c.g);
            B[i] = static_cast<float>(c.b);
        }
    }
    DrawStrokes(s, cover);
    for (std::size_t i = 0; i < n; ++i) {
        const float a = cover[i];
        if (a <= 0) continue;
        R[i] += a * (static_cast<float>(s.strokeColour.r) - R[i]);
        G[i] += a * (static_cast<float>(s.strokeColour.g) - G[i]);
        B[i] += a * (static_cast<float>(s.strokeColour.b) - B[i]);
    }
    for (const Window& win : s.windows) {
        const Eye& e = s.eyes[static_cast<std::size_t>(win.eye)];
        const double ca = std::cos(e.pangle), sa = std::sin(e.pangle);
        // Half the diagonal plus 2 pixels, which holds the rectangle and its soft edge at any
        // rotation.
        const double reach = std::hypot(win.halfW, win.halfH) + 2;
        const int x0 = std::max(0, static_cast<int>(win.x - reach)), x1 = std::min(w - 1, static_cast<int>(win.x + reach));
        const int y0 = std::max(0, static_cast<int>(win.y - reach)), y1 = std::min(h - 1, static_cast<int>(win.y + reach));
        const double cw = std::cos(win.angle), sw = std::sin(win.angle);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double u = cw * (x - win.x) + sw * (y - win.y), v = -sw * (x - win.x) + cw * (y - win.y);
                const double inside = (1 - Smooth(win.halfW - 0.7, win.halfW + 0.7, std::abs(u))) *
                                      (1 - Smooth(win.halfH - 0.7, win.halfH + 0.7, std::abs(v)));
                if (inside <= 0) continue;
                double rho, dist, th;
                EllipseDistance(x, y, e.px + e.irisDx, e.py + e.irisDy, e.pa * e.irisScale, e.pb * e.irisScale, ca, sa,
                                rho, dist, th);
                // Fades the reflection out at the iris's outline, using the same ellipse and edge
                // width as Eyeball, so the two edges coincide.
                const double cornea = 1 - Smooth(-0.8, 0.8, dist);
                // Window bars: a cross through the middle.
                const double barW = win.bar * std::min(win.halfW, win.halfH) + 0.4;
                // A bar lowers the cover to 40 percent instead of removing it. With bar = 0.1 and
                // a smaller half size of 20, barW is 2.4 pixels to each side of the middle.
                const double bars = 1 - 0.6 * std::max(1 - Smooth(barW - 0.5, barW + 0.5, std::abs(u)),
                                                       1 - Smooth(barW - 0.5, barW + 0.5, std::abs(v)));
                const float a = static_cast<float>(win.alpha * inside * cornea * bars);
                if (a <= 0) continue;
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                R[i] += a * (static_cast<float>(0.92 * win.intensity) - R[i]);
                G[i] += a * (static_cast<float>(0.97 * win.intensity) - G[i]);
                B[i] += a * (static_cast<float>(win.intensity) - B[i]);
            }
        }
    }
    for (const Glint& g : s.glints) {
        const int x0 = std::max(0, static_cast<int>(g.x - g.radius - 3));
        const int x1 = std::min(w - 1, static_cast<int>(g.x + g.radius + 3));
        const int y0 = std::max(0, static_cast<int>(g.y - g.radius - 3));
        const int y1 = std::min(h - 1, static_cast<int>(g.y + g.radius + 3));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x - g.x, y - g.y);
                // Full strength inside, fading over 1.6 pixels round the radius, so even the
                // smallest glints have a soft edge.
                const float a = static_cast<float>(1 - Smooth(g.radius - 0.8, g.radius + 0.8, d));
                if (a <= 0) continue;
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const auto v = static_cast<float>(g.intensity);
                R[i] += a * (v - R[i]);
                G[i] += a * (v - G[i]);
                B[i] += a * (v - B[i]);
            }
        }
    }
    for (std::vector<float>* ch : {&R, &G, &B}) {
        GaussianBlur(*ch, w, h, s.blurSigma);
        MotionBlur(*ch, w, h, s.motionLength, s.motionAngle);
    }
    Picture pic(w, h);
    Rng noise(s.noiseSeed);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = pic.row(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Drawn once for the whole pixel and shared by its channels, which makes the noise
            // mostly a change of brightness.
            const double common = noise.normal() * s.noiseSigma;
            double v[3];
            v[0] = B[i];
            v[1] = G[i];
            v[2] = R[i];
            for (int c = 0; c < 3; ++c) {
                double q = s.offset + s.gain * v[c];
                // In colour, 0.6 of the shared noise and 0.8 of a separate one give the same
                // strength as in gray, since 0.36 + 0.64 = 1, while the channels still differ a
                // little.
                q += s.gray ? common : 0.6 * common + 0.8 * s.noiseSigma * noise.normal();
                q = std::round(std::clamp(q, 0.0, 255.0));
                row[3 * x + c] = static_cast<std::uint8_t>(q);
            }
            // Makes the three bytes equal by copying the red one.
            if (s.gray) row[3 * x] = row[3 * x + 1] = row[3 * x + 2];
        }
    }
    if (s.jpegQuality > 0) JpegBlocks(pic, s.jpegQuality);
    return pic;
}

// ---------------------------------------------------------------- scenes

Rgb SkinTone(Rng& r) {
    // 55 percent of the tones lie between light and mid, the rest between mid and dark. Both
    // halves meet at mid, so there is no jump: t = 0.275 is half-way from light to mid.
    const double t = r.uniform();
    const Rgb light{232, 196, 172}, mid{196, 146, 110}, dark{118, 80, 58};
    Rgb c = t < 0.55 ? Mixc(light, mid, t / 0.55) : Mixc(mid, dark, (t - 0.55) / 0.45);
    return c * r.range(0.9, 1.05);
}

// A braced list is evaluated from left to right, so red, green and blue are drawn in that order. A
// function call with the draws as arguments would not promise this, and the same seed could then
// give other colours.
void IrisColours(Kind kind, Rng& r, Eye& e) {
    switch (kind) {
        case Kind::Blue:
            e.irisMid = Rgb{r.range(80, 120), r.range(115, 150), r.range(150, 195)};
            e.irisLight = Rgb{r.range(150, 190), r.range(175, 210), r.range(200, 235)};
            e.irisDark = Rgb{r.range(35, 55), r.range(55, 75), r.range(80, 105)};
            break;
        case Kind::Green:
            e.irisMid = Rgb{r.range(95, 125), r.range(120, 145), r.range(70, 95)};
            e.irisLight = Rgb{r.range(160, 190), r.range(165, 190), r.range(100, 130)};
            e.irisDark = Rgb{r.range(50, 65), r.range(60, 75), r.range(30, 45)};
            break;
        case Kind::Dark: {
            // One factor for the three colours, so a darker or lighter iris keeps its hue and its
            // contrast.
            const double k = r.range(0.75, 1.25);
            e.irisMid = Rgb{52, 36, 26} * k;
            e.irisLight = Rgb{75, 52, 36} * k;
            e.irisDark = Rgb{30, 22, 17} * k;
            break;
        }
        default:  // brown
            e.irisMid = Rgb{r.range(110, 145), r.range(70, 95), r.range(35, 55)};
            e.irisLight = Rgb{r.range(160, 195), r.range(115, 140), r.range(60, 85)};
            e.irisDark = Rgb{r.range(55, 75), r.range(35, 48), r.range(20, 30)};
            break;
    }
}

void IrisTexture(Rng& r, Eye& e) {
    e.textureSeed = r.next();
    for (int k = 0; k < 6; ++k) {
        // floor makes the frequency whole, from 8 to 69 waves round the iris, so the pattern
        // closes on itself.
        e.streakFreq[k] = std::floor(r.range(8, 70));
        e.streakPhase[k] = r.range(0, 2 * kPi);
        e.streakAmp[k] = r.range(0.2, 1.0) / 3.0;
    }
    e.streak = r.range(0.15, 0.45);
    e.limbal = r.range(0.2, 0.8);
    e.collarette = r.range(-0.25, 0.3);
}

// Places the eye opening around a pupil: `cover` is the fraction of the
// pupil's height hidden by the upper lid.
void PlaceLids(Rng& r, Eye& e, double irisR, double cover) {
    // The pupil's vertical half-extent.
    const double ca = std::cos(e.pangle), sa = std::sin(e.pangle);
    // For a turned ellipse: with semi-axes 10 and 5 the half height is 5 at an angle of 0 and 10
    // at 90 degrees.
    const double ext = std::sqrt(e.pa * e.pa * sa * sa + e.pb * e.pb * ca * ca);
    e.halfWidth = irisR * r.range(1.9, 2.6);
    e.ex = e.px + r.range(-0.3, 0.3) * e.halfWidth;
    // The eye's centre and tilt must be set before ToLocal below, which reads them to find where
    // along the lid the pupil lies.
    e.tilt = r.range(-0.12, 0.12);
    // Choose ey, then solve for the lid heights in local coordinates.
    e.ey = e.py + r.range(0.0, 0.3) * irisR;
    double u, v;
    ToLocal(e, e.px, e.py, u, v);
    const double shapeU = LidShape(u / e.halfWidth, 0.75);
    const double shapeL = LidShape(u / e.halfWidth, 0.9);
    // The pupil's top edge moved down by the hidden part of its height: with v = 0, ext = 10 and
    // cover = 0.25 the lid is at -5 and hides 5 of 20 pixels.
    const double lidAt = v - ext + 2 * cover * ext;  // the upper lid's v at the pupil
    if (cover > 0) {
        // Dividing by the lid's shape at the pupil makes the curve pass through that height there
        // and not in the middle of the eye. The floor of 0.2 keeps the lid from shooting up near a
        // corner, and the floor of 2 keeps the eye open.
        e.upper = std::max(2.0, -lidAt / std::max(shapeU, 0.2));
    } else {
        // Upper lid somewhere above the pupil: over the iris top or above it.
        const double above = v - ext - r.range(0.15, 1.0) * (irisR - ext) - 1;
        e.upper = std::max(2.0, -above / std::max(shapeU, 0.2));
    }
    // Puts the lower lid at least 2 pixels plus some of the gap between pupil and iris edge below
    // the pupil's bottom, so it is the upper lid that does the covering.
    const double lowerAt = v + ext + r.range(0.3, 1.2) * (irisR - ext) + 2;
    e.lower = std::max(2.0, lowerAt / std::max(shapeL, 0.2));
}

// Roots lashes on the lid curves, so it must run after the lids are placed, and a later change of
// the lids would leave the lashes behind. More density means more lashes, and scale lengthens
// them.
void AddLashes(Rng& r, Scene& s, const Eye& e, double density, bool overPupil, double scale) {
    const int upperCount = static_cast<int>(density * r.range(25, 70));
    const double opening = e.upper + e.lower;
    for (int i = 0; i < upperCount; ++i) {
        const double u = r.range(-0.95, 0.95) * e.halfWidth;
        const double v = e.closed ? ClosedLid(e, u) : UpperLid(e, u);
        const double len = scale * r.range(0.15, 0.4) * opening + 2;
        const double out = u / e.halfWidth;  // lashes fan outwards
        // Up and outwards, curling up at the tip.
        double ux = out * 0.6 + r.range(-0.25, 0.25), uy = -r.range(0.5, 1.0);
        // v grows downwards, so a positive uy hangs the lash down: on closed eyes, and on some
        // lashes when they may cross the pupil. The extra chance is drawn only when overPupil is
        // set.
        bool down = e.closed || (overPupil && r.chance(0.45));
        if (down) uy = r.range(0.5, 1.0);
        Stroke st{};
        ToWorld(e, u, v, st.x0, st.y0);
        ToWorld(e, u + ux * len * 0.5, v + uy * len * 0.5, st.x1, st.y1);
        ToWorld(e, u + ux * len, v + uy * len * (down ? 0.9 : 1.0) - (down ? 0 : 0.2 * len), st.x2,
                st.y2);
        st.width = std::max(0.9, e.halfWidth * r.range(0.006, 0.016));
        st.alpha = r.range(0.55, 0.95);
        s.strokes.push_back(st);
    }
    // A closed eye has just the one line, and its lashes are done.
    if (e.closed) return;
    const int lowerCount = static_cast<int>(density * r.range(8, 25));
    for (int i = 0; i < lowerCount; ++i) {
        const double u = r.range(-0.9, 0.9) * e.halfWidth;
        const double v = LowerLid(e, u) + 1;
        const double len = scale * r.range(0.08, 0.2) * opening + 1;
        Stroke st{};
        ToWorld(e, u, v, st.x0, st.y0);
        // The sign of u turns lashes on either side outwards, away from the middle of the eye.
        ToWorld(e, u + 0.3 * len * u / e.halfWidth, v + 0.5 * len, st.x1, st.y1);
        ToWorld(e, u + 0.5 * len * u / e.halfWidth, v + len, st.x2, st.y2);
        st.width = std::max(0.7, e.halfWidth * r.range(0.004, 0.01));
        st.alpha = r.range(0.3, 0.7);
        s.strokes.push_back(st);
    }
}

void AddBrow(Rng& r, Scene& s, const Eye& e) {
    // Height of the brow's middle in local coordinates: with upper and lower both 20 and a factor
    // of 1.5 it is -80. That may lie above the picture, where the strokes are simply cut off.
    const double y = -(e.upper + e.lower) * r.range(1.4, 2.0) - e.upper;
    const int count = r.irange(60, 140);
    for (int i = 0; i < count; ++i) {
        const double t = r.range(-1.0, 1.0);
        const double u = t * e.halfWidth * 1.15;
        // The term in t squared lowers both ends and so arches the brow; the random part gives it
        // its thickness.
        const double v = y + 0.25 * e.halfWidth * t * t + r.range(-0.1, 0.1) * e.halfWidth;
        const double len = r.range(0.1, 0.22) * e.halfWidth;
        Stroke st{};
        ToWorld(e, u, v, st.x0, st.y0);
        ToWorld(e, u + len * 0.5 * (0.9 + 0.1 * t), v - len * 0.1, st.x1, st.y1);
        ToWorld(e, u + len, v - len * 0.05, st.x2, st.y2);
        st.width = std::max(0.8, e.halfWidth * r.range(0.01, 0.025));
        st.alpha = r.range(0.3, 0.7);
        s.strokes.push_back(st);
    }
}

// Draws until a size fits, which keeps the fitting sizes equally likely. With minShort 120 the
// first draw fits; with 240 the two smallest sizes are refused. The number of draws can vary, and
// 640 x 480 is the way out after 50 misses.
void PickSize(Rng& r, int minShort, int& w, int& h) {
    static constexpr int kSizes[][2] = {{160, 120}, {240, 180}, {320, 240},  {400, 300},
                                        {480, 360}, {640, 480}, {800, 600},  {1024, 768},
                                        {1280, 960}, {640, 360}, {400, 400}, {720, 480}};
    for (int tries = 0; tries < 50; ++tries) {
        const auto& sz = kSizes[r.irange(0, 11)];
        if (std::min(sz[0], sz[1]) >= minShort) {
            w = sz[0];
            h = sz[1];
            return;
        }
    }
    w = 640;
    h = 480;
}

// Sets blur, noise, brightness and the noise's seed. Builders that want other values set them
// after this call, since it overwrites what was there.
void CommonPost(Rng& r, Scene& s, double pupilR) {
    // Grows with pictures whose short side is above 480, so large ones are not unnaturally sharp:
    // at 960 the blur is doubled.
    s.blurSigma = r.range(0.35, 1.2) * std::max(1.0, std::min(s.width, s.height) / 480.0);
    s.noiseSigma = r.range(1.0, 5.0);
    // The limit follows the pupil, so a small one is not smeared beyond recognition: a radius of
    // 10 allows at most 4 pixels, and none may exceed 8.
    s.motionLength = r.chance(0.15) ? r.range(1, std::min(8.0, 0.3 * pupilR + 1)) : 0;
    s.motionAngle = r.range(0, kPi);
    s.gain = r.range(0.85, 1.05);
    s.offset = r.range(-8, 12);
    s.noiseSeed = r.next();
}

// A single-eye scene around a given pupil, lids placed with `cover`.
Scene SingleEye(Kind kind, Rng& r, int w, int h, double cx, double cy, double a, double b,
                double angle, double irisScale, double cover) {
    Scene s;
    s.width = w;
    s.height = h;
    s.seed = r.next();
    const bool ir = kind == Kind::Infrared;
    s.gray = ir;
    Eye e;
    e.px = cx;
    e.py = cy;
    e.pa = a;
    e.pb = b;
    e.pangle = angle;
    e.irisScale = irisScale;
    const double irisR = 0.5 * (a + b) * irisScale;
    e.irisDx = r.range(-0.04, 0.04) * irisR;
    e.irisDy = r.range(-0.04, 0.04) * irisR;
    IrisTexture(r, e);
    if (ir) {
        // Some infrared eyes get a light pupil close to the iris: the pupil is at 45 to 75 and the
        // iris only 28 to 45 levels above it.
        const bool lowContrast = r.chance(0.25);
        const double skin = r.range(130, 215);
        s.skin = Gray(skin);
        const double pupil = lowContrast ? r.range(45, 75) : r.range(8, 50);
        // In the normal case the iris is at least 35 levels above the pupil: a pupil of 50 gives
        // an iris between 85 and 150.
        const double iris = lowContrast ? pupil + r.range(28, 45) : r.range(std::max(70.0, pupil + 35), 150);
        e.irisMid = Gray(iris);
        e.irisLight = Gray(std::min(235.0, iris * r.range(1.15, 1.4)));
        e.irisDark = Gray(std::max(pupil + 12, iris * r.range(0.6, 0.8)));
        e.limbal = r.range(0.1, 0.5);
        e.pupil = Gray(pupil);
        // The iris is at most 150, so the lower bound stays at or below 170 and under the upper
        // one, as clamp requires. The sclera is thus at least 20 levels lighter than irisMid.
        e.sclera = Gray(std::clamp(skin * r.range(0.8, 1.15), iris + 20, 235.0));
        e.lidRim = Gray(skin * r.range(0.55, 0.8));
        s.strokeColour = Gray(r.range(10, 45));
        e.veins = 0;
    } else {
        s.skin = SkinTone(r);
        IrisColours(kind, r, e);
        const double p = kind == Kind::Dark ? r.range(6, 18) : r.range(6, 28);
        e.pupil = Rgb{p * r.range(1.0, 1.3), p, p * r.range(0.9, 1.1)};
        e.sclera = Rgb{r.range(215, 245), r.range(200, 232), r.range(195, 228)};
        // Takes more green and blue than red from the skin colour, which leaves a reddish lid
        // margin on any skin.
        e.lidRim = Rgb{s.skin.r * 0.75, s.skin.g * 0.5, s.skin.b * 0.5};
        s.strokeColour = Rgb{r.range(15, 50), r.range(10, 35), r.range(8, 30)};
        e.veins = r.range(0, 0.6);
    }
    e.pupilSoft = r.range(0.5, 1.6);
    e.pupilNoise = r.range(0.02, 0.12);
    e.scleraShade = r.range(0.1, 0.3);
    e.lidShadow = r.range(0.1, 0.45);
    // Needs the pupil's axes and angle from above, and the lashes below need the lids it sets.
    PlaceLids(r, e, irisR, cover);
    s.skinTexture = r.range(0.02, 0.08);
    s.skinScale = r.range(8, 40) * std::max(1.0, irisR / 30);
    s.shadeAngle = r.range(0, 2 * kPi);
    s.shadeStrength = r.range(0.0, 0.35);
    // The scene holds a copy from here on. A builder that adjusts the eye afterwards has to change
    // the one in s.eyes.
    s.eyes.push_back(e);
    const double lashScale = std::max(1.0, irisR / 40.0);
    AddLashes(r, s, e, r.range(0.5, 1.3), ir && r.chance(0.55), lashScale);
    return s;
}

void AddGlints(Rng& r, Scene& s, const Eye& e, int count, double maxR, bool colour) {
    for (int i = 0; i < count; ++i) {
        Glint g{};
        const double pr = 0.5 * (e.pa + e.pb);
        const double ang = r.range(0, 2 * kPi);
        // Distance from the pupil's centre, so glints fall on the pupil or just past its edge,
        // where they disturb its outline.
        const double dist = r.range(0, colour ? 1.3 : 1.1) * pr;
        g.x = e.px + dist * std::cos(ang);
        g.y = e.py + dist * std::sin(ang);
        g.radius = r.range(1.2, maxR);
        g.intensity = r.range(215, 255);
        s.glints.push_back(g);
    }
}

// Renders the scene and labels the open eyes with a pupil. A picture without one comes back with
// an empty list, which is its correct answer.
LabelledPicture Finish(const Scene& s) {
    LabelledPicture out;
    out.picture = Render(s);
    for (const Eye& e : s.eyes) {
        if (!e.hasPupil || e.closed) continue;
        PupilLabel l;
        l.cx = e.px;
        l.cy = e.py;
        l.semiMajor = std::max(e.pa, e.pb);
        l.semiMinor = std::min(e.pa, e.pb);
        // The label's angle belongs to the longer axis. With pa = 8, pb = 10 and 30 degrees, the
        // semi-axes become 10 and 8 and the angle 120.
        l.angleDegrees = e.pangle * 180 / kPi + (e.pa >= e.pb ? 0 : 90);
        l.r = 0.5 * (e.pa + e.pb);
        l.irisCx = e.px + e.irisDx;
        l.irisCy = e.py + e.irisDy;
        l.irisR = l.r * e.irisScale;
        out.pupils.push_back(l);
    }
    return out;
}

LabelledPicture CloseUp(Kind kind, Rng& r) {
    int w, h;
    PickSize(r, 120, w, h);
    const int shortSide = std::min(w, h);
    const bool ir = kind == Kind::Infrared;
    const double maxR = std::min(100.0, 0.23 * shortSide);
    // A close-up: the iris takes a good part of the frame.
    const double irisFrac = ir ? r.range(0.14, 0.42) : r.range(0.1, 0.36);
    // The drawn share of the frame divided by an iris-to-pupil ratio: 0.3 of a short side of 480
    // is 144, and divided by 2.4 gives a radius of 60. The clamp keeps the pupil between 5 pixels
    // and 23 percent of the short side, at most 100.
    const double pr = std::clamp(irisFrac * shortSide / r.range(ir ? 1.6 : 1.8, ir ? 3.0 : 3.4), 5.0, maxR);
    // Shorter axis over longer. The axes are chosen so that their mean stays pr: pr = 30 and ratio
    // = 0.5 give 40 and 20.
    const double ratio = ir ? r.range(0.5, 1.0) : r.range(0.87, 1.0);
    // Radius is the mean of the semi-axes.
    const double a = 2 * pr / (1 + ratio), b = a * ratio;
    const double angle = r.range(0, kPi);
    // Iris: 1.5 to 3.6 times the pupil, within reason for the frame.
    const double irisScale =
        std::clamp(r.range(ir ? 1.5 : 1.7, ir ? 3.2 : 3.6), 1.4, std::max(1.4, 0.6 * shortSide / pr));
    const double margin = a + 2;
    // Keeps the whole pupil in the picture: 160 wide with a = 20 gives 22 to 137. If the pupil
    // were too wide for that, both bounds would become the middle, so the range does not turn
    // round.
    const double cx = r.range(std::min(margin, w / 2.0), std::max(w - 1 - margin, w / 2.0));
    const double cy = r.range(std::min(margin, h / 2.0), std::max(h - 1 - margin, h / 2.0));
    const double cover = ir ? (r.chance(0.6) ? r.range(0.0, 0.4) : 0.0) : (r.chance(0.3) ? r.range(0, 0.15) : 0.0);
    Scene s = SingleEye(kind, r, w, h, cx, cy, a, b, angle, irisScale, cover);
    if (ir) {
        AddGlints(r, s, s.eyes[0], r.irange(1, 4), std::max(1.5, std::min(6.0, 0.35 * pr)), false);
    } else if (r.chance(0.8)) {
        AddGlints(r, s, s.eyes[0], r.irange(1, 2), std::max(1.5, std::min(0.35 * pr, 12.0)), true);
    }
    CommonPost(r, s, pr);
    if (ir) {
        // Infrared pictures get stronger noise and more frequent motion blur, in place of what
        // CommonPost chose.
        s.noiseSigma = r.range(1.5, 8.0);
        s.motionLength = r.chance(0.3) ? r.range(1, std::min(8.0, 0.4 * pr + 1)) : 0;
    }
    return Finish(s);
}

LabelledPicture FaceCrop(Rng& r) {
    static constexpr int kSizes[][2] = {{400, 200}, {480, 240}, {640, 300}, {640, 360},
                                        {800, 400}, {1024, 480}, {1280, 600}, {560, 320}};
    const auto& sz = kSizes[r.irange(0, 7)];
    const int w = sz[0], h = sz[1];
    const bool gray = r.chance(0.3);
    // Takes the enumerators with values 0 to 3, so reordering Kind changes which irises the faces
    // get.
    const Kind irisKind = static_cast<Kind>(r.irange(0, 3));
    const double eyeHalf = w * r.range(0.085, 0.115);
    const double irisR = eyeHalf * r.range(0.4, 0.48);
    const double pr = std::max(5.0, irisR / r.range(2.0, 3.0));
    // One gaze for both eyes, so they look the same way.
    const double gazeX = r.range(-0.35, 0.35) * eyeHalf, gazeY = r.range(-0.1, 0.1) * irisR;
    const double centreX = w * r.range(0.47, 0.53), centreY = h * r.range(0.45, 0.6);
    // Half the distance between the eyes, as they lie at centreX minus and plus sep.
    const double sep = w * r.range(0.19, 0.25);

    Scene s;
    s.width = w;
    s.height = h;
    s.seed = r.next();
    s.gray = gray;
    s.skin = gray ? Gray(r.range(120, 200)) : SkinTone(r);
    s.skinTexture = r.range(0.02, 0.07);
    s.skinScale = r.range(20, 60);
    s.shadeAngle = r.range(0, 2 * kPi);
    s.shadeStrength = r.range(0.05, 0.4);
    s.strokeColour = gray ? Gray(r.range(15, 50)) : Rgb{r.range(20, 60), r.range(14, 40), r.range(10, 30)};
    const double pupilValue = r.range(6, 30);
    const double tiltBase = r.range(-0.08, 0.08);
    // Each eye gets a generator of its own, so a draw added to one eye's shape does not change the
    // shape of the other.
    Rng eyeRng(r.next());
    for (int side = -1; side <= 1; side += 2) {
        Rng er(eyeRng.next());
        Eye e;
        e.px = centreX + side * sep + gazeX + er.range(-0.5, 0.5);
        // Tilting the head lifts one eye and lowers the other: a tilt of 0.08 with sep = 140 moves
        // them about 11 pixels each.
        e.py = centreY + side * tiltBase * sep + gazeY + er.range(-0.5, 0.5);
        const double ratio = er.range(0.9, 1.0);
        e.pa = 2 * pr / (1 + ratio);
        e.pb = e.pa * ratio;
        e.pangle = er.range(0, kPi);
        e.irisScale = irisR / pr;
        // Seeded alike in both rounds, so the two eyes have the same iris colours, while the
        // texture comes from the eye's own generator.
        Rng colourRng(s.seed + 5);
        IrisColours(irisKind, colourRng, e);
        if (gray) {
            // Turns the colour into its brightness and builds the light and dark shades from that,
            // so the different iris kinds still differ in gray.
            const double l = 0.3 * e.irisMid.r + 0.59 * e.irisMid.g + 0.11 * e.irisMid.b;
            e.irisMid = Gray(l);
            e.irisLight = Gray(std::min(230.0, l * 1.4));
            e.irisDark = Gray(l * 0.55);
        }
        IrisTexture(er, e);
        e.pupil = Gray(pupilValue);
        e.sclera = gray ? Gray(r.range(190, 230)) : Rgb{225, 212, 205} * er.range(0.9, 1.08);
        e.lidRim = gray ? s.skin * 0.7 : Rgb{s.skin.r * 0.75, s.skin.g * 0.5, s.skin.b * 0.5};
        e.veins = gray ? 0 : er.range(0, 0.4);
        e.pupilSoft = er.range(0.5, 1.2);
        e.scleraShade = er.range(0.1, 0.3);
        e.lidShadow = er.range(0.15, 0.45);
        e.halfWidth = eyeHalf;
        e.ex = centreX + side * sep;
        // Takes the gaze off again, so the lids stay in place while the pupil moves within them.
        e.ey = e.py - gazeY + er.range(0.0, 0.2) * irisR;
        e.tilt = tiltBase + side * er.range(0.0, 0.1);
        double u, v;
        ToLocal(e, e.px, e.py, u, v);
        e.upper = std::max(3.0, (-(v - irisR * er.range(0.55, 1.0))) / std::max(0.3, LidShape(u / eyeHalf, 0.75)));
        // Raises the lid to about the pupil's top if the height above left it lower. Both lines
        // divide by the lid's shape at the pupil, for the same reason as PlaceLids.
        e.upper = std::max(e.upper, (-(v - pr * 1.05)) / std::max(0.3, LidShape(u / eyeHalf, 0.75)));
        e.lower = std::max(3.0, (v + irisR * er.range(0.7, 1.05)) / std::max(0.3, LidShape(u / eyeHalf, 0.9)));
        s.eyes.push_back(e);
    }
    for (const Eye& e : s.eyes) {
        AddLashes(r, s, e, r.range(0.4, 1.0), false, std::max(1.0, irisR / 40));
        AddBrow(r, s, e);
        if (r.chance(0.7)) AddGlints(r, s, e, 1, std::max(1.5, std::min(0.45 * pr, 8.0)), true);
    }
    CommonPost(r, s, pr);
    return Finish(s);
}

LabelledPicture ClosedEye(Rng& r) {
    int w, h;
    PickSize(r, 120, w, h);
    const bool gray = r.chance(0.4);
    Scene s;
    s.width = w;
    s.height = h;
    s.seed = r.next();
    s.gray = gray;
    s.skin = gray ? Gray(r.range(110, 215)) : SkinTone(r);
    s.skinTexture = r.range(0.02, 0.08);
    s.skinScale = r.range(10, 50);
    s.shadeAngle = r.range(0, 2 * kPi);
    s.shadeStrength = r.range(0.0, 0.4);
    s.strokeColour = gray ? Gray(r.range(10, 45)) : Rgb{r.range(15, 50), r.range(10, 35), r.range(8, 30)};
    Eye e;
    e.closed = true;
    e.hasPupil = false;
    e.halfWidth = std::min(w, h) * r.range(0.25, 0.6);
    e.ex = w * r.range(0.35, 0.65);
    e.ey = h * r.range(0.35, 0.65);
    e.tilt = r.range(-0.15, 0.15);
    // No opening is drawn, but crease, lashes and brow take their size from these two heights.
    e.upper = e.halfWidth * r.range(0.35, 0.6);
    e.lower = e.halfWidth * r.range(0.3, 0.5);
    e.closedLine = e.halfWidth * r.range(0.05, 0.25);
    e.lidRim = s.skin * r.range(0.35, 0.7);
    s.eyes.push_back(e);
    AddLashes(r, s, e, r.range(0.6, 1.5), false, std::max(1.0, e.halfWidth / 100));
    if (r.chance(0.3)) AddBrow(r, s, e);
    // There is no pupil, so a radius of 10 stands for one and limits the motion blur to 4 pixels.
    CommonPost(r, s, 10);
    LabelledPicture out = Finish(s);
    return out;
}

// A phone-like colour photograph of one eye: mostly very dark brown irises
// whose pupil barely shows, large reflections of windows on the cornea, the
// eye turned to the side (the pupil and iris narrower across), eyeliner and
// mascara on some, often small pictures, JPEG blocks.
LabelledPicture PhonePhoto(Rng& r) {
    static constexpr int kSizes[][2] = {{160, 120}, {176, 128}, {240, 180}, {320, 240},
                                        {480, 360}, {640, 480}, {800, 600}};
    const auto& sz = kSizes[r.irange(0, 6)];
    const int w = sz[0], h = sz[1];
    const int shortSide = std::min(w, h);
    const double pr = std::clamp(r.range(0.04, 0.11) * shortSide, 4.0, 60.0);
    // Turned to the side: narrower across than high.
    const double ratio = r.range(0.72, 0.95);
    const double a = 2 * pr / (1 + ratio), b = a * ratio;
    // Close to a right angle, so the longer axis a stands nearly upright and the pupil is narrower
    // across.
    const double angle = kPi / 2 + r.range(-0.25, 0.25);
    const double irisScale = r.range(2.2, 3.4);
    const double cx = w * r.range(0.35, 0.65), cy = h * r.range(0.4, 0.6);
    const double cover = r.chance(0.4) ? r.range(0.0, 0.2) : 0.0;
    const Kind irisKind = r.chance(0.65) ? Kind::Dark : Kind::Brown;
    Scene s = SingleEye(irisKind, r, w, h, cx, cy, a, b, angle, irisScale, cover);
    // A reference into the vector, valid only as long as no eye is added to the scene.
    Eye& e = s.eyes[0];
    // Overrides the near-black pupil from SingleEye with one tied to the iris, which leaves little
    // contrast between them.
    if (irisKind == Kind::Dark) {
        // The pupil only a little darker than the iris.
        e.pupil = e.irisDark * r.range(0.45, 0.8);
    }
    if (r.chance(0.5)) {
        e.liner = r.range(0.6, 0.95);
        e.linerWidth = r.range(0.04, 0.1) * (e.upper + e.lower) + 1.5;
        e.linerColour = Rgb{r.range(10, 35), r.range(8, 28), r.range(8, 30)};
        // A second set on top of the lashes SingleEye has added, thicker in number, as with
        // mascara.
        AddLashes(r, s, e, r.range(1.2, 2.2), false, std::max(1.0, pr * irisScale / 30));
    }
    const double irisR = pr * irisScale;
    const int windows = r.irange(1, 2);
    for (int k = 0; k < windows; ++k) {
        Window win{};
        // Centres the window within 0.7 of the iris's radius; the parts that reach past the iris
        // are cut off in Render.
        const double ang = r.range(0, 2 * kPi), dist = r.range(0.0, 0.7) * irisR;
        win.x = e.px + dist * std::cos(ang);
        win.y = e.py + dist * std::sin(ang);
        win.halfW = r.range(0.2, 0.55) * irisR;
        win.halfH = win.halfW * r.range(0.4, 1.2);
        win.angle = r.range(-0.3, 0.3);
        win.intensity = r.range(150, 245);
        win.alpha = r.range(0.35, 0.85);
        win.bar = r.range(0.05, 0.15);
        win.eye = 0;
        s.windows.push_back(win);
    }
    if (r.chance(0.7)) AddGlints(r, s, e, r.irange(1, 3), std::max(1.5, std::min(0.3 * pr, 8.0)), true);
    CommonPost(r, s, pr);
    // About one picture in five stays without blocks.
    s.jpegQuality = r.chance(0.8) ? r.irange(35, 85) : 0;
    return Finish(s);
}

// A gray close-up in bright light: crisp, light skin and iris, a black pupil.
LabelledPicture BrightGray(Rng& r) {
    int w, h;
    // A minimum of 240 leaves out the smallest sizes, so the pupil's lower limit of 5 pixels is
    // well below what most sizes give.
    PickSize(r, 240, w, h);
    const int shortSide = std::min(w, h);
    const double pr = std::clamp(r.range(0.05, 0.12) * shortSide, 5.0, 70.0);
    const double ratio = r.range(0.85, 1.0);
    const double a = 2 * pr / (1 + ratio), b = a * ratio;
    const double irisScale = r.range(2.0, 3.2);
    const double cx = w * r.range(0.35, 0.65), cy = h * r.range(0.4, 0.6);
    // The infrared kind supplies the gray scene with its lids and lashes; the gray levels it chose
    // are then replaced. The cover of 0 keeps the lid off the pupil.
    Scene s = SingleEye(Kind::Infrared, r, w, h, cx, cy, a, b, r.range(0, kPi), irisScale, 0.0);
    Eye& e = s.eyes[0];
    const double skin = r.range(190, 235);
    s.skin = Gray(skin);
    const double iris = r.range(95, 165);
    e.irisMid = Gray(iris);
    e.irisLight = Gray(std::min(235.0, iris * 1.3));
    e.irisDark = Gray(iris * 0.65);
    e.pupil = Gray(r.range(4, 22));
    e.sclera = Gray(std::min(250.0, skin * r.range(1.0, 1.1)));
    e.lidRim = Gray(skin * r.range(0.6, 0.8));
    if (r.chance(0.6)) AddGlints(r, s, e, r.irange(1, 2), std::max(1.5, std::min(0.3 * pr, 8.0)), true);
    CommonPost(r, s, pr);
    // These must follow CommonPost. They make the picture sharper, less noisy and a little
    // brighter than its ranges.
    s.blurSigma = r.range(0.3, 0.6);
    s.noiseSigma = r.range(0.5, 2.0);
    s.gain = r.range(1.0, 1.08);
    s.offset = r.range(0, 10);
    return Finish(s);
}

}  // namespace

// The names appear in file names and are what ParseKind accepts, so changing one breaks both ways.
// A value outside the enumeration counts as brown.
std::string_view KindName(Kind kind) {
    switch (kind) {
        case Kind::Brown: return "brown";
        case Kind::Blue: return "blue";
        case Kind::Green: return "green";
        case Kind::Dark: return "dark";
        case Kind::Infrared: return "infrared";
        case Kind::Face: return "face";
        case Kind::Closed: return "closed";
        case Kind::Photo: return "photo";
        case Kind::Bright: return "bright";
    }
    return "brown";
}

// Compares with KindName's own answers, so the two cannot drift apart. The match is exact,
// including case, and a kind missing from kAllKinds is not found.
std::optional<Kind> ParseKind(std::string_view name) {
    for (Kind k : kAllKinds) {
        if (KindName(k) == name) return k;
    }
    return std::nullopt;
}

// Index 7 of the brown kind gives brown_0007.bmp. Indices above 9999 just get longer and still fit
// the buffer.
std::string FileName(Kind kind, int index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%04d.bmp", index);
    return std::string(KindName(kind)) + buf;
}

LabelledPicture Generate(Kind kind, std::uint64_t seed) {
    // Mixing the kind into the seed gives the same seed unrelated pictures for different kinds.
    Rng r(Mix(seed, static_cast<std::uint64_t>(kind) + 1));
    switch (kind) {
        case Kind::Face: return FaceCrop(r);
        case Kind::Closed: return ClosedEye(r);
        case Kind::Photo: return PhonePhoto(r);
        case Kind::Bright: return BrightGray(r);
        default: return CloseUp(kind, r);
    }
}

// Builds the whole scene anew for each frame. Frames with the same seed, kind, size and semi-axes
// repeat the same draws, so lids, lashes and textures stay put and only the pupil's place and the
// noise change. The semi-axes must be above zero, as they are divided by.
Picture RenderEyeFrame(const EyeFrame& f) {
    const int w = std::max(1, f.width), h = std::max(1, f.height);
    Kind kind = f.kind;
    // Other kinds are not single-eye looks and become brown. This comes before the seeding, which
    // uses the kind.
    if (kind != Kind::Blue && kind != Kind::Green && kind != Kind::Dark && kind != Kind::Infrared) kind = Kind::Brown;
    Rng r(Mix(f.seed, 1000 + static_cast<std::uint64_t>(kind)));
    const double pr = 0.5 * (f.semiMajor + f.semiMinor);
    const double irisScale = std::clamp(r.range(1.8, 3.0), 1.4, std::max(1.4, 0.6 * std::min(w, h) / pr));
    // Lids from the seed relative to the picture, not to the pupil: place
    // them around a pupil at the picture's centre, then move the pupil.
    Scene s = SingleEye(kind, r, w, h, w / 2.0, h / 2.0, f.semiMajor, f.semiMinor,
                        f.angleDegrees * kPi / 180, irisScale, 0.0);
    Eye& e = s.eyes[0];
    // Changes the pupil's centre only. The iris moves along, since its centre is an offset from
    // the pupil's, while the lids and lashes already placed stay.
    e.px = f.cx;
    e.py = f.cy;
    if (kind == Kind::Infrared) {
        // Glints are reflections of fixed lights: they keep their place
        // relative to the pupil's neighbourhood as it moves, roughly.
        AddGlints(r, s, e, r.irange(1, 4), std::max(1.5, std::min(6.0, 0.35 * pr)), false);
        for (Glint& g : s.glints) {
            // Halves the distance from the pupil's centre: AddGlints spreads them over 1.1 mean
            // radii, so they end up within 0.55 and lie on the pupil.
            g.x = f.cx + (g.x - f.cx) * 0.5;
            g.y = f.cy + (g.y - f.cy) * 0.5;
        }
    }
    CommonPost(r, s, pr);
    // Cleared after CommonPost, which may have chosen a blur that would then smear every frame of
    // the sequence alike.
    s.motionLength = 0;
    // CommonPost gives the same noise seed in each frame. Mixing in the frame number gives fresh
    // grain, and still the same picture when a frame is drawn again.
    s.noiseSeed = Mix(s.noiseSeed, f.frame);
    return Render(s);
}

}  // namespace velmora::synth
