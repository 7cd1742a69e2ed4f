// MESH_INTEGRATE: the integral of a function or an expression over the bulk
// of a mesh or over one of its groups, at the Gauss points of the elements
// (NODES, the default) or as a sum over cells of value times volume (CELLS).
//
// Without OVER the bulk elements alone are integrated: the lower-dimensional
// elements of a mesh are its boundary, and adding their measures to a
// volume means nothing. Normals (nx, ny, nz) exist on elements of one or two
// dimensions below the bulk dimension, the faces whose owner is a bulk (or
// next-dimension) element; a curved second-order face gets the normal of
// its own map at each point.
#include "mesh_reductions.h"
#include "mesh_post.h"

#include <memory>
#include <strings.h>

namespace {

bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

bool is_selected(const mesh_t *mesh, const element_t &element, const physical_entity_t *group) {
  if (group != nullptr)
    return mesh_element_in_group(mesh, element, group);
  return element.type->dim == mesh->bulk_dimensions;
}

// Calls visit(w, x, n, h) at every integration point of the element: the
// weight, the coordinates, the outward normal (null where there is none)
// and the shape functions there. 0, or -1 when a normal cannot be found.
template <typename Visit>
int for_each_point(const mesh_t *mesh, element_t *element, bool with_normals, Visit visit) {
  mesh_transient_caches caches(element);
  const int d = element->type->dim;
  if (with_normals && (d == 1 || d == 2) && d < mesh->bulk_dimensions) {
    double outward[3];
    if (mesh_compute_outward_normal(element, outward) != 0)
      return -1;
    mesh_load_point_t point;
    for (int q = 0; q < mesh_load_points(element); q++) {
      mesh_compute_load_point(element, q, outward, &point);
      visit(point.w, point.x, point.n, point.h);
    }
    return 0;
  }
  const gauss_t &rule = element->type->gauss[integration_full];
  mesh_compute_integration_weight_at_gauss(element, 0);
  for (int q = 0; q < rule.n_points; q++)
    visit(element->w[q], element->x[q], static_cast<const double *>(nullptr), rule.h[q]);
  return 0;
}

int integrate_expression_at_points(mesh_integrate_t *integrate, double *sum) {
  mesh_t *mesh = integrate->mesh;
  // Bulk points have no normal: nx, ny, nz read 0 there, not whatever an
  // earlier integral left.
  const double none[3] = {0, 0, 0};
  mesh_update_normal_vars(none);
  for (int e = 0; e < mesh->n_elements; e++) {
    element_t *element = &mesh->element[e];
    if (!is_selected(mesh, *element, integrate->physical_entity))
      continue;
    auto add = [integrate, sum](double w, const double *x, const double *n, const double *) {
      mesh_update_coord_vars(x);
      if (n != nullptr)
        mesh_update_normal_vars(n);
      *sum += w * zorvan_evaluate_expression(&integrate->expr);
    };
    if (for_each_point(mesh, element, true, add) != 0)
      return -1;
  }
  return 0;
}

// A function is integrated through its nodal interpolant: its values at the
// nodes (its own data on this mesh, else evaluated there) times the shape
// functions at each point.
int integrate_function_at_points(mesh_integrate_t *integrate, double *sum) {
  mesh_t *mesh = integrate->mesh;
  std::vector<double> values;
  if (mesh_check_function_has_values(integrate->function) != 0 ||
      mesh_post_node_values(mesh, integrate->function, values) != 0)
    return -1;
  for (int e = 0; e < mesh->n_elements; e++) {
    element_t *element = &mesh->element[e];
    if (!is_selected(mesh, *element, integrate->physical_entity))
      continue;
    const int nodes = element->type->nodes;
    auto add = [element, nodes, &values, sum](double w, const double *, const double *, const double *h) {
      double value = 0;
      for (int k = 0; k < nodes; k++)
        value += h[k] * values[element->node[k]->index];
      *sum += w * value;
    };
    for_each_point(mesh, element, false, add);
  }
  return 0;
}

int integrate_over_cells(mesh_integrate_t *integrate, double *sum) {
  mesh_t *mesh = integrate->mesh;
  if (mesh_post_ensure_cells(mesh) != 0)
    return -1;
  std::vector<double> values;
  function_t *function = integrate->function;
  if (function != nullptr &&
      (mesh_check_function_has_values(function) != 0 || mesh_post_cell_values(mesh, function, values) != 0))
    return -1;
  for (int i = 0; i < mesh->n_cells; i++) {
    cell_t &cell = mesh->cell[i];
    element_t *element = cell.element;
    if (!is_selected(mesh, *element, integrate->physical_entity))
      continue;
    const double volume = element->type->element_volume(element);
    if (function != nullptr) {
      *sum += values[i] * volume;
    } else {
      mesh_update_coord_vars(cell.x);
      *sum += zorvan_evaluate_expression(&integrate->expr) * volume;
    }
  }
  return 0;
}

}  // namespace

int zorvan_mesh_parse_integrate(void) {
  auto record = std::make_unique<mesh_integrate_t>();
  mesh_integrate_t *r = record.get();
  auto result = [r](const char *token) { return is(token, "RESULT") ? mesh_parse_result_variable(&r->result) : 1; };
  if (mesh_parse_quantity_line(r, mesh_quantity_takes_over, result) != 0)
    return -1;
  if (record->function == nullptr && record->expr.n_factors == 0)
    return zorvan_push_error_message("either EXPR of FUNCTION needed");
  if (record->mesh == nullptr && (record->mesh = zorvan_mesh.main_mesh) == nullptr)
    return zorvan_push_error_message("no MESH defined for MESH_INTEGRATE");
  if (mesh_quantity_bind_over(r) != 0)
    return -1;
  // An integral with nowhere to go is a line that lost its RESULT.
  if (record->result == nullptr)
    return zorvan_push_error_message("no RESULT given to MESH_INTEGRATE");

  mesh_keep_record(std::move(record), zorvan_mesh.integrates, &zorvan_instruction_mesh_integrate);
  return 0;
}

int zorvan_instruction_mesh_integrate(void *argument) {
  auto *integrate = static_cast<mesh_integrate_t *>(argument);
  mesh_t *mesh = integrate->mesh;
  if (mesh_check_read(mesh, "MESH_INTEGRATE") != 0 || mesh_check_over(integrate, "MESH_INTEGRATE") != 0)
    return -1;
  double sum = 0;
  int status = 0;
  if (integrate->centering == mesh_centering_cells)
    status = integrate_over_cells(integrate, &sum);
  else if (integrate->function != nullptr)
    status = integrate_function_at_points(integrate, &sum);
  else
    status = integrate_expression_at_points(integrate, &sum);
  if (status != 0)
    return zorvan_push_error_message("integrating over mesh '%s'", zorvan_mesh_label(mesh));
  *integrate->result->value = sum;
  return 0;
}
