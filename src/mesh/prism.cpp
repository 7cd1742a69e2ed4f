// Prisms: the unit triangle in (r, s) times t in [-1, 1]; prism6 and the
// serendipity prism15. L0 = 1 - r - s, L1 = r, L2 = s are the triangle's
// area coordinates.
#include "element_geometry.h"

namespace {

// i has to be 0, 1 or 2. The shape functions pass j % 3, so a bottom node and the top node above
// it share one area coordinate.
double area_coordinate(int i, const double *r) { return i == 0 ? 1 - r[0] - r[1] : r[i - 1]; }
// Only good for m 0 or 1: with i 0 it returns -1 whatever m is, so callers treat the t direction
// (m 2) on their own first.
double area_coordinate_derivative(int i, int m) { return i == 0 ? -1.0 : (i - 1 == m ? 1.0 : 0.0); }

// prism15's nodes 6 to 14: a mid-edge node of the bottom (side -1) or top
// (side +1) triangle between area coordinates a and b, or (side 0) a node
// halfway up the vertical edge over area coordinate a.
struct prism15_node {
  int a, b, side;
};
constexpr prism15_node prism15_high_order[9] = {{1, 0, -1}, {2, 0, -1}, {0, 0, 0}, {1, 2, -1}, {1, 0, 0},
                                                {2, 0, 0},  {1, 0, 1},  {2, 0, 1}, {1, 2, 1}};

// Bottom triangle plus node 3, then the rest cut along the diagonal from 1 to 5. The three pieces
// fill the prism without overlap, which mesh_prism_vol needs for its sum.
constexpr int prism_tetrahedra[3][4] = {{0, 1, 2, 3}, {4, 3, 5, 1}, {2, 3, 5, 1}};

}  // namespace

double mesh_prism6_h(int j, const double *r) {
  if (j < 0 || j > 5)
    return 0;
  double vertical = j < 3 ? (1 - r[2]) / 2 : (1 + r[2]) / 2;
  return area_coordinate(j % 3, r) * vertical;
}

double mesh_prism6_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 5 || m < 0 || m > 2)
    return 0;
  double sign = j < 3 ? -1 : 1;
  if (m == 2)
    return area_coordinate(j % 3, r) * sign / 2;
  // (1 + sign t) / 2 is the vertical factor of mesh_prism6_h for either triangle.
  return area_coordinate_derivative(j % 3, m) * (1 + sign * r[2]) / 2;
}

double mesh_prism15_h(int j, const double *r) {
  const double t = r[2];
  if (j >= 0 && j < 6) {
    double L = area_coordinate(j % 3, r);
    // The last factor removes the mid-edge nodes: for a bottom corner at L = 1, t = -1 the product
    // is 1 * 2 * 1 / 2 = 1, and at L = 1/2, t = -1 or L = 1, t = 0 it is 0.
    return j < 3 ? L * (1 - t) * (2 * L - t - 2) / 2 : L * (1 + t) * (2 * L + t - 2) / 2;
  }
  if (j >= 6 && j < 15) {
    const prism15_node &node = prism15_high_order[j - 6];
    if (node.side == 0)
      return area_coordinate(node.a, r) * (1 - t * t);
    // At the node itself both coordinates are 1/2 and side * t is 1, so 2 * 1/4 * 2 = 1.
    return 2 * area_coordinate(node.a, r) * area_coordinate(node.b, r) * (1 + node.side * t);
  }
  return 0;
}

double mesh_prism15_dhdr(int j, int m, const double *r) {
  if (m < 0 || m > 2)
    return 0;
  const double t = r[2];
  if (j >= 0 && j < 6) {
    int i = j % 3;
    double L = area_coordinate(i, r);
    if (j < 3)
      return m == 2 ? L * (2 * t - 2 * L + 1) / 2 : area_coordinate_derivative(i, m) * (1 - t) * (4 * L - t - 2) / 2;
    return m == 2 ? L * (2 * L + 2 * t - 1) / 2 : area_coordinate_derivative(i, m) * (1 + t) * (4 * L + t - 2) / 2;
  }
  if (j >= 6 && j < 15) {
    const prism15_node &node = prism15_high_order[j - 6];
    double La = area_coordinate(node.a, r);
    if (node.side == 0)
      return m == 2 ? -2 * t * La : area_coordinate_derivative(node.a, m) * (1 - t * t);
    double Lb = area_coordinate(node.b, r);
    if (m == 2)
      return 2 * La * Lb * node.side;
    return 2 * (area_coordinate_derivative(node.a, m) * Lb + La * area_coordinate_derivative(node.b, m)) *
           (1 + node.side * t);
  }
  return 0;
}

// Looks at the six corners only, so prism15's mid-edge nodes have no say.
int mesh_point_in_prism(element_t *element, const double *x) {
  using namespace mesh_geometry;
  const double eps = mesh_eps();
  for (const auto &t : prism_tetrahedra)
    if (tetrahedron_contains(vertex(element, t[0]), vertex(element, t[1]), vertex(element, t[2]),
                             vertex(element, t[3]), x, eps))
      return 1;
  return 0;
}

double mesh_prism_vol(element_t *element) {
  using namespace mesh_geometry;
  // Zero means not computed yet. Code that moves nodes must reset volume to 0, as
  // mesh_structured_scale_offset does, or the old value stays.
  if (element->volume == 0) {
    double sum = 0;
    for (const auto &t : prism_tetrahedra)
      sum += sextupled_tetrahedron_volume(vertex(element, t[0]), vertex(element, t[1]), vertex(element, t[2]),
                                          vertex(element, t[3]));
    element->volume = sum / 6;
  }
  return element->volume;
}
