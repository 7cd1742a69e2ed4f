// The element-type table: one loop over every supported type checks its
// shape functions, derivatives, Gauss rules and extrapolation matrices
// against closed forms.
#include "mesh_test_support.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// Exact integrals of r^a s^b t^c over the reference elements.
double line_integral(int p) { return p % 2 ? 0.0 : 2.0 / (p + 1); }
double triangle_integral(int a, int b) { return factorial(a) * factorial(b) / factorial(a + b + 2); }
double tetrahedron_integral(int a, int b, int c) {
  return factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + 3);
}

enum class domain { point, line, triangle, square, tetrahedron, cube, prism };

domain domain_of(int id) {
  switch (id) {
    case ELEMENT_TYPE_POINT1: return domain::point;
    case ELEMENT_TYPE_LINE2:
    case ELEMENT_TYPE_LINE3: return domain::line;
    case ELEMENT_TYPE_TRIANGLE3:
    case ELEMENT_TYPE_TRIANGLE6: return domain::triangle;
    case ELEMENT_TYPE_QUADRANGLE4:
    case ELEMENT_TYPE_QUADRANGLE8:
    case ELEMENT_TYPE_QUADRANGLE9: return domain::square;
    case ELEMENT_TYPE_TETRAHEDRON4:
    case ELEMENT_TYPE_TETRAHEDRON10: return domain::tetrahedron;
    case ELEMENT_TYPE_PRISM6:
    case ELEMENT_TYPE_PRISM15: return domain::prism;
    default: return domain::cube;
  }
}

double exact_integral(domain where, int a, int b, int c) {
  switch (where) {
    case domain::point: return 1;
    case domain::line: return line_integral(a);
    case domain::triangle: return triangle_integral(a, b);
    case domain::square: return line_integral(a) * line_integral(b);
    case domain::tetrahedron: return tetrahedron_integral(a, b, c);
    case domain::cube: return line_integral(a) * line_integral(b) * line_integral(c);
    case domain::prism: return triangle_integral(a, b) * line_integral(c);
  }
  return 0;
}

// Monomials the full rule must integrate exactly: complete degree for the
// simplex rules, degree per coordinate for the tensor-product rules.
struct exactness {
  int total_degree;     // bound on a + b (+ c on simplices), or -1
  int per_axis_degree;  // bound on each exponent of the tensor directions
};

exactness exactness_of(int id) {
  switch (id) {
    case ELEMENT_TYPE_LINE2:
    case ELEMENT_TYPE_LINE3: return {-1, 3};
    case ELEMENT_TYPE_TRIANGLE3:
    case ELEMENT_TYPE_TRIANGLE6:
    case ELEMENT_TYPE_TETRAHEDRON4:
    case ELEMENT_TYPE_TETRAHEDRON10: return {2, -1};
    case ELEMENT_TYPE_QUADRANGLE9:
    case ELEMENT_TYPE_HEXAHEDRON27: return {-1, 5};
    case ELEMENT_TYPE_PRISM6:
    case ELEMENT_TYPE_PRISM15: return {2, 3};  // triangle degree 2 times line degree 3
    case ELEMENT_TYPE_POINT1: return {0, 0};
    default: return {-1, 3};
  }
}

bool monomial_in_degree(int id, int dim, int a, int b, int c) {
  exactness e = exactness_of(id);
  switch (domain_of(id)) {
    case domain::triangle: return a + b <= e.total_degree;
    case domain::tetrahedron: return a + b + c <= e.total_degree;
    case domain::prism: return a + b <= e.total_degree && c <= e.per_axis_degree;
    default: {
      int exps[3] = {a, b, c};
      for (int m = 0; m < dim; m++)
        if (exps[m] > e.per_axis_degree)
          return false;
      return true;
    }
  }
}

// A random point of the box [-1, 1]^dim: the identities checked there are
// polynomial, so they hold inside and outside the reference element alike.
std::vector<double> random_point(std::mt19937 &random, int dim) {
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<double> r(3, 0.0);
  for (int m = 0; m < dim; m++)
    r[m] = coordinate(random);
  return r;
}

