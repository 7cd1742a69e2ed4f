// Gauss rules of every family, with the shape functions and their
// derivatives evaluated at the points once, and the matrices that
// extrapolate Gauss-point values to the local nodes.
//
// Each builder fills both rules of the row it is given: the full rule
// (index 0), used by every kernel, and a one-point reduced rule (index 1).
#include "mesh.h"

#include <cmath>
#include <cstdlib>

namespace {

// 1/sqrt(3): the two-point Gauss-Legendre abscissa.
constexpr double gauss2_a = 0.5773502691896258;

gsl_matrix *zeroed_square(int size) { return gsl_matrix_calloc(size, size); }

// Stores point q with up to three coordinates, as many as the rule has.
void store_point(gauss_t *rule, int dims, int q, double w, double r0, double r1 = 0, double r2 = 0) {
  const double r[3] = {r0, r1, r2};
  rule->w[q] = w;
  for (int m = 0; m < dims; m++)
    rule->r[q][m] = r[m];
}

int rule_dims(const element_type_t *type) { return type->dim > 0 ? type->dim : 1; }

// A one-point reduced rule at the reference point c with weight w.
void build_reduced_rule(element_type_t *type, double w, double c0, double c1 = 0, double c2 = 0) {
  gauss_t *rule = &type->gauss[integration_reduced];
  mesh_alloc_gauss(rule, type, 1);
  store_point(rule, rule_dims(type), 0, w, c0, c1, c2);
  mesh_init_shape_at_gauss(rule, type);
}

// Extrapolation for a rule whose points are the type's first V nodes scaled
// by 1/scale: the Lagrange interpolant through the points is then the type's
// own shape function q at the node coordinates times scale.
void fill_extrapolation_by_scaled_nodes(gauss_t *rule, const element_type_t *basis, double scale) {
  int V = rule->n_points;
  rule->extrap = zeroed_square(V);
  for (int i = 0; i < V; i++) {
    double r[3] = {0, 0, 0};
    for (int m = 0; m < basis->dim; m++)
      r[m] = basis->node_coords[i][m] * scale;
    for (int q = 0; q < V; q++)
      gsl_matrix_set(rule->extrap, i, q, basis->h(q, r));
  }
}

}  // namespace

int mesh_alloc_gauss(gauss_t *gauss, element_type_t *element_type, int V) {
  int D = rule_dims(element_type);
  int n = element_type->nodes;
  gauss->n_points = V;
  gauss->w = static_cast<double *>(std::calloc(V, sizeof(double)));
  gauss->r = static_cast<double **>(std::calloc(V, sizeof(double *)));
  gauss->h = static_cast<double **>(std::calloc(V, sizeof(double *)));
  gauss->dhdr = static_cast<gsl_matrix **>(std::calloc(V, sizeof(gsl_matrix *)));
  for (int q = 0; q < V; q++) {
    gauss->r[q] = static_cast<double *>(std::calloc(D, sizeof(double)));
    gauss->h[q] = static_cast<double *>(std::calloc(n, sizeof(double)));
    gauss->dhdr[q] = gsl_matrix_calloc(n, D);
  }
  return 0;
}

int mesh_init_shape_at_gauss(gauss_t *gauss, element_type_t *element_type) {
  for (int q = 0; q < gauss->n_points; q++)
    for (int j = 0; j < element_type->nodes; j++) {
      gauss->h[q][j] = element_type->h(j, gauss->r[q]);
      for (int m = 0; m < element_type->dim; m++)
        gsl_matrix_set(gauss->dhdr[q], j, m, element_type->dhdr(j, m, gauss->r[q]));
    }
  return 0;
}

int mesh_line_gauss2_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 2);
  store_point(rule, 1, 0, 1.0, -gauss2_a);
  store_point(rule, 1, 1, 1.0, +gauss2_a);
  mesh_init_shape_at_gauss(rule, type);
  build_reduced_rule(type, 2.0, 0.0);
  return 0;
}

int mesh_triang_gauss3_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 3);
  store_point(rule, 2, 0, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0);
  store_point(rule, 2, 1, 1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0);
  store_point(rule, 2, 2, 1.0 / 6.0, 1.0 / 6.0, 2.0 / 3.0);
  mesh_init_shape_at_gauss(rule, type);
  // The inverse of the linear shape functions at the three points.
  rule->extrap = zeroed_square(3);
  for (int i = 0; i < 3; i++)
    for (int q = 0; q < 3; q++)
      gsl_matrix_set(rule->extrap, i, q, i == q ? 5.0 / 3.0 : -1.0 / 3.0);
  build_reduced_rule(type, 0.5, 1.0 / 3.0, 1.0 / 3.0);
  return 0;
}

