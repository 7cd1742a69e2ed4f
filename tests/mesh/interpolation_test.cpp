// Element search and interpolation of node and cell data on meshes of every
// element type, checked against the closed-form fields that gave the node
// values.
#include "mesh_grid_support.h"
#include "language_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct type_case {
  int type;
  int cells;  // per axis
};

// Every bulk type, on grids small enough to stay fast and large enough
// that most points lie away from the nearest node's own elements.
const type_case all_types[] = {
    {ELEMENT_TYPE_LINE2, 5},         {ELEMENT_TYPE_LINE3, 5},         {ELEMENT_TYPE_TRIANGLE3, 4},
    {ELEMENT_TYPE_TRIANGLE6, 4},     {ELEMENT_TYPE_QUADRANGLE4, 4},   {ELEMENT_TYPE_QUADRANGLE8, 4},
    {ELEMENT_TYPE_QUADRANGLE9, 4},   {ELEMENT_TYPE_TETRAHEDRON4, 3},  {ELEMENT_TYPE_TETRAHEDRON10, 3},
    {ELEMENT_TYPE_HEXAHEDRON8, 3},   {ELEMENT_TYPE_HEXAHEDRON20, 3},  {ELEMENT_TYPE_HEXAHEDRON27, 3},
    {ELEMENT_TYPE_PRISM6, 3},        {ELEMENT_TYPE_PRISM15, 3},
};

std::string name_of(int type) { return zorvan_mesh.element_type[type].name; }

double linear_field(const point3 &x) { return 0.5 + 2 * x[0] - 3 * x[1] + 0.75 * x[2]; }

// A complete quadratic: every monomial of degree two appears.
double quadratic_field(const point3 &x) {
  return 1 + x[0] - 2 * x[1] + 0.5 * x[2] + 3 * x[0] * x[0] - x[0] * x[1] + 2 * x[1] * x[1] + 1.5 * x[1] * x[2] -
         x[2] * x[2] + 0.25 * x[0] * x[2];
}

point3 quadratic_gradient(const point3 &x) {
  return {1 + 6 * x[0] - x[1] + 0.25 * x[2], -2 - x[0] + 4 * x[1] + 1.5 * x[2], 0.5 + 1.5 * x[1] - 2 * x[2] + 0.25 * x[0]};
}

// Moves the inside of the box and keeps its faces, so that straight
// elements become general quadrangles and hexahedra and quadratic ones get
// curved sides.
point3 warp(const point3 &x, int d) {
  double bump = 0.06;
  for (int m = 0; m < d; m++)
    bump *= std::sin(M_PI * x[m]);
  point3 y = x;
  for (int m = 0; m < d; m++)
    y[m] += bump * (m == 0 ? 1 : -0.5);
  return y;
}

double interpolate(mesh_function &f, const point3 &x) { return mesh_interpolate_function_node(&f.function, x.data()); }

class MeshInterpolation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zorvan_mesh_element_types_init(), 0); }
  void TearDown() override { zorvan.error.clear(); }
};

}  // namespace

// Isoparametric elements reproduce linear fields exactly in any geometry,
// and quadratic elements reproduce complete quadratics on straight-sided
// grids. Points are random, so most are not in an element of their nearest
// node's first choice.
TEST_F(MeshInterpolation, NodeDataMatchesExactFieldsInEveryType) {
  for (const type_case &c : all_types) {
    SCOPED_TRACE(name_of(c.type));
    grid_mesh grid(c.type, c.cells);
    const int d = grid.dim();
    const bool quadratic = zorvan_mesh.element_type[c.type].order == 2;
    mesh_function linear(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(linear_field), d);
    mesh_function square(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(quadratic_field), d);
    point_stream points(7);
    for (int q = 0; q < 60; q++) {
      point3 x = points.next(d);
      // Affine maps: the Newton solve is exact up to rounding.
      EXPECT_NEAR(interpolate(linear, x), linear_field(x), 1e-12) << x[0] << " " << x[1] << " " << x[2];
      if (quadratic) {
        EXPECT_NEAR(interpolate(square, x), quadratic_field(x), 1e-12) << x[0] << " " << x[1] << " " << x[2];
      }
    }
  }
}

