// MESH_POST: a mesh and functions over it written to a Gmsh 2.2 ASCII
// post-processing file or a legacy VTK ASCII file, once per step.
//
// The format is chosen once at parse time and fixes four writer operations
// held in the record; the instruction only drives them.
#pragma once

#include "mesh.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

inline constexpr int mesh_post_centering_default = 0;  // treated as nodes
inline constexpr int mesh_post_centering_nodes = 1;
inline constexpr int mesh_post_centering_cells = 2;

// One function, expression or VECTOR triple of a MESH_POST line.
struct mesh_post_item_t {
  int centering = mesh_post_centering_default;
  function_t *function = nullptr;  // scalar item; null for a VECTOR item
  function_t **vector = nullptr;   // VECTOR item: three functions (points into vector_storage)
  mesh_post_item_t *next = nullptr;

  // Functions built from expressions (not in the function table) belong to
  // the item.
  function_t *vector_storage[3] = {nullptr, nullptr, nullptr};
  std::vector<std::unique_ptr<function_t>> anonymous;
};

struct mesh_post_t {
  mesh_t *mesh = nullptr;
  file_t *file = nullptr;
  int no_mesh = 0;
  int format = format_none;
  int no_physical_names = 0;
  int centering = mesh_post_centering_default;

  int (*write_header)(FILE *stream) = nullptr;
  int (*write_mesh)(mesh_t *mesh, int no_physical_names, FILE *stream) = nullptr;
  int (*write_scalar)(mesh_post_t *post, function_t *function, int centering) = nullptr;
  int (*write_vector)(mesh_post_t *post, function_t **function, int centering) = nullptr;

  // The VTK section headers of the file this record writes. The file's own
  // state (mesh_post_file_state) is what the writer goes by, since several
  // MESH_POST lines may write one file; these mirror it after each write.
  int point_data_written = 0;
  int cell_data_written = 0;

  mesh_post_item_t *items = nullptr;
  mesh_post_t *next = nullptr;

  // Storage of the item list linked through `items`.
  std::vector<std::unique_ptr<mesh_post_item_t>> item_storage;
};

// What has been written to one output file since its stream was begun:
// header and mesh, and for VTK which data sections exist. Kept per file, not
// per record and not by stream position (a pipe or a terminal has none).
struct mesh_post_file_state_t {
  FILE *stream = nullptr;  // the stream this state describes
  std::string path;
  int header_written = 0;
  int point_data_written = 0;
  int cell_data_written = 0;
  // The section open at the end of the file (0 none, else a centering) and
  // where its header starts, so that a block of the other section can be
  // put in front of it.
  int tail_section = 0;
  long tail_offset = -1;
};

mesh_post_file_state_t *mesh_post_file_state(file_t *file);

// The MESH_POST line, with the tokenizer after the keyword: 0 or -1.
int zorvan_mesh_parse_mesh_post(void);
// The instruction (argument: the record): 0, or -1 with a message.
int zorvan_instruction_mesh_post(void *argument);

// Gmsh 2.2 ASCII writer (gmsh_writer.cpp).
int mesh_gmsh_write_header(FILE *stream);
int mesh_gmsh_write_mesh(mesh_t *mesh, int no_physical_names, FILE *stream);
int mesh_gmsh_write_scalar(mesh_post_t *post, function_t *function, int centering);
int mesh_gmsh_write_vector(mesh_post_t *post, function_t **function, int centering);

// Legacy VTK ASCII writer (vtk_writer.cpp).
int mesh_vtk_write_header(FILE *stream);
int mesh_vtk_write_mesh(mesh_t *mesh, int no_physical_names, FILE *stream);
int mesh_vtk_write_structured_mesh(mesh_t *mesh, FILE *stream);
int mesh_vtk_write_unstructured_mesh(mesh_t *mesh, FILE *stream);
int mesh_vtk_write_scalar(mesh_post_t *post, function_t *function, int centering);
int mesh_vtk_write_vector(mesh_post_t *post, function_t **function, int centering);

// VTK cell type per Gmsh element type, and the VTK node order of the types
// whose order differs from Gmsh's: entry k is the Gmsh local node written
// at VTK position k. Shared with the VTK reader.
extern const int vtkfromgmsh_types[MESH_ELEMENT_TYPES];
extern const int hexa20fromgmsh[20];
extern const int hexa27fromgmsh[27];
extern const int tet10fromgmsh[10];
extern const int prism6fromgmsh[6];
extern const int prism15fromgmsh[15];
// The VTK node order of a Gmsh type, or null when it is Gmsh's own.
const int *mesh_vtk_node_order(int gmsh_type);

// Helpers shared by the writers (mesh_post.cpp).

// Appends the shortest text that reads back as exactly the same double.
void mesh_post_append_double(std::string &out, double value);
void mesh_post_append_int(std::string &out, int value);
// Writes the text to the stream and flushes it; a short write or a stream
// error is an error ("cannot write ...").
int mesh_post_write_text(FILE *stream, const std::string &text);

// Time labels of the data blocks: the static step in a static-only run,
// else t and the transient step. 0, or -1 with a message.
int mesh_post_time_labels(double *time, int *step);

// The mesh a block is written over: the record's, else the function's.
mesh_t *mesh_post_block_mesh(mesh_post_t *post, function_t *function);

// The values of a function at the nodes (in node order) or at the cells (in
// cell order) of the mesh: copied when the function holds data at exactly
// those nodes or cells, evaluated otherwise. 0, or -1 with a message.
int mesh_post_node_values(mesh_t *mesh, function_t *function, std::vector<double> &values);
int mesh_post_cell_values(mesh_t *mesh, function_t *function, std::vector<double> &values);
// Builds the cells of the mesh when it has none. 0, or -1.
int mesh_post_ensure_cells(mesh_t *mesh);
