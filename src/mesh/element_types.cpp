// The element-type table: one row per Gmsh element type, built once before
// the input's keywords are parsed and read-only afterwards.
//
// Each supported type is described here as data (numbers, operations,
// vertex coordinates, the vertices each high-order node lies between and its
// Gauss-rule builder); the formulas live in one file per family.
#include "mesh.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using h_fn = double (*)(int, const double *);
using dhdr_fn = double (*)(int, int, const double *);
using point_in_fn = int (*)(element_t *, const double *);
using volume_fn = double (*)(element_t *);
using rule_fn = int (*)(element_type_t *);

// One row holds all that fill_row needs for one type. The id is also the position in
// zorvan_mesh.element_type where the row lands, so it must be unique and below MESH_ELEMENT_TYPES.
struct element_type_row {
  int id;
  const char *name;
  // vertices fixes the length of vertex_coords (vertices x dim) and says where the high-order
  // nodes start. nodes_per_face is the largest count where faces differ: a prism6 has triangles
  // and quadrangles, and its row says 4.
  int dim, order, nodes, vertices, faces, nodes_per_face;
  h_fn h;
  dhdr_fn dhdr;
  // Null for the point type, so a caller must check before calling it.
  point_in_fn point_in_element;
  volume_fn element_volume;
  rule_fn rules;
  const double *vertex_coords;  // vertices x dim
  // For each high-order node in order: its number of parents, then their
  // local indices.
  const int *parents;
};