// The shape functions whose values at the Gauss points the extrapolation
// matrix inverts: the first-order family when it maps to the vertices, the
// type itself for quad9, which maps to all its nodes.
int extrapolation_basis(int id) {
  switch (id) {
    case ELEMENT_TYPE_TRIANGLE6: return ELEMENT_TYPE_TRIANGLE3;
    case ELEMENT_TYPE_QUADRANGLE8: return ELEMENT_TYPE_QUADRANGLE4;
    case ELEMENT_TYPE_TETRAHEDRON10: return ELEMENT_TYPE_TETRAHEDRON4;
    default: return id;
  }
}

bool has_extrapolation(int id) {
  switch (id) {
    case ELEMENT_TYPE_TRIANGLE3:
    case ELEMENT_TYPE_TRIANGLE6:
    case ELEMENT_TYPE_QUADRANGLE4:
    case ELEMENT_TYPE_QUADRANGLE8:
    case ELEMENT_TYPE_QUADRANGLE9:
    case ELEMENT_TYPE_TETRAHEDRON4:
    case ELEMENT_TYPE_TETRAHEDRON10: return true;
    default: return false;
  }
}

}  // namespace

TEST(ElementTypeTable, RowsMatchTheGmshNumbering) {
  struct row {
    int id;
    const char *name;
    int dim, order, nodes, vertices, faces, nodes_per_face;
  };
  const row rows[] = {
      {0, "undefined", 0, 0, 0, 0, 0, 0}, {1, "line2", 1, 1, 2, 2, 2, 1},     {2, "triang3", 2, 1, 3, 3, 3, 2},
      {3, "quad4", 2, 1, 4, 4, 4, 2},     {4, "tet4", 3, 1, 4, 4, 4, 3},      {5, "hexa8", 3, 1, 8, 8, 6, 4},
      {6, "prism6", 3, 1, 6, 6, 5, 4},    {7, "pyramid5", 3, 0, 0, 0, 0, 0},  {8, "line3", 1, 2, 3, 2, 2, 1},
      {9, "triang6", 2, 2, 6, 3, 3, 3},   {10, "quad9", 2, 2, 9, 4, 4, 3},    {11, "tet10", 3, 2, 10, 4, 4, 6},
      {12, "hexa27", 3, 2, 27, 8, 6, 9},  {0, "prism18", 0, 0, 0, 0, 0, 0},   {0, "pyramid14", 0, 0, 0, 0, 0, 0},
      {15, "point", 0, 0, 1, 0, 0, 0},    {16, "quad8", 2, 2, 8, 4, 4, 3},    {17, "hexa20", 3, 2, 20, 8, 6, 8},
      {18, "prism15", 3, 2, 15, 6, 5, 8},
  };
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(MESH_ELEMENT_TYPES));
  for (int k = 0; k < MESH_ELEMENT_TYPES; k++) {
    const element_type_t *t = element_type(k);
    SCOPED_TRACE(rows[k].name);
    EXPECT_STREQ(t->name, rows[k].name);
    EXPECT_EQ(t->id, rows[k].id);
    EXPECT_EQ(t->dim, rows[k].dim);
    EXPECT_EQ(t->order, rows[k].order);
    EXPECT_EQ(t->nodes, rows[k].nodes);
    EXPECT_EQ(t->first_order_nodes, rows[k].vertices);
    EXPECT_EQ(t->faces, rows[k].faces);
    EXPECT_EQ(t->nodes_per_face, rows[k].nodes_per_face);
    if (t->nodes == 0) {
      EXPECT_EQ(t->h, nullptr);
    }
  }
  // Building again keeps the same table.
  element_type_t *table = zorvan_mesh.element_type;
  EXPECT_EQ(zorvan_mesh_element_types_init(), 0);
  EXPECT_EQ(zorvan_mesh.element_type, table);
}

