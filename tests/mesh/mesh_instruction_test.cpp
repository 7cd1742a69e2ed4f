// The MESH instruction: a mesh is read once, emptied by mesh_free and read
// again with another node count as a study does, READ data are re-bound on
// every read, and the preallocation bound counts node adjacency exactly.
#include "gmsh_reader_support.h"
#include "language_fixture.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

class MeshInstruction : public LanguageTest {
 protected:
  static function_t *request(mesh_t *mesh, const char *name_in_file, const char *function_name) {
    function_t *f = zorvan_define_function(function_name, 2);
    EXPECT_NE(f, nullptr);
    f->type = ZORVAN_FUNCTION_MESH_NODES;
    auto r = std::make_unique<node_data_t>();
    r->name_in_file = name_in_file;
    r->function = f;
    mesh->node_datas.push_back(std::move(r));
    return f;
  }
};

double temperature(double x, double y) { return 1 + 2 * x + 3 * y; }

TEST_F(MeshInstruction, ReadAgainWithAnotherNodeCountAndReadData) {
  file_mesh m(fixture_path("sparse_nodedata.msh"));
  m->bulk_dimensions = m->spatial_dimensions = 2;
  function_t *t = request(m.mesh(), "temperature", "T");

  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(m->initialized, 1);
  EXPECT_EQ(t->data_size, 4);
  EXPECT_EQ(t->data_argument, m->nodes_argument);
  const double a[2] = {0.25, 0.5};
  EXPECT_NEAR(zorvan_evaluate_function(t, a), temperature(0.25, 0.5), 1e-12);

  // Running again in the same run reads nothing.
  node_t *nodes = m->node;
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0);
  EXPECT_EQ(m->node, nodes);

  // The next run of a study: emptied, then read from a file of five nodes.
  mesh_free(m.mesh());
  EXPECT_EQ(m->initialized, 0);
  EXPECT_EQ(t->data_value, nullptr);
  m.set_path(fixture_path("nodedata_fine.msh"));
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  ASSERT_EQ(m->n_nodes, 5);
  EXPECT_EQ(t->data_size, 5);
  ASSERT_NE(t->data_argument, nullptr);
  EXPECT_EQ(t->data_argument[0][4], 0.5);
  for (const auto &p : {std::pair{0.5, 0.5}, std::pair{0.1, 0.3}, std::pair{0.9, 0.8}}) {
    const double x[2] = {p.first, p.second};
    EXPECT_NEAR(zorvan_evaluate_function(t, x), temperature(p.first, p.second), 1e-9);
  }
  physical_entity_t *group = m->physical_entities.find("m_2_7");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->n_elements, 4);
  EXPECT_NEAR(group->volume, 1, 1e-12);
  EXPECT_NEAR(group->cog[0], 0.5, 1e-12);

  // A file without the data set is noticed on a re-read, and the function
  // keeps no stale values.
  mesh_free(m.mesh());
  m.set_path(fixture_path("square22.msh"));
  EXPECT_EQ(zorvan_instruction_mesh(m.mesh()), -1);
  EXPECT_EQ(take_errors(), "cannot find function 'temperature' in mesh 'm");
  EXPECT_EQ(m->initialized, 0);
  EXPECT_EQ(m->node, nullptr);
  EXPECT_EQ(t->data_value, nullptr);
  EXPECT_EQ(t->data_size, 0);
}

// The nodes' element lists and node tree that a step lets go for its solve
// come back as they were: on the first search that needs them, and on
// demand (the lists alone, or the lists and the tree). A mesh just read
// has no tree until its first search. The mesh can be freed and read again
// while they are away.
TEST_F(MeshInstruction, ReleasedLookupsComeBackAsTheyWere) {
  file_mesh m(fixture_path("nodedata_fine.msh"));
  m->bulk_dimensions = m->spatial_dimensions = 2;
  function_t *t = request(m.mesh(), "temperature", "T");
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(m->kd_nodes, nullptr);
  const auto lists = [&m] {
    std::vector<std::vector<int>> around(m->n_nodes);
    for (int i = 0; i < m->n_nodes; i++)
      for (const element_list_t *item = m->node[i].associated_elements; item != nullptr; item = item->next)
        around[i].push_back(item->element->index);
    return around;
  };
  const std::vector<std::vector<int>> before = lists();
  const double inside[3] = {0.1, 0.3, 0};
  element_t *holder = mesh_find_element(m.mesh(), inside);
  ASSERT_NE(holder, nullptr);
  const int holder_index = holder->index;

  for (int pass = 0; pass < 2; pass++) {
    mesh_release_lookups(m.mesh());
    EXPECT_EQ(m->kd_nodes, nullptr);
    for (int i = 0; i < m->n_nodes; i++)
      EXPECT_EQ(m->node[i].associated_elements, nullptr) << "node " << i + 1;
    if (pass == 0) {
      // Interpolating a function of the mesh searches, so it asks for them.
      EXPECT_NEAR(zorvan_evaluate_function(t, inside), temperature(0.1, 0.3), 1e-9);
      EXPECT_EQ(mesh_find_element(m.mesh(), inside), holder);
    } else {
      ASSERT_EQ(mesh_ensure_lookups(m.mesh()), 0) << take_errors();
      EXPECT_EQ(m->kd_nodes, nullptr);
      EXPECT_EQ(lists(), before);
      ASSERT_EQ(mesh_ensure_node_tree(m.mesh()), 0) << take_errors();
    }
    EXPECT_NE(m->kd_nodes, nullptr);
    EXPECT_EQ(lists(), before);
  }
  mesh_release_lookups(m.mesh());
  mesh_free(m.mesh());
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(m->kd_nodes, nullptr);
  EXPECT_EQ(lists(), before);
  ASSERT_NE(mesh_find_element(m.mesh(), inside), nullptr);
  EXPECT_EQ(mesh_find_element(m.mesh(), inside)->index, holder_index);
}