TEST_F(MeshInterpolation, LinearFieldsOnWarpedGrids) {
  for (const type_case &c : all_types) {
    SCOPED_TRACE(name_of(c.type));
    const int d = zorvan_mesh.element_type[c.type].dim;
    grid_mesh grid(c.type, c.cells, [d](const point3 &x) { return warp(x, d); });
    mesh_function linear(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(linear_field), d);
    point_stream points(11);
    for (int q = 0; q < 60; q++) {
      point3 x = warp(points.next(d, 0.01, 0.99), d);
      // The local coordinates are solved to a residual of eps (1e-6) in
      // length; the field's gradient is below 4 in size.
      EXPECT_NEAR(interpolate(linear, x), linear_field(x), 4e-6) << x[0] << " " << x[1] << " " << x[2];
    }
  }
}

// At a node the stored value comes back as it is, whatever the field.
TEST_F(MeshInterpolation, ExactHitAtNodesReturnsTheStoredValue) {
  for (int type : {ELEMENT_TYPE_TRIANGLE6, ELEMENT_TYPE_HEXAHEDRON8, ELEMENT_TYPE_TETRAHEDRON10}) {
    SCOPED_TRACE(name_of(type));
    grid_mesh grid(type, 2);
    std::vector<double> data(grid.mesh()->n_nodes);
    for (std::size_t i = 0; i < data.size(); i++)
      data[i] = std::sin(1.0 + 7.0 * i);
    mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, data, grid.dim());
    for (int i = 0; i < grid.mesh()->n_nodes; i++) {
      const double *x = grid.mesh()->node[i].x;
      EXPECT_EQ(mesh_interpolate_function_node(&f.function, x), data[i]) << "node " << i;
    }
  }
}

// Outside the mesh the value is that of a node found near the point, never
// an extrapolation of the field.
TEST_F(MeshInterpolation, OutsideTheMeshANearbyNodeValueStands) {
  grid_mesh grid(ELEMENT_TYPE_TRIANGLE3, 4);
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(linear_field), 2);
  const point3 outside[] = {{1.01, 0.4, 0}, {0.3, -0.02, 0}, {-0.05, 1.05, 0}};
  for (const point3 &x : outside) {
    double value = interpolate(f, x);
    // The value must be that of one of the nodes within 1.5 times the
    // nearest distance.
    double nearest = INFINITY;
    for (int i = 0; i < grid.mesh()->n_nodes; i++)
      nearest = std::min(nearest, mesh_subtract_module(grid.mesh()->node[i].x, x.data()));
    bool from_a_node = false;
    for (int i = 0; i < grid.mesh()->n_nodes; i++)
      if (mesh_subtract_module(grid.mesh()->node[i].x, x.data()) <= 1.5 * nearest + 1e-12 &&
          f.values[i] == value)
        from_a_node = true;
    EXPECT_TRUE(from_a_node) << x[0] << " " << x[1] << " = " << value;
  }
}

