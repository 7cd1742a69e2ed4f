// Outward normals of boundary elements, taken away from the volumetric
// element that owns all their nodes.
#include "mesh_test_support.h"

#include <cmath>
#include <string>

namespace {

void expect_normal(element_t *face, const point3 &expected) {
  double n[3] = {0, 0, 0};
  ASSERT_EQ(mesh_compute_outward_normal(face, n), 0) << (zorvan.error.empty() ? "" : zorvan.error.back());
  for (int m = 0; m < 3; m++)
    EXPECT_NEAR(n[m], expected[m], 1e-15) << "component " << m << " of element " << face->tag;
}

}  // namespace

TEST(OutwardNormal, FacesOfACubePointOutward) {
  element_builder build;
  std::vector<node_t *> v;
  const point3 corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const point3 &c : corners)
    v.push_back(build.node(c));
  build.element_on(ELEMENT_TYPE_HEXAHEDRON8, v);
  // Faces listed with both node orders.
  struct face {
    int nodes[4];
    point3 outward;
  };
  const face faces[] = {{{0, 1, 2, 3}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, 1}}, {{0, 1, 5, 4}, {0, -1, 0}},
                        {{3, 7, 6, 2}, {0, 1, 0}},  {{0, 4, 7, 3}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 0, 0}}};
  for (const face &f : faces) {
    element_t *quad = build.element_on(ELEMENT_TYPE_QUADRANGLE4, {v[f.nodes[0]], v[f.nodes[1]], v[f.nodes[2]], v[f.nodes[3]]});
    expect_normal(quad, f.outward);
  }
}

TEST(OutwardNormal, QuadraticTetrahedronFaces) {
  element_builder build;
  const element_type_t *tet10 = element_type(ELEMENT_TYPE_TETRAHEDRON10);
  std::vector<node_t *> v;
  for (int j = 0; j < 10; j++)
    v.push_back(build.node({tet10->node_coords[j][0], tet10->node_coords[j][1], tet10->node_coords[j][2]}));
  build.element_on(ELEMENT_TYPE_TETRAHEDRON10, v);
  // Faces as six-node triangles: vertices then mid-side nodes.
  element_t *bottom = build.element_on(ELEMENT_TYPE_TRIANGLE6, {v[0], v[2], v[1], v[6], v[5], v[4]});
  element_t *slanted = build.element_on(ELEMENT_TYPE_TRIANGLE6, {v[1], v[2], v[3], v[5], v[8], v[9]});
  expect_normal(bottom, {0, 0, -1});
  element_t *bottom_reversed = build.element_on(ELEMENT_TYPE_TRIANGLE6, {v[0], v[1], v[2], v[4], v[5], v[6]});
  expect_normal(bottom_reversed, {0, 0, -1});
  const double s = 1 / std::sqrt(3.0);
  expect_normal(slanted, {s, s, s});
}

TEST(OutwardNormal, LinesBoundingSurfaces) {
  element_builder build;
  // A square at y > 0: its bottom edge points down.
  std::vector<node_t *> q = {build.node({0, 0, 0}), build.node({1, 0, 0}), build.node({1, 1, 0}), build.node({0, 1, 0})};
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, q);
  expect_normal(build.element_on(ELEMENT_TYPE_LINE2, {q[0], q[1]}), {0, -1, 0});
  expect_normal(build.element_on(ELEMENT_TYPE_LINE2, {q[2], q[1]}), {1, 0, 0});

  // The same square in the xz plane: the normal stays in that plane.
  std::vector<node_t *> p = {build.node({0, 0, 0}), build.node({1, 0, 0}), build.node({1, 0, 1}), build.node({0, 0, 1})};
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, p);
  expect_normal(build.element_on(ELEMENT_TYPE_LINE2, {p[0], p[1]}), {0, 0, -1});
  expect_normal(build.element_on(ELEMENT_TYPE_LINE2, {p[1], p[2]}), {1, 0, 0});
}

TEST(OutwardNormal, ReEntrantCornerUsesTheOwner) {
  // An L of three unit squares with its re-entrant corner at (1, 1). The
  // square to the right of the corner comes first in the corner's element
  // list and touches the boundary edge of the upper square at that node
  // only; measured from it, the edge's normal would point into the body.
  element_builder build;
  node_t *corner = build.node({1, 1, 0});
  node_t *a0 = build.node({0, 0, 0}), *a1 = build.node({1, 0, 0}), *a3 = build.node({0, 1, 0});
  node_t *b1 = build.node({2, 0, 0}), *b2 = build.node({2, 1, 0});
  node_t *c2 = build.node({1, 2, 0}), *c3 = build.node({0, 2, 0});
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, {a1, b1, b2, corner});
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, {a0, a1, corner, a3});
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, {a3, corner, c2, c3});
  element_t *edge = build.element_on(ELEMENT_TYPE_LINE2, {corner, c2});
  EXPECT_EQ(mesh_find_boundary_owner(edge)->tag, 3);
  expect_normal(edge, {1, 0, 0});
  expect_normal(build.element_on(ELEMENT_TYPE_LINE2, {corner, b2}), {0, 1, 0});
}

