// Finite-element kernels on affine elements in arbitrary orientation,
// checked against the affine map that built them.
#include "mesh_test_support.h"

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_permutation.h>

#include <cmath>
#include <string>

namespace {

point3 cross(const point3 &a, const point3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const point3 &a, const point3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const point3 &a) { return std::sqrt(dot(a, a)); }

double map_scale(int dim, const std::vector<point3> &axes) {
  switch (dim) {
    case 1: return norm(axes[0]);
    case 2: return norm(cross(axes[0], axes[1]));
    case 3: return std::fabs(dot(axes[0], cross(axes[1], axes[2])));
  }
  return 1;
}

std::vector<std::vector<point3>> orientations(int dim) {
  switch (dim) {
    case 0: return {{}};
    case 1: return {{{2, 0, 0}}, {{-2, 0, 0}}, {{0, 1.5, 0}}, {{0.3, -1.2, 0.7}}};
    case 2:
      return {{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 2}}, {{0.3, 0.4, -1.1}, {-0.9, 0.2, 0.5}}};
    default:
      return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
              {{0, 2, 0}, {1, 0, 0}, {0, 0, 1}},  // mirrored
              {{0.9, 0.2, -0.3}, {-0.4, 1.3, 0.1}, {0.2, 0.3, 2.1}}};
  }
}

// A linear displacement u(x) = grad x + shift for three unknowns.
constexpr double grad[3][3] = {{0.1, -0.3, 0.25}, {0.7, 0.05, -0.2}, {-0.15, 0.4, 0.3}};
constexpr double shift[3] = {1.0, -2.0, 0.5};

double displacement(int g, const double *x) {
  return shift[g] + grad[g][0] * x[0] + grad[g][1] * x[1] + grad[g][2] * x[2];
}

double entry(const gsl_matrix *m, int i, int j) { return gsl_matrix_get(m, i, j); }

std::string last_error() { return zorvan.error.empty() ? std::string() : zorvan.error.back(); }

}  // namespace

