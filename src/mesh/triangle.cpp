// Triangles: triang3 and triang6 on the unit triangle r, s >= 0, r + s <= 1.
// With the area coordinates L0 = 1 - r - s, L1 = r, L2 = s, a vertex node i
// has L_i (2 L_i - 1) and a mid-side node between a and b has 4 L_a L_b.
#include "element_geometry.h"

namespace {

double area_coordinate(int i, const double *r) { return i == 0 ? 1 - r[0] - r[1] : r[i - 1]; }
double area_coordinate_derivative(int i, int m) { return i == 0 ? -1.0 : (i - 1 == m ? 1.0 : 0.0); }

// Mid-side nodes 3, 4, 5 lie between these vertices.
constexpr int triang6_edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

}  // namespace

double mesh_triang3_h(int j, const double *r) {
  if (j < 0 || j > 2)
    return 0;
  return area_coordinate(j, r);
}

double mesh_triang3_dhdr(int j, int m, const double *) {
  if (j < 0 || j > 2 || m < 0 || m > 1)
    return 0;
  return area_coordinate_derivative(j, m);
}

double mesh_triang6_h(int j, const double *r) {
  if (j >= 0 && j < 3) {
    double L = area_coordinate(j, r);
    return L * (2 * L - 1);
  }
  if (j >= 3 && j < 6) {
    const int *edge = triang6_edges[j - 3];
    return 4 * area_coordinate(edge[0], r) * area_coordinate(edge[1], r);
  }
  return 0;
}

double mesh_triang6_dhdr(int j, int m, const double *r) {
  if (m < 0 || m > 1)
    return 0;
  if (j >= 0 && j < 3)
    return (4 * area_coordinate(j, r) - 1) * area_coordinate_derivative(j, m);
  if (j >= 3 && j < 6) {
    int a = triang6_edges[j - 3][0], b = triang6_edges[j - 3][1];
    return 4 * (area_coordinate_derivative(a, m) * area_coordinate(b, r) +
                area_coordinate(a, r) * area_coordinate_derivative(b, m));
  }
  return 0;
}

int mesh_point_in_triangle(element_t *element, const double *x) {
  using namespace mesh_geometry;
  return triangle_contains(vertex(element, 0), vertex(element, 1), vertex(element, 2), x, mesh_eps());
}

double mesh_triang_vol(element_t *element) {
  using namespace mesh_geometry;
  if (element->volume == 0)
    element->volume = doubled_triangle_area(vertex(element, 0), vertex(element, 1), vertex(element, 2)) / 2;
  return element->volume;
}
