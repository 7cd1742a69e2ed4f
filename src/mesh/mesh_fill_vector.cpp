// MESH_FILL_VECTOR: the values of a function or an expression at every node
// (the default) or every cell of a mesh, into a vector of that size.
#include "mesh_reductions.h"
#include "mesh_post.h"

#include <memory>
#include <strings.h>

namespace {

bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

// The values at the points (node coordinates or cell centres, count of
// them): a function's own data or its values there, an expression's value
// with x, y, z at each point.
int values_at(mesh_fill_vector_t *fill, bool cells, std::vector<double> &values) {
  mesh_t *mesh = fill->mesh;
  if (fill->function != nullptr) {
    if (mesh_check_function_has_values(fill->function) != 0)
      return -1;
    return cells ? mesh_post_cell_values(mesh, fill->function, values)
                 : mesh_post_node_values(mesh, fill->function, values);
  }
  const int count = cells ? mesh->n_cells : mesh->n_nodes;
  values.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; i++) {
    mesh_update_coord_vars(cells ? mesh->cell[i].x : mesh->node[i].x);
    values[i] = zorvan_evaluate_expression(&fill->expr);
  }
  return 0;
}

}  // namespace

int zorvan_mesh_parse_fill_vector(void) {
  auto record = std::make_unique<mesh_fill_vector_t>();
  mesh_fill_vector_t *r = record.get();
  auto vector = [r](const char *token) {
    if (!is(token, "VECTOR"))
      return 1;
    return zorvan_parser_vector(&r->vector) == 0 ? 0 : -1;
  };
  if (mesh_parse_quantity_line(r, 0, vector) != 0)
    return -1;
  if (mesh_quantity_first_mesh(record.get()) != 0)
    return -1;
  if (record->vector == nullptr)
    return zorvan_push_error_message("no VECTOR given to MESH_FILL_VECTOR");

  mesh_keep_record(std::move(record), zorvan_mesh.fill_vectors, &zorvan_instruction_mesh_fill_vector);
  return 0;
}

int zorvan_instruction_mesh_fill_vector(void *argument) {
  auto *fill = static_cast<mesh_fill_vector_t *>(argument);
  mesh_t *mesh = fill->mesh;
  vector_t *vector = fill->vector;
  if (!vector->initialized && zorvan_vector_init(vector) != 0)
    return -1;
  if (fill->centering == mesh_centering_default)
    fill->centering = mesh_centering_nodes;
  if (mesh_check_read(mesh, "MESH_FILL_VECTOR") != 0)
    return -1;

  const bool cells = fill->centering == mesh_centering_cells;
  if (cells && mesh_post_ensure_cells(mesh) != 0)
    return -1;
  const int count = cells ? mesh->n_cells : mesh->n_nodes;
  if (vector->size != count)
    return zorvan_push_error_message("size mismatch between mesh '%s' %s (%d) and vector '%s' size (%d)", zorvan_mesh_label(mesh),
                                     cells ? "cells" : "nodes", count, vector->name.c_str(), vector->size);
  std::vector<double> values;
  if (values_at(fill, cells, values) != 0)
    return -1;
  for (int i = 0; i < count; i++)
    gsl_vector_set(vector->value, static_cast<std::size_t>(i), values[i]);
  return 0;
}