TEST(ElementTypeTable, ShapeFunctionsOfEveryType) {
  std::mt19937 random(20261221);
  for (int id : supported_element_types()) {
    element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const int n = t->nodes, dim = t->dim;
    const gauss_t &full = t->gauss[integration_full];

    // Kronecker property at the nodes' own reference coordinates.
    if (dim > 0) {
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          EXPECT_NEAR(t->h(j, t->node_coords[i]), i == j ? 1.0 : 0.0, 1e-14) << "h" << j << " at node " << i;
    }

    // Partition of unity, zero derivative sums and derivatives against
    // central differences of the shape functions (step 1e-6: truncation
    // error below 1e-11 for these polynomials, rounding near 1e-10).
    for (int trial = 0; trial < 20; trial++) {
      std::vector<double> r = random_point(random, dim);
      double sum = 0;
      for (int j = 0; j < n; j++)
        sum += t->h(j, r.data());
      EXPECT_NEAR(sum, 1.0, 1e-13);
      for (int m = 0; m < dim; m++) {
        double derivative_sum = 0;
        for (int j = 0; j < n; j++) {
          double analytic = t->dhdr(j, m, r.data());
          derivative_sum += analytic;
          const double step = 1e-6;
          std::vector<double> plus = r, minus = r;
          plus[m] += step;
          minus[m] -= step;
          double numeric = (t->h(j, plus.data()) - t->h(j, minus.data())) / (2 * step);
          EXPECT_NEAR(analytic, numeric, 1e-8) << "dh" << j << "/dr" << m;
        }
        EXPECT_NEAR(derivative_sum, 0.0, 1e-13);
      }
    }

    // The stored tables at the Gauss points are the functions there.
    for (int q = 0; q < full.n_points; q++) {
      double derivative_sums[3] = {0, 0, 0};
      for (int j = 0; j < n; j++) {
        EXPECT_DOUBLE_EQ(full.h[q][j], t->h(j, full.r[q]));
        for (int m = 0; m < dim; m++) {
          EXPECT_DOUBLE_EQ(gsl_matrix_get(full.dhdr[q], j, m), t->dhdr(j, m, full.r[q]));
          derivative_sums[m] += gsl_matrix_get(full.dhdr[q], j, m);
        }
      }
      for (int m = 0; m < dim; m++)
        EXPECT_NEAR(derivative_sums[m], 0.0, 1e-13);
    }

    // Indices outside the type give 0.
    double origin[3] = {0, 0, 0};
    EXPECT_EQ(t->h(n, origin), 0.0);
    EXPECT_EQ(t->h(-1, origin), 0.0);
    EXPECT_EQ(t->dhdr(0, dim, origin), 0.0);
  }
}

