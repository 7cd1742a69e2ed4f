// Lines: line2 (nodes at r = -1, +1) and line3 (node 0 at r = +1, node 1 at
// r = -1, node 2 at the middle).
#include "element_geometry.h"

#include <cmath>

// At r = -1 this gives 1 for node 0 and 0 for node 1. Any other j gives 0.
double mesh_line2_h(int j, const double *r) {
  switch (j) {
    case 0: return (1 - r[0]) / 2;
    case 1: return (1 + r[0]) / 2;
  }
  return 0;
}

double mesh_line2_dhdr(int j, int m, const double *) {
  if (m != 0)
    return 0;
  switch (j) {
    case 0: return -0.5;
    case 1: return +0.5;
  }
  return 0;
}

// Each function is 1 at its own node and 0 at the other two: at x = 0.5 they are 0.375, -0.125 and
// 0.75, which add up to 1.
double mesh_line3_h(int j, const double *r) {
  const double x = r[0];
  switch (j) {
    case 0: return x * (x + 1) / 2;
    case 1: return x * (x - 1) / 2;
    case 2: return 1 - x * x;
  }
  return 0;
}

double mesh_line3_dhdr(int j, int m, const double *r) {
  if (m != 0)
    return 0;
  const double x = r[0];
  switch (j) {
    case 0: return x + 0.5;
    case 1: return x - 0.5;
    case 2: return -2 * x;
  }
  return 0;
}

int mesh_point_in_line(element_t *element, const double *x) {
  using namespace mesh_geometry;
  return segment_contains(vertex(element, 0), vertex(element, 1), x, mesh_eps());
}

// The length is stored on first use, with 0 meaning not yet computed. For a line3 it is the
// end-to-end distance, ignoring the middle node.
double mesh_line_vol(element_t *element) {
  using namespace mesh_geometry;
  if (element->volume == 0)
    element->volume = mesh_subtract_module(vertex(element, 0), vertex(element, 1));
  return element->volume;
}
