// Boundary conditions: texts to typed conditions and their messages, and
// essential conditions imposed on a small assembled system (before any
// elasticity exists, K is a stand-in SPD matrix built here).
#include "plugin_test_support.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <vector>

namespace {

class PluginBC : public PluginTest {
 protected:
  // The unit square of two triangles with its four sides as line groups.
  mesh_t *square(int dofs) {
    memory_mesh_ = std::make_unique<memory_mesh>(2);
    memory_mesh &m = *memory_mesh_;
    int a = m.node(0, 0), b = m.node(1, 0), c = m.node(1, 1), d = m.node(0, 1);
    m.element(ELEMENT_TYPE_TRIANGLE3, {a, b, c}, "bulk");
    m.element(ELEMENT_TYPE_TRIANGLE3, {a, c, d}, "bulk");
    m.element(ELEMENT_TYPE_LINE2, {a, b}, "bottom");
    m.element(ELEMENT_TYPE_LINE2, {d, a}, "left");
    mesh_t *mesh = m.build();
    EXPECT_EQ(parse(dofs == 1 ? "VEXA_PROBLEM heat DIMENSIONS 2" : "VEXA_PROBLEM PLANE_STRESS"), 0) << errors();
    return mesh;
  }
  // The hypotenuse of the unit right triangle: a plane at 45 degrees to both axes.
  void slope_triangle() { triangle_with_edge({0, 0, 1, 0, 0, 1}, "slope"); }
  physical_entity_t *group(const char *name) { return zorvan_get_physical_entity_ptr(name, vexa.mesh); }
  // One plane-stress triangle of nodes 0, 1 and 2 at the given (x, y),
  // whose side from node 1 to node 2 is the line group `edge`.
  void triangle_with_edge(const std::array<double, 6> &xy, const char *edge) {
    memory_mesh_ = std::make_unique<memory_mesh>(2);
    memory_mesh &m = *memory_mesh_;
    int a = m.node(xy[0], xy[1]), b = m.node(xy[2], xy[3]), c = m.node(xy[4], xy[5]);
    m.element(ELEMENT_TYPE_TRIANGLE3, {a, b, c}, "bulk");
    m.element(ELEMENT_TYPE_LINE2, {b, c}, edge);
    m.build();
    ASSERT_EQ(parse("VEXA_PROBLEM PLANE_STRESS"), 0) << errors();
  }

  // A stand-in stiffness: per triangle scale (I + 1 1^T) on its unknowns,
  // symmetric positive definite; b = load everywhere.
  void assemble_stand_in(double scale, double load) {
    ASSERT_EQ(vexa_problem_init(), 0) << errors();
    mesh_t *mesh = vexa.mesh;
    for (int e = 0; e < mesh->n_elements; e++) {
      const element_t &element = mesh->element[e];
      if (element.type->dim != 2)
        continue;
      std::vector<PetscInt> rows;
      for (int j = 0; j < element.type->nodes; j++)
        for (int g = 0; g < vexa.dofs; g++)
          rows.push_back(element.node[j]->index_dof[g]);
      const int n = static_cast<int>(rows.size());
      std::vector<double> block(n * n, scale);
      for (int i = 0; i < n; i++)
        block[i * n + i] += scale;
      ASSERT_EQ(MatSetValues(vexa.K.get(), n, rows.data(), n, rows.data(), block.data(), ADD_VALUES), 0);
    }
    ASSERT_EQ(MatAssemblyBegin(vexa.K.get(), MAT_FINAL_ASSEMBLY), 0);
    ASSERT_EQ(MatAssemblyEnd(vexa.K.get(), MAT_FINAL_ASSEMBLY), 0);
    ASSERT_EQ(VecSet(vexa.b.get(), load), 0);
    original_ = dense(vexa.K.get());
  }

