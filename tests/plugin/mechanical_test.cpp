// Elasticity at element level: constitutive matrices, the stiffness of one
// element against the strain energy of exact linear fields and rigid-body
// motions, thermal and body loads, natural conditions and nodal stresses.
#include "plugin_test_support.h"

#include "../mesh/mesh_test_support.h"

#include <cmath>

namespace {

class Mechanical : public PluginTest {
 protected:
  void TearDown() override {
    release_elemental();
    PluginTest::TearDown();
  }

  static void release_elemental() {
    if (vexa.Ki != nullptr) gsl_matrix_free(vexa.Ki);
    if (vexa.Mi != nullptr) gsl_matrix_free(vexa.Mi);
    if (vexa.bi != nullptr) gsl_vector_free(vexa.bi);
    if (vexa.Nb != nullptr) gsl_vector_free(vexa.Nb);
    vexa.Ki = vexa.Mi = nullptr;
    vexa.bi = vexa.Nb = nullptr;
  }

  static void allocate_elemental(int nodes) {
    release_elemental();
    const int size = nodes * vexa.dofs;
    vexa.Ki = gsl_matrix_calloc(size, size);
    vexa.Mi = gsl_matrix_calloc(size, size);
    vexa.bi = gsl_vector_calloc(size);
    vexa.Nb = gsl_vector_calloc(vexa.dofs);
  }

  static void define(const char *name, double value) {
    var_t *v = zorvan_get_or_define_variable_ptr(name);
    ASSERT_NE(v, nullptr);
    *v->value = value;
  }

  // A framework line such as a function definition.
  static void framework_line(const std::string &line) {
    zorvan.line = line;
    std::string copy = line;
    ASSERT_EQ(zorvan_parse_line(copy.data()), 0) << errors();
  }