// Reference vertices.
constexpr double line_vertices[] = {-1, 1};
// line3 has its node 0 at r = +1.
constexpr double line3_vertices[] = {1, -1};
// Read in groups of dim numbers: (0,0), (1,0), (0,1). The order fixes the local node numbers, so
// it must agree with the shape functions and with the parent lists below.
constexpr double triangle_vertices[] = {0, 0, 1, 0, 0, 1};
constexpr double quadrangle_vertices[] = {-1, -1, 1, -1, 1, 1, -1, 1};
constexpr double tetrahedron_vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
// Nodes 0 to 3 go round the face at -1 of the third coordinate, nodes 4 to 7 round the face at +1
// in the same order, so node k + 4 sits above node k.
constexpr double hexahedron_vertices[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                          -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
// The first two coordinates span the reference triangle and the third runs from -1 to 1.
constexpr double prism_vertices[] = {0, 0, -1, 1, 0, -1, 0, 1, -1, 0, 0, 1, 1, 0, 1, 0, 1, 1};

// High-order nodes: the vertices each one lies between.
constexpr int line3_parents[] = {2, 0, 1};
// Node 3 lies between vertices 0 and 1, node 4 between 1 and 2, node 5 between 2 and 0.
constexpr int triang6_parents[] = {2, 0, 1, 2, 1, 2, 2, 2, 0};
constexpr int quad8_parents[] = {2, 0, 1, 2, 1, 2, 2, 2, 3, 2, 3, 0};
// The last group has four parents: node 8 is the mean of all the vertices, the centre (0,0).
constexpr int quad9_parents[] = {2, 0, 1, 2, 1, 2, 2, 2, 3, 2, 3, 0, 4, 0, 1, 2, 3};
// Node 8 lies between vertices 2 and 3 and node 9 between 3 and 1. The frd reader's tet10 table
// swaps these two, so a change of order here must be followed there.
constexpr int tet10_parents[] = {2, 0, 1, 2, 1, 2, 2, 2, 0, 2, 3, 0, 2, 2, 3, 2, 3, 1};
// The twelve edges, nodes 8 to 19, sorted by their lower vertex. Sharing the list keeps these
// nodes the same in the 20-node and 27-node bricks, and the frd reader's hexa20 table depends on
// this order.
#define HEXA_EDGE_PARENTS                                                                              \
  2, 0, 1, 2, 0, 3, 2, 0, 4, 2, 1, 2, 2, 1, 5, 2, 2, 3, 2, 2, 6, 2, 3, 7, 2, 4, 5, 2, 4, 7, 2, 5, 6, 2, 6, 7
constexpr int hexa20_parents[] = {HEXA_EDGE_PARENTS};
// After the edges come six face centres, nodes 20 to 25, and the body centre, node 26. Node 20,
// for example, is the mean of vertices 0 to 3, which is (0,0,-1).
constexpr int hexa27_parents[] = {HEXA_EDGE_PARENTS,
                                  4, 0, 1, 2, 3,
                                  4, 0, 1, 5, 4,
                                  4, 0, 3, 7, 4,
                                  4, 1, 2, 6, 5,
                                  4, 2, 3, 7, 6,
                                  4, 4, 5, 6, 7,
                                  8, 0, 1, 2, 3, 4, 5, 6, 7};
#undef HEXA_EDGE_PARENTS
constexpr int prism15_parents[] = {2, 0, 1, 2, 0, 2, 2, 0, 3, 2, 1, 2, 2, 1, 4,
                                   2, 2, 5, 2, 3, 4, 2, 3, 5, 2, 4, 5};

// clang-format off
const element_type_row supported_rows[] = {
  // id                          name       dim ord nod ver fac npf  h / dhdr                                      point test                 measure                 rule builder             vertices              parents
  {ELEMENT_TYPE_LINE2,         "line2",    1, 1,  2, 2, 2, 1, mesh_line2_h,     mesh_line2_dhdr,     mesh_point_in_line,        mesh_line_vol,          mesh_line_gauss2_init,   line_vertices,        nullptr},
  {ELEMENT_TYPE_LINE3,         "line3",    1, 2,  3, 2, 2, 1, mesh_line3_h,     mesh_line3_dhdr,     mesh_point_in_second_order, mesh_line_vol,          mesh_line_gauss2_init,   line3_vertices,       line3_parents},
  {ELEMENT_TYPE_TRIANGLE3,     "triang3",  2, 1,  3, 3, 3, 2, mesh_triang3_h,   mesh_triang3_dhdr,   mesh_point_in_triangle,    mesh_triang_vol,        mesh_triang_gauss3_init, triangle_vertices,    nullptr},
  {ELEMENT_TYPE_TRIANGLE6,     "triang6",  2, 2,  6, 3, 3, 3, mesh_triang6_h,   mesh_triang6_dhdr,   mesh_point_in_second_order, mesh_triang_vol,        mesh_triang_gauss3_init, triangle_vertices,    triang6_parents},
  {ELEMENT_TYPE_QUADRANGLE4,   "quad4",    2, 1,  4, 4, 4, 2, mesh_quad4_h,     mesh_quad4_dhdr,     mesh_point_in_quadrangle,  mesh_quad_vol,          mesh_quad_gauss4_init,   quadrangle_vertices,  nullptr},
  {ELEMENT_TYPE_QUADRANGLE8,   "quad8",    2, 2,  8, 4, 4, 3, mesh_quad8_h,     mesh_quad8_dhdr,     mesh_point_in_second_order, mesh_quad_vol,          mesh_quad_gauss4_init,   quadrangle_vertices,  quad8_parents},
  {ELEMENT_TYPE_QUADRANGLE9,   "quad9",    2, 2,  9, 4, 4, 3, mesh_quad9_h,     mesh_quad9_dhdr,     mesh_point_in_second_order, mesh_quad_vol,          mesh_quad_gauss9_init,   quadrangle_vertices,  quad9_parents},
  {ELEMENT_TYPE_TETRAHEDRON4,  "tet4",     3, 1,  4, 4, 4, 3, mesh_tet4_h,      mesh_tet4_dhdr,      mesh_point_in_tetrahedron, mesh_tetrahedron_vol,   mesh_tet_gauss4_init,    tetrahedron_vertices, nullptr},
  {ELEMENT_TYPE_TETRAHEDRON10, "tet10",    3, 2, 10, 4, 4, 6, mesh_tet10_h,     mesh_tet10_dhdr,     mesh_point_in_second_order, mesh_tetrahedron_vol,   mesh_tet_gauss4_init,    tetrahedron_vertices, tet10_parents},
  {ELEMENT_TYPE_HEXAHEDRON8,   "hexa8",    3, 1,  8, 8, 6, 4, mesh_hexa8_h,     mesh_hexa8_dhdr,     mesh_point_in_hexahedron,  mesh_hexahedron_vol,    mesh_hexa_gauss8_init,   hexahedron_vertices,  nullptr},
  {ELEMENT_TYPE_HEXAHEDRON20,  "hexa20",   3, 2, 20, 8, 6, 8, mesh_hexa20_h,    mesh_hexa20_dhdr,    mesh_point_in_second_order, mesh_hexahedron_vol,    mesh_hexa_gauss8_init,   hexahedron_vertices,  hexa20_parents},
  {ELEMENT_TYPE_HEXAHEDRON27,  "hexa27",   3, 2, 27, 8, 6, 9, mesh_hexa27_h,    mesh_hexa27_dhdr,    mesh_point_in_second_order, mesh_hexahedron_vol,    mesh_hexa_gauss27_init,  hexahedron_vertices,  hexa27_parents},
  {ELEMENT_TYPE_PRISM6,        "prism6",   3, 1,  6, 6, 5, 4, mesh_prism6_h,    mesh_prism6_dhdr,    mesh_point_in_prism,       mesh_prism_vol,         mesh_prism_gauss6_init,  prism_vertices,       nullptr},
  {ELEMENT_TYPE_PRISM15,       "prism15",  3, 2, 15, 6, 5, 8, mesh_prism15_h,   mesh_prism15_dhdr,   mesh_point_in_second_order, mesh_prism_vol,         mesh_prism_gauss6_init,  prism_vertices,       prism15_parents},
  {ELEMENT_TYPE_POINT1,        "point",    0, 0,  1, 0, 0, 0, mesh_one_node_point_h, mesh_one_node_point_dhdr, nullptr,         mesh_point_vol,         mesh_point_gauss1_init,  nullptr,              nullptr},
};
// clang-format on

char *owned_copy(const char *text) {
  // The extra byte is for the terminating zero, which the memcpy then copies along with the text.
  std::size_t length = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(length));
  std::memcpy(copy, text, length);
  return copy;
}

