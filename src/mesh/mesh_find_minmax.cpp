// MESH_FIND_MINMAX: the smallest and largest value of a function or an
// expression over the nodes (the default) or cells of a mesh, with the index
// and coordinates of where each is found first.
#include "mesh_reductions.h"
#include "mesh_post.h"

#include <memory>
#include <strings.h>

namespace {

bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

// The extrema so far. The first candidate seeds both, so that any finite
// field (one above any fixed seed, say) gives its own extrema; later ones
// replace them only when strictly beyond, so ties keep the first.
struct extrema {
  bool seen = false;
  double min = 0, max = 0;
  int i_min = 0, i_max = 0;
  // Borrowed pointers to the coordinates of the mesh's own nodes or cells, not copies, so they
  // hold only while those arrays stay in place. They are null until the first visit, and a reader
  // must check seen before following them.
  const double *x_min = nullptr, *x_max = nullptr;

  // Takes one candidate. With values 5, 3, 3, 7 at indices 0 to 3, the 5 seeds both extrema, the
  // first 3 becomes the minimum at index 1, the second 3 changes nothing, and 7 becomes the
  // maximum at index 3.
  void visit(double value, int index, const double *x) {
    if (!seen || value < min) {
      min = value;
      i_min = index;
      x_min = x;
    }
    if (!seen || value > max) {
      max = value;
      i_max = index;
      x_max = x;
    }
    // Set only after both tests: set between them, a first value of -2 would lose to the initial
    // max of 0 and leave x_max null.
    seen = true;
  }
};

// A null variable is a result nobody asked for and is skipped. Indices pass through here too,
// converted to double.
void store(var_t *variable, double value) {
  if (variable != nullptr)
    *variable->value = value;
}

// Within a group only an expression at the nodes is searched.
int unsupported_over(const mesh_find_minmax_t *find) {
  const function_t *function = find->function;
  // The type alone is not enough: data that belongs to another mesh counts as a generic function
  // here.
  const bool own_cells = function != nullptr && function->type == ZORVAN_FUNCTION_MESH_CELLS &&
                         function->mesh == find->mesh;
  const bool own_nodes = function != nullptr && function->type == ZORVAN_FUNCTION_MESH_NODES &&
                         function->mesh == find->mesh;
  if (find->centering == mesh_centering_cells) {
    if (own_cells)
      return zorvan_push_error_message("MESH_FIND_MINMAX with OVER on a cell-centered function not implemented yet.");
    if (function != nullptr)
      return zorvan_push_error_message(
          "MESH_FIND_MINMAX with OVER on a cell-centered generic function not implemented yet.");
    return zorvan_push_error_message("MESH_FIND_MINMAX with OVER on a cell-centered expression not implemented yet.");
  }
  if (own_nodes)
    return zorvan_push_error_message("MESH_FIND_MINMAX with OVER on a node-centered function not implemented yet.");
  // An expression at the nodes never gets this far, because the caller searches it instead, so
  // what remains is a function without node data on this mesh.
  return zorvan_push_error_message(
      "MESH_FIND_MINMAX with OVER on a node-centered generic function not implemented yet.");
}

// Goes element by element, so a node shared by several elements is evaluated once for each. The
// repeats cannot move an extremum, since an equal value never replaces one, but a tie goes to the
// node met first in the group's element order, not to the lowest index.
void search_group(mesh_find_minmax_t *find, extrema &found) {
  mesh_t *mesh = find->mesh;
  const physical_entity_t *group = find->physical_entity;
  for (int k = 0; k < group->n_elements; k++) {
    const element_t &element = mesh->element[group->element[k]];
    for (int j = 0; j < element.type->nodes; j++) {
      const node_t *node = element.node[j];
      // The expression reads x, y, z from shared variables, so they must be set to this node
      // before each evaluation.
      mesh_update_coord_vars(node->x);
      found.visit(zorvan_evaluate_expression(&find->expr), node->index, node->x);
    }
  }
}

int search_mesh(mesh_find_minmax_t *find, extrema &found) {
  mesh_t *mesh = find->mesh;
  const bool cells = find->centering == mesh_centering_cells;
  // Must come before n_cells and the cell centres are read below.
  if (cells && mesh_post_ensure_cells(mesh) != 0)
    return -1;
  const int count = cells ? mesh->n_cells : mesh->n_nodes;
  auto point = [mesh, cells](int i) -> const double * { return cells ? mesh->cell[i].x : mesh->node[i].x; };
  if (find->function == nullptr) {
    for (int i = 0; i < count; i++) {
      mesh_update_coord_vars(point(i));
      found.visit(zorvan_evaluate_expression(&find->expr), i, point(i));
    }
    return 0;
  }
  // A function's own data on this mesh sits at exactly these points.
  std::vector<double> values;
  // The check runs first and stops the chain on failure; only then is values filled, with one
  // entry per point in the order of the loop below.
  if (mesh_check_function_has_values(find->function) != 0 ||
      (cells ? mesh_post_cell_values(mesh, find->function, values)
             : mesh_post_node_values(mesh, find->function, values)) != 0)
    return -1;
  for (int i = 0; i < count; i++)
    found.visit(values[i], i, point(i));
  return 0;
}

}  // namespace