  // Every Gauss point of one bulk element into Ki, Mi and bi.
  static int build(element_t *element) {
    allocate_elemental(element->type->nodes);
    for (int q = 0; q < element->type->gauss[integration_full].n_points; q++)
      if (vexa_break_build_element(element, q) != 0)
        return -1;
    return 0;
  }
};

double max_abs_K_times(const gsl_matrix *K, const std::vector<double> &u) {
  double worst = 0;
  for (std::size_t i = 0; i < u.size(); i++) {
    double sum = 0;
    for (std::size_t j = 0; j < u.size(); j++)
      sum += gsl_matrix_get(K, i, j) * u[j];
    worst = std::max(worst, std::fabs(sum));
  }
  return worst;
}

double max_abs_entry(const gsl_matrix *K) {
  double worst = 0;
  for (std::size_t i = 0; i < K->size1; i++)
    for (std::size_t j = 0; j < K->size2; j++)
      worst = std::max(worst, std::fabs(gsl_matrix_get(K, i, j)));
  return worst;
}

// ---------------------------------------------------------------------------
// Constitutive matrix
// ---------------------------------------------------------------------------

TEST_F(Mechanical, ConstitutiveMatrixOfEachKind) {
  const double E = 210, nu = 0.3;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  struct kind_case {
    int kind;
    int size;
    std::vector<double> expected;  // row-major
  };
  const double l2m = lambda + 2 * mu, Ep = E / (1 - nu * nu);
  const kind_case cases[] = {
      {kind_full, 6, {l2m, lambda, lambda, 0, 0, 0, lambda, l2m, lambda, 0, 0, 0, lambda, lambda, l2m, 0, 0, 0,
                      0, 0, 0, mu, 0, 0, 0, 0, 0, 0, mu, 0, 0, 0, 0, 0, 0, mu}},
      {kind_axisymmetric, 4, {l2m, lambda, lambda, 0, lambda, l2m, lambda, 0, lambda, lambda, l2m, 0, 0, 0, 0, mu}},
      {kind_plane_strain, 3, {l2m, lambda, 0, lambda, l2m, 0, 0, 0, mu}},
      {kind_plane_stress, 3, {Ep, nu * Ep, 0, nu * Ep, Ep, 0, 0, 0, 0.5 * Ep * (1 - nu)}},
  };
  for (const kind_case &c : cases) {
    SCOPED_TRACE(c.kind);
    vexa.problem_kind = c.kind;
    gsl_matrix *C = gsl_matrix_calloc(c.size, c.size);
    EXPECT_EQ(vexa_break_compute_C(C, E, nu), 0);
    for (int i = 0; i < c.size * c.size; i++)
      EXPECT_NEAR(C->data[i], c.expected[i], 1e-12 * E) << i;
    gsl_matrix_free(C);
  }
  // Plane stress with E = 1 and nu = 0 is diag(1, 1, 1/2).
  vexa.problem_kind = kind_plane_stress;
  gsl_matrix *C = gsl_matrix_calloc(3, 3);
  vexa_break_compute_C(C, 1, 0);
  EXPECT_EQ(gsl_matrix_get(C, 0, 0), 1);
  EXPECT_EQ(gsl_matrix_get(C, 1, 1), 1);
  EXPECT_EQ(gsl_matrix_get(C, 2, 2), 0.5);
  EXPECT_EQ(gsl_matrix_get(C, 0, 1), 0);
  gsl_matrix_free(C);
}

// ---------------------------------------------------------------------------
// Material checks
// ---------------------------------------------------------------------------

TEST_F(Mechanical, UniformMaterialIsCheckedAtTheFirstElement) {
  struct material_case {
    double E, nu;
    const char *error;  // "" when accepted
  };
  const material_case cases[] = {
      {100, 0.499, ""},
      {100, 0.4991, "nu is too close to 1/2 (0.4991, at most 0.499 is accepted)"},
      {100, 0.5, "nu is 1/2, which is incompressible (at most 0.499 is accepted)"},
      {100, 0.6, "nu is greater than 1/2 (0.6)"},
      {100, -0.1, "nu is negative (-0.1)"},
      {0, 0.3, "E is not positive (0)"},
      {-5, 0.3, "E is not positive (-5)"},
  };
  for (const material_case &c : cases) {
    SCOPED_TRACE(c.error);
    reset();
    SetUp();
    memory_mesh mesh(3);
    element_t *e = single_element(mesh, ELEMENT_TYPE_TETRAHEDRON4, 3);
    ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
    define("E", c.E);
    define("nu", c.nu);
    EXPECT_EQ(build(e), *c.error ? -1 : 0);
    EXPECT_EQ(errors(), c.error);
    release_elemental();
  }
}

TEST_F(Mechanical, MissingPropertiesAreNamed) {
  struct missing_case {
    const char *problem;
    std::vector<const char *> defined;
    const char *error;
  };
  const missing_case cases[] = {
      {"VEXA_PROBLEM mechanical", {"nu"}, "cannot find Young modulus 'E'"},
      {"VEXA_PROBLEM mechanical", {"E"}, "cannot find Poisson coefficient 'nu'"},
      {"VEXA_PROBLEM modal", {"E", "nu"}, "cannot find density 'rho'"},
  };
  for (const missing_case &c : cases) {
    SCOPED_TRACE(c.error);
    reset();
    SetUp();
    memory_mesh mesh(3);
    element_t *e = single_element(mesh, ELEMENT_TYPE_TETRAHEDRON4, 3);
    ASSERT_EQ(parse(c.problem), 0) << errors();
    for (const char *name : c.defined)
      define(name, std::string(name) == "E" ? 100 : 0.3);
    EXPECT_EQ(build(e), -1);
    EXPECT_EQ(errors(), c.error);
    release_elemental();
  }
}

TEST_F(Mechanical, PointwiseMaterialOutOfRangeNamesTheGroup) {
  struct pointwise_case {
    const char *E, *nu, *error;
  };
  const pointwise_case cases[] = {
      {"E(x,y,z) := 0*x", "nu(x,y,z) := 0.3", "E is not positive (0) in physical group 'steel'"},
      {"E(x,y,z) := 100", "nu(x,y,z) := 0.5",
       "nu is 1/2, which is incompressible (at most 0.499 is accepted) in physical group 'steel'"},
      // The same range as for uniform values: a point-wise nu is no looser.
      {"E(x,y,z) := 100", "nu(x,y,z) := 0.4995",
       "nu is too close to 1/2 (0.4995, at most 0.499 is accepted) in physical group 'steel'"},
      {"E(x,y,z) := 100", "nu(x,y,z) := -0.2", "nu is negative (-0.2) in physical group 'steel'"},
  };
  for (const pointwise_case &c : cases) {
    SCOPED_TRACE(c.error);
    reset();
    SetUp();
    memory_mesh mesh(3);
    element_t *e = single_element(mesh, ELEMENT_TYPE_TETRAHEDRON4, 3, "steel");
    ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
    framework_line(c.E);
    framework_line(c.nu);
    EXPECT_EQ(build(e), -1);
    EXPECT_EQ(errors(), c.error);
    for (double v : std::vector<double>(vexa.Ki->data, vexa.Ki->data + vexa.Ki->size1 * vexa.Ki->tda))
      EXPECT_TRUE(std::isfinite(v));
    release_elemental();
  }
}

// ---------------------------------------------------------------------------
// Element stiffness
// ---------------------------------------------------------------------------

// For a linear displacement field the element represents exactly, u^T K u
// is twice the strain energy eps^T C eps V / 2, whatever the element; a
// rigid-body motion costs no energy at all.
TEST_F(Mechanical, SolidElementsStoreTheExactEnergyOfLinearFields) {
  const int types[] = {ELEMENT_TYPE_TETRAHEDRON4, ELEMENT_TYPE_TETRAHEDRON10, ELEMENT_TYPE_HEXAHEDRON8,
                       ELEMENT_TYPE_HEXAHEDRON20, ELEMENT_TYPE_HEXAHEDRON27, ELEMENT_TYPE_PRISM6};
  // Displacement gradient of the test field.
  const double g[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {-4e-4, 3e-4, 7e-4}};
  const double E = 200e3, nu = 0.3;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  double eps[3][3], trace = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      eps[i][j] = 0.5 * (g[i][j] + g[j][i]);
  for (int i = 0; i < 3; i++)
    trace += eps[i][i];
  double density = 0.5 * lambda * trace * trace;  // energy per unit volume
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      density += mu * eps[i][j] * eps[i][j];

  for (int type : types) {
    SCOPED_TRACE(type);
    reset();
    SetUp();
    memory_mesh mesh(3);
    element_t *e = single_element(mesh, type, 3);
    ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
    define("E", E);
    define("nu", nu);
    ASSERT_EQ(build(e), 0) << errors();
    const double volume = mapped_det(3) * reference_measure(3, type);
    const int n = e->type->nodes;
    std::vector<double> u(3 * n), rigid(3 * n);
    for (int k = 0; k < n; k++)
      for (int a = 0; a < 3; a++) {
        u[3 * k + a] = 0;
        for (int b = 0; b < 3; b++)
          u[3 * k + a] += g[a][b] * e->node[k]->x[b];
      }
    EXPECT_NEAR(0.5 * quadratic_form(vexa.Ki, u), density * volume, 1e-10 * density * volume);

    // A translation plus a small rotation about an arbitrary centre.
    const double w[3] = {0.3, -0.2, 0.5}, c[3] = {1, 2, 3}, t[3] = {0.1, 0.2, -0.3};
    for (int k = 0; k < n; k++) {
      const double *x = e->node[k]->x;
      const double d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
      rigid[3 * k + 0] = t[0] + w[1] * d[2] - w[2] * d[1];
      rigid[3 * k + 1] = t[1] + w[2] * d[0] - w[0] * d[2];
      rigid[3 * k + 2] = t[2] + w[0] * d[1] - w[1] * d[0];
    }
    EXPECT_LT(max_abs_K_times(vexa.Ki, rigid), 1e-11 * max_abs_entry(vexa.Ki));
    // Symmetric.
    for (int i = 0; i < 3 * n; i++)
      for (int j = 0; j < i; j++)
        EXPECT_NEAR(gsl_matrix_get(vexa.Ki, i, j), gsl_matrix_get(vexa.Ki, j, i), 1e-12 * max_abs_entry(vexa.Ki));
    release_elemental();
  }
}

TEST_F(Mechanical, PlaneAndAxisymmetricElementsStoreTheExactEnergyOfLinearFields) {
  const double E = 70e3, nu = 0.25;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const double a = 1e-3, b = -4e-4, c = 3e-4, d = 6e-4;  // u = a x + c y, v = d x + b y
  struct plane_case {
    const char *problem;
    int type;
  };
  const plane_case cases[] = {
      {"VEXA_PROBLEM PLANE_STRESS", ELEMENT_TYPE_TRIANGLE3},  {"VEXA_PROBLEM PLANE_STRESS", ELEMENT_TYPE_QUADRANGLE8},
      {"VEXA_PROBLEM PLANE_STRAIN", ELEMENT_TYPE_QUADRANGLE4}, {"VEXA_PROBLEM PLANE_STRAIN", ELEMENT_TYPE_TRIANGLE6},
      {"VEXA_PROBLEM AXISYMMETRIC", ELEMENT_TYPE_QUADRANGLE4}, {"VEXA_PROBLEM AXISYMMETRIC", ELEMENT_TYPE_TRIANGLE6},
  };
  for (const plane_case &pc : cases) {
    SCOPED_TRACE(std::string(pc.problem) + " " + std::to_string(pc.type));
    reset();
    SetUp();
    memory_mesh mesh(2);
    element_t *e = single_element(mesh, pc.type, 2);
    ASSERT_EQ(parse(pc.problem), 0) << errors();
    define("E", E);
    define("nu", nu);
    ASSERT_EQ(build(e), 0) << errors();
    const int n = e->type->nodes;
    std::vector<double> u(2 * n);
    for (int k = 0; k < n; k++) {
      const double *x = e->node[k]->x;
      u[2 * k] = a * x[0] + (vexa.problem_kind == kind_axisymmetric ? 0 : c * x[1]);
      u[2 * k + 1] = (vexa.problem_kind == kind_axisymmetric ? 0 : d * x[0]) + b * x[1];
    }
    // Expected energy: plane stress and strain from their reduced laws; the
    // axisymmetric field u = a r, v = b y has hoop strain a and energy per
    // radian weighted by r, whose integral is the area times the centroid's r.
    double expected = 0;
    const double area = mapped_det(2) * reference_measure(2, pc.type);
    if (vexa.problem_kind == kind_axisymmetric) {
      const double e3[3] = {a, b, a};
      double density = 0.5 * lambda * (2 * a + b) * (2 * a + b);
      for (double s : e3)
        density += mu * s * s;
      double centroid_r = 0;
      for (int k = 0; k < e->type->first_order_nodes; k++)
        centroid_r += e->node[k]->x[0] / e->type->first_order_nodes;
      expected = density * area * centroid_r;
    } else {
      const double gxy = c + d;
      const double Ep = E / (1 - nu * nu);
      double density;
      if (vexa.problem_kind == kind_plane_stress)
        density = 0.5 * (Ep * a * a + 2 * nu * Ep * a * b + Ep * b * b + 0.5 * Ep * (1 - nu) * gxy * gxy);
      else
        density = 0.5 * lambda * (a + b) * (a + b) + mu * (a * a + b * b + 0.5 * gxy * gxy);
      expected = density * area;
    }
    EXPECT_NEAR(0.5 * quadratic_form(vexa.Ki, u), expected, 1e-10 * expected);
    release_elemental();
  }
}

TEST_F(Mechanical, AxisymmetricHoopTermFollowsTheAxis) {
  for (const char *axis : {"y", "x"}) {
    SCOPED_TRACE(axis);
    reset();
    SetUp();
    memory_mesh mesh(2);
    element_t *e = single_element(mesh, ELEMENT_TYPE_QUADRANGLE4, 2);
    ASSERT_EQ(parse(std::string("VEXA_PROBLEM AXISYMMETRIC SYMMETRY_AXIS ") + axis), 0) << errors();
    define("E", 1);
    define("nu", 0);
    ASSERT_EQ(build(e), 0) << errors();
    // A uniform radial motion stretches the hoop only: u = 1 about y, v = 1
    // about x; the energy is the integral of (mu hoop^2) r dA = mu * int dA / r.
    const int n = e->type->nodes;
    const int radial = *axis == 'y' ? 0 : 1;
    std::vector<double> u(2 * n, 0);
    for (int k = 0; k < n; k++)
      u[2 * k + radial] = 1;
    double integral = 0;  // of 1/r dA by the element's own rule
    for (int q = 0; q < e->type->gauss[integration_full].n_points; q++)
      integral += e->w[q] / e->x[q][radial];
    EXPECT_NEAR(0.5 * quadratic_form(vexa.Ki, u), 0.5 * integral, 1e-12);
    release_elemental();
  }
}

// ---------------------------------------------------------------------------
// Loads of the element build
// ---------------------------------------------------------------------------

// A free thermal expansion is a displacement field the element represents
// exactly: the thermal load must equal K times it, so that solving gives it
// back with zero stress.
TEST_F(Mechanical, ThermalLoadIsTheStiffnessTimesTheFreeExpansion) {
  const double E = 200e3, nu = 0.3, alpha = 1.2e-5, T = 120, T_ref = 20;
  struct thermal_case {
    const char *problem;
    int dimensions, type;
    double stretch;  // free expansion u = stretch * alpha * dT * x
  };
  const thermal_case cases[] = {
      {"VEXA_PROBLEM mechanical", 3, ELEMENT_TYPE_TETRAHEDRON10, 1},
      {"VEXA_PROBLEM PLANE_STRESS", 2, ELEMENT_TYPE_QUADRANGLE4, 1},
      {"VEXA_PROBLEM PLANE_STRAIN", 2, ELEMENT_TYPE_TRIANGLE6, 1 + nu},
      {"VEXA_PROBLEM AXISYMMETRIC", 2, ELEMENT_TYPE_QUADRANGLE8, 1},
  };
  for (const thermal_case &c : cases) {
    SCOPED_TRACE(c.problem);
    reset();
    SetUp();
    memory_mesh mesh(c.dimensions);
    element_t *e = single_element(mesh, c.type, c.dimensions);
    ASSERT_EQ(parse(c.problem), 0) << errors();
    define("E", E);
    define("nu", nu);
    define("alpha", alpha);
    define("T", T);
    define("T0", T_ref);
    ASSERT_EQ(build(e), 0) << errors();
    const int n = e->type->nodes, G = vexa.dofs;
    std::vector<double> u(G * n);
    for (int k = 0; k < n; k++)
      for (int g = 0; g < G; g++)
        u[G * k + g] = c.stretch * alpha * (T - T_ref) * e->node[k]->x[g];
    double scale = 0;
    for (int i = 0; i < G * n; i++)
      scale = std::max(scale, std::fabs(gsl_vector_get(vexa.bi, i)));
    ASSERT_GT(scale, 0);
    for (int i = 0; i < G * n; i++) {
      double Ku = 0;
      for (int j = 0; j < G * n; j++)
        Ku += gsl_matrix_get(vexa.Ki, i, j) * u[j];
      EXPECT_NEAR(gsl_vector_get(vexa.bi, i), Ku, 1e-10 * scale) << i;
    }
    release_elemental();
  }
}

TEST_F(Mechanical, ThermalLoadNeedsANonZeroAlphaAndDefaultsT0ToZero) {
  memory_mesh mesh(3);
  element_t *e = single_element(mesh, ELEMENT_TYPE_HEXAHEDRON8, 3);
  ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
  define("E", 100);
  define("nu", 0.3);
  framework_line("alpha(x,y,z) := 0*x");
  define("T", 50);
  ASSERT_EQ(build(e), 0) << errors();
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(gsl_vector_get(vexa.bi, i), 0);
  EXPECT_EQ(T0, 0);
}

TEST_F(Mechanical, BodyForcesAddUpToTheirResultant) {
  struct body_case {
    const char *problem;
    int dimensions, type;
  };
  const body_case cases[] = {
      {"VEXA_PROBLEM mechanical", 3, ELEMENT_TYPE_TETRAHEDRON10},
      {"VEXA_PROBLEM PLANE_STRESS", 2, ELEMENT_TYPE_QUADRANGLE9},
      {"VEXA_PROBLEM AXISYMMETRIC", 2, ELEMENT_TYPE_TRIANGLE3},
  };
  for (const body_case &c : cases) {
    SCOPED_TRACE(c.problem);
    reset();
    SetUp();
    memory_mesh mesh(c.dimensions);
    element_t *e = single_element(mesh, c.type, c.dimensions);
    ASSERT_EQ(parse(c.problem), 0) << errors();
    define("E", 100);
    define("nu", 0.3);
    // fy varies in space: its resultant is the integral of 2 + x.
    framework_line(c.dimensions == 3 ? "fy(x,y,z) := 2 + x" : "fy(x,y) := 2 + x");
    define("fz", 7);  // ignored with two unknowns
    ASSERT_EQ(build(e), 0) << errors();
    double expected = 0;  // the same integral by the element's own rule
    for (int q = 0; q < e->type->gauss[integration_full].n_points; q++)
      expected += e->w[q] * (2 + e->x[q][0]) * (vexa.problem_kind == kind_axisymmetric ? e->x[q][0] : 1);
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < e->type->nodes; k++)
      for (int g = 0; g < vexa.dofs; g++)
        sum[g] += gsl_vector_get(vexa.bi, vexa.dofs * k + g);
    EXPECT_NEAR(sum[0], 0, 1e-12);
    EXPECT_NEAR(sum[1], expected, 1e-12 * expected);
    if (vexa.dofs == 3) {
      EXPECT_NEAR(sum[2], 7 * mapped_det(3) * reference_measure(3, c.type), 1e-10);
    }
    release_elemental();
  }
}