TEST_F(MeshInstruction, ScaleAndOffsetApplyOnceAndSetTheBoundingBox) {
  file_mesh m(fixture_path("square41.msh"));
  expr_t scale, offset[3];
  ASSERT_EQ(zorvan_parse_expression("1000", &scale), 0);
  ASSERT_EQ(zorvan_parse_expression("0", &offset[0]), 0);
  ASSERT_EQ(zorvan_parse_expression("0", &offset[1]), 0);
  ASSERT_EQ(zorvan_parse_expression("-5", &offset[2]), 0);
  m->scale_factor = &scale;
  m->offset_x = &offset[0];
  m->offset_y = &offset[1];
  m->offset_z = &offset[2];
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0);
  EXPECT_EQ(m->spatial_dimensions, 3);  // every z is 5 now
  EXPECT_EQ(m->bulk_dimensions, 2);
  EXPECT_EQ(m->bounding_box_max.x[0], 1000);
  EXPECT_EQ(m->bounding_box_max.x[2], 5);
  EXPECT_EQ(m->bounding_box_min.x[1], 0);
  physical_entity_t *domain = m->physical_entities.find("domain");
  ASSERT_NE(domain, nullptr);
  EXPECT_NEAR(domain->volume, 1e6, 1e-6);
  EXPECT_NEAR(domain->cog[2], 5, 1e-12);
  m->scale_factor = nullptr;
  m->offset_x = m->offset_y = m->offset_z = nullptr;
  zorvan_destroy_expression(&scale);
  for (expr_t &e : offset)
    zorvan_destroy_expression(&e);
}

// A unit cube cut into six tetrahedra around its diagonal from vertex 1 to
// vertex 8: the two ends of the diagonal share an element with every other
// vertex, so each needs 8 entries in its matrix row.
TEST_F(MeshInstruction, NodeAdjacencyIsCountedExactly) {
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::string text = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n8\n";
  for (int v = 0; v < 8; v++)
    text += std::to_string(v + 1) + " " + std::to_string(v & 1) + " " + std::to_string((v >> 1) & 1) + " " +
            std::to_string((v >> 2) & 1) + "\n";
  text += "$EndNodes\n$Elements\n6\n";
  std::vector<std::vector<int>> tets;
  for (int k = 0; k < 6; k++) {
    const int a = 1 << perms[k][0], b = a | (1 << perms[k][1]);
    tets.push_back({0, a, b, 7});
    text += std::to_string(k + 1) + " 4 2 1 1 1 " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " 8\n";
  }
  text += "$EndElements\n";
  file_mesh m(write_temporary("kuhn.msh", text));
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  // Reading makes no adjacency; a solver asks for it.
  EXPECT_TRUE(m->node_neighbour_start.empty());
  mesh_ensure_node_neighbours(m.mesh());

  // Independent count: the distinct nodes of the elements around each node.
  std::vector<std::set<int>> around(8);
  for (const auto &tet : tets)
    for (int i : tet)
      around[i].insert(tet.begin(), tet.end());
  ASSERT_EQ(m->node_neighbour_start.size(), 9u);
  for (int i = 0; i < 8; i++) {
    const std::vector<int> listed(m->node_neighbours.begin() + m->node_neighbour_start[i],
                                  m->node_neighbours.begin() + m->node_neighbour_start[i + 1]);
    EXPECT_EQ(listed, std::vector<int>(around[i].begin(), around[i].end())) << "node " << i + 1;
    EXPECT_EQ(mesh_node_neighbour_count(m.mesh(), i), static_cast<int>(around[i].size()));
    EXPECT_EQ(mesh_node_upper_neighbour_count(m.mesh(), i),
              static_cast<int>(std::distance(around[i].lower_bound(i), around[i].end())));
  }
  EXPECT_EQ(mesh_node_neighbour_count(m.mesh(), 0), 8);
  EXPECT_EQ(m->max_first_neighbor_nodes, 8);

  // Another order of the equations: the lists follow it, "upper" means not
  // before in the equations, and the unknowns are numbered by position.
  const std::vector<int> node_at = {5, 2, 7, 0, 3, 6, 1, 4};
  std::vector<int> position(8);
  for (int p = 0; p < 8; p++)
    position[node_at[p]] = p;
  ASSERT_EQ(mesh_set_equation_order(m.mesh(), node_at), 0) << take_errors();
  for (int i = 0; i < 8; i++) {
    std::vector<int> expected(around[i].begin(), around[i].end());
    std::sort(expected.begin(), expected.end(), [&position](int a, int b) { return position[a] < position[b]; });
    const std::vector<int> listed(m->node_neighbours.begin() + m->node_neighbour_start[i],
                                  m->node_neighbours.begin() + m->node_neighbour_start[i + 1]);
    EXPECT_EQ(listed, expected) << "node " << i + 1;
    const auto later = std::count_if(expected.begin(), expected.end(),
                                     [&position, i](int j) { return position[j] >= position[i]; });
    EXPECT_EQ(mesh_node_upper_neighbour_count(m.mesh(), i), static_cast<int>(later));
    EXPECT_EQ(mesh_position_of_node(m.mesh(), i), position[i]);
    EXPECT_EQ(mesh_node_at_position(m.mesh(), position[i]), i);
    EXPECT_EQ(mesh_dof_number(m.mesh(), i, 2, 3), 3 * position[i] + 2);
    int node = -1, g = -1;
    mesh_node_and_unknown_of_row(m.mesh(), 3 * position[i] + 1, 3, &node, &g);
    EXPECT_EQ(node, i);
    EXPECT_EQ(g, 1);
  }
  // Only a permutation of the nodes is an order.
  EXPECT_EQ(mesh_set_equation_order(m.mesh(), {0, 1, 2}), -1);
  EXPECT_NE(take_errors().find("3 nodes for 8 nodes"), std::string::npos);
  EXPECT_EQ(mesh_set_equation_order(m.mesh(), {0, 1, 2, 3, 4, 5, 6, 6}), -1);
  EXPECT_NE(take_errors().find("not a permutation"), std::string::npos);
  physical_entity_t *group = m->physical_entities.find("m_3_1");
  ASSERT_NE(group, nullptr);
  EXPECT_NEAR(group->volume, 1, 1e-12);
  for (int a = 0; a < 3; a++)
    EXPECT_NEAR(group->cog[a], 0.5, 1e-12);
}