TEST(ElementKernels, AffineElementsInArbitraryOrientation) {
  const point3 origin = {0.4, -0.8, 1.3};
  const int G = 3;
  for (int id : supported_element_types()) {
    const element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const int n = t->nodes, d = t->dim, V = t->gauss[integration_full].n_points;
    for (const auto &axes : orientations(d)) {
      element_builder build;
      element_t *e = build.affine(id, origin, axes);
      double weights = 0;
      for (int v = 0; v < V; v++) {
        mesh_compute_integration_weight_at_gauss(e, v);
        mesh_compute_x_at_gauss(e, v);
        mesh_compute_dhdx_at_gauss(e, v);
        mesh_compute_dxdr_at_gauss(e, v);
        mesh_compute_H_at_gauss(e, v, G);
        mesh_compute_B_at_gauss(e, v, G);
        ASSERT_NE(e->x[v], nullptr);
        ASSERT_NE(e->dhdx[v], nullptr);
        ASSERT_NE(e->H[v], nullptr);
        ASSERT_NE(e->B[v], nullptr);
        weights += e->w[v];

        // The Gauss point is the image of its reference point.
        const double *r = t->gauss[integration_full].r[v];
        double x_expected[3] = {origin[0], origin[1], origin[2]};
        for (int m = 0; m < d; m++)
          for (int i = 0; i < 3; i++)
            x_expected[i] += r[m] * axes[m][i];
        for (int i = 0; i < 3; i++)
          EXPECT_NEAR(e->x[v][i], x_expected[i], 1e-14);

        // The Jacobian's determinant is the map's scale; for solids the
        // Jacobian is the map itself.
        EXPECT_NEAR(std::fabs(mesh_determinant(e->dxdr[v])), map_scale(d, axes), 1e-13);
        if (d == 3) {
          for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
              EXPECT_NEAR(entry(e->dxdr[v], i, j), axes[j][i], 1e-14);
        }

        // Gradients of the coordinate functions: the identity for solids,
        // orthonormal axes within the element's line or plane otherwise.
        point3 local_axes[3];
        for (int m = 0; m < d; m++) {
          local_axes[m] = {0, 0, 0};
          for (int k = 0; k < n; k++)
            for (int i = 0; i < 3; i++)
              local_axes[m][i] += entry(e->dhdx[v], k, m) * e->node[k]->x[i];
        }
        for (int m = 0; m < d; m++)
          for (int l = 0; l < d; l++)
            EXPECT_NEAR(dot(local_axes[m], local_axes[l]), m == l ? 1.0 : 0.0, 1e-13);
        if (d == 3) {
          for (int m = 0; m < 3; m++)
            for (int i = 0; i < 3; i++)
              EXPECT_NEAR(local_axes[m][i], m == i ? 1.0 : 0.0, 1e-13);
        } else if (d == 2) {
          for (int m = 0; m < 2; m++)
            EXPECT_NEAR(dot(local_axes[m], cross(axes[0], axes[1])), 0.0, 1e-13);
        } else if (d == 1) {
          EXPECT_NEAR(std::fabs(dot(local_axes[0], axes[0])), norm(axes[0]), 1e-13);
        }

        // H and B applied to the nodal values of a linear displacement give
        // its value at the point and its exact derivatives along the axes.
        ASSERT_EQ(e->H[v]->size1, static_cast<std::size_t>(G));
        ASSERT_EQ(e->H[v]->size2, static_cast<std::size_t>(G * n));
        ASSERT_EQ(e->B[v]->size1, static_cast<std::size_t>(G * d));
        ASSERT_EQ(e->B[v]->size2, static_cast<std::size_t>(G * n));
        std::vector<double> u(G * n);
        for (int k = 0; k < n; k++)
          for (int g = 0; g < G; g++)
            u[G * k + g] = displacement(g, e->node[k]->x);
        for (int g = 0; g < G; g++) {
          double value = 0;
          for (int c = 0; c < G * n; c++)
            value += entry(e->H[v], g, c) * u[c];
          EXPECT_NEAR(value, displacement(g, e->x[v]), 1e-13);
        }
        for (int m = 0; m < d; m++)
          for (int g = 0; g < G; g++) {
            double derivative = 0;
            for (int c = 0; c < G * n; c++)
              derivative += entry(e->B[v], G * m + g, c) * u[c];
            double expected = grad[g][0] * local_axes[m][0] + grad[g][1] * local_axes[m][1] +
                              grad[g][2] * local_axes[m][2];
            EXPECT_NEAR(derivative, expected, 1e-12) << "d u" << g << " / d x" << m;
          }
      }
      double measure = map_scale(d, axes) * reference_measure(d, id);
      EXPECT_NEAR(weights, measure, 1e-13 * measure);
      EXPECT_EQ(mesh_compute_quality(nullptr, e), 0);
      EXPECT_NEAR(e->quality, 1.0, 1e-12);
    }
  }
}

TEST(ElementKernels, ArbitraryPointDerivativesMatchTheGaussCache) {
  const int types[] = {ELEMENT_TYPE_LINE3, ELEMENT_TYPE_TRIANGLE6, ELEMENT_TYPE_QUADRANGLE9,
                       ELEMENT_TYPE_TETRAHEDRON10, ELEMENT_TYPE_PRISM15};
  for (int id : types) {
    const element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    element_builder build;
    std::vector<point3> axes = orientations(t->dim).back();
    element_t *e = build.affine(id, {1, 2, 3}, axes);
    // Curve the element a little so that the Jacobian varies.
    e->node[t->nodes - 1]->x[0] += 0.05;
    gsl_matrix *dhdx = gsl_matrix_alloc(t->nodes, t->dim);
    for (int v = 0; v < t->gauss[integration_full].n_points; v++) {
      mesh_compute_dhdx_at_gauss(e, v);
      mesh_compute_drdx_at_gauss(e, v);
      for (const gsl_matrix *drdx : {static_cast<const gsl_matrix *>(nullptr), static_cast<const gsl_matrix *>(e->drdx[v])}) {
        mesh_compute_dhdx(e, t->gauss[integration_full].r[v], drdx, dhdx);
        for (int k = 0; k < t->nodes; k++)
          for (int m = 0; m < t->dim; m++)
            EXPECT_NEAR(entry(dhdx, k, m), entry(e->dhdx[v], k, m), 1e-12);
      }
    }
    gsl_matrix_free(dhdx);
  }
}

