// Tetrahedra on the unit tetrahedron r, s, t >= 0, r + s + t <= 1: tet4 and
// tet10. With the volume coordinates L0 = 1 - r - s - t, L1 = r, L2 = s,
// L3 = t, a vertex node i has L_i (2 L_i - 1) and a mid-edge node between a
// and b has 4 L_a L_b.
#include "element_geometry.h"

namespace {

double volume_coordinate(int i, const double *r) { return i == 0 ? 1 - r[0] - r[1] - r[2] : r[i - 1]; }
double volume_coordinate_derivative(int i, int m) { return i == 0 ? -1.0 : (i - 1 == m ? 1.0 : 0.0); }

// Mid-edge nodes 4 to 9 lie between these vertices.
constexpr int tet10_edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {2, 3}, {3, 1}};

}  // namespace

double mesh_tet4_h(int j, const double *r) {
  if (j < 0 || j > 3)
    return 0;
  return volume_coordinate(j, r);
}

double mesh_tet4_dhdr(int j, int m, const double *) {
  if (j < 0 || j > 3 || m < 0 || m > 2)
    return 0;
  return volume_coordinate_derivative(j, m);
}

double mesh_tet10_h(int j, const double *r) {
  if (j >= 0 && j < 4) {
    double L = volume_coordinate(j, r);
    return L * (2 * L - 1);
  }
  if (j >= 4 && j < 10) {
    const int *edge = tet10_edges[j - 4];
    return 4 * volume_coordinate(edge[0], r) * volume_coordinate(edge[1], r);
  }
  return 0;
}

double mesh_tet10_dhdr(int j, int m, const double *r) {
  if (m < 0 || m > 2)
    return 0;
  if (j >= 0 && j < 4)
    return (4 * volume_coordinate(j, r) - 1) * volume_coordinate_derivative(j, m);
  if (j >= 4 && j < 10) {
    int a = tet10_edges[j - 4][0], b = tet10_edges[j - 4][1];
    return 4 * (volume_coordinate_derivative(a, m) * volume_coordinate(b, r) +
                volume_coordinate(a, r) * volume_coordinate_derivative(b, m));
  }
  return 0;
}

int mesh_point_in_tetrahedron(element_t *element, const double *x) {
  using namespace mesh_geometry;
  return tetrahedron_contains(vertex(element, 0), vertex(element, 1), vertex(element, 2), vertex(element, 3), x,
                              mesh_eps());
}

double mesh_tetrahedron_vol(element_t *element) {
  using namespace mesh_geometry;
  if (element->volume == 0)
    element->volume =
        sextupled_tetrahedron_volume(vertex(element, 0), vertex(element, 1), vertex(element, 2), vertex(element, 3)) /
        6;
  return element->volume;
}
