// MESH_POST: the keyword, its record and its instruction, and what the two
// writers share (number formatting, time labels, the values of a function
// over the nodes or cells of a mesh, the state of each output file).
#include "mesh_post.h"
#include "zorvan_internal.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <strings.h>

namespace {

// Turns a MESH_POST line into a record and, each time the instruction runs, writes that record's
// items to its file. Parsing collects a chain of scalar and vector items and picks the writer
// functions for the format, so execution never asks which format it is. What has been written is
// remembered per file, not per record, so several records sharing a file add to it under one
// header. The value and formatting helpers at the end serve code outside the record path as well.
bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

// Records live to the end of the process, as the instructions that point
// to them; kept here, reachable, and never released.
std::vector<std::unique_ptr<mesh_post_t>> &records() {
  static auto *storage = new std::vector<std::unique_ptr<mesh_post_t>>;
  return *storage;
}

// The file that the instruction running now writes.
const file_t *file_being_written = nullptr;

// A map does not move its entries when others are added, so the pointers handed out by
// mesh_post_file_state stay good.
std::map<const file_t *, mesh_post_file_state_t> &file_states() {
  static auto *states = new std::map<const file_t *, mesh_post_file_state_t>;
  return *states;
}

// A function of that name, or else the token as an expression in x, y, z:
// an anonymous algebraic function named by the token's text, owned by the
// item.
int item_function(mesh_post_item_t &item, const char *token, function_t **out) {
  // An existing function wins over an expression with the same text.
  if (function_t *function = zorvan_get_function_ptr(token)) {
    *out = function;
    return 0;
  }
  auto function = std::make_unique<function_t>();
  function->name = token;
  function->type = ZORVAN_FUNCTION_ALGEBRAIC;
  function->n_arguments = 3;
  // The argument variables are the mesh's shared x, y, z, and the flag below records that this
  // function does not own them.
  function->var_argument = zorvan_mesh.xyz_args;
  function->var_argument_allocated = 0;
  function->saved_arguments = new double[3]();
  if (zorvan_mesh.xyz_args[0] == nullptr)
    return zorvan_push_error_message("the mesh variables x, y, z are not defined");
  if (zorvan_parse_expression(token, &function->algebraic_expression) != 0)
    return -1;
  *out = function.get();
  // Moving the unique_ptr does not move the function, so the address just given out stays valid
  // for as long as the item lives.
  item.anonymous.push_back(std::move(function));
  return 0;
}

mesh_post_item_t *new_item(mesh_post_t &post) {
  auto item = std::make_unique<mesh_post_item_t>();
  // An item takes the centering in force when it is read, so CELLS and NODES affect the items
  // after them: in "f CELLS g", f keeps the earlier centering and g is written on cells.
  item->centering = post.centering;
  mesh_post_item_t *raw = item.get();
  // The items are owned by the storage vector and also chained through next, in the order given.
  // Growth of the vector moves the owners, not the items, so the chain holds.
  if (!post.item_storage.empty())
    post.item_storage.back()->next = raw;
  else
    post.items = raw;
  post.item_storage.push_back(std::move(item));
  return raw;
}

// The format from the last four characters of the path template (a shorter
// template is taken whole), compared without regard to case.
int format_from_last_four(const std::string &path, int *format) {
  // "out.VTK" gives ".VTK" and is accepted as vtk, while "out.msh2" gives "msh2" and is an error.
  const std::string last = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  if (is(last.c_str(), ".pos") || is(last.c_str(), ".msh"))
    *format = format_gmsh;
  else if (is(last.c_str(), ".vtk"))
    *format = format_vtk;
  else
    return zorvan_push_error_message("unknown extension '%s' and no FORMAT given", last.c_str());
  return 0;
}

void set_operations(mesh_post_t &post) {
  // Whatever is not vtk gets the Gmsh writers, so the format has to be settled before this call,
  // as finish_record does.
  if (post.format == format_vtk) {
    post.write_header = mesh_vtk_write_header;
    post.write_mesh = mesh_vtk_write_mesh;
    post.write_scalar = mesh_vtk_write_scalar;
    post.write_vector = mesh_vtk_write_vector;
  } else {
    post.write_header = mesh_gmsh_write_header;
    post.write_mesh = mesh_gmsh_write_mesh;
    post.write_scalar = mesh_gmsh_write_scalar;
    post.write_vector = mesh_gmsh_write_vector;
  }
}

int parse_tokens(mesh_post_t &post) {
  while (const char *token = zorvan_get_next_token(nullptr)) {
    if (is(token, "MESH")) {
      std::string name;
      if (zorvan_parser_string(name) != 0)
        return -1;
      post.mesh = zorvan_get_mesh_ptr(name.c_str());
      if (post.mesh == nullptr)
        return zorvan_push_error_message("unknown mesh '%s'", name.c_str());
    } else if (is(token, "FILE")) {
      if (zorvan_parser_file(&post.file) != 0)
        return -1;
      if (post.file->mode.empty())
        post.file->mode = "w";
      post.file->whole = 1;
    } else if (is(token, "FILE_PATH")) {
      if (zorvan_parser_file_path(&post.file, "w") != 0)
        return -1;
      post.file->whole = 1;
    } else if (is(token, "NOMESH") || is(token, "NO_MESH")) {
      post.no_mesh = 1;
    } else if (is(token, "FORMAT")) {
      static const char *const keywords[] = {"gmsh", "vtk", ""};
      static const int values[] = {format_gmsh, format_vtk};
      if (zorvan_parser_keywords_ints(keywords, values, &post.format) != 0)
        return -1;
    } else if (is(token, "CELLS")) {
      post.centering = mesh_post_centering_cells;
      zorvan_mesh.need_cells = 1;
    } else if (is(token, "NODES")) {
      post.centering = mesh_post_centering_nodes;
    } else if (is(token, "NO_PHYSICAL_NAMES")) {
      post.no_physical_names = 1;
    } else if (is(token, "VECTOR")) {
      mesh_post_item_t *item = new_item(post);
      for (function_t *&component : item->vector_storage) {
        const char *name = zorvan_get_next_token(nullptr);
        if (name == nullptr)
          return zorvan_push_error_message("expected function name");
        if (item_function(*item, name, &component) != 0)
          return -1;
      }
      item->vector = item->vector_storage;
    } else {
      mesh_post_item_t *item = new_item(post);
      if (item_function(*item, token, &item->function) != 0)
        return -1;
    }
  }
  return 0;
}

int finish_record(mesh_post_t &post) {
  if (post.mesh == nullptr) {
    // The main mesh is assumed only when it is also the first in the collection; otherwise the
    // choice is ambiguous and MESH must be given.
    mesh_t *first = zorvan_mesh.meshes.empty() ? nullptr : zorvan_mesh.meshes.begin()->get();
    if (zorvan_mesh.main_mesh == nullptr || zorvan_mesh.main_mesh != first)
      return zorvan_push_error_message("do not know what mesh should the post-processing be applied to");
    post.mesh = zorvan_mesh.main_mesh;
  }
  if (post.file == nullptr)
    return zorvan_push_error_message("neither FILE not FILE_PATH given (use explicitly 'stdout' if you intend to)");
  // The extension is consulted only when FORMAT was absent. It comes from the path template, as
  // the real path may not be known while parsing.
  if (post.format == format_none && format_from_last_four(post.file->format, &post.format) != 0)
    return -1;
  set_operations(post);
  return 0;
}

// A stream is begun anew when it is not the one the state describes, when
// the file now has another path, or when a stream that can tell its
// position is at the start (truncated or reopened at the same address).
// A pipe or a terminal tells no position: the state alone decides.
bool stream_is_new(const mesh_post_file_state_t &state, const file_t *file) {
  if (!state.header_written || state.stream != file->pointer || state.path != file->path)
    return true;
  return std::ftell(file->pointer) == 0;
}

int begin_file(mesh_post_t *post, mesh_post_file_state_t &state) {
  FILE *stream = post->file->pointer;
  // The state is cleared first and marked as written last, so if the header or the mesh fails, the
  // next run begins the file again instead of appending data to a partial start.
  state = mesh_post_file_state_t{};
  if (post->write_header(stream) != 0)
    return -1;
  if (!post->no_mesh && post->write_mesh(post->mesh, post->no_physical_names, stream) != 0)
    return -1;
  state.stream = stream;
  state.path = post->file->path;
  state.header_written = 1;
  return 0;
}

int write_item(mesh_post_t *post, mesh_post_item_t *item) {
  // Cells may be missing if the mesh was read before anything asked for them, so they are built at
  // the first use.
  if (item->centering == mesh_post_centering_cells && mesh_post_ensure_cells(post->mesh) != 0)
    return -1;
  if (item->vector == nullptr) {
    if (zorvan_function_init(item->function) != 0)
      return -1;
    return post->write_scalar(post, item->function, item->centering);
  }
  for (int g = 0; g < 3; g++)
    if (zorvan_function_init(item->vector[g]) != 0)
      return -1;
  return post->write_vector(post, item->vector, item->centering);
}

// The data of a function at the nodes (cells) of this very mesh, or null.
const double *direct_data(mesh_t *mesh, function_t *function, int type, int count) {
  // All three conditions must hold for the array to be indexed directly by node or cell of this
  // mesh. The result can still be null when they do, if the function has no data yet.
  if (function->type != type || function->mesh != mesh || function->data_size != count)
    return nullptr;
  return function->data_value;
}

// How messages name the file: its path, or its name before it has one (the
// standard streams are never opened by path).
const char *file_label(const file_t *file) { return file->path.empty() ? file->name.c_str() : file->path.c_str(); }

}  // namespace