TEST(ElementTypeTable, GaussRulesAreExactToTheirDegree) {
  for (int id : supported_element_types()) {
    element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const gauss_t &full = t->gauss[integration_full];
    const int dim = t->dim;
    const int top = 5;
    int checked = 0;
    for (int a = 0; a <= (dim > 0 ? top : 0); a++)
      for (int b = 0; b <= (dim > 1 ? top : 0); b++)
        for (int c = 0; c <= (dim > 2 ? top : 0); c++) {
          if (!monomial_in_degree(id, dim, a, b, c))
            continue;
          double sum = 0;
          for (int q = 0; q < full.n_points; q++) {
            const double *r = full.r[q];
            double value = full.w[q];
            if (dim > 0)
              value *= std::pow(r[0], a);
            if (dim > 1)
              value *= std::pow(r[1], b);
            if (dim > 2)
              value *= std::pow(r[2], c);
            sum += value;
          }
          // quad9 stores a 15-digit abscissa, so its high powers carry an
          // error of a few 1e-15.
          EXPECT_NEAR(sum, exact_integral(domain_of(id), a, b, c), 1e-13)
              << "r^" << a << " s^" << b << " t^" << c;
          checked++;
        }
    EXPECT_GT(checked, 0);

    // Weights of both rules sum to the reference measure.
    for (int index : {integration_full, integration_reduced}) {
      const gauss_t &rule = t->gauss[index];
      double sum = 0;
      for (int q = 0; q < rule.n_points; q++)
        sum += rule.w[q];
      EXPECT_NEAR(sum, reference_measure(dim, id), 1e-14);
    }
    EXPECT_EQ(t->gauss[integration_reduced].n_points, 1);
    EXPECT_EQ(t->gauss[integration_reduced].extrap, nullptr);
  }
  // The examples quoted for the two own rules.
  const gauss_t &tet = element_type(ELEMENT_TYPE_TETRAHEDRON4)->gauss[integration_full];
  double r2 = 0;
  for (int q = 0; q < 4; q++)
    r2 += tet.w[q] * tet.r[q][0] * tet.r[q][0];
  EXPECT_NEAR(r2, 1.0 / 60.0, 1e-15);
  const gauss_t &hexa27 = element_type(ELEMENT_TYPE_HEXAHEDRON27)->gauss[integration_full];
  double r4s4t4 = 0;
  for (int q = 0; q < 27; q++)
    r4s4t4 += hexa27.w[q] * std::pow(hexa27.r[q][0] * hexa27.r[q][1] * hexa27.r[q][2], 4);
  EXPECT_NEAR(r4s4t4, 8.0 / 125.0, 1e-15);
  EXPECT_DOUBLE_EQ(hexa27.w[13], 512.0 / 729.0);
  EXPECT_DOUBLE_EQ(hexa27.r[1][2], 0.0);  // t varies fastest
}

// The load rule of the second-order lines and surfaces integrates every
// polynomial of degree four (a quadratic load times a quadratic shape
// function): complete degree on the triangle, per axis on lines and squares.
// Every other type has none.
TEST(ElementTypeTable, LoadRulesAreExactToDegreeFour) {
  const int with_rule[] = {ELEMENT_TYPE_LINE3, ELEMENT_TYPE_TRIANGLE6, ELEMENT_TYPE_QUADRANGLE8,
                           ELEMENT_TYPE_QUADRANGLE9};
  for (int id : supported_element_types()) {
    element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const gauss_t &load = t->gauss[integration_load];
    if (std::find(std::begin(with_rule), std::end(with_rule), id) == std::end(with_rule)) {
      EXPECT_EQ(load.n_points, 0);
      continue;
    }
    ASSERT_GT(load.n_points, 0);
    const bool triangle = domain_of(id) == domain::triangle;
    for (int a = 0; a <= 4; a++)
      for (int b = 0; b <= (t->dim > 1 ? 4 : 0); b++) {
        if (triangle && a + b > 4)
          continue;
        double sum = 0;
        for (int q = 0; q < load.n_points; q++)
          sum += load.w[q] * std::pow(load.r[q][0], a) * (t->dim > 1 ? std::pow(load.r[q][1], b) : 1);
        EXPECT_NEAR(sum, exact_integral(domain_of(id), a, b, 0), 1e-15) << "r^" << a << " s^" << b;
      }
    // Its shape tables are the type's own.
    for (int q = 0; q < load.n_points; q++)
      for (int j = 0; j < t->nodes; j++)
        EXPECT_EQ(load.h[q][j], t->h(j, load.r[q]));
  }
}