TEST_F(Mechanical, ModalProblemsBuildMassAndIgnoreBodyForces) {
  memory_mesh mesh(3);
  element_t *e = single_element(mesh, ELEMENT_TYPE_TETRAHEDRON4, 3);
  ASSERT_EQ(parse("VEXA_PROBLEM modal"), 0) << errors();
  vexa.has_mass = 1;
  define("E", 100);
  define("nu", 0.3);
  define("rho", 7.8);
  define("fx", 1);
  ASSERT_EQ(build(e), 0) << errors();
  // Total mass per direction: 1^T M 1 over the u entries is rho V.
  double mass = 0, load = 0;
  for (int i = 0; i < 4; i++) {
    load += std::fabs(gsl_vector_get(vexa.bi, 3 * i));
    for (int j = 0; j < 4; j++)
      mass += gsl_matrix_get(vexa.Mi, 3 * i, 3 * j);
  }
  EXPECT_NEAR(mass, 7.8 * mapped_det(3) / 6, 1e-12);
  EXPECT_EQ(load, 0);
}

// ---------------------------------------------------------------------------
// Natural conditions
// ---------------------------------------------------------------------------

// A unit cube of hexahedra with one boundary face group, built in memory.
class MechanicalLoads : public Mechanical {
 protected:
  void fresh() {
    release_elemental();
    reset();
    SetUp();
  }