int zorvan_mesh_parse_mesh_post(void) {
  auto post = std::make_unique<mesh_post_t>();
  if (parse_tokens(*post) != 0 || finish_record(*post) != 0)
    return -1;
  mesh_post_t *raw = post.get();
  // The previous record is linked before the new one is appended, while back() still refers to it.
  // This list holds plain pointers; ownership goes to records() below.
  if (!zorvan_mesh.posts.empty())
    zorvan_mesh.posts.back()->next = raw;
  zorvan_mesh.posts.push_back(raw);
  records().push_back(std::move(post));
  zorvan_define_instruction(&zorvan_instruction_mesh_post, raw);
  return 0;
}

mesh_post_file_state_t *mesh_post_file_state(file_t *file) { return &file_states()[file]; }

int zorvan_instruction_mesh_post(void *argument) {
  auto *post = static_cast<mesh_post_t *>(argument);
  if (zorvan.rank != 0)
    return 0;
  mesh_t *mesh = post->mesh;
  if (mesh == nullptr || mesh->n_nodes == 0)
    return zorvan_push_error_message("mesh '%s' has no nodes to write (has it been read?)",
                                     zorvan_mesh_label(mesh));
  if (post->file->pointer == nullptr && zorvan_instruction_open_file(post->file) != 0)
    return -1;

  // The writers see only the stream; their messages name its file. An
  // exit from the middle of the writing leaves the file out of place.
  struct writing_guard {
    file_t *file;
    explicit writing_guard(file_t *f) : file(f) {
      file_being_written = file;
      file->in_writing = 1;
    }
    ~writing_guard() {
      file_being_written = nullptr;
      file->in_writing = 0;
    }
  } writing(post->file);
  mesh_post_file_state_t &state = *mesh_post_file_state(post->file);
  int failed = stream_is_new(state, post->file) && begin_file(post, state) != 0;
  for (mesh_post_item_t *item = post->items; !failed && item != nullptr; item = item->next)
    failed = write_item(post, item) != 0;
  if (!failed)
    return 0;
  // What it holds now may end in the middle of a block: it never replaces
  // the file at its path.
  zorvan_push_error_message("writing file '%s'", file_label(post->file));
  zorvan_discard_file(post->file);
  return -1;
}

