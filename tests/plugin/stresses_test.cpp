// Stress invariants against closed forms and GSL's symmetric eigensolver,
// and nodal gradients, stresses, averages and maxima on small meshes that
// carry known displacement fields.
#include "plugin_test_support.h"

#include <gsl/gsl_eigen.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Principal stresses, largest first, by GSL's symmetric eigensolver.
std::array<double, 3> eigen_principal(const double s[6]) {
  double data[9] = {s[0], s[3], s[5], s[3], s[1], s[4], s[5], s[4], s[2]};
  gsl_matrix_view m = gsl_matrix_view_array(data, 3, 3);
  gsl_vector *values = gsl_vector_alloc(3);
  gsl_eigen_symm_workspace *w = gsl_eigen_symm_alloc(3);
  gsl_eigen_symm(&m.matrix, values, w);
  std::array<double, 3> out = {gsl_vector_get(values, 0), gsl_vector_get(values, 1), gsl_vector_get(values, 2)};
  gsl_eigen_symm_free(w);
  gsl_vector_free(values);
  std::sort(out.begin(), out.end(), std::greater<double>());
  return out;
}

// The stress -p n n^T of a uniaxial compression along the unit vector n.
std::array<double, 6> uniaxial(double p, double nx, double ny, double nz) {
  const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
  nx /= l, ny /= l, nz /= l;
  return {-p * nx * nx, -p * ny * ny, -p * nz * nz, -p * nx * ny, -p * ny * nz, -p * nz * nx};
}

TEST(StressInvariants, PrincipalVonMisesAndTrescaAgreeWithEigenvalues) {
  const std::array<double, 6> cases[] = {
      {100, 0, 0, 0, 0, 0},          {0, 0, 0, 50, 0, 0},
      {10, -20, 30, 5, -7, 3},       {1e6, 2e6, -3e5, 4e5, 1e5, -2e5},
      {-5, -5, -5, 0, 0, 0},         uniaxial(1e3, 1, 1, 1),
      uniaxial(250, 0.3, -0.8, 0.2), {7, 7, 1, 0, 0, 0},
  };
  for (const auto &s : cases) {
    SCOPED_TRACE(::testing::PrintToString(s));
    double p[3];
    ASSERT_EQ(vexa_compute_principal_stress(s[0], s[1], s[2], s[3], s[4], s[5], &p[0], &p[1], &p[2]), 0);
    const auto expected = eigen_principal(s.data());
    // The trigonometric solution loses half the digits at a double root
    // (acos has an infinite slope at -1 and 1): sqrt(eps) relative.
    const double scale = 100 * std::max({std::fabs(expected[0]), std::fabs(expected[2]), 1.0});
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(p[k], expected[k], 1e-9 * scale) << k;
    const double vm = vexa_compute_vonmises_from_stress_tensor(s[0], s[1], s[2], s[3], s[4], s[5]);
    EXPECT_NEAR(vm, vexa_compute_vonmises_from_principal(expected[0], expected[1], expected[2]), 1e-9 * scale);
    EXPECT_NEAR(vexa_compute_tresca_from_stress_tensor(s[0], s[1], s[2], s[3], s[4], s[5]),
                expected[0] - expected[2], 1e-9 * scale);
  }
}

