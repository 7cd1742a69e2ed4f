// The mesh module's records: the module state, meshes, nodes, elements, the
// element-type table with its Gauss rules, and the finite-element kernels
// that work on them.
//
// Local node order is Gmsh's everywhere. Node and element positions are
// 0-based; tags are the numbers of the mesh file.
#pragma once

#include "zorvan.h"

#include <gsl/gsl_matrix.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct element_t;
struct element_type_t;
struct mesh_t;
struct node_t;
struct cell_t;
struct file_t;
struct physical_entity_t;
struct geometrical_entity_t;
struct material_t;
struct physical_property_t;
struct node_data_t;
struct mesh_post_t;
struct mesh_integrate_t;
struct mesh_fill_vector_t;
struct mesh_find_minmax_t;
struct kdtree;

// Drops what the property interpolator remembers about a material or a
// property that is being destroyed (interpolate_property.cpp).
void mesh_property_cache_forget(const void *record);

// ---------------------------------------------------------------------------
// Element-type table
// ---------------------------------------------------------------------------

// Rows of the table are addressed by Gmsh element-type number.
enum mesh_element_type_id : int {
  ELEMENT_TYPE_UNDEFINED = 0,
  ELEMENT_TYPE_LINE2 = 1,
  ELEMENT_TYPE_TRIANGLE3 = 2,
  ELEMENT_TYPE_QUADRANGLE4 = 3,
  ELEMENT_TYPE_TETRAHEDRON4 = 4,
  ELEMENT_TYPE_HEXAHEDRON8 = 5,
  ELEMENT_TYPE_PRISM6 = 6,
  ELEMENT_TYPE_PYRAMID5 = 7,
  ELEMENT_TYPE_LINE3 = 8,
  ELEMENT_TYPE_TRIANGLE6 = 9,
  ELEMENT_TYPE_QUADRANGLE9 = 10,
  ELEMENT_TYPE_TETRAHEDRON10 = 11,
  ELEMENT_TYPE_HEXAHEDRON27 = 12,
  ELEMENT_TYPE_PRISM18 = 13,
  ELEMENT_TYPE_PYRAMID14 = 14,
  ELEMENT_TYPE_POINT1 = 15,
  ELEMENT_TYPE_QUADRANGLE8 = 16,
  ELEMENT_TYPE_HEXAHEDRON20 = 17,
  ELEMENT_TYPE_PRISM15 = 18,
};
inline constexpr int MESH_ELEMENT_TYPES = 19;

// Index of the rules of every type. The load rule exists only for the
// second-order lines and surfaces (n_points 0 elsewhere): loads on their
// faces are integrated with it, exactly for a quadratic load on a quadratic
// face, while volumes keep the full rule. The mass rule exists only for the
// second-order types whose full rule is too weak for it (n_points 0
// elsewhere, where the full rule serves): it integrates the product of two
// shape functions exactly, and on lines and surfaces that product times a
// coordinate too (the radius of an axisymmetric problem), so that mass and
// capacity matrices are positive definite and exact on straight elements.
inline constexpr int integration_full = 0;
inline constexpr int integration_reduced = 1;
inline constexpr int integration_load = 2;
inline constexpr int integration_mass = 3;
inline constexpr int integration_rules = 4;

// No type has more nodes or full-rule points than these.
inline constexpr int MESH_MAX_NODES_PER_ELEMENT = 27;
inline constexpr int MESH_MAX_GAUSS_POINTS = 27;

// One Gauss rule of one type. D is the type's dimension, or 1 for the point.
struct gauss_t {
  int n_points = 0;               // V
  double *w = nullptr;            // V weights
  double **r = nullptr;           // V arrays of D reference coordinates
  double **h = nullptr;           // h[q][j]: shape function j at point q
  gsl_matrix **dhdr = nullptr;    // V matrices nodes x D: dh_j/dr_m at point q
  gsl_matrix *extrap = nullptr;   // V x V: Gauss values to local nodes 0..V-1, or null
};

// One entry of the list of vertices a high-order node lies between.
struct node_parent_t {
  int index = 0;
  node_parent_t *next = nullptr;
};

struct element_type_t {
  char *name = nullptr;
  int id = 0;
  int dim = 0;
  int order = 0;
  int nodes = 0;  // 0: type not supported
  int first_order_nodes = 0;
  int faces = 0;
  int nodes_per_face = 0;
  double *barycenter = nullptr;
  double **node_coords = nullptr;
  node_parent_t **node_parents = nullptr;

  double (*h)(int j, const double *r) = nullptr;
  double (*dhdr)(int j, int m, const double *r) = nullptr;
  int (*point_in_element)(element_t *element, const double *x) = nullptr;
  double (*element_volume)(element_t *element) = nullptr;

  gauss_t gauss[integration_rules];
};

// ---------------------------------------------------------------------------
// Nodes and elements
// ---------------------------------------------------------------------------

struct element_list_t {
  element_t *element = nullptr;
  element_list_t *next = nullptr;
};

