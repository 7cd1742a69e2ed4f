// Structured grids: nodes, elements, groups by boxes, boundary elements,
// the cells' face data, SCALE and OFFSET, and the grid's messages.
#include "mesh_grid_support.h"
#include "language_fixture.h"

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace {

// Per axis x, y, z: NCELLS, LENGTH and DELTA texts ("" for not given).
struct axis_texts {
  const char *ncells = "";
  const char *length = "";
  const char *delta = "";
};

class StructuredMesh : public LanguageTest {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    ASSERT_EQ(zorvan_mesh_element_types_init(), 0);
    saved_meshes_ = std::move(zorvan_mesh.meshes);
    zorvan_mesh.meshes = ordered_map<mesh_t>();
    saved_main_ = zorvan_mesh.main_mesh;
    zorvan_mesh.main_mesh = nullptr;
  }

  void TearDown() override {
    for (const auto &mesh : zorvan_mesh.meshes)
      mesh_free(mesh.get());
    zorvan_mesh.meshes = std::move(saved_meshes_);
    zorvan_mesh.main_mesh = saved_main_;
    for (auto &block : expressions_)
      for (expr_t &e : *block)
        zorvan_destroy_expression(&e);
    LanguageTest::TearDown();
  }

  expr_t *parse_three(const char *const texts[3]) {
    auto &block = *expressions_.emplace_back(std::make_unique<std::array<expr_t, 3>>());
    for (int a = 0; a < 3; a++)
      if (texts[a][0] != '\0') {
        EXPECT_EQ(zorvan_parse_expression(texts[a], &block[a]), 0) << texts[a];
      }
    return block.data();
  }

  // A structured mesh named "m" of d dimensions, SCALE and OFFSET texts
  // optional.
  mesh_t *define(int d, axis_texts x, axis_texts y = {}, axis_texts z = {}, const char *scale = "",
                 const char *offset[3] = nullptr) {
    const char *ncells[3] = {x.ncells, y.ncells, z.ncells};
    const char *length[3] = {x.length, y.length, z.length};
    const char *delta[3] = {x.delta, y.delta, z.delta};
    const char *no_offset[3] = {"", "", ""};
    const char *scale_texts[3] = {scale, "", ""};
    expr_t *scale_expr = parse_three(scale_texts);
    mesh_t *mesh = zorvan_define_mesh("m", nullptr, d, d, 0, ordering_node, 1, scale_expr,
                                      parse_three(offset != nullptr ? offset : no_offset), parse_three(ncells),
                                      parse_three(length), parse_three(delta));
    EXPECT_NE(mesh, nullptr);
    return mesh;
  }

  // A bulk group with a box given as texts ("" for a bound not given).
  physical_entity_t *group(mesh_t *mesh, const char *name, const char *x_min = "", const char *x_max = "",
                           const char *y_min = "", const char *y_max = "") {
    physical_entity_t *g = zorvan_define_physical_entity(name, mesh, 0);
    EXPECT_NE(g, nullptr);
    const char *texts[4] = {x_min, x_max, y_min, y_max};
    expr_t *box[4] = {&g->x_min, &g->x_max, &g->y_min, &g->y_max};
    for (int b = 0; b < 4; b++)
      if (texts[b][0] != '\0') {
        EXPECT_EQ(zorvan_parse_expression(texts[b], box[b]), 0);
      }
    return g;
  }

  // Elements of a group, by index.
  static std::vector<element_t *> elements_of(mesh_t *mesh, const physical_entity_t *g) {
    std::vector<element_t *> found;
    for (int e = 0; e < mesh->n_elements; e++)
      if (mesh->element[e].physical_entity == g)
        found.push_back(&mesh->element[e]);
    return found;
  }

 private:
  ordered_map<mesh_t> saved_meshes_;
  mesh_t *saved_main_ = nullptr;
  std::deque<std::unique_ptr<std::array<expr_t, 3>>> expressions_;
};

}  // namespace