// A linear search is enough, since it runs only while the table is being built. Each id that the
// initialisers below pass has a row.
const element_type_row *find_row(int id) {
  for (const element_type_row &row : supported_rows)
    if (row.id == id)
      return &row;
  return nullptr;
}

// Copies the row with this id into the global table, derives the reference coordinates of all
// nodes, then builds the integration rules. The entry must be freshly constructed, because the
// parent lists are appended to.
int fill_row(int id) {
  const element_type_row *row = find_row(id);
  element_type_t *type = &zorvan_mesh.element_type[id];
  type->name = owned_copy(row->name);
  type->id = row->id;
  type->dim = row->dim;
  type->order = row->order;
  type->nodes = row->nodes;
  type->first_order_nodes += row->vertices;
  type->faces = row->faces;
  type->nodes_per_face = row->nodes_per_face;
  type->h = row->h;
  type->dhdr = row->dhdr;
  type->point_in_element = row->point_in_element;
  type->element_volume = row->element_volume;

  // A point has no reference coordinates: both arrays stay null for it, and compute_barycenter
  // takes that as its sign to skip the type.
  if (type->dim > 0) {
    type->node_coords = static_cast<double **>(std::calloc(type->nodes, sizeof(double *)));
    // Zeroed, so each list starts empty as zorvan_mesh_add_node_parent needs. Vertices keep a null
    // list.
    type->node_parents = static_cast<node_parent_t **>(std::calloc(type->nodes, sizeof(node_parent_t *)));
    for (int j = 0; j < type->nodes; j++)
      type->node_coords[j] = static_cast<double *>(std::calloc(type->dim, sizeof(double)));
    // The flat array is indexed by dim * j + m: for a triangle, vertex 2 and axis 1 give entry 5,
    // which is 1.
    for (int j = 0; j < row->vertices; j++)
      for (int m = 0; m < type->dim; m++)
        type->node_coords[j][m] = row->vertex_coords[type->dim * j + m];
    const int *parents = row->parents;
    // The pointer walks the groups in step with j, so there must be exactly one group per
    // high-order node. For triang6, j = 3 reads 2, 0, 1 and gets the midpoint (0.5, 0).
    // First-order rows have a null list, but their loop does not run.
    for (int j = row->vertices; j < type->nodes; j++) {
      int count = *parents++;
      for (int p = 0; p < count; p++)
        zorvan_mesh_add_node_parent(&type->node_parents[j], *parents++);
      // The parents' coordinates must already be set; they are, as the lists name vertices only.
      zorvan_mesh_compute_coords_from_parent(type, j);
    }
  }
  // The builders receive the type itself, so they run after its numbers, functions and coordinates
  // are in place.
  if (row->rules(type) != 0)
    return -1;
  if (mesh_load_rule_init(type) != 0)
    return -1;
  return mesh_mass_rule_init(type);
}

// Gives a type a name and dimension but no node count. The frd reader refuses types with zero
// nodes and uses the name in its message.
void name_unsupported_row(int id, const char *name, int dim) {
  element_type_t *type = &zorvan_mesh.element_type[id];
  type->name = owned_copy(name);
  type->dim = dim;
}

// The mean over all nodes, high-order ones included. For triang6 each axis sums to 1 over the
// vertices and 1 over the midpoints, and 2 / 6 gives 1/3, the same as for triang3.
void compute_barycenter(element_type_t *type) {
  if (type->node_coords == nullptr)
    return;
  type->barycenter = static_cast<double *>(std::calloc(type->dim, sizeof(double)));
  for (int m = 0; m < type->dim; m++) {
    double sum = 0;
    for (int j = 0; j < type->nodes; j++)
      sum += type->node_coords[j][m];
    type->barycenter[m] = sum / type->nodes;
  }
}

}  // namespace