  // A 2 x 2 face at x = 1 of the box [0,1] x [-1,1] x [-1,1] (one hex8 and
  // its face quad4 in group "face").
  element_t *face(memory_mesh &mesh) {
    const double corners[8][3] = {{0, -1, -1}, {1, -1, -1}, {1, 1, -1}, {0, 1, -1},
                                  {0, -1, 1},  {1, -1, 1},  {1, 1, 1},  {0, 1, 1}};
    std::vector<int> hex;
    for (const auto &c : corners)
      hex.push_back(mesh.node(c[0], c[1], c[2]));
    mesh.element(ELEMENT_TYPE_HEXAHEDRON8, hex, "bulk");
    mesh.element(ELEMENT_TYPE_QUADRANGLE4, {hex[1], hex[2], hex[6], hex[5]}, "face");
    mesh.element(ELEMENT_TYPE_LINE2, {hex[1], hex[2]}, "edge");
    mesh_t *m = mesh.build();
    EXPECT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
    EXPECT_EQ(mesh_compute_group_volumes(m), 0) << errors();
    allocate_elemental(4);
    return &m->element[1];
  }

  bc_t *condition(element_t *element, const char *text) {
    bc_t *bc = add_bc(element->physical_entity, text);
    EXPECT_EQ(vexa_bc_string2parsed(), 0) << errors();
    return bc;
  }

