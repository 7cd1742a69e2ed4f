// The mesh module's global state and the table of meshes.
#include "mesh.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Keeps all meshes in one global table keyed by name, and creates, finds and labels them. Defining
// a mesh only records its settings and expression pointers; no nodes or elements are made here.
// The first mesh defined also becomes the main mesh.
zorvan_mesh_t zorvan_mesh;

const char *zorvan_mesh_label(const mesh_t *mesh) {
  if (mesh == nullptr || mesh->name == nullptr)
    return "";
  // A mesh explicitly named "first" also lands here, since only the stored name is compared. The
  // returned pointer belongs to the file record's string and lasts no longer than it does.
  if (std::strcmp(mesh->name, "first") == 0 && mesh->file != nullptr)
    return !mesh->file->path.empty() ? mesh->file->path.c_str() : mesh->file->format.c_str();
  if (std::strcmp(mesh->name, "first") == 0 && mesh->structured)
    return "STRUCTURED";
  return mesh->name;
}

mesh_t *zorvan_define_mesh(const char *name, file_t *file, int bulk_dimensions, int spatial_dimensions,
                           int degrees_of_freedom, int ordering, int structured, expr_t *scale_factor,
                           expr_t *offset, expr_t *ncells, expr_t *length, expr_t *delta) {
  // A mesh without a name is the first one of the input; the MESH keyword
  // refuses a second unnamed mesh.
  const char *mesh_name = name != nullptr ? name : "first";
  if (zorvan_mesh.meshes.find(mesh_name) != nullptr) {
    zorvan_push_error_message("there already exists a mesh named '%s'", mesh_name);
    return nullptr;
  }
  // Must be read before the insert, after which the table is no longer empty.
  bool first = zorvan_mesh.meshes.empty();
  mesh_t *mesh = zorvan_mesh.meshes.insert(mesh_name, std::make_unique<mesh_t>());
  // The mesh needs its own malloc'd copy because its destructor passes name to free.
  mesh->name = strdup(mesh_name);
  mesh->file = file;
  mesh->bulk_dimensions = bulk_dimensions;
  mesh->spatial_dimensions = spatial_dimensions;
  mesh->degrees_of_freedom = degrees_of_freedom;
  mesh->ordering = ordering;
  mesh->structured = structured;
  mesh->scale_factor = scale_factor;
  // Node indexes are 0-based, so the default 0 would look like a real node.
  mesh->bounding_box_max.index = -1;
  mesh->bounding_box_min.index = -1;
  // Only addresses are kept, so the caller's three-element arrays must outlive their use through
  // the mesh.
  if (offset != nullptr) {
    mesh->offset_x = &offset[0];
    mesh->offset_y = &offset[1];
    mesh->offset_z = &offset[2];
  }
  if (ncells != nullptr) {
    mesh->expr_ncells_x = &ncells[0];
    mesh->expr_ncells_y = &ncells[1];
    mesh->expr_ncells_z = &ncells[2];
  }
  if (length != nullptr) {
    mesh->expr_length_x = &length[0];
    mesh->expr_length_y = &length[1];
    mesh->expr_length_z = &length[2];
  }
  if (delta != nullptr) {
    mesh->expr_delta_x = &delta[0];
    mesh->expr_delta_y = &delta[1];
    mesh->expr_delta_z = &delta[2];
  }
  if (first)
    zorvan_mesh.main_mesh = mesh;
  return mesh;
}

mesh_t *zorvan_get_mesh_ptr(const char *name) {
  if (name == nullptr)
    return nullptr;
  return zorvan_mesh.meshes.find(name);
}
