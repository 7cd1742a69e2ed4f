// Reactions: the unconstrained stiffness and loads are kept only when an
// instruction reads them, and the reaction balances the applied load.
#include "plugin_test_support.h"

namespace {

class PluginReaction : public PluginTest {
 protected:
  // Two unit hexahedra clamped on the face x = 0 under a body force fx;
  // returns the step's record.
  void *read(const char *extra = nullptr) {
    const std::string path = std::string(VEXA_TEST_DATA_DIR) + "/e2e/meshes/two_hexahedra.msh";
    return read_input({"MESH FILE_PATH " + path, "VEXA_PROBLEM mechanical", "PHYSICAL_GROUP left BC fixed",
                       "VEXA_STEP", extra != nullptr ? extra : ""},
                      {{"E", 200e3}, {"nu", 0.3}, {"fx", fx}, {"vexa_reltol", 1e-12}}, &vexa_instruction_step);
  }

  static constexpr double fx = 3;
};

TEST_F(PluginReaction, UnconstrainedCopiesAreKeptOnlyForAReaction) {
  void *step = read();
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  EXPECT_FALSE(vexa.K_nobc);
  EXPECT_FALSE(vexa.b_nobc);
}

TEST_F(PluginReaction, BalancesTheBodyForceOfTheWholeBody) {
  void *step = read("VEXA_REACTION PHYSICAL_GROUP left RESULT R");
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  EXPECT_TRUE(vexa.K_nobc);
  EXPECT_TRUE(vexa.b_nobc);
  void *reaction = instruction_argument(&vexa_instruction_reaction);
  ASSERT_NE(reaction, nullptr);
  ASSERT_EQ(vexa_instruction_reaction(reaction), 0) << errors();
  vector_t *R = zorvan_get_vector_ptr("R");
  ASSERT_NE(R, nullptr);
  // The support holds the whole body force fx V (V = 2) against x; the
  // clamped nodes' own share of it is part of what it holds.
  EXPECT_NEAR(zorvan_vector_get(R, 0), -fx * 2, 1e-9);
  EXPECT_NEAR(zorvan_vector_get(R, 1), 0, 1e-9);
  EXPECT_NEAR(zorvan_vector_get(R, 2), 0, 1e-9);
}

TEST_F(PluginReaction, NeedsASolvedStepBeforeIt) {
  ASSERT_NE(read("VEXA_REACTION PHYSICAL_GROUP left RESULT R"), nullptr) << errors();
  void *reaction = instruction_argument(&vexa_instruction_reaction);
  ASSERT_NE(reaction, nullptr);
  EXPECT_EQ(vexa_instruction_reaction(reaction), -1);
  EXPECT_EQ(errors(), "the reaction on physical group 'left' needs a solved VEXA_STEP before it");
}

}  // namespace