TEST(ElementKernels, LinesAndSurfacesOffTheGlobalFrame) {
  element_builder build;
  // Along y, and the same line along x: Jacobian 1 at both points, weights
  // summing to the length.
  for (const auto &nodes : {std::vector<point3>{{0, 0, 0}, {0, 2, 0}}, std::vector<point3>{{0, 0, 0}, {2, 0, 0}}}) {
    element_t *line = build.element(ELEMENT_TYPE_LINE2, nodes);
    for (int v = 0; v < 2; v++) {
      mesh_compute_dxdr_at_gauss(line, v);
      mesh_compute_integration_weight_at_gauss(line, v);
      EXPECT_DOUBLE_EQ(entry(line->dxdr[v], 0, 0), 1.0);
    }
    EXPECT_DOUBLE_EQ(line->w[0] + line->w[1], 2.0);
  }

  // line3 has node 0 at r = +1: along +x its Jacobian is negative, its
  // weights are not, in either direction.
  for (double direction : {1.0, -1.0}) {
    element_t *line3 =
        build.element(ELEMENT_TYPE_LINE3, std::vector<point3>{{0, 0, 0}, {3 * direction, 0, 0}, {1.5 * direction, 0, 0}});
    double weights = 0;
    for (int v = 0; v < 2; v++) {
      mesh_compute_dxdr_at_gauss(line3, v);
      mesh_compute_integration_weight_at_gauss(line3, v);
      EXPECT_DOUBLE_EQ(entry(line3->dxdr[v], 0, 0), -1.5 * direction);
      EXPECT_GT(line3->w[v], 0);
      weights += line3->w[v];
    }
    EXPECT_DOUBLE_EQ(weights, 3.0);
    mesh_compute_quality(nullptr, line3);
    EXPECT_DOUBLE_EQ(line3->quality, 1.0);
  }

  // Two lines of one straight mesh along y, one with its nodes reversed,
  // differentiate along the same direction.
  element_t *up = build.element(ELEMENT_TYPE_LINE2, std::vector<point3>{{0, 0, 0}, {0, 1, 0}});
  element_t *down = build.element(ELEMENT_TYPE_LINE2, std::vector<point3>{{0, 2, 0}, {0, 1, 0}});
  mesh_compute_dhdx_at_gauss(up, 0);
  mesh_compute_dhdx_at_gauss(down, 0);
  EXPECT_DOUBLE_EQ(entry(up->dhdx[0], 1, 0), 1.0);    // node at larger y
  EXPECT_DOUBLE_EQ(entry(down->dhdx[0], 0, 0), 1.0);  // node at larger y

  // A unit right triangle in the plane x = 0 is measured in its plane.
  element_t *vertical = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  double area = 0;
  for (int v = 0; v < 3; v++) {
    mesh_compute_integration_weight_at_gauss(vertical, v);
    area += vertical->w[v];
  }
  EXPECT_NEAR(area, 0.5, 1e-15);

  // A triangle in the plane z = 5 weighs what it weighs at z = 0.
  element_t *high = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 5}, {2, 0, 5}, {0, 1, 5}});
  element_t *low = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
  for (int v = 0; v < 3; v++) {
    mesh_compute_integration_weight_at_gauss(high, v);
    mesh_compute_integration_weight_at_gauss(low, v);
    EXPECT_DOUBLE_EQ(high->w[v], low->w[v]);
  }
}

