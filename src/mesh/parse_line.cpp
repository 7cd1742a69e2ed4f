// The mesh module's line parser, the framework's last resort for a line:
// MESH and MESH_MAIN here, the group, material and property keywords in
// their own files.
#include "mesh.h"
#include "mesh_post.h"
#include "mesh_reductions.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

bool is(const char *token, const char *keyword) { return strcasecmp(token, keyword) == 0; }

// The format from the extension of the path template.
int format_from_extension(const std::string &path, int *format) {
  // The last dot counts, so "part.v2.msh" gives ".msh".
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos)
    return zorvan_push_error_message("no extension and no FORMAT given");
  const std::string extension = path.substr(dot);
  // Only the first four characters are compared here, so ".msh2" also selects Gmsh, while the
  // other extensions must match in full.
  if (strncasecmp(extension.c_str(), ".msh", 4) == 0)
    *format = format_gmsh;
  else if (is(extension.c_str(), ".vtk"))
    *format = format_vtk;
  else if (is(extension.c_str(), ".frd"))
    *format = format_frd;
  else
    return zorvan_push_error_message("unknown extension '%s' and no FORMAT given", extension.c_str());
  return 0;
}

int parse_dimensions(int *dimensions) {
  double value = 0;
  if (zorvan_parser_expression_in_string(&value) != 0)
    return -1;
  int truncated = 0;
  // Converting a non-finite or very large double to int is undefined behavior, so the message
  // prints 0 for those: a value of 4 is reported as '4', but 1e12 as '0'.
  if (zorvan_truncate_to_int(value, &truncated) != 0 || truncated < 1 || truncated > 3)
    return zorvan_push_error_message("mesh dimensions have to be either 1, 2 or 3, not '%d'",
                                     std::isfinite(value) && std::fabs(value) < 1e9 ? static_cast<int>(value) : 0);
  *dimensions = truncated;
  return 0;
}

// A READ request: the function receiving the data, defined now.
int add_read_request(std::vector<std::unique_ptr<node_data_t>> &requests, const std::string &name_in_file,
                     const std::string &function_name, int dimensions) {
  // The function is defined while the line is being parsed, so it exists before any data has been
  // read into it. The request keeps only a plain pointer to it.
  function_t *function = zorvan_define_function(function_name.c_str(), dimensions);
  if (function == nullptr)
    return -1;
  function->type = ZORVAN_FUNCTION_MESH_NODES;
  function->var_argument = zorvan_mesh.xyz_args;
  // The arguments are the module's shared xyz_args, and 0 marks them as not allocated for this
  // function.
  function->var_argument_allocated = 0;
  auto request = std::make_unique<node_data_t>();
  request->name_in_file = name_in_file;
  request->function = function;
  requests.push_back(std::move(request));
  return 0;
}

