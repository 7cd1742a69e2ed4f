// Cells (one per bulk element, with centre and volume) and the volumetric
// element behind a boundary element.
#include "mesh_grid_support.h"

#include <cmath>

namespace {

class MeshCells : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zorvan_mesh_element_types_init(), 0); }
  void TearDown() override { zorvan.error.clear(); }
};

// Two tetrahedra sharing the face 1-2-3, and two boundary triangles.
grid_mesh two_tetrahedra() {
  return grid_mesh(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
                   {{ELEMENT_TYPE_TRIANGLE3, {0, 1, 2}},
                    {ELEMENT_TYPE_TETRAHEDRON4, {0, 1, 2, 3}},
                    {ELEMENT_TYPE_TRIANGLE3, {1, 2, 4}},
                    {ELEMENT_TYPE_TETRAHEDRON4, {1, 2, 3, 4}}});
}

}  // namespace

TEST_F(MeshCells, OneCellPerBulkElementInElementOrder) {
  grid_mesh mesh = two_tetrahedra();
  ASSERT_EQ(mesh_element2cell(mesh.mesh()), 0);
  ASSERT_EQ(mesh.mesh()->n_cells, 2);
  const cell_t *cell = mesh.mesh()->cell;
  const element_t *element = mesh.mesh()->element;
  EXPECT_EQ(cell[0].id, 1);
  EXPECT_EQ(cell[1].id, 2);
  EXPECT_EQ(cell[0].element, &element[1]);
  EXPECT_EQ(cell[1].element, &element[3]);
  EXPECT_EQ(element[1].cell, &cell[0]);
  EXPECT_EQ(element[0].cell, nullptr);  // triangles get none
  // Centres are the means of the vertices; volumes |det| / 6 of the edge
  // vectors from the first vertex: 1/6, and for (-1,1,0), (-1,0,1),
  // (0,1,1) a determinant of 2, so 1/3.
  const double centre0[3] = {0.25, 0.25, 0.25}, centre1[3] = {0.5, 0.5, 0.5};
  for (int m = 0; m < 3; m++) {
    EXPECT_DOUBLE_EQ(cell[0].x[m], centre0[m]);
    EXPECT_DOUBLE_EQ(cell[1].x[m], centre1[m]);
  }
  EXPECT_NEAR(cell[0].volume, 1.0 / 6, 1e-15);
  EXPECT_NEAR(cell[1].volume, 1.0 / 3, 1e-15);
  ASSERT_NE(cell[0].ineighbor, nullptr);
  for (int f = 0; f < 4; f++)
    EXPECT_EQ(cell[0].ineighbor[f], 0);
  EXPECT_EQ(cell[0].neighbor, nullptr);
  EXPECT_EQ(cell[0].n_neighbors, 0);
  EXPECT_EQ(zorvan_mesh.need_cells, 1);
}

TEST_F(MeshCells, VolumesOfEveryTypeFillTheBox) {
  for (int type : {ELEMENT_TYPE_LINE2, ELEMENT_TYPE_TRIANGLE6, ELEMENT_TYPE_QUADRANGLE4, ELEMENT_TYPE_TETRAHEDRON10,
                   ELEMENT_TYPE_HEXAHEDRON8, ELEMENT_TYPE_PRISM6}) {
    SCOPED_TRACE(zorvan_mesh.element_type[type].name);
    grid_mesh grid(type, 2);
    ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
    EXPECT_EQ(grid.mesh()->n_cells, grid.mesh()->n_elements);
    double total = 0;
    for (int c = 0; c < grid.mesh()->n_cells; c++)
      total += grid.mesh()->cell[c].volume;
    EXPECT_NEAR(total, 1, 1e-12);  // the unit segment, square or cube
  }
}