// Curved second-order lines and surfaces are weighed by their own map at
// each point: the line3 on the parabola y = x^2 (in the plane z = 1, off
// the global frame) is x = r, y = r^2 exactly, so its weight at r is
// |dx/dr| = sqrt(1 + 4 r^2); the triang6 on the paraboloid z = x^2 + y^2 is
// x = r, y = s, z = r^2 + s^2, weighing sqrt(1 + 4 r^2 + 4 s^2). The plane
// of the vertices would give 1 and sqrt(2)-ish chords instead.
TEST(ElementKernels, CurvedLinesAndSurfacesAreWeighedByTheirMap) {
  element_builder build;
  element_t *arc = build.element(ELEMENT_TYPE_LINE3, std::vector<point3>{{1, 1, 1}, {-1, 1, 1}, {0, 0, 1}});
  const gauss_t &line_rule = arc->type->gauss[integration_full];
  for (int v = 0; v < line_rule.n_points; v++) {
    mesh_compute_integration_weight_at_gauss(arc, v);
    const double r = line_rule.r[v][0];
    EXPECT_NEAR(arc->w[v], line_rule.w[v] * std::sqrt(1 + 4 * r * r), 1e-15) << v;
  }
  std::vector<point3> dome;
  for (const point3 &p : std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}})
    dome.push_back({p[0], p[1], p[0] * p[0] + p[1] * p[1]});
  element_t *patch = build.element(ELEMENT_TYPE_TRIANGLE6, dome);
  const gauss_t &surface_rule = patch->type->gauss[integration_full];
  for (int v = 0; v < surface_rule.n_points; v++) {
    mesh_compute_integration_weight_at_gauss(patch, v);
    const double r = surface_rule.r[v][0], s = surface_rule.r[v][1];
    EXPECT_NEAR(patch->w[v], surface_rule.w[v] * std::sqrt(1 + 4 * r * r + 4 * s * s), 1e-15) << v;
  }

  // The load rule's points carry the same measure, the coordinates of the
  // map and the normal of the tangent plane on the given outward side.
  const double down[3] = {0, 0, -1};
  const gauss_t &load = patch->type->gauss[integration_load];
  for (int q = 0; q < mesh_load_points(patch); q++) {
    mesh_load_point_t point;
    mesh_compute_load_point(patch, q, down, &point);
    const double r = load.r[q][0], s = load.r[q][1], size = std::sqrt(1 + 4 * r * r + 4 * s * s);
    EXPECT_NEAR(point.w, load.w[q] * size, 1e-15);
    EXPECT_NEAR(point.x[2], r * r + s * s, 1e-15);
    // The upward normal of z = x^2 + y^2 is (-2x, -2y, 1) / size.
    EXPECT_NEAR(point.n[0], 2 * r / size, 1e-15);
    EXPECT_NEAR(point.n[1], 2 * s / size, 1e-15);
    EXPECT_NEAR(point.n[2], -1 / size, 1e-15);
  }
  // A line's normal at each point is the outward direction made
  // perpendicular to its tangent there: on the parabola, (2x, -1, 0) / size.
  const double below[3] = {0, -1, 0};
  const gauss_t &line_load = arc->type->gauss[integration_load];
  for (int q = 0; q < mesh_load_points(arc); q++) {
    mesh_load_point_t point;
    mesh_compute_load_point(arc, q, below, &point);
    const double r = line_load.r[q][0], size = std::sqrt(1 + 4 * r * r);
    EXPECT_NEAR(point.n[0], 2 * r / size, 1e-15);
    EXPECT_NEAR(point.n[1], -1 / size, 1e-15);
    EXPECT_NEAR(point.n[2], 0, 1e-15);
  }

  // First-order faces keep the cached full-rule geometry and their one normal.
  element_t *flat = build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 5}, {2, 0, 5}, {0, 1, 5}});
  EXPECT_EQ(mesh_load_points(flat), 3);
  for (int q = 0; q < 3; q++) {
    mesh_load_point_t point;
    mesh_compute_load_point(flat, q, down, &point);
    EXPECT_EQ(point.w, flat->w[q]);
    EXPECT_EQ(point.n[2], -1.0);
  }
}

TEST(ElementKernels, PointElement) {
  element_builder build;
  element_t *point = build.element(ELEMENT_TYPE_POINT1, std::vector<point3>{{1, 2, 3}});
  mesh_compute_dxdr_at_gauss(point, 0);
  mesh_compute_integration_weight_at_gauss(point, 0);
  mesh_compute_x_at_gauss(point, 0);
  EXPECT_EQ(point->dxdr[0]->size1, 0u);
  EXPECT_EQ(point->w[0], 1.0);
  EXPECT_EQ(point->x[0][2], 3.0);
  double n[3];
  EXPECT_EQ(mesh_compute_outward_normal(point, n), -1);
  EXPECT_EQ(last_error(), "trying to compute the outward normal of a point (element 1)");
  mesh_compute_quality(nullptr, point);
  EXPECT_EQ(point->quality, 1.0);
  zorvan.error.clear();
}