struct node_t {
  int tag = 0;
  int index = 0;
  double x[3] = {0, 0, 0};
  int *index_dof = nullptr;
  double *phi = nullptr;
  gsl_matrix *dphidx = nullptr;
  gsl_matrix *delta_dphidx = nullptr;
  double *stress = nullptr;
  element_list_t *associated_elements = nullptr;
};

// Storage behind an element's per-Gauss-point caches (kernels.cpp).
struct mesh_gauss_cache_t;

struct element_t {
  int index = 0;
  int tag = 0;
  double quality = 0;  // 0: not computed yet
  double volume = 0;   // 0: not computed yet
  double weight = 0;
  // Second-order elements: 1 when a side is curved (a high-order node off
  // the mean of its parents), 0 when not, -1 until the point test asks.
  int curved = -1;

  // Per point of the full rule; entries are null until computed, and the
  // kernels own them (callers read, never write or free them). w, x and
  // dhdx live in the element's cache block. H and B are built on request in
  // storage shared by all elements (one matrix per Gauss point index): an
  // element's H[q] or B[q] stays valid until another element asks for H or
  // B at the same point, which resets the pointer to null. Assembly uses one
  // element at a time, and the caches of a ten-node tetrahedron would
  // otherwise outweigh the sparse matrix. dxdr and drdx exist only once
  // asked for by their own kernels.
  //
  // The plugin's arrays (dphidx_gauss, V entries; dphidx_node and
  // property_node, one per node) are allocated with calloc, their matrices
  // with gsl_matrix_alloc and their rows with calloc; mesh_free_element
  // releases them.
  double *w = nullptr;
  double **x = nullptr;
  int *l = nullptr;
  gsl_matrix **H = nullptr;
  gsl_matrix **B = nullptr;
  gsl_matrix **dxdr = nullptr;
  gsl_matrix **drdx = nullptr;
  gsl_matrix **dhdx = nullptr;
  gsl_matrix **dphidx_gauss = nullptr;
  gsl_matrix **dphidx_node = nullptr;
  double **property_node = nullptr;

  element_type_t *type = nullptr;
  physical_entity_t *physical_entity = nullptr;
  node_t **node = nullptr;
  cell_t *cell = nullptr;

  mesh_gauss_cache_t *gauss_cache = nullptr;
};

// ---------------------------------------------------------------------------
// Meshes and the module state
// ---------------------------------------------------------------------------

inline constexpr int format_none = 0;
inline constexpr int format_gmsh = 1;
inline constexpr int format_vtk = 2;
inline constexpr int format_frd = 3;

inline constexpr int ordering_node = 0;
inline constexpr int ordering_unknown = 1;

// ---------------------------------------------------------------------------
// Physical groups, materials, properties and READ requests
// ---------------------------------------------------------------------------

// One boundary-condition text of a group, in input order. The mesh module
// keeps the text; the plugin parses it into the other fields.
struct bc_t {
  char *string = nullptr;
  int type = 0;
  int kind = 0;
  int dof = 0;
  expr_t condition;
  expr_t *expr = nullptr;
  physical_entity_t *mimic_entity = nullptr;
  bc_t *next = nullptr;
  // The input line that gave the text, for its error messages.
  std::string origin_file;
  int origin_line = 0;
};

// A physical group of one mesh. `element` holds the 0-based indexes of the
// group's elements, filled by the MESH instruction.
struct physical_entity_t {
  char *name = nullptr;
  int tag = 0;        // 0 while no mesh file named it
  int dimension = 0;  // 0 while unknown
  material_t *material = nullptr;
  bc_t *bcs = nullptr;
  int structured_side = 0;
  expr_t x_min, x_max, y_min, y_max, z_min, z_max;
  double volume = 0;
  double cog[3] = {0, 0, 0};
  var_t *var_volume = nullptr;
  vector_t *vector_cog = nullptr;
  int n_elements = 0;
  int i_element = 0;
  int *element = nullptr;

  physical_entity_t() = default;
  physical_entity_t(const physical_entity_t &) = delete;
  physical_entity_t &operator=(const physical_entity_t &) = delete;
  ~physical_entity_t();
};

struct property_data_t {
  physical_property_t *property = nullptr;
  material_t *material = nullptr;
  expr_t expr;

  property_data_t() = default;
  property_data_t(const property_data_t &) = delete;
  property_data_t &operator=(const property_data_t &) = delete;
  ~property_data_t() { zorvan_destroy_expression(&expr); }
};

struct material_t {
  char *name = nullptr;
  mesh_t *mesh = nullptr;  // null for a material made only by PHYSICAL_PROPERTY
  ordered_map<property_data_t> property_datums;  // keyed by property name

  material_t() = default;
  material_t(const material_t &) = delete;
  material_t &operator=(const material_t &) = delete;
  ~material_t() {
    mesh_property_cache_forget(this);
    std::free(name);
  }
};

struct physical_property_t {
  char *name = nullptr;

  physical_property_t() = default;
  physical_property_t(const physical_property_t &) = delete;
  physical_property_t &operator=(const physical_property_t &) = delete;
  ~physical_property_t() {
    mesh_property_cache_forget(this);
    std::free(name);
  }
};

