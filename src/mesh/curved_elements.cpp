// Point location in second-order elements.
//
// A second-order element whose high-order nodes sit at the mean of their
// parents has the map of its first-order counterpart, and the family's test
// on its vertices is exact for it. Where a side is curved, the region
// between the chord and the arc belongs to the element on one side and not
// on the other, so the point is mapped back to reference coordinates with
// the element's own shape functions and tested there. A box around the
// nodes, widened by how far the sides bow, rejects most candidates of a
// search before that solve.
#include "element_geometry.h"
#include "search.h"

#include <cmath>

namespace {

using reference_test = bool (*)(const double *r, double eps);

bool in_line(const double *r, double eps) { return std::fabs(r[0]) <= 1 + eps; }
bool in_triangle(const double *r, double eps) { return r[0] >= -eps && r[1] >= -eps && r[0] + r[1] <= 1 + eps; }
bool in_quadrangle(const double *r, double eps) { return std::fabs(r[0]) <= 1 + eps && std::fabs(r[1]) <= 1 + eps; }
bool in_tetrahedron(const double *r, double eps) {
  return r[0] >= -eps && r[1] >= -eps && r[2] >= -eps && r[0] + r[1] + r[2] <= 1 + eps;
}
bool in_hexahedron(const double *r, double eps) {
  return std::fabs(r[0]) <= 1 + eps && std::fabs(r[1]) <= 1 + eps && std::fabs(r[2]) <= 1 + eps;
}
bool in_prism(const double *r, double eps) { return in_triangle(r, eps) && std::fabs(r[2]) <= 1 + eps; }

// Whether the element lies in the coordinates its map is inverted in: a
// line on the x axis, a surface in the plane z = 0, or a solid. A line or
// surface elsewhere in space is a boundary and keeps the vertex test.
bool in_own_coordinates(const element_t *e) {
  const int d = e->type->dim;
  if (d == 3)
    return true;
  for (int k = 0; k < e->type->nodes; k++) {
    const double *x = e->node[k]->x;
    if ((d == 1 && (x[1] != 0 || x[2] != 0)) || (d == 2 && x[2] != 0))
      return false;
  }
  return true;
}

// The largest distance of a high-order node from the mean of its parents,
// per axis, and the size of the element (its first edge).
double bow_of(const element_t *e, double bow[3]) {
  const element_type_t *type = e->type;
  bow[0] = bow[1] = bow[2] = 0;
  for (int j = type->first_order_nodes; j < type->nodes; j++) {
    double mean[3] = {0, 0, 0};
    int count = 0;
    for (const node_parent_t *p = type->node_parents[j]; p != nullptr; p = p->next, count++)
      for (int m = 0; m < 3; m++)
        mean[m] += e->node[p->index]->x[m];
    for (int m = 0; m < 3 && count > 0; m++)
      bow[m] = std::fmax(bow[m], std::fabs(e->node[j]->x[m] - mean[m] / count));
  }
  return mesh_subtract_module(e->node[0]->x, e->node[1]->x);
}

// Outside the box of the nodes widened by twice the bow: a quadratic side
// or face strays from its nodes by at most that much.
bool outside_box(const element_t *e, const double *x, const double bow[3], double margin) {
  const int d = e->type->dim;
  for (int m = 0; m < d; m++) {
    double low = e->node[0]->x[m], high = low;
    for (int k = 1; k < e->type->nodes; k++) {
      low = std::fmin(low, e->node[k]->x[m]);
      high = std::fmax(high, e->node[k]->x[m]);
    }
    const double widen = 2 * bow[m] + margin;
    if (x[m] < low - widen || x[m] > high + widen)
      return true;
  }
  return false;
}

// Whether the element's own map takes some reference point of the element
// to x: the inverse map converges onto x and lands inside the reference
// element.
bool maps_onto(element_t *e, const double *x, reference_test inside, double size, double eps) {
  double r[3] = {0, 0, 0};
  if (mesh_interp_solve_for_r(e, x, r) != 0)
    return false;
  const element_type_t *type = e->type;
  double miss = 0;
  for (int m = 0; m < type->dim; m++) {
    double image = 0;
    for (int k = 0; k < type->nodes; k++)
      image += type->h(k, r) * e->node[k]->x[m];
    miss = std::fmax(miss, std::fabs(image - x[m]));
  }
  return std::isfinite(miss) && miss <= eps * size && inside(r, eps);
}

// The family's vertex test and reference element, by dimension and number
// of vertices.
struct family_tests {
  int (*vertex_test)(element_t *, const double *);
  reference_test inside;
};

family_tests tests_of(const element_type_t *type) {
  switch (type->dim) {
    case 1: return {mesh_point_in_line, in_line};
    case 2:
      if (type->first_order_nodes == 3)
        return {mesh_point_in_triangle, in_triangle};
      return {mesh_point_in_quadrangle, in_quadrangle};
    default:
      if (type->first_order_nodes == 4)
        return {mesh_point_in_tetrahedron, in_tetrahedron};
      if (type->first_order_nodes == 6)
        return {mesh_point_in_prism, in_prism};
      return {mesh_point_in_hexahedron, in_hexahedron};
  }
}

}  // namespace

int mesh_point_in_second_order(element_t *e, const double *x) {
  const family_tests tests = tests_of(e->type);
  const double eps = mesh_eps();
  double bow[3];
  if (e->curved < 0) {
    // Decided once per element: the coordinates stay as read while the
    // element lives.
    const double size = bow_of(e, bow);
    const bool straight = bow[0] <= eps * size && bow[1] <= eps * size && bow[2] <= eps * size;
    e->curved = in_own_coordinates(e) && !straight ? 1 : 0;
  }
  if (e->curved == 0)
    return tests.vertex_test(e, x);
  const double size = bow_of(e, bow);
  if (outside_box(e, x, bow, eps * size))
    return 0;
  return maps_onto(e, x, tests.inside, size, eps) ? 1 : 0;
}
