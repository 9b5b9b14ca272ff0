#include "ellipse/ellipse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "ellipse/ellipse_steps.h"


namespace velmora {

using namespace ellipse_detail;

namespace ellipse_detail {
namespace {

// Pictures with a shorter side below 12 pixels hold no pupil we could tell.
constexpr int kMinPictureSide = 12;
// Radii searched: from 4 picture pixels (1.5 working pixels at least) to a
// quarter of the working copy's shorter side plus 10 %; a pupil's mean
// radius is at least 4.5 picture pixels.
constexpr double kMinRadiusPixels = 4.0;
constexpr double kMinWorkingRadius = 1.5;
constexpr double kMinValidRadiusPixels = 4.5;
constexpr double kMaxRadiusDivisor = 4.0;
constexpr double kMaxRadiusSlack = 1.1;
constexpr double kMinRadiusRange = 1.5;
// A candidate inside an existing fit (elliptic radius below 0.5) and within
// 0.6 to 1.5 of its radius is skipped ...
constexpr double kKnownInside = 0.5;
constexpr double kKnownSmaller = 0.6;
constexpr double kKnownLarger = 1.5;
// ... when that fit holds at least half the rays: a poor fit from a far
// start does not stand for a start inside it.
constexpr double kKnownSupport = 0.5;
// A dark-search pupil lies in the iris when its centre is within 0.4 iris
// radii of the iris's and its radius at most 0.8 of the iris's.
constexpr double kInIrisCentre = 0.4;
constexpr double kInIrisMaxRadius = 0.8;
// An iris without a visible pupil is at least a thirtieth of the picture's
// shorter side in radius.
constexpr double kMinIrisScale = 30;
// A dark-search pupil this confident is kept; the colour path only looks
// for its iris.
constexpr double kTrustDark = 0.8;
// A pupil more than 3 times the radius of a pair's pupils, found with a
// confidence of at least 0.7 and of at least theirs, is not a face's.
constexpr double kPairLargerPupil = 3, kTrustLarger = 0.7;
// A face's iris is at most 0.15 of the distance between its eyes in radius:
// a pupil found at one of a face's eyes and wider than that, or an iris
// wider than that holding one of them, is an eye seen close up, and the
// pair no face.
constexpr double kFaceIrisShare = 0.15;
// A face round its eyes, in distances between them from their middle: 1.1
// to either side, 0.8 above and 1.6 below.
constexpr double kFaceHalfWidth = 1.1, kFaceAbove = 0.8, kFaceBelow = 1.6;
// A face whose layout reaches 0.6 (ellipse_detail::SearchEyePair's
// faceLayout) is laid out clearly as a face's.
constexpr double kSureFaceLayout = 0.6;
// A ray fit agrees with the colour path's pupil circle: centre and radius
// within 30 % of its radius.
constexpr double kRayFitAgree = 0.3;
// A pupil seen inside the iris at least 1.25 times as wide as the dark
// search's, holding its centre, replaces it.
constexpr double kWiderPupil = 1.25;
// RANSAC seeds: this base plus the candidate's index.
constexpr std::uint64_t kSeedBase = 0x5EED0000u;
// A tracked search whose expected outline is unclear starts there once more
// at this many times its radius.
constexpr double kExpectedWiderStart = 1.6;
// The pupil inside the iris: up to three steps inwards to a fit at most 0.8
// of the radius, its centre within 0.7 of the outer fit's elliptic radius
// and its whole outline within 0.9 (16 points of it), darker by half a clear
// step, round (60 % of the outline) and supported (half the rays), scoring
// at least 30 % of the outer fit.
constexpr int kInwardSteps = 3;
constexpr double kInnerMaxRadius = 0.8;
constexpr double kInnerCentre = 0.7;
constexpr double kInnerDarker = 0.5;
constexpr double kInnerMinRound = 0.6;
constexpr double kInnerMinSupport = 0.5;
constexpr double kInnerMinScore = 0.3;
constexpr double kInnerMaxReach = 0.9;
constexpr int kInnerReachPoints = 16;
// Confidence: 1.6 times the score, times the full-resolution outline support
// over 0.75 (capped at 1).
constexpr double kConfidencePerScore = 1.6;
constexpr double kFullOutlineSupport = 0.75;
// An iris round the pupil: its limbus rising by 2 clear steps or more keeps
// the confidence; none (half a step or less) takes it to 0.6 of itself.
constexpr double kNoLimbus = 0.5;
constexpr double kFullLimbus = 2.0;
constexpr double kNoIrisFactor = 0.6;
// The iris beside a pupil along a slit (SurroundRise): lighter than the
// inside by 3 clear steps or more in every direction, on one side at least
// (on both along the slit), keeps the confidence as a whole limbus would; 2
// steps or less (a closed lid's slit, lighter only where it narrows) count
// for nothing.
constexpr double kNoSideRise = 2.0;
constexpr double kFullSideRise = 3.0;
// More than 6 clear steps is the sclera's or the skin's rise, not an iris's.
constexpr double kMaxSideRise = 6.0;
// The lids across the slit: lighter than the iris along it by a clear step
// at least.
constexpr double kSlitAcross = 1.0;
// Only for an outline whose dark inside ends at it: at most one point in 64
// of the rings beyond it as dark (DarkBeyond).
constexpr double kSideBeyond = 0.02;
// And only where the limbus hardly shows (rising under a clear step): the
// lids hide it.
constexpr double kSideBelowLimbus = 1.0;
// A faint pupil in a dark iris (in near infrared the iris is nearly as dark
// as the pupil): when the whole visible outline is clearly brighter outside
// and the limbus round it rises by more than the 2 clear steps that keep the
// confidence whole, a contrast of under three clear steps counts less
// against it, not at all from a limbus of 3 steps on (the Weber contrast
// still counts in full). A closed lid has no limbus round its dark patch.
constexpr double kFaintWholeRound = 1.0;
constexpr double kFaintFromLimbus = 2.0;
constexpr double kFaintFullLimbus = 3.0;
// The confidence's factor for an iris whose rise round the pupil is `rise`
// clear steps: kNoIrisFactor up to `none`, rising in a line to 1 at `full`.
double IrisFactor(double rise, double none, double full) {
    return std::clamp(kNoIrisFactor + (1 - kNoIrisFactor) * (rise - none) / (full - none), kNoIrisFactor, 1.0);
}
// Round: axes up to 1.5 : 1 keep the confidence; beyond, it falls by 0.6
// for each unit of aspect, to half at most.
constexpr double kRoundAspect = 1.5;
constexpr double kAspectPenalty = 0.6;
constexpr double kLongFactor = 0.5;
// Dark beyond the outline (DarkBeyond): up to 6 % of every ring may be dark
// (a lash or two crossing it, a lid's corner); beyond, the confidence falls
// by 4 times the excess, to half at most.
constexpr double kBeyondAllowed = 0.06;
constexpr double kBeyondPenalty = 4.0;
constexpr double kBeyondFactor = 0.5;
// Darker beyond the outline (DarkerBeyond): up to 3 % of the nearer rings
// may be a clear step darker than the inside (a lash's core, a lid's dark
// corner); beyond, the confidence falls by 10 times the excess, to half at
// most.
constexpr double kDarkerAllowed = 0.03;
constexpr double kDarkerPenalty = 10.0;
constexpr double kDarkerFactor = 0.5;
// Below this confidence the two next best fits elsewhere are tried too.
constexpr double kRetryBelow = 0.95;
constexpr std::size_t kRetries = 2;

}  // namespace
}  // namespace ellipse_detail

PupilEllipseWorkspace::PupilEllipseWorkspace() : buffers_(std::make_unique<Buffers>()) {}
PupilEllipseWorkspace::~PupilEllipseWorkspace() = default;

namespace ellipse_detail {

Ellipse ToPicture(const Ellipse& e, const Region& region, int f) {
    Ellipse out = e;
    out.cx = region.x + e.cx * f + (f - 1) / 2.0;
    out.cy = region.y + e.cy * f + (f - 1) / 2.0;
    out.a *= f;
    out.b *= f;
    return out;
}

PupilEllipse ToPupilEllipse(const Ellipse& e, double confidence) {
    PupilEllipse out;
    out.centreX = e.cx;
    out.centreY = e.cy;
    double ang = e.angle;
    double a = e.a, bb = e.b;
    if (bb > a) {
        std::swap(a, bb);
        ang += kPi / 2;
    }
    ang = std::fmod(ang, kPi);
    if (ang < 0) ang += kPi;
    out.semiMajor = a;
    out.semiMinor = bb;
    out.angleDegrees = ang * 180 / kPi;
    out.radius = 0.5 * (a + bb);
    out.confidence = confidence;
    return out;
}

void PrepareDarkness(const Picture& picture, const Region& region, int f, PupilEllipseWorkspace::Buffers& B,
                     SearchContext& ctx, bool colour) {
    if (colour) {
        DarknessAndLowImages(picture, region, f, B.dark, B.low);
    } else {
        DarknessImage(picture, region, f, B.dark);
    }
    RemoveGlints(B.dark, B.mask, B.scratch1, B.scratch2, !colour);
    CloseSmall(B.dark, B.scratch1, B.scratch2);
    const GrayImage& img = B.dark;
    ctx.img = &img;
    ctx.mask = &B.mask;
    ctx.glints = &B.mask;
    ctx.buf = &B;
    const double sigma = NoiseLevel(img);
    ctx.delta = std::max(kMinStep, kStepPerSigma * sigma);
    EDBG("factor %d sigma %.2f delta %.1f\n", f, sigma, ctx.delta);
    const std::array<std::uint32_t, 256> hist = LevelHistogram(img);
    double acc = 0;
    const double total = static_cast<double>(img.pixels.size());
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        ctx.cdf[v] = static_cast<float>(acc / total);
    }
}

DarkSearch SearchDark(const Picture& picture, const Region& region, double minRadius, double maxRadius,
                      PupilEllipseWorkspace::Buffers& B, bool colour, const Candidate* expected) {
    DarkSearch out;
    if (std::min(region.width, region.height) < kMinPictureSide) return out;
    const int f = WorkingFactor(region.width, region.height);
    out.factor = f;
    out.colour = colour;
    SearchContext& ctx = out.ctx;
    PrepareDarkness(picture, region, f, B, ctx, colour);
    const GrayImage& img = B.dark;
    ctx.rMin = std::max(kMinWorkingRadius, kMinRadiusPixels / f);
    ctx.rMinValid = kMinValidRadiusPixels / f;
    ctx.rMax = std::max(ctx.rMin * kMinRadiusRange, std::min(img.width, img.height) / kMaxRadiusDivisor * kMaxRadiusSlack);
    if (minRadius > 0) {
        ctx.rMin = std::max(ctx.rMin, minRadius / f);
        ctx.rMinValid = std::max(ctx.rMinValid, minRadius / f);
    }
    if (maxRadius > 0) ctx.rMax = std::min(ctx.rMax, maxRadius / f);
    if (!(ctx.rMax >= ctx.rMin)) return out;

    std::vector<Fit>& fits = out.fits;
    // Every dark place of the region: its candidates fitted.
    auto fitCandidates = [&] {
        std::vector<Candidate> cands;
        CentreSurround(ctx, cands);
        DarkBlobs(ctx, cands);
        for (std::size_t i = 0; i < cands.size(); ++i) {
            // A start well inside a fit already made, at about its size,
            // ends on the same outline: skip it.
            bool known = false;
            for (const Fit& k : fits) {
                const double rk = 0.5 * (k.e.a + k.e.b);
                known = known || (k.support >= kKnownSupport &&
                                  EllipticRadius(k.e, cands[i].x, cands[i].y) < kKnownInside &&
                                  cands[i].r > kKnownSmaller * rk && cands[i].r < kKnownLarger * rk);
            }
            if (known) continue;
            Fit fit;
            const bool ok = FitCandidate(ctx, cands[i], kSeedBase + i, fit);
            EDBG("cand %.1f,%.1f r=%.1f s=%.1f -> %s fit %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f "
                 "even=%.2f score=%.2f\n",
                 cands[i].x * f, cands[i].y * f, cands[i].r * f, cands[i].strength, ok ? "OK " : "bad", fit.e.cx * f,
                 fit.e.cy * f, fit.e.a * f, fit.e.b * f, fit.inMed, fit.contrast, fit.roundFrac, fit.support, fit.even,
                 fit.score);
            if (ok) fits.push_back(fit);
        }
    };
    // Confidence: how much of the outline is there, how clearly, how evenly;
    // then how much of it the full-resolution picture confirms.
    auto finish = [&](const Fit& b, Ellipse& e, double& outline) {
        EDBG("BEST %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n",
             b.e.cx * f, b.e.cy * f, b.e.a * f, b.e.b * f, b.inMed, b.contrast, b.roundFrac, b.support, b.even,
             b.score);
        // What a blink's dark blob lacks: an iris round it (a closed lid's
        // slit or a clump of lashes has no limbus outside it).
        std::optional<double> limbusRise;
        auto limbusOf = [&] {
            if (!limbusRise) limbusRise = LimbusRise(*ctx.img, b.e.cx, b.e.cy, 0.5 * (b.e.a + b.e.b)) / ctx.delta;
            return *limbusRise;
        };
        double score = b.score;
        if (b.roundFrac >= kFaintWholeRound && b.contrastShare > 0 && b.contrastShare < 1 &&
            limbusOf() > kFaintFromLimbus) {
            const double limbus = limbusOf();
            const double lift = std::min(1.0, (limbus - kFaintFromLimbus) / (kFaintFullLimbus - kFaintFromLimbus));
            score *= (b.contrastShare + (1 - b.contrastShare) * lift) / b.contrastShare;
        }
        double conf = std::clamp(kConfidencePerScore * score, 0.0, 1.0);
        outline = 0;
        if (conf < kPupilEllipseMinConfidence) return 0.0;
        // To full-resolution coordinates and refine.
        e = ToPicture(b.e, region, f);
        Fit hide = b;
        hide.lidX = region.x + hide.lidX * f + (f - 1) / 2.0;
        hide.lidY = region.y + hide.lidY * f + (f - 1) / 2.0;
        e = Refine(picture, e, b.inMed, ctx.delta, hide, MaskInPicture{ctx.glints, region, f}, B.points, outline);
        // A pupil's border is a smooth closed edge at full resolution too;
        // the blob a clump of lashes makes on the reduced copy is ragged
        // there.
        conf *= std::min(1.0, outline / kFullOutlineSupport);
        // And the iris round it, and a round shape (a slit is long).
        const double limbus = limbusOf();
        double irisFactor = 1;
        if (limbus > -1e6) {
            irisFactor = IrisFactor(limbus, kNoLimbus, kFullLimbus);
        }
        const double aspect = std::max(e.a, e.b) / std::max(1e-9, std::min(e.a, e.b));
        const double shapeFactor = std::clamp(1 - (aspect - kRoundAspect) * kAspectPenalty, kLongFactor, 1.0);
        // And a closed outline: the dark inside ends at it. Where lashes
        // cross, their dark lines run on outwards through every ring round
        // it.
        const double beyond = DarkBeyond(picture, e, b.inMed, ctx.delta);
        // Or, for a round pupil in a narrow slit (the limbus hidden by the
        // lids above and below it), the iris lighter beside it on both
        // sides along the slit, its dark inside ending all round: a closed
        // lid's slit runs on dark through it, a clump of lashes on the lash
        // line does past its outline, and a stretch of slit between two
        // narrower parts is long.
        double side = -1e9;
        if (!colour && limbus < kSideBelowLimbus && beyond <= kSideBeyond && aspect <= kRoundAspect) {
            const SurroundRises rises = SurroundRise(*ctx.img, b.e, b.inMed);
            side = rises.along / ctx.delta;
            // A slit: the lids across it lighter than the iris along it (a
            // dark spot on even skin has no slit round it).
            const bool slit = rises.across - rises.along >= kSlitAcross * ctx.delta;
            if (slit && side <= kMaxSideRise) {
                irisFactor = std::max(irisFactor, IrisFactor(side, kNoSideRise, kFullSideRise));
            }
        }
        const double closedFactor =
            std::clamp(1 - kBeyondPenalty * (beyond - kBeyondAllowed), kBeyondFactor, 1.0);
        // And the darkest thing there: a pupil is darker than all round
        // it; the lashes whose crossing makes a blob are darker than the
        // blob (blurred with the skin between them), and run on past it.
        const double darker = DarkerBeyond(picture, e, b.inMed, ctx.delta);
        const double darkestFactor =
            std::clamp(1 - kDarkerPenalty * (darker - kDarkerAllowed), kDarkerFactor, 1.0);
        conf *= irisFactor * shapeFactor * closedFactor * darkestFactor;
        EDBG("outline support %.2f limbus %.2f beside %.2f aspect %.2f beyond %.3f darker %.3f conf %.2f\n", outline,
             limbus, side, aspect, beyond, darker, conf);
        return conf;
    };
    Ellipse e;
    double outline = 0, conf = 0;
    std::size_t chosen = 0;
    // The best fit (or the pupil inside it), and its confidence; when that
    // is low, the next best fits elsewhere get their chance.
    auto decide = [&] {
        conf = 0;
        if (fits.empty()) return;
        std::size_t best = 0;
        for (std::size_t i = 1; i < fits.size(); ++i) {
            if (fits[i].score > fits[best].score) best = i;
        }
        // A darker, clearly outlined fit inside the best one is the pupil
        // inside the iris (or the pupil inside a dark surround): take it.
        for (int round = 0; round < kInwardSteps; ++round) {
            const Fit& b = fits[best];
            EDBG("BEST %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n",
                 b.e.cx * f, b.e.cy * f, b.e.a * f, b.e.b * f, b.inMed, b.contrast, b.roundFrac, b.support, b.even,
                 b.score);
            const double rb = 0.5 * (b.e.a + b.e.b);
            std::size_t pick = best;
            for (std::size_t i = 0; i < fits.size(); ++i) {
                const Fit& c = fits[i];
                const double rc = 0.5 * (c.e.a + c.e.b);
                if (i == best || rc > kInnerMaxRadius * rb) continue;
                if (EllipticRadius(b.e, c.e.cx, c.e.cy) > kInnerCentre) continue;
                if (c.inMed > b.inMed - kInnerDarker * ctx.delta) continue;
                // A pupil lies inside its iris, clear of the limbus; a darker
                // patch of the pupil itself reaches the pupil's edge.
                double reach = 0;
                for (int k = 0; k < kInnerReachPoints; ++k) {
                    const Point q = PointAt(c.e, 2 * kPi * k / kInnerReachPoints);
                    reach = std::max(reach, EllipticRadius(b.e, q.x, q.y));
                }
                if (reach > kInnerMaxReach) continue;
                if (c.roundFrac < kInnerMinRound || c.support < kInnerMinSupport || c.score < kInnerMinScore * b.score)
                    continue;
                if (pick == best || c.score > fits[pick].score) pick = i;
            }
            if (pick == best) break;
            best = pick;
        }
        conf = finish(fits[best], e, outline);
        chosen = best;
        if (conf < kRetryBelow) {
            // The outline did not hold up: the next best few fits elsewhere
            // get their chance (a faint pupil behind a clump of lashes).
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < fits.size(); ++i) {
                if (i != best && EllipticRadius(fits[best].e, fits[i].e.cx, fits[i].e.cy) > 1) order.push_back(i);
            }
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t x, std::size_t y) { return fits[x].score > fits[y].score; });
            std::vector<std::size_t> tried;
            for (std::size_t i : order) {
                if (tried.size() >= kRetries) break;
                bool same = false;
                for (std::size_t t : tried) same = same || EllipticRadius(fits[t].e, fits[i].e.cx, fits[i].e.cy) <= 1;
                if (same) continue;
                tried.push_back(i);
                Ellipse ei;
                double outlineI = 0;
                const double ci = finish(fits[i], ei, outlineI);
                if (ci > conf) {
                    conf = ci;
                    e = ei;
                    outline = outlineI;
                    chosen = i;
                }
            }
        }
    };
    // The expected outline first: when it is clearly a pupil, the others
    // are not looked for.
    // (`strength`: the expected pupil's confidence, 0 when not known.)
    bool quick = false;
    const double alone =
        std::max(kPupilEllipseExpectedConfidence, expected ? expected->strength - kExpectedConfidenceDrop : 0.0);
    if (expected) {
        // In working pixels; a place outside the region expects nothing, a
        // radius outside the range searched is brought into it.
        const Candidate at{(expected->x - region.x - (f - 1) / 2.0) / f, (expected->y - region.y - (f - 1) / 2.0) / f,
                           std::clamp(expected->r / f, ctx.rMin, ctx.rMax), 0};
        const bool inside = at.x >= 0 && at.y >= 0 && at.x <= img.width - 1 && at.y <= img.height - 1;
        Fit fit;
        if (inside && FitCandidate(ctx, at, kSeedBase - 1, fit) && kConfidencePerScore * fit.score >= alone) {
            fits.push_back(fit);
            quick = true;
            decide();
        } else if (inside) {
            // Rays from the last centre may stop on the edge of a part of
            // the pupil (a glint or a lid across it moved the outline in):
            // the same place once more with rays reaching farther, among
            // the region's other starts.
            Fit wider;
            const Candidate far{at.x, at.y, kExpectedWiderStart * at.r, 0};
            if (FitCandidate(ctx, far, kSeedBase - 2, wider)) fits.push_back(wider);
        }
    }
    if (!quick || conf < alone) {
        fitCandidates();
        decide();
    }
    if (conf < kPupilEllipseMinConfidence) return out;
    // A search held to a radius range answers only pupils in it.
    const double radius = 0.5 * (e.a + e.b);
    if ((minRadius > 0 && radius < minRadius) || (maxRadius > 0 && radius > maxRadius)) return out;
    EllipsePupil found;
    found.ellipse = ToPupilEllipse(e, conf);
    found.outlineVisible = outline;
    found.contrast = fits[chosen].contrast;
    found.ringBrighter = fits[chosen].roundFrac;
    out.pupil = found;
    out.chosen = chosen;
    return out;
}