TEST(ElementKernels, HAndBLayoutForATetrahedron) {
  element_builder build;
  element_t *tet = build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{2, 0, 0}, {0, 1, 0}, {0, 0, 3}});
  mesh_compute_H_at_gauss(tet, 1, 3);
  mesh_compute_B_at_gauss(tet, 1, 3);
  ASSERT_EQ(tet->H[1]->size1, 3u);
  ASSERT_EQ(tet->H[1]->size2, 12u);
  ASSERT_EQ(tet->B[1]->size1, 9u);
  ASSERT_EQ(tet->B[1]->size2, 12u);
  // dh/dx of the linear tetrahedron: the inverse map's rows.
  const double dhdx[4][3] = {{-0.5, -1, -1.0 / 3}, {0.5, 0, 0}, {0, 1, 0}, {0, 0, 1.0 / 3}};
  const double *h = tet->type->gauss[integration_full].h[1];
  for (int row = 0; row < 9; row++)
    for (int col = 0; col < 12; col++) {
      int m = row / 3, g = row % 3, k = col / 3, unknown = col % 3;
      EXPECT_DOUBLE_EQ(entry(tet->B[1], row, col), unknown == g ? dhdx[k][m] : 0.0);
      if (row < 3) {
        EXPECT_DOUBLE_EQ(entry(tet->H[1], row, col), unknown == row ? h[k] : 0.0);
      }
    }
}