// One entity of a Gmsh 4 $Entities section.
struct geometrical_entity_t {
  int tag = 0;
  double box_min[3] = {0, 0, 0};
  double box_max[3] = {0, 0, 0};
  std::vector<int> physical;  // physical tags, file order
  std::vector<int> bounding;  // bounding-entity tags, signs kept
};

// One READ_DATA, READ_SCALAR or READ_FUNCTION request of a MESH line.
struct node_data_t {
  std::string name_in_file;
  function_t *function = nullptr;
};

// Storage of a MESH line's expressions; the mesh's expression fields point
// into it. An expression not given stays empty.
struct mesh_line_expressions_t {
  expr_t scale;
  expr_t offset[3];
  expr_t ncells[3];
  expr_t length[3];
  expr_t delta[3];

  mesh_line_expressions_t() = default;
  mesh_line_expressions_t(const mesh_line_expressions_t &) = delete;
  mesh_line_expressions_t &operator=(const mesh_line_expressions_t &) = delete;
  ~mesh_line_expressions_t() {
    zorvan_destroy_expression(&scale);
    for (int a = 0; a < 3; a++)
      for (expr_t *e : {&offset[a], &ncells[a], &length[a], &delta[a]})
        zorvan_destroy_expression(e);
  }
};

struct mesh_t {
  char *name = nullptr;
  int initialized = 0;
  file_t *file = nullptr;
  int format = format_none;
  int spatial_dimensions = 0;
  int bulk_dimensions = 0;
  int n_nodes = 0;
  int n_elements = 0;
  int n_cells = 0;
  int degrees_of_freedom = 0;
  int order = 0;

  ordered_map<physical_entity_t> physical_entities;
  std::unordered_map<int, physical_entity_t *> physical_entities_by_tag[4];
  int physical_tag_max = 0;
  int n_points = 0, n_curves = 0, n_surfaces = 0, n_volumes = 0;
  std::unordered_map<int, std::unique_ptr<geometrical_entity_t>> geometrical_entities[4];

  int ordering = ordering_node;
  int structured = 0;
  expr_t *scale_factor = nullptr;
  expr_t *offset_x = nullptr, *offset_y = nullptr, *offset_z = nullptr;

  double **nodes_argument = nullptr;
  double **cells_argument = nullptr;
  std::vector<std::unique_ptr<node_data_t>> node_datas;

  int rectangular_mesh_size[3] = {0, 0, 0};
  double *rectangular_mesh_point[3] = {nullptr, nullptr, nullptr};

  expr_t *expr_ncells_x = nullptr, *expr_ncells_y = nullptr, *expr_ncells_z = nullptr;
  expr_t *expr_length_x = nullptr, *expr_length_y = nullptr, *expr_length_z = nullptr;
  expr_t *expr_delta_x = nullptr, *expr_delta_y = nullptr, *expr_delta_z = nullptr;
  int ncells_x = 0, ncells_y = 0, ncells_z = 0;
  double length_x = 0, length_y = 0, length_z = 0;
  double delta_x = 0, delta_y = 0, delta_z = 0;
  double *structured_delta[3] = {nullptr, nullptr, nullptr};
  double *structured_node_coord[3] = {nullptr, nullptr, nullptr};
  double *structured_cell_center[3] = {nullptr, nullptr, nullptr};

  int n_physical_names = 0;

  node_t *node = nullptr;
  element_t *element = nullptr;
  cell_t *cell = nullptr;

  node_t bounding_box_max;
  node_t bounding_box_min;
  int max_nodes_per_element = 0;
  int max_faces_per_element = 0;
  int max_first_neighbor_nodes = 1;
  // Per node, the distinct nodes that share a bulk element with it (itself
  // included), in increasing equation position: node i's are
  // node_neighbours[k] for node_neighbour_start[i] <= k <
  // node_neighbour_start[i + 1]. They are the exact pattern of a matrix
  // coupling the nodes of each element; max_first_neighbor_nodes is the
  // longest list.
  std::vector<int> node_neighbour_start;
  std::vector<int> node_neighbours;
  // The order of the nodes' unknowns in the equations, when it is not the
  // nodes' own: node i comes at position_of_node[i], node_at_position[p]
  // at p. Empty means the identity. Nothing the user sees depends on it.
  std::vector<int> position_of_node;
  std::vector<int> node_at_position;

  // The entries of the nodes' element lists when a reader made them all:
  // blocks owned by the mesh, released with it in one go (no list of such a
  // mesh takes entries from mesh_add_element_to_list).
  std::vector<std::unique_ptr<element_list_t[]>> element_list_blocks;
  // Set while those lists are released (mesh_release_lookups).
  bool lookups_released = false;
  // Set while the node tree of a mesh read from a file is not made yet: it
  // is made at the first search (mesh_ensure_node_tree), which a run that
  // never searches does not pay for.
  bool node_tree_due = false;
  // Likewise the elements' node-pointer arrays: blocks owned by the mesh
  // that every element's node array points into, when a reader made them.
  std::vector<std::unique_ptr<node_t *[]>> element_node_blocks;