TEST_F(StructuredMesh, OneDimensionalGridWithGroup) {
  mesh_t *mesh = define(1, {"10", "1", ""});
  physical_entity_t *bar = group(mesh, "bar");
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  ASSERT_EQ(mesh->n_nodes, 11);
  for (int i = 0; i <= 10; i++)
    EXPECT_NEAR(mesh->node[i].x[0], 0.1 * i, 1e-15);
  EXPECT_EQ(mesh->element[0].type->id, ELEMENT_TYPE_POINT1);
  EXPECT_EQ(mesh->element[0].tag, 1);
  EXPECT_EQ(mesh->element[0].node[0], &mesh->node[0]);
  for (int e = 1; e <= 10; e++) {
    EXPECT_EQ(mesh->element[e].type->id, ELEMENT_TYPE_LINE2);
    EXPECT_EQ(mesh->element[e].tag, e + 1);
    EXPECT_EQ(mesh->element[e].physical_entity, bar);
  }
  EXPECT_EQ(bar->n_elements, 10);
  // The ends: one point each, on the first and the last node.
  ASSERT_EQ(mesh->n_elements, 13);
  std::vector<element_t *> left = elements_of(mesh, mesh->left), right = elements_of(mesh, mesh->right);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(left[0]->node[0]->tag, 1);
  EXPECT_EQ(right[0]->node[0]->tag, 11);
  EXPECT_EQ(mesh->left->structured_side, 1);
  EXPECT_EQ(mesh->right->structured_side, 2);
  EXPECT_EQ(mesh->left->n_elements, 1);
}

// How each axis gets n, L and D, and the messages when it cannot.
TEST_F(StructuredMesh, AxisParameters) {
  struct axis_case {
    axis_texts x;
    int n;
    double length, delta;
    const char *message;
  };
  const axis_case cases[] = {
      {{"10", "1", ""}, 10, 1, 0.1, nullptr},
      {{"4", "", "0.25"}, 4, 1, 0.25, nullptr},
      {{"3.7", "", "0.5"}, 3, 1.5, 0.5, nullptr},  // counts are truncated
      // 0.3 / 0.1 is 2.9999999999999996: within eps of 3, so 3 cells.
      {{"", "0.3", "0.1"}, 3, 0.3, 0.1, nullptr},
      {{"", "1", "0.3"}, 0, 0, 0, "LENGTH_X (1) is not a multiple of DELTA_X (0.3)"},
      {{"10", "", ""}, 0, 0, 0, "structured mesh 'm' needs two out of three of NCELLS_X, LENGTH_X and DELTA_X"},
      {{"", "1", ""}, 0, 0, 0, "structured mesh 'm' needs two out of three of NCELLS_X, LENGTH_X and DELTA_X"},
      {{"3", "1", "0.5"}, 0, 0, 0, "mismatch in delta_x"},
      {{"-2", "1", ""}, 0, 0, 0, "NCELLS_X (-2) of structured mesh 'm' is not a valid number of cells"},
      {{"0.5", "1", ""}, 0, 0, 0, "NCELLS_X (0.5) of structured mesh 'm' is not a valid number of cells"},
      {{"1e12", "1", ""}, 0, 0, 0, "NCELLS_X (1e+12) of structured mesh 'm' is not a valid number of cells"},
      {{"", "-1", "0.1"}, 0, 0, 0, "LENGTH_X (-1) of structured mesh 'm' must be positive"},
      {{"", "1", "-0.1"}, 0, 0, 0, "DELTA_X (-0.1) of structured mesh 'm' must be positive"},
      {{"", "1", "1e-300"}, 0, 0, 0, "LENGTH_X (1) is not a multiple of DELTA_X (1e-300)"},
  };
  for (const axis_case &c : cases) {
    SCOPED_TRACE(std::string(c.x.ncells) + " / " + c.x.length + " / " + c.x.delta);
    mesh_t *mesh = define(1, c.x);
    int status = mesh_create_structured(mesh);
    if (c.message == nullptr) {
      ASSERT_EQ(status, 0) << take_errors();
      EXPECT_EQ(mesh->ncells_x, c.n);
      EXPECT_NEAR(mesh->length_x, c.length, 1e-15);
      EXPECT_NEAR(mesh->delta_x, c.delta, 1e-15);
      EXPECT_EQ(mesh->n_nodes, c.n + 1);
      EXPECT_NEAR(mesh->node[c.n].x[0], c.length, 1e-12);
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(take_error(), c.message);
    }
    mesh_free(mesh);
    zorvan_mesh.meshes.erase("m");
    zorvan_mesh.main_mesh = nullptr;
  }
}