// The rule a mass or capacity matrix is integrated with (the mass rule, or
// the full rule where the type has none) integrates h_i h_j exactly, which
// makes the reference mass matrix positive definite: checked against the
// closed-form integrals of the monomials of h_i h_j's degree (four for
// second-order types, per axis on tensor products; one more on lines and
// surfaces, whose axisymmetric integrands carry the radius) and by a
// Cholesky factorisation of the matrix itself.
TEST(ElementTypeTable, MassRulesMakePositiveDefiniteExactMassMatrices) {
  for (int id : supported_element_types()) {
    element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const gauss_t &mass = t->gauss[integration_mass];
    const gauss_t &rule = mass.n_points > 0 ? mass : t->gauss[integration_full];
    const int dim = t->dim, n = t->nodes;
    if (mass.n_points > 0) {
      const int degree = dim == 3 ? 4 : 5;
      const domain where = domain_of(id);
      const bool simplex = where == domain::triangle || where == domain::tetrahedron;
      for (int a = 0; a <= degree; a++)
        for (int b = 0; b <= (dim > 1 ? degree : 0); b++)
          for (int c = 0; c <= (dim > 2 ? degree : 0); c++) {
            if (simplex && a + b + c > degree)
              continue;
            if (where == domain::prism && a + b > degree)
              continue;
            double sum = 0;
            for (int q = 0; q < rule.n_points; q++) {
              EXPECT_GT(rule.w[q], 0);
              const double *r = rule.r[q];
              sum += rule.w[q] * std::pow(r[0], a) * (dim > 1 ? std::pow(r[1], b) : 1) *
                     (dim > 2 ? std::pow(r[2], c) : 1);
            }
            const double exact = exact_integral(where, a, b, c);
            EXPECT_NEAR(sum, exact, 4e-15 * std::max(1.0, std::fabs(exact)))
                << "r^" << a << " s^" << b << " t^" << c;
          }
      for (int q = 0; q < mass.n_points; q++)
        for (int j = 0; j < n; j++)
          EXPECT_EQ(mass.h[q][j], t->h(j, mass.r[q]));
    }
    gsl_matrix *M = gsl_matrix_calloc(n, n);
    for (int q = 0; q < rule.n_points; q++)
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          *gsl_matrix_ptr(M, i, j) += rule.w[q] * rule.h[q][i] * rule.h[q][j];
    gsl_error_handler_t *previous = gsl_set_error_handler_off();
    EXPECT_EQ(gsl_linalg_cholesky_decomp1(M), GSL_SUCCESS) << "singular mass matrix";
    gsl_set_error_handler(previous);
    gsl_matrix_free(M);
  }
  // The types whose full rule is too weak for their mass have a rule.
  for (int id : {ELEMENT_TYPE_LINE3, ELEMENT_TYPE_TRIANGLE6, ELEMENT_TYPE_QUADRANGLE8, ELEMENT_TYPE_TETRAHEDRON10,
                 ELEMENT_TYPE_HEXAHEDRON20, ELEMENT_TYPE_PRISM15})
    EXPECT_GT(element_type(id)->gauss[integration_mass].n_points, 0) << element_type(id)->name;
}

TEST(ElementTypeTable, ExtrapolationInvertsEvaluationAtTheGaussPoints) {
  for (int id : supported_element_types()) {
    element_type_t *t = element_type(id);
    SCOPED_TRACE(t->name);
    const gauss_t &full = t->gauss[integration_full];
    if (!has_extrapolation(id)) {
      EXPECT_EQ(full.extrap, nullptr);
      continue;
    }
    ASSERT_NE(full.extrap, nullptr);
    const int V = full.n_points;
    ASSERT_EQ(full.extrap->size1, static_cast<std::size_t>(V));
    ASSERT_EQ(full.extrap->size2, static_cast<std::size_t>(V));
    const element_type_t *basis = element_type(extrapolation_basis(id));
    for (int i = 0; i < V; i++)
      for (int j = 0; j < V; j++) {
        double product = 0;
        for (int q = 0; q < V; q++)
          product += gsl_matrix_get(full.extrap, i, q) * basis->h(j, full.r[q]);
        EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-13) << "(" << i << ", " << j << ")";
      }
  }
  // The closed forms quoted for quad9's matrix: row 0 and the centre row.
  const gsl_matrix *quad9 = element_type(ELEMENT_TYPE_QUADRANGLE9)->gauss[integration_full].extrap;
  EXPECT_NEAR(gsl_matrix_get(quad9, 0, 0), 1.4788305577012366 * 1.4788305577012366, 1e-12);
  EXPECT_NEAR(gsl_matrix_get(quad9, 0, 1), 1.4788305577012366 * 0.18783610896543024, 1e-12);
  EXPECT_NEAR(gsl_matrix_get(quad9, 0, 2), 0.18783610896543024 * 0.18783610896543024, 1e-12);
  for (int q = 0; q < 9; q++)
    EXPECT_NEAR(gsl_matrix_get(quad9, 8, q), q == 8 ? 1.0 : 0.0, 1e-14);
}

