// Reader of legacy VTK ASCII files (versions up to 4.2) holding an
// unstructured grid, with the point data that the mesh's READ requests ask
// for (SCALARS, VECTORS, or arrays of a FIELD).
//
// Cell types and node orders are those of the VTK writer read backwards, so
// that every file the writer makes reads back as the same mesh. Counts and
// point indexes are checked before they are used: a damaged file gives one
// message naming the file and the line. The file carries no physical
// groups; its elements have none.
#include "mesh_file_reader.h"
#include "mesh_post.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class data_section { none, points, cells };

// The Gmsh type of a VTK cell type with n points, or 0 when there is none.
// The fixed types are the writer's own; the higher-order and Lagrange types
// of order one and two share their node order.
int gmsh_type_of(long long vtk_type, long long n) {
  for (int id = 1; id < MESH_ELEMENT_TYPES; id++)
    if (vtkfromgmsh_types[id] != 0 && vtkfromgmsh_types[id] == vtk_type)
      return id;
  struct family {
    int higher_order, lagrange;
    int by_nodes[4][2];  // {n, Gmsh type}
    const char *message;
  };
  static const family families[] = {
      {60, 68, {{2, ELEMENT_TYPE_LINE2}, {3, ELEMENT_TYPE_LINE3}}, "high-order lines are supported up to order two"},
      {61, 69, {{3, ELEMENT_TYPE_TRIANGLE3}, {6, ELEMENT_TYPE_TRIANGLE6}},
       "high-order triangles are supported up to order two"},
      {62, 70, {{4, ELEMENT_TYPE_QUADRANGLE4}, {8, ELEMENT_TYPE_QUADRANGLE8}, {9, ELEMENT_TYPE_QUADRANGLE9}},
       "high-order quadrangles are supported up to order two"},
      {64, 71, {{4, ELEMENT_TYPE_TETRAHEDRON4}, {10, ELEMENT_TYPE_TETRAHEDRON10}},
       "high-order tetrahedra are supported up to order two"},
      {67, 72, {{8, ELEMENT_TYPE_HEXAHEDRON8}, {20, ELEMENT_TYPE_HEXAHEDRON20}, {27, ELEMENT_TYPE_HEXAHEDRON27}},
       "high-order hexahedra are supported up to order two"},
      {65, 73, {{6, ELEMENT_TYPE_PRISM6}}, "high-order wedges are supported up to order one"},
      {66, 74, {{5, ELEMENT_TYPE_PYRAMID5}}, "high-order pyramids are supported up to order one"},
  };
  for (const family &f : families) {
    if (vtk_type != f.higher_order && vtk_type != f.lagrange)
      continue;
    for (const auto &entry : f.by_nodes)
      if (entry[0] != 0 && entry[0] == n)
        return entry[1];
    mesh_read_fail("%s", f.message);
  }
  mesh_read_fail("vtk elements of type '%lld' are not supported in this version :-(", vtk_type);
}

class vtk_reader {
 public:
  vtk_reader(mesh_t *mesh, text_cursor &in, const std::string &path)
      : mesh_(mesh), in_(in), path_(path), slots_(mesh) {}

  void read() {
    read_header();
    read_points();
    read_cells();
    read_cell_types();
    read_data();
  }