  // Resultant force and moment about the origin of the nodal loads in bi.
  static void resultants(element_t *element, double force[3], double moment[3]) {
    for (int m = 0; m < 3; m++)
      force[m] = moment[m] = 0;
    for (int k = 0; k < element->type->nodes; k++) {
      const double *x = element->node[k]->x;
      double f[3];
      for (int m = 0; m < 3; m++) {
        f[m] = gsl_vector_get(vexa.bi, 3 * k + m);
        force[m] += f[m];
      }
      moment[0] += x[1] * f[2] - x[2] * f[1];
      moment[1] += x[2] * f[0] - x[0] * f[2];
      moment[2] += x[0] * f[1] - x[1] * f[0];
    }
  }

  int apply(element_t *element, bc_t *bc) {
    gsl_vector_set_zero(vexa.bi);
    gsl_vector_set_zero(vexa.Nb);
    EXPECT_EQ(mesh_compute_normal(element), 0) << errors();
    return vexa_break_set_neumann(element, bc);
  }
};

TEST_F(MechanicalLoads, ForcesAndPressuresAddUpToTheirResultant) {
  struct load_case {
    const char *text;
    double force[3];
  };
  // The face has area 4 and outward normal +x.
  const load_case cases[] = {
      {"ty=3", {0, 12, 0}},
      {"TY=3", {0, 3, 0}},
      {"tx=2+y", {8, 0, 0}},  // the mean of y over the face is 0
      {"p=5", {20, 0, 0}},
      {"P=5", {-20, 0, 0}},
  };
  for (const load_case &c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    memory_mesh mesh(3);
    element_t *e = face(mesh);
    bc_t *bc = condition(e, c.text);
    ASSERT_EQ(apply(e, bc), 0) << errors();
    double force[3], moment[3];
    resultants(e, force, moment);
    for (int m = 0; m < 3; m++)
      EXPECT_NEAR(force[m], c.force[m], 1e-12) << m;
  }
}

