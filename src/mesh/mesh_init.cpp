// Start-up of the mesh module: its special variables and vectors, and the
// element-type table.
#include "mesh.h"
#include "zorvan_internal.h"

namespace {

vector_t *define_coordinate_vector(const char *name) {
  vector_t *vector = zorvan_define_vector(name, 3, nullptr, nullptr);
  if (vector == nullptr || zorvan_vector_init(vector) != 0)
    return nullptr;
  return vector;
}

// Defines three variables whose value cells are the three elements of the
// vector's storage, so that writing either side writes both.
int define_on_vector(vector_t *vector, const char *const names[3], var_t *out[3]) {
  for (int k = 0; k < 3; k++) {
    out[k] = zorvan_define_variable(names[k]);
    if (out[k] == nullptr)
      return -1;
    if (zorvan_realloc_variable_ptr(out[k], gsl_vector_ptr(vector->value, k), 0) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

int zorvan_mesh_init_before_parser(void) {
  if (zorvan_mesh.initialized)
    return 0;
  zorvan_mesh_t &m = zorvan_mesh;

  static const char *const coordinates[3] = {"x", "y", "z"};
  static const char *const normals[3] = {"nx", "ny", "nz"};
  if ((m.x_global = define_coordinate_vector("x_global")) == nullptr)
    return -1;
  var_t *xyz[3];
  if (define_on_vector(m.x_global, coordinates, xyz) != 0)
    return -1;
  m.var_x = m.xyz_args[0] = xyz[0];
  m.var_y = m.xyz_args[1] = xyz[1];
  m.var_z = m.xyz_args[2] = xyz[2];

  if ((m.n_global = define_coordinate_vector("n_global")) == nullptr)
    return -1;
  var_t *n[3];
  if (define_on_vector(m.n_global, normals, n) != 0)
    return -1;
  m.var_nx = n[0];
  m.var_ny = n[1];
  m.var_nz = n[2];

  if ((m.var_nodes = zorvan_define_variable("nodes")) == nullptr ||
      (m.var_elements = zorvan_define_variable("elements")) == nullptr ||
      (m.var_cells = zorvan_define_variable("cells")) == nullptr)
    return -1;
  // The corners get storage when the first mesh is read.
  if ((m.bbox_min = zorvan_define_vector("bbox_min", 3, nullptr, nullptr)) == nullptr ||
      (m.bbox_max = zorvan_define_vector("bbox_max", 3, nullptr, nullptr)) == nullptr)
    return -1;
  if ((m.var_eps = zorvan_define_variable("eps")) == nullptr)
    return -1;
  *m.var_eps->value = 1e-6;

  if (zorvan_mesh_element_types_init() != 0)
    return -1;
  m.initialized = 1;
  return 0;
}
