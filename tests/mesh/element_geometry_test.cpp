// Measures and point-in-element tests of every family, in the canonical
// frame and in arbitrary orientations.
#include "mesh_test_support.h"

#include <cmath>

namespace {

constexpr double eps = 1e-6;  // the default of the special variable eps

point3 cross(const point3 &a, const point3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const point3 &a, const point3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const point3 &a) { return std::sqrt(dot(a, a)); }

// Measure of the affine image of a reference element: the reference measure
// times the length, area or volume scale of the map.
double affine_measure(int id, const std::vector<point3> &axes) {
  const element_type_t *t = element_type(id);
  double scale = 1;
  switch (t->dim) {
    case 1: scale = norm(axes[0]); break;
    case 2: scale = norm(cross(axes[0], axes[1])); break;
    case 3: scale = std::fabs(dot(axes[0], cross(axes[1], axes[2]))); break;
  }
  return scale * reference_measure(t->dim, id);
}

// Maps a reference point through the same affine map as
// element_builder::affine.
point3 map_point(const point3 &origin, const std::vector<point3> &axes, const double *r, int dim) {
  point3 x = origin;
  for (int m = 0; m < dim; m++)
    for (int i = 0; i < 3; i++)
      x[i] += r[m] * axes[m][i];
  return x;
}

// Orientations for the affine images: canonical, along other axes, mirrored
// and skewed in three dimensions.
std::vector<std::vector<point3>> orientations(int dim) {
  switch (dim) {
    case 1:
      return {{{1.5, 0, 0}}, {{0, 2, 0}}, {{0, 0, -3}}, {{0.3, -1.2, 0.7}}, {{-2, 0, 0}}};
    case 2:
      return {{{1, 0, 0}, {0, 1, 0}},         {{1, 0, 0}, {0, 0, 2}},        {{0, 1.5, 0}, {0, 0, 0.5}},
              {{0.3, 0.4, -1.1}, {-0.9, 0.2, 0.5}}, {{0, 1, 0}, {1, 0, 0}}};
    case 3:
      return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
              {{0.9, 0.2, -0.3}, {-0.4, 1.3, 0.1}, {0.2, 0.3, 2.1}}};
  }
  return {};
}

}  // namespace

TEST(ElementGeometry, MeasuresAreTrueInEveryOrientation) {
  const point3 origin = {0.7, -1.3, 2.1};
  for (int id : supported_element_types()) {
    const element_type_t *t = element_type(id);
    if (t->dim == 0)
      continue;
    SCOPED_TRACE(t->name);
    for (const auto &axes : orientations(t->dim)) {
      element_builder build;
      element_t *e = build.affine(id, origin, axes);
      double expected = affine_measure(id, axes);
      EXPECT_NEAR(t->element_volume(e), expected, 1e-13 * expected);
      EXPECT_EQ(e->volume, t->element_volume(e));  // cached
    }
  }
}

TEST(ElementGeometry, PointTestsInEveryOrientation) {
  const point3 origin = {0.7, -1.3, 2.1};
  for (int id : supported_element_types()) {
    const element_type_t *t = element_type(id);
    if (t->dim == 0)
      continue;
    SCOPED_TRACE(t->name);
    for (const auto &axes : orientations(t->dim)) {
      element_builder build;
      element_t *e = build.affine(id, origin, axes);
      point3 centre = map_point(origin, axes, t->barycenter, t->dim);
      EXPECT_EQ(t->point_in_element(e, centre.data()), 1);
      // Each vertex is inside; far beyond vertex 0 along the way from the
      // centre is outside.
      for (int j = 0; j < t->first_order_nodes; j++) {
        point3 vertex = map_point(origin, axes, t->node_coords[j], t->dim);
        EXPECT_EQ(t->point_in_element(e, vertex.data()), 1) << "vertex " << j;
      }
      point3 vertex0 = map_point(origin, axes, t->node_coords[0], t->dim);
      point3 beyond;
      for (int i = 0; i < 3; i++)
        beyond[i] = vertex0[i] + 0.1 * (vertex0[i] - centre[i]);
      EXPECT_EQ(t->point_in_element(e, beyond.data()), 0);

      // Off the element's own line or plane. A line along x and a surface
      // parallel to xy belong to models whose points have no meaningful y, z
      // or z, and are tested in projection.
      point3 normal = t->dim == 1 ? cross(axes[0], std::abs(axes[0][0]) < 1 ? point3{1, 0, 0} : point3{0, 1, 0})
                                  : t->dim == 2 ? cross(axes[0], axes[1]) : point3{0, 0, 0};
      if (t->dim == 3)
        continue;
      double size = norm(axes[0]);
      double n = norm(normal);
      bool projected = t->dim == 1 ? (axes[0][1] == 0 && axes[0][2] == 0) : (normal[0] == 0 && normal[1] == 0);
      point3 off_far = centre, off_near = centre;
      for (int i = 0; i < 3; i++) {
        off_far[i] += 1e-3 * size * normal[i] / n;
        off_near[i] += 0.1 * eps * size * normal[i] / n;
      }
      EXPECT_EQ(t->point_in_element(e, off_near.data()), 1);
      EXPECT_EQ(t->point_in_element(e, off_far.data()), projected ? 1 : 0);
    }
  }
}