int mesh_line2_init(void) { return fill_row(ELEMENT_TYPE_LINE2); }
int mesh_line3_init(void) { return fill_row(ELEMENT_TYPE_LINE3); }
int mesh_triang3_init(void) { return fill_row(ELEMENT_TYPE_TRIANGLE3); }
int mesh_triang6_init(void) { return fill_row(ELEMENT_TYPE_TRIANGLE6); }
int mesh_quad4_init(void) { return fill_row(ELEMENT_TYPE_QUADRANGLE4); }
int mesh_quad8_init(void) { return fill_row(ELEMENT_TYPE_QUADRANGLE8); }
int mesh_quad9_init(void) { return fill_row(ELEMENT_TYPE_QUADRANGLE9); }
int mesh_tet4_init(void) { return fill_row(ELEMENT_TYPE_TETRAHEDRON4); }
int mesh_tet10_init(void) { return fill_row(ELEMENT_TYPE_TETRAHEDRON10); }
int mesh_hexa8_init(void) { return fill_row(ELEMENT_TYPE_HEXAHEDRON8); }
int mesh_hexa20_init(void) { return fill_row(ELEMENT_TYPE_HEXAHEDRON20); }
int mesh_hexa27_init(void) { return fill_row(ELEMENT_TYPE_HEXAHEDRON27); }
int mesh_prism6_init(void) { return fill_row(ELEMENT_TYPE_PRISM6); }
int mesh_prism15_init(void) { return fill_row(ELEMENT_TYPE_PRISM15); }
int mesh_one_node_point_init(void) { return fill_row(ELEMENT_TYPE_POINT1); }

// Appends at the tail, so parents keep the order they were added in. Walking a pointer to the link
// makes an empty list no special case. A repeated index is kept and would weigh twice in the mean.
node_parent_t *zorvan_mesh_add_node_parent(node_parent_t **head, int index) {
  node_parent_t *entry = static_cast<node_parent_t *>(std::calloc(1, sizeof(node_parent_t)));
  entry->index = index;
  node_parent_t **tail = head;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = entry;
  return entry;
}

void zorvan_mesh_compute_coords_from_parent(element_type_t *element_type, int j) {
  int count = 0;
  for (node_parent_t *p = element_type->node_parents[j]; p != nullptr; p = p->next)
    count++;
  // Without parents the coordinates stay as they are, which also avoids dividing by zero.
  if (count == 0)
    return;
  for (int m = 0; m < element_type->dim; m++) {
    double sum = 0;
    for (node_parent_t *p = element_type->node_parents[j]; p != nullptr; p = p->next)
      sum += element_type->node_coords[p->index][m];
    element_type->node_coords[j][m] = sum / count;
  }
}

int zorvan_mesh_element_types_init(void) {
  // The table is built once per process and shared by every mesh.
  if (zorvan_mesh.element_type != nullptr)
    return 0;
  zorvan_mesh.element_type =
      static_cast<element_type_t *>(std::calloc(MESH_ELEMENT_TYPES, sizeof(element_type_t)));
  // calloc gives only zeroed storage; placement new starts each entry's lifetime and applies the
  // type's own initial values.
  for (int id = 0; id < MESH_ELEMENT_TYPES; id++)
    new (&zorvan_mesh.element_type[id]) element_type_t();

  zorvan_mesh.element_type[ELEMENT_TYPE_UNDEFINED].name = owned_copy("undefined");

  int (*const initialisers[])(void) = {
      mesh_line2_init, mesh_line3_init, mesh_triang3_init, mesh_triang6_init, mesh_quad4_init,
      mesh_quad8_init, mesh_quad9_init, mesh_tet4_init,    mesh_tet10_init,   mesh_hexa8_init,
      mesh_hexa20_init, mesh_hexa27_init, mesh_prism6_init, mesh_prism15_init,
  };
  // Stops at the first type whose rules cannot be built.
  for (auto initialiser : initialisers)
    if (initialiser() != 0)
      return -1;

  name_unsupported_row(ELEMENT_TYPE_PYRAMID5, "pyramid5", 3);
  zorvan_mesh.element_type[ELEMENT_TYPE_PYRAMID5].id = ELEMENT_TYPE_PYRAMID5;
  name_unsupported_row(ELEMENT_TYPE_PRISM18, "prism18", 0);
  name_unsupported_row(ELEMENT_TYPE_PYRAMID14, "pyramid14", 0);

  if (mesh_one_node_point_init() != 0)
    return -1;

  // Runs last because it needs the finished coordinates of every type. Entries without coordinates
  // are passed over.
  for (int id = 0; id < MESH_ELEMENT_TYPES; id++)
    compute_barycenter(&zorvan_mesh.element_type[id]);
  return 0;
}
