// The heat transient run in the process, its step instruction called as the
// framework's run loop calls it: a static step for the initial condition,
// then transient steps up to end_time.
#include "plugin_test_support.h"

#include <algorithm>
#include <cmath>

namespace {

class ThermalTransient : public PluginTest {
 protected:
  // The run loop's variables the transient reads and sets (the framework
  // defines them when it starts, which these tests do not).
  void SetUp() override {
    PluginTest::SetUp();
    define_special_counters({{"done_static", &zorvan_special_vars_t::done_static, 0},
                             {"done_transient", &zorvan_special_vars_t::done_transient, 0},
                             {"done", &zorvan_special_vars_t::done, 0},
                             {"step_static", &zorvan_special_vars_t::step_static, 0},
                             {"step_transient", &zorvan_special_vars_t::step_transient, 0},
                             {"in_static", &zorvan_special_vars_t::in_static, 0},
                             {"in_transient", &zorvan_special_vars_t::in_transient, 0},
                             {"in_transient_last", &zorvan_special_vars_t::in_transient_last, 0},
                             {"static_steps", &zorvan_special_vars_t::static_steps, 1},
                             {"end_time", &zorvan_special_vars_t::end_time, 0},
                             {"t", &zorvan_special_vars_t::t, 0},
                             {"dt", &zorvan_special_vars_t::dt, 1.0 / 16},
                             {"zero", &zorvan_special_vars_t::zero, 0x1p-50}});
    zorvan.special_vars.t_copy = zorvan.special_vars.t;
  }

  // A framework line, such as a function definition.
  static void framework_line(const std::string &line) {
    zorvan.line = line;
    std::string copy = line;
    ASSERT_EQ(zorvan_parse_line(copy.data()), 0) << errors();
  }

  // The static step, then the transient steps: each asks for the
  // framework's dt and takes the time and next step the integrator reached.
  static int run(void *step, double end_time, double dt) {
    zorvan_special_vars_t &special = zorvan.special_vars;
    zorvan_special(special.end_time) = end_time;
    zorvan_special(special.t) = 0;
    zorvan_special(special.dt) = dt;
    zorvan_special(special.in_static) = 1;
    zorvan_special(special.step_static) = 1;
    if (vexa_instruction_step(step) != 0)
      return -1;
    zorvan_special(special.in_static) = 0;
    zorvan_special(special.in_transient) = 1;
    for (int n = 1; n <= 100 && zorvan_special(special.t) < end_time; n++) {
      zorvan_special(special.step_transient) = n;
      zorvan_special(special.t) = std::min(zorvan_special(special.t) + zorvan_special(special.dt), end_time);
      if (vexa_instruction_step(step) != 0)
        return -1;
    }
    return 0;
  }
};

// The numerical library's log (-info) on stdout while it lives.
class petsc_log {
 public:
  petsc_log() {
    EXPECT_EQ(PetscInfoSetFile(nullptr, "w"), 0);
    EXPECT_EQ(PetscInfoAllow(PETSC_TRUE), 0);
  }
  ~petsc_log() { PetscInfoAllow(PETSC_FALSE); }
  petsc_log(const petsc_log &) = delete;
  petsc_log &operator=(const petsc_log &) = delete;
};

// One set-up of the preconditioner made to serve every shift, while it lives.
class every_shift_served {
 public:
  every_shift_served() : previous_(vexa_thermal_set_served_shift_ratio(1e12)) {}
  ~every_shift_served() { vexa_thermal_set_served_shift_ratio(previous_); }
  every_shift_served(const every_shift_served &) = delete;
  every_shift_served &operator=(const every_shift_served &) = delete;

 private:
  double previous_;
};

// The temperature ratio (T - Tref) / (T_0 - Tref) of a slab of half
// thickness L cooled on both faces with Biot number Bi, at x / L from its
// mid-plane and Fourier number Fo: the sum over the roots of
// lambda tan lambda = Bi of 4 sin(lambda) / (2 lambda + sin(2 lambda))
// exp(-lambda^2 Fo) cos(lambda x / L), found by bisection, one in each
// (n pi, n pi + pi / 2).
double convective_slab(double Bi, double Fo, double x_over_L, int terms = 40) {
  double sum = 0;
  for (int n = 0; n < terms; n++) {
    double low = n * M_PI, high = n * M_PI + M_PI / 2 * (1 - 1e-15);
    for (int k = 0; k < 200; k++) {
      const double middle = 0.5 * (low + high);
      (middle * std::tan(middle) < Bi ? low : high) = middle;
    }
    const double lambda = 0.5 * (low + high);
    sum += 4 * std::sin(lambda) / (2 * lambda + std::sin(2 * lambda)) * std::exp(-lambda * lambda * Fo) *
           std::cos(lambda * x_over_L);
  }
  return sum;
}

// The 0.1 m cube of second-order tetrahedra (thermal_cube.geo), k = 45,
// rho cp = 7800 * 460, from 500 cooled by h = 25 to Tref = 20 on its skin,
// its first step tried at 600 s with every shift served by one set-up.
// Set up for the shift 1/300 (conduction dominates), the multigrid does
// not serve the shift of about 3.1 the rejected tries come down to
// (capacity dominates): CG finds the system indefinite after 9 iterations.
// Without the guard the run stopped there ("TSStep has failed due to
// DIVERGED_NONLINEAR_SOLVE"); with it the system is solved again with a
// fresh set-up and the cube ends within 0.1 (the default integrator's
// error; measured 0.035 at the centre, 0.055 at a corner) of the product of
// three slab series (Bi = 0.0278, 40 terms: 399.547 and 384.127).
TEST_F(ThermalTransient, KeptPreconditionerThatFailsASolveIsSetUpAnew) {
  const double k = 45, rho = 7800, cp = 460, h = 25, Tref = 20, T0 = 500, end_time = 600;
  framework_line("T_0(x,y,z) := 500");
  const std::string mesh = std::string(VEXA_TEST_DATA_DIR) + "/e2e/meshes/thermal_cube.msh";
  void *step = read_input({"MESH FILE_PATH " + mesh + " DIMENSIONS 3", "VEXA_PROBLEM thermal",
                           "PHYSICAL_GROUP skin BC h=25 Tref=20", "VEXA_STEP"},
                          {{"k", k}, {"rho", rho}, {"cp", cp}}, &vexa_instruction_step);
  ASSERT_NE(step, nullptr) << errors();

  std::string log;
  {
    every_shift_served served;
    petsc_log logged;
    testing::internal::CaptureStdout();
    const int result = run(step, end_time, end_time);
    log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << errors();
  }
  EXPECT_NE(log.find("the preconditioner of shift 0.00333333 did not serve shift"), std::string::npos) << log.size() << " characters of log";
  EXPECT_NE(log.find("set up anew"), std::string::npos);
  EXPECT_EQ(zorvan_special(zorvan.special_vars.t), end_time);

  const double L = 0.05, Bi = h * L / k, Fo = k / (rho * cp) * end_time / (L * L);
  const double centre = convective_slab(Bi, Fo, 0), face = convective_slab(Bi, Fo, 1);
  function_t *T = zorvan_get_function_ptr("T");
  ASSERT_NE(T, nullptr);
  const double at_centre[3] = {0.05, 0.05, 0.05}, at_corner[3] = {0, 0, 0};
  EXPECT_NEAR(zorvan_evaluate_function(T, at_centre), Tref + (T0 - Tref) * centre * centre * centre, 0.1);
  EXPECT_NEAR(zorvan_evaluate_function(T, at_corner), Tref + (T0 - Tref) * face * face * face, 0.1);
}

}  // namespace