TEST(StressInvariants, ClosedFormsOfSimpleStates) {
  double s1, s2, s3;
  // Uniaxial compression along the diagonal: round-off pushes the cosine of
  // the angle past -1, which must not turn (0, 0, -p) into a wrong state.
  const auto c = uniaxial(3.0, 1, 1, 1);
  vexa_compute_principal_stress(c[0], c[1], c[2], c[3], c[4], c[5], &s1, &s2, &s3);
  EXPECT_NEAR(s1, 0, 1e-12);
  EXPECT_NEAR(s2, 0, 1e-12);
  EXPECT_NEAR(s3, -3, 1e-12);
  // Hydrostatic: one triple root, no deviator.
  vexa_compute_principal_stress(4, 4, 4, 0, 0, 0, &s1, &s2, &s3);
  EXPECT_DOUBLE_EQ(s1, 4);
  EXPECT_DOUBLE_EQ(s2, 4);
  EXPECT_DOUBLE_EQ(s3, 4);
  EXPECT_DOUBLE_EQ(vexa_compute_vonmises_from_stress_tensor(4, 4, 4, 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(vexa_compute_tresca_from_stress_tensor(4, 4, 4, 0, 0, 0), 0);
  // Pure shear tau: von Mises sqrt(3) tau, Tresca 2 tau (not halved).
  EXPECT_NEAR(vexa_compute_vonmises_from_stress_tensor(0, 0, 0, 0, 2, 0), 2 * std::sqrt(3.0), 1e-14);
  EXPECT_NEAR(vexa_compute_tresca_from_stress_tensor(0, 0, 0, 0, 2, 0), 4, 1e-14);
  // Null pointers are skipped.
  EXPECT_EQ(vexa_compute_principal_stress(1, 2, 3, 0, 0, 0, nullptr, &s2, nullptr), 0);
  EXPECT_NEAR(s2, 2, 1e-14);
}

TEST(StressInvariants, VonMisesFromStrainsIsTheStressForm) {
  const double E = 200e3, nu = 0.3;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const double e[6] = {1e-3, -2e-4, 3e-4, 5e-4, -1e-4, 2e-4};
  const double tr = e[0] + e[1] + e[2];
  const double s[6] = {lambda * tr + 2 * mu * e[0], lambda * tr + 2 * mu * e[1], lambda * tr + 2 * mu * e[2],
                       mu * e[3], mu * e[4], mu * e[5]};
  EXPECT_NEAR(vexa_compute_vonmises_from_strains(e[0], e[1], e[2], e[3], e[4], e[5], lambda, mu),
              vexa_compute_vonmises_from_stress_tensor(s[0], s[1], s[2], s[3], s[4], s[5]), 1e-9);
}

TEST(StressInvariants, UncertaintyIsZeroWithoutSpreadAndFiniteWithoutStrain) {
  gsl_matrix *g = gsl_matrix_calloc(3, 3), *d = gsl_matrix_calloc(3, 3);
  // No strain and no spread: 0, not 0/0.
  EXPECT_EQ(vexa_compute_vonmises_uncertainty(g, d, 1, 1), 0);
  // No strain but a spread: a finite value.
  gsl_matrix_set(d, 0, 0, 1e-3);
  const double at_zero = vexa_compute_vonmises_uncertainty(g, d, 1.5, 1);
  EXPECT_TRUE(std::isfinite(at_zero));
  EXPECT_GT(at_zero, 0);
  // Uniaxial strain ex with a spread of ex alone: the formula as given,
  // S = (-6 l^2 e + 2 e l A - 8 e m l + 8 m^2 e) / (2 sqrt(V)) with
  // V = 4 m^2 e^2 (the lambda terms cancel), so S = 2 m.
  gsl_matrix_set(g, 0, 0, 2e-3);
  const double lambda = 1.5, mu = 1;
  EXPECT_NEAR(vexa_compute_vonmises_uncertainty(g, d, lambda, mu), 2 * mu * 1e-3, 1e-15);
  gsl_matrix_free(g);
  gsl_matrix_free(d);
}

// A mechanical problem on an in-memory mesh with uniform E and nu, whose
// nodes carry a displacement field given per node.
class StressField : public PluginTest {
 protected:
  const double E = 210e3, nu = 0.3;
  double lambda() const { return E * nu / ((1 + nu) * (1 - 2 * nu)); }
  double mu() const { return E / (2 * (1 + nu)); }

  void material() {
    var_t *e = zorvan_define_variable("E");
    var_t *n = zorvan_define_variable("nu");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(n, nullptr);
    *e->value = E;
    *n->value = nu;
    ASSERT_EQ(vexa_distribution_init(&distribution_E, "E"), 0);
    ASSERT_EQ(vexa_distribution_init(&distribution_nu, "nu"), 0);
    ASSERT_EQ(vexa_distribution_init(&distribution_alpha, "alpha"), 0);
    ASSERT_EQ(vexa_distribution_init(&distribution_T, "T"), 0);
    uniform_properties = 1;
  }

  void set_up(const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
      ASSERT_EQ(parse(line), 0) << line << ": " << errors();
    ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
    material();
    ASSERT_EQ(vexa_problem_init(), 0) << errors();
  }

  // Node values of the field and the solution functions, as the solve
  // leaves them.
  void displace(const std::function<std::array<double, 3>(const double *)> &field) {
    mesh_t *m = vexa.mesh;
    for (int i = 0; i < m->n_nodes; i++) {
      node_t *node = &m->node[i];
      if (node->phi == nullptr)
        node->phi = static_cast<double *>(std::calloc(vexa.dofs, sizeof(double)));
      const auto u = field(node->x);
      for (int g = 0; g < vexa.dofs; g++) {
        node->phi[g] = u[g];
        if (!vexa.rough)
          vexa.solution[g]->data_value[i] = u[g];
      }
    }
    if (vexa.rough)
      for (int e = 0; e < vexa.mesh_rough->n_elements; e++) {
        element_t *copy = &vexa.mesh_rough->element[e];
        element_t *source = &m->element[copy->tag - 1];
        for (int j = 0; j < copy->type->nodes; j++)
          for (int g = 0; g < vexa.dofs; g++)
            vexa.solution[g]->data_value[copy->node[j]->index] = source->node[j]->phi[g];
      }
  }

  static double value(function_t *f, int i) { return f->data_value[i]; }
};

// One element of the type, its nodes the affine image x0 + A r of the
// reference nodes, in a single group.
void affine_element(memory_mesh &mesh, int type_id, const double A[3][3], const double x0[3]) {
  element_type_t *type = &zorvan_mesh.element_type[type_id];
  std::vector<int> nodes;
  for (int k = 0; k < type->nodes; k++) {
    double r[3] = {0, 0, 0};
    for (int m = 0; m < type->dim; m++)
      r[m] = type->node_coords[k][m];
    double x[3];
    for (int a = 0; a < 3; a++)
      x[a] = x0[a] + A[a][0] * r[0] + A[a][1] * r[1] + A[a][2] * r[2];
    nodes.push_back(mesh.node(x[0], x[1], x[2]));
  }
  mesh.element(type_id, nodes, "bulk");
}

const double G3[3][3] = {{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}};

std::array<double, 3> linear_field(const double *x, int dims) {
  std::array<double, 3> u = {1e-2, -2e-2, 3e-2};
  for (int a = 0; a < dims; a++)
    for (int b = 0; b < dims; b++)
      u[a] += G3[a][b] * x[b];
  for (int a = dims; a < 3; a++)
    u[a] = 0;
  return u;
}

// Every node of every element type gets the exact stress of a linear
// field, whichever way the nodal gradient is obtained.
TEST_F(StressField, LinearFieldsGiveExactStressesIn3D) {
  struct element_case {
    int type;
    const char *gradient;
  };
  const element_case cases[] = {
      {ELEMENT_TYPE_TETRAHEDRON4, "gauss"},  {ELEMENT_TYPE_TETRAHEDRON4, "nodes"},
      {ELEMENT_TYPE_HEXAHEDRON8, "gauss"},   {ELEMENT_TYPE_TETRAHEDRON10, "gauss"},
      {ELEMENT_TYPE_HEXAHEDRON20, "gauss"},  {ELEMENT_TYPE_PRISM6, "gauss"},
  };
  const double A[3][3] = {{2, 0.3, 0}, {0.1, 1.5, 0.2}, {0, -0.2, 1}};
  const double x0[3] = {0.5, -1, 2};
  for (const element_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.gradient);
    reset();
    SetUp();
    memory_mesh mesh(3);
    affine_element(mesh, c.type, A, x0);
    mesh.build();
    set_up({"VEXA_PROBLEM mechanical", std::string("VEXA_SOLVER GRADIENT ") + c.gradient});
    displace([](const double *x) { return linear_field(x, 3); });
    ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();

    double eps[3][3];
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++)
        eps[a][b] = 0.5 * (G3[a][b] + G3[b][a]);
    const double tr = eps[0][0] + eps[1][1] + eps[2][2];
    const double s[6] = {lambda() * tr + 2 * mu() * eps[0][0], lambda() * tr + 2 * mu() * eps[1][1],
                         lambda() * tr + 2 * mu() * eps[2][2], 2 * mu() * eps[0][1],
                         2 * mu() * eps[1][2], 2 * mu() * eps[2][0]};
    const auto principal = eigen_principal(s);
    const double tol = 1e-9 * E * 1e-3;
    for (int i = 0; i < vexa.mesh->n_nodes; i++) {
      EXPECT_NEAR(value(vexa.gradient[0][1], i), G3[0][1], 1e-12);
      EXPECT_NEAR(value(vexa.gradient[2][0], i), G3[2][0], 1e-12);
      EXPECT_NEAR(value(vexa.sigmax, i), s[0], tol);
      EXPECT_NEAR(value(vexa.sigmay, i), s[1], tol);
      EXPECT_NEAR(value(vexa.sigmaz, i), s[2], tol);
      EXPECT_NEAR(value(vexa.tauxy, i), s[3], tol);
      EXPECT_NEAR(value(vexa.tauyz, i), s[4], tol);
      EXPECT_NEAR(value(vexa.tauzx, i), s[5], tol);
      EXPECT_NEAR(value(vexa.sigma1, i), principal[0], tol);
      EXPECT_NEAR(value(vexa.sigma3, i), principal[2], tol);
      EXPECT_NEAR(value(vexa.tresca, i), principal[0] - principal[2], tol);
      EXPECT_NEAR(value(vexa.sigma, i), vexa_compute_vonmises_from_principal(principal[0], principal[1], principal[2]),
                  tol);
      // One element per node: no spread, no uncertainty.
      EXPECT_EQ(value(vexa.delta_gradient[0][0], i), 0);
      EXPECT_EQ(value(vexa.delta_sigma, i), 0);
    }
  }
}