// A derivative function interpolates the gradient of another function's
// node data: constant in a linear triangle, the exact gradient of a
// quadratic in quadratic elements.
TEST_F(MeshInterpolation, SpatialDerivatives) {
  struct derivative_case {
    int type;
    bool quadratic;
  };
  for (derivative_case c : {derivative_case{ELEMENT_TYPE_TRIANGLE3, false}, derivative_case{ELEMENT_TYPE_TRIANGLE6, true},
                            derivative_case{ELEMENT_TYPE_TETRAHEDRON10, true}, derivative_case{ELEMENT_TYPE_HEXAHEDRON27, true}}) {
    SCOPED_TRACE(name_of(c.type));
    grid_mesh grid(c.type, 2);
    const int d = grid.dim();
    mesh_function u(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(c.quadratic ? quadratic_field : linear_field), d);
    for (int axis = 0; axis < d; axis++) {
      // The derivative's own node values only matter at nodes; give it
      // values that would show if they were used inside an element.
      mesh_function dudx(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, std::vector<double>(grid.mesh()->n_nodes, -99), d);
      dudx.function.spatial_derivative_of = &u.function;
      dudx.function.spatial_derivative_with_respect_to = axis;
      point_stream points(3 + axis);
      for (int q = 0; q < 20; q++) {
        point3 x = points.next(d, 0.01, 0.99);
        const double linear_gradient[3] = {2, -3, 0.75};
        double expected = c.quadratic ? quadratic_gradient(x)[axis] : linear_gradient[axis];
        EXPECT_NEAR(interpolate(dudx, x), expected, 1e-10) << "axis " << axis;
      }
    }
  }
}

TEST_F(MeshInterpolation, SearchWithoutATreeScansNodesAndElements) {
  grid_mesh grid(ELEMENT_TYPE_QUADRANGLE8, 3);
  kd_free(grid.mesh()->kd_nodes);
  grid.mesh()->kd_nodes = nullptr;
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(quadratic_field), 2);
  point_stream points(5);
  for (int q = 0; q < 20; q++) {
    point3 x = points.next(2);
    EXPECT_NEAR(interpolate(f, x), quadratic_field(x), 1e-12);
  }
  EXPECT_EQ(mesh_interpolate_function_node(&f.function, grid.mesh()->node[5].x), f.values[5]);
  // No element holds a point outside, and without a tree there is no
  // nearby node to stand in.
  EXPECT_EQ(interpolate(f, {2, 2, 0}), 0);
}

TEST_F(MeshInterpolation, FunctionWithoutDataIsZero) {
  grid_mesh grid(ELEMENT_TYPE_TRIANGLE3, 1);
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, {}, 2);
  f.function.data_value = nullptr;
  EXPECT_EQ(interpolate(f, {0.3, 0.3, 0}), 0);
}

// Data shorter than the mesh (a binding left from another read) would be
// read past its end: it is a fatal error, not a value.
TEST_F(MeshInterpolation, DataShorterThanTheMeshIsFatal) {
  grid_mesh grid(ELEMENT_TYPE_TRIANGLE3, 2);
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, std::vector<double>(4, 1.0), 2);
  EXPECT_EXIT(interpolate(f, {0.3, 0.3, 0}), ::testing::ExitedWithCode(255),
              "function 'f' holds 4 values but mesh 'grid' has 9 nodes");
}

// Functions of fewer than three arguments reach the interpolators through
// the evaluator with their own number of coordinates; the rest are zero.
TEST_F(MeshInterpolation, EvaluatorPadsThePointToThreeCoordinates) {
  grid_mesh grid(ELEMENT_TYPE_LINE3, 4);
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, grid.sample(quadratic_field), 1);
  const double x = 0.37;  // one argument only: reading more would be past the end
  EXPECT_NEAR(zorvan_evaluate_function(&f.function, &x), quadratic_field({x, 0, 0}), 1e-12);

  grid_mesh square(ELEMENT_TYPE_QUADRANGLE9, 2);
  mesh_function g(square.mesh(), ZORVAN_FUNCTION_MESH_NODES, square.sample(quadratic_field), 2);
  const double xy[2] = {0.61, 0.27};
  EXPECT_NEAR(zorvan_evaluate_function(&g.function, xy), quadratic_field({xy[0], xy[1], 0}), 1e-12);
}