void mesh_post_append_double(std::string &out, double value) {
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // independent of locale: 0.1 is written as 0.1. The longest result has 24 characters, so the
  // buffer suffices. No terminator is written, hence the append up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void mesh_post_append_int(std::string &out, int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

int mesh_post_write_text(FILE *stream, const std::string &text) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stream);
  return zorvan_check_written(stream, file_being_written != nullptr ? file_label(file_being_written)
                                                                      : "post-processing data");
}

int mesh_post_time_labels(double *time, int *step) {
  const zorvan_special_vars_t &s = zorvan.special_vars;
  // A missing or zero end time means a static calculation. Its blocks are labelled by the static
  // step for both values, so step 2 gives time 2 and step 2; a transient one uses t for the time
  // and its own counter for the step.
  const bool static_only = s.end_time == nullptr || zorvan_special(s.end_time) == 0;
  var_t *counter = static_only ? s.step_static : s.step_transient;
  const double count = counter != nullptr ? zorvan_special(counter) : 0;
  *time = static_only ? count : (s.t != nullptr ? zorvan_special(s.t) : 0);
  if (zorvan_truncate_to_int(count, step) != 0)
    return zorvan_push_error_message("step counter %g cannot label a data block", count);
  return 0;
}

mesh_t *mesh_post_block_mesh(mesh_post_t *post, function_t *function) {
  if (post->mesh != nullptr)
    return post->mesh;
  return function != nullptr ? function->mesh : nullptr;
}