TEST_F(MeshCells, BuiltOnceAndEmptyMeshesGetAnEmptyArray) {
  grid_mesh grid(ELEMENT_TYPE_TRIANGLE3, 2);
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  cell_t *first = grid.mesh()->cell;
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  EXPECT_EQ(grid.mesh()->cell, first);
  EXPECT_EQ(grid.mesh()->n_cells, 8);

  mesh_t empty;
  empty.bulk_dimensions = 2;
  ASSERT_EQ(mesh_element2cell(&empty), 0);
  EXPECT_NE(empty.cell, nullptr);
  EXPECT_EQ(empty.n_cells, 0);
  mesh_free_cells(&empty);
  EXPECT_EQ(empty.cell, nullptr);
}

// The owner of a boundary element holds all its nodes; an element that
// only touches it (one vertex at a re-entrant corner, an edge of a
// triangle) is not taken even when it comes first in the node's list.
TEST_F(MeshCells, VolumetricNeighbourHoldsEveryNode) {
  // An L of three unit squares around the corner node 4 = (1, 1); the
  // line 4-5 lies on the top of square A only, and square B, met first
  // in node 4's list, touches it at node 4.
  grid_mesh l_shape(2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0}},
                    {{ELEMENT_TYPE_QUADRANGLE4, {3, 4, 7, 6}},    // B, above the corner
                     {ELEMENT_TYPE_QUADRANGLE4, {0, 1, 4, 3}},    // C
                     {ELEMENT_TYPE_QUADRANGLE4, {1, 2, 5, 4}},    // A
                     {ELEMENT_TYPE_LINE2, {4, 5}}});
  element_t *line = &l_shape.mesh()->element[3];
  EXPECT_EQ(mesh_find_element_volumetric_neighbor(line), &l_shape.mesh()->element[2]);
  double n[3];
  ASSERT_EQ(mesh_compute_outward_normal(line, n), 0);
  EXPECT_NEAR(n[1], 1, 1e-15);  // away from A, upwards

  grid_mesh tets = two_tetrahedra();
  EXPECT_EQ(mesh_find_element_volumetric_neighbor(&tets.mesh()->element[0]), &tets.mesh()->element[1]);
  EXPECT_EQ(mesh_find_element_volumetric_neighbor(&tets.mesh()->element[2]), &tets.mesh()->element[3]);

  // A line with no surface element touching it.
  grid_mesh lonely(2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}},
                   {{ELEMENT_TYPE_TRIANGLE3, {0, 1, 2}}, {ELEMENT_TYPE_LINE2, {3, 4}}});
  EXPECT_EQ(mesh_find_element_volumetric_neighbor(&lonely.mesh()->element[1]), nullptr);
}

TEST_F(MeshCells, VolumetricNeighbourOfAQuadraticFace) {
  const element_type_t *tet10 = &zorvan_mesh.element_type[ELEMENT_TYPE_TETRAHEDRON10];
  std::vector<point3> nodes;
  for (int j = 0; j < 10; j++)
    nodes.push_back({tet10->node_coords[j][0], tet10->node_coords[j][1], tet10->node_coords[j][2]});
  // A second tetrahedron on the vertices 0, 1, 2 only shares the face's
  // vertices; its own mid-side nodes are elsewhere.
  nodes.push_back({0, 0, -1});
  nodes.push_back({0.5, 0, -0.5});
  nodes.push_back({0, 0.5, -0.5});
  nodes.push_back({0, 0, -0.5});
  grid_mesh mesh(3, nodes,
                 {{ELEMENT_TYPE_TETRAHEDRON10, {0, 1, 2, 10, 4, 5, 6, 13, 12, 11}},
                  {ELEMENT_TYPE_TETRAHEDRON10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                  {ELEMENT_TYPE_TRIANGLE6, {0, 1, 3, 4, 9, 7}}});
  // Only the second tetrahedron holds all six nodes of the face 0-1-3.
  EXPECT_EQ(mesh_find_element_volumetric_neighbor(&mesh.mesh()->element[2]), &mesh.mesh()->element[1]);
}