// The located element holds the point, for every type.
TEST_F(MeshInterpolation, FindElementReturnsABulkElementHoldingThePoint) {
  for (const type_case &c : all_types) {
    SCOPED_TRACE(name_of(c.type));
    grid_mesh grid(c.type, c.cells);
    point_stream points(13);
    for (int q = 0; q < 40; q++) {
      point3 x = points.next(grid.dim());
      element_t *e = mesh_find_element(grid.mesh(), x.data());
      ASSERT_NE(e, nullptr) << x[0] << " " << x[1] << " " << x[2];
      EXPECT_EQ(e->type->dim, grid.dim());
      EXPECT_TRUE(e->type->point_in_element(e, x.data()));
    }
    point3 far = {3, 3, 3};
    EXPECT_EQ(mesh_find_element(grid.mesh(), far.data()), nullptr);
  }
}

// A point exactly on a node that belongs to no bulk element (a node used
// by a lower-dimensional element only) finds nothing and breaks nothing.
TEST_F(MeshInterpolation, FindElementAtANodeWithoutBulkElements) {
  element_builder build;
  mesh_t mesh;
  mesh.bulk_dimensions = 2;
  mesh.spatial_dimensions = 2;
  build.element(ELEMENT_TYPE_TRIANGLE3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  build.element(ELEMENT_TYPE_POINT1, {{5, 5, 0}});
  // The search needs only the tree, whose data are the builder's nodes.
  kd_tree_t *tree = kd_create(2);
  for (node_t &n : build.nodes())
    kd_insert(tree, n.x, &n);
  mesh.kd_nodes = tree;
  const double lonely[3] = {5, 5, 0};
  EXPECT_EQ(mesh_find_element(&mesh, lonely), nullptr);
  const double inside[3] = {0.2, 0.2, 0};
  EXPECT_NE(mesh_find_element(&mesh, inside), nullptr);
  kd_free(tree);
  mesh.kd_nodes = nullptr;
}

// Cell data are constant per cell: at random points the value is that of
// the cell whose box holds the point, worked out from the coordinates.
TEST_F(MeshInterpolation, CellDataIsConstantPerCell) {
  const int n = 3;
  grid_mesh grid(ELEMENT_TYPE_HEXAHEDRON8, n);
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  std::vector<double> data(grid.mesh()->n_cells);
  for (int c = 0; c < grid.mesh()->n_cells; c++)
    data[c] = 10.0 * (c + 1);
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_CELLS, data, 3);
  point_stream points(17);
  for (int q = 0; q < 60; q++) {
    point3 x = points.next(3);
    int i[3];
    bool near_a_face = false;
    for (int m = 0; m < 3; m++) {
      i[m] = std::min(n - 1, static_cast<int>(x[m] * n));
      near_a_face |= std::fabs(x[m] * n - std::round(x[m] * n)) < 1e-3;
    }
    if (near_a_face)
      continue;
    // The grid's cells run x fastest.
    int cell = i[0] + n * (i[1] + n * i[2]);
    EXPECT_EQ(mesh_interpolate_function_cell(&f.function, x.data()), data[cell]);
  }
  const double outside[3] = {1.5, 0.5, 0.5};
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, outside), 0);
}

// Without a k-d tree the last cell found is the first guess; after the
// cells are rebuilt with fewer of them (a mesh read again) the old guess
// must not be used.
TEST_F(MeshInterpolation, CellGuessSurvivesCellsBeingRebuilt) {
  grid_mesh grid(ELEMENT_TYPE_QUADRANGLE4, 4);
  kd_free(grid.mesh()->kd_nodes);
  grid.mesh()->kd_nodes = nullptr;
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  std::vector<double> data(grid.mesh()->n_cells);
  for (int c = 0; c < grid.mesh()->n_cells; c++)
    data[c] = c + 1;
  mesh_function f(grid.mesh(), ZORVAN_FUNCTION_MESH_CELLS, data, 2);
  const double corner[3] = {0.9, 0.9, 0};
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, corner), 16);
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, corner), 16);  // from the guess

  // Rebuild the cells on the first four elements only.
  mesh_free_cells(grid.mesh());
  const int all = grid.mesh()->n_elements;
  grid.mesh()->n_elements = 4;
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  grid.mesh()->n_elements = all;
  ASSERT_EQ(grid.mesh()->n_cells, 4);
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, corner), 0);
  const double first[3] = {0.1, 0.1, 0};
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, first), 1);
}