// The colour path's iris and pupil against the dark search's pupil: the
// dark search's outline, when it lies inside the iris, is the precise one;
// else the pupil seen inside the iris (its outline fitted from rays when they
// agree with it), else the iris-centred estimate.
std::optional<EllipsePupil> Reconcile(const Picture& picture, const Region& region, const DarkSearch& dark,
                                      const VisibleEye& eye, bool pupilKnown, PupilEllipseWorkspace::Buffers& B) {
    const int f = dark.factor;
    IrisCircle iris;
    iris.centreX = region.x + eye.irisX * f + (f - 1) / 2.0;
    iris.centreY = region.y + eye.irisY * f + (f - 1) / 2.0;
    iris.radius = eye.irisR * f;
    iris.confidence = eye.irisConfidence;
    // A dark piece of the pupil off the iris's centre is not the pupil.
    if (dark.pupil && !eye.darkIsPiece) {
        const PupilEllipse& p = dark.pupil->ellipse;
        // The dark search's pupil and the colour path's iris are one circle:
        // with the white of the eye round it, it is an iris whose pupil does
        // not show; with a coloured iris round it, a large pupil.
        if (SameCircle(p.centreX, p.centreY, p.radius, iris.centreX, iris.centreY, iris.radius) && !eye.pupilSeen) {
            if (!eye.scleraOutside) return dark.pupil;
            EllipsePupil found;
            found.iris = iris;
            found.ellipse = ToPupilEllipse(ToPicture(Ellipse{eye.pupilX, eye.pupilY, eye.pupilR, eye.pupilR, 0}, region, f),
                                           eye.pupilConfidence);
            found.fromIris = true;
            return found.ellipse.confidence >= kPupilEllipseMinConfidence ? std::optional<EllipsePupil>(found)
                                                                          : dark.pupil;
        }
        // The pupil seen inside the iris is wider and holds the dark pupil:
        // that was the dark part beside a reflection.
        const bool partial = eye.pupilSeen && eye.pupilR * f >= kWiderPupil * p.radius &&
                             std::hypot(region.x + eye.pupilX * f + (f - 1) / 2.0 - p.centreX,
                                        region.y + eye.pupilY * f + (f - 1) / 2.0 - p.centreY) <= eye.pupilR * f;
        if (!partial &&
            std::hypot(p.centreX - iris.centreX, p.centreY - iris.centreY) <= kInIrisCentre * iris.radius &&
            p.radius <= kInIrisMaxRadius * iris.radius) {
            EllipsePupil found = *dark.pupil;
            found.iris = iris;
            // An edge seen inside the iris, the whole pupil's or a piece's,
            // vouches for it.
            found.ellipse.confidence = std::max(found.ellipse.confidence,
                                                eye.pupilSeen ? eye.pupilConfidence : eye.pieceConfidence);
            return found;
        }
        // Outside the iris: the more confident of the two.
        if (!partial && (pupilKnown || dark.pupil->ellipse.confidence >= eye.pupilConfidence)) return dark.pupil;
    }
    EllipsePupil found;
    found.iris = iris;
    Ellipse e{eye.pupilX, eye.pupilY, eye.pupilR, eye.pupilR, 0};
    if (eye.pupilSeen) {
        // The outline from rays, when it agrees with the operator's circle.
        Fit fit;
        SearchContext masked = dark.ctx;
        masked.mask = &B.reflections;
        if (FitCandidate(masked, Candidate{eye.pupilX, eye.pupilY, eye.pupilR, 0}, kSeedBase, fit)) {
            const double r = 0.5 * (fit.e.a + fit.e.b);
            if (std::hypot(fit.e.cx - eye.pupilX, fit.e.cy - eye.pupilY) <= kRayFitAgree * eye.pupilR &&
                std::abs(r - eye.pupilR) <= kRayFitAgree * eye.pupilR) {
                e = fit.e;
            }
        }
        Ellipse pic = ToPicture(e, region, f);
        double outline = 0;
        pic = Refine(picture, pic, eye.pupilInside, dark.ctx.delta, Fit{}, MaskInPicture{&B.reflections, region, f},
                     B.points, outline);
        found.ellipse = ToPupilEllipse(pic, eye.pupilConfidence);
        found.outlineVisible = outline;
        found.contrast = eye.pupilContrast;
    } else {
        // A pupil a piece of which was seen is there for certain, only its
        // place and size are the iris's: the piece's confidence, up to that
        // of a trusted dark pupil.
        const double conf = std::max(eye.pupilConfidence, std::min(eye.pieceConfidence, kTrustDark));
        found.ellipse = ToPupilEllipse(ToPicture(e, region, f), conf);
        found.fromIris = true;
    }
    return found;
}

