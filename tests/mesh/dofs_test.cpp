// Element records, node lists and the numbering of unknowns.
#include "mesh_test_support.h"

#include <cstdlib>

namespace {

// A mesh record over a node array built in memory.
struct small_mesh {
  mesh_t mesh;
  // Holds the storage that mesh.node points into, so it must keep its size once the constructor
  // has run.
  std::vector<node_t> nodes;
  element_builder build;
  small_mesh(int n_nodes, int ordering) : nodes(n_nodes) {
    for (int i = 0; i < n_nodes; i++) {
      // Indexes count from 0 and tags from 1, so a mix-up of the two shows in the lookups by index
      // below.
      nodes[i].index = i;
      nodes[i].tag = i + 1;
      nodes[i].x[0] = i;
    }
    mesh.ordering = ordering;
    mesh.n_nodes = n_nodes;
    mesh.node = nodes.data();
  }
  // The body runs before the members are destroyed, so the element lists and the index_dof arrays
  // go while the nodes holding them still exist. The node array itself belongs to the vector.
  ~small_mesh() {
    for (node_t &n : nodes) {
      mesh_free_element_list(&n.associated_elements);
      std::free(n.index_dof);
    }
  }
};

}  // namespace

TEST(DegreesOfFreedom, NumberingInBothOrderings) {
  {
    small_mesh three(3, ordering_node);
    ASSERT_EQ(mesh_node_indexes(&three.mesh, 2), 0);
    EXPECT_EQ(three.mesh.degrees_of_freedom, 2);
    // Grouped by node: unknown d of node i gets 2 * i + d, so node 1 holds 2 and 3.
    EXPECT_EQ(three.mesh.node[1].index_dof[0], 2);
    EXPECT_EQ(three.mesh.node[1].index_dof[1], 3);
  }
  {
    small_mesh three(3, ordering_unknown);
    ASSERT_EQ(mesh_node_indexes(&three.mesh, 2), 0);
    // Grouped by unknown: the index is i + 3 * d with three nodes, so node 1 holds 1 and 4.
    EXPECT_EQ(three.mesh.node[1].index_dof[0], 1);
    EXPECT_EQ(three.mesh.node[1].index_dof[1], 4);
  }
}

TEST(DegreesOfFreedom, ElementListsAreNodeMajor) {
  struct expected_list {
    int ordering;
    std::vector<int> l;
  };
  // For nodes 5, 2, 7 of ten, node 5 gives 10, 11 in the first ordering and 5, 5 + 10 = 15 in the
  // second. Only the values change; both lists go node by node.
  const expected_list cases[] = {{ordering_node, {10, 11, 4, 5, 14, 15}}, {ordering_unknown, {5, 15, 2, 12, 7, 17}}};
  for (const auto &c : cases) {
    small_mesh ten(10, c.ordering);
    ASSERT_EQ(mesh_node_indexes(&ten.mesh, 2), 0);
    auto &nodes = ten.nodes;
    element_t *triangle = ten.build.element_on(ELEMENT_TYPE_TRIANGLE3, {&nodes[5], &nodes[2], &nodes[7]});
    ASSERT_EQ(mesh_compute_l(&ten.mesh, triangle), 0);
    EXPECT_EQ(std::vector<int>(triangle->l, triangle->l + 6), c.l);
    int *first = triangle->l;
    EXPECT_EQ(mesh_compute_l(&ten.mesh, triangle), 0);
    EXPECT_EQ(triangle->l, first);  // built once
    // The argument is a node index and the result its position in the element. Index 3 is absent,
    // although node 2 carries tag 3.
    EXPECT_EQ(mesh_compute_local_node_index(triangle, 7), 2);
    EXPECT_EQ(mesh_compute_local_node_index(triangle, 3), -1);
  }
}

TEST(DegreesOfFreedom, RefusesWhatCannotBeNumbered) {
  zorvan.error.clear();
  small_mesh two(2, ordering_node);
  EXPECT_EQ(mesh_node_indexes(&two.mesh, 0), -1);
  element_t *line = two.build.element_on(ELEMENT_TYPE_LINE2, {&two.nodes[0], &two.nodes[1]});
  EXPECT_EQ(mesh_compute_l(&two.mesh, line), -1);  // unknowns not numbered yet
  // 2^30 nodes times 4 unknowns is 2^32. Only two nodes exist, so the refusal has to come before
  // any walk over them.
  two.mesh.n_nodes = 1 << 30;
  EXPECT_EQ(mesh_node_indexes(&two.mesh, 4), -1);  // beyond the int range
  two.mesh.n_nodes = 2;
  zorvan.error.clear();
  element_t unknown_type;
  EXPECT_EQ(mesh_create_element(&unknown_type, 0, 1, ELEMENT_TYPE_PYRAMID5, nullptr), -1);
  EXPECT_EQ(zorvan.error.back(), "element type 7 is not supported");
  // 19 is one past the last row of the type table.
  EXPECT_EQ(mesh_create_element(&unknown_type, 0, 1, 19, nullptr), -1);
  zorvan.error.clear();
}

TEST(ElementRecords, NodeListsAndBarycentre) {
  element_builder build;
  node_t *a = build.node({0, 0, 0}), *b = build.node({2, 0, 0}), *c = build.node({0, 2, 0});
  node_t *lonely = build.node({5, 5, 5});
  element_t *first = build.element_on(ELEMENT_TYPE_LINE2, {a, b});
  element_t *second = build.element_on(ELEMENT_TYPE_TRIANGLE3, {a, b, c});
  ASSERT_NE(a->associated_elements, nullptr);
  // The list keeps the order in which the elements were built.
  EXPECT_EQ(a->associated_elements->element, first);
  EXPECT_EQ(a->associated_elements->next->element, second);
  EXPECT_EQ(a->associated_elements->next->next, nullptr);
  EXPECT_EQ(lonely->associated_elements, nullptr);

  // The barycentre counts high-order nodes: a straight quadratic triangle
  // has its vertices' barycentre, a curved one does not.
  element_t *straight = build.element(ELEMENT_TYPE_TRIANGLE6, std::vector<point3>{
      {0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {1.5, 0, 0}, {1.5, 1.5, 0}, {0, 1.5, 0}});
  double centre[3];
  mesh_compute_element_barycenter(straight, centre);
  EXPECT_DOUBLE_EQ(centre[0], 1.0);
  EXPECT_DOUBLE_EQ(centre[1], 1.0);
  // Moving one mid-side node from 1.5 to 2.1 raises the sum of the six x values from 6 to 6.6, and
  // the mean to 1.1.
  straight->node[4]->x[0] = 2.1;
  mesh_compute_element_barycenter(straight, centre);
  EXPECT_GT(centre[0], 1.0);
}