  // Bulk elements that the file puts in more physical groups than their
  // own (physical_entity, which holds their material): (element index,
  // group), sorted by element index. The groups' element lists hold them.
  std::vector<std::pair<int, physical_entity_t *>> other_group_members;

  kdtree *kd_nodes = nullptr;
  kdtree *kd_cells = nullptr;

  physical_entity_t *left = nullptr, *right = nullptr, *front = nullptr;
  physical_entity_t *rear = nullptr, *bottom = nullptr, *top = nullptr;

  std::unique_ptr<mesh_line_expressions_t> line_expressions;

  // The path of the file the mesh was read from, and the run that last
  // looked at it: a run of a study whose file path names another file
  // reads that one.
  std::string path_read;
  int run_checked = 0;

  mesh_t() = default;
  mesh_t(const mesh_t &) = delete;
  mesh_t &operator=(const mesh_t &) = delete;
  ~mesh_t() { std::free(name); }
};

struct zorvan_mesh_t {
  int initialized = 0;
  int need_cells = 0;

  ordered_map<mesh_t> meshes;
  mesh_t *main_mesh = nullptr;

  var_t *var_x = nullptr, *var_y = nullptr, *var_z = nullptr;
  var_t *xyz_args[3] = {nullptr, nullptr, nullptr};
  vector_t *x_global = nullptr;
  var_t *var_nx = nullptr, *var_ny = nullptr, *var_nz = nullptr;
  vector_t *n_global = nullptr;
  var_t *var_eps = nullptr;
  var_t *var_nodes = nullptr, *var_cells = nullptr, *var_elements = nullptr;
  vector_t *bbox_min = nullptr, *bbox_max = nullptr;

  element_type_t *element_type = nullptr;

  ordered_map<material_t> materials;
  ordered_map<physical_property_t> physical_properties;

  std::vector<mesh_post_t *> posts;
  std::vector<mesh_fill_vector_t *> fill_vectors;
  std::vector<mesh_find_minmax_t *> find_minmaxs;
  std::vector<mesh_integrate_t *> integrates;
};

extern zorvan_mesh_t zorvan_mesh;

// The geometric tolerance: the value of eps, 1e-6 while it is not defined.
double mesh_eps(void);
// While one lives, mesh_eps() answers eps instead of the variable: the
// inside tests then accept points up to that fraction of an element (in
// its barycentric or reference coordinates) outside it. An element's
// curved-or-straight decision is made on its first test, which must have
// happened before.
class mesh_eps_scope {
 public:
  explicit mesh_eps_scope(double eps);
  ~mesh_eps_scope();
  mesh_eps_scope(const mesh_eps_scope &) = delete;
  mesh_eps_scope &operator=(const mesh_eps_scope &) = delete;

 private:
  double previous_;
};

// ---------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------

// The mesh as the input names it, for messages: its NAME, or for the
// unnamed mesh (internally "first") its file.
const char *zorvan_mesh_label(const mesh_t *mesh);

// Defines a mesh. A null name gives "first". offset, ncells, length and
// delta point to three expressions (x, y, z) or are null. Returns null with a
// message when a mesh of that name exists.
mesh_t *zorvan_define_mesh(const char *name, file_t *file, int bulk_dimensions, int spatial_dimensions,
                           int degrees_of_freedom, int ordering, int structured, expr_t *scale_factor,
                           expr_t *offset, expr_t *ncells, expr_t *length, expr_t *delta);
mesh_t *zorvan_get_mesh_ptr(const char *name);

// The module's special variables and vectors and the element-type table,
// once per process (mesh_init.cpp). 0, or -1 with a message.
int zorvan_mesh_init_before_parser(void);

// The MESH instruction (argument: the mesh): reads or builds the mesh once
// and completes what depends on it; 0, or -1 with a message
// (mesh_instruction.cpp).
int zorvan_instruction_mesh(void *argument);
// Empties a mesh (nodes, elements, cells, trees, groups' element lists and
// the data of its functions' READ requests) and keeps its settings and
// groups, so that its instruction reads it again. Returns 0.
int mesh_free(mesh_t *mesh);

// Teardown: empties every mesh and releases the meshes, groups, materials
// and properties while the framework's objects still exist.
void zorvan_mesh_finalize(void);

