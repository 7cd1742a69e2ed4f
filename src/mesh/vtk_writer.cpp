// The legacy VTK ASCII writer (version 2.0): a structured mesh as a
// rectilinear grid, any other as an unstructured grid of its bulk elements,
// and the data in one POINT_DATA and one CELL_DATA section per file.
//
// Items arrive in input order, step after step. A block goes at the end of
// the file when its section is the last one; a block of the earlier section
// is put back into it by rewriting the last section behind it, which needs a
// stream that can seek (a pipe cannot: that is an error, never a block in
// the wrong section).
#include "mesh_post.h"

#include <cassert>

const int vtkfromgmsh_types[MESH_ELEMENT_TYPES] = {
    0,   // undefined
    3,   // line2: line
    5,   // triang3: triangle
    9,   // quad4: quad
    10,  // tet4: tetra
    12,  // hexa8: hexahedron
    13,  // prism6: wedge
    14,  // pyramid5: pyramid
    21,  // line3: quadratic edge
    22,  // triang6: quadratic triangle
    28,  // quad9: biquadratic quad
    24,  // tet10: quadratic tetra
    29,  // hexa27: triquadratic hexahedron
    0,   // prism18: none
    0,   // pyramid14: none
    1,   // point: vertex
    23,  // quad8: quadratic quad
    25,  // hexa20: quadratic hexahedron
    26,  // prism15: quadratic wedge
};

const int hexa20fromgmsh[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 9, 16, 18, 19, 17, 10, 12, 14, 15};
const int hexa27fromgmsh[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  11, 13, 9,  16, 18,
                                19, 17, 10, 12, 14, 15, 22, 23, 21, 24, 20, 25, 26};
// VTK numbers the edges of the top and bottom faces before the vertical
// ones; Gmsh goes vertex by vertex.
const int tet10fromgmsh[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};
// A VTK wedge's first triangle turns the other way round (its normal points
// away from the second): Gmsh's vertices 1 and 2, and 4 and 5, swap places,
// and the edge nodes follow their vertices.
const int prism6fromgmsh[6] = {0, 2, 1, 3, 5, 4};
const int prism15fromgmsh[15] = {0, 2, 1, 3, 5, 4, 7, 9, 6, 13, 14, 12, 8, 11, 10};

const int *mesh_vtk_node_order(int gmsh_type) {
  switch (gmsh_type) {
    case ELEMENT_TYPE_HEXAHEDRON20: return hexa20fromgmsh;
    case ELEMENT_TYPE_HEXAHEDRON27: return hexa27fromgmsh;
    case ELEMENT_TYPE_TETRAHEDRON10: return tet10fromgmsh;
    case ELEMENT_TYPE_PRISM6: return prism6fromgmsh;
    case ELEMENT_TYPE_PRISM15: return prism15fromgmsh;
    default: return nullptr;
  }
}

