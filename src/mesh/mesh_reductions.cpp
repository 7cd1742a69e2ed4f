// What MESH_INTEGRATE, MESH_FILL_VECTOR and MESH_FIND_MINMAX share: their
// quantity sub-keywords, the default mesh of the two that follow MESH_POST,
// and the checks before a function's data is read.
#include "mesh_reductions.h"

#include <strings.h>

namespace {

bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

int parse_mesh_name(mesh_quantity_t *quantity) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  quantity->mesh = zorvan_get_mesh_ptr(name.c_str());
  if (quantity->mesh == nullptr)
    return zorvan_push_error_message("unknown mesh '%s'", name.c_str());
  return 0;
}

}  // namespace

// Returns 1 without consuming anything more when the token is not a shared word, which lets
// mesh_parse_quantity_line offer it to the line's own keywords before refusing it.
int mesh_parse_quantity_token(const char *token, mesh_quantity_t *quantity, int takes) {
  if (is(token, "FUNCTION"))
    return zorvan_parser_function(&quantity->function) == 0 ? 0 : -1;
  if (is(token, "EXPRESSION") || is(token, "EXPR")) {
    // Frees the previous expression before the reset, so that a second EXPRESSION on the same line
    // replaces the first instead of leaking it.
    zorvan_destroy_expression(&quantity->expr);
    quantity->expr = expr_t{};
    return zorvan_parser_expression(&quantity->expr) == 0 ? 0 : -1;
  }
  if (is(token, "MESH"))
    return parse_mesh_name(quantity);
  // A line that does not set this bit in takes falls through to the final return, so OVER is
  // treated there like any unknown word.
  if ((takes & mesh_quantity_takes_over) != 0 && is(token, "OVER"))
    return zorvan_parser_string(quantity->over) == 0 ? 0 : -1;
  if (is(token, "NODES")) {
    quantity->centering = mesh_centering_nodes;
    return 0;
  }
  if (is(token, "CELLS")) {
    quantity->centering = mesh_centering_cells;
    // This flag belongs to the module, not to the mesh, and a later NODES on the line changes the
    // centering but leaves it set.
    zorvan_mesh.need_cells = 1;
    return 0;
  }
  return 1;
}

int mesh_parse_result_variable(var_t **variable) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  *variable = zorvan_get_or_define_variable_ptr(name.c_str());
  return *variable != nullptr ? 0 : -1;
}

int mesh_quantity_first_mesh(mesh_quantity_t *quantity) {
  if (quantity->mesh != nullptr)
    return 0;
  mesh_t *first = zorvan_mesh.meshes.empty() ? nullptr : zorvan_mesh.meshes.begin()->get();
  // With meshes A and B defined in that order, MESH_MAIN B makes the main mesh differ from the
  // first one, so a line without MESH is refused rather than silently applied to either.
  if (zorvan_mesh.main_mesh == nullptr || zorvan_mesh.main_mesh != first)
    return zorvan_push_error_message("do not know what mesh should the post-processing be applied to");
  quantity->mesh = zorvan_mesh.main_mesh;
  return 0;
}

int mesh_check_function_has_values(const function_t *function) {
  // Only the two mesh-data kinds are tested, because other functions may have a null data_value
  // and still be evaluated.
  const bool mesh_data =
      function->type == ZORVAN_FUNCTION_MESH_NODES || function->type == ZORVAN_FUNCTION_MESH_CELLS;
  if (mesh_data && function->data_value == nullptr)
    return zorvan_push_error_message("function '%s' has no values yet (is it read before the step that computes it?)",
                                     function->name.c_str());
  return 0;
}

int mesh_check_read(const mesh_t *mesh, const char *keyword) {
  if (mesh->n_nodes == 0)
    return zorvan_push_error_message("%s: mesh '%s' has no nodes (has it been read?)", keyword, zorvan_mesh_label(mesh));
  return 0;
}

int mesh_quantity_bind_over(mesh_quantity_t *quantity) {
  // Without OVER the group stays null, which mesh_check_over accepts.
  if (quantity->over.empty())
    return 0;
  const char *name = quantity->over.c_str();
  // The lookup uses the quantity's mesh, so this must run after MESH or the default has set it.
  physical_entity_t *group = zorvan_get_physical_entity_ptr(name, quantity->mesh);
  if (group == nullptr && (group = zorvan_define_physical_entity(name, quantity->mesh, 0)) == nullptr)
    return -1;
  quantity->physical_entity = group;
  return 0;
}

int mesh_check_over(const mesh_quantity_t *quantity, const char *keyword) {
  const physical_entity_t *group = quantity->physical_entity;
  if (group != nullptr && group->n_elements == 0)
    return zorvan_push_error_message("%s: physical group '%s' has no elements in mesh '%s' (does it exist?)", keyword,
                                     group->name, zorvan_mesh_label(quantity->mesh));
  return 0;
}