int mesh_quad_gauss4_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 4);
  const double a = gauss2_a;
  store_point(rule, 2, 0, 1.0, -a, -a);
  store_point(rule, 2, 1, 1.0, +a, -a);
  store_point(rule, 2, 2, 1.0, +a, +a);
  store_point(rule, 2, 3, 1.0, -a, +a);
  mesh_init_shape_at_gauss(rule, type);
  // quad4's shape function q at sqrt(3) times vertex i: the bilinear
  // interpolant through the points evaluated at the vertices.
  const double near = 1.0 + std::sqrt(3.0) / 2.0;
  const double far = 1.0 - std::sqrt(3.0) / 2.0;
  rule->extrap = zeroed_square(4);
  for (int i = 0; i < 4; i++)
    for (int q = 0; q < 4; q++) {
      int distance = (q - i + 4) % 4;
      gsl_matrix_set(rule->extrap, i, q, distance == 0 ? near : (distance == 2 ? far : -0.5));
    }
  build_reduced_rule(type, 4.0, 0.0, 0.0);
  return 0;
}

int mesh_quad_gauss9_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 9);
  // This 15-digit abscissa is part of the rule as stored; it differs from
  // sqrt(3/5) in the last digit.
  const double a = 0.774596669241483;
  const double corner = 25.0 / 81.0, side = 40.0 / 81.0, centre = 64.0 / 81.0;
  store_point(rule, 2, 0, corner, -a, -a);
  store_point(rule, 2, 1, corner, +a, -a);
  store_point(rule, 2, 2, corner, +a, +a);
  store_point(rule, 2, 3, corner, -a, +a);
  store_point(rule, 2, 4, side, 0, -a);
  store_point(rule, 2, 5, side, +a, 0);
  store_point(rule, 2, 6, side, 0, +a);
  store_point(rule, 2, 7, side, -a, 0);
  store_point(rule, 2, 8, centre, 0, 0);
  mesh_init_shape_at_gauss(rule, type);
  // The points are the nodes scaled by a, so the Lagrange interpolant through
  // them is quad9's own shape function at r / a.
  fill_extrapolation_by_scaled_nodes(rule, type, 1.0 / a);
  build_reduced_rule(type, 4.0, 0.0, 0.0);
  return 0;
}

int mesh_tet_gauss4_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 4);
  const double alpha = 0.1381966011250105;  // (5 - sqrt 5)/20
  const double beta = 0.5854101966249685;   // (5 + 3 sqrt 5)/20
  store_point(rule, 3, 0, 1.0 / 24.0, alpha, alpha, alpha);
  store_point(rule, 3, 1, 1.0 / 24.0, beta, alpha, alpha);
  store_point(rule, 3, 2, 1.0 / 24.0, alpha, beta, alpha);
  store_point(rule, 3, 3, 1.0 / 24.0, alpha, alpha, beta);
  mesh_init_shape_at_gauss(rule, type);
  const double diagonal = (1.0 + 3.0 * std::sqrt(5.0)) / 4.0;
  const double off_diagonal = (1.0 - std::sqrt(5.0)) / 4.0;
  rule->extrap = zeroed_square(4);
  for (int i = 0; i < 4; i++)
    for (int q = 0; q < 4; q++)
      gsl_matrix_set(rule->extrap, i, q, i == q ? diagonal : off_diagonal);
  build_reduced_rule(type, 1.0 / 6.0, 0.25, 0.25, 0.25);
  return 0;
}

int mesh_hexa_gauss8_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 8);
  const double a = gauss2_a;
  const double signs[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  for (int q = 0; q < 8; q++)
    store_point(rule, 3, q, 1.0, signs[q][0] * a, signs[q][1] * a, signs[q][2] * a);
  mesh_init_shape_at_gauss(rule, type);
  build_reduced_rule(type, 8.0, 0.0, 0.0, 0.0);
  return 0;
}

int mesh_hexa_gauss27_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 27);
  const double a = std::sqrt(3.0 / 5.0);
  const double p[3] = {-a, 0, a};
  const double w[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
  // r varies slowest, t fastest.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++)
        store_point(rule, 3, 9 * i + 3 * j + k, w[i] * w[j] * w[k], p[i], p[j], p[k]);
  mesh_init_shape_at_gauss(rule, type);
  build_reduced_rule(type, 8.0, 0.0, 0.0, 0.0);
  return 0;
}