namespace {

bool is_cell(const mesh_t *mesh, const element_t &element) {
  return element.type != nullptr && element.type->dim == mesh->bulk_dimensions;
}

// The cells a VTK file of this mesh holds: the grid's, or the bulk elements.
int vtk_cell_count(const mesh_t *mesh) {
  if (mesh->structured) {
    const int d = mesh->bulk_dimensions;
    return mesh->ncells_x * (d >= 2 ? mesh->ncells_y : 1) * (d >= 3 ? mesh->ncells_z : 1);
  }
  int n = 0;
  for (int e = 0; e < mesh->n_elements; e++)
    n += is_cell(mesh, mesh->element[e]);
  return n;
}

void append_axis(std::string &out, const char *label, int n, const double *coordinates) {
  out += label;
  out += ' ';
  mesh_post_append_int(out, n);
  out += " double\n";
  for (int i = 0; i < n; i++) {
    mesh_post_append_double(out, coordinates != nullptr ? coordinates[i] : 0.0);
    out += ' ';
  }
  out += '\n';
}

// Point indexes are tags minus one, so the tags must be 1..n in order.
// Checked before anything is written.
int check_sorted_nodes(const mesh_t *mesh) {
  for (int i = 0; i < mesh->n_nodes; i++)
    if (mesh->node[i].tag != i + 1)
      return zorvan_push_error_message("VTK output needs sorted nodes");
  return 0;
}

int check_cell_types(const mesh_t *mesh) {
  for (int e = 0; e < mesh->n_elements; e++) {
    const element_t &element = mesh->element[e];
    if (is_cell(mesh, element) && (element.node == nullptr || vtkfromgmsh_types[element.type->id] == 0))
      return zorvan_push_error_message("element %d of type %s cannot be written in VTK format", element.tag,
                                       element.type->name != nullptr ? element.type->name : "?");
  }
  return 0;
}

// A data name is one word in this format: blanks, control characters and
// "%" are written as %XX, which VTK's reader decodes.
void append_name(std::string &out, const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if (c <= ' ' || c == '%' || c >= 127) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

const char *section_keyword(int section) { return section == mesh_post_centering_cells ? "CELL_DATA" : "POINT_DATA"; }

int section_count(mesh_t *mesh, int section) {
  return section == mesh_post_centering_cells ? mesh->n_cells : mesh->n_nodes;
}

// The text of the file from offset to its end, read through a second
// stream: the writer's own is write-only, and keeping the last section in
// memory would hold every step of a long transient run.
int read_tail(const std::string &path, long offset, std::string &text) {
  FILE *in = std::fopen(path.c_str(), "r");
  if (in == nullptr || std::fseek(in, offset, SEEK_SET) != 0) {
    if (in != nullptr)
      std::fclose(in);
    return zorvan_push_error_message("cannot read back file '%s' to reorder its data sections", path.c_str());
  }
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    text.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed)
    return zorvan_push_error_message("cannot read back file '%s' to reorder its data sections", path.c_str());
  return 0;
}

// Puts one block (its SCALARS or VECTORS line and values) into the section
// of its centering, writing that section's header the first time.
int write_block_in_section(mesh_post_t *post, mesh_t *mesh, int section, const std::string &block) {
  FILE *stream = post->file->pointer;
  mesh_post_file_state_t &state = *mesh_post_file_state(post->file);
  int &section_written = section == mesh_post_centering_cells ? state.cell_data_written : state.point_data_written;

  if (state.tail_section == section) {
    if (mesh_post_write_text(stream, block) != 0)
      return -1;
  } else if (!section_written) {
    std::string text = section_keyword(section);
    text += ' ';
    mesh_post_append_int(text, section_count(mesh, section));
    text += '\n';
    text += block;
    state.tail_offset = std::ftell(stream);
    state.tail_section = section;
    section_written = 1;
    if (mesh_post_write_text(stream, text) != 0)
      return -1;
  } else {
    // The block belongs to the section in front of the last one: it goes
    // where the last section begins, and the last section after it.
    std::string tail;
    if (state.tail_offset < 0 || post->file->path.empty() || std::fseek(stream, 0, SEEK_CUR) != 0)
      return zorvan_push_error_message(
          "cannot put %s data after the %s section on a stream that cannot seek (write node and cell data "
          "to separate files)",
          section == mesh_post_centering_cells ? "cell" : "node", section_keyword(state.tail_section));
    // The stream may write a temporary file that becomes the path later.
    const std::string &written = post->file->temporary_path.empty() ? post->file->path : post->file->temporary_path;
    if (read_tail(written, state.tail_offset, tail) != 0)
      return -1;
    if (std::fseek(stream, state.tail_offset, SEEK_SET) != 0)
      return zorvan_push_error_message("cannot seek in file '%s'", post->file->path.c_str());
    if (mesh_post_write_text(stream, block) != 0)
      return -1;
    state.tail_offset = std::ftell(stream);
    if (mesh_post_write_text(stream, tail) != 0)
      return -1;
  }
  post->point_data_written = state.point_data_written;
  post->cell_data_written = state.cell_data_written;
  return 0;
}

int check_counts(mesh_post_t *post, mesh_t *mesh, int section) {
  if (section != mesh_post_centering_cells)
    return 0;
  const int cells = vtk_cell_count(mesh);
  if (mesh->n_cells != cells)
    return zorvan_push_error_message("mesh '%s' has %d cells but its VTK grid %d", zorvan_mesh_label(mesh), mesh->n_cells, cells);
  (void)post;
  return 0;
}

int write_data(mesh_post_t *post, function_t *const *functions, int components, int centering) {
  mesh_t *mesh = mesh_post_block_mesh(post, functions[0]);
  if (mesh == nullptr)
    return zorvan_push_error_message("function '%s' is not over a mesh", functions[0]->name.c_str());
  const int section = centering == mesh_post_centering_cells ? mesh_post_centering_cells : mesh_post_centering_nodes;
  if (section == mesh_post_centering_cells && mesh_post_ensure_cells(mesh) != 0)
    return -1;
  if (check_counts(post, mesh, section) != 0)
    return -1;

  std::vector<double> values[3];
  for (int g = 0; g < components; g++) {
    const int status = section == mesh_post_centering_cells ? mesh_post_cell_values(mesh, functions[g], values[g])
                                                            : mesh_post_node_values(mesh, functions[g], values[g]);
    if (status != 0)
      return -1;
  }

  std::string name = functions[0]->name;
  for (int g = 1; g < components; g++)
    name += "_" + functions[g]->name;
  std::string block = components == 1 ? "SCALARS " : "VECTORS ";
  append_name(block, name);
  block += components == 1 ? " double\nLOOKUP_TABLE default\n" : " double\n";
  for (std::size_t i = 0; i < values[0].size(); i++) {
    for (int g = 0; g < components; g++) {
      if (g > 0)
        block += ' ';
      mesh_post_append_double(block, values[g][i]);
    }
    block += '\n';
  }
  return write_block_in_section(post, mesh, section, block);
}

}  // namespace