TEST_F(MeshInstruction, ExpectedDimensionsAreChecked) {
  file_mesh m(fixture_path("square22.msh"));
  m->bulk_dimensions = 3;
  EXPECT_EQ(zorvan_instruction_mesh(m.mesh()), -1);
  EXPECT_EQ(take_errors(), "mesh '" + fixture_path("square22.msh") + "' is expected to have 3 dimensions but it has 2 (no three-dimensional "
                            "elements: give the solid a Physical Volume in the .geo file)");
  EXPECT_EQ(m->node, nullptr);
}

}  // namespace

// Cells listed by a file's $Neighbors section get the same centres and
// volumes as cells the mesh builds itself: the cell-centred integral of
// x + 2y over the unit square is 1.5 with both files (the centroid rule is
// exact for a linear function on triangles).
TEST_F(MeshInstruction, CellsOfANeighbourSectionHaveCentresAndVolumes) {
  auto cell_integral = [](mesh_t *mesh) {
    double sum = 0;
    for (int c = 0; c < mesh->n_cells; c++)
      sum += mesh->cell[c].volume * (mesh->cell[c].x[0] + 2 * mesh->cell[c].x[1]);
    return sum;
  };
  file_mesh listed(fixture_path("square22_neighbors.msh"));
  ASSERT_EQ(zorvan_instruction_mesh(listed.mesh()), 0) << take_errors();
  zorvan_mesh.need_cells = 1;
  file_mesh built(fixture_path("square22.msh"));
  ASSERT_EQ(zorvan_instruction_mesh(built.mesh()), 0) << take_errors();
  zorvan_mesh.need_cells = 0;
  ASSERT_EQ(listed->n_cells, 14);
  ASSERT_EQ(built->n_cells, 14);
  ASSERT_NE(listed->cells_argument, nullptr);
  for (int c = 0; c < 14; c++) {
    EXPECT_EQ(listed->cell[c].element->tag, built->cell[c].element->tag);
    EXPECT_GT(listed->cell[c].volume, 0);
    EXPECT_EQ(listed->cell[c].volume, built->cell[c].volume);
    for (int a = 0; a < 3; a++)
      EXPECT_EQ(listed->cell[c].x[a], built->cell[c].x[a]);
    for (int a = 0; a < 2; a++)
      EXPECT_EQ(listed->cells_argument[a][c], listed->cell[c].x[a]);
  }
  EXPECT_NEAR(cell_integral(listed.mesh()), 1.5, 1e-12);
  EXPECT_NEAR(cell_integral(built.mesh()), 1.5, 1e-12);
}
