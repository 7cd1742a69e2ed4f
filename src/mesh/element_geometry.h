// Geometry shared by the point-in-element tests and the measures of the
// element families. Every routine works in three dimensions, so elements
// are measured and tested in their own line or plane whatever their
// orientation.
#pragma once

#include "mesh.h"

namespace mesh_geometry {

inline const double *vertex(const element_t *element, int i) { return element->node[i]->x; }

// True when the segment a-b runs along the x axis (within the relative
// tolerance eps). Such a line belongs to a one-dimensional model whose
// points carry only an x, so its tests look at x alone.
bool line_runs_along_x(const double *a, const double *b, double eps);

// 1 when p lies on the segment a-b: between the ends (inclusive) and, for a
// segment not along x, within eps times its length of it.
int segment_contains(const double *a, const double *b, const double *p, double eps);

// 1 when p lies in the triangle a b c, each barycentric coordinate strictly
// between -eps and 1 + eps. A triangle parallel to the xy plane is tested in
// that plane's projection (points of a planar model carry no meaningful z);
// any other triangle in its own plane, with p no further than eps times its
// longest side from that plane. A degenerate triangle contains no point.
int triangle_contains(const double *a, const double *b, const double *c, const double *p, double eps);

// 1 when p lies in the tetrahedron a b c d, every barycentric coordinate
// strictly between -eps and 1 + eps. A flat tetrahedron (determinant below
// 1e-20 relative to the product of its edge lengths from d) contains no point.
int tetrahedron_contains(const double *a, const double *b, const double *c, const double *d,
                         const double *p, double eps);

// Twice the area of triangle a b c.
double doubled_triangle_area(const double *a, const double *b, const double *c);
// Six times the volume of tetrahedron a b c d.
double sextupled_tetrahedron_volume(const double *a, const double *b, const double *c, const double *d);

}  // namespace mesh_geometry
