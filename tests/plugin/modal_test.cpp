// Modal analysis on two unit hexahedra clamped at x = 0: the eigenvalues
// against GSL's generalised symmetric solver on K and M assembled here
// independently, the modal quantities, the tolerance, and two runs in one
// process.
#include "plugin_test_support.h"

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double E = 1000, nu = 0.3, rho = 1;

// Nodes of the fixture (tags 1 to 12 are positions 0 to 11): x in {0, 1, 2},
// y and z in {0, 1}; the hexahedra in Gmsh's local order.
const double node_x[12][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
                              {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}};
const int hexahedra[2][8] = {{0, 1, 4, 3, 6, 7, 10, 9}, {1, 2, 5, 4, 7, 8, 11, 10}};
// The reference corner of each local node of a trilinear hexahedron.
const int corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// K and M of the whole mesh (36 unknowns, node-major): trilinear shape
// functions on unit cubes (x = x0 + (xi + 1)/2, so d/dx = 2 d/dxi and the
// Jacobian determinant is 1/8), 2 x 2 x 2 Gauss points, isotropic C.
void assemble_reference(gsl_matrix *K, gsl_matrix *M) {
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  double C[6][6] = {};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      C[i][j] = lambda;
    C[i][i] = lambda + 2 * mu;
    C[i + 3][i + 3] = mu;
  }
  const double g = 1 / std::sqrt(3.0);
  for (const auto &hexahedron : hexahedra)
    for (int q = 0; q < 8; q++) {
      const double xi[3] = {corner[q][0] * g, corner[q][1] * g, corner[q][2] * g};
      double N[8], dN[8][3];
      for (int a = 0; a < 8; a++) {
        double f[3], df[3];
        for (int d = 0; d < 3; d++) {
          f[d] = (1 + corner[a][d] * xi[d]) / 2;
          df[d] = corner[a][d];  // d/dx = 2 d/dxi of (1 + c xi)/2
        }
        N[a] = f[0] * f[1] * f[2];
        dN[a][0] = df[0] * f[1] * f[2];
        dN[a][1] = f[0] * df[1] * f[2];
        dN[a][2] = f[0] * f[1] * df[2];
      }
      const double w = 1.0 / 8;
      double B[6][24] = {};
      for (int a = 0; a < 8; a++) {
        B[0][3 * a] = dN[a][0];
        B[1][3 * a + 1] = dN[a][1];
        B[2][3 * a + 2] = dN[a][2];
        B[3][3 * a] = dN[a][1];
        B[3][3 * a + 1] = dN[a][0];
        B[4][3 * a + 1] = dN[a][2];
        B[4][3 * a + 2] = dN[a][1];
        B[5][3 * a] = dN[a][2];
        B[5][3 * a + 2] = dN[a][0];
      }
      for (int r = 0; r < 24; r++)
        for (int c = 0; c < 24; c++) {
          double k = 0;
          for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++)
              k += B[i][r] * C[i][j] * B[j][c];
          const int R = 3 * hexahedron[r / 3] + r % 3, Cc = 3 * hexahedron[c / 3] + c % 3;
          *gsl_matrix_ptr(K, R, Cc) += w * k;
          if (r % 3 == c % 3)
            *gsl_matrix_ptr(M, R, Cc) += w * rho * N[r / 3] * N[c / 3];
        }
    }
}

// omega^2 of the clamped pair in increasing order: K and M without the
// rows and columns of the nodes at x = 0.
std::vector<double> reference_omega2(void) {
  gsl_matrix *K = gsl_matrix_calloc(36, 36), *M = gsl_matrix_calloc(36, 36);
  assemble_reference(K, M);
  std::vector<int> free;
  for (int i = 0; i < 12; i++)
    if (node_x[i][0] != 0)
      for (int g = 0; g < 3; g++)
        free.push_back(3 * i + g);
  const std::size_t n = free.size();
  gsl_matrix *Kf = gsl_matrix_alloc(n, n), *Mf = gsl_matrix_alloc(n, n);
  for (std::size_t r = 0; r < n; r++)
    for (std::size_t c = 0; c < n; c++) {
      gsl_matrix_set(Kf, r, c, gsl_matrix_get(K, free[r], free[c]));
      gsl_matrix_set(Mf, r, c, gsl_matrix_get(M, free[r], free[c]));
    }
  gsl_vector *values = gsl_vector_alloc(n);
  gsl_eigen_gensymm_workspace *work = gsl_eigen_gensymm_alloc(n);
  EXPECT_EQ(gsl_eigen_gensymm(Kf, Mf, values, work), 0);
  std::vector<double> omega2(values->data, values->data + n);
  std::sort(omega2.begin(), omega2.end());
  gsl_eigen_gensymm_free(work);
  for (gsl_matrix *m : {K, M, Kf, Mf})
    gsl_matrix_free(m);
  gsl_vector_free(values);
  return omega2;
}