TEST(ElementGeometry, UnitRightTriangle) {
  element_builder build;
  element_t *e = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_DOUBLE_EQ(mesh_triang_vol(e), 0.5);
  const double inside[] = {0.5, 0.5, 0}, outside[] = {0.5 + 2 * eps, 0.5, 0}, on_edge[] = {1 + eps / 2, 0, 0};
  EXPECT_EQ(mesh_point_in_triangle(e, inside), 1);
  EXPECT_EQ(mesh_point_in_triangle(e, outside), 0);
  EXPECT_EQ(mesh_point_in_triangle(e, on_edge), 1);
}

TEST(ElementGeometry, LineEndsAreInsideWithoutTolerance) {
  element_builder build;
  element_t *e = build.element(ELEMENT_TYPE_LINE2, std::vector<point3>{{3, 0, 0}, {1, 0, 0}});
  for (double x : {1.0, 2.0, 3.0}) {
    const double p[3] = {x, 0, 0};
    EXPECT_EQ(mesh_point_in_line(e, p), 1) << x;
  }
  const double past[3] = {3 + 1e-12, 0, 0};
  EXPECT_EQ(mesh_point_in_line(e, past), 0);
  EXPECT_DOUBLE_EQ(mesh_line_vol(e), 2.0);
  // The same line along y: true length, and only points on it.
  element_t *along_y = build.element(ELEMENT_TYPE_LINE2, std::vector<point3>{{0, 3, 0}, {0, 1, 0}});
  EXPECT_DOUBLE_EQ(mesh_line_vol(along_y), 2.0);
  const double on[3] = {0, 2, 0}, beside[3] = {0.5, 2, 0}, beyond[3] = {0, 3 + 1e-12, 0};
  EXPECT_EQ(mesh_point_in_line(along_y, on), 1);
  EXPECT_EQ(mesh_point_in_line(along_y, beside), 0);
  EXPECT_EQ(mesh_point_in_line(along_y, beyond), 0);
}

TEST(ElementGeometry, SolidsAndDegenerateElements) {
  element_builder build;
  // The unit cube as the image of x = (r + 1)/2.
  element_t *cube = build.affine(ELEMENT_TYPE_HEXAHEDRON8, {0.5, 0.5, 0.5}, {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}});
  EXPECT_NEAR(mesh_hexahedron_vol(cube), 1.0, 1e-15);

  // A quadrangle accepts a point on its diagonal.
  element_t *square = build.element(ELEMENT_TYPE_QUADRANGLE4,
                                    std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  const double diagonal[3] = {0.3, 0.3, 0};
  EXPECT_EQ(mesh_point_in_quadrangle(square, diagonal), 1);

  // Four coplanar vertices contain nothing, not even their own centre.
  element_t *flat = build.element(ELEMENT_TYPE_TETRAHEDRON4,
                                  std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  const double centre[3] = {0.5, 0.5, 0};
  EXPECT_EQ(mesh_point_in_tetrahedron(flat, centre), 0);

  // The flatness guard is relative: a tetrahedron of micrometre edges still
  // contains its centroid.
  element_t *tiny = build.element(ELEMENT_TYPE_TETRAHEDRON4,
                                  std::vector<point3>{{0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}, {0, 0, 1e-6}});
  const double tiny_centre[3] = {0.25e-6, 0.25e-6, 0.25e-6};
  EXPECT_EQ(mesh_point_in_tetrahedron(tiny, tiny_centre), 1);
  EXPECT_NEAR(mesh_tetrahedron_vol(tiny), 1e-18 / 6, 1e-32);

  // A measure of exactly 0 is computed again at the next call.
  element_t *collinear = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(mesh_triang_vol(collinear), 0.0);
  const double any[3] = {1, 0, 0};
  EXPECT_EQ(mesh_point_in_triangle(collinear, any), 0);
  collinear->node[2]->x[1] = 1;
  EXPECT_DOUBLE_EQ(mesh_triang_vol(collinear), 0.5);
}

TEST(ElementGeometry, QuadraticElementsUseTheirVertices) {
  element_builder build;
  element_t *tet10 = build.affine(ELEMENT_TYPE_TETRAHEDRON10, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  element_t *tet4 = build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  for (int k = 4; k < 10; k++)
    for (int m = 0; m < 3; m++)
      tet10->node[k]->x[m] += 0.05 * (m + 1) * (k % 2 ? 1 : -1);
  EXPECT_DOUBLE_EQ(mesh_tetrahedron_vol(tet10), mesh_tetrahedron_vol(tet4));
  const double points[][3] = {{0.2, 0.2, 0.2}, {0.49, 0.49, 0.01}, {0.6, 0.6, 0.1}, {-0.01, 0.5, 0.2}};
  for (const auto &p : points)
    EXPECT_EQ(mesh_point_in_tetrahedron(tet10, p), mesh_point_in_tetrahedron(tet4, p));
}