TEST(ElementKernels, SharedMatricesFollowTheElementThatAskedLast) {
  element_builder build;
  element_t *small = build.affine(ELEMENT_TYPE_TETRAHEDRON10, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  element_t *large = build.affine(ELEMENT_TYPE_TETRAHEDRON10, {0, 0, 0}, {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
  mesh_compute_B_at_gauss(small, 0, 3);
  double small_entry = entry(small->B[0], 0, 0);
  mesh_compute_B_at_gauss(large, 0, 3);
  EXPECT_EQ(small->B[0], nullptr);  // no stale view of the other element
  EXPECT_DOUBLE_EQ(entry(large->B[0], 0, 0), small_entry / 2);
  mesh_compute_B_at_gauss(small, 0, 3);
  EXPECT_EQ(large->B[0], nullptr);
  EXPECT_DOUBLE_EQ(entry(small->B[0], 0, 0), small_entry);
  // Another number of unknowns rebuilds the matrix.
  mesh_compute_B_at_gauss(small, 0, 1);
  EXPECT_EQ(small->B[0]->size1, 3u);
  EXPECT_EQ(small->B[0]->size2, 10u);
  // Released caches give the storage up without touching the element later.
  mesh_free_element_caches(small);
  EXPECT_EQ(small->B, nullptr);
  mesh_compute_B_at_gauss(large, 0, 3);
  EXPECT_DOUBLE_EQ(entry(large->B[0], 0, 0), small_entry / 2);
}

TEST(ElementKernels, DenseRoutinesAgainstGsl) {
  const double data[3][9] = {{2.5}, {1, 2, 3, 4.5}, {2, -1, 0.5, 0.3, 3, -2, 1, 0.7, 4}};
  for (int size = 1; size <= 3; size++) {
    gsl_matrix *a = gsl_matrix_alloc(size, size), *lu = gsl_matrix_alloc(size, size);
    gsl_matrix *inverse = gsl_matrix_alloc(size, size), *reference = gsl_matrix_alloc(size, size);
    for (int i = 0; i < size * size; i++)
      a->data[i] = data[size - 1][i];
    gsl_matrix_memcpy(lu, a);
    gsl_permutation *p = gsl_permutation_alloc(size);
    int sign;
    gsl_linalg_LU_decomp(lu, p, &sign);
    EXPECT_NEAR(mesh_determinant(a), gsl_linalg_LU_det(lu, sign), 1e-13);
    gsl_linalg_LU_invert(lu, p, reference);
    mesh_inverse(a, inverse);
    for (int i = 0; i < size * size; i++)
      EXPECT_NEAR(inverse->data[i], reference->data[i], 1e-13);
    gsl_permutation_free(p);
    gsl_matrix_free(a);
    gsl_matrix_free(lu);
    gsl_matrix_free(inverse);
    gsl_matrix_free(reference);
  }
  gsl_matrix empty{};
  EXPECT_EQ(mesh_determinant(&empty), 1.0);

  const double a[3] = {1, 2, 3}, b[3] = {-2, 0.5, 4}, p[3] = {0.3, -1, 2};
  double out[3];
  mesh_subtract(a, b, out);
  EXPECT_EQ(out[0], -3.0);
  EXPECT_DOUBLE_EQ(mesh_cross_dot(a, b, p), dot(cross({1, 2, 3}, {-2, 0.5, 4}), {0.3, -1, 2}));
  EXPECT_DOUBLE_EQ(mesh_subtract_cross_2d(a, b, p), (b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1]));
  EXPECT_DOUBLE_EQ(mesh_subtract_module(a, b), std::sqrt(mesh_subtract_squared_module(a, b)));
  EXPECT_DOUBLE_EQ(mesh_subtract_squared_module2d(a, b), 9 + 2.25);
  EXPECT_DOUBLE_EQ(mesh_subtract_dot(a, b, p), 3 * 0.3 + 1.5 * -1 + -1 * 2);
  const double huge[3] = {1e300, 1e300, 0}, zero[3] = {0, 0, 0};
  EXPECT_DOUBLE_EQ(mesh_subtract_module(huge, zero), std::sqrt(2.0) * 1e300);
  EXPECT_DOUBLE_EQ(mesh_normalized_cross(a, a, out), 0.0);
}

TEST(ElementKernels, Quality) {
  element_builder build;
  auto quality = [](element_t *e) {
    mesh_compute_quality(nullptr, e);
    return e->quality;
  };
  // Affine images score 1 at any size, orientation or node order.
  EXPECT_DOUBLE_EQ(quality(build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})), 1.0);
  EXPECT_DOUBLE_EQ(quality(build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}})), 1.0);
  EXPECT_DOUBLE_EQ(quality(build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}})), 1.0);
  EXPECT_NEAR(quality(build.element(ELEMENT_TYPE_TRIANGLE3, std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}})), 1.0, 1e-15);
  EXPECT_NEAR(quality(build.affine(ELEMENT_TYPE_QUADRANGLE4, {0, 0, 0}, {{1e-3, 0, 0}, {0, 0, 1e-3}})), 1.0, 1e-12);

  // A hexahedron with one vertex pushed towards the centre scores less,
  // and one pushed through the opposite faces folds over.
  element_t *dented = build.affine(ELEMENT_TYPE_HEXAHEDRON8, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  for (int m = 0; m < 3; m++)
    dented->node[6]->x[m] = 0.5;
  double q = quality(dented);
  EXPECT_GT(q, 0.0);
  EXPECT_LT(q, 1.0);
  element_t *folded = build.affine(ELEMENT_TYPE_HEXAHEDRON8, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  for (int m = 0; m < 3; m++)
    folded->node[6]->x[m] = -0.9;
  EXPECT_LT(quality(folded), 0.0);

  // A flat element scores 0, not NaN.
  element_t *flat = build.element(ELEMENT_TYPE_TETRAHEDRON4, std::vector<point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  EXPECT_EQ(quality(flat), 0.0);
}

TEST(ElementKernels, CoordinateVariablesAndTolerance) {
  double values[7] = {0, 0, 0, 0, 0, 0, 0};
  var_t x, y, z, eps;
  x.value = &values[0];
  y.value = &values[1];
  z.value = &values[2];
  eps.value = &values[3];
  // Without the variables nothing is written and eps is 1e-6.
  const double point[3] = {1, 2, 3};
  EXPECT_EQ(mesh_update_coord_vars(point), 0);
  EXPECT_EQ(mesh_eps(), 1e-6);
  zorvan_mesh.var_x = &x;
  zorvan_mesh.var_y = &y;
  zorvan_mesh.var_z = &z;
  zorvan_mesh.var_eps = &eps;
  values[3] = 0.25;
  mesh_update_coord_vars(point);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[2], 3.0);
  EXPECT_EQ(mesh_eps(), 0.25);
  zorvan_mesh.var_x = zorvan_mesh.var_y = zorvan_mesh.var_z = zorvan_mesh.var_eps = nullptr;
}