class PluginModal : public PluginTest {
 protected:
  // The fixture's input, up to the step; returns the step's record.
  void *read(int modes, const char *extra = nullptr) {
    const std::string path = std::string(VEXA_TEST_DATA_DIR) + "/e2e/meshes/two_hexahedra.msh";
    return read_input({"MESH FILE_PATH " + path, "VEXA_PROBLEM modal N_MODES " + std::to_string(modes),
                       "PHYSICAL_GROUP left BC fixed", "VEXA_STEP", extra != nullptr ? extra : ""},
                      {{"E", E}, {"nu", nu}, {"rho", rho}}, &vexa_instruction_step);
  }

  static double vector(const char *name, int i) { return zorvan_vector_get(zorvan_get_vector_ptr(name), i); }
};

TEST_F(PluginModal, EigenvaluesMatchGslOnIndependentlyAssembledMatrices) {
  const std::vector<double> omega2 = reference_omega2();
  ASSERT_EQ(omega2.size(), 24u);
  void *step = read(24);
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  ASSERT_EQ(vexa.eigenvalue.size(), 24u);
  for (int i = 0; i < 24; i++) {
    SCOPED_TRACE(i);
    // The eigenvalues are 1/omega^2, largest (lowest frequency) first.
    EXPECT_NEAR(1 / vexa.eigenvalue[i] / omega2[i], 1, 1e-8);
    EXPECT_NEAR(vector("f", i) * 2 * M_PI / std::sqrt(omega2[i]), 1, 1e-8);
  }
}

TEST_F(PluginModal, TenModesAndTheirModalQuantities) {
  void *step = read(10);
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  // The total mass counts the clamped nodes too: rho V with V = 2.
  EXPECT_NEAR(*zorvan_get_variable_ptr("M_T")->value, rho * 2, 1e-12);
  const double omega10 = vector("omega", 9);
  EXPECT_NEAR(*zorvan_get_variable_ptr("lambda")->value * omega10 * omega10, 1, 1e-12);
  double previous = 0;
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    const double Mu = vector("Mu", i);
    EXPECT_GE(Mu, previous - 1e-15);
    EXPECT_LE(Mu, 1 + 1e-12);
    EXPECT_NEAR(Mu - previous, vector("mu", i), 1e-15);
    previous = Mu;
    // Gamma = L / (3 m), and the mode's largest nodal displacement is |Gamma|,
    // in its functions and in its vector alike; the vector holds the nodes
    // in the mesh's order, whatever order the equations took.
    EXPECT_NEAR(vector("Gamma", i), vector("L", i) / (3 * vector("m", i)), 1e-12);
    const std::string name = "phi" + std::to_string(i + 1);
    vector_t *mode = zorvan_get_vector_ptr(name.c_str());
    ASSERT_EQ(mode->size, 36);
    double largest = 0;
    for (int n = 0; n < vexa.mesh->n_nodes; n++) {
      double squares = 0, from_vector = 0;
      for (int g = 0; g < 3; g++) {
        const double value = vexa.mode[g][i]->data_value[n];
        squares += value * value;
        const double element = zorvan_vector_get(mode, 3 * n + g);
        from_vector += element * element;
      }
      EXPECT_DOUBLE_EQ(squares, from_vector);
      largest = std::max(largest, std::sqrt(squares));
    }
    EXPECT_NEAR(largest, std::fabs(vector("Gamma", i)), 1e-12 * std::max(1.0, largest));
  }
}

TEST_F(PluginModal, ZeroRelativeToleranceKeepsTheEigenSolversDefault) {
  struct tolerance_case {
    double reltol;
    double expected;
  };
  const tolerance_case cases[] = {{0, SLEPC_DEFAULT_TOL}, {1e-6, 1e-6}, {1e-11, 1e-11}};
  for (const tolerance_case &c : cases) {
    SCOPED_TRACE(c.reltol);
    reset();
    SetUp();
    void *step = read(4);
    ASSERT_NE(step, nullptr) << errors();
    *vexa.reltol->value = c.reltol;
    ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
    PetscReal tolerance = 0;
    PetscInt iterations = 0;
    ASSERT_EQ(EPSGetTolerances(vexa.eps.get(), &tolerance, &iterations), 0);
    EXPECT_EQ(tolerance, c.expected);
  }
}

// A second step, and a second run whose start frees the problem, each make
// a new eigensolver: its transformation's solver, which vexa.ksp holds too,
// is freed once (the sanitizer build reports a second free).
TEST_F(PluginModal, RepeatedStepsAndRunsGiveTheSameFrequencies) {
  void *step = read(3, "VEXA_SOLVER KSP_TYPE mumps");
  ASSERT_NE(step, nullptr) << errors();
  std::vector<double> first;
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(plugin_init_before_run(), 0) << errors();
    for (int repeat = 0; repeat < 2; repeat++) {
      ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
      ASSERT_NE(vexa.ksp.get(), nullptr);
      std::vector<double> f;
      for (int i = 0; i < 3; i++)
        f.push_back(vector("f", i));
      if (first.empty())
        first = f;
      for (int i = 0; i < 3; i++)
        EXPECT_NEAR(f[i] / first[i], 1, 1e-10) << "run " << run << ", step " << repeat;
    }
  }
}

}  // namespace
