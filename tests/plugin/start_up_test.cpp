// Start-up of the layer: the --petsc rewriting, the special and result
// variables with their defaults, the CPU clock; and material-property
// distributions.
#include "plugin_test_support.h"

#include <dlfcn.h>

#include <ctime>

namespace {

class PluginStartUp : public PluginTest {};

// An owned argument vector as the framework keeps its copy (new[] entries).
struct arguments {
  explicit arguments(const std::vector<std::string> &words) {
    for (const std::string &w : words) {
      char *copy = new char[w.size() + 1];
      std::memcpy(copy, w.c_str(), w.size() + 1);
      argv.push_back(copy);
    }
  }
  ~arguments() {
    for (char *a : argv)
      delete[] a;
  }
  std::vector<std::string> words() const { return {argv.begin(), argv.end()}; }
  std::vector<char *> argv;
};

TEST_F(PluginStartUp, PetscOptionsAreRewrittenInPlace) {
  struct rewrite_case {
    std::vector<std::string> in;
    std::vector<std::string> out;
    const char *message;
  };
  const rewrite_case cases[] = {
      {{"vexa", "in.vex", "--petsc", "ksp_view"}, {"vexa", "in.vex", "", "-ksp_view"}, ""},
      {{"vexa", "--petsc", "ksp_type=cg", "in.vex"}, {"vexa", "-ksp_type", "cg", "in.vex"}, ""},
      {{"vexa", "--petsc", "a=", "--petsc", "b"}, {"vexa", "-a", "", "", "-b"}, ""},
      // The operand of one --petsc is not read as another option.
      {{"vexa", "--petsc", "--petsc"}, {}, "the argument of commandline option --petsc should not start with a dash "
                                            "(it is added automatically)"},
      {{"vexa", "in.vex", "--petsc"}, {}, "commandline option --petsc needs an argument"},
      {{"vexa", "--petsc", "-ksp_view"}, {}, "the argument of commandline option --petsc should not start with a dash "
                                             "(it is added automatically)"},
      {{"vexa", "-petsc", "x", "--mumps"}, {"vexa", "-petsc", "x", "--mumps"}, ""},
  };
  for (const rewrite_case &c : cases) {
    arguments args(c.in);
    const int result = vexa_rewrite_petsc_options(static_cast<int>(args.argv.size()), args.argv.data());
    if (c.message[0] == '\0') {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(args.words(), c.out);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errors(), c.message);
    }
  }
}

TEST_F(PluginStartUp, VariablesAndTheirDefaults) {
  struct default_case {
    const char *name;
    double value;
  };
  const default_case cases[] = {
      {"vexa_abstol", 1e-50},     {"vexa_reltol", 1e-6},      {"vexa_divtol", 1e4},
      {"vexa_max_iterations", 1e4}, {"vexa_gamg_threshold", 0.01}, {"vexa_penalty_weight", 1e8},
      {"vexa_iterations", 0},     {"vexa_residual_norm", 0},  {"nodes_rough", 0},
      {"lambda", 1},              {"U", 0},                   {"strain_energy", 0},
      {"delta_sigma_max", 0},     {"time_cpu_total", 0},      {"memory_petsc", 0},
  };
  for (const default_case &c : cases) {
    var_t *v = zorvan_get_variable_ptr(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(*v->value, c.value) << c.name;
  }
  EXPECT_GT(*vexa.vars[var_memory_available]->value, 0);
  // delta_sigma_max comes right after sigma_max.
  std::vector<std::string> names;
  for (const auto &v : zorvan.vars)
    names.push_back(v->name);
  auto at = std::find(names.begin(), names.end(), "sigma_max");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(*(at + 1), "delta_sigma_max");
  EXPECT_EQ(*(at + 2), "sigma_max_x");
  // M_T exists only for modal problems.
  EXPECT_EQ(zorvan_get_variable_ptr("M_T"), nullptr);
}

// The process clock in seconds, against the C library's own clock (both
// count this process's CPU time; clock() in CLOCKS_PER_SEC ticks).
TEST_F(PluginStartUp, CpuTimeIsInSeconds) {
  const double start = vexa_get_cpu_time();
  const std::clock_t c0 = std::clock();
  volatile double sink = 0;
  while (static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC < 0.05)
    sink = sink + 1;
  const double elapsed = vexa_get_cpu_time() - start;
  EXPECT_GE(elapsed, 0.045);
  EXPECT_LT(elapsed, 1.0);
}

// A PETSc error ends the program through the layer's handler, with PETSc's
// message, file, function and line on the error stack.
// Each process runs the numerical libraries on one thread unless the
// environment asks for more; the library already loaded follows too.
TEST_F(PluginStartUp, NumericalLibrariesRunOneThreadUnlessAsked) {
  for (const char *variable : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"})
    EXPECT_NE(std::getenv(variable), nullptr) << variable;
  const char *asked = std::getenv("OPENBLAS_NUM_THREADS");
  auto threads = reinterpret_cast<int (*)(void)>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  if (threads != nullptr && asked != nullptr && std::string(asked) == "1") {
    EXPECT_EQ(threads(), 1);
  }
}

TEST_F(PluginStartUp, PetscErrorsAreFatal) {
  EXPECT_EXIT(PetscError(PETSC_COMM_SELF, 42, "make_thing", "thing.c", PETSC_ERR_ARG_WRONG, PETSC_ERROR_INITIAL,
                         "wrong thing"),
              testing::ExitedWithCode(255), "PETSc error 62-0 'wrong thing' in thing.c make_thing:42");
  // Running out of memory inside PETSc says so, whatever PETSc was doing.
  EXPECT_EXIT(PetscError(PETSC_COMM_SELF, 7, "MatSetUp", "mat.c", PETSC_ERR_MEM, PETSC_ERROR_INITIAL, "no memory"),
              testing::ExitedWithCode(255), "^error: out of memory while PETSc ran MatSetUp \\(mat.c:7\\)\n$");
  // PETSc's allocator reports a failed allocation as its caller's line and
  // name (as a matrix's preallocation under a memory limit does): it is
  // still running out of memory.
  EXPECT_EXIT(PetscError(PETSC_COMM_SELF, PETSC_ERR_MEM, "PetscMallocAlign", "./src/sys/memory/mal.c", 4008,
                         PETSC_ERROR_INITIAL, "MatSeqAIJSetPreallocation_SeqAIJ"),
              testing::ExitedWithCode(255),
              "^error: out of memory while PETSc allocated memory \\(MatSeqAIJSetPreallocation_SeqAIJ\\)\n$");
}

class PluginDistribution : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    vexa.dimensions = 3;
  }
};

