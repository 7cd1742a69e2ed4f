// Interpolation of functions whose values live on a mesh: data at the nodes
// (shape-function interpolation in the element that holds the point, or a
// spatial derivative of it) and data at the cells (constant per cell), and
// the one entry that the function evaluator calls for the three mesh kinds.
#include "search.h"
#include "kdtree.h"

#include <gsl/gsl_multiroots.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace {

// The element the node interpolator chose last (scratch of one call).
element_t *chosen_element = nullptr;

// The cell the cell interpolator found last: the first guess when the mesh
// has no k-d tree. Kept as a position in a given mesh, not as a pointer, so
// that a mesh emptied and read again never leaves it dangling; it is
// checked against the mesh's current cells before use.
struct chosen_cell_t {
  const mesh_t *mesh = nullptr;
  int index = -1;
} chosen_cell;

cell_t *chosen_cell_of(mesh_t *mesh) {
  if (chosen_cell.mesh != mesh || mesh->cell == nullptr || chosen_cell.index < 0 || chosen_cell.index >= mesh->n_cells)
    return nullptr;
  return &mesh->cell[chosen_cell.index];
}

void choose_cell(const mesh_t *mesh, const cell_t *cell) {
  chosen_cell.mesh = mesh;
  chosen_cell.index = cell != nullptr ? static_cast<int>(cell - mesh->cell) : -1;
}

// One Newton solver per reference dimension, made on first use and kept, so
// that locating a point allocates nothing. Never destroyed, so that an
// evaluation during teardown (after static destructors may have run) still
// finds them.
gsl_multiroot_fdfsolver *solver_for(int dim) {
  static gsl_multiroot_fdfsolver *solvers[3] = {nullptr, nullptr, nullptr};
  gsl_multiroot_fdfsolver *&slot = solvers[dim - 1];
  if (slot == nullptr)
    slot = gsl_multiroot_fdfsolver_alloc(gsl_multiroot_fdfsolver_gnewton, dim);
  return slot;
}

[[noreturn]] void fatal(void) { zorvan_runtime_error(); }

// Node data must cover every node of the mesh, or an index would run past
// the array; a mismatch is a binding fault, never a value.
void check_node_data(const function_t *function, const double *data, const mesh_t *mesh) {
  if (data != nullptr && function->data_size < mesh->n_nodes) {
    zorvan_push_error_message("function '%s' holds %d values but mesh '%s' has %d nodes", function->name.c_str(),
                              function->data_size, zorvan_mesh_label(mesh), mesh->n_nodes);
    fatal();
  }
}

bool accepts(element_t *e, const double *x) {
  return e->type->point_in_element != nullptr && e->type->point_in_element(e, x);
}

// How far outside its elements a point may lie, as a fraction of their
// size, and still count as on the mesh: round-off, and the chords of a
// curved boundary meshed with straight sides, stay well within it.
constexpr double on_mesh_fraction = 0.1;

// Whether x, which no element accepts, lies within that fraction of one of
// the bulk elements around the node nearest to it or around the nodes
// within radius.
bool near_the_mesh(mesh_t *mesh, const node_t *nearest, const double *x, double radius) {
  for (element_list_t *item = nearest->associated_elements; item != nullptr; item = item->next)
    if (mesh_is_bulk(mesh, item->element))
      accepts(item->element, x);  // settles each element's own test first (see mesh_eps_scope)
  mesh_eps_scope loose(on_mesh_fraction);
  if (mesh_search_node_elements(mesh, nearest, x) != nullptr)
    return true;
  node_t *last = nullptr;
  return mesh_search_range(mesh, x, radius, &last) != nullptr;
}

// A point that misses every element by round-off takes a nearby node's
// value. Farther out that is no interpolation: the point takes the value
// of the node nearest to it, and the run is told so once per function.
// Whether x is that far out.
bool far_outside(mesh_t *mesh, const function_t *function, const node_t *nearest, const double *x, double radius) {
  if (near_the_mesh(mesh, nearest, x, radius))
    return false;
  static std::unordered_set<const function_t *> warned;
  if (!warned.insert(function).second || zorvan.rank != 0)
    return true;
  const int dimensions = mesh->spatial_dimensions >= 1 && mesh->spatial_dimensions <= 3 ? mesh->spatial_dimensions : 3;
  char point[128];
  if (dimensions == 1)
    std::snprintf(point, sizeof point, "(%g)", x[0]);
  else if (dimensions == 2)
    std::snprintf(point, sizeof point, "(%g, %g)", x[0], x[1]);
  else
    std::snprintf(point, sizeof point, "(%g, %g, %g)", x[0], x[1], x[2]);
  std::fprintf(stderr, "warning: point %s is outside mesh '%s'; the value of %s there is the nearest node's\n", point,
               zorvan_mesh_label(mesh), function->name.c_str());
  return true;
}