// Where node i's unknowns come in the equations, and which node comes at
// position p.
inline int mesh_position_of_node(const mesh_t *mesh, int i) {
  return mesh->position_of_node.empty() ? i : mesh->position_of_node[i];
}
inline int mesh_node_at_position(const mesh_t *mesh, int p) {
  return mesh->node_at_position.empty() ? p : mesh->node_at_position[p];
}
// The equation number of unknown g of the node at index i under the mesh's
// ordering, dofs unknowns per node.
inline int mesh_dof_number(const mesh_t *mesh, int i, int g, int dofs) {
  const int p = mesh_position_of_node(mesh, i);
  return mesh->ordering == ordering_unknown ? g * mesh->n_nodes + p : p * dofs + g;
}
// The node and the unknown of equation row, the inverse of mesh_dof_number.
inline void mesh_node_and_unknown_of_row(const mesh_t *mesh, long long row, int dofs, int *node, int *g) {
  const bool unknown_major = mesh->ordering == ordering_unknown;
  *node = mesh_node_at_position(mesh, static_cast<int>(unknown_major ? row % mesh->n_nodes : row / dofs));
  *g = static_cast<int>(unknown_major ? row / mesh->n_nodes : row % dofs);
}
// Puts the nodes' unknowns in the equations in the given order (the node at
// each position; a permutation of the nodes) and sorts the neighbour lists
// to match. An order that is not a permutation is refused (-1).
int mesh_set_equation_order(mesh_t *mesh, const std::vector<int> &node_at_position);
// Fills the mesh's node neighbour lists and max_first_neighbor_nodes from
// its bulk elements. Only a matrix's layout needs them: a solver asks for
// them (mesh_ensure_node_neighbours) when it sets up its matrices, reading a
// mesh does not make them.
void mesh_compute_node_neighbours(mesh_t *mesh);
// The same unless the mesh's nodes have their lists already.
void mesh_ensure_node_neighbours(mesh_t *mesh);
// Releases the lists (max_first_neighbor_nodes stays): once a build has
// laid them into its matrices, a solve does not need them, and on a
// ten-node tetrahedron mesh they weigh a third of the mesh.
void mesh_free_node_neighbours(mesh_t *mesh);
// The length of node i's neighbour list (1 when the lists are not made),
// and how many of them come in the equations not before i.
int mesh_node_neighbour_count(const mesh_t *mesh, int i);
int mesh_node_upper_neighbour_count(const mesh_t *mesh, int i);

// Reads an ASCII Gmsh 2.2, 4.0 or 4.1 file into the mesh (gmsh_reader.cpp).
// 0, or -1 with messages pushed and the mesh left empty.
int mesh_gmsh_readmesh(mesh_t *mesh);
// Legacy VTK unstructured grids (vtk_reader.cpp) and CalculiX frd results
// (frd_reader.cpp), with the nodal data sets the READ requests name.
int mesh_vtk_readmesh(mesh_t *mesh);
int mesh_frd_readmesh(mesh_t *mesh);

// ---------------------------------------------------------------------------
// Physical groups, materials and properties (physical_groups.cpp,
// materials.cpp)
// ---------------------------------------------------------------------------

// Finds or creates the group in the mesh (null: the main mesh) and sets its
// dimension when it was 0; null with a message on failure.
physical_entity_t *zorvan_define_physical_entity(const char *name, mesh_t *mesh, int dimension);
// In the mesh, or with a null mesh in every mesh in definition order.
physical_entity_t *zorvan_get_physical_entity_ptr(const char *name, mesh_t *mesh);
material_t *zorvan_define_material(const char *name);
material_t *zorvan_get_material_ptr(const char *name);
physical_property_t *zorvan_define_physical_property(const char *name, mesh_t *mesh);
property_data_t *zorvan_define_property_data(const char *material_name, const char *property_name,
                                             const char *expression);
// Keyword lines, with the tokenizer after the keyword: 0 or -1.
int zorvan_mesh_parse_physical_group(void);
int zorvan_mesh_parse_material(void);
int zorvan_mesh_parse_physical_property(void);
// Whether the node at this index belongs to an element of the group (false
// for a null mesh or an index that is no node).
bool mesh_node_in_group(const mesh_t *mesh, int node_index, const physical_entity_t *group);
// Whether the element is in the group: its own, or one more that the file
// puts it in.
bool mesh_element_in_group(const mesh_t *mesh, const element_t &element, const physical_entity_t *group);
// Volume and centre of gravity of every group of the mesh, written to the
// groups' "_vol" variables and "_cog" vectors. 0, or -1 with a message.
int mesh_compute_group_volumes(mesh_t *mesh);

// ---------------------------------------------------------------------------
// Element-type table and Gauss rules (element_types.cpp, gauss.cpp)
// ---------------------------------------------------------------------------

int zorvan_mesh_element_types_init(void);

int mesh_alloc_gauss(gauss_t *gauss, element_type_t *element_type, int V);
int mesh_init_shape_at_gauss(gauss_t *gauss, element_type_t *element_type);
node_parent_t *zorvan_mesh_add_node_parent(node_parent_t **head, int index);
void zorvan_mesh_compute_coords_from_parent(element_type_t *element_type, int j);

int mesh_line_gauss2_init(element_type_t *element_type);
int mesh_triang_gauss3_init(element_type_t *element_type);
int mesh_quad_gauss4_init(element_type_t *element_type);
int mesh_quad_gauss9_init(element_type_t *element_type);
int mesh_tet_gauss4_init(element_type_t *element_type);
int mesh_hexa_gauss8_init(element_type_t *element_type);
int mesh_hexa_gauss27_init(element_type_t *element_type);
int mesh_prism_gauss6_init(element_type_t *element_type);
int mesh_point_gauss1_init(element_type_t *element_type);
// The load rule of a second-order line or surface type; nothing elsewhere.
int mesh_load_rule_init(element_type_t *element_type);
// The mass rule of a second-order type whose full rule does not integrate
// h_i h_j exactly; nothing elsewhere.
int mesh_mass_rule_init(element_type_t *element_type);