std::optional<EllipsePupil> EyeFromDark(const Picture& picture, const Region& region, const DarkSearch& dark,
                                        PupilEllipseWorkspace::Buffers& B) {
    std::optional<EllipsePupil> pupil = dark.pupil;
    if (dark.ctx.img && dark.colour) {
        const bool known = dark.pupil && dark.pupil->ellipse.confidence >= kTrustDark;
        if (auto eye = SearchVisible(dark, known, B)) {
            // An iris whose pupil does not show answers only when it is an
            // eye's size for the picture: a small dark disc with light skin
            // round it (a clump of lashes on a closed lid) is no iris.
            const double irisR = eye->irisR * dark.factor;
            if (eye->pupilSeen || irisR * kMinIrisScale >= std::min(region.width, region.height)) {
                pupil = Reconcile(picture, region, dark, *eye, known, B);
            }
        }
    }
    return pupil;
}

std::optional<EllipsePupil> SearchEye(const Picture& picture, const Region& region, double minRadius,
                                      double maxRadius, PupilEllipseWorkspace::Buffers& B) {
    const DarkSearch dark = SearchDark(picture, region, minRadius, maxRadius, B, IsColourPicture(picture, region));
    return EyeFromDark(picture, region, dark, B);
}

}  // namespace ellipse_detail