 private:
  // A number; a missing or malformed one fails with message.
  long long integer(const char *message) {
    long long value = 0;
    if (!mesh_parse_integer(in_.next_word(), value))
      mesh_read_fail("%s", message);
    return value;
  }
  double real(const char *message) {
    double value = 0;
    if (!mesh_parse_real(in_.next_word(), value))
      mesh_read_fail("%s", message);
    return value;
  }
  // A count of items of `words` words each: it cannot exceed what is left
  // of the file, which bounds every allocation by the file's size.
  int count(long long n, long long words, const char *what) {
    if (n < 0)
      mesh_read_fail("negative number of %s (%lld)", what, n);
    if (n > INT_MAX || static_cast<unsigned long long>(n) * static_cast<unsigned long long>(words) * 2 >
                           in_.remaining() + 2)
      mesh_read_fail("number of %s (%lld) does not fit in mesh file '%s'", what, n, path_.c_str());
    return static_cast<int>(n);
  }
  // The next line that begins with keyword; at the end of the file, fails
  // with message.
  std::string_view skip_to(const char *keyword, const char *message) {
    std::string_view text;
    while (in_.next_line(text))
      if (mesh_starts_with(text, keyword))
        return text;
    mesh_read_fail("%s", message);
  }
  // The words of a section line after its keyword.
  static std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && text_cursor::is_blank(line[pos]))
        pos++;
      const std::size_t start = pos;
      while (pos < line.size() && !text_cursor::is_blank(line[pos]))
        pos++;
      if (pos > start)
        words.push_back(line.substr(start, pos - start));
    }
    return words;
  }
  static bool real_type(std::string_view type) {
    return mesh_starts_with(type, "double") || mesh_starts_with(type, "float");
  }
  // A section line "KEYWORD n ...": its count, or fails with message.
  long long section_count(std::string_view line, const char *message) {
    const auto words = words_of(line);
    long long n = 0;
    if (words.size() < 2 || !mesh_parse_integer(words[1], n))
      mesh_read_fail("%s", message);
    return n;
  }

  void read_header();
  void read_points();
  void read_cells();
  void read_cell_types();
  void read_data();
  std::vector<std::string_view> array_header(std::string_view line, const char *message);
  void read_scalars(std::string_view line);
  void read_vectors(std::string_view line);
  void read_field(std::string_view line);
  void read_components(const std::string &name, int components, long long tuples, bool wanted);
  function_t *request(const std::string &name) const {
    function_t *found = nullptr;
    for (const auto &each : mesh_->node_datas)
      if (each->name_in_file == name)
        found = each->function;
    return found;
  }
  // The requests of component g (0-based) of an array of several:
  // name1, name2, ... or namex, namey, namez.
  function_t *component_request(const std::string &name, int g) const {
    function_t *found = request(name + std::to_string(g + 1));
    if (found == nullptr && g < 3)
      found = request(name + static_cast<char>('x' + g));
    return found;
  }

  mesh_t *mesh_;
  text_cursor &in_;
  const std::string &path_;
  element_node_slots slots_;
  std::vector<int> cell_list_;
  data_section section_ = data_section::none;
};

void vtk_reader::read_header() {
  std::string_view line;
  static const std::string_view signature = "# vtk DataFile Version ";
  if (!in_.next_line(line) || !mesh_starts_with(line, signature))
    mesh_read_fail("wrong VTK header");
  const auto version = words_of(line.substr(signature.size()));
  const std::size_t dot = version.empty() ? std::string_view::npos : version[0].find('.');
  long long major = 0, minor = 0;
  if (dot == std::string_view::npos || !mesh_parse_integer(version[0].substr(0, dot), major) ||
      !mesh_parse_integer(version[0].substr(dot + 1), minor))
    mesh_read_fail("wrong VTK header");
  // Version 5 lists cells as OFFSETS and CONNECTIVITY arrays instead.
  if (major >= 5)
    mesh_read_fail("VTK file '%s' is of version %lld.%lld, but only legacy versions up to 4.2 are read (cells as "
                   "counts and point lists): write it as version 4.2",
                   path_.c_str(), major, minor);
  if (!in_.next_line(line) || !in_.next_line(line))
    mesh_read_fail("wrong VTK header");
  if (!mesh_starts_with(line, "ASCII")) {
    const std::string shown(line.substr(0, 64));
    mesh_read_fail("only ASCII VTK files are supported, not '%s'", shown.c_str());
  }
  if (!mesh_starts_with(skip_to("DATASET", "expecting DATASET"), "DATASET UNSTRUCTURED_GRID"))
    mesh_read_fail("only UNSTRUCTURED_GRID data is supported in VTK");
}

void vtk_reader::read_points() {
  const auto words = words_of(skip_to("POINTS", "expecting POINTS"));
  long long n = 0;
  if (words.size() < 3 || !mesh_parse_integer(words[1], n))
    mesh_read_fail("expected POINTS");
  if (!real_type(words[2]))
    mesh_read_fail("either float or double data expected");
  const int n_nodes = count(n, 3, "points");
  if (n_nodes == 0)
    mesh_read_fail("no nodes found in mesh '%s'", path_.c_str());
  mesh_->node = new node_t[n_nodes]();
  mesh_->n_nodes = n_nodes;
  for (int i = 0; i < n_nodes; i++) {
    node_t *node = &mesh_->node[i];
    node->tag = i + 1;
    node->index = i;
    for (double &x : node->x)
      x = real("error reading file");
    if (mesh_->degrees_of_freedom > 0)
      node->phi = static_cast<double *>(std::calloc(mesh_->degrees_of_freedom, sizeof(double)));
  }
}