int zorvan_mesh_parse_find_minmax(void) {
  auto record = std::make_unique<mesh_find_minmax_t>();
  // The table below keeps addresses of this record's fields. The record lives on the heap, so they
  // stay good for the whole parse.
  mesh_find_minmax_t &r = *record;
  const struct {
    const char *keyword;
    var_t **variable;
  } results[] = {{"MIN", &r.min},         {"MAX", &r.max},         {"X_MIN", &r.x_min},     {"Y_MIN", &r.y_min},
                 {"Z_MIN", &r.z_min},     {"X_MAX", &r.x_max},     {"Y_MAX", &r.y_max},     {"Z_MAX", &r.z_max},
                 {"I_MIN", &r.i_min},     {"INDEX_MIN", &r.i_min}, {"I_MAX", &r.i_max},     {"INDEX_MAX", &r.i_max}};
  auto result = [&results](const char *token) {
    for (const auto &each : results)
      if (is(token, each.keyword))
        return mesh_parse_result_variable(each.variable);
    // No keyword matched: 1 tells this apart from the outcome of parsing a variable.
    return 1;
  };
  if (mesh_parse_quantity_line(record.get(), mesh_quantity_takes_over, result) != 0)
    return -1;
  if (mesh_quantity_first_mesh(record.get()) != 0 || mesh_quantity_bind_over(record.get()) != 0)
    return -1;
  if (record->function == nullptr && record->expr.n_factors == 0)
    return zorvan_push_error_message("neither FUNCTION nor EXPRESSION given");

  // Ownership moves here, so record must not be used afterwards.
  mesh_keep_record(std::move(record), zorvan_mesh.find_minmaxs, &zorvan_instruction_mesh_find_minmax);
  return 0;
}

int zorvan_instruction_mesh_find_minmax(void *argument) {
  auto *find = static_cast<mesh_find_minmax_t *>(argument);
  mesh_t *mesh = find->mesh;
  if (mesh_check_read(mesh, "MESH_FIND_MINMAX") != 0 || mesh_check_over(find, "MESH_FIND_MINMAX") != 0)
    return -1;
  // Starts afresh on each call, so extrema from an earlier run never carry over.
  extrema found;
  if (find->physical_entity != nullptr) {
    if (find->function != nullptr || find->centering == mesh_centering_cells)
      return unsupported_over(find);
    search_group(find, found);
  } else if (search_mesh(find, found) != 0) {
    return -1;
  }
  // With nothing to search there are no extrema to give.
  if (!found.seen)
    return zorvan_push_error_message("MESH_FIND_MINMAX found no %s to search in mesh '%s'",
                                     find->physical_entity != nullptr ? "node of the group" : "point", zorvan_mesh_label(mesh));
  // Results are written only once the whole search has succeeded; a failed run leaves the
  // variables untouched.
  store(find->min, found.min);
  store(find->i_min, found.i_min);
  store(find->max, found.max);
  store(find->i_max, found.i_max);
  var_t *const at_min[3] = {find->x_min, find->y_min, find->z_min};
  var_t *const at_max[3] = {find->x_max, find->y_max, find->z_max};
  // Axis 0, 1, 2 pairs with x, y, z. A visit has taken place by now, so both coordinate pointers
  // are set.
  for (int a = 0; a < 3; a++) {
    store(at_min[a], found.x_min[a]);
    store(at_max[a], found.x_max[a]);
  }
  return 0;
}