TEST_F(MechanicalLoads, MomentsHaveTheRequestedResultantAboutTheCentre) {
  const double centre[3] = {1, 0, 0};
  struct moment_case {
    const char *text;
    double moment[3];
  };
  const moment_case cases[] = {{"Mx=10", {10, 0, 0}}, {"My=-4", {0, -4, 0}}, {"Mz=6", {0, 0, 6}}};
  for (const moment_case &c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    memory_mesh mesh(3);
    element_t *e = face(mesh);
    bc_t *bc = condition(e, c.text);
    ASSERT_EQ(apply(e, bc), 0) << errors();
    double force[3], moment[3];
    resultants(e, force, moment);
    // About the centre: subtract centre x force (which is zero anyway).
    const double about[3] = {moment[0] - (centre[1] * force[2] - centre[2] * force[1]),
                             moment[1] - (centre[2] * force[0] - centre[0] * force[2]),
                             moment[2] - (centre[0] * force[1] - centre[1] * force[0])};
    for (int m = 0; m < 3; m++) {
      EXPECT_NEAR(force[m], 0, 1e-12) << m;
      EXPECT_NEAR(about[m], c.moment[m], 1e-12) << m;
    }
  }
}

TEST_F(MechanicalLoads, ConditionsOnTheWrongElementsFail) {
  struct error_case {
    const char *text;
    int element;  // 1: the face, 2: an edge of the solid
    bool volumes;
    const char *error;
  };
  const error_case cases[] = {
      {"p=1", 2, true, "pressure BCs can only be applied to surfaces"},
      {"P=1", 2, true, "pressure BCs can only be applied to surfaces"},
      {"Mz=1", 2, true, "moment BCs can only be applied to surfaces"},
      {"TX=1", 1, false, "physical group 'face' has zero volume"},
  };
  for (const error_case &c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    memory_mesh mesh(3);
    element_t *e = face(mesh);
    if (!c.volumes)
      e->physical_entity->volume = 0;
    element_t *target = &vexa.mesh->element[c.element];
    bc_t *bc = condition(target, c.text);
    gsl_vector_set_zero(vexa.bi);
    EXPECT_EQ(vexa_break_set_neumann(target, bc), -1);
    EXPECT_EQ(errors(), c.error);
  }
}

// A quadrangle in the rz plane with its bottom edge (y = 0, r from 1 to 3)
// in group "ring".
element_t *axisymmetric_edge(memory_mesh &mesh) {
  const int a = mesh.node(1, 0), b = mesh.node(3, 0), c = mesh.node(3, 1), d = mesh.node(1, 1);
  mesh.element(ELEMENT_TYPE_QUADRANGLE4, {a, b, c, d}, "bulk");
  mesh.element(ELEMENT_TYPE_LINE2, {a, b}, "ring");
  mesh_t *m = mesh.build();
  EXPECT_EQ(mesh_compute_group_volumes(m), 0) << zorvan.error.size();
  return &m->element[1];
}

TEST_F(MechanicalLoads, AxisymmetricTotalForceIsTheRequestedForce) {
  memory_mesh mesh(2);
  element_t *e = axisymmetric_edge(mesh);
  ASSERT_EQ(parse("VEXA_PROBLEM AXISYMMETRIC"), 0) << errors();
  allocate_elemental(2);
  bc_t *bc = condition(e, "FY=5");
  ASSERT_EQ(apply(e, bc), 0) << errors();
  // Loads are per radian with the weight r: their sum is the force itself,
  // not the force times the mean radius.
  EXPECT_NEAR(gsl_vector_get(vexa.bi, 1) + gsl_vector_get(vexa.bi, 3), 5, 1e-12);
  EXPECT_NEAR(gsl_vector_get(vexa.bi, 0) + gsl_vector_get(vexa.bi, 2), 0, 1e-12);
  // The outer node, at the larger radius, takes more.
  EXPECT_GT(gsl_vector_get(vexa.bi, 3), gsl_vector_get(vexa.bi, 1));
}