  static std::vector<std::vector<double>> dense(Mat K) {
    PetscInt n = 0;
    MatGetSize(K, &n, nullptr);
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0));
    for (PetscInt i = 0; i < n; i++)
      for (PetscInt j = 0; j < n; j++)
        MatGetValue(K, i, j, &a[i][j]);
    return a;
  }
  static std::vector<double> values(Vec v) {
    PetscInt n = 0;
    VecGetSize(v, &n);
    std::vector<double> out(n);
    const PetscScalar *data = nullptr;
    VecGetArrayRead(v, &data);
    for (PetscInt i = 0; i < n; i++)
      out[i] = data[i];
    VecRestoreArrayRead(v, &data);
    return out;
  }
  // K x = b by a direct factorisation.
  // The system the solvers see (constrained when there are constraints),
  // solved by LU, and the unknowns of every node.
  static std::vector<double> solve() {
    owned_ksp ksp;
    owned_vec x;
    KSPCreate(PETSC_COMM_WORLD, ksp.out());
    KSPSetOperators(ksp.get(), vexa_system_matrix(), vexa_system_matrix());
    KSPSetType(ksp.get(), KSPPREONLY);
    PC pc;
    KSPGetPC(ksp.get(), &pc);
    PCSetType(pc, PCLU);
    MatCreateVecs(vexa.K.get(), nullptr, x.out());
    EXPECT_EQ(KSPSolve(ksp.get(), vexa_system_rhs(), x.get()), 0);
    EXPECT_EQ(vexa_expand_solution(x.get(), x.get()), 0);
    return values(x.get());
  }
  int row(int node, int g) const { return vexa.mesh->node[node].index_dof[g]; }

  std::unique_ptr<memory_mesh> memory_mesh_;
  std::vector<std::vector<double>> original_;
};

struct classification_case {
  const char *text;
  int dofs;  // 2 mechanical plane, 1 thermal
  int type, kind, dof;
  double value;  // of the first expression at x = 2, y = 3
};

TEST_F(PluginBC, TextsToTypedConditions) {
  const classification_case cases[] = {
      {"fixed", 2, bc_essential, bc_kind_fixed, 0, 0},
      {"u=0.1*x", 2, bc_essential, bc_kind_displacement, 0, 0.2},
      {"v=y", 2, bc_essential, bc_kind_displacement, 1, 3},
      {"symmetry", 2, bc_essential, bc_kind_symmetry, 0, 0},
      {"tangential", 2, bc_essential, bc_kind_symmetry, 0, 0},
      {"radial", 2, bc_essential, bc_kind_radial, 0, 0},
      {"implicit=u+v", 2, bc_essential, bc_kind_implicit, 0, 0},
      {"0=u-v", 2, bc_essential, bc_kind_implicit, 0, 0},
      {"mimic(v_left)", 2, bc_essential, bc_kind_mimic, 1, 0},
      {"tx=1+x", 2, bc_natural, bc_kind_load_per_area, 0, 3},
      {"FY=5", 2, bc_natural, bc_kind_total_load, 1, 5},
      {"Ty=5", 2, bc_natural, bc_kind_total_load, 1, 5},
      {"p=7", 2, bc_natural, bc_kind_pressure, 0, 7},
      {"traction=x*y", 2, bc_natural, bc_kind_pressure, 0, 6},
      {"P=8", 2, bc_natural, bc_kind_compression, 0, 8},
      {"compression=8", 2, bc_natural, bc_kind_compression, 0, 8},
      {"Mz=4", 2, bc_natural, bc_kind_moment, 2, 0},
      {"y>0=>u=1", 2, bc_essential, bc_kind_displacement, 0, 1},
      {"T=300", 1, bc_essential, bc_kind_temperature, 0, 300},
      {"q=5", 1, bc_natural, bc_kind_heat_flux, 0, 5},
      {"Q=100", 1, bc_natural, bc_kind_total_power, 0, 100},
  };
  for (const classification_case &c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    SetUp();
    square(c.dofs);
    bc_t *bc = add_bc(group("bottom"), c.text);
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    EXPECT_EQ(bc->type, c.type);
    EXPECT_EQ(bc->kind, c.kind);
    EXPECT_EQ(bc->dof, c.dof);
    double x[3] = {2, 3, 0};
    mesh_update_coord_vars(x);
    if (bc->expr != nullptr && c.kind != bc_kind_moment && c.kind != bc_kind_implicit && c.kind != bc_kind_radial) {
      EXPECT_DOUBLE_EQ(zorvan_evaluate_expression(&bc->expr[0]), c.value);
    }
  }
}