// The local-coordinate solve on a curved quadratic triangle: the mapped
// point comes back.
TEST_F(MeshInterpolation, LocalCoordinatesOfACurvedElement) {
  element_builder build;
  // Six-node triangle whose side 1-2 bulges outwards.
  element_t *e = build.element(ELEMENT_TYPE_TRIANGLE6,
                               {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, -0.1, 0}, {1.2, 1.2, 0}, {-0.1, 1, 0}});
  const double r[2] = {0.3, 0.45};
  double x[3] = {0, 0, 0};
  for (int j = 0; j < 6; j++)
    for (int m = 0; m < 2; m++)
      x[m] += e->type->h(j, r) * e->node[j]->x[m];
  double found[2] = {0, 0};
  ASSERT_EQ(mesh_interp_solve_for_r(e, x, found), 0);
  // The solve runs down to rounding (a millionth of eps relative to the
  // element's size of 2), not to eps, so that interpolation inside curved
  // elements is exact for the fields they represent.
  EXPECT_NEAR(found[0], r[0], 1e-12);
  EXPECT_NEAR(found[1], r[1], 1e-12);
  double back[3] = {0, 0, 0};
  for (int j = 0; j < 6; j++)
    for (int m = 0; m < 2; m++)
      back[m] += e->type->h(j, found) * e->node[j]->x[m];
  EXPECT_LT(std::hypot(back[0] - x[0], back[1] - x[1]), 2e-12);
}

// A point between a curved side's chord and its arc belongs to the
// element on the arc's side: the six-node triangle whose side 1-2 bulges
// out takes the points just beyond the chord and refuses those beyond the
// arc, and the element beyond a side that bows inwards refuses the points
// its chord would have covered. A straight six-node triangle answers as
// its vertices do.
TEST_F(MeshInterpolation, CurvedSidesDecideWhichElementHoldsAPoint) {
  element_builder build;
  // Side 1-2 from (2, 0) to (0, 2), its middle node pushed out to (1.2, 1.2).
  element_t *out = build.element(ELEMENT_TYPE_TRIANGLE6,
                                 {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1.2, 1.2, 0}, {0, 1, 0}});
  // The neighbour on the other side of that curved side.
  element_t *beyond = build.element(ELEMENT_TYPE_TRIANGLE6,
                                    {{2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 1, 0}, {1, 2, 0}, {1.2, 1.2, 0}});
  // x(r = s = 1/2 on side 1-2) = (1.2, 1.2); the chord's midpoint is (1, 1).
  const double between[3] = {1.1, 1.1, 0}, past_arc[3] = {1.25, 1.25, 0}, inside[3] = {0.5, 0.5, 0};
  EXPECT_EQ(out->type->point_in_element(out, between), 1);
  EXPECT_EQ(out->type->point_in_element(out, past_arc), 0);
  EXPECT_EQ(out->type->point_in_element(out, inside), 1);
  EXPECT_EQ(beyond->type->point_in_element(beyond, between), 0);
  EXPECT_EQ(beyond->type->point_in_element(beyond, past_arc), 1);
  // The vertex test alone gets the point between chord and arc wrong.
  EXPECT_EQ(mesh_point_in_triangle(out, between), 0);
  EXPECT_EQ(mesh_point_in_triangle(beyond, between), 1);

  element_t *straight = build.element(ELEMENT_TYPE_TRIANGLE6,
                                      {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  for (const double *x : {between, past_arc, inside})
    EXPECT_EQ(straight->type->point_in_element(straight, x), mesh_point_in_triangle(straight, x));

  // A ten-node tetrahedron with one mid-edge node pushed out holds the
  // point its edge now covers; the tet4 of its vertices does not.
  element_t *tet = build.element(ELEMENT_TYPE_TETRAHEDRON10,
                                 {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, -0.2, 0}, {0.5, 0.5, 0},
                                  {0, 0.5, 0}, {0, 0, 0.5}, {0, 0.5, 0.5}, {0.5, 0, 0.5}});
  const double under_edge[3] = {0.5, -0.1, 0.01};
  EXPECT_EQ(tet->type->point_in_element(tet, under_edge), 1);
  EXPECT_EQ(mesh_point_in_tetrahedron(tet, under_edge), 0);
}

