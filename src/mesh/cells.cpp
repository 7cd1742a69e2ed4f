// The finite-volume view of a mesh: one cell per bulk element with its
// centre and volume, and the volumetric element behind a boundary element.
#include "mesh.h"
#include "kdtree.h"

#include <cstdlib>
#include <new>

namespace {

// Centre (mean of the node coordinates) and measure of a cell's element.
int compute_cell_geometry(mesh_t *mesh, cell_t *cell) {
  element_t *e = cell->element;
  if (mesh_compute_element_barycenter(e, cell->x) != 0)
    return zorvan_push_error_message("cannot compute the centre of cell %d of mesh '%s'", cell->id, zorvan_mesh_label(mesh));
  cell->volume = e->type->element_volume != nullptr ? e->type->element_volume(e) : 0;
  return 0;
}

// Cells that a reader made (a file's neighbour section) come without centre
// and volume; the mesh's nodes are final only now.
int complete_cells(mesh_t *mesh) {
  for (int i = 0; i < mesh->n_cells; i++) {
    cell_t *cell = &mesh->cell[i];
    if (cell->element != nullptr && cell->element->node != nullptr && cell->volume == 0 &&
        compute_cell_geometry(mesh, cell) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

int mesh_element2cell(mesh_t *mesh) {
  if (mesh->cell != nullptr)
    return complete_cells(mesh);
  zorvan_mesh.need_cells = 1;
  mesh->n_cells = 0;

  int n_cells = 0;
  for (int i = 0; i < mesh->n_elements; i++)
    if (mesh->element[i].type != nullptr && mesh->element[i].type->dim == mesh->bulk_dimensions)
      n_cells++;
  // An empty array still marks the cells as built.
  mesh->cell = new (std::nothrow) cell_t[n_cells > 0 ? n_cells : 1]();
  if (mesh->cell == nullptr)
    return zorvan_push_error_message("cannot allocate %d cells for mesh '%s'", n_cells, zorvan_mesh_label(mesh));

  int j = 0;
  for (int i = 0; i < mesh->n_elements; i++) {
    element_t *e = &mesh->element[i];
    if (e->type == nullptr || e->type->dim != mesh->bulk_dimensions)
      continue;
    cell_t *cell = &mesh->cell[j];
    cell->id = j + 1;
    cell->element = e;
    e->cell = cell;
    cell->ineighbor = static_cast<int *>(std::calloc(e->type->faces > 0 ? e->type->faces : 1, sizeof(int)));
    mesh->n_cells = j + 1;
    if (cell->ineighbor == nullptr)
      return zorvan_push_error_message("cannot allocate cell %d of mesh '%s'", j + 1, zorvan_mesh_label(mesh));
    if (compute_cell_geometry(mesh, cell) != 0)
      return -1;
    j++;
  }
  mesh->n_cells = n_cells;
  return 0;
}

// Every node of the element is required, vertices and high-order nodes
// alike: an element that merely touches a face along an edge or at a
// corner is not its owner, and taking it would flip normals inward at
// re-entrant edges.
element_t *mesh_find_element_volumetric_neighbor(element_t *element) {
  if (element == nullptr || element->type == nullptr)
    return nullptr;
  return mesh_find_boundary_owner(element);
}

void mesh_free_cells(mesh_t *mesh) {
  if (mesh->cell != nullptr) {
    for (int i = 0; i < mesh->n_cells; i++) {
      cell_t *cell = &mesh->cell[i];
      if (cell->element != nullptr && cell->element->cell == cell)
        cell->element->cell = nullptr;
      if (cell->ifaces != nullptr) {
        const int faces = cell->element != nullptr ? cell->element->type->faces : 0;
        for (int f = 0; f < faces; f++)
          std::free(cell->ifaces[f]);
        std::free(cell->ifaces);
      }
      std::free(cell->ineighbor);
      std::free(cell->index);
      delete[] cell->neighbor;
    }
    delete[] mesh->cell;
  }
  mesh->cell = nullptr;
  mesh->n_cells = 0;
  if (mesh->kd_cells != nullptr) {
    kd_free(mesh->kd_cells);
    mesh->kd_cells = nullptr;
  }
}
