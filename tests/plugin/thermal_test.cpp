// Heat conduction at element level, on every bulk element type moved and
// sheared off its reference shape: the conduction matrix stores the exact
// energy k |g|^2 V / 2 of a linear temperature and nothing for a uniform
// one, the capacity adds up to rho cp V (or k V / kappa), the source to Q V,
// and a convection to h A and h Tref A on a face.
#include "plugin_test_support.h"

#include <cmath>

namespace {

class Thermal : public PluginTest {
 protected:
  void TearDown() override {
    vexa_free_elemental_objects();
    PluginTest::TearDown();
  }

  static void define(const char *name, double value) {
    var_t *v = zorvan_get_or_define_variable_ptr(name);
    ASSERT_NE(v, nullptr);
    *v->value = value;
  }

  static void thermal_problem(int dimensions, bool transient) {
    ASSERT_EQ(parse("VEXA_PROBLEM thermal DIMENSIONS " + std::to_string(dimensions)), 0) << errors();
    vexa.has_mass = transient ? 1 : 0;
  }

  static int build(element_t *element) {
    if (vexa_allocate_elemental_objects(element) != 0)
      return -1;
    for (int q = 0; q < element->type->gauss[integration_full].n_points; q++)
      if (vexa_thermal_build_element(element, q) != 0)
        return -1;
    return 0;
  }

  static double sum_of(const gsl_matrix *m) {
    double sum = 0;
    for (std::size_t i = 0; i < m->size1; i++)
      for (std::size_t j = 0; j < m->size2; j++)
        sum += gsl_matrix_get(m, i, j);
    return sum;
  }
};

struct element_case {
  int type;
  int dimensions;
};

const element_case bulk_elements[] = {
    {ELEMENT_TYPE_TRIANGLE3, 2},    {ELEMENT_TYPE_TRIANGLE6, 2},     {ELEMENT_TYPE_QUADRANGLE4, 2},
    {ELEMENT_TYPE_QUADRANGLE8, 2},  {ELEMENT_TYPE_QUADRANGLE9, 2},   {ELEMENT_TYPE_TETRAHEDRON4, 3},
    {ELEMENT_TYPE_TETRAHEDRON10, 3}, {ELEMENT_TYPE_HEXAHEDRON8, 3},  {ELEMENT_TYPE_HEXAHEDRON20, 3},
    {ELEMENT_TYPE_HEXAHEDRON27, 3}, {ELEMENT_TYPE_PRISM6, 3},
};

TEST_F(Thermal, ConductionCapacityAndSourceOfEveryElementType) {
  const double k = 3, Q = 7, rho = 2, cp = 5;
  const double g[3] = {0.4, -1.3, 0.7};  // the gradient of the linear field
  for (const element_case &c : bulk_elements) {
    SCOPED_TRACE(c.type);
    reset();
    SetUp();
    memory_mesh mesh(c.dimensions);
    element_t *e = single_element(mesh, c.type, c.dimensions);
    thermal_problem(c.dimensions, true);
    define("k", k);
    define("Q", Q);
    define("rho", rho);
    define("cp", cp);
    ASSERT_EQ(build(e), 0) << errors();

    const double volume = mapped_det(c.dimensions) * reference_measure(c.dimensions, c.type);
    const int n = e->type->nodes;
    std::vector<double> linear(n), uniform(n, 1.0);
    double g2 = 0;
    for (int d = 0; d < c.dimensions; d++)
      g2 += g[d] * g[d];
    for (int j = 0; j < n; j++)
      for (int d = 0; d < c.dimensions; d++)
        linear[j] += g[d] * e->node[j]->x[d];
    EXPECT_NEAR(0.5 * quadratic_form(vexa.Ki, linear), 0.5 * k * g2 * volume, 1e-10 * k * g2 * volume);
    EXPECT_NEAR(quadratic_form(vexa.Ki, uniform), 0, 1e-10 * k * volume);
    EXPECT_NEAR(sum_of(vexa.Mi), rho * cp * volume, 1e-10 * rho * cp * volume);
    double source = 0;
    for (int j = 0; j < n; j++)
      source += gsl_vector_get(vexa.bi, j);
    EXPECT_NEAR(source, Q * volume, 1e-10 * Q * volume);
  }
}

TEST_F(Thermal, DiffusivityGivesTheCapacityKOverKappa) {
  memory_mesh mesh(2);
  element_t *e = single_element(mesh, ELEMENT_TYPE_TRIANGLE6, 2);
  thermal_problem(2, true);
  define("k", 3);
  define("kappa", 0.5);
  ASSERT_EQ(build(e), 0) << errors();
  const double volume = mapped_det(2) * reference_measure(2, ELEMENT_TYPE_TRIANGLE6);
  EXPECT_NEAR(sum_of(vexa.Mi), 3 / 0.5 * volume, 1e-12 * volume);
}

// A steady problem needs neither kappa nor rho and cp.
TEST_F(Thermal, SteadyProblemsHaveNoCapacity) {
  memory_mesh mesh(2);
  element_t *e = single_element(mesh, ELEMENT_TYPE_TRIANGLE3, 2);
  thermal_problem(2, false);
  define("k", 1);
  ASSERT_EQ(build(e), 0) << errors();
  EXPECT_EQ(sum_of(vexa.Mi), 0);
}

TEST_F(Thermal, ConvectionOnAFaceAddsUpToHTimesItsArea) {
  // One second-order triangle of area A in three dimensions.
  memory_mesh mesh(3);
  const int p = mesh.node(0, 0, 1), q = mesh.node(2, 0, 1), r = mesh.node(0, 3, 1);
  const int pq = mesh.node(1, 0, 1), qr = mesh.node(1, 1.5, 1), rp = mesh.node(0, 1.5, 1);
  mesh.element(ELEMENT_TYPE_TRIANGLE6, {p, q, r, pq, qr, rp}, "face");
  mesh_t *m = mesh.build();
  thermal_problem(3, false);
  bc_t *bc = add_bc(zorvan_get_physical_entity_ptr("face", m), "h=4*(1+0*x)");
  add_bc(zorvan_get_physical_entity_ptr("face", m), "Tref=300");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  element_t *e = &m->element[0];
  ASSERT_EQ(vexa_allocate_elemental_objects(e), 0);
  vexa.Nb = gsl_vector_calloc(1);
  ASSERT_EQ(vexa_thermal_set_convection(e, bc), 0) << errors();
  const double area = 3;
  EXPECT_NEAR(sum_of(vexa.Ki), 4 * area, 1e-12);
  double load = 0;
  for (int j = 0; j < 6; j++)
    load += gsl_vector_get(vexa.bi, j);
  EXPECT_NEAR(load, 4 * 300 * area, 1e-9);
}

}  // namespace
