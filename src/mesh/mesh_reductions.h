// MESH_INTEGRATE, MESH_FILL_VECTOR and MESH_FIND_MINMAX: a function or an
// expression over a mesh reduced to an integral, a vector of values at the
// nodes or cells, or the extrema with their place.
//
// The three lines share their quantity sub-keywords (FUNCTION, EXPRESSION,
// MESH, OVER, NODES, CELLS); each keeps its own record, list and
// instruction.
#pragma once

#include "mesh.h"

#include <memory>
#include <vector>

inline constexpr int mesh_centering_default = 0;
inline constexpr int mesh_centering_nodes = 1;
inline constexpr int mesh_centering_cells = 2;

// What is reduced, and over what.
struct mesh_quantity_t {
  mesh_t *mesh = nullptr;
  function_t *function = nullptr;  // FUNCTION, or null
  expr_t expr;                     // EXPRESSION or EXPR; no factors when not given
  physical_entity_t *physical_entity = nullptr;  // OVER (not for MESH_FILL_VECTOR)
  std::string over;                              // OVER's name until the line's mesh is known
  int centering = mesh_centering_default;

  mesh_quantity_t() = default;
  mesh_quantity_t(const mesh_quantity_t &) = delete;
  mesh_quantity_t &operator=(const mesh_quantity_t &) = delete;
  // Only a refused line's record goes; kept records live to the end.
  ~mesh_quantity_t() { zorvan_destroy_expression(&expr); }
};

struct mesh_integrate_t : mesh_quantity_t {
  var_t *result = nullptr;
  mesh_integrate_t *next = nullptr;
};

struct mesh_fill_vector_t : mesh_quantity_t {
  vector_t *vector = nullptr;
  mesh_fill_vector_t *next = nullptr;
};

struct mesh_find_minmax_t : mesh_quantity_t {
  var_t *min = nullptr, *i_min = nullptr, *x_min = nullptr, *y_min = nullptr, *z_min = nullptr;
  var_t *max = nullptr, *i_max = nullptr, *x_max = nullptr, *y_max = nullptr, *z_max = nullptr;
  mesh_find_minmax_t *next = nullptr;
};

// Which shared sub-keywords a line takes.
inline constexpr int mesh_quantity_takes_over = 1;

// Reads one shared sub-keyword into the record: 0 when read, 1 when the
// token is none of them, -1 on error.
int mesh_parse_quantity_token(const char *token, mesh_quantity_t *quantity, int takes);
// Reads the rest of the line: the shared sub-keywords into the record and
// any other token through own(token), which returns 0 when it read it, 1
// when it is none of its keywords, -1 on error. 0, or -1 with a message.
template <typename Own>
int mesh_parse_quantity_line(mesh_quantity_t *quantity, int takes, Own own) {
  while (const char *token = zorvan_get_next_token(nullptr)) {
    int read = mesh_parse_quantity_token(token, quantity, takes);
    if (read == 1)
      read = own(token);
    if (read == 1)
      return zorvan_push_error_message("unknown keyword '%s'", token);
    if (read != 0)
      return -1;
  }
  return 0;
}
// A result variable named by the next token, defined when missing.
int mesh_parse_result_variable(var_t **variable);
// The record's mesh when none was given: the main mesh, provided it is the
// mesh defined first (MESH_FILL_VECTOR and MESH_FIND_MINMAX, like
// MESH_POST). 0, or -1 with a message.
int mesh_quantity_first_mesh(mesh_quantity_t *quantity);

// A function of the mesh-data kinds without data (a result function before
// the step that computes it) has no values to read yet: -1 with a message
// naming it. 0 for every other function.
int mesh_check_function_has_values(const function_t *function);
// Binds the OVER group, once the line's mesh is settled, to the group of
// that name in that mesh (created with dimension 0 when missing, for a
// mesh file read later to fill): the words of a line may name the group
// before the mesh. 0, or -1 with a message.
int mesh_quantity_bind_over(mesh_quantity_t *quantity);
// An OVER group must hold elements of the mesh once it has been read: a
// name that no file and no line gave elements is a mistake, not an empty
// sum. 0, or -1 with a message naming the group and the mesh.
int mesh_check_over(const mesh_quantity_t *quantity, const char *keyword);
// The mesh must have been read. 0, or -1 with a message.
int mesh_check_read(const mesh_t *mesh, const char *keyword);

// The keyword lines, with the tokenizer after the keyword: 0 or -1.
int zorvan_mesh_parse_integrate(void);
int zorvan_mesh_parse_fill_vector(void);
int zorvan_mesh_parse_find_minmax(void);
// The instructions (argument: the record): 0, or -1 with a message.
int zorvan_instruction_mesh_integrate(void *argument);
int zorvan_instruction_mesh_fill_vector(void *argument);
int zorvan_instruction_mesh_find_minmax(void *argument);

// Keeps the record to the end of the process (the instruction points to
// it), links it after the last one of its list and appends its instruction.
template <typename Record>
void mesh_keep_record(std::unique_ptr<Record> record, std::vector<Record *> &list, int (*routine)(void *)) {
  static auto *storage = new std::vector<std::unique_ptr<Record>>;
  Record *raw = record.get();
  if (!list.empty())
    list.back()->next = raw;
  list.push_back(raw);
  storage->push_back(std::move(record));
  zorvan_define_instruction(routine, raw);
}