TEST_F(PluginBC, MomentsAndMimicFillTheirSlots) {
  square(2);
  bc_t *moment = add_bc(group("bottom"), "My=4*x");
  bc_t *mimic = add_bc(group("left"), "mimic(u_bottom)");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  double x[3] = {2, 0, 0};
  mesh_update_coord_vars(x);
  EXPECT_EQ(vexa_bc_expression_count(moment), 6);
  EXPECT_EQ(vexa_bc_natural_value(moment, 1), 8);
  EXPECT_EQ(vexa_bc_natural_value(moment, 0), 0);
  EXPECT_EQ(mimic->mimic_entity, group("bottom"));
}

TEST_F(PluginBC, ClassificationErrors) {
  struct error_case {
    const char *text;
    int dofs;
    const char *message;
  };
  const error_case cases[] = {
      {"mimic(x_left)", 2, "expected either 'u_', 'v_' or 'w_' instead of '(x_left)' in mimic()"},
      {"mimic(uleft)", 2, "expected underscore after 'u' instead of '(uleft)' in mimic()"},
      {"mimic(u_left", 2, "cannot find closing bracket in '(u_left'"},
      {"mimic(u_top)", 2, "unknown phyisical entity 'top'"},
      {"bogus=1", 2,
       "unknown boundary condition type 'bogus'; the names, case-sensitive, are fixed, u, v, w, symmetry, "
       "tangential, radial, implicit, tx, ty, tz, Tx, Ty, Tz, fx, fy, fz, Fx, Fy, Fz, p, traction, P, compression, "
       "Mx, My, Mz, mimic(u_group)"},
      {"R=1", 1, "unknown boundary condition type 'R'; the names, case-sensitive, are T, q, Q, h, Tref, Tinf"},
      // A near miss of a known name is named before the list (a message
      // ending in "..." is compared up to there); a name that differs only
      // in case is always one, and a short name far from all is not.
      {"fixd", 2, "unknown boundary condition type 'fixd' (did you mean 'fixed'?); the names..."},
      {"Fixed", 2, "unknown boundary condition type 'Fixed' (did you mean 'fixed'?); the names..."},
      {"symetry", 2, "unknown boundary condition type 'symetry' (did you mean 'symmetry'?); the names..."},
      {"pressure=1", 2, "unknown boundary condition type 'pressure'; the names..."},
      {"t=100", 1, "unknown boundary condition type 't' (did you mean 'T'?); the names..."},
      {"tref=20", 1, "unknown boundary condition type 'tref' (did you mean 'Tref'?); the names..."},
      {"u", 2, "boundary condition 'u' needs a value ('u=...')"},
      {"tx", 2, "boundary condition 'tx' needs a value ('tx=...')"},
      {"w=0", 2,
       "boundary condition 'w=0' of physical group 'bottom' acts on an unknown that a problem with 2 unknowns does "
       "not have"},
      {"tz=1", 2,
       "boundary condition 'tz=1' of physical group 'bottom' acts on an unknown that a problem with 2 unknowns does "
       "not have"},
      {"mimic(w_left)", 2,
       "boundary condition 'mimic(w_left)' of physical group 'bottom' acts on an unknown that a problem with 2 "
       "unknowns does not have"},
      {"u=1+", 2, ""},  // the expression parser's own message
  };
  for (const error_case &c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    SetUp();
    square(c.dofs);
    add_bc(group("bottom"), c.text);
    EXPECT_EQ(plugin_init_after_parser(), -1);
    std::string message = errors();
    const std::string expected = c.message;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(message.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3));
    } else if (c.message[0] != '\0') {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_FALSE(message.empty());
    }
  }
  // A convection record takes every later text of its group, and needs h
  // and Tref once each.
  struct convection_case {
    std::vector<const char *> texts;
    const char *message;
  };
  const convection_case convection_cases[] = {
      {{"h=10", "q=5"}, "expecting 'h' or 'Tref' instead of 'q'"},
      {{"h=10"}, "the convection condition of physical group 'bottom' needs both h and Tref"},
      {{"T=1", "Tref=300"}, "the convection condition of physical group 'bottom' needs both h and Tref"},
      {{"h=10", "Tref=300", "h=20"}, "physical group 'bottom' gives h twice for its convection condition"},
      {{"Tinf=300", "h=10", "Tref=1"}, "physical group 'bottom' gives Tref twice for its convection condition"},
  };
  for (const convection_case &c : convection_cases) {
    SCOPED_TRACE(c.message);
    reset();
    SetUp();
    square(1);
    for (const char *text : c.texts)
      add_bc(group("bottom"), text);
    EXPECT_EQ(plugin_init_after_parser(), -1);
    EXPECT_EQ(errors(), c.message);
  }
}