// Type initialisers: each fills its own row.
int mesh_line2_init(void);
int mesh_line3_init(void);
int mesh_triang3_init(void);
int mesh_triang6_init(void);
int mesh_quad4_init(void);
int mesh_quad8_init(void);
int mesh_quad9_init(void);
int mesh_tet4_init(void);
int mesh_tet10_init(void);
int mesh_hexa8_init(void);
int mesh_hexa20_init(void);
int mesh_hexa27_init(void);
int mesh_prism6_init(void);
int mesh_prism15_init(void);
int mesh_one_node_point_init(void);

// Shape functions and their derivatives, one pair per type.
double mesh_line2_h(int j, const double *r);
double mesh_line2_dhdr(int j, int m, const double *r);
double mesh_line3_h(int j, const double *r);
double mesh_line3_dhdr(int j, int m, const double *r);
double mesh_triang3_h(int j, const double *r);
double mesh_triang3_dhdr(int j, int m, const double *r);
double mesh_triang6_h(int j, const double *r);
double mesh_triang6_dhdr(int j, int m, const double *r);
double mesh_quad4_h(int j, const double *r);
double mesh_quad4_dhdr(int j, int m, const double *r);
double mesh_quad8_h(int j, const double *r);
double mesh_quad8_dhdr(int j, int m, const double *r);
double mesh_quad9_h(int j, const double *r);
double mesh_quad9_dhdr(int j, int m, const double *r);
double mesh_tet4_h(int j, const double *r);
double mesh_tet4_dhdr(int j, int m, const double *r);
double mesh_tet10_h(int j, const double *r);
double mesh_tet10_dhdr(int j, int m, const double *r);
double mesh_hexa8_h(int j, const double *r);
double mesh_hexa8_dhdr(int j, int m, const double *r);
double mesh_hexa20_h(int j, const double *r);
double mesh_hexa20_dhdr(int j, int m, const double *r);
double mesh_hexa27_h(int j, const double *r);
double mesh_hexa27_dhdr(int j, int m, const double *r);
double mesh_prism6_h(int j, const double *r);
double mesh_prism6_dhdr(int j, int m, const double *r);
double mesh_prism15_h(int j, const double *r);
double mesh_prism15_dhdr(int j, int m, const double *r);
double mesh_one_node_point_h(int j, const double *r);
double mesh_one_node_point_dhdr(int j, int m, const double *r);

// Point-in-element tests (1 inside within eps, else 0) and measures (length,
// area or volume, cached in the element's volume). Both use the vertices
// only and the true geometry in any orientation.
int mesh_point_in_line(element_t *element, const double *x);
int mesh_point_in_triangle(element_t *element, const double *x);
int mesh_point_in_quadrangle(element_t *element, const double *x);
int mesh_point_in_tetrahedron(element_t *element, const double *x);
int mesh_point_in_hexahedron(element_t *element, const double *x);
int mesh_point_in_prism(element_t *element, const double *x);
// Second-order elements: the family's vertex test where every high-order
// node sits at the mean of its parents, the inverse of the element's own
// map where sides are curved (curved_elements.cpp).
int mesh_point_in_second_order(element_t *element, const double *x);
double mesh_line_vol(element_t *element);
double mesh_triang_vol(element_t *element);
double mesh_quad_vol(element_t *element);
double mesh_tetrahedron_vol(element_t *element);
double mesh_hexahedron_vol(element_t *element);
double mesh_prism_vol(element_t *element);
double mesh_point_vol(element_t *element);

// ---------------------------------------------------------------------------
// Element records and degree-of-freedom lists (element.cpp, dofs.cpp)
// ---------------------------------------------------------------------------

int mesh_create_element(element_t *element, int index, int tag, int type, physical_entity_t *group);
// The same with the node-pointer array given (storage the caller keeps, at
// least the type's node count, zeroed); null allocates one as above.
int mesh_create_element_on(element_t *element, int index, int tag, int type, physical_entity_t *group,
                           node_t **nodes);
