#include "ellipse/ellipse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ellipse/ellipse_steps.h"


namespace velmora {

using namespace ellipse_detail;

namespace {

// Pictures with a shorter side below 12 pixels hold no pupil we could tell.
constexpr int kMinPictureSide = 12;
// A clear step: 3.5 times the noise level, at least 8 gray levels.
constexpr double kMinStep = 8.0;
constexpr double kStepPerSigma = 3.5;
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
// 0.6 to 1.5 of its radius is skipped.
constexpr double kKnownInside = 0.5;
constexpr double kKnownSmaller = 0.6;
constexpr double kKnownLarger = 1.5;
// RANSAC seeds: this base plus the candidate's index.
constexpr std::uint64_t kSeedBase = 0x5EED0000u;
// The pupil inside the iris: up to three steps inwards to a fit at most 0.8
// of the radius, its centre within 0.7 of the outer fit's elliptic radius,
// darker by half a clear step, round (60 % of the outline) and supported
// (half the rays), scoring at least 30 % of the outer fit.
constexpr int kInwardSteps = 3;
constexpr double kInnerMaxRadius = 0.8;
constexpr double kInnerCentre = 0.7;
constexpr double kInnerDarker = 0.5;
constexpr double kInnerMinRound = 0.6;
constexpr double kInnerMinSupport = 0.5;
constexpr double kInnerMinScore = 0.3;
// Confidence: 1.6 times the score, times the full-resolution outline support
// over 0.75 (capped at 1).
constexpr double kConfidencePerScore = 1.6;
constexpr double kFullOutlineSupport = 0.75;
// Below this confidence the two next best fits elsewhere are tried too.
constexpr double kRetryBelow = 0.95;
constexpr std::size_t kRetries = 2;

}  // namespace

PupilEllipseWorkspace::PupilEllipseWorkspace() : buffers_(std::make_unique<Buffers>()) {}
PupilEllipseWorkspace::~PupilEllipseWorkspace() = default;

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture) {
    PupilEllipseWorkspace ws;
    return FindPupilEllipse(picture, ws);
}

std::optional<PupilEllipse> FindPupilEllipse(const Picture& picture, PupilEllipseWorkspace& workspace) {
    const int W = picture.width(), H = picture.height();
    if (std::min(W, H) < kMinPictureSide) return std::nullopt;
    auto& B = workspace.buffers();
    const int f = WorkingFactor(W, H);
    DarknessImage(picture, f, B.dark);
    RemoveGlints(B.dark, B.mask, B.scratch1, B.scratch2);
    CloseSmall(B.dark, B.scratch1, B.scratch2);
    const GrayImage& img = B.dark;

    SearchContext ctx;
    ctx.img = &img;
    ctx.mask = &B.mask;
    ctx.buf = &B;
    const double sigma = NoiseLevel(img);
    ctx.delta = std::max(kMinStep, kStepPerSigma * sigma);
    EDBG("factor %d sigma %.2f delta %.1f\n", f, sigma, ctx.delta);
    {
        std::array<std::uint32_t, 256> hist{};
        for (std::uint8_t v : img.pixels) ++hist[v];
        double acc = 0;
        const double total = static_cast<double>(img.pixels.size());
        for (int v = 0; v < 256; ++v) {
            acc += hist[v];
            ctx.cdf[v] = static_cast<float>(acc / total);
        }
    }
    ctx.rMin = std::max(kMinWorkingRadius, kMinRadiusPixels / f);
    ctx.rMinValid = kMinValidRadiusPixels / f;
    ctx.rMax = std::max(ctx.rMin * kMinRadiusRange, std::min(img.width, img.height) / kMaxRadiusDivisor * kMaxRadiusSlack);

    std::vector<Candidate> cands;
    CentreSurround(ctx, cands);
    DarkBlobs(ctx, cands);

    std::vector<Fit> fits;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        // A start well inside a fit already made, at about its size, ends
        // on the same outline: skip it.
        bool known = false;
        for (const Fit& k : fits) {
            const double rk = 0.5 * (k.e.a + k.e.b);
            known = known || (EllipticRadius(k.e, cands[i].x, cands[i].y) < kKnownInside &&
                              cands[i].r > kKnownSmaller * rk && cands[i].r < kKnownLarger * rk);
        }
        if (known) continue;
        Fit fit;
        const bool ok = FitCandidate(ctx, cands[i], kSeedBase + i, fit);
        EDBG("cand %.1f,%.1f r=%.1f s=%.1f -> %s fit %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n",
             cands[i].x * f, cands[i].y * f, cands[i].r * f, cands[i].strength, ok ? "OK " : "bad", fit.e.cx * f, fit.e.cy * f,
             fit.e.a * f, fit.e.b * f, fit.inMed, fit.contrast, fit.roundFrac, fit.support, fit.even, fit.score);
        if (ok) fits.push_back(fit);
    }
    if (fits.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < fits.size(); ++i) {
        if (fits[i].score > fits[best].score) best = i;
    }
    // A darker, clearly outlined fit inside the best one is the pupil inside
    // the iris (or the pupil inside a dark surround): take it.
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
            if (c.roundFrac < kInnerMinRound || c.support < kInnerMinSupport || c.score < kInnerMinScore * b.score)
                continue;
            if (pick == best || c.score > fits[pick].score) pick = i;
        }
        if (pick == best) break;
        best = pick;
    }
    // Confidence: how much of the outline is there, how clearly, how evenly;
    // then how much of it the full-resolution picture confirms.
    auto finish = [&](const Fit& b, Ellipse& e) {
        EDBG("BEST %.1f,%.1f a=%.1f b=%.1f in=%.0f con=%.1f round=%.2f sup=%.2f even=%.2f score=%.2f\n", b.e.cx * f,
             b.e.cy * f, b.e.a * f, b.e.b * f, b.inMed, b.contrast, b.roundFrac, b.support, b.even, b.score);
        double conf = std::clamp(kConfidencePerScore * b.score, 0.0, 1.0);
        if (conf < kPupilEllipseMinConfidence) return 0.0;
        // To full-resolution coordinates and refine.
        e = b.e;
        e.cx = e.cx * f + (f - 1) / 2.0;
        e.cy = e.cy * f + (f - 1) / 2.0;
        e.a *= f;
        e.b *= f;
        Fit hide = b;
        hide.lidX = hide.lidX * f + (f - 1) / 2.0;
        hide.lidY = hide.lidY * f + (f - 1) / 2.0;
        double outline = 0;
        e = Refine(picture, e, b.inMed, ctx.delta, hide, B.points, outline);
        // A pupil's border is a smooth closed edge at full resolution too;
        // the blob a clump of lashes makes on the reduced copy is ragged
        // there.
        conf *= std::min(1.0, outline / kFullOutlineSupport);
        EDBG("outline support %.2f conf %.2f\n", outline, conf);
        return conf;
    };
    Ellipse e;
    double conf = finish(fits[best], e);
    if (conf < kRetryBelow) {
        // The outline did not hold up: the next best few fits elsewhere get
        // their chance (a faint pupil behind a clump of lashes).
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
            const double ci = finish(fits[i], ei);
            if (ci > conf) {
                conf = ci;
                e = ei;
            }
        }
    }
    if (conf < kPupilEllipseMinConfidence) return std::nullopt;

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
    out.confidence = conf;
    return out;
}

}  // namespace velmora