// The cell list, checked as a whole: every cell's count and point indexes
// lie within the declared size and the point count.
void vtk_reader::read_cells() {
  const std::string_view line = skip_to("CELLS", "expecting CELLS");
  const auto words = words_of(line);
  long long n = 0, size = 0;
  if (words.size() < 3 || !mesh_parse_integer(words[1], n) || !mesh_parse_integer(words[2], size))
    mesh_read_fail("expected CELLS");
  const int n_cells = count(n, 4, "cells");
  if (n_cells == 0)
    mesh_read_fail("no elements found in mesh file '%s'", path_.c_str());
  const int list_size = count(size, 1, "CELLS entries");
  if (list_size < 2LL * n_cells)
    mesh_read_fail("CELLS list of %d entries is too short for %d cells", list_size, n_cells);
  cell_list_.resize(static_cast<std::size_t>(list_size));
  for (int &entry : cell_list_) {
    const long long value = integer("run out of CELLS data");
    if (value < 0 || value > INT_MAX)
      mesh_read_fail("invalid CELLS entry %lld", value);
    entry = static_cast<int>(value);
  }
  std::size_t at = 0;
  for (int i = 0; i < n_cells; i++) {
    if (at >= cell_list_.size())
      mesh_read_fail("CELLS list of %d entries ends before CELL %d", list_size, i);
    const std::size_t points = static_cast<std::size_t>(cell_list_[at]);
    if (points == 0 || points > cell_list_.size() - at - 1)
      mesh_read_fail("CELL %d gives %zu points, more than its CELLS list holds", i, points);
    for (std::size_t k = at + 1; k <= at + points; k++)
      if (cell_list_[k] >= mesh_->n_nodes)
        mesh_read_fail("CELL %d refers to point %d, but there are %d points (0 to %d)", i, cell_list_[k],
                       mesh_->n_nodes, mesh_->n_nodes - 1);
    at += points + 1;
  }
  if (at != cell_list_.size())
    mesh_read_fail("CELLS list holds %d entries, but its %d cells use %zu", list_size, n_cells, at);
  mesh_->element = new element_t[n_cells]();
  mesh_->n_elements = n_cells;
}

void vtk_reader::read_cell_types() {
  const long long n = section_count(skip_to("CELL_TYPES", "expecting CELL_TYPES"), "expected CELL_TYPES");
  if (n != mesh_->n_elements)
    mesh_read_fail("CELL has %d and CELL_TYPES has %lld", mesh_->n_elements, n);
  std::size_t at = 0;
  for (int i = 0; i < mesh_->n_elements; i++) {
    const int points = cell_list_[at];
    const int id = gmsh_type_of(integer("run out of CELLS data"), points);
    const element_type_t *type = &zorvan_mesh.element_type[id];
    if (type->nodes == 0)
      mesh_read_fail("elements of type '%s' are not supported in this version :-(",
                     type->name != nullptr ? type->name : "?");
    if (points != type->nodes)
      mesh_read_fail("CELL %d gives %d nodes but type '%s' has %d nodes", i, points, type->name, type->nodes);
    element_t *element = &mesh_->element[i];
    if (mesh_create_element_on(element, i, i + 1, id, nullptr, slots_.take(type->nodes)) != 0)
      mesh_read_fail();
    // Entry k of the list is the node the writer put at VTK position k.
    const int *order = mesh_vtk_node_order(id);
    for (int k = 0; k < points; k++)
      element->node[order != nullptr ? order[k] : k] = &mesh_->node[cell_list_[at + 1 + k]];
    at += static_cast<std::size_t>(points) + 1;
  }
  std::vector<int>().swap(cell_list_);
}

// The sections after the grid; each array is read into the requests that
// name it, or passed over.
void vtk_reader::read_data() {
  std::string_view line;
  while (in_.next_line(line)) {
    if (mesh_starts_with(line, "POINT_DATA")) {
      const long long n = section_count(line, "expecting POINT_DATA");
      if (n != mesh_->n_nodes)
        mesh_read_fail("expecting %d POINT_DATA instead of %lld", mesh_->n_nodes, n);
      section_ = data_section::points;
    } else if (mesh_starts_with(line, "CELL_DATA")) {
      section_ = data_section::cells;
    } else if (section_ != data_section::points) {
      continue;  // cell data is not read, and lines before any section are not data
    } else if (mesh_starts_with(line, "SCALARS")) {
      read_scalars(line);
    } else if (mesh_starts_with(line, "VECTORS")) {
      read_vectors(line);
    } else if (mesh_starts_with(line, "FIELD")) {
      read_field(line);
    }
  }
}

