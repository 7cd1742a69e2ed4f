// Point location: the k-d tree of the nodes, the element lists of the
// nearest nodes, a walk across element faces towards the point, and range
// searches as the last resort.
//
// An evaluation near the mesh costs one nearest-node query and a few inside
// tests: the point almost always lies in an element of its nearest node, and
// when it does not, the walk reaches it in a step or two through the
// elements that share a face. Neither cost grows with the size of the mesh.
#include "search.h"
#include "kdtree.h"

#include <cmath>
#include <vector>

namespace {

// Faces of each element family as lists of local vertices (Gmsh order).
struct face_table_t {
  int n_faces;
  int n_vertices[6];
  int vertex[6][4];
};

const face_table_t line_faces = {2, {1, 1}, {{0}, {1}}};
const face_table_t triangle_faces = {3, {2, 2, 2}, {{0, 1}, {1, 2}, {2, 0}}};
const face_table_t quadrangle_faces = {4, {2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
const face_table_t tetrahedron_faces = {4, {3, 3, 3, 3}, {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}};
const face_table_t hexahedron_faces = {
    6, {4, 4, 4, 4, 4, 4}, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
const face_table_t prism_faces = {5, {3, 3, 4, 4, 4}, {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};

const face_table_t *faces_of(const element_type_t *type) {
  switch (type->dim) {
    case 1: return &line_faces;
    case 2: return type->first_order_nodes == 3 ? &triangle_faces : &quadrangle_faces;
    case 3:
      switch (type->first_order_nodes) {
        case 4: return &tetrahedron_faces;
        case 6: return &prism_faces;
        case 8: return &hexahedron_faces;
      }
  }
  return nullptr;
}

// Signed distance of x beyond one face, positive outside: the face's normal
// is taken perpendicular to the face (in the element's own line or plane
// for lines and surfaces) and pointing away from the element's centre.
double distance_beyond_face(const element_t *e, const double *centre, const int *local, int n, const double *x) {
  double face_centre[3] = {0, 0, 0};
  for (int k = 0; k < n; k++)
    for (int m = 0; m < 3; m++)
      face_centre[m] += e->node[local[k]]->x[m] / n;
  double outward[3], normal[3];
  mesh_subtract(centre, face_centre, outward);
  const double *v0 = e->node[local[0]]->x;
  if (n == 1) {
    for (int m = 0; m < 3; m++)
      normal[m] = outward[m];
  } else if (n == 2) {
    double t[3];
    mesh_subtract(v0, e->node[local[1]]->x, t);
    double tt = mesh_dot(t, t);
    if (tt == 0)
      return -INFINITY;
    double along = mesh_dot(outward, t) / tt;
    for (int m = 0; m < 3; m++)
      normal[m] = outward[m] - along * t[m];
  } else {
    double a[3], b[3];
    if (n == 3) {
      mesh_subtract(v0, e->node[local[1]]->x, a);
      mesh_subtract(v0, e->node[local[2]]->x, b);
    } else {  // the diagonals of a quadrangle, planar or not
      mesh_subtract(v0, e->node[local[2]]->x, a);
      mesh_subtract(e->node[local[1]]->x, e->node[local[3]]->x, b);
    }
    mesh_cross(a, b, normal);
    if (mesh_dot(normal, outward) < 0)
      for (int m = 0; m < 3; m++)
        normal[m] = -normal[m];
  }
  double size = std::sqrt(mesh_dot(normal, normal));
  if (!(size > 0))
    return -INFINITY;
  return mesh_subtract_dot(x, face_centre, normal) / size;
}

bool has_node(const element_t *e, const node_t *node) {
  for (int j = 0; j < e->type->nodes; j++)
    if (e->node[j] == node)
      return true;
  return false;
}

// The other bulk element that holds every vertex of the face.
element_t *across_face(const mesh_t *mesh, const element_t *e, const int *local, int n) {
  for (element_list_t *item = e->node[local[0]]->associated_elements; item != nullptr; item = item->next) {
    element_t *candidate = item->element;
    if (candidate == e || !mesh_is_bulk(mesh, candidate))
      continue;
    bool shares_all = true;
    for (int k = 1; k < n && shares_all; k++)
      shares_all = has_node(candidate, e->node[local[k]]);
    if (shares_all)
      return candidate;
  }
  return nullptr;
}

// Enough for any reasonable grading between the nearest node and the point;
// a longer walk means the geometry confuses it, and the range searches take
// over.
constexpr int max_walk_steps = 128;

}  // namespace

double mesh_search_squared_distance(const mesh_t *mesh, const double *a, const double *b) {
  switch (mesh->spatial_dimensions) {
    case 1: return (a[0] - b[0]) * (a[0] - b[0]);
    case 2: return mesh_subtract_squared_module2d(a, b);
    default: return mesh_subtract_squared_module(a, b);
  }
}

node_t *mesh_search_nearest_node(mesh_t *mesh, const double *x, double *squared_distance) {
  if (mesh->kd_nodes == nullptr)
    return nullptr;
  kd_res_t *set = kd_nearest(mesh->kd_nodes, x);
  if (set == nullptr)
    return nullptr;
  node_t *node = static_cast<node_t *>(kd_res_item_data(set));
  kd_res_free(set);
  if (node != nullptr)
    *squared_distance = mesh_search_squared_distance(mesh, x, node->x);
  return node;
}

element_t *mesh_search_node_elements(const mesh_t *mesh, const node_t *node, const double *x) {
  for (element_list_t *item = node->associated_elements; item != nullptr; item = item->next) {
    element_t *e = item->element;
    if (mesh_is_bulk(mesh, e) && e->type->point_in_element != nullptr && e->type->point_in_element(e, x))
      return e;
  }
  return nullptr;
}

element_t *mesh_search_first_bulk(const mesh_t *mesh, const node_t *node) {
  for (element_list_t *item = node->associated_elements; item != nullptr; item = item->next)
    if (mesh_is_bulk(mesh, item->element))
      return item->element;
  return nullptr;
}

element_t *mesh_search_walk(const mesh_t *mesh, element_t *start, const double *x) {
  element_t *e = start;
  for (int step = 0; e != nullptr && step < max_walk_steps; step++) {
    if (e->type->point_in_element != nullptr && e->type->point_in_element(e, x))
      return e;
    const face_table_t *faces = faces_of(e->type);
    if (faces == nullptr)
      return nullptr;
    double centre[3] = {0, 0, 0};
    const int vertices = e->type->first_order_nodes;
    for (int k = 0; k < vertices; k++)
      for (int m = 0; m < 3; m++)
        centre[m] += e->node[k]->x[m] / vertices;
    int beyond = -1;
    double farthest = 0;
    for (int f = 0; f < faces->n_faces; f++) {
      double s = distance_beyond_face(e, centre, faces->vertex[f], faces->n_vertices[f], x);
      if (s > farthest) {
        farthest = s;
        beyond = f;
      }
    }
    // Inside every face but refused by the inside test: only rounding
    // separates x from this element, and the callers' fallbacks decide.
    if (beyond < 0)
      return nullptr;
    e = across_face(mesh, e, faces->vertex[beyond], faces->n_vertices[beyond]);
  }
  return nullptr;
}

int mesh_build_kd_nodes(mesh_t *mesh, int dimensions) {
  if (dimensions < 1 || dimensions > 3)
    dimensions = 3;
  if (mesh->kd_nodes != nullptr) {
    kd_free(mesh->kd_nodes);
    mesh->kd_nodes = nullptr;
  }
  kd_tree_t *tree = kd_create(dimensions);
  if (tree == nullptr)
    return zorvan_push_error_message("cannot create the k-d tree of the nodes of mesh '%s'", zorvan_mesh_label(mesh));
  const std::size_t n = mesh->n_nodes > 0 ? static_cast<std::size_t>(mesh->n_nodes) : 0;
  std::vector<double> coordinates(n * dimensions);
  std::vector<void *> data(n);
  for (std::size_t i = 0; i < n; i++) {
    for (int m = 0; m < dimensions; m++)
      coordinates[i * dimensions + m] = mesh->node[i].x[m];
    data[i] = &mesh->node[i];
  }
  if (n > 0 && kd_build(tree, n, coordinates.data(), data.data()) != 0) {
    kd_free(tree);
    return zorvan_push_error_message("cannot build the k-d tree of the nodes of mesh '%s'", zorvan_mesh_label(mesh));
  }
  mesh->kd_nodes = tree;
  return 0;
}

element_t *mesh_search_range(const mesh_t *mesh, const double *x, double radius, node_t **last) {
  *last = nullptr;
  kd_res_t *set = kd_nearest_range(mesh->kd_nodes, x, radius);
  if (set == nullptr)
    return nullptr;
  element_t *found = nullptr;
  for (; found == nullptr && !kd_res_end(set); kd_res_next(set)) {
    *last = static_cast<node_t *>(kd_res_item_data(set));
    found = mesh_search_node_elements(mesh, *last, x);
  }
  kd_res_free(set);
  return found;
}

element_t *mesh_search_around_node(const mesh_t *mesh, const node_t *nearest, const double *x) {
  if (element_t *e = mesh_search_node_elements(mesh, nearest, x))
    return e;
  return mesh_search_walk(mesh, mesh_search_first_bulk(mesh, nearest), x);
}

element_t *mesh_find_element(mesh_t *mesh, const double *x) {
  if (mesh_ensure_node_tree(mesh) != 0)
    zorvan_runtime_error();
  double s = 0;
  node_t *nearest = mesh_search_nearest_node(mesh, x, &s);
  if (nearest == nullptr)
    return nullptr;
  if (element_t *e = mesh_search_around_node(mesh, nearest, x))
    return e;

  node_t *last = nullptr;
  if (element_t *e = mesh_search_range(mesh, x, 7 * std::sqrt(s), &last))
    return e;
  // A point on a node that every element refuses by rounding: take an
  // element of that node. The nearest node stands in when the range search
  // delivered nothing.
  if (last == nullptr)
    last = nearest;
  const double close = 0x1p-20;
  if (mesh_search_squared_distance(mesh, x, last->x) >= close)
    return nullptr;
  element_t *chosen = nullptr;
  for (element_list_t *item = last->associated_elements; item != nullptr; item = item->next)
    if (mesh_is_bulk(mesh, item->element))
      chosen = item->element;
  return chosen;
}
