// Hexahedra on the cube [-1, 1]^3: trilinear hexa8, serendipity hexa20 and
// Lagrange hexa27.
#include "element_geometry.h"

namespace {

// Reference coordinates of the 27 hexa27 nodes; hexa8 and hexa20 use the
// first 8 and 20.
constexpr double hexa_nodes[27][3] = {
    {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1},
    {-1, 1, 1},   {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}, {1, 0, -1},  {1, -1, 0}, {0, 1, -1},
    {1, 1, 0},    {-1, 1, 0},  {0, -1, 1},  {-1, 0, 1},  {1, 0, 1},   {0, 1, 1},  {0, 0, -1},
    {0, -1, 0},   {-1, 0, 0},  {1, 0, 0},   {0, 1, 0},   {0, 0, 1},   {0, 0, 0}};

// The six sub-tetrahedra the point test and the measure split a hexahedron
// into.
constexpr int hexa_tetrahedra[6][4] = {{0, 1, 3, 4}, {5, 4, 7, 1}, {3, 4, 7, 1},
                                       {3, 1, 2, 7}, {5, 7, 6, 1}, {2, 7, 6, 1}};

double lagrange(double node, double x) {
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

// Factor of a serendipity edge node along one axis: 1 - x^2 on the axis
// where the node sits at 0, 1 + x x_j on the others.
double edge_factor(double node, double x) { return node == 0 ? 1 - x * x : 1 + x * node; }
double edge_factor_derivative(double node, double x) { return node == 0 ? -2 * x : node; }

}  // namespace

double mesh_hexa8_h(int j, const double *r) {
  if (j < 0 || j > 7)
    return 0;
  const double *n = hexa_nodes[j];
  return (1 + r[0] * n[0]) * (1 + r[1] * n[1]) * (1 + r[2] * n[2]) / 8;
}

double mesh_hexa8_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 7 || m < 0 || m > 2)
    return 0;
  const double *n = hexa_nodes[j];
  double product = n[m] / 8;
  for (int a = 0; a < 3; a++)
    if (a != m)
      product *= 1 + r[a] * n[a];
  return product;
}

double mesh_hexa20_h(int j, const double *r) {
  if (j < 0 || j > 19)
    return 0;
  const double *n = hexa_nodes[j];
  if (j < 8)
    return (1 + r[0] * n[0]) * (1 + r[1] * n[1]) * (1 + r[2] * n[2]) *
           (r[0] * n[0] + r[1] * n[1] + r[2] * n[2] - 2) / 8;
  return edge_factor(n[0], r[0]) * edge_factor(n[1], r[1]) * edge_factor(n[2], r[2]) / 4;
}

double mesh_hexa20_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 19 || m < 0 || m > 2)
    return 0;
  const double *n = hexa_nodes[j];
  double product = 1;
  if (j < 8) {
    // d/dr_m of the vertex function: n_m (others) (2 r_m n_m + sum of the
    // other r_a n_a - 1) / 8.
    double sum = 2 * r[m] * n[m] - 1;
    for (int a = 0; a < 3; a++)
      if (a != m) {
        product *= 1 + r[a] * n[a];
        sum += r[a] * n[a];
      }
    return n[m] * product * sum / 8;
  }
  for (int a = 0; a < 3; a++)
    product *= a == m ? edge_factor_derivative(n[a], r[a]) : edge_factor(n[a], r[a]);
  return product / 4;
}

double mesh_hexa27_h(int j, const double *r) {
  if (j < 0 || j > 26)
    return 0;
  const double *n = hexa_nodes[j];
  return lagrange(n[0], r[0]) * lagrange(n[1], r[1]) * lagrange(n[2], r[2]);
}

double mesh_hexa27_dhdr(int j, int m, const double *r) {
  if (j < 0 || j > 26 || m < 0 || m > 2)
    return 0;
  const double *n = hexa_nodes[j];
  double product = 1;
  for (int a = 0; a < 3; a++)
    product *= a == m ? lagrange_derivative(n[a], r[a]) : lagrange(n[a], r[a]);
  return product;
}

int mesh_point_in_hexahedron(element_t *element, const double *x) {
  using namespace mesh_geometry;
  const double eps = mesh_eps();
  for (const auto &t : hexa_tetrahedra)
    if (tetrahedron_contains(vertex(element, t[0]), vertex(element, t[1]), vertex(element, t[2]),
                             vertex(element, t[3]), x, eps))
      return 1;
  return 0;
}

double mesh_hexahedron_vol(element_t *element) {
  using namespace mesh_geometry;
  if (element->volume == 0) {
    double sum = 0;
    for (const auto &t : hexa_tetrahedra)
      sum += sextupled_tetrahedron_volume(vertex(element, t[0]), vertex(element, t[1]), vertex(element, t[2]),
                                          vertex(element, t[3]));
    element->volume = sum / 6;
  }
  return element->volume;
}