namespace {

// Physical properties need the coordinate variables x, y, z that the
// module's initialisation defines; the fixture defines them itself and
// gives the module's pointers back at the end.
class MeshPropertyInterpolation : public LanguageTest {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    ASSERT_EQ(zorvan_mesh_element_types_init(), 0);
    for (int m = 0; m < 3; m++) {
      saved_[m] = *coordinate(m);
      const char *names[3] = {"x", "y", "z"};
      *coordinate(m) = define(names[m], 0);
    }
  }
  void TearDown() override {
    for (int m = 0; m < 3; m++)
      *coordinate(m) = saved_[m];
    LanguageTest::TearDown();
  }
  static var_t **coordinate(int m) {
    var_t **const vars[3] = {&zorvan_mesh.var_x, &zorvan_mesh.var_y, &zorvan_mesh.var_z};
    return vars[m];
  }

 private:
  var_t *saved_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

// The value is the property's expression in the material of the group of
// the element under the point; a group without a material, or a material
// without the property, gives 0, and a mesh without nodes 1.
TEST_F(MeshPropertyInterpolation, ValueOfTheMaterialUnderThePoint) {
  grid_mesh grid(ELEMENT_TYPE_QUADRANGLE4, 4);
  physical_property_t k;
  k.name = strdup("k");
  physical_property_t other;
  other.name = strdup("other");
  material_t steel;
  steel.name = strdup("steel");
  auto datum = std::make_unique<property_data_t>();
  datum->property = &k;
  datum->material = &steel;
  ASSERT_EQ(zorvan_parse_expression("2 + 3*x - y", &datum->expr), 0) << take_errors();
  steel.property_datums.insert("k", std::move(datum));
  physical_entity_t left, right;
  left.material = &steel;
  // Elements of the left half (x < 0.5) in the group with steel.
  for (int e = 0; e < grid.mesh()->n_elements; e++) {
    double centre[3];
    mesh_compute_element_barycenter(&grid.mesh()->element[e], centre);
    grid.mesh()->element[e].physical_entity = centre[0] < 0.5 ? &left : &right;
  }

  function_t property;
  property.name = "k";
  property.type = ZORVAN_FUNCTION_MESH_PROPERTY;
  property.n_arguments = 2;
  property.initialized = 1;
  property.mesh = grid.mesh();
  property.property = &k;
  const double inside_steel[2] = {0.3, 0.8};
  EXPECT_DOUBLE_EQ(zorvan_evaluate_function(&property, inside_steel), 2 + 3 * 0.3 - 0.8);
  EXPECT_EQ(*zorvan_mesh.var_x->value, 0.3);  // x and y keep the point
  EXPECT_EQ(*zorvan_mesh.var_y->value, 0.8);
  const double no_material[2] = {0.7, 0.2};
  EXPECT_EQ(zorvan_evaluate_function(&property, no_material), 0);
  const double outside[2] = {1.5, 0.5};
  EXPECT_EQ(zorvan_evaluate_function(&property, outside), 0);
  property.property = &other;
  EXPECT_EQ(zorvan_evaluate_function(&property, inside_steel), 0);

  mesh_t unread;
  property.mesh = &unread;
  EXPECT_EQ(zorvan_evaluate_function(&property, inside_steel), 1.0);
}

// Cell data outside the recorded bounding box are 0 without scanning the
// cells; inside it, a point the searches miss is still found by the scan.
TEST_F(MeshInterpolation, CellDataOutsideTheBoundingBox) {
  grid_mesh grid(ELEMENT_TYPE_TRIANGLE3, 4);
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  mesh_t *mesh = grid.mesh();
  for (int m = 0; m < 2; m++)
    mesh->bounding_box_max.x[m] = 1;
  std::vector<double> data(mesh->n_cells, 5.0);
  mesh_function f(mesh, ZORVAN_FUNCTION_MESH_CELLS, data, 2);
  // Count the inside tests through the type's row.
  static int tests = 0;
  static int (*original)(element_t *, const double *) = nullptr;
  element_type_t *row = &zorvan_mesh.element_type[ELEMENT_TYPE_TRIANGLE3];
  original = row->point_in_element;
  row->point_in_element = [](element_t *e, const double *x) {
    tests++;
    return original(e, x);
  };
  const double outside[3] = {1.2, 0.5, 0};
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, outside), 0);
  const int outside_tests = tests;
  // Without a tree the first guess fails and only the scan can find it.
  kd_free(mesh->kd_nodes);
  mesh->kd_nodes = nullptr;
  const double inside[3] = {0.9, 0.1, 0};
  EXPECT_EQ(mesh_interpolate_function_cell(&f.function, inside), 5.0);
  row->point_in_element = original;
  EXPECT_LT(outside_tests, 10);  // a few around the nearest node, not all 32 cells
}