// The element for a node-data evaluation through the k-d tree; sets
// *hit_node instead when x is a node (exact hit) or when no element holds x
// (the value of a nearby node then stands).
element_t *locate_with_tree(mesh_t *mesh, const function_t *function, const double *x, node_t **hit_node) {
  double s = 0;
  node_t *nearest = mesh_search_nearest_node(mesh, x, &s);
  *hit_node = nullptr;
  if (nearest == nullptr)
    return nullptr;
  if (s < function->multidim_threshold * function->multidim_threshold) {
    *hit_node = nearest;
    return nullptr;
  }
  if (element_t *e = mesh_search_around_node(mesh, nearest, x))
    return e;
  node_t *last = nullptr;
  if (element_t *e = mesh_search_range(mesh, x, 1.5 * std::sqrt(s), &last))
    return e;
  const bool far = far_outside(mesh, function, nearest, x, 1.5 * std::sqrt(s));
  *hit_node = last != nullptr && !far ? last : nearest;
  return nullptr;
}

element_t *locate_by_scan(mesh_t *mesh, const function_t *function, const double *x, node_t **hit_node) {
  *hit_node = nullptr;
  const double threshold = function->multidim_threshold * function->multidim_threshold;
  for (int i = 0; i < mesh->n_nodes; i++)
    if (mesh_search_squared_distance(mesh, x, mesh->node[i].x) < threshold) {
      *hit_node = &mesh->node[i];
      return nullptr;
    }
  for (int i = 0; i < mesh->n_elements; i++)
    if (mesh_is_bulk(mesh, &mesh->element[i]) && accepts(&mesh->element[i], x))
      return &mesh->element[i];
  return nullptr;
}

// Whether x lies clearly outside the box the MESH instruction recorded, in
// the coordinates that matter for the mesh. A mesh that never went through
// it has an all-zero box, which says nothing.
bool outside_bounding_box(const mesh_t *mesh, const double *x) {
  const double *low = mesh->bounding_box_min.x, *high = mesh->bounding_box_max.x;
  bool recorded = false;
  for (int m = 0; m < 3; m++)
    recorded |= low[m] != 0 || high[m] != 0;
  if (!recorded)
    return false;
  const int dimensions = mesh->spatial_dimensions >= 1 && mesh->spatial_dimensions <= 3 ? mesh->spatial_dimensions : 3;
  for (int m = 0; m < dimensions; m++) {
    const double tolerance = mesh_eps() * (1 + high[m] - low[m]);
    if (x[m] < low[m] - tolerance || x[m] > high[m] + tolerance)
      return true;
  }
  return false;
}

// sum_j dh_j/dx_axis (r) u_j over the element's nodes.
double derivative_in_element(element_t *e, const double *r, int axis, const double *u) {
  const int n = e->type->nodes, d = e->type->dim;
  if (axis < 0 || axis >= d)
    return 0;
  double storage[MESH_MAX_NODES_PER_ELEMENT * 3];
  gsl_matrix_view dhdx = gsl_matrix_view_array(storage, n, d);
  mesh_compute_dhdx(e, r, nullptr, &dhdx.matrix);
  double sum = 0;
  for (int j = 0; j < n; j++)
    sum += storage[j * d + axis] * u[e->node[j]->index];
  return sum;
}

// The smallest residual worth asking of the local-coordinate solve: a
// millionth of eps relative to the element's size, but no less than the
// rounding of coordinates as large as the point's.
double solve_tolerance(const element_t *e, const double *x) {
  const double size = mesh_subtract_module(e->node[0]->x, e->node[e->type->nodes > 1 ? 1 : 0]->x);
  const double magnitude = std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(x[2]);
  return std::fmax(1e-6 * mesh_eps() * size, 64 * DBL_EPSILON * magnitude);
}

}  // namespace

