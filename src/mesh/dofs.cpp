// Global numbering of the unknowns over the nodes and each element's list
// of degrees of freedom.
#include "mesh.h"

#include <climits>
#include <cstdlib>

int mesh_number_unknowns(mesh_t *mesh, int dofs) {
  if (dofs < 1)
    return zorvan_push_error_message("mesh '%s': the number of unknowns per node must be positive (%d)",
                                     zorvan_mesh_label(mesh), dofs);
  if (static_cast<long long>(mesh->n_nodes) * dofs > INT_MAX)
    return zorvan_push_error_message("mesh '%s': %d nodes with %d unknowns each exceed the equation numbering",
                                     zorvan_mesh_label(mesh), mesh->n_nodes, dofs);
  mesh->degrees_of_freedom = dofs;
  const int n = mesh->n_nodes;
  for (int i = 0; i < n; i++) {
    node_t *node = &mesh->node[i];
    std::free(node->index_dof);
    node->index_dof = static_cast<int *>(std::calloc(dofs, sizeof(int)));
    if (node->index_dof == nullptr)
      return zorvan_push_error_message("cannot allocate the unknowns of node %d", node->tag);
    for (int g = 0; g < dofs; g++)
      node->index_dof[g] = mesh_dof_number(mesh, node->index, g, dofs);
  }
  // The elements' lists follow the new numbering.
  mesh_free_element_dof_lists(mesh);
  return 0;
}

int mesh_node_indexes(mesh_t *mesh, int dofs) {
  if (mesh_number_unknowns(mesh, dofs) != 0)
    return -1;
  return mesh_ensure_element_dof_lists(mesh);
}

int mesh_ensure_element_dof_lists(mesh_t *mesh) {
  // Made here for all at once: lists made one by one during a build sit
  // between the build's Gauss-point caches, and once those are released
  // the heap is left in holes too small for the solver's set-up, which
  // then takes new memory.
  for (int e = 0; e < mesh->n_elements; e++)
    if (mesh_compute_l(mesh, &mesh->element[e]) != 0)
      return -1;
  return 0;
}

void mesh_free_element_dof_lists(mesh_t *mesh) {
  for (int e = 0; e < mesh->n_elements; e++) {
    std::free(mesh->element[e].l);
    mesh->element[e].l = nullptr;
  }
}

int mesh_compute_l(mesh_t *mesh, element_t *element) {
  if (element->l != nullptr)
    return 0;
  const int dofs = mesh->degrees_of_freedom, n = element->type->nodes;
  for (int j = 0; j < n; j++)
    if (element->node[j] == nullptr || element->node[j]->index_dof == nullptr)
      return zorvan_push_error_message("element %d: its nodes have no unknowns numbered yet", element->tag);
  element->l = static_cast<int *>(std::calloc(static_cast<std::size_t>(dofs) * n, sizeof(int)));
  if (element->l == nullptr)
    return zorvan_push_error_message("cannot allocate the unknowns of element %d", element->tag);
  for (int j = 0; j < n; j++)
    for (int g = 0; g < dofs; g++)
      element->l[dofs * j + g] = element->node[j]->index_dof[g];
  return 0;
}

int mesh_compute_local_node_index(element_t *element, int node_index) {
  for (int j = 0; j < element->type->nodes; j++)
    if (element->node[j] != nullptr && element->node[j]->index == node_index)
      return j;
  return -1;
}
