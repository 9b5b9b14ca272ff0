/*
 * Fits ellipses to edge points that may include outliers. FitEllipseRansac fits small samples with
 * the direct least-squares solver FitEllipse, keeps the hypothesis with the most inliers and
 * refits it on those inliers. Counting dominates the loop, so the points are first copied into
 * per-thread columns and counted by a plain or an AVX2 build, which must agree point for point.
 * PlacedEllipse holds an ellipse with its cosine and sine for the geometric queries, and the free
 * functions at the end of that group wrap it for single calls.
 */
#include "ellipse/ellipse_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/cpu_dispatch.h"

#ifdef VELMORA_X86_AVX2
#include <immintrin.h>
#endif

namespace velmora::ellipse_detail {
namespace {

// An inlier's gradient lies within about 37 degrees of the outline's outward
// normal (cos^2 = 0.64).
constexpr double kNormalAgreeCos2 = 0.64;
// RANSAC's even rounds draw their six points from an arc of 40 % to 75 % of
// the point list.
constexpr double kArcMin = 0.4;
// Multiplied by a random 0 to 0.999 and added to kArcMin, so the arc stays just under 75 %.
constexpr double kArcExtra = 0.35;

using Mat3 = std::array<std::array<double, 3>, 3>;

// Inverts through the cofactors, each with its sign already in it. Returns false and leaves `out`
// untouched when the matrix is nearly singular.
bool Invert3(const Mat3& m, Mat3& out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double scale = std::abs(m[0][0]) + std::abs(m[1][1]) + std::abs(m[2][2]);
    // The determinant grows with the cube of the entries, so it is compared with the cubed
    // diagonal sum, which makes the test independent of scale. Written as a negated "greater than"
    // so that NaN fails too.
    if (!(std::abs(det) > 1e-12 * scale * scale * scale) || !std::isfinite(det)) return false;
    const double inv = 1.0 / det;
    out[0][0] = c00 * inv;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    out[1][0] = c01 * inv;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    out[2][0] = c02 * inv;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    return true;
}

// Real roots of x^3 + a x^2 + b x + c.
int CubicRoots(double a, double b, double c, double roots[3]) {
    // Example: x^3 - 6x^2 + 11x - 6 gives q = 1/3 and r = 0, so th is 90 degrees and the roots
    // come out as 1, 3 and 2, in no sorted order.
    const double q = (a * a - 3 * b) / 9;
    const double r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
    const double q3 = q * q * q;
    // This can only hold with q above 0, so both square roots and the division below are defined.
    if (r * r < q3) {
        const double th = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
        const double sq = -2 * std::sqrt(q);
        roots[0] = sq * std::cos(th / 3) - a / 3;
        roots[1] = sq * std::cos((th + 2 * std::numbers::pi) / 3) - a / 3;
        roots[2] = sq * std::cos((th - 2 * std::numbers::pi) / 3) - a / 3;
        return 3;
    }
    // One root is written here and the other two slots stay unset, so the caller must go by the
    // returned count. Adding two non-negative terms before giving A the sign opposite to r avoids
    // cancellation. A is 0 only when q and r are both 0, where the root is -a/3.
    double A = -std::cbrt(std::abs(r) + std::sqrt(r * r - q3));
    if (r < 0) A = -A;
    const double B = A != 0 ? q / A : 0;
    roots[0] = A + B - a / 3;
    return 1;
}

// The inlier test of one point against an ellipse (its angle's cosine c
// and sine s, the inverse semi-axes ia and ib): within `tolerance` (squared:
// tol2) of it along the ray from its centre, its gradient (when it has one)
// within about 37 degrees of the outward normal. The tests are combined
// without branches: which way they go follows no pattern the processor could
// learn.
inline bool IsInlier(double x, double y, double gx, double gy, const Ellipse& e, double c, double s, double ia,
                     double ib, double tol2) {
    const double dx = x - e.cx, dy = y - e.cy;
    // The point in the ellipse's own axes, scaled so that the outline becomes the unit circle.
    const double u = (c * dx + s * dy) * ia, v = (-s * dx + c * dy) * ib;
    // Within `tolerance` along the ray from the centre: d |1 - 1/rho| for a
    // point at distance d and elliptic radius rho, squared.
    const double rho = std::sqrt(u * u + v * v);
    const double off = rho - 1;
    // Both sides are multiplied by rho^2 to save a division. On a circle of radius 10, a point 11
    // from the centre has rho 1.1: 121 * 0.01 = 1.21 against 2.25 * 1.21 = 2.72 for a tolerance of
    // 1.5, so it is near. The centre itself has no ray and is refused by the first test.
    const bool near = (rho > 1e-12) & ((dx * dx + dy * dy) * off * off <= tol2 * rho * rho);
    // Outward normal: the gradient of (u^2 + v^2), rotated back.
    const double nu = u * ia, nv = v * ib;
    const double nx = c * nu - s * nv, ny = s * nu + c * nv;
    const double dot = nx * gx + ny * gy;
    const double norm2 = (nx * nx + ny * ny) * (gx * gx + gy * gy);
    // Squaring loses the sign, so dot > 0 is needed to refuse gradients that point inwards. With
    // normal (1, 0), gradient (3, 1) passes (9 against 6.4) and (1, 1) fails (1 against 1.28). A
    // point without a gradient is judged by distance alone.
    const bool agrees = ((gx == 0) & (gy == 0)) | ((dot > 0) & (dot * dot >= kNormalAgreeCos2 * norm2));
    return near & agrees;
}

// How many of the points from `first` on are inliers of `e` (IsInlier);
// `flags`, when not null, gets 1 for each inlier and 0 for the others.
int CountInliersFrom(const PointColumns& p, std::size_t first, const Ellipse& e, double tolerance,
                     std::uint8_t* flags) {
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    const double ia = 1.0 / e.a, ib = 1.0 / e.b;
    const double tol2 = tolerance * tolerance;
    int k = 0;
    // Flags are written at the point's own index, not counted from `first`, so the AVX2 build can
    // pass its leftover points here with the same array. That array must hold one entry per point.
    for (std::size_t i = first; i < p.x.size(); ++i) {
        const bool in = IsInlier(p.x[i], p.y[i], p.gx[i], p.gy[i], e, c, s, ia, ib, tol2);
        if (flags) flags[i] = in;
        k += in;
    }
    return k;
}

int CountInliersPlain(const PointColumns& p, const Ellipse& e, double tolerance, std::uint8_t* flags) {
    return CountInliersFrom(p, 0, e, tolerance, flags);
}

#ifdef VELMORA_X86_AVX2
// Four points a step: IsInlier's operations in the same order, lane by lane
// (AVX2 without FMA, so each lane rounds as the plain build does), the rest
// as the plain build does.
[[gnu::target("avx2")]] int CountInliersAvx2(const PointColumns& p, const Ellipse& e, double tolerance,
                                             std::uint8_t* flags) {
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    const double ia = 1.0 / e.a, ib = 1.0 / e.b;
    const double tol2 = tolerance * tolerance;
    const __m256d vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s), vms = _mm256_set1_pd(-s);
    const __m256d via = _mm256_set1_pd(ia), vib = _mm256_set1_pd(ib), vtol2 = _mm256_set1_pd(tol2);
    const __m256d cx = _mm256_set1_pd(e.cx), cy = _mm256_set1_pd(e.cy);
    const __m256d one = _mm256_set1_pd(1.0), tiny = _mm256_set1_pd(1e-12), zero = _mm256_setzero_pd();
    const __m256d agree = _mm256_set1_pd(kNormalAgreeCos2);
    const std::size_t n = p.x.size();
    int k = 0;
    std::size_t i = 0;
    // With 10 points this loop takes 0 to 7 and leaves 8 and 9 to the plain code.
    for (; i + 4 <= n; i += 4) {
        const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(p.x.data() + i), cx);
        const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(p.y.data() + i), cy);
        const __m256d gx = _mm256_loadu_pd(p.gx.data() + i), gy = _mm256_loadu_pd(p.gy.data() + i);
        const __m256d u = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(vc, dx), _mm256_mul_pd(vs, dy)), via);
        const __m256d v = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(vms, dx), _mm256_mul_pd(vc, dy)), vib);
        const __m256d rho = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(u, u), _mm256_mul_pd(v, v)));
        const __m256d off = _mm256_sub_pd(rho, one);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        // Multiplied in the same order as the plain expression, (d2 * off) * off. Regrouping could
        // round differently and flip a point at the tolerance.
        const __m256d lhs = _mm256_mul_pd(_mm256_mul_pd(d2, off), off);
        const __m256d rhs = _mm256_mul_pd(_mm256_mul_pd(vtol2, rho), rho);
        // The ordered comparisons are false for NaN, as the plain operators are.
        const __m256d near =
            _mm256_and_pd(_mm256_cmp_pd(rho, tiny, _CMP_GT_OQ), _mm256_cmp_pd(lhs, rhs, _CMP_LE_OQ));
        const __m256d nu = _mm256_mul_pd(u, via), nv = _mm256_mul_pd(v, vib);
        const __m256d nx = _mm256_sub_pd(_mm256_mul_pd(vc, nu), _mm256_mul_pd(vs, nv));
        const __m256d ny = _mm256_add_pd(_mm256_mul_pd(vs, nu), _mm256_mul_pd(vc, nv));
        const __m256d dot = _mm256_add_pd(_mm256_mul_pd(nx, gx), _mm256_mul_pd(ny, gy));
        const __m256d norm2 = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(nx, nx), _mm256_mul_pd(ny, ny)),
                                            _mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)));
        const __m256d none = _mm256_and_pd(_mm256_cmp_pd(gx, zero, _CMP_EQ_OQ), _mm256_cmp_pd(gy, zero, _CMP_EQ_OQ));
        const __m256d along = _mm256_and_pd(_mm256_cmp_pd(dot, zero, _CMP_GT_OQ),
                                            _mm256_cmp_pd(_mm256_mul_pd(dot, dot), _mm256_mul_pd(agree, norm2),
                                                          _CMP_GE_OQ));
        // One bit per lane, lane 0 lowest: bits 0101 add 2 to the count and give the flags 1, 0,
        // 1, 0.
        const int bits = _mm256_movemask_pd(_mm256_and_pd(near, _mm256_or_pd(none, along)));
        k += __builtin_popcount(static_cast<unsigned>(bits));
        if (flags) {
            for (int lane = 0; lane < 4; ++lane) flags[i + lane] = static_cast<std::uint8_t>((bits >> lane) & 1);
        }
    }
    return k + CountInliersFrom(p, i, e, tolerance, flags);
}
#endif
constexpr detail::KernelBuilds<CountInliersFn> kCountInliersBuilds{CountInliersPlain,
                                                                   VELMORA_AVX2_BUILD(CountInliersAvx2)};

}  // namespace