// Written in either order, h and Tref make one convection record.
TEST_F(PluginBC, ConvectionIsOneRecordInEitherOrder) {
  for (bool reference_first : {false, true}) {
    SCOPED_TRACE(reference_first);
    reset();
    SetUp();
    square(1);
    bc_t *first = add_bc(group("bottom"), reference_first ? "Tref=300" : "h=10");
    bc_t *second = add_bc(group("bottom"), reference_first ? "h=10" : "Tinf=300");
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    EXPECT_EQ(first->kind, bc_kind_convection);
    EXPECT_EQ(vexa_bc_natural_value(first, 0), 10);
    EXPECT_EQ(vexa_bc_natural_value(first, 1), 300);
    EXPECT_EQ(second->type, 0);
    EXPECT_EQ(second->kind, 0);
  }
}

// Only whole names u, v, w become the working variables U, V, W: mu, w0 and
// round keep their meaning.
TEST_F(PluginBC, ImplicitConstraintsRenameWholeNamesOnly) {
  square(2);
  zorvan_define_variable("mu");
  *zorvan_get_variable_ptr("mu")->value = 2;
  zorvan_define_variable("w0");
  *zorvan_get_variable_ptr("w0")->value = 3;
  bc_t *bc = add_bc(group("bottom"), "implicit=mu*u-w0+round(0.4)+v");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  *vexa.vars[var_U]->value = 1;
  *vexa.vars[var_V]->value = 10;
  EXPECT_DOUBLE_EQ(zorvan_evaluate_expression(&bc->expr[0]), 2 * 1 - 3 + 0 + 10);
}

