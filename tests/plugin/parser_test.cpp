// The VEXA_ keywords: lines to the problem definition they leave, their
// error messages, and lines that are not the layer's.
#include "plugin_test_support.h"

namespace {

// Feeds single input lines to the plugin's parser and compares the global state they leave in
// vexa, zorvan and zorvan_mesh, or the text on the error stack. Nearly every test declares an
// empty mesh first, because the parser takes the problem's mesh and often its dimensions from
// there. Checks that need the whole input are reached through VEXA_STEP or
// plugin_init_after_parser(), so those calls follow the lines they judge. Since all state is
// global, a test that tries several inputs clears it between them with reset() and SetUp().
class PluginParser : public PluginTest {
 protected:
  // A mesh of the given spatial dimensions (0: not declared).
  mesh_t *declare_mesh(int dimensions, const char *name = "m") {
    // The null path and the zero before the spatial dimensions leave a mesh without nodes or
    // elements, which is enough for parsing.
    mesh_t *mesh = zorvan_define_mesh(name, nullptr, 0, dimensions, 0, ordering_node, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
    // An ASSERT cannot be used in a function that returns a value. The text after << is evaluated
    // on failure alone, so a passing check does not empty the error stack.
    EXPECT_NE(mesh, nullptr) << errors();
    return mesh;
  }
};

struct problem_case {
  const char *line;
  int mesh_dimensions;
  // The values hold after parsing: math_type 0 means no type was chosen yet, and nev stays 0
  // outside modal problems. A modal line without N_MODES gets 10. The axis is 2 for AXISYMMETRIC
  // by default and 1 for symmetry_axis x.
  int family, kind, axis, math_type, dimensions, dofs, nev;
  std::vector<std::string> unknowns;
};

TEST_F(PluginParser, ProblemLinesFillTheDefinition) {
  const problem_case cases[] = {
      {"VEXA_PROBLEM", 3, family_mechanical, kind_full, 0, 0, 3, 3, 0, {"u", "v", "w"}},
      {"VEXA_PROBLEM shake", 3, family_modal, kind_full, 0, math_eigen, 3, 3, 10, {"u", "v", "w"}},
      {"VEXA_PROBLEM N_MODES 4 modal LINEAR", 3, family_modal, kind_full, 0, math_eigen, 3, 3, 4, {"u", "v", "w"}},
      {"VEXA_PROBLEM AXISYMMETRIC DIMENSIONS 3", 0, family_mechanical, kind_axisymmetric, 2, 0, 2, 2, 0, {"u", "v"}},
      {"vexa_problem axisymmetric symmetry_axis x", 2, family_mechanical, kind_axisymmetric, 1, 0, 2, 2, 0,
       {"u", "v"}},
      {"VEXA_PROBLEM heat PLANE_STRESS", 2, family_thermal, kind_plane_stress, 0, 0, 2, 1, 0, {"T"}},
      {"VEXA_PROBLEM bake DIMENSIONS 1", 0, family_thermal, kind_full, 0, 0, 1, 1, 0, {"T"}},
      {"VEXA_PROBLEM PLANE_STRAIN NON_LINEAR", 2, family_mechanical, kind_plane_strain, 0, math_nonlinear, 2, 2, 0,
       {"u", "v"}},
  };
  for (const problem_case &c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    // The framework calls SetUp() once per test, so each further case has to call it by hand.
    SetUp();
    declare_mesh(c.mesh_dimensions);
    ASSERT_EQ(parse(c.line), 0) << errors();
    EXPECT_EQ(vexa.problem_family, c.family);
    EXPECT_EQ(vexa.problem_kind, c.kind);
    EXPECT_EQ(vexa.symmetry_axis, c.axis);
    EXPECT_EQ(vexa.math_type, c.math_type);
    EXPECT_EQ(vexa.dimensions, c.dimensions);
    EXPECT_EQ(vexa.dofs, c.dofs);
    EXPECT_EQ(vexa.nev, c.nev);
    // The comparison covers the order of the names as well as their number, which equals dofs.
    EXPECT_EQ(vexa.unknown_name, c.unknowns);
    // Without a MESH sub-keyword the problem falls to the main mesh.
    EXPECT_EQ(vexa.mesh, zorvan_mesh.main_mesh);
    // After parsing a remaining 0 becomes linear.
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    EXPECT_EQ(vexa.math_type, c.math_type == 0 ? math_linear : c.math_type);
  }
}

TEST_F(PluginParser, MeshSubKeywordChoosesTheProblemMesh) {
  declare_mesh(3, "first");
  mesh_t *second = declare_mesh(3, "second");
  ASSERT_EQ(parse("VEXA_PROBLEM MESH second"), 0) << errors();
  EXPECT_EQ(vexa.mesh, second);
  // The solution functions are made while the line is parsed, so they must already sit on the
  // chosen mesh.
  EXPECT_EQ(vexa.solution[0]->mesh, second);
}

struct error_case {
  const char *line;
  int mesh_dimensions;  // -1: no mesh at all
  const char *message;
};

TEST_F(PluginParser, ErrorMessages) {
  const error_case cases[] = {
      {"VEXA_PROBLEM mechanic", 3, "undefined keyword 'mechanic'"},
      {"VEXA_PROBLEM DIMENSIONS 4", 3, "either one, two or three dimensions should be selected instead of '4'"},
      {"VEXA_PROBLEM DIMENSIONS 0.5", 3, "either one, two or three dimensions should be selected instead of '0'"},
      {"VEXA_PROBLEM MESH nothere", 3, "unknown mesh 'nothere'"},
      {"VEXA_PROBLEM N_MODES -2 modal", 3, "a positive number of modes should be given instead of '-2'"},
      {"VEXA_PROBLEM", -1, "unknown mesh (no MESH keyword before VEXA_PROBLEM)"},
      {"VEXA_PROBLEM heat", 0,
       "do not know how many dimensions the problem has, tell me with DIMENSIONS in either VEXA_PROBLEM or MESH"},
      {"VEXA_SOLVER FOO", 3, "undefined keyword 'FOO'"},
      {"VEXA_SOLVER ROUTINE", 3, "expected solver name"},
      {"VEXA_SOLVER ROUTINE mine", 3, "unknown routine 'mine'"},
      {"VEXA_SOLVER SMOOTH sometimes", 3, "unknown keyword 'sometimes', expected one of material never always"},
      {"VEXA_STEP", -1, "no mesh found! (VEXA_STEP before MESH)"},
      {"VEXA_STEP JUST_THINK", 3, "unknown keyword 'JUST_THINK'"},
      {"VEXA_REACTION PHYSICAL_GROUP left", 3, "VEXA_REACTION makes sense only in elastic problems"},
      {"VEXA_LINEARIZE", 3, "VEXA_LINEARIZE makes sense only in elastic problems"},
      {"VEXA_DEBUG MATRICES_NONE", 3, "unknown keyword 'MATRICES_NONE'"},
  };
  for (const error_case &c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    SetUp();
    // A mesh with 0 dimensions and no mesh at all are different errors, hence -1 for the latter.
    if (c.mesh_dimensions >= 0)
      declare_mesh(c.mesh_dimensions);
    EXPECT_EQ(parse(c.line), -1);
    // errors() joins everything on the stack, so equality also proves that no second message was
    // pushed. DIMENSIONS 0.5 is reported as '0', the integer it became.
    EXPECT_EQ(errors(), c.message);
  }
}

TEST_F(PluginParser, StepDimensionsAndDegreesOfFreedom) {
  // Declared two-dimensional mesh and no VEXA_PROBLEM: plane stress.
  mesh_t *mesh = declare_mesh(2);
  // A step with no problem line before it must complete the definition itself, from the mesh's
  // dimensions.
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  EXPECT_EQ(vexa.problem_kind, kind_plane_stress);
  EXPECT_EQ(vexa.dofs, 2);
  // The step also writes the count back to the mesh.
  EXPECT_EQ(mesh->degrees_of_freedom, 2);
  EXPECT_NE(zorvan_get_function_ptr("v"), nullptr);
  EXPECT_EQ(zorvan_get_function_ptr("w"), nullptr);

  reset();
  SetUp();
  // reset() emptied the mesh table, so the old pointer must be replaced before it is used again.
  mesh = declare_mesh(0);
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  EXPECT_EQ(vexa.dimensions, 3);
  // With no dimensions given anywhere the step settles on three and stores that in the mesh too.
  EXPECT_EQ(mesh->spatial_dimensions, 3);
  EXPECT_EQ(vexa.dofs, 3);

  // AXISYMMETRIC forces two dimensions; a mesh declared with three disagrees.
  reset();
  SetUp();
  declare_mesh(3);
  // The problem line alone succeeds with 2 against the mesh's 3; the step is what compares them.
  ASSERT_EQ(parse("VEXA_PROBLEM AXISYMMETRIC DIMENSIONS 3"), 0) << errors();
  EXPECT_EQ(parse("VEXA_STEP"), -1);
  EXPECT_EQ(errors(), "inconsistent dimensions (VEXA_PROBLEM = 2, MESH = 3)");

  reset();
  SetUp();
  declare_mesh(1);
  EXPECT_EQ(parse("VEXA_STEP"), -1);
  EXPECT_EQ(errors(), "no explicit problem type given with a one-dimensional mesh. Give me PROBLEM_TYPE.");

  reset();
  SetUp();
  mesh = declare_mesh(3);
  // Stands for a mesh that already carries one unknown per node, against the three of a 3-D
  // mechanical problem.
  mesh->degrees_of_freedom = 1;
  ASSERT_EQ(parse("VEXA_PROBLEM"), 0) << errors();
  EXPECT_EQ(parse("VEXA_STEP"), -1);
  EXPECT_EQ(errors(), "inconsistent degrees of freedom (VEXA_PROBLEM = 3, MESH = 1)");
}

TEST_F(PluginParser, StepRecordAndInstruction) {
  declare_mesh(3);
  ASSERT_EQ(parse("VEXA_STEP JUST_SOLVE JUST_BUILD"), 0) << errors();
  ASSERT_EQ(parse("VEXA_STEP just_solve"), 0) << errors();
  ASSERT_EQ(zorvan.instruction_nodes.size(), 2u);
  auto *first = static_cast<vexa_step_t *>(zorvan.instruction_nodes[0]->argument);
  auto *second = static_cast<vexa_step_t *>(zorvan.instruction_nodes[1]->argument);
  // The two words exclude each other and the last one wins, so JUST_SOLVE JUST_BUILD leaves
  // just_build 1 and just_solve 0.
  EXPECT_EQ(first->just_build, 1);
  EXPECT_EQ(first->just_solve, 0);
  EXPECT_EQ(second->just_solve, 1);
  EXPECT_EQ(second->just_build, 0);
  EXPECT_EQ(zorvan.instruction_nodes[0]->routine, &vexa_instruction_step);
  // The layer keeps the records: the list does not free them.
  EXPECT_EQ(zorvan.instruction_nodes[0]->argument_allocated, 0);
}

TEST_F(PluginParser, SolverSettingsAndTheRoughMeshMadeOnce) {
  declare_mesh(3);
  ASSERT_EQ(parse("VEXA_SOLVER KSP_TYPE cg PC_TYPE gamg TS_TYPE bdf SNES_TYPE newtonls PROGRESS_ASCII "
                  "GRADIENT nodes GRADIENT_HIGHER nodes ELEMENT_WEIGHT flat SMOOTH material"),
            0)
      << errors();
  EXPECT_EQ(vexa.ksp_type, "cg");
  EXPECT_EQ(vexa.pc_type, "gamg");
  EXPECT_EQ(vexa.ts_type, "bdf");
  EXPECT_EQ(vexa.snes_type, "newtonls");
  EXPECT_EQ(vexa.progress_ascii, 1);
  EXPECT_EQ(vexa.gradient_evaluation, 1);
  EXPECT_EQ(vexa.gradient_highorder_nodes, 1);
  EXPECT_EQ(vexa.gradient_element_weight, 3);
  // SMOOTH sets two flags: material gives rough 1 and roughish 1, never gives 1 and 0, always
  // clears rough.
  EXPECT_EQ(vexa.rough, 1);
  EXPECT_EQ(vexa.roughish, 1);
  // A later SMOOTH replaces the earlier one completely.
  ASSERT_EQ(parse("VEXA_SOLVER SMOOTH never"), 0) << errors();
  EXPECT_EQ(vexa.rough, 1);
  EXPECT_EQ(vexa.roughish, 0);
  ASSERT_EQ(parse("VEXA_SOLVER SMOOTH always"), 0) << errors();
  EXPECT_EQ(vexa.rough, 0);
  // Puts rough back to 1, without which the steps below would have no reason to make the second
  // mesh.
  ASSERT_EQ(parse("VEXA_SOLVER SMOOTH never"), 0) << errors();

  // Two steps, one mesh "rough".
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  ASSERT_NE(vexa.mesh_rough, nullptr);
  EXPECT_EQ(zorvan_get_mesh_ptr("rough"), vexa.mesh_rough);
  // The declared mesh plus "rough": the second step reused the first one's.
  EXPECT_EQ(zorvan_mesh.meshes.size(), 2u);
  EXPECT_EQ(vexa.mesh, zorvan_mesh.main_mesh);
}

TEST_F(PluginParser, OtherLinesGoToTheMeshParserUntouched) {
  // Not a keyword of anyone: the mesh parser declines it and so does the
  // layer, with the pristine line back in the buffer.
  EXPECT_EQ(parse("VEXA_PROBLEMS  mechanical"), 1);
  EXPECT_EQ(vexa.keyword_seen, 0);
  // A mesh keyword reaches the mesh parser.
  EXPECT_EQ(parse("PHYSICAL_GROUP left DIMENSION 1"), -1);  // no mesh yet
  // Drops the expected message so that it cannot show up in a later failure's text.
  errors();
  declare_mesh(2);
  EXPECT_EQ(parse("PHYSICAL_GROUP left DIMENSION 1"), 0) << errors();
  EXPECT_NE(zorvan_get_physical_entity_ptr("left", nullptr), nullptr);
}

TEST_F(PluginParser, AfterParserChecksTheBaseSolutions) {
  declare_mesh(3);
  ASSERT_EQ(parse("VEXA_PROBLEM"), 0) << errors();
  // The name is the unknown u followed by 0, and two arguments clash with the three dimensions of
  // the problem.
  function_t *u0 = zorvan_define_function("u0", 2);
  ASSERT_NE(u0, nullptr);
  // The mismatch surfaces here because the function may be defined after the problem line, as it
  // is above.
  EXPECT_EQ(plugin_init_after_parser(), -1);
  EXPECT_EQ(errors(), "function 'u0' should have 3 arguments instead of 2");
}

TEST_F(PluginParser, AnInputWithoutVexaLinesLeavesTheLayerIdle) {
  declare_mesh(0);
  EXPECT_EQ(plugin_init_after_parser(), 0);
  // Stays 0, whereas an input with VEXA_PROBLEM would have it turned into math_linear by the same
  // hook.
  EXPECT_EQ(vexa.math_type, 0);
  EXPECT_EQ(plugin_init_before_run(), 0);
  EXPECT_EQ(zorvan.error.size(), 0u);
}

}  // namespace