TEST_F(StructuredMesh, MessagesOfOtherAxesAndDimensions) {
  mesh_t *mesh = define(2, {"2", "1", ""}, {"2", "", ""});
  EXPECT_EQ(mesh_create_structured(mesh), -1);
  EXPECT_EQ(take_error(), "structured mesh 'm' needs two out of three of NCELLS_Y, LENGTH_Y and DELTA_Y");
  mesh->bulk_dimensions = 0;
  EXPECT_EQ(mesh_create_structured(mesh), -1);
  EXPECT_EQ(take_error(), "structured mesh needs number of dimensions");
  mesh->bulk_dimensions = 4;
  EXPECT_EQ(mesh_create_structured(mesh), -1);
  EXPECT_EQ(take_error(), "invalidad number of dimensions '4'");
}

TEST_F(StructuredMesh, TwoByTwoGridNumbering) {
  mesh_t *mesh = define(2, {"2", "1", ""}, {"2", "3", ""});
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  ASSERT_EQ(mesh->n_nodes, 9);
  EXPECT_NEAR(mesh->node[4].x[0], 0.5, 1e-15);
  EXPECT_NEAR(mesh->node[4].x[1], 1.5, 1e-15);
  EXPECT_EQ(mesh->node[4].tag, 5);
  element_t *quad = &mesh->element[1];
  EXPECT_EQ(quad->tag, 2);
  EXPECT_EQ(quad->type->id, ELEMENT_TYPE_QUADRANGLE4);
  const int expected[4] = {0, 1, 4, 3};
  for (int l = 0; l < 4; l++)
    EXPECT_EQ(quad->node[l]->index, expected[l]);
  // Without groups: no face records and no boundary elements, and the
  // side groups exist but are empty.
  EXPECT_EQ(mesh->n_elements, 5);
  ASSERT_EQ(mesh->n_cells, 4);
  for (int c = 0; c < 4; c++) {
    EXPECT_EQ(mesh->cell[c].neighbor, nullptr);
    EXPECT_EQ(mesh->cell[c].n_neighbors, 0);
    EXPECT_NEAR(mesh->cell[c].volume, 0.75, 1e-15);
  }
  for (physical_entity_t *side : {mesh->left, mesh->right, mesh->front, mesh->rear}) {
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->n_elements, 0);
    EXPECT_EQ(side->dimension, 1);
  }
  EXPECT_EQ(mesh->bottom, nullptr);
  EXPECT_EQ(mesh->max_first_neighbor_nodes, 9);
}

TEST_F(StructuredMesh, BoxNotOnACellBorder) {
  mesh_t *mesh = define(1, {"", "1", "0.1"});
  group(mesh, "g", "0.25", "0.7");
  EXPECT_EQ(mesh_create_structured(mesh), -1);
  EXPECT_EQ(take_errors(), "plane x = 0.25 of entity 0 'g' does not coincide with a cell border "
                           "(should be either 0.2 or 0.3)");
}

// Boxes pick cells; later groups overwrite earlier ones; a bound not given
// is the grid's edge.
TEST_F(StructuredMesh, GroupsByBoxes) {
  mesh_t *mesh = define(2, {"4", "1", ""}, {"2", "1", ""});
  physical_entity_t *all = group(mesh, "all");
  physical_entity_t *right_half = group(mesh, "right_half", "0.5");
  physical_entity_t *corner = group(mesh, "corner", "", "0.25", "0.5", "1");
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  // Cells run x fastest: row 0 is cells 0-3, row 1 cells 4-7.
  const physical_entity_t *expected[8] = {all, all, right_half, right_half, corner, all, right_half, right_half};
  for (int c = 0; c < 8; c++)
    EXPECT_EQ(mesh->cell[c].element->physical_entity, expected[c]) << "cell " << c;
  EXPECT_EQ(all->n_elements, 3);
  EXPECT_EQ(right_half->n_elements, 4);
  EXPECT_EQ(corner->n_elements, 1);
  EXPECT_EQ(all->dimension, 2);
}

// Every grouped cell next to an ungrouped one gets a boundary element on
// that face: a checkerboard makes four per grouped cell, far more than the
// outer faces of the grid.
TEST_F(StructuredMesh, CheckerboardBoundaryElements) {
  mesh_t *mesh = define(2, {"4", "1", ""}, {"4", "1", ""});
  const char *bounds[5] = {"0", "0.25", "0.5", "0.75", "1"};
  int groups = 0;
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 4; i++)
      if ((i + j) % 2 == 0) {
        std::string name = "g" + std::to_string(groups++);
        group(mesh, name.c_str(), bounds[i], bounds[i + 1], bounds[j], bounds[j + 1]);
      }
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  EXPECT_EQ(mesh->n_elements, 1 + 16 + 8 * 4);
  EXPECT_EQ(mesh->left->n_elements + mesh->right->n_elements + mesh->front->n_elements + mesh->rear->n_elements, 32);
  for (int c = 0; c < 16; c++) {
    const cell_t &cell = mesh->cell[c];
    if (cell.element->physical_entity == nullptr) {
      EXPECT_EQ(cell.neighbor, nullptr);
      continue;
    }
    ASSERT_EQ(cell.n_neighbors, 4);
    for (int f = 0; f < 4; f++)
      EXPECT_EQ(cell.neighbor[f].cell, nullptr) << "cell " << c << " face " << f;
  }
}