TEST_F(PluginBC, PrescribedValuesAreEliminatedSymmetrically) {
  square(2);
  add_bc(group("left"), "fixed");
  add_bc(group("bottom"), "v=0.1*x");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(1.0, 1.0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();

  // Node 0 (0,0) and 3 (0,1) fixed; v of nodes 0 and 1 prescribed 0.1 x.
  std::vector<std::pair<int, double>> prescribed = {{row(0, 0), 0}, {row(3, 0), 0}, {row(3, 1), 0},
                                                     {row(0, 1), 0}, {row(1, 1), 0.1}};
  EXPECT_EQ(vexa.n_dirichlet_rows, 5);
  std::vector<double> x(vexa.global_size, 0);
  std::vector<bool> fixed(vexa.global_size, false);
  for (auto [r, value] : prescribed) {
    x[r] = value;
    fixed[r] = true;
  }
  auto K = dense(vexa.K.get());
  std::vector<double> b = values(vexa.b.get());
  for (int i = 0; i < vexa.global_size; i++) {
    SCOPED_TRACE(i);
    if (fixed[i]) {
      EXPECT_DOUBLE_EQ(b[i], x[i]);
      for (int j = 0; j < vexa.global_size; j++) {
        EXPECT_EQ(K[i][j], i == j ? 1.0 : 0.0);
        EXPECT_EQ(K[j][i], i == j ? 1.0 : 0.0);
      }
    } else {
      // The removed columns move into b: b_i - sum_j K0_ij x_j.
      double expected = 1.0;
      for (int j = 0; j < vexa.global_size; j++)
        expected -= original_[i][j] * x[j];
      EXPECT_NEAR(b[i], expected, 1e-14);
      for (int j = 0; j < vexa.global_size; j++)
        if (!fixed[j]) {
          EXPECT_EQ(K[i][j], original_[i][j]);
        }
    }
  }
}

// Two groups prescribe u at the node they share: the later one wins.
TEST_F(PluginBC, TheGroupDefinedLaterWinsAtSharedNodes) {
  square(2);
  add_bc(group("left"), "u=1");      // "bottom" was defined before "left"
  add_bc(group("bottom"), "u=2");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(1.0, 0.0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  EXPECT_EQ(values(vexa.b.get())[row(0, 0)], 1);
  EXPECT_EQ(values(vexa.b.get())[row(1, 0)], 2);
  EXPECT_EQ(values(vexa.b.get())[row(3, 0)], 1);
  // Each row once.
  EXPECT_EQ(vexa.n_dirichlet_rows, 3);
}

TEST_F(PluginBC, ConditionsSelectTheNodes) {
  square(2);
  add_bc(group("left"), "y>0.5=>u=1");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(1.0, 0.0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  ASSERT_EQ(vexa.n_dirichlet_rows, 1);
  EXPECT_EQ(vexa.dirichlet_indexes[0], row(3, 0));
  EXPECT_EQ(vexa.dirichlet_values[0], 1);
}

// u - 0.01 = 0 keeps its constant: the node moves by 0.01, exactly.
TEST_F(PluginBC, ImplicitConstraintKeepsItsConstantTerm) {
  square(2);
  add_bc(group("left"), "implicit=u-0.01");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(2e11, 0.0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  std::vector<double> u = solve();
  EXPECT_NEAR(u[row(0, 0)], 0.01, 1e-15);
  EXPECT_NEAR(u[row(3, 0)], 0.01, 1e-15);
}

// A symmetry plane not aligned with an axis, steel-like stiffness in SI
// units (2e11) and loads of 1e6: the displacement normal to the plane
// vanishes to round-off, whatever the size of K.
TEST_F(PluginBC, InclinedSymmetryHoldsInSIUnits) {
  ASSERT_NO_FATAL_FAILURE(slope_triangle());
  const int a = 0, b = 1, c = 2;
  add_bc(group("slope"), "symmetry");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(2e11, 1e6);
  // Pull along x only, so that the nodes have a reason to slide.
  for (int node : {a, b, c})
    ASSERT_EQ(VecSetValue(vexa.b.get(), row(node, 1), 0, INSERT_VALUES), 0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  EXPECT_EQ(vexa.n_dirichlet_rows, 0);
  std::vector<double> u = solve();
  const double n[2] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0)};
  for (int node : {b, c}) {
    SCOPED_TRACE(node);
    const double normal = n[0] * u[row(node, 0)] + n[1] * u[row(node, 1)];
    const double tangential = -n[1] * u[row(node, 0)] + n[0] * u[row(node, 1)];
    // The free node a moves by about load / stiffness = 5e-6.
    EXPECT_GT(std::fabs(u[row(a, 0)]), 1e-6);
    EXPECT_LT(std::fabs(normal), 1e-12 * std::fabs(u[row(a, 0)]));
    // Sliding along the plane stays free.
    EXPECT_GT(std::fabs(tangential), 1e-3 * std::fabs(u[row(a, 0)]));
  }
}

// mimic(u_bottom) on the left side: every node of it moves along x with
// the first node of the group bottom (node 0, which is on both sides).
TEST_F(PluginBC, MimicCopiesTheUnknownOfAnotherGroup) {
  square(2);
  add_bc(group("left"), "mimic(u_bottom)");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(2e11, 1e6);
  ASSERT_EQ(VecSetValue(vexa.b.get(), row(3, 0), 5e6, INSERT_VALUES), 0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  std::vector<double> u = solve();
  ASSERT_GT(std::fabs(u[row(0, 0)]), 1e-7);
  EXPECT_NEAR(u[row(3, 0)], u[row(0, 0)], 1e-12 * std::fabs(u[row(0, 0)]));
  // v is left alone.
  EXPECT_GT(std::fabs(u[row(3, 1)] - u[row(0, 1)]), 1e-3 * std::fabs(u[row(0, 0)]));
}

// Constraints that meet at a node: u = v on the bottom side, then v = -u
// on the left side. At the corner node a both hold, so u = v = 0 there;
// the left side's constraint takes as slave the unknown that the bottom's
// expression at a used, which must then be rewritten in terms of it.
TEST_F(PluginBC, ConstraintsMeetingAtANodeHoldTogether) {
  square(2);
  add_bc(group("bottom"), "implicit=u-v");
  add_bc(group("left"), "implicit=v+u");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(2e11, 1e6);
  // A pull along x at d, so that its constraint has something to hold.
  ASSERT_EQ(VecSetValue(vexa.b.get(), row(3, 0), 5e6, INSERT_VALUES), 0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  std::vector<double> u = solve();
  const int a = 0, b = 1, d = 3;
  const double scale = std::fabs(u[row(b, 0)]);
  ASSERT_GT(scale, 1e-7);
  EXPECT_NEAR(u[row(a, 0)], 0, 1e-12 * scale);
  EXPECT_NEAR(u[row(a, 1)], 0, 1e-12 * scale);
  EXPECT_NEAR(u[row(b, 0)], u[row(b, 1)], 1e-12 * scale);
  EXPECT_NEAR(u[row(d, 0)], -u[row(d, 1)], 1e-12 * scale);
  EXPECT_GT(std::fabs(u[row(d, 0)]), 1e-3 * scale);
}

// Conditions that ask for different values of one unknown are refused.
TEST_F(PluginBC, ContradictingConstraintsAreRefused) {
  square(2);
  add_bc(group("bottom"), "u=0");
  add_bc(group("left"), "implicit=u-0.5");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(1.0, 0.0);
  EXPECT_EQ(vexa_set_essential_bc(), -1);
  EXPECT_EQ(errors().rfind("boundary condition 'implicit=u-0.5' of physical group 'left' contradicts the other "
                           "conditions at node 1",
                           0),
            0u)
      << errors();
}

// radial about the group's centre: the displacement of a node stays along
// the line from the centre to the node (here at 45 degrees: u = v).
TEST_F(PluginBC, RadialKeepsTheDisplacementAlongTheRadius) {
  ASSERT_NO_FATAL_FAILURE(triangle_with_edge({0, 0, 2, 0, 1, 1}, "rim"));
  const int b = 1, c = 2;
  add_bc(group("rim"), "radial");
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  // The centre as the group's centre of gravity would be, set by hand.
  group("rim")->cog[0] = group("rim")->cog[1] = 0;
  assemble_stand_in(2e11, 0.0);
  ASSERT_EQ(VecSetValue(vexa.b.get(), row(c, 0), 1e6, INSERT_VALUES), 0);
  ASSERT_EQ(VecSetValue(vexa.b.get(), row(b, 0), 1e6, INSERT_VALUES), 0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  std::vector<double> u = solve();
  ASSERT_GT(std::fabs(u[row(c, 0)]), 1e-7);
  EXPECT_NEAR(u[row(c, 0)], u[row(c, 1)], 1e-12 * std::fabs(u[row(c, 0)]));
  // Node b lies on the x axis (|y| <= 0.01): no pair qualifies there.
  EXPECT_GT(std::fabs(u[row(b, 0)] - u[row(b, 1)]), 1e-3 * std::fabs(u[row(c, 0)]));
}

// A normal is computed only for the condition that needs one: a prescribed
// value on a line that bounds no element imposes fine, a symmetry there
// cannot know its plane.
TEST_F(PluginBC, OnlySymmetryNeedsANormal) {
  for (const char *text : {"fixed", "symmetry"}) {
    SCOPED_TRACE(text);
    reset();
    SetUp();
    memory_mesh_ = std::make_unique<memory_mesh>(2);
    memory_mesh &m = *memory_mesh_;
    int a = m.node(0, 0), b = m.node(1, 0), c = m.node(0, 1);
    m.element(ELEMENT_TYPE_TRIANGLE3, {a, b, c}, "bulk");
    m.element(ELEMENT_TYPE_LINE2, {b, m.node(2, 0)}, "loose");
    m.build();
    ASSERT_EQ(parse("VEXA_PROBLEM PLANE_STRESS"), 0) << errors();
    add_bc(group("loose"), text);
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    assemble_stand_in(1.0, 0.0);
    if (std::string(text) == "fixed") {
      ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
      EXPECT_EQ(vexa.n_dirichlet_rows, 4);
    } else {
      EXPECT_EQ(vexa_set_essential_bc(), -1);
      EXPECT_EQ(errors().rfind("cannot compute the normal of an element of physical group 'loose' for 'symmetry'", 0),
                0u);
    }
  }
}

// The elastic solve tells the multigrid that the system it sees is
// symmetric (its graph of the unknowns is built on that): every kind of
// essential condition, prescribed values and each constraint, keeps it so.
TEST_F(PluginBC, EveryKindOfConditionKeepsTheSystemSymmetric) {
  struct condition {
    const char *group, *text;
  };
  struct symmetry_case {
    bool slope;  // the right triangle with its inclined side "slope", else the unit square
    std::vector<condition> conditions;
  };
  const std::vector<symmetry_case> cases = {
      {false, {{"left", "fixed"}, {"bottom", "v=0.1*x"}}},
      {true, {{"slope", "symmetry"}}},
      {false, {{"left", "mimic(u_bottom)"}}},
      {false, {{"bottom", "implicit=u-v"}, {"left", "implicit=v+u"}}},
      {true, {{"slope", "radial"}}},
      {false, {{"bottom", "u=0"}, {"left", "implicit=u-2*v"}}},
  };
  for (const symmetry_case &c : cases) {
    SCOPED_TRACE(c.conditions.front().text);
    reset();
    SetUp();
    if (c.slope) {
      ASSERT_NO_FATAL_FAILURE(slope_triangle());
    } else {
      square(2);
    }
    for (const condition &k : c.conditions)
      add_bc(group(k.group), k.text);
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    if (c.slope)
      group("slope")->cog[0] = group("slope")->cog[1] = -1;
    assemble_stand_in(2e11, 1e6);
    ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
    const auto K = dense(vexa_system_matrix());
    double largest = 0;
    for (const auto &line : K)
      for (double value : line)
        largest = std::max(largest, std::fabs(value));
    ASSERT_GT(largest, 0);
    for (size_t i = 0; i < K.size(); i++)
      for (size_t j = 0; j < i; j++)
        EXPECT_NEAR(K[i][j], K[j][i], 1e-14 * largest) << i << ", " << j;
  }
}

TEST_F(PluginBC, UnconnectedNodeGetsAUnitDiagonal) {
  memory_mesh_ = std::make_unique<memory_mesh>(2);
  memory_mesh &m = *memory_mesh_;
  m.element(ELEMENT_TYPE_TRIANGLE3, {m.node(0, 0), m.node(1, 0), m.node(0, 1)}, "bulk");
  int lonely = m.node(5, 5);
  m.build();
  ASSERT_EQ(parse("VEXA_PROBLEM PLANE_STRESS"), 0) << errors();
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  assemble_stand_in(1.0, 0.0);
  ASSERT_EQ(vexa_set_essential_bc(), 0) << errors();
  auto K = dense(vexa.K.get());
  EXPECT_EQ(K[row(lonely, 0)][row(lonely, 0)], 1);
  EXPECT_EQ(K[row(lonely, 1)][row(lonely, 1)], 1);
}

}  // namespace
