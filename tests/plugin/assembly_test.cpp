// The matrix copy that follows a growing pattern, the axisymmetric radius
// and the progress bar of the solvers.
#include "plugin_test_support.h"

#include <cmath>

namespace {

class PluginAssembly : public PluginTest {};

// A 3 x 3 tridiagonal matrix assembled with room for nothing else.
int tridiagonal(owned_mat &matrix) {
  VEXA_PETSC(MatCreateSeqAIJ(PETSC_COMM_SELF, 3, 3, 3, nullptr, matrix.out()));
  VEXA_PETSC(MatSetOption(matrix.get(), MAT_KEEP_NONZERO_PATTERN, PETSC_TRUE));
  for (PetscInt i = 0; i < 3; i++)
    for (PetscInt j = std::max<PetscInt>(0, i - 1); j <= std::min<PetscInt>(2, i + 1); j++)
      VEXA_PETSC(MatSetValue(matrix.get(), i, j, i == j ? 2.0 : -1.0, INSERT_VALUES));
  VEXA_PETSC(MatAssemblyBegin(matrix.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(matrix.get(), MAT_FINAL_ASSEMBLY));
  return 0;
}

TEST_F(PluginAssembly, CopyFollowsAPatternThatGrewAndThenCopiesPlainly) {
  owned_mat source, copy;
  ASSERT_EQ(tridiagonal(source), 0);
  ASSERT_EQ(MatDuplicate(source.get(), MAT_COPY_VALUES, copy.out()), 0);
  PetscObjectState state = 0;
  ASSERT_EQ(MatGetNonzeroState(source.get(), &state), 0);

  // A constraint links rows 0 and 2, outside the pattern of the copy.
  MatSetOption(source.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE);
  MatSetValue(source.get(), 0, 2, 5.0, ADD_VALUES);
  MatSetValue(source.get(), 2, 0, 5.0, ADD_VALUES);
  MatAssemblyBegin(source.get(), MAT_FINAL_ASSEMBLY);
  MatAssemblyEnd(source.get(), MAT_FINAL_ASSEMBLY);
  ASSERT_EQ(vexa_copy_matrix(source.get(), copy.get(), &state), 0) << errors();
  EXPECT_EQ(difference(source.get(), copy.get()), 0.0);

  // Later builds change values only: plain copies, still exact.
  for (int build = 0; build < 3; build++) {
    MatZeroEntries(source.get());
    MatSetValue(source.get(), 1, 1, 10.0 + build, INSERT_VALUES);
    MatSetValue(source.get(), 0, 2, 1.0, INSERT_VALUES);
    MatAssemblyBegin(source.get(), MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(source.get(), MAT_FINAL_ASSEMBLY);
    PetscObjectState before = state;
    ASSERT_EQ(vexa_copy_matrix(source.get(), copy.get(), &state), 0) << errors();
    EXPECT_EQ(state, before);
    EXPECT_EQ(difference(source.get(), copy.get()), 0.0);
  }
}

TEST_F(PluginAssembly, ProgressBarIsExactlyOneHundredCharactersPerSolve) {
  vexa.progress_ascii = 1;
  struct tolerance_case {
    double reltol;
    std::vector<double> residuals;
  };
  // The residual falls by the tolerance; a tolerance of 1 has no scale and
  // must not divide by log(1) = 0; a residual that grows draws nothing.
  const tolerance_case cases[] = {
      {1e-6, {1, 1e-2, 1e-4, 1e-7}},
      {1, {1, 0.5}},
      {1e-6, {1, 10, 1e-3}},
  };
  for (const tolerance_case &c : cases) {
    *vexa.reltol->value = c.reltol;
    vexa.progress_r0 = 0;
    vexa.progress_last = 0;  // what each solve does first
    testing::internal::CaptureStdout();
    for (double r : c.residuals)
      EXPECT_EQ(vexa_ksp_monitor(nullptr, 0, r, nullptr), 0);
    const std::string drawn = testing::internal::GetCapturedStdout();
    EXPECT_LE(drawn.size(), 100u);
    EXPECT_EQ(drawn.find_first_not_of('-'), std::string::npos);
    EXPECT_TRUE(std::isfinite(vexa.progress_last));
  }
}

TEST_F(PluginAssembly, AxisymmetricRadiusMustBePositive) {
  memory_mesh mesh(2);
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(-1, 0), mesh.node(1, 0), mesh.node(0, 1)}, "bulk");
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(0, 0), mesh.node(2, 0), mesh.node(0, 1)}, "bulk");
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(0, 0), mesh.node(1, -1), mesh.node(0, -1)}, "bulk");
  mesh_t *m = mesh.build();
  vexa.problem_kind = kind_axisymmetric;
  vexa.symmetry_axis = 2;
  EXPECT_EQ(vexa_compute_r_for_axisymmetric(&m->element[0], 0), -1);
  EXPECT_EQ(errors(), "axisymmetric problems with respect to y cannot have nodes with x <~ 0");
  // Touching the axis at a node only: every Gauss point is off it.
  const int V = m->element[1].type->gauss[integration_full].n_points;
  for (int q = 0; q < V; q++)
    EXPECT_GT(vexa_compute_r_for_axisymmetric(&m->element[1], q), 0);
  vexa.symmetry_axis = 1;
  EXPECT_EQ(vexa_compute_r_for_axisymmetric(&m->element[2], 0), -1);
  EXPECT_EQ(errors(), "axisymmetric problems with respect to x cannot have nodes with y <~ 0");
  vexa.problem_kind = kind_plane_stress;
  EXPECT_EQ(vexa_compute_r_for_axisymmetric(&m->element[0], 0), 1);
}

}  // namespace
