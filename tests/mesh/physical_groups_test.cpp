// Physical groups at parse time: their boundary-condition texts, boxes and
// dimensions, the objects named after them, and the errors of definition.
// Volumes and centres, materials and properties are run end to end in
// tests/e2e/mesh.cases.
#include "gmsh_reader_support.h"
#include "zorvan_internal.h"

namespace {

// Each test runs with mesh_ as the main mesh, so a line without MESH, or a null mesh argument,
// puts its group there, where the test looks it up.
class PhysicalGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    mesh_.name = strdup("groups");
    saved_main_ = zorvan_mesh.main_mesh;
    zorvan_mesh.main_mesh = &mesh_;
  }
  void TearDown() override {
    // The global must let go of mesh_ here, because mesh_ dies with the fixture.
    zorvan_mesh.main_mesh = saved_main_;
    // Groups go before reset() frees the variables that their var_volume points to.
    mesh_.physical_entities.clear();
    reset();
  }
  static void reset() {
    zorvan_free_functions();
    zorvan_free_vars();
    zorvan_free_vectors();
    zorvan.error.clear();
  }
  int parse(const char *text) {
    // The parser takes a writable buffer, which a string literal is not, so the text is copied
    // into line_ first.
    line_ = text;
    return zorvan_mesh_parse_line(line_.data());
  }
  static std::vector<std::string> texts(const physical_entity_t *group) {
    std::vector<std::string> out;
    for (const bc_t *bc = group->bcs; bc != nullptr; bc = bc->next)
      out.push_back(bc->string);
    return out;
  }

  mesh_t mesh_;
  mesh_t *saved_main_ = nullptr;
  std::string line_;
};

TEST_F(PhysicalGroups, BoundaryConditionTextsKeepOrderAndAreReplaced) {
  // Unquoted texts end at a blank; the quotes keep "w = 1" as one text.
  ASSERT_EQ(parse("PHYSICAL_GROUP bottom BC u=0 v=0 \"w = 1\""), 0) << take_errors();
  physical_entity_t *bottom = mesh_.physical_entities.find("bottom");
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(texts(bottom), (std::vector<std::string>{"u=0", "v=0", "w = 1"}));
  // The other spelling of the same keywords must reach the same group: bottom stays valid and its
  // three texts give way to one.
  ASSERT_EQ(parse("physical_entity NAME bottom BOUNDARY_CONDITION w=0"), 0) << take_errors();
  EXPECT_EQ(texts(bottom), (std::vector<std::string>{"w=0"}));
  // A line without BC keeps the texts.
  ASSERT_EQ(parse("PHYSICAL_GROUP bottom DIMENSION 1"), 0) << take_errors();
  EXPECT_EQ(texts(bottom).size(), 1u);
}

TEST_F(PhysicalGroups, BoxBoundsRaiseTheDimensionUnlessDimensionComesLater) {
  // Keywords act from left to right. For top, Z_MAX asks for 3 and the later DIMENSION 2 wins; for
  // side, z_max comes last and raises 2 to 3. With bounds in x alone, line gets 1.
  ASSERT_EQ(parse("PHYSICAL_GROUP top Z_MAX 1 DIMENSION 2"), 0) << take_errors();
  ASSERT_EQ(parse("PHYSICAL_GROUP side DIMENSION 2 z_max 1"), 0) << take_errors();
  ASSERT_EQ(parse("PHYSICAL_GROUP line X_MIN -1 X_MAX 1+1"), 0) << take_errors();
  EXPECT_EQ(mesh_.physical_entities.find("top")->dimension, 2);
  EXPECT_EQ(mesh_.physical_entities.find("side")->dimension, 3);
  physical_entity_t *line = mesh_.physical_entities.find("line");
  EXPECT_EQ(line->dimension, 1);
  EXPECT_EQ(zorvan_evaluate_expression(&line->x_max), 2);
  EXPECT_EQ(zorvan_evaluate_expression(&line->x_min), -1);
  // No factors means that the bound was not given.
  EXPECT_EQ(line->y_min.n_factors, 0);
  // A later box replaces all six bounds.
  ASSERT_EQ(parse("PHYSICAL_GROUP line Y_MAX 3"), 0) << take_errors();
  EXPECT_EQ(line->x_max.n_factors, 0);
  EXPECT_EQ(zorvan_evaluate_expression(&line->y_max), 3);
  // An existing group's DIMENSION is neither applied nor checked.
  ASSERT_EQ(parse("PHYSICAL_GROUP line DIMENSION 3"), 0) << take_errors();
  // Still the 1 from the x bounds: neither the Y_MAX line nor DIMENSION 3 changed it.
  EXPECT_EQ(line->dimension, 1);
}

TEST_F(PhysicalGroups, VolumeAndCentreObjectsOnlyWhenTheirNamesAreFree) {
  // With taken_cog in use, the group must still get its volume variable taken_vol, and only the
  // centre vector is left out.
  ASSERT_NE(zorvan_define_vector("taken_cog", 3, nullptr, nullptr), nullptr);
  physical_entity_t *taken = zorvan_define_physical_entity("taken", nullptr, 2);
  physical_entity_t *odd = zorvan_define_physical_entity("left-wall", nullptr, 1);
  ASSERT_NE(taken, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(zorvan.error.empty()) << take_errors();
  EXPECT_NE(taken->var_volume, nullptr);
  EXPECT_EQ(taken->vector_cog, nullptr);
  EXPECT_EQ(zorvan_get_variable_ptr("taken_vol"), taken->var_volume);
  // The hyphen rules out names built on left-wall, so neither object exists, yet the group is
  // defined without an error and can be found.
  EXPECT_EQ(odd->var_volume, nullptr);
  EXPECT_EQ(odd->vector_cog, nullptr);
  EXPECT_EQ(zorvan_get_physical_entity_ptr("left-wall", &mesh_), odd);
}

TEST_F(PhysicalGroups, ParseErrors) {
  struct bad {
    const char *line;
    const char *message;
  } cases[] = {
      {"PHYSICAL_GROUP", "expected string"},
      {"PHYSICAL_GROUP g MESH nowhere", "unknown mesh 'nowhere'"},
      {"PHYSICAL_GROUP g MATERIAL nothing", "unknown material 'nothing'"},
      {"PHYSICAL_GROUP g W_MIN 0", "unknown keyword 'W_MIN'"},
      {"PHYSICAL_GROUP g COLOUR red", "undefined keyword 'COLOUR'"},
      {"PHYSICAL_GROUP g DIMENSION 1e300", "invalid dimension"},
  };
  for (const bad &c : cases) {
    EXPECT_EQ(parse(c.line), -1) << c.line;
    EXPECT_NE(take_errors().find(c.message), std::string::npos) << c.line;
  }
  EXPECT_EQ(zorvan_define_physical_entity(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(take_errors(), "mandatory name needed for physical group");
  // Five of the failed lines above named g; none may leave behind a g that blocks defining it with
  // dimension 2.
  ASSERT_NE(zorvan_define_physical_entity("g", nullptr, 2), nullptr);
  EXPECT_EQ(zorvan_define_physical_entity("g", nullptr, 3), nullptr);
  EXPECT_EQ(take_errors(),
            "physical group 'g' has been previously defined as dimension '2' and now dimension '3' is required");
  // A result of 1 differs from the -1 of an error: the line is empty or does not start with a mesh
  // keyword.
  EXPECT_EQ(parse("NOT_A_MESH_KEYWORD 1"), 1);
  EXPECT_EQ(parse(""), 1);
}

}  // namespace