TEST(ElementTypeTable, ReferenceGeometry) {
  struct expected_barycenter {
    int id;
    double c[3];
  };
  const expected_barycenter barycenters[] = {
      {ELEMENT_TYPE_LINE2, {0}},           {ELEMENT_TYPE_LINE3, {0}},
      {ELEMENT_TYPE_TRIANGLE3, {1.0 / 3, 1.0 / 3}}, {ELEMENT_TYPE_TRIANGLE6, {1.0 / 3, 1.0 / 3}},
      {ELEMENT_TYPE_QUADRANGLE4, {0, 0}},  {ELEMENT_TYPE_QUADRANGLE8, {0, 0}},
      {ELEMENT_TYPE_QUADRANGLE9, {0, 0}},  {ELEMENT_TYPE_TETRAHEDRON4, {0.25, 0.25, 0.25}},
      {ELEMENT_TYPE_TETRAHEDRON10, {0.25, 0.25, 0.25}}, {ELEMENT_TYPE_HEXAHEDRON8, {0, 0, 0}},
      {ELEMENT_TYPE_HEXAHEDRON20, {0, 0, 0}}, {ELEMENT_TYPE_HEXAHEDRON27, {0, 0, 0}},
      {ELEMENT_TYPE_PRISM6, {1.0 / 3, 1.0 / 3, 0}}, {ELEMENT_TYPE_PRISM15, {1.0 / 3, 1.0 / 3, 0}},
  };
  for (const auto &expected : barycenters) {
    const element_type_t *t = element_type(expected.id);
    SCOPED_TRACE(t->name);
    ASSERT_NE(t->barycenter, nullptr);
    for (int m = 0; m < t->dim; m++)
      EXPECT_NEAR(t->barycenter[m], expected.c[m], 1e-15);
  }

  // line3 keeps node 0 at r = +1.
  EXPECT_EQ(element_type(ELEMENT_TYPE_LINE3)->node_coords[0][0], 1.0);
  EXPECT_EQ(element_type(ELEMENT_TYPE_LINE3)->node_coords[1][0], -1.0);
  // Nodes placed from their parents.
  const element_type_t *hexa27 = element_type(ELEMENT_TYPE_HEXAHEDRON27);
  EXPECT_EQ(hexa27->node_coords[20][2], -1.0);
  EXPECT_EQ(hexa27->node_coords[26][0], 0.0);
  int parents_of_centre = 0;
  for (node_parent_t *p = hexa27->node_parents[26]; p != nullptr; p = p->next)
    EXPECT_EQ(p->index, parents_of_centre++);
  EXPECT_EQ(parents_of_centre, 8);
  EXPECT_EQ(hexa27->node_parents[0], nullptr);
  const element_type_t *prism15 = element_type(ELEMENT_TYPE_PRISM15);
  for (int m = 0; m < 3; m++)
    EXPECT_EQ(prism15->node_coords[8][m], 0.0);

  // The point: one unit-weight point, h = 1, no coordinates.
  const element_type_t *point = element_type(ELEMENT_TYPE_POINT1);
  EXPECT_EQ(point->gauss[integration_full].n_points, 1);
  EXPECT_EQ(point->gauss[integration_full].w[0], 1.0);
  EXPECT_EQ(point->gauss[integration_full].h[0][0], 1.0);
  EXPECT_EQ(point->node_coords, nullptr);
  EXPECT_EQ(point->barycenter, nullptr);
  EXPECT_EQ(point->point_in_element, nullptr);
}