TEST_F(MechanicalLoads, MomentsAboutInPlaneAxesNeedThreeDimensions) {
  memory_mesh mesh(2);
  element_t *e = axisymmetric_edge(mesh);
  ASSERT_EQ(parse("VEXA_PROBLEM PLANE_STRESS"), 0) << errors();
  allocate_elemental(2);
  bc_t *bc = condition(e, "Mx=5");
  EXPECT_EQ(apply(e, bc), -1);
  EXPECT_EQ(errors(), "moments about x or y need a three-dimensional problem");
}

namespace {

// x(t) along a quadratic edge from p (t = -1) through m (t = 0) to q.
void quadratic_edge(const double *p, const double *m, const double *q, double t, double x[3], double dx[3]) {
  for (int c = 0; c < 3; c++) {
    x[c] = p[c] * t * (t - 1) / 2 + m[c] * (1 - t * t) + q[c] * t * (t + 1) / 2;
    dx[c] = p[c] * (t - 0.5) - 2 * m[c] * t + q[c] * (t + 0.5);
  }
}

// The vector area of a surface bounded by three quadratic edges, from its
// boundary alone: (1/2) of the loop integral of x cross dx, whose integrand
// (degree three) the three-point rule integrates exactly.
void vector_area_from_edges(const double *const corner[3], const double *const middle[3], double area[3]) {
  const double a = std::sqrt(0.6), points[3] = {-a, 0, a}, weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
  area[0] = area[1] = area[2] = 0;
  for (int edge = 0; edge < 3; edge++)
    for (int q = 0; q < 3; q++) {
      double x[3], dx[3];
      quadratic_edge(corner[edge], middle[edge], corner[(edge + 1) % 3], points[q], x, dx);
      area[0] += weights[q] * (x[1] * dx[2] - x[2] * dx[1]) / 2;
      area[1] += weights[q] * (x[2] * dx[0] - x[0] * dx[2]) / 2;
      area[2] += weights[q] * (x[0] * dx[1] - x[1] * dx[0]) / 2;
    }
}

}  // namespace

