// Element records: creation, the node-to-element lists, the barycentre and
// release.
//
// Plain arrays hanging from element and node records are allocated with
// calloc and released with free; matrices with gsl_matrix_alloc and
// gsl_matrix_free.
#include "mesh.h"

#include <cstdlib>

// Fills element records owned by the caller, chains elements into lists and releases what a record
// holds. The type is looked up in the table of zorvan_mesh, which must be there first, and its
// node count sizes the arrays both here and at release. A node array passed in becomes the
// element's own and is later given to free, so it must come from calloc or malloc. Without one,
// the new array starts with null pointers, to be filled before the barycentre is computed.
int mesh_create_element_on(element_t *element, int index, int tag, int type, physical_entity_t *group,
                           node_t **nodes) {
  if (type < 0 || type >= MESH_ELEMENT_TYPES || zorvan_mesh.element_type == nullptr ||
      zorvan_mesh.element_type[type].nodes == 0)
    return zorvan_push_error_message("element type %d is not supported", type);
  element->index = index;
  element->tag = tag;
  element->type = &zorvan_mesh.element_type[type];
  element->physical_entity = group;
  element->node = nodes != nullptr
                      ? nodes
                      : static_cast<node_t **>(std::calloc(element->type->nodes, sizeof(node_t *)));
  return 0;
}

int mesh_create_element(element_t *element, int index, int tag, int type, physical_entity_t *group) {
  return mesh_create_element_on(element, index, tag, type, group, nullptr);
}

int mesh_add_element_to_list(element_list_t **head, element_t *element) {
  element_list_t *entry = static_cast<element_list_t *>(std::calloc(1, sizeof(element_list_t)));
  entry->element = element;
  // tail is the link to write, either the head itself or the last entry's next, so an empty list
  // needs no special case and insertion order is kept.
  element_list_t **tail = head;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = entry;
  return 0;
}

// Only the entries are freed; the elements they point to stay.
void mesh_free_element_list(element_list_t **head) {
  element_list_t *item = *head;
  while (item != nullptr) {
    element_list_t *next = item->next;
    std::free(item);
    item = next;
  }
  *head = nullptr;
}

int mesh_compute_element_barycenter(element_t *element, double out[3]) {
  const int n = element->type->nodes;
  out[0] = out[1] = out[2] = 0;
  for (int k = 0; k < n; k++)
    for (int m = 0; m < 3; m++)
      out[m] += element->node[k]->x[m];
  for (int m = 0; m < 3; m++)
    out[m] /= n;
  return 0;
}

namespace {

// Takes the pointer by reference so that the record's own field becomes null and a repeated call
// does nothing.
void free_matrices(gsl_matrix **&matrices, int count) {
  if (matrices == nullptr)
    return;
  for (int i = 0; i < count; i++)
    if (matrices[i] != nullptr)
      gsl_matrix_free(matrices[i]);
  std::free(matrices);
  matrices = nullptr;
}

}  // namespace

void mesh_free_element(element_t *element) {
  if (element->type == nullptr)
    return;
  const int n = element->type->nodes;
  const int V = element->type->gauss[integration_full].n_points;
  mesh_free_element_caches(element);
  free_matrices(element->dphidx_gauss, V);
  free_matrices(element->dphidx_node, n);
  if (element->property_node != nullptr) {
    for (int k = 0; k < n; k++)
      std::free(element->property_node[k]);
    std::free(element->property_node);
    element->property_node = nullptr;
  }
  std::free(element->l);
  element->l = nullptr;
  std::free(element->node);
  element->node = nullptr;
  // The cell is only unlinked here; mesh_free_cells releases it.
  element->cell = nullptr;
  element->physical_entity = nullptr;
  element->quality = 0;
  element->volume = 0;
  element->weight = 0;
  // A negative value means undecided, so mesh_point_in_second_order works out the curvature again.
  element->curved = -1;
}