// Keeps the four columns the same length, which the counting relies on: it takes its bound from x
// alone. Resizing reuses storage, so a column set kept between calls stops allocating once it has
// grown.
void PointColumns::assign(std::span<const Point> points) {
    x.resize(points.size());
    y.resize(points.size());
    gx.resize(points.size());
    gy.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        x[i] = points[i].x;
        y[i] = points[i].y;
        gx[i] = points[i].gx;
        gy[i] = points[i].gy;
    }
}

// Gives code outside this file access to the same table FitEllipseRansac chooses from.
std::vector<detail::KernelBuild<CountInliersFn>> InlierCountBuilds() { return AvailableBuilds(kCountInliersBuilds); }

// Splits the conic Ax^2 + Bxy + Cy^2 + Dx + Ey + F into its quadratic and linear parts, eliminates
// the linear part, and solves a 3x3 eigenproblem for A, B, C under the ellipse condition 4AC - B^2
// > 0. Returns nullopt for fewer than six points, for points that coincide or lie on a line, and
// when no real, finite ellipse results.
std::optional<Ellipse> FitEllipse(std::span<const Point> points) {
    const std::size_t n = points.size();
    if (n < 6) return std::nullopt;
    // Normalise: centroid at the origin, mean distance about 1.
    double mx = 0, my = 0;
    for (const Point& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= n;
    my /= n;
    double spread = 0;
    for (const Point& p : points) spread += std::abs(p.x - mx) + std::abs(p.y - my);
    spread /= n;
    // Catches coinciding points before the division below, and NaN coordinates as well.
    if (!(spread > 1e-9) || !std::isfinite(spread)) return std::nullopt;
    const double s = 1.0 / spread;

    // Scatter sums: quadratic with quadratic terms, quadratic with linear, linear with linear.
    // They hold fourth powers next to plain counts, so raw coordinates near 1000 would mix 1e12
    // with 1 and lose digits; this is why the points are normalised first.
    Mat3 S1{}, S2{}, S3{};
    for (const Point& p : points) {
        const double x = (p.x - mx) * s, y = (p.y - my) * s;
        const double d1[3] = {x * x, x * y, y * y};
        const double d2[3] = {x, y, 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                S1[i][j] += d1[i] * d1[j];
                S2[i][j] += d1[i] * d2[j];
                S3[i][j] += d2[i] * d2[j];
            }
        }
    }
    Mat3 S3inv;
    // S3 is singular when the points lie on a line, since x, y and 1 are then linearly dependent.
    if (!Invert3(S3, S3inv)) return std::nullopt;
    // T = -S3^-1 S2^T
    Mat3 T{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double acc = 0;
            // S2 is read as [j][k], which is its transpose. T then turns (A, B, C) into the best
            // (D, E, F).
            for (int k = 0; k < 3; ++k) acc += S3inv[i][k] * S2[j][k];
            T[i][j] = -acc;
        }
    }
    // M = S1 + S2 T, then premultiplied by the inverse constraint matrix.
    Mat3 M{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double acc = S1[i][j];
            for (int k = 0; k < 3; ++k) acc += S2[i][k] * T[k][j];
            M[i][j] = acc;
        }
    }
    Mat3 Mc{};
    for (int j = 0; j < 3; ++j) {
        // The inverse constraint matrix swaps and halves the outer rows and negates the middle
        // one, so it is applied directly without a matrix product.
        Mc[0][j] = M[2][j] / 2;
        Mc[1][j] = -M[1][j];
        Mc[2][j] = M[0][j] / 2;
    }
    // Eigenvalues from the characteristic polynomial.
    const double tr = Mc[0][0] + Mc[1][1] + Mc[2][2];
    const double minors = Mc[0][0] * Mc[1][1] - Mc[0][1] * Mc[1][0] + Mc[0][0] * Mc[2][2] -
                          Mc[0][2] * Mc[2][0] + Mc[1][1] * Mc[2][2] - Mc[1][2] * Mc[2][1];
    const double det = Mc[0][0] * (Mc[1][1] * Mc[2][2] - Mc[1][2] * Mc[2][1]) -
                       Mc[0][1] * (Mc[1][0] * Mc[2][2] - Mc[1][2] * Mc[2][0]) +
                       Mc[0][2] * (Mc[1][0] * Mc[2][1] - Mc[1][1] * Mc[2][0]);
    double roots[3];
    // The characteristic polynomial is x^3 - tr x^2 + minors x - det, hence the signs.
    const int nr = CubicRoots(-tr, minors, -det, roots);
    double best[3] = {0, 0, 0};
    double bestCond = 0;
    for (int k = 0; k < nr; ++k) {
        Mat3 A = Mc;
        for (int i = 0; i < 3; ++i) A[i][i] -= roots[k];
        // Null vector: the largest cross product of two rows.
        double v[3] = {0, 0, 0};
        // A null vector is perpendicular to every row, so a cross product of two rows gives it.
        // The largest of the three comes from the least parallel pair and suffers least from
        // rounding.
        double vn = 0;
        for (int i = 0; i < 3; ++i) {
            const auto& r0 = A[i];
            const auto& r1 = A[(i + 1) % 3];
            const double c[3] = {r0[1] * r1[2] - r0[2] * r1[1], r0[2] * r1[0] - r0[0] * r1[2],
                                 r0[0] * r1[1] - r0[1] * r1[0]};
            const double cn = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            if (cn > vn) {
                vn = cn;
                v[0] = c[0];
                v[1] = c[1];
                v[2] = c[2];
            }
        }
        if (!(vn > 0)) continue;
        // Divided by the squared length so that candidates of different size compare fairly. A
        // circle (1, 0, 1) gives 2, a hyperbola (1, 0, -1) gives -2; only positive values describe
        // an ellipse.
        const double cond = (4 * v[0] * v[2] - v[1] * v[1]) / vn;
        if (cond > bestCond) {
            bestCond = cond;
            best[0] = v[0];
            best[1] = v[1];
            best[2] = v[2];
        }
    }
    if (!(bestCond > 0)) return std::nullopt;
    const double A = best[0], B = best[1], C = best[2];
    const double D = T[0][0] * A + T[0][1] * B + T[0][2] * C;
    const double E = T[1][0] * A + T[1][1] * B + T[1][2] * C;
    const double F = T[2][0] * A + T[2][1] * B + T[2][2] * C;

    // Conic to centre, axes and angle (in normalised coordinates).
    const double den = B * B - 4 * A * C;
    if (!(den < 0)) return std::nullopt;
    // The centre is where both partial derivatives of the conic vanish.
    const double x0 = (2 * C * D - B * E) / den;
    const double y0 = (2 * A * E - B * D) / den;
    const double Fc = A * x0 * x0 + B * x0 * y0 + C * y0 * y0 + D * x0 + E * y0 + F;
    const double mean = (A + C) / 2;
    const double diff = std::sqrt((A - C) * (A - C) / 4 + B * B / 4);
    const double l1 = mean + diff, l2 = mean - diff;  // l1 along theta
    // Squared semi-axes. For x^2/4 + y^2 - 1, l1 = 1, l2 = 0.25 and Fc = -1, so q1 = 1 and q2 = 4,
    // with theta at 90 degrees. With all signs flipped, q1 = 4 and theta is 0. The eigenvector's
    // sign is arbitrary, so `a` lies along the angle but may be the shorter axis.
    const double q1 = -Fc / l1, q2 = -Fc / l2;
    // A value that is not positive means that no real point satisfies the conic, or that it
    // shrinks to a point.
    if (!(q1 > 0) || !(q2 > 0)) return std::nullopt;
    Ellipse e;
    e.angle = 0.5 * std::atan2(B, A - C);
    // Undoes the normalisation: lengths are divided by the scale and the centroid is added back.
    // The scale is the same in x and y, so the angle needs no change.
    e.a = std::sqrt(q1) / s;
    e.b = std::sqrt(q2) / s;
    e.cx = x0 / s + mx;
    e.cy = y0 / s + my;
    if (!std::isfinite(e.a) || !std::isfinite(e.b) || !std::isfinite(e.cx) || !std::isfinite(e.cy)) {
        return std::nullopt;
    }
    return e;
}