TEST_F(PluginDistribution, BindingOrderAndEvaluation) {
  const double x[3] = {1, 2, 3};
  // A variable: its value wherever and for whatever material.
  *zorvan_define_variable("E")->value = 210e9;
  vexa_distribution_t E;
  ASSERT_EQ(vexa_distribution_init(&E, "E"), 0) << errors();
  EXPECT_EQ(E.defined, 1);
  EXPECT_EQ(vexa_distribution_evaluate(&E, nullptr, x), 210e9);

  // A function of the three coordinates binds; of one argument it does not.
  function_t *k = zorvan_define_function("k", 3);
  k->type = ZORVAN_FUNCTION_ALGEBRAIC;
  k->var_argument = new var_t *[3]{zorvan_mesh.var_x, zorvan_mesh.var_y, zorvan_mesh.var_z};
  k->var_argument_allocated = 1;
  ASSERT_EQ(zorvan_parse_expression("x+10*y+100*z", &k->algebraic_expression), 0) << errors();
  vexa_distribution_t conductivity;
  ASSERT_EQ(vexa_distribution_init(&conductivity, "k"), 0) << errors();
  EXPECT_DOUBLE_EQ(vexa_distribution_evaluate(&conductivity, nullptr, x), 321);
  ASSERT_NE(zorvan_define_function("Q", 1), nullptr);
  vexa_distribution_t source;
  EXPECT_EQ(vexa_distribution_init(&source, "Q"), -1);
  EXPECT_EQ(errors(), "function 'Q' should have 3 arguments instead of 1 to be used as a distribution");

  // Nothing of that name: unbound, and 0.
  vexa_distribution_t cp;
  ASSERT_EQ(vexa_distribution_init(&cp, "cp"), 0);
  EXPECT_EQ(cp.defined, 0);
  EXPECT_EQ(vexa_distribution_evaluate(&cp, nullptr, x), 0);
}

TEST_F(PluginDistribution, PerMaterialValues) {
  ASSERT_NE(zorvan_define_mesh("m", nullptr, 3, 3, 0, ordering_node, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  ASSERT_NE(zorvan_define_property_data("steel", "nu", "0.3+x*y"), nullptr) << errors();
  ASSERT_NE(zorvan_define_material("empty"), nullptr) << errors();
  vexa_distribution_t nu;
  ASSERT_EQ(vexa_distribution_init(&nu, "nu"), 0) << errors();
  ASSERT_NE(nu.property, nullptr);
  const double x[3] = {2, 0.5, 0};
  EXPECT_DOUBLE_EQ(vexa_distribution_evaluate(&nu, zorvan_get_material_ptr("steel"), x), 1.3);
  EXPECT_EXIT(vexa_distribution_evaluate(&nu, zorvan_get_material_ptr("empty"), x), testing::ExitedWithCode(255),
              "cannot find property 'nu' in material 'empty'");
  // Without a material: 0 (the property's own function exists).
  EXPECT_EQ(vexa_distribution_evaluate(&nu, nullptr, x), 0);
}

}  // namespace
