// Defining meshes and finding them by name.
#include "mesh_test_support.h"

#include <utility>

// Defines meshes through zorvan_define_mesh in a temporarily emptied global table, then checks
// default naming, duplicate rejection, main-mesh selection and lookup by name. The table and
// main-mesh pointer are shared state, so both are put back at the end.
TEST(MeshDefinition, UnnamedFirstMeshAndLookup) {
  // Start from an empty table and give the module's own back at the end.
  ordered_map<mesh_t> saved = std::move(zorvan_mesh.meshes);
  // A moved-from container is not guaranteed to be empty, so a fresh one is assigned.
  zorvan_mesh.meshes = ordered_map<mesh_t>();
  mesh_t *saved_main = zorvan_mesh.main_mesh;
  zorvan.error.clear();
  mesh_t *first = zorvan_define_mesh(nullptr, nullptr, 3, 3, 0, ordering_node, 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "first");
  EXPECT_EQ(zorvan_mesh.main_mesh, first);
  // A null name again resolves to "first", so this call collides with the mesh above and yields
  // null plus an error.
  EXPECT_EQ(zorvan_define_mesh(nullptr, nullptr, 3, 3, 0, ordering_node, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(zorvan.error.back(), "there already exists a mesh named 'first'");
  expr_t offsets[3];
  // All three offsets are passed even though the mesh is two-dimensional; offset_z must point into
  // this array, at its third element.
  mesh_t *second = zorvan_define_mesh("second", nullptr, 2, 2, 0, ordering_unknown, 0, nullptr, offsets, nullptr,
                                      nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->offset_z, &offsets[2]);
  EXPECT_EQ(zorvan_mesh.main_mesh, first);  // only MESH_MAIN changes it
  EXPECT_EQ(zorvan_get_mesh_ptr("second"), second);
  EXPECT_EQ(zorvan_get_mesh_ptr("third"), nullptr);
  zorvan_mesh.meshes = std::move(saved);
  zorvan_mesh.main_mesh = saved_main;
  zorvan.error.clear();
}
