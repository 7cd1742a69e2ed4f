// Small helpers for the mesh tests: the element-type table, and elements
// built in memory from node coordinates.
#pragma once

#include "mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

using point3 = std::array<double, 3>;

// Every type the table supports, by Gmsh number.
inline const std::vector<int> &supported_element_types() {
  static const std::vector<int> types = {
      ELEMENT_TYPE_LINE2,        ELEMENT_TYPE_LINE3,        ELEMENT_TYPE_TRIANGLE3,   ELEMENT_TYPE_TRIANGLE6,
      ELEMENT_TYPE_QUADRANGLE4,  ELEMENT_TYPE_QUADRANGLE8,  ELEMENT_TYPE_QUADRANGLE9, ELEMENT_TYPE_TETRAHEDRON4,
      ELEMENT_TYPE_TETRAHEDRON10, ELEMENT_TYPE_HEXAHEDRON8, ELEMENT_TYPE_HEXAHEDRON20, ELEMENT_TYPE_HEXAHEDRON27,
      ELEMENT_TYPE_PRISM6,       ELEMENT_TYPE_PRISM15,      ELEMENT_TYPE_POINT1};
  return types;
}

inline element_type_t *element_type(int id) {
  EXPECT_EQ(zorvan_mesh_element_types_init(), 0);
  return &zorvan_mesh.element_type[id];
}

// Measure of each reference element.
inline double reference_measure(int dim, int id) {
  switch (dim) {
    case 0: return 1;
    case 1: return 2;
    case 2: return (id == ELEMENT_TYPE_TRIANGLE3 || id == ELEMENT_TYPE_TRIANGLE6) ? 0.5 : 4;
    default:
      if (id == ELEMENT_TYPE_TETRAHEDRON4 || id == ELEMENT_TYPE_TETRAHEDRON10)
        return 1.0 / 6.0;
      if (id == ELEMENT_TYPE_PRISM6 || id == ELEMENT_TYPE_PRISM15)
        return 1;
      return 8;
  }
}

// Owns nodes and elements built in memory and releases them the way a mesh
// is emptied.
class element_builder {
 public:
  element_builder() { zorvan_mesh_element_types_init(); }
  element_builder(const element_builder &) = delete;
  element_builder &operator=(const element_builder &) = delete;
  ~element_builder() {
    for (element_t &e : elements_)
      mesh_free_element(&e);
    for (node_t &n : nodes_) {
      mesh_free_element_list(&n.associated_elements);
      std::free(n.index_dof);
    }
  }

  node_t *node(const point3 &x) {
    node_t &n = nodes_.emplace_back();
    n.index = static_cast<int>(nodes_.size()) - 1;
    n.tag = n.index + 1;
    for (int m = 0; m < 3; m++)
      n.x[m] = x[m];
    return &n;
  }

  // An element on existing nodes.
  element_t *element_on(int type, const std::vector<node_t *> &nodes) {
    element_t &e = elements_.emplace_back();
    int index = static_cast<int>(elements_.size()) - 1;
    EXPECT_EQ(mesh_create_element(&e, index, index + 1, type, nullptr), 0);
    EXPECT_EQ(static_cast<int>(nodes.size()), e.type->nodes);
    for (std::size_t k = 0; k < nodes.size(); k++) {
      e.node[k] = nodes[k];
      mesh_add_element_to_list(&nodes[k]->associated_elements, &e);
    }
    return &e;
  }

  // An element with fresh nodes at the given coordinates.
  element_t *element(int type, const std::vector<point3> &coordinates) {
    std::vector<node_t *> nodes;
    for (const point3 &x : coordinates)
      nodes.push_back(node(x));
    return element_on(type, nodes);
  }

  // The straight-sided image of the reference element under
  // x = origin + sum_m r_m axis[m].
  element_t *affine(int type, const point3 &origin, const std::vector<point3> &axes) {
    const element_type_t *t = element_type(type);
    std::vector<point3> coordinates;
    for (int j = 0; j < t->nodes; j++) {
      point3 x = origin;
      for (int m = 0; m < t->dim; m++)
        for (int i = 0; i < 3; i++)
          x[i] += t->node_coords[j][m] * axes[m][i];
      coordinates.push_back(x);
    }
    return element(type, coordinates);
  }

  std::deque<node_t> &nodes() { return nodes_; }

 private:
  std::deque<node_t> nodes_;
  std::deque<element_t> elements_;
};