int parse_mesh(void) {
  std::string name;
  file_t *file = nullptr;
  int structured = 0, dimensions = 0, ordering = ordering_node;
  // Held on the heap because zorvan_define_mesh receives addresses inside this object. Moving the
  // unique_ptr into the mesh later leaves the object where it is, so those addresses stay valid.
  auto expressions = std::make_unique<mesh_line_expressions_t>();
  std::vector<std::unique_ptr<node_data_t>> requests;
  mesh_line_expressions_t &e = *expressions;

  static const char *const axis_keywords[9] = {"NCELLS_X", "NCELLS_Y", "NCELLS_Z", "LENGTH_X", "LENGTH_Y",
                                               "LENGTH_Z", "DELTA_X",  "DELTA_Y",  "DELTA_Z"};
  // Entry i is the destination of axis_keywords[i], so both arrays must keep the same order:
  // DELTA_Y is entry 7 and fills e.delta[1].
  expr_t *const axis_expressions[9] = {&e.ncells[0], &e.ncells[1], &e.ncells[2], &e.length[0], &e.length[1],
                                       &e.length[2], &e.delta[0],  &e.delta[1],  &e.delta[2]};

  const char *token;
  while ((token = zorvan_get_next_token(nullptr)) != nullptr) {
    if (is(token, "NAME")) {
      if (zorvan_parser_string(name) != 0)
        return -1;
    } else if (is(token, "FILE")) {
      if (zorvan_parser_file(&file) != 0)
        return -1;
      // An empty mode is settled as "r" first, which also makes the mode[0] test below valid.
      if (file->mode.empty())
        file->mode = "r";
      // Opening it to write would empty the mesh file before it is read.
      if (file->mode[0] != 'r')
        return zorvan_push_error_message("MESH reads file '%s', but it is opened to write (mode '%s'): give it "
                                         "MODE r or INPUT",
                                         file->name.c_str(), file->mode.c_str());
      // The last word on the line decides between a file and a structured mesh: FILE after
      // NCELLS_X reads the file, while NCELLS_X after FILE generates the grid.
      structured = 0;
    } else if (is(token, "FILE_PATH")) {
      if (zorvan_parser_file_path(&file, "r") != 0)
        return -1;
      structured = 0;
    } else if (is(token, "STRUCTURED")) {
      structured = 1;
    } else if (is(token, "DIMENSIONS")) {
      if (parse_dimensions(&dimensions) != 0)
        return -1;
    } else if (is(token, "ORDERING")) {
      static const char *const keywords[] = {"node", "unknown", ""};
      // Each value pairs with the keyword at the same position, so a new ordering has to be added
      // to both arrays.
      static const int values[] = {ordering_node, ordering_unknown};
      if (zorvan_parser_keywords_ints(keywords, values, &ordering) != 0)
        return -1;
    } else if (is(token, "SCALE")) {
      zorvan_destroy_expression(&e.scale);
      e.scale = expr_t{};
      if (zorvan_parser_expression(&e.scale) != 0)
        return -1;
    } else if (is(token, "OFFSET")) {
      // One OFFSET takes an expression for each entry of e.offset, in order, and replaces whatever
      // an earlier OFFSET left there.
      for (expr_t &offset : e.offset) {
        zorvan_destroy_expression(&offset);
        offset = expr_t{};
        if (zorvan_parser_expression(&offset) != 0)
          return -1;
      }
    } else if (int k = [&] {
                 // Gives the index of the matching axis keyword, or -1, in which case the k >= 0
                 // condition fails and the chain goes on to the READ words.
                 for (int i = 0; i < 9; i++)
                   if (is(token, axis_keywords[i]))
                     return i;
                 return -1;
               }();
               k >= 0) {
      zorvan_destroy_expression(axis_expressions[k]);
      *axis_expressions[k] = expr_t{};
      if (zorvan_parser_expression(axis_expressions[k]) != 0)
        return -1;
      // Any axis keyword implies STRUCTURED, so the word itself may be omitted.
      structured = 1;
    } else if (is(token, "READ_DATA") || is(token, "READ_SCALAR")) {
      // DIMENSIONS must come earlier on the line, because add_read_request defines the function at
      // once with that many arguments.
      if (dimensions == 0)
        return zorvan_push_error_message("MESH READ_DATA needs DIMENSIONS to be set");
      // Reads three words after the keyword: "READ_DATA temp AS T" stores the data called temp in
      // the file into function T.
      std::string name_in_file, as, function_name;
      if (zorvan_parser_string(name_in_file) != 0 || zorvan_parser_string(as) != 0)
        return -1;
      if (!is(as.c_str(), "AS"))
        return zorvan_push_error_message("expected AS instead of '%s'", as.c_str());
      if (zorvan_parser_string(function_name) != 0 ||
          add_read_request(requests, name_in_file, function_name, dimensions) != 0)
        return -1;
    } else if (is(token, "READ_FUNCTION")) {
      if (dimensions == 0)
        return zorvan_push_error_message("MESH READ_FUNCTION needs DIMENSIONS to be set");
      std::string function_name;
      // The same name serves for the data in the file and for the function, so no AS is expected.
      if (zorvan_parser_string(function_name) != 0 ||
          add_read_request(requests, function_name, function_name, dimensions) != 0)
        return -1;
    } else {
      return zorvan_push_error_message("unknown keyword '%s'", token);
    }
  }

  // Only the first mesh may go unnamed. It is then called "first", a name that MESH_MAIN and the
  // other lines can use.
  if (name.empty()) {
    if (!zorvan_mesh.meshes.empty())
      return zorvan_push_error_message("when defining multiples MESHes, a NAME is mandatory");
    name = "first";
  }
  if (file == nullptr && !structured)
    return zorvan_push_error_message("either FILE, FILE_PATH or STRUCTURED should be given to MESH");
  int format = format_none;
  // The format is derived from the path only for meshes that are read. A structured mesh keeps
  // format_none.
  if (!structured && format_from_extension(file->format, &format) != 0)
    return -1;

  // A structured mesh gets a null file even if FILE appeared earlier on the line.
  mesh_t *mesh = zorvan_define_mesh(name.c_str(), structured ? nullptr : file, dimensions, dimensions, 0, ordering,
                                    structured, &e.scale, e.offset, e.ncells, e.length, e.delta);
  if (mesh == nullptr)
    return -1;
  // The mesh takes over the expressions it was given pointers to. Without this they would be
  // destroyed when the function returns, leaving those pointers dangling.
  mesh->line_expressions = std::move(expressions);
  mesh->format = format;
  mesh->node_datas = std::move(requests);
  // Parsing only records the mesh. The work is left to the instruction, appended last so that it
  // refers to a completely filled record.
  zorvan_define_instruction(&zorvan_instruction_mesh, mesh);
  return 0;
}