int mesh_prism_gauss6_init(element_type_t *type) {
  gauss_t *rule = &type->gauss[integration_full];
  mesh_alloc_gauss(rule, type, 6);
  const double a = gauss2_a;
  const double triangle[3][2] = {{1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0}, {1.0 / 6.0, 2.0 / 3.0}};
  for (int q = 0; q < 3; q++) {
    store_point(rule, 3, q, 1.0 / 6.0, triangle[q][0], triangle[q][1], -a);
    store_point(rule, 3, q + 3, 1.0 / 6.0, triangle[q][0], triangle[q][1], +a);
  }
  mesh_init_shape_at_gauss(rule, type);
  // Reduced: the centroid of the triangle at mid-height, weight of the whole
  // reference prism (area 1/2 times height 2).
  build_reduced_rule(type, 1.0, 1.0 / 3.0, 1.0 / 3.0, 0.0);
  return 0;
}

int mesh_point_gauss1_init(element_type_t *type) {
  for (int index : {integration_full, integration_reduced}) {
    gauss_t *rule = &type->gauss[index];
    mesh_alloc_gauss(rule, type, 1);
    store_point(rule, 1, 0, 1.0, 0.0);
    mesh_init_shape_at_gauss(rule, type);
  }
  return 0;
}

// The load rule: a quadratic load times a quadratic shape function is a
// polynomial of degree four on a flat face, which the three-point line rule
// (degree five), the six-point triangle rule (degree four) and the 3 x 3
// quadrangle rule integrate exactly; the full rules of these types stop at
// degree two or three.
int mesh_load_rule_init(element_type_t *type) {
  if (type->order != 2 || (type->dim != 1 && type->dim != 2))
    return 0;
  gauss_t *rule = &type->gauss[integration_load];
  const double a = std::sqrt(3.0 / 5.0);
  const double p[3] = {-a, 0, a};
  const double w[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
  if (type->dim == 1) {
    mesh_alloc_gauss(rule, type, 3);
    for (int q = 0; q < 3; q++)
      store_point(rule, 1, q, w[q], p[q]);
  } else if (type->first_order_nodes == 3) {
    // The symmetric six-point rule of degree four: two orbits of points
    // (b, b, 1 - 2b) in area coordinates, weights for the area 1/2.
    const double b[2] = {0.44594849091596488632, 0.09157621350977074346};
    const double weight[2] = {0.22338158967801146570 / 2, 0.10995174365532186764 / 2};
    mesh_alloc_gauss(rule, type, 6);
    for (int orbit = 0; orbit < 2; orbit++) {
      const double c = 1 - 2 * b[orbit];
      store_point(rule, 2, 3 * orbit + 0, weight[orbit], b[orbit], b[orbit]);
      store_point(rule, 2, 3 * orbit + 1, weight[orbit], c, b[orbit]);
      store_point(rule, 2, 3 * orbit + 2, weight[orbit], b[orbit], c);
    }
  } else {
    mesh_alloc_gauss(rule, type, 9);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        store_point(rule, 2, 3 * i + j, w[i] * w[j], p[i], p[j]);
  }
  mesh_init_shape_at_gauss(rule, type);
  return 0;
}

namespace {

// Three-point Gauss-Legendre on [-1, 1]: exact to degree five.
const double legendre3_point[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
const double legendre3_weight[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};

// The seven-point triangle rule of degree five: the centroid and two orbits
// (a, a, 1 - 2a) with a = (6 -+ sqrt 15) / 21, weights for the area 1/2.
struct triangle_point {
  double r, s, w;
};
void triangle7(triangle_point out[7]) {
  const double root = std::sqrt(15.0);
  const double a[2] = {(6 - root) / 21, (6 + root) / 21};
  const double w[2] = {(155 - root) / 2400, (155 + root) / 2400};
  out[0] = {1.0 / 3.0, 1.0 / 3.0, 9.0 / 80.0};
  for (int orbit = 0; orbit < 2; orbit++) {
    const double b = 1 - 2 * a[orbit];
    out[1 + 3 * orbit] = {a[orbit], a[orbit], w[orbit]};
    out[2 + 3 * orbit] = {b, a[orbit], w[orbit]};
    out[3 + 3 * orbit] = {a[orbit], b, w[orbit]};
  }
}

// The six-point triangle rule of degree four, as the load rule stores it.
void triangle6(triangle_point out[6]) {
  const double b[2] = {0.44594849091596488632, 0.09157621350977074346};
  const double weight[2] = {0.22338158967801146570 / 2, 0.10995174365532186764 / 2};
  for (int orbit = 0; orbit < 2; orbit++) {
    const double c = 1 - 2 * b[orbit];
    out[3 * orbit + 0] = {b[orbit], b[orbit], weight[orbit]};
    out[3 * orbit + 1] = {c, b[orbit], weight[orbit]};
    out[3 * orbit + 2] = {b[orbit], c, weight[orbit]};
  }
}

// The fourteen-point tetrahedron rule of degree five, all weights positive:
// two orbits of four points (a, a, a, 1 - 3a) and one of six (a, a, 1/2 - a,
// 1/2 - a) in volume coordinates, weights for the volume 1/6.
int tetrahedron14(gauss_t *rule) {
  const double four_a[2] = {0.09273525031089119, 0.3108859192633006};
  const double four_w[2] = {0.012248840519393654, 0.01878132095300265};
  const double six_a = 0.4544962958743504, six_w = 0.007091003462846905;
  int q = 0;
  for (int orbit = 0; orbit < 2; orbit++) {
    const double a = four_a[orbit], b = 1 - 3 * a;
    const double lambda[4][4] = {{a, a, a, b}, {b, a, a, a}, {a, b, a, a}, {a, a, b, a}};
    for (const auto &l : lambda)
      store_point(rule, 3, q++, four_w[orbit], l[0], l[1], l[2]);
  }
  const double a = six_a, b = 0.5 - six_a;
  const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto &pair : pairs) {
    double l[4] = {b, b, b, b};
    l[pair[0]] = l[pair[1]] = a;
    store_point(rule, 3, q++, six_w, l[0], l[1], l[2]);
  }
  return q;
}

}  // namespace

// A quadratic shape function is of degree two in each coordinate (complete
// degree two on simplices), so h_i h_j is of degree four, and five times a
// coordinate: the three-point line, the seven-point triangle, the 3 x 3
// quadrangle and 3 x 3 x 3 hexahedron, the fourteen-point tetrahedron
// (degree five; the positive rules of degree four have as many points) and
// the six-point triangle times the three-point line for the prism. The full
// rules of quad9 and hexa27 are 3 x 3 (x 3) already.
int mesh_mass_rule_init(element_type_t *type) {
  if (type->order != 2 || type->id == ELEMENT_TYPE_QUADRANGLE9 || type->id == ELEMENT_TYPE_HEXAHEDRON27)
    return 0;
  gauss_t *rule = &type->gauss[integration_mass];
  const double *p = legendre3_point, *w = legendre3_weight;
  if (type->dim == 1) {
    mesh_alloc_gauss(rule, type, 3);
    for (int q = 0; q < 3; q++)
      store_point(rule, 1, q, w[q], p[q]);
  } else if (type->dim == 2 && type->first_order_nodes == 3) {
    triangle_point points[7];
    triangle7(points);
    mesh_alloc_gauss(rule, type, 7);
    for (int q = 0; q < 7; q++)
      store_point(rule, 2, q, points[q].w, points[q].r, points[q].s);
  } else if (type->dim == 2) {
    mesh_alloc_gauss(rule, type, 9);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        store_point(rule, 2, 3 * i + j, w[i] * w[j], p[i], p[j]);
  } else if (type->first_order_nodes == 4) {
    mesh_alloc_gauss(rule, type, 14);
    tetrahedron14(rule);
  } else if (type->first_order_nodes == 8) {
    mesh_alloc_gauss(rule, type, 27);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++)
          store_point(rule, 3, 9 * i + 3 * j + k, w[i] * w[j] * w[k], p[i], p[j], p[k]);
  } else if (type->first_order_nodes == 6) {
    triangle_point points[6];
    triangle6(points);
    mesh_alloc_gauss(rule, type, 18);
    for (int k = 0; k < 3; k++)
      for (int q = 0; q < 6; q++)
        store_point(rule, 3, 6 * k + q, points[q].w * w[k], points[q].r, points[q].s, p[k]);
  } else {
    return 0;
  }
  mesh_init_shape_at_gauss(rule, type);
  return 0;
}