// Face centres, normals and sizes of a grid with three different widths,
// and boundary elements that lie on their side and whose outward normal
// (from the kernels, through the hexahedron that owns them) is the side's.
TEST_F(StructuredMesh, FacesOfAThreeDimensionalGrid) {
  mesh_t *mesh = define(3, {"2", "2", ""}, {"2", "1", ""}, {"2", "0.5", ""});
  group(mesh, "solid");
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  const double h[3] = {1, 0.5, 0.25};
  ASSERT_EQ(mesh->n_cells, 8);
  EXPECT_EQ(mesh->n_elements, 1 + 8 + 2 * (4 + 4 + 4));
  const cell_t &cell = mesh->cell[0];
  EXPECT_NEAR(cell.volume, h[0] * h[1] * h[2], 1e-15);
  for (int f = 0; f < 6; f++) {
    const neighbor_t &face = cell.neighbor[f];
    const int axis = f / 2;
    const double side = f % 2 == 0 ? -1 : 1;
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(face.n_ij[a], a == axis ? side : 0);
      EXPECT_NEAR(face.x_ij[a], h[a] / 2 + (a == axis ? side * h[a] / 2 : 0), 1e-15);
    }
    EXPECT_NEAR(face.S_ij, h[0] * h[1] * h[2] / h[axis], 1e-15);
    // The low faces of the corner cell are on the boundary; across each
    // high face is the next cell along that axis.
    const int next[3] = {1, 2, 4};
    if (side < 0) {
      EXPECT_EQ(face.cell, nullptr);
    } else {
      EXPECT_EQ(face.cell, &mesh->cell[next[axis]]);
      EXPECT_EQ(face.element, mesh->cell[next[axis]].element);
    }
  }
  const double L[3] = {2, 1, 0.5};
  physical_entity_t *sides[6] = {mesh->left, mesh->right, mesh->front, mesh->rear, mesh->bottom, mesh->top};
  for (int s = 0; s < 6; s++) {
    const int axis = s / 2;
    std::vector<element_t *> faces = elements_of(mesh, sides[s]);
    ASSERT_EQ(faces.size(), 4u) << sides[s]->name;
    EXPECT_EQ(sides[s]->n_elements, 4);
    for (element_t *face : faces) {
      EXPECT_EQ(face->type->id, ELEMENT_TYPE_QUADRANGLE4);
      for (int l = 0; l < 4; l++)
        EXPECT_EQ(face->node[l]->x[axis], s % 2 == 0 ? 0 : L[axis]) << sides[s]->name;
      double n[3];
      ASSERT_EQ(mesh_compute_outward_normal(face, n), 0);
      for (int a = 0; a < 3; a++)
        EXPECT_NEAR(n[a], a == axis ? (s % 2 == 0 ? -1 : 1) : 0, 1e-15) << sides[s]->name;
    }
  }
}