int mesh_vtk_write_header(FILE *stream) {
  return mesh_post_write_text(stream, "# vtk DataFile Version 2.0\nzorvan vtk output\nASCII\n");
}

int mesh_vtk_write_mesh(mesh_t *mesh, int no_physical_names, FILE *stream) {
  (void)no_physical_names;
  return mesh->structured ? mesh_vtk_write_structured_mesh(mesh, stream) : mesh_vtk_write_unstructured_mesh(mesh, stream);
}

int mesh_vtk_write_structured_mesh(mesh_t *mesh, FILE *stream) {
  assert(mesh->structured != 0);
  const int d = mesh->bulk_dimensions;
  const int n[3] = {mesh->ncells_x + 1, d >= 2 ? mesh->ncells_y + 1 : 1, d >= 3 ? mesh->ncells_z + 1 : 1};
  std::string out = "DATASET RECTILINEAR_GRID\nDIMENSIONS ";
  for (int a = 0; a < 3; a++) {
    mesh_post_append_int(out, n[a]);
    out += a < 2 ? ' ' : '\n';
  }
  static const char *const labels[3] = {"X_COORDINATES", "Y_COORDINATES", "Z_COORDINATES"};
  // An axis the grid does not have holds its one coordinate, 0 unless an
  // OFFSET moved the grid along it.
  for (int a = 0; a < 3; a++)
    append_axis(out, labels[a], n[a], mesh->structured_node_coord[a]);
  return mesh_post_write_text(stream, out);
}

int mesh_vtk_write_unstructured_mesh(mesh_t *mesh, FILE *stream) {
  assert(mesh->structured == 0);
  if (check_sorted_nodes(mesh) != 0 || check_cell_types(mesh) != 0)
    return -1;

  std::string out = "DATASET UNSTRUCTURED_GRID\nPOINTS ";
  mesh_post_append_int(out, mesh->n_nodes);
  out += " double\n";
  for (int i = 0; i < mesh->n_nodes; i++) {
    for (int m = 0; m < 3; m++) {
      if (m > 0)
        out += ' ';
      mesh_post_append_double(out, mesh->node[i].x[m]);
    }
    out += '\n';
  }

  int cells = 0, list_size = 0;
  for (int e = 0; e < mesh->n_elements; e++)
    if (is_cell(mesh, mesh->element[e])) {
      cells++;
      list_size += mesh->element[e].type->nodes + 1;
    }
  out += "\nCELLS ";
  mesh_post_append_int(out, cells);
  out += ' ';
  mesh_post_append_int(out, list_size);
  out += '\n';
  for (int e = 0; e < mesh->n_elements; e++) {
    const element_t &element = mesh->element[e];
    if (!is_cell(mesh, element))
      continue;
    const int *order = mesh_vtk_node_order(element.type->id);
    mesh_post_append_int(out, element.type->nodes);
    out += ' ';
    for (int k = 0; k < element.type->nodes; k++) {
      out += ' ';
      mesh_post_append_int(out, element.node[order != nullptr ? order[k] : k]->tag - 1);
    }
    out += '\n';
  }
  out += "\nCELL_TYPES ";
  mesh_post_append_int(out, cells);
  out += '\n';
  for (int e = 0; e < mesh->n_elements; e++)
    if (is_cell(mesh, mesh->element[e])) {
      mesh_post_append_int(out, vtkfromgmsh_types[mesh->element[e].type->id]);
      out += '\n';
    }
  return mesh_post_write_text(stream, out);
}

int mesh_vtk_write_scalar(mesh_post_t *post, function_t *function, int centering) {
  return write_data(post, &function, 1, centering);
}

int mesh_vtk_write_vector(mesh_post_t *post, function_t **function, int centering) {
  return write_data(post, function, 3, centering);
}