TEST_F(StressField, PlaneStrainLinearFieldOnQuadraticTriangles) {
  memory_mesh mesh(2);
  const double A[3][3] = {{2, 0.5, 0}, {0, 1, 0}, {0, 0, 0}};
  const double x0[3] = {1, 1, 0};
  affine_element(mesh, ELEMENT_TYPE_TRIANGLE6, A, x0);
  mesh.build();
  set_up({"VEXA_PROBLEM PLANE_STRAIN"});
  displace([](const double *x) { return linear_field(x, 2); });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  const double ex = G3[0][0], ey = G3[1][1], gxy = G3[0][1] + G3[1][0];
  const double tol = 1e-9 * E * 1e-3;
  for (int i = 0; i < vexa.mesh->n_nodes; i++) {
    EXPECT_NEAR(value(vexa.sigmax, i), lambda() * (ex + ey) + 2 * mu() * ex, tol);
    EXPECT_NEAR(value(vexa.sigmay, i), lambda() * (ex + ey) + 2 * mu() * ey, tol);
    EXPECT_NEAR(value(vexa.tauxy, i), mu() * gxy, tol);
    // The out-of-plane stress lam (ex + ey) enters the invariants.
    const double s[6] = {lambda() * (ex + ey) + 2 * mu() * ex, lambda() * (ex + ey) + 2 * mu() * ey,
                         lambda() * (ex + ey), mu() * gxy, 0, 0};
    EXPECT_NEAR(value(vexa.sigma, i), vexa_compute_vonmises_from_stress_tensor(s[0], s[1], s[2], s[3], 0, 0), tol);
  }
}