void mesh_interp_choose_axes(mesh_interp_params_t *params) {
  const element_t *e = params->element;
  const int n = e->type->nodes, d = e->type->dim;
  for (int i = 0; i < 3; i++)
    params->axis[i] = i;
  if (d >= 3 || e->type->barycenter == nullptr)
    return;
  // dx_a/dr_m at the reference centre, a the global coordinate.
  double dxdr[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  for (int a = 0; a < 3; a++)
    for (int m = 0; m < d; m++)
      for (int j = 0; j < n; j++)
        dxdr[a][m] += e->type->dhdr(j, m, e->type->barycenter) * e->node[j]->x[a];
  // The coordinates whose square block of the map's Jacobian is largest;
  // on a tie the first ones stay, as for a mesh in the plane z = 0.
  static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double best = -1;
  for (int k = 0; k < 3; k++) {
    const double size = d == 1 ? std::fabs(dxdr[k][0])
                               : std::fabs(dxdr[pairs[k][0]][0] * dxdr[pairs[k][1]][1] -
                                           dxdr[pairs[k][0]][1] * dxdr[pairs[k][1]][0]);
    if (size > best) {
      best = size;
      params->axis[0] = d == 1 ? k : pairs[k][0];
      if (d == 2)
        params->axis[1] = pairs[k][1];
    }
  }
}

int mesh_interp_residual(const gsl_vector *r, void *params, gsl_vector *f) {
  const auto *p = static_cast<const mesh_interp_params_t *>(params);
  const element_t *e = p->element;
  const int n = e->type->nodes, d = e->type->dim;
  for (int i = 0; i < d; i++) {
    const int a = p->axis[i];
    double sum = 0;
    for (int j = 0; j < n; j++)
      sum += e->type->h(j, r->data) * e->node[j]->x[a];
    gsl_vector_set(f, i, p->x[a] - sum);
  }
  return GSL_SUCCESS;
}

int mesh_interp_jacob(const gsl_vector *r, void *params, gsl_matrix *J) {
  const auto *p = static_cast<const mesh_interp_params_t *>(params);
  const element_t *e = p->element;
  const int n = e->type->nodes, d = e->type->dim;
  for (int i = 0; i < d; i++)
    for (int m = 0; m < d; m++) {
      double sum = 0;
      for (int j = 0; j < n; j++)
        sum += e->type->dhdr(j, m, r->data) * e->node[j]->x[p->axis[i]];
      gsl_matrix_set(J, i, m, -sum);
    }
  return GSL_SUCCESS;
}

int mesh_interp_residual_jacob(const gsl_vector *r, void *params, gsl_vector *f, gsl_matrix *J) {
  mesh_interp_residual(r, params, f);
  return mesh_interp_jacob(r, params, J);
}

int mesh_interp_solve_for_r(element_t *element, const double *x, double *r) {
  const int d = element->type->dim;
  if (d < 1 || d > 3)
    return -1;
  gsl_multiroot_fdfsolver *solver = solver_for(d);
  if (solver == nullptr)
    return -1;
  mesh_interp_params_t params = {element, x, {0, 1, 2}};
  mesh_interp_choose_axes(&params);
  gsl_multiroot_function_fdf fdf = {&mesh_interp_residual, &mesh_interp_jacob, &mesh_interp_residual_jacob,
                                    static_cast<std::size_t>(d), &params};
  double origin[3] = {0, 0, 0};
  gsl_vector_view start = gsl_vector_view_array(origin, d);
  gsl_multiroot_fdfsolver_set(solver, &fdf, &start.vector);
  // Solved down to rounding, not to the geometric tolerance eps: a field
  // that the element represents (a linear one in any quadratic element) is
  // then interpolated exactly, since the interpolant at r is the field at
  // the mapped point x(r). An affine element converges in one step.
  const double tolerance = solve_tolerance(element, x);
  for (int iteration = 0; iteration < 10; iteration++) {
    if (gsl_multiroot_fdfsolver_iterate(solver) != GSL_SUCCESS)
      return -1;
    if (gsl_multiroot_test_residual(solver->f, tolerance) != GSL_CONTINUE)
      break;
  }
  for (int m = 0; m < d; m++)
    r[m] = gsl_vector_get(solver->x, m);
  return 0;
}

double mesh_interpolate_function_node(function_t *function, const double *x) {
  mesh_t *mesh = function->mesh;
  if (function->result_of_step && function->data_value == nullptr) {
    zorvan_push_error_message("function '%s' has no values: the problem has not been solved yet (is there a "
                              "VEXA_STEP before this line?), or this problem does not compute it",
                              function->name.c_str());
    fatal();
  }
  if (mesh == nullptr || function->data_value == nullptr || mesh->n_nodes == 0)
    return 0;
  if (mesh_ensure_node_tree(mesh) != 0)
    fatal();
  check_node_data(function, function->data_value, mesh);
  // A derivative interpolates the gradient of another function's node data
  // inside the element; at a node (or outside the mesh) its own nodal
  // values stand.
  const function_t *source = function->spatial_derivative_of;
  if (source != nullptr)
    check_node_data(source, source->data_value, mesh);

  node_t *hit = nullptr;
  chosen_element = mesh->kd_nodes != nullptr ? locate_with_tree(mesh, function, x, &hit)
                                             : locate_by_scan(mesh, function, x, &hit);
  if (chosen_element == nullptr)
    return hit != nullptr ? function->data_value[hit->index] : 0;

  double r[3] = {0, 0, 0};
  if (mesh_interp_solve_for_r(chosen_element, x, r) != 0)
    return 0;
  if (source != nullptr) {
    if (source->data_value == nullptr)
      return 0;
    return derivative_in_element(chosen_element, r, function->spatial_derivative_with_respect_to,
                                 source->data_value);
  }
  double sum = 0;
  const element_type_t *type = chosen_element->type;
  for (int j = 0; j < type->nodes; j++)
    sum += type->h(j, r) * function->data_value[chosen_element->node[j]->index];
  return sum;
}

double mesh_interpolate_function_cell(function_t *function, const double *x) {
  mesh_t *mesh = function->mesh;
  if (mesh == nullptr || function->data_value == nullptr)
    return 0;
  if (function->data_size < mesh->n_cells) {
    zorvan_push_error_message("function '%s' holds %d values but mesh '%s' has %d cells", function->name.c_str(),
                              function->data_size, zorvan_mesh_label(mesh), mesh->n_cells);
    fatal();
  }
  if (mesh_ensure_node_tree(mesh) != 0)
    fatal();

  cell_t *candidate = nullptr;
  if (mesh->kd_nodes != nullptr) {
    choose_cell(mesh, nullptr);
    double s = 0;
    node_t *nearest = mesh_search_nearest_node(mesh, x, &s);
    if (nearest != nullptr) {
      element_t *e = mesh_search_node_elements(mesh, nearest, x);
      if (e == nullptr)
        e = mesh_search_walk(mesh, mesh_search_first_bulk(mesh, nearest), x);
      if (e != nullptr)
        candidate = e->cell;
    }
  } else {
    candidate = chosen_cell_of(mesh);
  }

  if (candidate == nullptr || candidate->element == nullptr || !accepts(candidate->element, x)) {
    candidate = nullptr;
    // The scan is the last resort for points the searches missed; a point
    // outside the mesh's bounding box cannot be in any cell, and scanning
    // for it would make every such evaluation cost the whole mesh.
    if (outside_bounding_box(mesh, x)) {
      choose_cell(mesh, nullptr);
      return 0;
    }
    for (int i = 0; i < mesh->n_cells && candidate == nullptr; i++)
      if (mesh->cell[i].element != nullptr && accepts(mesh->cell[i].element, x))
        candidate = &mesh->cell[i];
  }
  choose_cell(mesh, candidate);
  if (candidate == nullptr)
    return 0;
  return function->data_value[candidate->id - 1];
}

double mesh_interpolate_function(function_t *function, const double *arguments) {
  double x[3] = {0, 0, 0};
  const int n = function->n_arguments < 3 ? function->n_arguments : 3;
  for (int k = 0; k < n; k++)
    x[k] = arguments[k];
  switch (function->type) {
    case ZORVAN_FUNCTION_MESH_PROPERTY: return mesh_interpolate_function_property(function, x);
    case ZORVAN_FUNCTION_MESH_NODES: return mesh_interpolate_function_node(function, x);
    case ZORVAN_FUNCTION_MESH_CELLS: return mesh_interpolate_function_cell(function, x);
  }
  return 0;
}
