// Named objects: the name rules shared by every kind, scalar variables, the
// VAR and CONST lines and the release of the tables.
#include "zorvan_internal.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Returns a format with one %s for the name, or null when the name is free. All kinds of object
// share one set of names, and the first table that holds the name decides the message.
const char *checked_name_kind(const char *name) {
  if (zorvan.vars.find(name) != nullptr)
    return "there already exists a variable named '%s'";
  if (zorvan.vectors.find(name) != nullptr)
    return "there already exists a vector named '%s'";
  if (zorvan.matrices.find(name) != nullptr)
    return "there already exists a matrix named '%s'";
  if (zorvan.functions.find(name) != nullptr)
    return "there already exists a function named '%s'";
  if (zorvan_get_builtin_function_ptr(name) != nullptr)
    return "there already exists a built-in function named '%s'";
  if (zorvan_get_builtin_vectorfunction_ptr(name) != nullptr)
    return "there already exists a built-in vector function named '%s'";
  if (zorvan_get_builtin_functional_ptr(name) != nullptr)
    return "there already exists a built-in functional named '%s'";
  return nullptr;
}

var_t *new_variable(const char *name) {
  auto variable = std::make_unique<var_t>();
  variable->name = name;
  // Three separate cells, all zero: value, _init, _0.
  variable->cells = std::make_unique<double[]>(3);
  // value may later point to a cell outside this array, while the two initial pointers keep to the
  // record's own cells.
  variable->value = &variable->cells[0];
  variable->initial_static = &variable->cells[1];
  variable->initial_transient = &variable->cells[2];
  return zorvan.vars.insert(name, std::move(variable));
}

}  // namespace

// The null test has to come first, since the later ones read the characters. Each failure pushes
// exactly one message, which zorvan_define_variable relies on when it takes one back.
int zorvan_check_name(const char *name) {
  if (name == nullptr)
    return zorvan_push_error_message("(name is null)");
  // The cast is needed because isdigit is undefined for negative values, which a plain char may
  // hold.
  if (std::isdigit(static_cast<unsigned char>(name[0])))
    return zorvan_push_error_message("invalid object name '%s' (it starts with a digit)", name);
  if (const char *bad = std::strpbrk(name, ZORVAN_FACTOR_SEPARATORS); bad != nullptr)
    return zorvan_push_error_message("invalid object name '%s' (it contains a '%c')", name, *bad);
  if (const char *format = checked_name_kind(name); format != nullptr)
    return zorvan_push_error_message(format, name);
  return 0;
}

var_t *zorvan_define_variable(const char *name) {
  if (zorvan_check_name(name) != 0) {
    // Defining an existing variable again is not an error.
    var_t *existing = name != nullptr ? zorvan.vars.find(name) : nullptr;
    // Only a variable of that name cancels the error. If the name belongs to a vector, say, the
    // message stays and the result is null.
    if (existing != nullptr)
      zorvan_pop_error_message();
    return existing;
  }
  return new_variable(name);
}

// Looking first means that an existing variable never goes through the push and pop of an error
// message.
var_t *zorvan_get_or_define_variable_ptr(const char *name) {
  var_t *variable = zorvan_get_variable_ptr(name);
  return variable != nullptr ? variable : zorvan_define_variable(name);
}

// The value is copied before the pointer moves; afterwards the old cell could no longer be read
// through it. Without copy, the variable takes on whatever new_cell already holds.
int zorvan_realloc_variable_ptr(var_t *variable, double *new_cell, int copy) {
  if (copy)
    *new_cell = *variable->value;
  // The variable's own cell stays allocated with the record (see var_t), so
  // re-pointing any number of times never frees anything twice.
  variable->value = new_cell;
  variable->reallocated = 1;
  return 0;
}

int zorvan_parse_var_line(void) {
  while (const char *name = zorvan_get_next_token(nullptr))
    if (zorvan_define_variable(name) == nullptr)
      return -1;
  return 0;
}

// An existing variable, vector or matrix is only flagged, and an unknown name becomes a new
// constant scalar. Vectors and matrices must therefore be defined before they are listed here. A
// name held by a function fails in zorvan_define_variable, and the names before it stay flagged.
int zorvan_parse_const_line(void) {
  while (const char *name = zorvan_get_next_token(nullptr)) {
    if (var_t *variable = zorvan_get_variable_ptr(name); variable != nullptr) {
      variable->is_constant = 1;
    } else if (vector_t *vector = zorvan_get_vector_ptr(name); vector != nullptr) {
      vector->is_constant = 1;
    } else if (matrix_t *matrix = zorvan_get_matrix_ptr(name); matrix != nullptr) {
      matrix->is_constant = 1;
    } else {
      var_t *defined = zorvan_define_variable(name);
      if (defined == nullptr)
        return -1;
      defined->is_constant = 1;
    }
  }
  return 0;
}

void zorvan_free_functions(void) { zorvan.functions.clear_last_first(); }
void zorvan_free_vars(void) { zorvan.vars.clear(); }
void zorvan_free_vectors(void) { zorvan.vectors.clear(); }
void zorvan_free_matrices(void) { zorvan.matrices.clear(); }
