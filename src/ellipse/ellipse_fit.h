#pragma once
// Ellipse fitting for the second pupil method: a direct least-squares fit
// (Fitzgibbon's constraint, Halir and Flusser's numerically stable form) and a
// RANSAC loop around it. Standard library only; exposed for the tests.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/cpu_dispatch.h"

namespace velmora::ellipse_detail {

// An edge point; (gx, gy), when not zero, is the picture's gradient there
// (towards brighter), which an inlier's outline normal must agree with.
struct Point {
    double x = 0, y = 0;
    double gx = 0, gy = 0;
};

// An ellipse: centre, semi-axis `a` along `angle` (radians, from +x towards
// +y), semi-axis `b` perpendicular to it. Not normalised: a may be < b.
struct Ellipse {
    double cx = 0, cy = 0, a = 0, b = 0, angle = 0;
};

// Direct least-squares ellipse through at least 6 points (5 determine a
// conic; the sixth keeps the fit from being exact on degenerate sets).
// nullopt when the points do not determine an ellipse (collinear, too few,
// the best conic is not an ellipse).
std::optional<Ellipse> FitEllipse(std::span<const Point> points);

// An ellipse with the cosine and sine of its angle worked out once, for
// loops that measure many points against one ellipse (the functions below
// make one for each call); the same numbers as those functions give.
struct PlacedEllipse {
    explicit PlacedEllipse(const Ellipse& ellipse);
    Ellipse e;
    double c = 1, s = 0;  // cos and sin of e.angle

    double radialDistance(double x, double y) const;
    double radiusAlong(double dx, double dy) const;
    double ellipticRadius(double x, double y) const;
    // The point at parameter t, from cos t and sin t.
    Point pointAt(double cosT, double sinT) const;
};

// Approximate distance of a point to the ellipse, along the ray from the
// centre (exact for circles; signed: > 0 outside).
double RadialDistance(const Ellipse& e, double x, double y);

// Distance from the centre to the ellipse in direction (dx, dy) (unit vector).
double RadiusAlong(const Ellipse& e, double dx, double dy);

// Normalised elliptic radius of a point: < 1 inside, 1 on the ellipse.
double EllipticRadius(const Ellipse& e, double x, double y);

// Point of the ellipse at parameter t (the angle before the axes' stretch).
Point PointAt(const Ellipse& e, double t);

// Edge points as columns (one array a coordinate), which the RANSAC's
// inlier count reads four points a step where its AVX2 build runs.
struct PointColumns {
    std::vector<double> x, y, gx, gy;
    void assign(std::span<const Point> points);
};

// The RANSAC's inlier count: how many of the points lie within `tolerance`
// of `e` along the ray from its centre with their gradient (when they have
// one) within about 37 degrees of its outward normal; `flags`, when not
// null, gets 1 for each inlier and 0 for the others. Every build this
// processor runs, the plain one first (each gives the plain one's counts).
using CountInliersFn = int(const PointColumns& points, const Ellipse& e, double tolerance, std::uint8_t* flags);
std::vector<detail::KernelBuild<CountInliersFn>> InlierCountBuilds();

struct RobustFit {
    Ellipse ellipse;
    std::vector<std::uint8_t> inlier;  // one flag per input point
    int inliers = 0;
};

// RANSAC around FitEllipse: minimal samples of 6 points, inliers within
// `tolerance` (RadialDistance) whose gradient, if given, points within 37
// degrees of the outline's outward normal (a lid's straight edge does not), at most `iterations` rounds (deterministic from
// `seed`), and a final least-squares fit on the best consensus, refitted once
// on its own inliers. Stops early once `goodFraction` of the points agree.
std::optional<RobustFit> FitEllipseRansac(std::span<const Point> points, double tolerance,
                                          int iterations, std::uint64_t seed,
                                          double goodFraction = 0.9);

}  // namespace velmora::ellipse_detail