// SCALE and OFFSET move the nodes in the MESH instruction; the axis arrays,
// cells, face data and both trees follow.
TEST_F(StructuredMesh, ScaleAndOffsetMoveEverything) {
  const char *offset[3] = {"1", "0", "-2"};
  mesh_t *mesh = define(3, {"2", "1", ""}, {"2", "1", ""}, {"1", "1", ""}, "2", offset);
  group(mesh, "solid");
  ASSERT_EQ(zorvan_instruction_mesh(mesh), 0) << take_errors();
  // x -> 2x - 1, y -> 2y, z -> 2z + 2.
  auto moved = [](int a, double x) { return a == 0 ? 2 * x - 1 : a == 1 ? 2 * x : 2 * x + 2; };
  for (int i = 0; i <= 2; i++)
    EXPECT_NEAR(mesh->structured_node_coord[0][i], moved(0, 0.5 * i), 1e-15);
  EXPECT_NEAR(mesh->structured_cell_center[2][0], moved(2, 0.5), 1e-15);
  EXPECT_NEAR(mesh->delta_x, 1, 1e-15);
  for (int c = 0; c < mesh->n_cells; c++) {
    const cell_t &cell = mesh->cell[c];
    double mean[3];
    mesh_compute_element_barycenter(cell.element, mean);
    for (int a = 0; a < 3; a++)
      EXPECT_NEAR(cell.x[a], mean[a], 1e-15);
    EXPECT_NEAR(cell.volume, 1 * 1 * 2, 1e-15);
    EXPECT_NEAR(cell.neighbor[4].S_ij, 1, 1e-15);
    EXPECT_NEAR(cell.neighbor[0].S_ij, 2, 1e-15);
    EXPECT_NEAR(cell.neighbor[5].x_ij[2], 4, 1e-15);
    // The nearest cell centre to a cell's centre is that cell.
    kd_res_t *set = kd_nearest(mesh->kd_cells, cell.x);
    EXPECT_EQ(kd_res_item_data(set), &cell);
    kd_res_free(set);
  }
  // Points are found where the moved grid is.
  const double inside[3] = {0.4, 1.6, 3.1};
  element_t *e = mesh_find_element(mesh, inside);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, mesh->cell[3].element);
  // The group's volume comes from the moved nodes: the unit cube scaled
  // by two.
  EXPECT_NEAR(zorvan_get_physical_entity_ptr("solid", mesh)->volume, 8, 1e-12);
}

TEST_F(StructuredMesh, RectangularCopiesForNodes) {
  mesh_t *mesh = define(2, {"3", "1.5", ""}, {"1", "2", ""});
  ASSERT_EQ(mesh_create_structured(mesh), 0) << take_errors();
  zorvan_mesh_struct_init_rectangular_for_nodes(mesh);
  zorvan_mesh_struct_init_rectangular_for_nodes(mesh);  // again: the old copies go
  EXPECT_EQ(mesh->rectangular_mesh_size[0], 4);
  EXPECT_EQ(mesh->rectangular_mesh_size[1], 2);
  EXPECT_EQ(mesh->rectangular_mesh_size[2], 0);
  EXPECT_NEAR(mesh->rectangular_mesh_point[0][3], 1.5, 1e-15);
  EXPECT_NEAR(mesh->rectangular_mesh_point[1][1], 2, 1e-15);
  EXPECT_EQ(mesh->rectangular_mesh_point[2], nullptr);
}

// The cell search of one axis: the cell whose border lies at x.
TEST_F(StructuredMesh, FindCellOfABorder) {
  const double centres[5] = {0.1, 0.3, 0.5, 0.7, 0.9}, widths[5] = {0.2, 0.2, 0.2, 0.2, 0.2};
  struct find_case {
    int n;
    double x;
    int cell;
  };
  const find_case cases[] = {
      {5, 0.0000005, 0}, {5, 0.3999995, 1}, {5, 0.4000005, 2}, {5, 0.9999995, 4}, {5, 0.65, -1},
      {1, 0.2, 0},       {2, 0.4, 1},       {2, 0.1999995, 0}, {3, 0.5, -1},
  };
  for (const find_case &c : cases) {
    EXPECT_EQ(zorvan_mesh_struct_find_cell(c.n, centres, widths, c.x), c.cell) << c.n << " cells, x = " << c.x;
    zorvan.error.clear();
  }
  EXPECT_EQ(zorvan_mesh_struct_find_cell(5, centres, widths, 0.55), -1);
  EXPECT_EQ(take_error(), "(should be either 0.4 or 0.6)");
}

// A study reads the mesh again after emptying it: the second build starts
// clean (under the sanitizers, nothing leaks or dangles).
TEST_F(StructuredMesh, BuiltAgainAfterBeingEmptied) {
  mesh_t *mesh = define(2, {"3", "1", ""}, {"2", "1", ""});
  group(mesh, "plate");
  ASSERT_EQ(zorvan_instruction_mesh(mesh), 0) << take_errors();
  const int elements = mesh->n_elements;
  ASSERT_EQ(mesh_free(mesh), 0);
  EXPECT_EQ(mesh->structured_node_coord[0], nullptr);
  EXPECT_EQ(mesh->cell, nullptr);
  ASSERT_EQ(zorvan_instruction_mesh(mesh), 0) << take_errors();
  EXPECT_EQ(mesh->n_elements, elements);
  EXPECT_EQ(mesh->left->n_elements, 2);
}