int mesh_add_element_to_list(element_list_t **head, element_t *element);
int mesh_compute_element_barycenter(element_t *element, double out[3]);
// Numbers the unknowns of every node (dofs per node, by the mesh's ordering)
// and makes every element's list of degrees of freedom anew.
int mesh_node_indexes(mesh_t *mesh, int dofs);
// The numbering alone: the elements' lists go, for whoever makes the ones
// it needs (0, or -1 with a message).
int mesh_number_unknowns(mesh_t *mesh, int dofs);
int mesh_compute_l(mesh_t *mesh, element_t *element);
// Every element's list of degrees of freedom from its nodes' numbers,
// unless it has one: all at once, for a build. 0 or -1.
int mesh_ensure_element_dof_lists(mesh_t *mesh);
// Releases them: only a build needs them (elsewhere they spare a visit to
// the nodes), and on a large mesh they weigh as much as a tenth of it.
void mesh_free_element_dof_lists(mesh_t *mesh);
int mesh_compute_local_node_index(element_t *element, int node_index);
// Releases everything an element owns (node array, caches, degree-of-freedom
// list, the plugin's gradient matrices) and leaves the record zeroed except
// for index, tag and type. Every element must go through this before its
// storage is released, because the shared H and B storage points back to it.
void mesh_free_element(element_t *element);
// Releases only the per-Gauss-point caches (w, x, H, B, Jacobians, dhdx).
void mesh_free_element_caches(element_t *element);
// For a pass that visits each element once: the Gauss-point caches it makes
// for an element go again when it is done with it (kept over a whole mesh,
// they would outweigh the mesh, and the next element's allocation reuses
// the same memory), while caches made by others stay.
class mesh_transient_caches {
 public:
  explicit mesh_transient_caches(element_t *element)
      : element_(element), had_(element != nullptr && element->gauss_cache != nullptr) {}
  ~mesh_transient_caches() {
    if (element_ != nullptr && !had_)
      mesh_free_element_caches(element_);
  }
  mesh_transient_caches(const mesh_transient_caches &) = delete;
  mesh_transient_caches &operator=(const mesh_transient_caches &) = delete;

 private:
  element_t *element_;
  bool had_;
};
// Releases a node list built by mesh_add_element_to_list.
void mesh_free_element_list(element_list_t **head);
// Releases what finds the elements around a node or a point, the nodes'
// element lists and the k-d tree of the nodes, where a reader made them
// (the lists in the mesh's blocks; a mesh with other lists keeps both), for
// a stretch that reads neither: on a ten-node tetrahedron mesh they weigh
// two fifths of the mesh. mesh_ensure_lookups makes the lists again as
// they were before anything reads them (0, or -1 with a message);
// mesh_ensure_node_tree makes the lists and the tree, which the searches
// and the interpolation of mesh functions ask for themselves.
void mesh_release_lookups(mesh_t *mesh);
int mesh_ensure_lookups(mesh_t *mesh);
int mesh_ensure_node_tree(mesh_t *mesh);

// ---------------------------------------------------------------------------
// Finite-element kernels (kernels.cpp, dense.cpp)
// ---------------------------------------------------------------------------

double mesh_determinant(const gsl_matrix *matrix);
void mesh_inverse(const gsl_matrix *matrix, gsl_matrix *inverse);
// The same on row-major arrays of n x n doubles (n from 0 to 3), for the
// kernels' stack storage.
double mesh_small_determinant(int n, const double *a);
void mesh_small_inverse(int n, const double *a, double *inverse);

// Jacobian at an arbitrary reference point in plain global coordinates: adds
// into a d x d matrix that the caller has zeroed.
void mesh_compute_dxdr(element_t *element, const double *r, gsl_matrix *dxdr);
// Shape-function derivatives at an arbitrary reference point, n x d. With
// drdx null the Jacobian is built in the element's own frame, the same frame
// the Gauss-point kernels use.
void mesh_compute_dhdx(element_t *element, const double *r, const gsl_matrix *drdx, gsl_matrix *dhdx);

void mesh_compute_dxdr_at_gauss(element_t *element, int v);
void mesh_compute_drdx_at_gauss(element_t *element, int v);
void mesh_compute_dhdx_at_gauss(element_t *element, int v);
void mesh_compute_integration_weight_at_gauss(element_t *element, int v);
// The weights of every point of the element's full rule into w (room for
// MESH_MAX_GAUSS_POINTS), the same as the cached geometry has, without
// computing or caching the rest of it.
void mesh_compute_full_rule_weights(const element_t *element, double *w);
void mesh_compute_x_at_gauss(element_t *element, int v);
void mesh_compute_H_at_gauss(element_t *element, int v, int G);
void mesh_compute_B_at_gauss(element_t *element, int v, int G);

int mesh_update_coord_vars(const double x[3]);
// The volumetric element (one dimension more) that contains every node of a
// boundary element, found through the element lists of its nodes; or null.
element_t *mesh_find_boundary_owner(element_t *element);
// Unit normal of a line or surface element pointing away from owner.
int mesh_compute_outward_normal_from_owner(element_t *element, element_t *owner, double n[3]);
// The same with the owner found by mesh_find_boundary_owner.
int mesh_compute_outward_normal(element_t *element, double n[3]);
int mesh_compute_normal(element_t *element);