PlacedEllipse::PlacedEllipse(const Ellipse& ellipse)
    : e(ellipse), c(std::cos(ellipse.angle)), s(std::sin(ellipse.angle)) {}

// 1 on the outline, below 1 inside, above 1 outside, whatever the ellipse's size.
double PlacedEllipse::ellipticRadius(double x, double y) const {
    const double dx = x - e.cx, dy = y - e.cy;
    const double u = (c * dx + s * dy) / e.a, v = (-s * dx + c * dy) / e.b;
    return std::sqrt(u * u + v * v);
}

// The distance from the centre to the outline, in multiples of the given vector's length: a unit
// vector gives pixels. With a = 4 at angle 0, (1, 0) gives 4 and (2, 0) gives 2. A zero vector
// gives 0.
double PlacedEllipse::radiusAlong(double dx, double dy) const {
    const double u = (c * dx + s * dy) / e.a, v = (-s * dx + c * dy) / e.b;
    const double k = std::sqrt(u * u + v * v);
    return k > 0 ? 1.0 / k : 0.0;
}

// Signed distance along the ray from the centre, negative inside: on a circle of radius 10, a
// point 8 from the centre gives 8 * (1 - 1.25) = -2. The centre has no ray and gets minus the
// shorter semi-axis.
double PlacedEllipse::radialDistance(double x, double y) const {
    const double d = std::hypot(x - e.cx, y - e.cy);
    const double rho = ellipticRadius(x, y);
    if (!(rho > 1e-12)) return -std::min(e.a, e.b);
    return d * (1 - 1 / rho);
}