int mesh_post_ensure_cells(mesh_t *mesh) {
  // Zero cells is taken to mean that they were not built yet, so calling this repeatedly costs
  // nothing once they exist.
  if (mesh->n_cells == 0 && mesh_element2cell(mesh) != 0)
    return zorvan_push_error_message("cannot build the cells of mesh '%s'", zorvan_mesh_label(mesh));
  return 0;
}

int mesh_post_node_values(mesh_t *mesh, function_t *function, std::vector<double> &values) {
  values.resize(static_cast<std::size_t>(mesh->n_nodes));
  if (const double *data = direct_data(mesh, function, ZORVAN_FUNCTION_MESH_NODES, mesh->n_nodes)) {
    values.assign(data, data + mesh->n_nodes);
    return 0;
  }
  // direct_data refused a nodal function of this very mesh, so its size is wrong or its data is
  // null. That is reported instead of evaluating it from values that do not match the nodes.
  if (function->type == ZORVAN_FUNCTION_MESH_NODES && function->mesh == mesh)
    return zorvan_push_error_message("function '%s' holds %d values for the %d nodes of mesh '%s'",
                                     function->name.c_str(), function->data_value != nullptr ? function->data_size : 0,
                                     mesh->n_nodes, zorvan_mesh_label(mesh));
  // Functions of other types or other meshes are evaluated at each node's coordinates.
  for (int i = 0; i < mesh->n_nodes; i++)
    values[i] = zorvan_evaluate_function(function, mesh->node[i].x);
  return 0;
}

// Follows the same three steps as the nodal version, with evaluation at the cell centres. The
// cells must exist beforehand, through mesh_post_ensure_cells, or the result is an empty vector.
int mesh_post_cell_values(mesh_t *mesh, function_t *function, std::vector<double> &values) {
  values.resize(static_cast<std::size_t>(mesh->n_cells));
  if (const double *data = direct_data(mesh, function, ZORVAN_FUNCTION_MESH_CELLS, mesh->n_cells)) {
    values.assign(data, data + mesh->n_cells);
    return 0;
  }
  if (function->type == ZORVAN_FUNCTION_MESH_CELLS && function->mesh == mesh)
    return zorvan_push_error_message("function '%s' holds %d values for the %d cells of mesh '%s'",
                                     function->name.c_str(), function->data_value != nullptr ? function->data_size : 0,
                                     mesh->n_cells, zorvan_mesh_label(mesh));
  for (int i = 0; i < mesh->n_cells; i++)
    values[i] = zorvan_evaluate_function(function, mesh->cell[i].x);
  return 0;
}