PupilSearchResult FindPupils(const Picture& picture, PupilEllipseWorkspace& workspace,
                             const PupilSearchOptions& options) {
    PupilSearchResult result;
    const int W = picture.width(), H = picture.height();
    Region region{0, 0, W, H};
    if (options.regionWidth > 0 && options.regionHeight > 0) {
        const long long x0 = std::clamp<long long>(options.regionX, 0, W);
        const long long y0 = std::clamp<long long>(options.regionY, 0, H);
        const long long x1 = std::clamp<long long>(static_cast<long long>(options.regionX) + options.regionWidth, 0, W);
        const long long y1 =
            std::clamp<long long>(static_cast<long long>(options.regionY) + options.regionHeight, 0, H);
        region = Region{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                        static_cast<int>(y1 - y0)};
    }
    const double minRadius = std::isfinite(options.minRadius) ? std::max(0.0, options.minRadius) : 0.0;
    const double maxRadius = std::isfinite(options.maxRadius) ? std::max(0.0, options.maxRadius) : 0.0;
    if (maxRadius > 0 && maxRadius < minRadius) return result;
    auto& B = workspace.buffers();
    const bool expect = std::isfinite(options.expectX) && std::isfinite(options.expectY) &&
                        std::isfinite(options.expectRadius) && options.expectRadius > 0;
    const double expectConfidence = std::isfinite(options.expectConfidence) ? options.expectConfidence : 0.0;
    const Candidate expected{options.expectX, options.expectY, options.expectRadius, expectConfidence};
    DarkSearch dark = SearchDark(picture, region, minRadius, maxRadius, B, IsColourPicture(picture, region),
                                 expect ? &expected : nullptr);
    const std::optional<EllipsePupil> pupil = EyeFromDark(picture, region, dark, B);
    // Two eyes, unless the search is held to a radius range (a tracker's
    // restricted search looks for one eye) or to one eye: a face in a scene
    // first (its pupils are far smaller than whatever the dark search may
    // have found in the background), then two eyes filling the picture when
    // no pupil was found or only one small for the picture (not a close-up).
    const bool open = minRadius == 0 && maxRadius == 0 && !options.oneEye;
    if (open && dark.ctx.img) {
        const bool closeUp = pupil && IsCloseUp(pupil->ellipse.radius, region.width, region.height);
        // A face's pupils are small and seldom found confidently alone: a
        // confident pupil is first taken for one of two eyes filling the
        // picture, then the face look needs it off the face (and skips a
        // close-up).
        const bool trusted = pupil && pupil->ellipse.confidence >= kTrustDark;
        // An eye of a pair that holds the single search's pupil: their
        // centres within the larger radius.
        const auto holdsPupil = [&](const EllipsePupil& p) {
            return std::hypot(p.ellipse.centreX - pupil->ellipse.centreX, p.ellipse.centreY - pupil->ellipse.centreY) <=
                   std::max(p.ellipse.radius, pupil->ellipse.radius);
        };
        const std::array<EyePairLook, 2> looks = trusted ? std::array{EyePairLook::kEyes, EyePairLook::kFace}
                                                         : std::array{EyePairLook::kFace, EyePairLook::kEyes};
        for (const EyePairLook look : looks) {
            if (look == EyePairLook::kFace && trusted && closeUp) continue;
            if (look == EyePairLook::kEyes && closeUp) continue;
            double faceLayout = 0;
            std::vector<EllipsePupil> pair = SearchEyePair(picture, region, dark, B, look, &faceLayout);
            if (pair.size() != 2) continue;
            // A confident single pupil must be one of a face's two, and so
            // must a fairly confident one much larger than theirs (an eye
            // seen close up) unless the face's pupils are more confident
            // still (a dark round thing in the room behind a webcam's face).
            // Two eyes filling the picture hold any pupil found: the dark
            // search sees at least one of them.
            const double span = std::hypot(pair[0].ellipse.centreX - pair[1].ellipse.centreX,
                                           pair[0].ellipse.centreY - pair[1].ellipse.centreY);
            // So is a pair one of whose eyes lies inside the single search's
            // iris, wider than a face's can be (dark pieces of that iris
            // between a window's panes).
            const auto closeUpHolds = [&](double cx, double cy, double radius) {
                return radius > kFaceIrisShare * span &&
                       std::any_of(pair.begin(), pair.end(), [&](const EllipsePupil& p) {
                           return std::hypot(p.ellipse.centreX - cx, p.ellipse.centreY - cy) <= radius;
                       });
            };
            // And a pair whose eyes lie closer together than the single
            // search's iris is wide: dark spots in the lashes or the iris
            // of an eye seen close up.
            if (look == EyePairLook::kFace && pupil && pupil->iris && span < 2 * pupil->iris->radius) continue;
            if (look == EyePairLook::kFace && pupil &&
                (closeUpHolds(pupil->ellipse.centreX, pupil->ellipse.centreY, pupil->ellipse.radius) ||
                 (pupil->iris && closeUpHolds(pupil->iris->centreX, pupil->iris->centreY, pupil->iris->radius)))) {
                continue;
            }
            const double larger = std::max(pair[0].ellipse.radius, pair[1].ellipse.radius) * kPairLargerPupil;
            const double pairLow = std::min(pair[0].ellipse.confidence, pair[1].ellipse.confidence);
            bool agrees = !pupil || (look == EyePairLook::kFace && pupil->ellipse.confidence < kTrustDark &&
                                     (pupil->ellipse.radius <= larger || pupil->ellipse.confidence < kTrustLarger ||
                                      pupil->ellipse.confidence < pairLow));
            if (!agrees && look == EyePairLook::kFace && trusted && pairLow >= kTrustDark &&
                pupil->ellipse.radius > kFaceIrisShare * span) {
                // A confident pupil wider than the face's iris can be and
                // off the face (a dark round thing in the room behind a
                // webcam's face) leaves a face found as surely standing.
                const EllipsePupil& l = pair[0].ellipse.centreX <= pair[1].ellipse.centreX ? pair[0] : pair[1];
                const EllipsePupil& r = &l == &pair[0] ? pair[1] : pair[0];
                const double ux = (r.ellipse.centreX - l.ellipse.centreX) / span,
                             uy = (r.ellipse.centreY - l.ellipse.centreY) / span;
                const double px = pupil->ellipse.centreX - 0.5 * (l.ellipse.centreX + r.ellipse.centreX),
                             py = pupil->ellipse.centreY - 0.5 * (l.ellipse.centreY + r.ellipse.centreY);
                const double along = (px * ux + py * uy) / span, across = (py * ux - px * uy) / span;
                agrees = std::abs(along) > kFaceHalfWidth || across < -kFaceAbove || across > kFaceBelow;
            }
            // A face found surely and laid out clearly as a face's stands
            // against any pupil found alone that is no close-up: a dark round
            // thing of the room, or of the face itself (a beard, an open
            // mouth, hair), is no eye of it.
            if (!agrees && look == EyePairLook::kFace && !closeUp && pairLow >= kTrustDark &&
                faceLayout >= kSureFaceLayout) {
                agrees = true;
            }
            for (const EllipsePupil& p : pair) agrees = agrees || holdsPupil(p);
            if (!agrees) continue;
            // The eye that holds the single search's pupil keeps the more
            // confident of the two outlines.
            if (pupil) {
                for (EllipsePupil& p : pair) {
                    if (holdsPupil(p) && pupil->ellipse.confidence > p.ellipse.confidence) p = *pupil;
                }
            }
            std::stable_sort(pair.begin(), pair.end(), [](const EllipsePupil& a, const EllipsePupil& b) {
                return a.ellipse.confidence > b.ellipse.confidence;
            });
            for (const EllipsePupil& p : pair) {
                if (p.ellipse.confidence >= kPupilEllipseMinConfidence) result.pupils.push_back(p);
            }
            return result;
        }
    }
    // Below the threshold is "no pupil" (an iris too unclear to vouch for the
    // pupil placed at its centre).
    if (pupil && pupil->ellipse.confidence >= kPupilEllipseMinConfidence) result.pupils.push_back(*pupil);
    return result;
}

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture) {
    PupilEllipseWorkspace ws;
    return FindPupilEllipse(picture, ws);
}

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture, PupilEllipseWorkspace& workspace) {
    const PupilSearchResult result = FindPupils(picture, workspace);
    if (result.pupils.empty()) return std::nullopt;
    return result.pupils.front().ellipse;
}

}  // namespace velmora