// In every type, the cell value at a point is that of a cell whose element
// holds the point (found here by testing every element).
TEST_F(MeshInterpolation, CellDataInEveryType) {
  for (const type_case &c : all_types) {
    SCOPED_TRACE(name_of(c.type));
    grid_mesh grid(c.type, c.cells);
    mesh_t *mesh = grid.mesh();
    ASSERT_EQ(mesh_element2cell(mesh), 0);
    std::vector<double> data(mesh->n_cells);
    for (int k = 0; k < mesh->n_cells; k++)
      data[k] = linear_field({mesh->cell[k].x[0], mesh->cell[k].x[1], mesh->cell[k].x[2]});
    mesh_function f(mesh, ZORVAN_FUNCTION_MESH_CELLS, data, grid.dim());
    point_stream points(19);
    for (int q = 0; q < 30; q++) {
      point3 x = points.next(grid.dim());
      double value = mesh_interpolate_function_cell(&f.function, x.data());
      bool from_a_holding_cell = false;
      for (int k = 0; k < mesh->n_cells; k++) {
        element_t *e = mesh->cell[k].element;
        if (data[k] == value && e->type->point_in_element(e, x.data()))
          from_a_holding_cell = true;
      }
      EXPECT_TRUE(from_a_holding_cell) << x[0] << " " << x[1] << " " << x[2];
    }
  }
}

// Properties over every type: one material everywhere, a linear
// expression, evaluated at random points.
TEST_F(MeshPropertyInterpolation, EveryTypeFindsItsMaterial) {
  physical_property_t k;
  k.name = strdup("k");
  material_t copper;
  copper.name = strdup("copper");
  auto datum = std::make_unique<property_data_t>();
  ASSERT_EQ(zorvan_parse_expression("0.5 + 2*x - 3*y + 0.75*z", &datum->expr), 0) << take_errors();
  copper.property_datums.insert("k", std::move(datum));
  physical_entity_t body;
  body.material = &copper;
  for (const type_case &c : all_types) {
    SCOPED_TRACE(name_of(c.type));
    grid_mesh grid(c.type, c.cells);
    for (int e = 0; e < grid.mesh()->n_elements; e++)
      grid.mesh()->element[e].physical_entity = &body;
    function_t property;
    property.name = "k";
    property.type = ZORVAN_FUNCTION_MESH_PROPERTY;
    property.n_arguments = grid.dim();
    property.initialized = 1;
    property.mesh = grid.mesh();
    property.property = &k;
    point_stream points(23);
    for (int q = 0; q < 20; q++) {
      point3 x = points.next(grid.dim());
      EXPECT_NEAR(zorvan_evaluate_function(&property, x.data()), linear_field(x), 1e-14);
    }
  }
}
