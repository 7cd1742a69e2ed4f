// Point location inside the mesh module: what the element search and the
// interpolators of mesh functions share.
#pragma once

#include "mesh.h"

#include <gsl/gsl_vector.h>
#include <gsl/gsl_matrix.h>

// A bulk element has the mesh's topological dimension; only those are ever
// located or interpolated in.
inline bool mesh_is_bulk(const mesh_t *mesh, const element_t *element) {
  return element->type != nullptr && element->type->dim == mesh->bulk_dimensions;
}

// Squared distance in the coordinates that matter for the mesh (all three
// when its spatial dimension is not 1 or 2).
double mesh_search_squared_distance(const mesh_t *mesh, const double *a, const double *b);

// The nearest node of the mesh's k-d tree and its squared distance to x
// (as above); null without a tree or nodes.
node_t *mesh_search_nearest_node(mesh_t *mesh, const double *x, double *squared_distance);

// The first bulk element of node's element list that accepts x, or null.
element_t *mesh_search_node_elements(const mesh_t *mesh, const node_t *node, const double *x);

// Walks from start towards x, element to element across the face that x
// lies beyond, and returns the bulk element that accepts x; null when the
// walk leaves the mesh, stalls or runs too long (the callers then fall back
// to range searches). Cost: a few inside tests for a point near start.
element_t *mesh_search_walk(const mesh_t *mesh, element_t *start, const double *x);

// The first bulk element of node's element list, or null.
element_t *mesh_search_first_bulk(const mesh_t *mesh, const node_t *node);
// An element holding x among those of the node nearest to x, else the one a
// walk across shared faces from there reaches; null when neither finds one.
element_t *mesh_search_around_node(const mesh_t *mesh, const node_t *nearest, const double *x);
// The first element holding x among those of the nodes within radius of x
// (in the order the tree delivers them); *last is the last node looked at,
// null when none.
element_t *mesh_search_range(const mesh_t *mesh, const double *x, double radius, node_t **last);

// The residual and Jacobian of the map from reference to global
// coordinates, as GSL's multiroot solver wants them; params points to a
// mesh_interp_params_t.
struct mesh_interp_params_t {
  element_t *element;
  const double *x;
  // The global coordinates the map is matched in, one per reference
  // coordinate: those in which the element spreads most, since a surface
  // or a line need not lie in the first ones (a surface in the plane y = 0).
  int axis[3];
};
// Fills params->axis for its element.
void mesh_interp_choose_axes(mesh_interp_params_t *params);
int mesh_interp_residual(const gsl_vector *r, void *params, gsl_vector *f);
int mesh_interp_jacob(const gsl_vector *r, void *params, gsl_matrix *J);
int mesh_interp_residual_jacob(const gsl_vector *r, void *params, gsl_vector *f, gsl_matrix *J);