// One point of the rule that loads on a boundary element are integrated
// with: the load rule of second-order faces, the full rule otherwise.
struct mesh_load_point_t {
  double w = 0;              // rule weight times the measure of the map there
  double x[3] = {0, 0, 0};   // global coordinates
  double n[3] = {0, 0, 0};   // unit normal there, on the side of outward
  const double *h = nullptr; // the type's shape functions there
};
// A point of any rule of the element's type, computed afresh and cached
// nowhere: the rule weight times the Jacobian determinant, the global
// coordinates, the shape functions and their gradients (nodes x dim, row
// stride dim) in the coordinates the full-rule kernels use.
struct mesh_rule_point_t {
  double w = 0;
  double x[3] = {0, 0, 0};
  const double *h = nullptr;
  double dhdx[MESH_MAX_NODES_PER_ELEMENT * 3] = {};
};
void mesh_compute_rule_point(element_t *element, int rule, int q, mesh_rule_point_t *point);
int mesh_load_points(const element_t *element);
// Point q of that rule; outward is the element's outward normal, which
// picks the side of a curved face's normal (and is the normal of a flat
// first-order face).
void mesh_compute_load_point(element_t *element, int q, const double outward[3], mesh_load_point_t *point);
// The outward normal at one of the element's nodes: the element's normal
// for first-order elements, the normal of a second-order element's own map
// at that node (on the same side) otherwise.
int mesh_compute_outward_normal_at_node(element_t *element, const node_t *node, double n[3]);
// Stores n into the special variables nx, ny, nz.
void mesh_update_normal_vars(const double n[3]);
int mesh_compute_quality(mesh_t *mesh, element_t *element);

void mesh_subtract(const double *a, const double *b, double *out);
void mesh_cross(const double *a, const double *b, double *out);
double mesh_normalized_cross(const double *a, const double *b, double *out);
double mesh_cross_dot(const double *a, const double *b, const double *p);
double mesh_subtract_cross_2d(const double *a, const double *b, const double *p);
double mesh_dot(const double *a, const double *b);
double mesh_subtract_dot(const double *a, const double *b, const double *p);
double mesh_subtract_module(const double *a, const double *b);
double mesh_subtract_squared_module(const double *a, const double *b);
double mesh_subtract_squared_module2d(const double *a, const double *b);

// ---------------------------------------------------------------------------
// Cells and neighbours (cells.cpp)
// ---------------------------------------------------------------------------

struct neighbor_t;

// The finite-volume view of one bulk element.
struct cell_t {
  int id = 0;  // position plus one
  element_t *element = nullptr;
  int n_neighbors = 0;  // records in neighbor
  int *ineighbor = nullptr;  // one per face of the element, zeroed
  int **ifaces = nullptr;
  neighbor_t *neighbor = nullptr;
  double x[3] = {0, 0, 0};  // mean of the element's node coordinates
  int *index = nullptr;
  double volume = 0;
};

// One face of a cell of a structured grid.
struct neighbor_t {
  cell_t *cell = nullptr;        // across the face; null on a boundary
  element_t *element = nullptr;  // that cell's element
  double **face_coord = nullptr;
  double x_ij[3] = {0, 0, 0};  // face centre
  double n_ij[3] = {0, 0, 0};  // outward unit normal
  double S_ij = 0;             // face length (2-D), area (3-D) or 1 (1-D)
};

// Builds one cell per bulk element, in element order, unless the mesh has
// cells already.
int mesh_element2cell(mesh_t *mesh);
// The element of one dimension more that holds every node of element, or
// null.
element_t *mesh_find_element_volumetric_neighbor(element_t *element);
// Releases the cells, their neighbour records and the cell-centre tree;
// call it before the elements are released (it clears their cell links).
void mesh_free_cells(mesh_t *mesh);

// ---------------------------------------------------------------------------
// Structured grids (structured.cpp)
// ---------------------------------------------------------------------------

int mesh_create_structured(mesh_t *mesh);
int zorvan_mesh_struct_find_cell(int n, const double *cell_center, const double *cell_width, double x);
void zorvan_mesh_struct_init_rectangular_for_nodes(mesh_t *mesh);
// Moves what the builder derived from the grid (axis arrays, cell centres,
// volumes, face data and both k-d trees) the way SCALE and OFFSET moved the
// nodes: on every axis where scale or the offset is not zero, x becomes
// x scale - offset. Call it after the nodes have been moved.
int mesh_structured_scale_offset(mesh_t *mesh, double scale, const double offset[3]);
// Releases the axis arrays and the rectangular copies.
void mesh_free_structured(mesh_t *mesh);

// ---------------------------------------------------------------------------
// Element search and interpolation of mesh functions (search.cpp,
// interpolate.cpp)
// ---------------------------------------------------------------------------

// A k-d tree of the nodes (data: the node record), balanced, replacing any
// previous one. dimensions outside 1..3 use 3.
int mesh_build_kd_nodes(mesh_t *mesh, int dimensions);
// The bulk element that contains x (three coordinates), or null.
element_t *mesh_find_element(mesh_t *mesh, const double *x);

double mesh_interpolate_function_node(function_t *function, const double *x);
double mesh_interpolate_function_cell(function_t *function, const double *x);
double mesh_interpolate_function_property(function_t *function, const double *x);
// The one entry for the three mesh kinds: pads the function's arguments to
// three coordinates and calls the interpolator of its kind.
double mesh_interpolate_function(function_t *function, const double *arguments);

int mesh_interp_solve_for_r(element_t *element, const double *x, double *r);