// The words of a "KEYWORD name type ..." line of a data array.
std::vector<std::string_view> vtk_reader::array_header(std::string_view line, const char *message) {
  auto words = words_of(line);
  if (words.size() < 3)
    mesh_read_fail("%s", message);
  if (!real_type(words[2]))
    mesh_read_fail("either float or double data expected");
  return words;
}

void vtk_reader::read_scalars(std::string_view line) {
  const auto words = array_header(line, "expected SCALARS");
  const std::string name(words[1]);
  function_t *function = request(name);
  if (function == nullptr)
    return;
  long long components = 1;
  if (words.size() >= 4 && (!mesh_parse_integer(words[3], components) || components != 1))
    mesh_read_fail("SCALARS '%s' has %.*s components: only one is read", name.c_str(),
                   static_cast<int>(std::min<std::size_t>(words[3].size(), 20)), words[3].data());
  skip_to("LOOKUP_TABLE", "expecting LOOKUP_TABLE");
  std::unique_ptr<double[]> data = mesh_new_node_data(mesh_, function);
  for (int i = 0; i < mesh_->n_nodes; i++)
    data[i] = real("ran out of SCALARS data");
  mesh_bind_node_data(mesh_, function, std::move(data));
}

void vtk_reader::read_vectors(std::string_view line) {
  const std::string name(array_header(line, "expected VECTORS")[1]);
  bool wanted = false;
  for (int g = 0; g < 3; g++)
    wanted = wanted || component_request(name, g) != nullptr;
  if (wanted)
    read_components(name, 3, mesh_->n_nodes, true);
}

// "FIELD name n", then n arrays "name components tuples type" with their
// values. An array of point values is read like SCALARS (one component) or
// VECTORS (several); every other is passed over.
void vtk_reader::read_field(std::string_view line) {
  const auto words = words_of(line);
  long long arrays = 0;
  if (words.size() < 3 || !mesh_parse_integer(words[2], arrays))
    mesh_read_fail("expected FIELD");
  for (long long a = count(arrays, 4, "FIELD arrays"); a > 0; a--) {
    const std::string name(in_.next_word());
    const long long components = integer("expected FIELD array");
    const long long tuples = integer("expected FIELD array");
    const std::string_view type = in_.next_word();
    if (components < 1 || tuples < 0 ||
        (static_cast<double>(components) * static_cast<double>(tuples) * 2 > static_cast<double>(in_.remaining()) + 2))
      mesh_read_fail("FIELD array '%s' of %lld components and %lld tuples does not fit in mesh file '%s'",
                     name.c_str(), components, tuples, path_.c_str());
    bool wanted = false;
    if (tuples == mesh_->n_nodes && components == 1)
      wanted = request(name) != nullptr;
    for (int g = 0; tuples == mesh_->n_nodes && components > 1 && g < components; g++)
      wanted = wanted || component_request(name, g) != nullptr;
    if (wanted && !real_type(type))
      mesh_read_fail("either float or double data expected");
    read_components(name, static_cast<int>(components), tuples, wanted);
  }
}

// tuples records of components values each; with wanted, each component
// that a request names goes into its function.
void vtk_reader::read_components(const std::string &name, int components, long long tuples, bool wanted) {
  const char *message = "ran out of VECTORS data";
  if (!wanted) {
    for (long long k = 0; k < tuples * components; k++)
      real(message);
    return;
  }
  std::vector<function_t *> functions(static_cast<std::size_t>(components));
  std::vector<std::unique_ptr<double[]>> data(static_cast<std::size_t>(components));
  for (int g = 0; g < components; g++) {
    functions[g] = components == 1 ? request(name) : component_request(name, g);
    if (functions[g] != nullptr)
      data[g] = mesh_new_node_data(mesh_, functions[g]);
  }
  for (int i = 0; i < mesh_->n_nodes; i++)
    for (int g = 0; g < components; g++) {
      const double value = real(message);
      if (data[g] != nullptr)
        data[g][i] = value;
    }
  for (int g = 0; g < components; g++)
    if (functions[g] != nullptr)
      mesh_bind_node_data(mesh_, functions[g], std::move(data[g]));
}

}  // namespace

int mesh_vtk_readmesh(mesh_t *mesh) {
  return mesh_read_file(mesh, [mesh](text_cursor &in, const std::string &path) { vtk_reader(mesh, in, path).read(); });
}
