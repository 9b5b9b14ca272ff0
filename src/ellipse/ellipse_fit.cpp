#include "ellipse/ellipse_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velmora::ellipse_detail {
namespace {

// An inlier's gradient lies within about 37 degrees of the outline's outward
// normal (cos^2 = 0.64).
constexpr double kNormalAgreeCos2 = 0.64;
// RANSAC's even rounds draw their six points from an arc of 40 % to 75 % of
// the point list.
constexpr double kArcMin = 0.4;
constexpr double kArcExtra = 0.35;

using Mat3 = std::array<std::array<double, 3>, 3>;

bool Invert3(const Mat3& m, Mat3& out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double scale = std::abs(m[0][0]) + std::abs(m[1][1]) + std::abs(m[2][2]);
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
    const double q = (a * a - 3 * b) / 9;
    const double r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
    const double q3 = q * q * q;
    if (r * r < q3) {
        const double th = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
        const double sq = -2 * std::sqrt(q);
        roots[0] = sq * std::cos(th / 3) - a / 3;
        roots[1] = sq * std::cos((th + 2 * std::numbers::pi) / 3) - a / 3;
        roots[2] = sq * std::cos((th - 2 * std::numbers::pi) / 3) - a / 3;
        return 3;
    }
    double A = -std::cbrt(std::abs(r) + std::sqrt(r * r - q3));
    if (r < 0) A = -A;
    const double B = A != 0 ? q / A : 0;
    roots[0] = A + B - a / 3;
    return 1;
}

}  // namespace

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
    if (!(spread > 1e-9) || !std::isfinite(spread)) return std::nullopt;
    const double s = 1.0 / spread;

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
    if (!Invert3(S3, S3inv)) return std::nullopt;
    // T = -S3^-1 S2^T
    Mat3 T{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double acc = 0;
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
    const int nr = CubicRoots(-tr, minors, -det, roots);
    double best[3] = {0, 0, 0};
    double bestCond = 0;
    for (int k = 0; k < nr; ++k) {
        Mat3 A = Mc;
        for (int i = 0; i < 3; ++i) A[i][i] -= roots[k];
        // Null vector: the largest cross product of two rows.
        double v[3] = {0, 0, 0};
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
    const double x0 = (2 * C * D - B * E) / den;
    const double y0 = (2 * A * E - B * D) / den;
    const double Fc = A * x0 * x0 + B * x0 * y0 + C * y0 * y0 + D * x0 + E * y0 + F;
    const double mean = (A + C) / 2;
    const double diff = std::sqrt((A - C) * (A - C) / 4 + B * B / 4);
    const double l1 = mean + diff, l2 = mean - diff;  // l1 along theta
    const double q1 = -Fc / l1, q2 = -Fc / l2;
    if (!(q1 > 0) || !(q2 > 0)) return std::nullopt;
    Ellipse e;
    e.angle = 0.5 * std::atan2(B, A - C);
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

double PlacedEllipse::ellipticRadius(double x, double y) const {
    const double dx = x - e.cx, dy = y - e.cy;
    const double u = (c * dx + s * dy) / e.a, v = (-s * dx + c * dy) / e.b;
    return std::sqrt(u * u + v * v);
}

double PlacedEllipse::radiusAlong(double dx, double dy) const {
    const double u = (c * dx + s * dy) / e.a, v = (-s * dx + c * dy) / e.b;
    const double k = std::sqrt(u * u + v * v);
    return k > 0 ? 1.0 / k : 0.0;
}

double PlacedEllipse::radialDistance(double x, double y) const {
    const double d = std::hypot(x - e.cx, y - e.cy);
    const double rho = ellipticRadius(x, y);
    if (!(rho > 1e-12)) return -std::min(e.a, e.b);
    return d * (1 - 1 / rho);
}

Point PlacedEllipse::pointAt(double cosT, double sinT) const {
    const double u = e.a * cosT, v = e.b * sinT;
    return {e.cx + c * u - s * v, e.cy + s * u + c * v};
}

double EllipticRadius(const Ellipse& e, double x, double y) { return PlacedEllipse(e).ellipticRadius(x, y); }

double RadiusAlong(const Ellipse& e, double dx, double dy) { return PlacedEllipse(e).radiusAlong(dx, dy); }

double RadialDistance(const Ellipse& e, double x, double y) { return PlacedEllipse(e).radialDistance(x, y); }

Point PointAt(const Ellipse& e, double t) { return PlacedEllipse(e).pointAt(std::cos(t), std::sin(t)); }

std::optional<RobustFit> FitEllipseRansac(std::span<const Point> points, double tolerance,
                                          int iterations, std::uint64_t seed,
                                          double goodFraction) {
    const int n = static_cast<int>(points.size());
    if (n < 6) return std::nullopt;
    auto count = [&](const Ellipse& e, std::vector<std::uint8_t>* flags) {
        int k = 0;
        const double c = std::cos(e.angle), s = std::sin(e.angle);
        const double ia = 1.0 / e.a, ib = 1.0 / e.b;
        const double tol2 = tolerance * tolerance;
        for (int i = 0; i < n; ++i) {
            const Point& p = points[i];
            const double dx = p.x - e.cx, dy = p.y - e.cy;
            const double u = (c * dx + s * dy) * ia, v = (-s * dx + c * dy) * ib;
            // Within `tolerance` along the ray from the centre: d |1 - 1/rho|
            // for a point at distance d and elliptic radius rho, squared.
            const double rho = std::sqrt(u * u + v * v);
            const double off = rho - 1;
            const bool near = (rho > 1e-12) & ((dx * dx + dy * dy) * off * off <= tol2 * rho * rho);
            // Outward normal: the gradient of (u^2 + v^2), rotated back. The
            // tests are combined without branches: which way they go
            // follows no pattern the processor could learn.
            const double nu = u * ia, nv = v * ib;
            const double nx = c * nu - s * nv, ny = s * nu + c * nv;
            const double dot = nx * p.gx + ny * p.gy;
            const double norm2 = (nx * nx + ny * ny) * (p.gx * p.gx + p.gy * p.gy);
            const bool agrees = ((p.gx == 0) & (p.gy == 0)) | ((dot > 0) & (dot * dot >= kNormalAgreeCos2 * norm2));
            const bool in = near & agrees;
            k += in;
            if (flags) (*flags)[i] = in;
        }
        return k;
    };
    std::optional<Ellipse> best;
    int bestCount = -1;
    // First hypothesis: every point.
    if (auto all = FitEllipse(points)) {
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
    const int good = static_cast<int>(std::ceil(goodFraction * n));
    Point sample[6];
    for (int it = 0; it < iterations && bestCount < good; ++it) {
        // Six points. Even rounds: spread over a random arc of 40 to 75 % of
        // the list (the callers give points in angular order, and outliers
        // come in runs: a lid, a lash), odd rounds: anywhere.
        if (it % 2 == 0) {
            const int span = std::max(6, static_cast<int>(n * (kArcMin + kArcExtra * (next() % 1000) / 1000.0)));
            const int start = static_cast<int>(next() % static_cast<std::uint64_t>(n));
            for (int k = 0; k < 6; ++k) {
                const int jitter = static_cast<int>(next() % static_cast<std::uint64_t>(std::max(1, span / 6)));
                sample[k] = points[(start + k * span / 6 + jitter) % n];
            }
        } else {
            int idx[6];
            for (int k = 0; k < 6; ++k) {
                bool again = true;
                while (again) {
                    idx[k] = static_cast<int>(next() % static_cast<std::uint64_t>(n));
                    again = false;
                    for (int q = 0; q < k; ++q) again = again || idx[q] == idx[k];
                }
                sample[k] = points[idx[k]];
            }
        }
        auto e = FitEllipse(std::span<const Point>(sample, 6));
        if (!e) continue;
        const int k = count(*e, nullptr);
        if (k > bestCount) {
            bestCount = k;
            best = e;
        }
    }
    if (!best) return std::nullopt;
    RobustFit out;
    out.inlier.assign(n, 0);
    Ellipse current = *best;
    for (int round = 0; round < 2; ++round) {
        count(current, &out.inlier);
        std::vector<Point> in;
        in.reserve(n);
        for (int i = 0; i < n; ++i) {
            if (out.inlier[i]) in.push_back(points[i]);
        }
        auto refit = FitEllipse(in);
        if (!refit) break;
        current = *refit;
    }
    out.ellipse = current;
    out.inliers = count(current, &out.inlier);
    return out;
}

}  // namespace velmora::ellipse_detail