// E varying in space: each node's stress uses E at that node.
TEST_F(StressField, MaterialDataVaryingInSpaceAreTakenAtTheNodes) {
  memory_mesh mesh(3);
  const double A[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double x0[3] = {0, 0, 0};
  affine_element(mesh, ELEMENT_TYPE_TETRAHEDRON4, A, x0);
  mesh.build();
  ASSERT_EQ(parse("VEXA_PROBLEM mechanical"), 0) << errors();
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  var_t *n = zorvan_define_variable("nu");
  ASSERT_NE(n, nullptr);
  *n->value = nu;
  std::string line = "E(x,y,z) := 100e3*(1+x+2*y)";
  ASSERT_EQ(zorvan_parse_line(line.data()), 0) << errors();
  ASSERT_EQ(vexa_distribution_init(&distribution_E, "E"), 0) << errors();
  ASSERT_EQ(vexa_distribution_init(&distribution_nu, "nu"), 0);
  ASSERT_EQ(vexa_distribution_init(&distribution_alpha, "alpha"), 0);
  ASSERT_EQ(vexa_distribution_init(&distribution_T, "T"), 0);
  ASSERT_NE(distribution_E.function, nullptr);
  uniform_properties = 0;
  ASSERT_EQ(vexa_problem_init(), 0) << errors();
  displace([](const double *x) { return linear_field(x, 3); });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  const double tr = G3[0][0] + G3[1][1] + G3[2][2];
  for (int i = 0; i < vexa.mesh->n_nodes; i++) {
    const double *x = vexa.mesh->node[i].x;
    const double Ei = 100e3 * (1 + x[0] + 2 * x[1]);
    const double l = Ei * nu / ((1 + nu) * (1 - 2 * nu)), m = Ei / (2 * (1 + nu));
    EXPECT_NEAR(value(vexa.sigmax, i), l * tr + 2 * m * G3[0][0], 1e-6) << i;
    EXPECT_NEAR(value(vexa.tauxy, i), m * (G3[0][1] + G3[1][0]), 1e-6) << i;
  }
}

// Two tetrahedra share the face 1-2-3; u = x on the first and
// u = x + d l4 on the second (l4 the barycentric coordinate of node 4,
// gradient (1, 1, 1)/2). With equal weights the shared nodes get the mean
// gradient and a spread of half the difference.
class TwoTetrahedra : public StressField {
 protected:
  static constexpr double d = 1e-3;
  memory_mesh *mesh_ = nullptr;
  void build(memory_mesh &mesh) {
    mesh_ = &mesh;
    const int n0 = mesh.node(0, 0, 0), n1 = mesh.node(1, 0, 0), n2 = mesh.node(0, 1, 0), n3 = mesh.node(0, 0, 1);
    const int n4 = mesh.node(1, 1, 1);
    mesh.element(ELEMENT_TYPE_TETRAHEDRON4, {n0, n1, n2, n3}, "bulk");
    mesh.element(ELEMENT_TYPE_TETRAHEDRON4, {n1, n2, n3, n4}, "bulk");
    mesh.build();
  }
  static std::array<double, 3> field(const double *x, double scale) {
    const bool tip = x[0] == 1 && x[1] == 1 && x[2] == 1;
    return {scale * (x[0] + (tip ? d : 0)) * 1e-3, 0, 0};
  }
};

TEST_F(TwoTetrahedra, SharedNodesGetTheMeanAndTheSpread) {
  memory_mesh mesh(3);
  build(mesh);
  set_up({"VEXA_PROBLEM mechanical", "VEXA_SOLVER ELEMENT_WEIGHT flat"});
  displace([](const double *x) { return field(x, 1); });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  const double jump = d * 1e-3 / 2;  // gradient difference per component
  for (int i = 1; i <= 3; i++) {
    EXPECT_NEAR(value(vexa.gradient[0][0], i), 1e-3 + jump / 2, 1e-15) << i;
    EXPECT_NEAR(value(vexa.gradient[0][1], i), jump / 2, 1e-15) << i;
    EXPECT_NEAR(value(vexa.delta_gradient[0][0], i), jump / 2, 1e-15) << i;
    EXPECT_NEAR(value(vexa.delta_gradient[0][2], i), jump / 2, 1e-15) << i;
    EXPECT_EQ(value(vexa.delta_gradient[1][1], i), 0) << i;
    EXPECT_GT(value(vexa.delta_sigma, i), 0) << i;
  }
  EXPECT_NEAR(value(vexa.gradient[0][0], 0), 1e-3, 1e-15);
  EXPECT_EQ(value(vexa.delta_gradient[0][0], 0), 0);
  EXPECT_NEAR(value(vexa.gradient[0][1], 4), jump, 1e-15);
}

// Weights that are not positive must not divide: with none positive the
// elements count equally, else only the positive ones count.
TEST_F(TwoTetrahedra, WeightsThatAreNotPositiveDoNotDivide) {
  memory_mesh mesh(3);
  build(mesh);
  set_up({"VEXA_PROBLEM mechanical", "VEXA_SOLVER ELEMENT_WEIGHT quality"});
  displace([](const double *x) { return field(x, 1); });
  const double jump = d * 1e-3 / 2;
  // A quality already computed is kept by the kernel.
  vexa.mesh->element[0].quality = -1;
  vexa.mesh->element[1].quality = -1;
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  for (int i = 1; i <= 3; i++) {
    EXPECT_NEAR(value(vexa.gradient[0][0], i), 1e-3 + jump / 2, 1e-15) << i;
    EXPECT_TRUE(std::isfinite(value(vexa.sigma, i)));
  }
  vexa.mesh->element[1].quality = 0.5;
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  for (int i = 1; i <= 3; i++) {
    EXPECT_NEAR(value(vexa.gradient[0][0], i), 1e-3 + jump, 1e-15) << i;
    EXPECT_EQ(value(vexa.delta_gradient[0][0], i), 0) << i;
  }
}

// sigma_max keeps the largest value seen until the input assigns it;
// displ_max follows the latest solution.
TEST_F(TwoTetrahedra, MaximaAcrossCalls) {
  memory_mesh mesh(3);
  build(mesh);
  set_up({"VEXA_PROBLEM mechanical"});
  displace([](const double *x) { return field(x, 2); });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  const double sigma_max = *vexa.vars[var_sigma_max]->value;
  const double displ_max = *vexa.vars[var_displ_max]->value;
  EXPECT_GT(sigma_max, 0);
  double largest = 0;
  for (int i = 0; i < vexa.mesh->n_nodes; i++)
    largest = std::max(largest, value(vexa.sigma, i));
  EXPECT_EQ(sigma_max, largest);
  EXPECT_NEAR(displ_max, 2e-3 * (1 + d), 1e-15);
  EXPECT_EQ(*vexa.vars[var_displ_max_x]->value, 1);
  EXPECT_EQ(*vexa.vars[var_displ_max_z]->value, 1);
  EXPECT_NEAR(*vexa.vars[var_u_at_displ_max]->value, 2e-3 * (1 + d), 1e-15);

  displace([](const double *x) { return field(x, 1); });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  EXPECT_EQ(*vexa.vars[var_sigma_max]->value, sigma_max);
  EXPECT_NEAR(*vexa.vars[var_displ_max]->value, 1e-3 * (1 + d), 1e-15);

  // A state without strain: no NaN anywhere and sigma_max untouched.
  *vexa.vars[var_sigma_max]->value = 0;
  displace([](const double *) { return std::array<double, 3>{1e-3, 0, 0}; });
  ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
  for (int i = 0; i < vexa.mesh->n_nodes; i++) {
    EXPECT_EQ(value(vexa.sigma, i), 0);
    EXPECT_EQ(value(vexa.delta_sigma, i), 0);
  }
  EXPECT_EQ(*vexa.vars[var_sigma_max]->value, 0);
}

TEST_F(TwoTetrahedra, UniformMaterialChecks) {
  memory_mesh mesh(3);
  build(mesh);
  set_up({"VEXA_PROBLEM mechanical"});
  displace([](const double *x) { return field(x, 1); });
  *zorvan_get_variable_ptr("nu")->value = 0.4991;
  EXPECT_EQ(vexa_break_compute_stresses(), -1);
  EXPECT_EQ(errors(), "nu is too close to 1/2 (0.4991, at most 0.499 is accepted)");
  *zorvan_get_variable_ptr("nu")->value = -0.1;
  EXPECT_EQ(vexa_break_compute_stresses(), -1);
  EXPECT_EQ(errors(), "nu is negative (-0.1)");
  *zorvan_get_variable_ptr("nu")->value = 0.3;
  *zorvan_get_variable_ptr("E")->value = 0;
  EXPECT_EQ(vexa_break_compute_stresses(), -1);
  EXPECT_EQ(errors(), "E is not positive (0)");
}

// SMOOTH material on a mesh whose element tags are not consecutive: the
// rough copies of a shared node within the group share the group's mean;
// SMOOTH never keeps each element's own value.
TEST_F(TwoTetrahedra, RoughCopiesWithNonConsecutiveTags) {
  for (const char *smooth : {"material", "never"}) {
    SCOPED_TRACE(smooth);
    reset();
    SetUp();
    memory_mesh mesh(3);
    build(mesh);
    mesh.get()->element[0].tag = 17;
    mesh.get()->element[1].tag = 40;
    set_up({"VEXA_PROBLEM mechanical", std::string("VEXA_SOLVER SMOOTH ") + smooth});
    displace([](const double *x) { return field(x, 1); });
    ASSERT_EQ(vexa_break_compute_stresses(), 0) << errors();
    mesh_t *rough = vexa.mesh_rough;
    ASSERT_EQ(rough->n_nodes, 8);
    const double jump = d * 1e-3 / 2;
    const bool averaged = std::string(smooth) == "material";
    // Local node 1 of the first element and local node 0 of the second are
    // the same problem node (1, 0, 0).
    const int first = rough->element[0].node[1]->index, second = rough->element[1].node[0]->index;
    EXPECT_NEAR(value(vexa.gradient[0][0], first), 1e-3 + (averaged ? jump / 2 : 0), 1e-15);
    EXPECT_NEAR(value(vexa.gradient[0][0], second), 1e-3 + (averaged ? jump / 2 : jump), 1e-15);
    EXPECT_NEAR(value(vexa.sigmax, first), value(vexa.sigmax, second) + (averaged ? 0 : -(lambda() + 2 * mu()) * jump),
                1e-9);
    EXPECT_EQ(*vexa.vars[var_delta_sigma_max]->value, 0);
  }
}

}  // namespace
