// Quadrangles on the square [-1, 1]^2: bilinear quad4, serendipity quad8 and
// Lagrange quad9.
#include "element_geometry.h"

namespace {

// Reference coordinates of the nine quad9 nodes; quad4 and quad8 use the
// first four and eight.
constexpr double quad_nodes[9][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1},
                                     {1, 0},   {0, 1},  {-1, 0}, {0, 0}};

// One-dimensional quadratic Lagrange polynomials through -1, 0, +1, chosen
// by the node's coordinate, and their derivatives.
double lagrange(double node, double x) {
  // The node coordinate is exactly -1, 0 or 1 from quad_nodes, so testing its sign is enough to
  // pick the polynomial.
  if (node < 0)
    return x * (x - 1) / 2;
  if (node > 0)
    return x * (x + 1) / 2;
  return 1 - x * x;
}

double lagrange_derivative(double node, double x) {
  if (node < 0)
    return x - 0.5;
  if (node > 0)
    return x + 0.5;
  return -2 * x;
}

}  // namespace

double mesh_quad4_h(int j, const double *r) {
  if (j < 0 || j > 3)
    return 0;
  // Each factor is 2 at the node's own side and 0 at the opposite one, hence the division by 4.
  return (1 + r[0] * quad_nodes[j][0]) * (1 + r[1] * quad_nodes[j][1]) / 4;
}

double mesh_quad4_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 3)
    return 0;
  const double *n = quad_nodes[j];
  if (m == 0)
    return n[0] * (1 + r[1] * n[1]) / 4;
  if (m == 1)
    return (1 + r[0] * n[0]) * n[1] / 4;
  return 0;
}

double mesh_quad8_h(int j, const double *r) {
  if (j < 0 || j > 7)
    return 0;
  const double *n = quad_nodes[j];
  // The third factor makes a corner function vanish at the neighbouring mid-side nodes: for node 2
  // at (1, 0) it is 1 + 0 - 1 = 0, and at (1, 1) the product is 2 * 2 * 1 / 4 = 1.
  if (j < 4)
    return (1 + r[0] * n[0]) * (1 + r[1] * n[1]) * (r[0] * n[0] + r[1] * n[1] - 1) / 4;
  // A zero first coordinate marks nodes 4 and 6, on the sides along r; nodes 5 and 7 take the last
  // formula. The exact comparison is fine because the table holds whole numbers.
  if (n[0] == 0)
    return (1 - r[0] * r[0]) * (1 + r[1] * n[1]) / 2;
  return (1 + r[0] * n[0]) * (1 - r[1] * r[1]) / 2;
}

double mesh_quad8_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 7 || m < 0 || m > 1)
    return 0;
  const double *n = quad_nodes[j];
  if (j < 4) {
    // The product rule on the two factors that hold r[0] gives (r n0 + s n1 - 1) + (1 + r n0),
    // which is 2 r n0 + s n1.
    if (m == 0)
      return n[0] * (1 + r[1] * n[1]) * (2 * r[0] * n[0] + r[1] * n[1]) / 4;
    return n[1] * (1 + r[0] * n[0]) * (r[0] * n[0] + 2 * r[1] * n[1]) / 4;
  }
  if (n[0] == 0)
    return m == 0 ? -r[0] * (1 + r[1] * n[1]) : (1 - r[0] * r[0]) * n[1] / 2;
  return m == 0 ? n[0] * (1 - r[1] * r[1]) / 2 : -r[1] * (1 + r[0] * n[0]);
}

double mesh_quad9_h(int j, const double *r) {
  if (j < 0 || j > 8)
    return 0;
  return lagrange(quad_nodes[j][0], r[0]) * lagrange(quad_nodes[j][1], r[1]);
}

double mesh_quad9_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 8)
    return 0;
  const double *n = quad_nodes[j];
  if (m == 0)
    return lagrange_derivative(n[0], r[0]) * lagrange(n[1], r[1]);
  if (m == 1)
    return lagrange(n[0], r[0]) * lagrange_derivative(n[1], r[1]);
  return 0;
}

int mesh_point_in_quadrangle(element_t *element, const double *x) {
  using namespace mesh_geometry;
  const double eps = mesh_eps();
  // Both ways of cutting along a diagonal: triangles 0 and 2 of this list share corners 0 and 2,
  // the other two share corners 1 and 3. A point that rounding refuses beside one diagonal can
  // still be accepted by a triangle of the other cut.
  constexpr int triples[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}, {3, 0, 1}};
  for (const auto &t : triples)
    if (triangle_contains(vertex(element, t[0]), vertex(element, t[1]), vertex(element, t[2]), x, eps))
      return 1;
  return 0;
}

double mesh_quad_vol(element_t *element) {
  using namespace mesh_geometry;
  // Computed on first use and kept in the element, with 0 as the mark for not computed. The cut
  // runs along the diagonal from 0 to 2, and for quad8 and quad9 the corners alone count.
  if (element->volume == 0)
    element->volume = (doubled_triangle_area(vertex(element, 0), vertex(element, 1), vertex(element, 2)) +
                       doubled_triangle_area(vertex(element, 2), vertex(element, 3), vertex(element, 0))) /
                      2;
  return element->volume;
}