// T is the ellipse's parameter, not the direction seen from the centre: with a = 4 and b = 2, 45
// degrees lands at about (2.83, 1.41), which lies at 27 degrees.
Point PlacedEllipse::pointAt(double cosT, double sinT) const {
    const double u = e.a * cosT, v = e.b * sinT;
    return {e.cx + c * u - s * v, e.cy + s * u + c * v};
}

// These wrappers work out the cosine and sine on each call; for many points on one ellipse, keep a
// PlacedEllipse.
double EllipticRadius(const Ellipse& e, double x, double y) { return PlacedEllipse(e).ellipticRadius(x, y); }

double RadiusAlong(const Ellipse& e, double dx, double dy) { return PlacedEllipse(e).radiusAlong(dx, dy); }

double RadialDistance(const Ellipse& e, double x, double y) { return PlacedEllipse(e).radialDistance(x, y); }

Point PointAt(const Ellipse& e, double t) { return PlacedEllipse(e).pointAt(std::cos(t), std::sin(t)); }

// The same points and seed give the same answer, as the random numbers come from the seed alone.
// Returns nullopt for fewer than six points or when no hypothesis could be fitted.
std::optional<RobustFit> FitEllipseRansac(std::span<const Point> points, double tolerance,
                                          int iterations, std::uint64_t seed,
                                          double goodFraction) {
    const int n = static_cast<int>(points.size());
    if (n < 6) return std::nullopt;
    // The points as columns, for the inlier counts.
    thread_local PointColumns columns;
    columns.assign(points);
    static const auto countInliers = detail::BestBuild(kCountInliersBuilds);
    auto count = [&](const Ellipse& e, std::vector<std::uint8_t>* flags) {
        return countInliers(columns, e, tolerance, flags ? flags->data() : nullptr);
    };
    std::optional<Ellipse> best;
    // Below any real count, so a first hypothesis without a single inlier is still kept.
    int bestCount = -1;
    // First hypothesis: every point.
    if (auto all = FitEllipse(points)) {
        // When this fit already reaches the wanted share of inliers, the sampling loop does not
        // run at all.
        best = all;
        bestCount = count(*all, nullptr);
    }
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x1234567ull;
    auto next = [&]() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // Rounded up: 0.8 of 41 points asks for 33. A fraction above 1 can't be reached, so every
    // iteration then runs.
    const int good = static_cast<int>(std::ceil(goodFraction * n));
    Point sample[6];
    for (int it = 0; it < iterations && bestCount < good; ++it) {
        // Six points. Even rounds: spread over a random arc of 40 to 75 % of
        // the list (the callers give points in angular order, and outliers
        // come in runs: a lid, a lash), odd rounds: anywhere.
        if (it % 2 == 0) {
            // With 100 points and a draw of 500, the share is 0.575 and the arc 57 points. At
            // least 6, so that short lists still give six separate places.
            const int span = std::max(6, static_cast<int>(n * (kArcMin + kArcExtra * (next() % 1000) / 1000.0)));
            const int start = static_cast<int>(next() % static_cast<std::uint64_t>(n));
            for (int k = 0; k < 6; ++k) {
                const int jitter = static_cast<int>(next() % static_cast<std::uint64_t>(std::max(1, span / 6)));
                // One point from each sixth of the arc: for a span of 60 the sixths start at 0, 10
                // and so on to 50, with a jitter of 0 to 9. The jitter stays within its sixth and
                // the span within n, so no point is drawn twice, even where the arc wraps past the
                // end of the list.
                sample[k] = points[(start + k * span / 6 + jitter) % n];
            }
        } else {
            int idx[6];
            for (int k = 0; k < 6; ++k) {
                bool again = true;
                while (again) {
                    // Drawn again until it differs from the earlier ones; this ends because n is
                    // at least 6.
                    idx[k] = static_cast<int>(next() % static_cast<std::uint64_t>(n));
                    again = false;
                    for (int q = 0; q < k; ++q) again = again || idx[q] == idx[k];
                }
                sample[k] = points[idx[k]];
            }
        }
        auto e = FitEllipse(std::span<const Point>(sample, 6));
        // A sample that gives no ellipse still uses up its iteration.
        if (!e) continue;
        const int k = count(*e, nullptr);
        // A tie keeps the earlier hypothesis.
        if (k > bestCount) {
            bestCount = k;
            best = e;
        }
    }
    if (!best) return std::nullopt;
    RobustFit out;
    out.inlier.assign(n, 0);
    Ellipse current = *best;
    // Each round marks the inliers of the current ellipse and refits to all of them, so the result
    // rests on more than six points and the second round can pick up points the first fit missed.
    for (int round = 0; round < 2; ++round) {
        count(current, &out.inlier);
        std::vector<Point> in;
        in.reserve(n);
        for (int i = 0; i < n; ++i) {
            if (out.inlier[i]) in.push_back(points[i]);
        }
        auto refit = FitEllipse(in);
        // With too few or degenerate inliers the last good ellipse stands.
        if (!refit) break;
        current = *refit;
    }
    out.ellipse = current;
    // The flags from the loop belong to the ellipse before the last refit, so they are counted
    // afresh to match the one returned.
    out.inliers = count(current, &out.inlier);
    return out;
}

}  // namespace velmora::ellipse_detail