int parse_mesh_main(void) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  // The mesh must already be defined, so MESH_MAIN has to follow the MESH line it names.
  mesh_t *mesh = zorvan_get_mesh_ptr(name.c_str());
  if (mesh == nullptr)
    return zorvan_push_error_message("unknown mesh '%s'", name.c_str());
  zorvan_mesh.main_mesh = mesh;
  return 0;
}

}  // namespace

// Returns 1 for an empty line or a first word that is not handled here, 0 when the line was parsed
// and -1 on error. Each branch turns any nonzero result into -1, so a failing keyword parser
// cannot be mistaken for an unrecognized line. Whole words are compared, so MESH does not capture
// MESH_POST and the order of the tests does not matter.
int zorvan_mesh_parse_line(char *line) {
  const char *token = zorvan_get_next_token(line);
  if (token == nullptr)
    return 1;
  if (is(token, "MESH"))
    return parse_mesh() == 0 ? 0 : -1;
  if (is(token, "MESH_MAIN"))
    return parse_mesh_main() == 0 ? 0 : -1;
  if (is(token, "MESH_POST"))
    return zorvan_mesh_parse_mesh_post() == 0 ? 0 : -1;
  if (is(token, "MESH_INTEGRATE"))
    return zorvan_mesh_parse_integrate() == 0 ? 0 : -1;
  if (is(token, "MESH_FILL_VECTOR"))
    return zorvan_mesh_parse_fill_vector() == 0 ? 0 : -1;
  if (is(token, "MESH_FIND_MINMAX"))
    return zorvan_mesh_parse_find_minmax() == 0 ? 0 : -1;
  if (is(token, "PHYSICAL_GROUP") || is(token, "PHYSICAL_ENTITY"))
    return zorvan_mesh_parse_physical_group() == 0 ? 0 : -1;
  if (is(token, "MATERIAL"))
    return zorvan_mesh_parse_material() == 0 ? 0 : -1;
  if (is(token, "PHYSICAL_PROPERTY"))
    return zorvan_mesh_parse_physical_property() == 0 ? 0 : -1;
  return 1;
}