// A ten-node tetrahedron whose face 0-1-2 is curved (its mid-side nodes
// pushed off the plane of its vertices, away from the apex): a uniform
// pressure adds up to p times the face's vector area, a traction written
// with the normal variables sees the normal of each point, and a total
// force or a moment adds up to the one asked for.
TEST_F(MechanicalLoads, LoadsOnACurvedFaceAddUpToTheirResultants) {
  const double corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}};
  const double middles[3][3] = {{0.5, 0.05, -0.15}, {0.55, 0.5, -0.1}, {-0.04, 0.5, -0.2}};
  struct load_case {
    const char *text;
    double scale;  // the resultant over the vector area
    int components;  // 3: all three, 1: the traction's own, 0: none (a total)
  };
  // A total force and a moment spread over the curved face add up to what
  // was asked for as well.
  const load_case cases[] = {{"p=5", 5, 3},  {"P=2", -2, 3},  {"tx=3*nx", 3, 1},
                             {"tz=-4*nz", -4, 1}, {"TZ=6", 0, 0}, {"Mz=7", 0, 0}};
  for (const load_case &c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    memory_mesh mesh(3);
    std::vector<int> tet;
    for (const auto &x : corners)
      tet.push_back(mesh.node(x[0], x[1], x[2]));
    for (const auto &x : middles)
      tet.push_back(mesh.node(x[0], x[1], x[2]));
    // Straight edges to the apex: nodes 7 (3, 0), 8 (2, 3), 9 (3, 1).
    tet.push_back(mesh.node(0.15, 0.15, 0.5));
    tet.push_back(mesh.node(0.15, 0.65, 0.5));
    tet.push_back(mesh.node(0.65, 0.15, 0.5));
    mesh.element(ELEMENT_TYPE_TETRAHEDRON10, tet, "bulk");
    mesh.element(ELEMENT_TYPE_TRIANGLE6, {tet[0], tet[1], tet[2], tet[4], tet[5], tet[6]}, "face");
    mesh_t *m = mesh.build();
    ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
    ASSERT_EQ(mesh_compute_group_volumes(m), 0) << errors();
    allocate_elemental(6);
    element_t *e = &m->element[1];
    bc_t *bc = condition(e, c.text);
    ASSERT_EQ(apply(e, bc), 0) << errors();

    const double *corner[3] = {corners[0], corners[1], corners[2]};
    const double *middle[3] = {middles[0], middles[1], middles[2]};
    double area[3];
    vector_area_from_edges(corner, middle, area);
    if (area[2] > 0)  // the outward side is away from the apex, towards -z
      for (double &a : area)
        a = -a;
    double force[3], moment[3];
    resultants(e, force, moment);
    if (c.components == 3) {
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(force[k], c.scale * area[k], 1e-12) << k;
    } else if (c.components == 1) {
      const int k = c.text[1] - 'x';
      EXPECT_NEAR(force[k], c.scale * area[k], 1e-12) << k;
    } else if (c.text[0] == 'T') {
      EXPECT_NEAR(force[2], 6, 1e-12);
    } else {
      // About the group's centre, where the moment is applied.
      const double *o = e->physical_entity->cog;
      EXPECT_NEAR(moment[2] - (o[0] * force[1] - o[1] * force[0]), 7, 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------
// Nodal stresses
// ---------------------------------------------------------------------------

// Stresses at local node 0 from a given displacement gradient there (and
// the node's own displacement, for the axisymmetric hoop strain).
struct nodal_case {
  const char *problem;
  int dimensions, type;
  double node_x;                 // x of node 0, moved there before the build
  std::vector<double> gradient;  // dofs x dimensions, row-major
  std::vector<double> phi;       // displacement of node 0
  double alpha;
  std::array<double, 6> expected;
};

TEST_F(Mechanical, NodalStressesOfKnownStates) {
  const double E = 1000, nu = 0.25, a = 1e-5, dT = 80;  // T0 = 20, T = 100
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const double s = 2.0, e = a * dT;  // a uniaxial stress, a thermal strain
  const double q = 1e-3, b = -2e-4;  // du/dx and dv/dy on the axis
  const nodal_case cases[] = {
      // Uniaxial stress s along x.
      {"VEXA_PROBLEM mechanical", 3, ELEMENT_TYPE_TETRAHEDRON4, 2,
       {s / E, 0, 0, 0, -nu * s / E, 0, 0, 0, -nu * s / E}, {0, 0, 0}, 0, {s, 0, 0, 0, 0, 0}},
      // Pure shear: tau = mu * gamma on each pair.
      {"VEXA_PROBLEM mechanical", 3, ELEMENT_TYPE_TETRAHEDRON4, 2,
       {0, 1e-3, 0, 1e-3, 0, 2e-3, 0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0, mu * 2e-3, mu * 2e-3, 0}},
      // Free thermal expansion: no stress at all in 3-D and plane stress; in
      // plane strain the plate is restrained along z only.
      {"VEXA_PROBLEM mechanical", 3, ELEMENT_TYPE_HEXAHEDRON8, 2, {e, 0, 0, 0, e, 0, 0, 0, e}, {0, 0, 0}, a,
       {0, 0, 0, 0, 0, 0}},
      {"VEXA_PROBLEM PLANE_STRESS", 2, ELEMENT_TYPE_TRIANGLE3, 2, {e, 0, 0, e}, {0, 0}, a, {0, 0, 0, 0, 0, 0}},
      {"VEXA_PROBLEM PLANE_STRAIN", 2, ELEMENT_TYPE_TRIANGLE3, 2, {(1 + nu) * e, 0, 0, (1 + nu) * e}, {0, 0}, a,
       {0, 0, -E * e, 0, 0, 0}},
      {"VEXA_PROBLEM AXISYMMETRIC", 2, ELEMENT_TYPE_QUADRANGLE4, 2, {e, 0, 0, e}, {2 * e, 0}, a,
       {0, 0, 0, 0, 0, 0}},
      // Plane stress under sigma_x = s.
      {"VEXA_PROBLEM PLANE_STRESS", 2, ELEMENT_TYPE_QUADRANGLE4, 2, {s / E, 0, 0, -nu * s / E}, {0, 0}, 0,
       {s, 0, 0, 0, 0, 0}},
      // On the symmetry axis the hoop strain is du/dr.
      {"VEXA_PROBLEM AXISYMMETRIC", 2, ELEMENT_TYPE_QUADRANGLE4, 0, {q, 0, 0, b}, {0, 0}, 0,
       {2 * mu * q + lambda * (2 * q + b), 2 * mu * b + lambda * (2 * q + b), 2 * mu * q + lambda * (2 * q + b), 0,
        0, 0}},
  };
  for (const nodal_case &c : cases) {
    SCOPED_TRACE(std::string(c.problem) + " " + std::to_string(c.type));
    reset();
    SetUp();
    memory_mesh mesh(c.dimensions);
    element_t *el = single_element(mesh, c.type, c.dimensions);
    ASSERT_EQ(parse(c.problem), 0) << errors();
    define("E", E);
    define("nu", nu);
    define("T0", 20);
    define("T", 100);
    if (c.alpha != 0)
      define("alpha", c.alpha);
    ASSERT_EQ(build(el), 0) << errors();
    release_elemental();

    const int n = el->type->nodes, G = vexa.dofs, D = vexa.dimensions;
    el->node[0]->x[0] = c.node_x;
    el->node[0]->phi = static_cast<double *>(std::calloc(G, sizeof(double)));
    for (int g = 0; g < G; g++)
      el->node[0]->phi[g] = c.phi[g];
    el->dphidx_node = static_cast<gsl_matrix **>(std::calloc(n, sizeof(gsl_matrix *)));
    el->dphidx_node[0] = gsl_matrix_alloc(G, D);
    for (int i = 0; i < G * D; i++)
      el->dphidx_node[0]->data[i] = c.gradient[i];

    std::array<double, 6> sigma;
    ASSERT_EQ(vexa_break_compute_nodal_stresses(el, 0, lambda, mu, c.alpha, &sigma[0], &sigma[1], &sigma[2],
                                                &sigma[3], &sigma[4], &sigma[5]),
              0)
        << errors();
    for (int k = 0; k < 6; k++)
      EXPECT_NEAR(sigma[k], c.expected[k], 1e-12 * E) << k;
  }
}

}  // namespace