TEST(OutwardNormal, FailuresAndTheNormalVariables) {
  element_builder build;
  zorvan.error.clear();
  double n[3];
  element_t *lonely = build.element(ELEMENT_TYPE_LINE2, std::vector<point3>{{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(mesh_compute_outward_normal(lonely, n), -1);
  EXPECT_EQ(zorvan.error.back(), "cannot find any volumetric neighbor for surface element 1");
  element_t *tet = build.affine(ELEMENT_TYPE_TETRAHEDRON4, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(mesh_compute_normal(tet), -1);
  EXPECT_EQ(zorvan.error.back(), "trying to compute the outward normal of a volume (element 2)");
  zorvan.error.clear();

  // The owner can be given directly; the normal lands in nx, ny, nz.
  element_t *face = build.element_on(ELEMENT_TYPE_TRIANGLE3, {tet->node[0], tet->node[1], tet->node[3]});
  EXPECT_EQ(mesh_compute_outward_normal_from_owner(face, tet, n), 0);
  EXPECT_DOUBLE_EQ(n[1], -1.0);
  double values[3] = {7, 7, 7};
  var_t nx, ny, nz;
  nx.value = &values[0];
  ny.value = &values[1];
  nz.value = &values[2];
  zorvan_mesh.var_nx = &nx;
  zorvan_mesh.var_ny = &ny;
  zorvan_mesh.var_nz = &nz;
  EXPECT_EQ(mesh_compute_normal(face), 0);
  EXPECT_DOUBLE_EQ(values[0], 0.0);
  EXPECT_DOUBLE_EQ(values[1], -1.0);
  EXPECT_DOUBLE_EQ(values[2], 0.0);
  // On failure the variables keep their values.
  EXPECT_EQ(mesh_compute_normal(lonely), -1);
  EXPECT_DOUBLE_EQ(values[1], -1.0);
  zorvan_mesh.var_nx = zorvan_mesh.var_ny = zorvan_mesh.var_nz = nullptr;
  zorvan.error.clear();
}

// At a node of a curved second-order line the normal is that of the line's
// own map there, on the element's outward side: the side 1-2 of a six-node
// triangle bulging out through (1.2, 1.2) has the chord's normal only at
// its middle; at the end (2, 0) its tangent is (-0.6, 1.4).
TEST(OutwardNormal, NormalsAtTheNodesOfACurvedLine) {
  element_builder build;
  std::vector<node_t *> t = {build.node({0, 0, 0}),   build.node({2, 0, 0}),     build.node({0, 2, 0}),
                             build.node({1, 0, 0}),   build.node({1.2, 1.2, 0}), build.node({0, 1, 0})};
  build.element_on(ELEMENT_TYPE_TRIANGLE6, t);
  // line3: node 0 at r = +1, node 1 at r = -1, node 2 in the middle.
  element_t *arc = build.element_on(ELEMENT_TYPE_LINE3, {t[2], t[1], t[4]});
  const double s = std::sqrt(1.4 * 1.4 + 0.6 * 0.6);
  struct node_case {
    const node_t *node;
    double n[3];
  };
  const node_case cases[] = {{t[1], {1.4 / s, 0.6 / s, 0}},
                             {t[2], {0.6 / s, 1.4 / s, 0}},
                             {t[4], {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}}};
  for (const node_case &c : cases) {
    double n[3];
    ASSERT_EQ(mesh_compute_outward_normal_at_node(arc, c.node, n), 0);
    for (int m = 0; m < 3; m++)
      EXPECT_NEAR(n[m], c.n[m], 1e-15) << "node at " << c.node->x[0] << ", " << c.node->x[1] << " component " << m;
  }
  // A first-order line keeps its one normal at its nodes.
  std::vector<node_t *> q = {build.node({0, 0, 0}), build.node({1, 0, 0}), build.node({1, 1, 0}), build.node({0, 1, 0})};
  build.element_on(ELEMENT_TYPE_QUADRANGLE4, q);
  element_t *edge = build.element_on(ELEMENT_TYPE_LINE2, {q[0], q[1]});
  double n[3];
  ASSERT_EQ(mesh_compute_outward_normal_at_node(edge, q[1], n), 0);
  EXPECT_EQ(n[1], -1.0);
}
