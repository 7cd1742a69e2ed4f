// Point tests and measures in three dimensions (see element_geometry.h).
#include "element_geometry.h"

#include <algorithm>
#include <cmath>

namespace mesh_geometry {

// Decides whether a point lies in a segment, triangle or tetrahedron, and measures triangles and
// tetrahedra. The tolerance eps is relative, applied to barycentric coordinates or scaled by a
// length of the figure. Segments along x and triangles parallel to the xy plane take a shortcut
// that ignores the point's other coordinates. A segment of zero length counts as running along x,
// which keeps segment_contains from dividing by zero.
bool line_runs_along_x(const double *a, const double *b, double eps) {
  double length = mesh_subtract_module(a, b);
  if (length == 0)
    return true;
  return std::fabs(b[1] - a[1]) <= eps * length && std::fabs(b[2] - a[2]) <= eps * length;
}

int segment_contains(const double *a, const double *b, const double *p, double eps) {
  if (line_runs_along_x(a, b, eps))
    return (p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0])) ? 1 : 0;
  double d[3], v[3];
  mesh_subtract(a, b, d);
  mesh_subtract(a, p, v);
  double length2 = mesh_dot(d, d);
  // Position along the segment, 0 at a and 1 at b: from (0, 0, 0) to (0, 2, 0), the point (0, 1,
  // 0) gives 2 / 4 = 0.5.
  double s = mesh_dot(v, d) / length2;
  // Written as a negation so that NaN is rejected too.
  if (!(s >= 0 && s <= 1))
    return 0;
  double off[3] = {v[0] - s * d[0], v[1] - s * d[1], v[2] - s * d[2]};
  return std::sqrt(mesh_dot(off, off)) <= eps * std::sqrt(length2) ? 1 : 0;
}

namespace {

bool barycentric_inside(double l0, double l1, double l2, double eps) {
  // The comparisons are strict, so with eps 0 a point exactly on an edge is outside.
  auto in = [eps](double l) { return l > -eps && l < 1 + eps; };
  return in(l0) && in(l1) && in(l2);
}

// The test in the xy projection.
int triangle_contains_xy(const double *a, const double *b, const double *c, const double *p, double eps) {
  // Twice the signed area; its sign cancels in the divisions below, so either vertex order works.
  double D = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  if (D == 0)
    return 0;
  double l0 = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / D;
  double l1 = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / D;
  return barycentric_inside(l0, l1, 1 - l0 - l1, eps) ? 1 : 0;
}

}  // namespace

int triangle_contains(const double *a, const double *b, const double *c, const double *p, double eps) {
  double e1[3], e2[3], v[3], n[3];
  mesh_subtract(a, b, e1);
  mesh_subtract(a, c, e2);
  mesh_cross(e1, e2, n);
  double n_length = std::sqrt(mesh_dot(n, n));
  if (n_length == 0)
    return 0;
  if (std::fabs(n[0]) <= eps * n_length && std::fabs(n[1]) <= eps * n_length)
    return triangle_contains_xy(a, b, c, p, eps);

  mesh_subtract(a, p, v);
  double longest = std::max({mesh_subtract_module(a, b), mesh_subtract_module(b, c), mesh_subtract_module(c, a)});
  // The distance from the plane is judged against the longest edge, so the test does not depend on
  // the unit of length.
  if (std::fabs(mesh_dot(v, n)) / n_length > eps * longest)
    return 0;
  // Barycentric coordinates of the projection of p onto the plane.
  double d00 = mesh_dot(e1, e1), d01 = mesh_dot(e1, e2), d11 = mesh_dot(e2, e2);
  double d20 = mesh_dot(v, e1), d21 = mesh_dot(v, e2);
  double denominator = d00 * d11 - d01 * d01;
  if (denominator == 0)
    return 0;
  // Solves v = l1 * e1 + l2 * e2 from its dot products with both edges; a takes the remaining
  // weight.
  double l1 = (d11 * d20 - d01 * d21) / denominator;
  double l2 = (d00 * d21 - d01 * d20) / denominator;
  return barycentric_inside(1 - l1 - l2, l1, l2, eps) ? 1 : 0;
}

namespace {

double det3(const double c0[3], const double c1[3], const double c2[3]) {
  return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1]) +
         c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
}

}  // namespace

int tetrahedron_contains(const double *a, const double *b, const double *c, const double *d,
                         const double *p, double eps) {
  double t0[3], t1[3], t2[3], rhs[3];
  mesh_subtract(d, a, t0);
  mesh_subtract(d, b, t1);
  mesh_subtract(d, c, t2);
  mesh_subtract(d, p, rhs);
  double det = det3(t0, t1, t2);
  double scale = std::sqrt(mesh_dot(t0, t0) * mesh_dot(t1, t1) * mesh_dot(t2, t2));
  // Comparing with the product of the edge lengths makes the flatness test independent of scale.
  // The separate zero check catches coinciding vertices, where 0 >= 0 would pass.
  if (!(std::fabs(det) >= 1e-20 * scale) || scale == 0)
    return 0;
  // Cramer's rule: exact enough for a 3 x 3 system that is not flat.
  double l0 = det3(rhs, t1, t2) / det;
  double l1 = det3(t0, rhs, t2) / det;
  double l2 = det3(t0, t1, rhs) / det;
  double l3 = 1 - l0 - l1 - l2;
  auto in = [eps](double l) { return l > -eps && l < 1 + eps; };
  return (in(l0) && in(l1) && in(l2) && in(l3)) ? 1 : 0;
}

// Legs of 3 and 4 at a right angle give 12, for an area of 6.
double doubled_triangle_area(const double *a, const double *b, const double *c) {
  double e1[3], e2[3], n[3];
  mesh_subtract(a, b, e1);
  mesh_subtract(a, c, e2);
  mesh_cross(e1, e2, n);
  return std::sqrt(mesh_dot(n, n));
}

double sextupled_tetrahedron_volume(const double *a, const double *b, const double *c, const double *d) {
  double e1[3], e2[3], e3[3];
  mesh_subtract(a, b, e1);
  mesh_subtract(a, c, e2);
  mesh_subtract(a, d, e3);
  // The absolute value hides the vertex order, so an inverted tetrahedron measures the same.
  return std::fabs(det3(e1, e2, e3));
}

}  // namespace mesh_geometry
