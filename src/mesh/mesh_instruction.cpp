// The MESH instruction, which reads (or builds) a mesh once and completes
// what depends on it, and mesh_free, which empties a mesh so that the
// instruction reads it again.
#include "mesh.h"
#include "kdtree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Brings a mesh from its input to a usable state and back to empty. The instruction returns at
// once while the mesh is marked initialized; otherwise it empties the mesh, runs one reader and
// derives the rest, and a failure empties it again. The derivation is ordered: nodes are scaled
// first, then groups are filled, coordinate arrays copied, and functions bound to those arrays.
// Node neighbour lists stand apart from this path: they are computed on demand, kept sorted by
// equation position, and dropped with the mesh.
void free_argument_arrays(double **&arrays) {
  if (arrays == nullptr)
    return;
  for (int a = 0; a < 3; a++)
    delete[] arrays[a];
  delete[] arrays;
  arrays = nullptr;
}

// One array per spatial dimension with that coordinate of every point.
template <typename Coordinate>
double **make_argument_arrays(int dimensions, int n, Coordinate coordinate) {
  // The parentheses zero all three pointers, so a two-dimensional mesh leaves the third null and
  // free_argument_arrays can delete all three whatever the dimension, even after a failure
  // halfway.
  auto **arrays = new (std::nothrow) double *[3]();
  if (arrays == nullptr)
    return nullptr;
  for (int a = 0; a < dimensions; a++) {
    arrays[a] = new (std::nothrow) double[n > 0 ? n : 1]();
    if (arrays[a] == nullptr) {
      free_argument_arrays(arrays);
      return nullptr;
    }
    for (int i = 0; i < n; i++)
      arrays[a][i] = coordinate(i, a);
  }
  return arrays;
}

// The data a READ request received from an earlier read is dropped, so that
// a data set missing from the file read now is noticed, and no function
// keeps values sized for another node count.
void reset_read_requests(mesh_t *mesh) {
  for (auto &request : mesh->node_datas) {
    function_t *function = request->function;
    if (function == nullptr)
      continue;
    // Values are deleted only when the function owns them. Otherwise data_value may point into the
    // storage of the function's vector, as rebind_functions sets it, and that belongs to the
    // vector.
    if (function->data_value_allocated)
      delete[] function->data_value;
    function->data_value = nullptr;
    function->data_value_allocated = 0;
    function->data_size = 0;
    function->data_argument = nullptr;
    // A null mesh marks the request as not yet served: complete_mesh fails on a request whose
    // function still has it after the reader has run.
    function->mesh = nullptr;
    function->initialized = 0;
  }
}

// Functions of this mesh point into its coordinate arrays: they are
// unbound before the arrays go.
void unbind_functions(mesh_t *mesh) {
  for (const auto &function : zorvan.functions) {
    if (function->mesh != mesh)
      continue;
    if (function->data_argument != nullptr &&
        (function->data_argument == mesh->nodes_argument || function->data_argument == mesh->cells_argument)) {
      function->data_argument = nullptr;
      if (function->type != ZORVAN_FUNCTION_MESH_PROPERTY && !function->data_value_allocated)
        function->data_size = 0;
    }
    function->initialized = 0;
    zorvan_function_unbind_auxiliary(function.get());
  }
}

int run_reader(mesh_t *mesh) {
  // A structured mesh is built from its own description, so its format is not looked at.
  if (mesh->structured)
    return mesh_create_structured(mesh);
  switch (mesh->format) {
    case format_gmsh: return mesh_gmsh_readmesh(mesh);
    case format_vtk: return mesh_vtk_readmesh(mesh);
    case format_frd: return mesh_frd_readmesh(mesh);
    default: return zorvan_push_error_message("unsupported mesh format");
  }
}

const char *mesh_path(const mesh_t *mesh) {
  // Falls back from the path to the file's format, the template of the path, while the path is
  // still empty.
  if (mesh->file == nullptr)
    return mesh->name;
  return !mesh->file->path.empty() ? mesh->file->path.c_str() : mesh->file->format.c_str();
}

// SCALE and OFFSET, the spatial dimensions reached by the coordinates and
// the bounding box.
int transform_nodes(mesh_t *mesh) {
  // A SCALE without factors counts as absent and gives 1, not the value of an empty expression.
  const double scale = mesh->scale_factor != nullptr && mesh->scale_factor->n_factors > 0
                           ? zorvan_evaluate_expression(mesh->scale_factor)
                           : 1;
  expr_t *offsets[3] = {mesh->offset_x, mesh->offset_y, mesh->offset_z};
  double offset[3] = {0, 0, 0};
  for (int a = 0; a < 3; a++)
    if (offsets[a] != nullptr)
      offset[a] = zorvan_evaluate_expression(offsets[a]);
  // Checked before the first node moves, since one infinite or NaN factor would spread to the
  // coordinates, the bounding box and whatever is built on them.
  if (!std::isfinite(scale) || !std::isfinite(offset[0]) || !std::isfinite(offset[1]) || !std::isfinite(offset[2]))
    return zorvan_push_error_message("SCALE and OFFSET of mesh '%s' must be finite", zorvan_mesh_label(mesh));

  // The limits start inverted so that the first node replaces both. A mesh without nodes keeps
  // them inverted, with the low corner above the high one.
  double low[3] = {1e22, 1e22, 1e22}, high[3] = {-1e22, -1e22, -1e22};
  for (int i = 0; i < mesh->n_nodes; i++) {
    double *x = mesh->node[i].x;
    for (int a = 0; a < 3; a++) {
      // The offset is subtracted after scaling: x = 3 with SCALE 2 and OFFSET 1 becomes 3 * 2 - 1
      // = 5. When the scale and this axis's offset are both zero, the coordinate stays as read.
      if (scale != 0 || offset[a] != 0)
        x[a] = x[a] * scale - offset[a];
      if (x[a] < low[a])
        low[a] = x[a];
      if (x[a] > high[a])
        high[a] = x[a];
    }
    // The dimension is that of the highest axis in use, not the number of axes in use: a node at
    // (1, 0, 0.5) gives 3. It is judged on transformed coordinates, ignores magnitudes up to 1e-6,
    // and is raised here but not lowered.
    for (int a = 0; a < 3; a++)
      if (mesh->spatial_dimensions < a + 1 && std::fabs(x[a]) > 1e-6)
        mesh->spatial_dimensions = a + 1;
  }
  if (mesh->structured && mesh_structured_scale_offset(mesh, scale, offset) != 0)
    return -1;
  for (int a = 0; a < 3; a++) {
    mesh->bounding_box_min.x[a] = low[a];
    mesh->bounding_box_max.x[a] = high[a];
  }
  // These vectors are shared by all meshes and written without asking which mesh this is, so they
  // hold the box of the mesh transformed last.
  vector_t *corners[2] = {zorvan_mesh.bbox_min, zorvan_mesh.bbox_max};
  for (int c = 0; c < 2; c++) {
    vector_t *v = corners[c];
    if (v == nullptr)
      continue;
    if (!v->initialized && zorvan_vector_init(v) != 0)
      return -1;
    // A vector shorter than three takes just its leading axes; a size of 2 receives x and y.
    for (int a = 0; a < 3 && a < static_cast<int>(v->value->size); a++)
      gsl_vector_set(v->value, a, c == 0 ? low[a] : high[a]);
  }
  return 0;
}

int fill_groups(mesh_t *mesh) {
  for (const auto &group : mesh->physical_entities) {
    std::free(group->element);
    group->element = nullptr;
    group->i_element = 0;
    if (group->n_elements > 0) {
      group->element = static_cast<int *>(std::calloc(group->n_elements, sizeof(int)));
      if (group->element == nullptr)
        return zorvan_push_error_message("cannot allocate the elements of group '%s'", group->name);
    }
    if (group->tag > mesh->physical_tag_max)
      mesh->physical_tag_max = group->tag;
  }
  if (mesh->n_elements == 0) {
    if (mesh->bulk_dimensions != 0)
      return zorvan_push_error_message("mesh '%s' is expected to have %d dimensions but it has %d", mesh_path(mesh),
                                       mesh->bulk_dimensions, 0);
    return 0;
  }
  // An element in several groups takes its material from the first of
  // them that has one.
  for (auto &[index, other] : mesh->other_group_members) {
    element_t &element = mesh->element[index];
    if (element.physical_entity != nullptr && element.physical_entity->material == nullptr &&
        other->material != nullptr)
      std::swap(element.physical_entity, other);
  }
  int highest = 0;
  for (int i = 0; i < mesh->n_elements; i++) {
    element_t *element = &mesh->element[i];
    const element_type_t *type = element->type;
    if (type->dim > highest)
      highest = type->dim;
    if (type->order > mesh->order)
      mesh->order = type->order;
    if (type->nodes > mesh->max_nodes_per_element)
      mesh->max_nodes_per_element = type->nodes;
    if (type->faces > mesh->max_faces_per_element)
      mesh->max_faces_per_element = type->faces;
    physical_entity_t *group = element->physical_entity;
    if (group != nullptr && group->i_element < group->n_elements)
      group->element[group->i_element++] = i;
  }
  if (!mesh->other_group_members.empty()) {
    for (const auto &[index, group] : mesh->other_group_members)
      if (group->i_element < group->n_elements)
        group->element[group->i_element++] = index;
    for (const auto &group : mesh->physical_entities)
      std::sort(group->element, group->element + group->i_element);
  }
  if (mesh->bulk_dimensions == 0)
    mesh->bulk_dimensions = highest;
  else if (mesh->bulk_dimensions != highest) {
    // Gmsh writes only the elements of physical groups.
    if (mesh->bulk_dimensions == 3)
      zorvan_push_error_message("(no three-dimensional elements: give the solid a Physical Volume in the .geo file)");
    return zorvan_push_error_message("mesh '%s' is expected to have %d dimensions but it has %d", mesh_path(mesh),
                                     mesh->bulk_dimensions, highest);
  }
  return 0;
}

// Re-binds every function of this mesh to the data just read; a function's
// value vector follows the new size with new storage.
int rebind_functions(mesh_t *mesh) {
  for (const auto &function : zorvan.functions) {
    if (function->mesh != mesh)
      continue;
    function->initialized = 0;
    if (function->type == ZORVAN_FUNCTION_MESH_NODES) {
      function->data_size = mesh->n_nodes;
      function->data_argument = mesh->nodes_argument;
    } else if (function->type == ZORVAN_FUNCTION_MESH_CELLS) {
      function->data_size = mesh->n_cells;
      function->data_argument = mesh->cells_argument;
    }
    vector_t *vector = function->vector_value;
    if (vector != nullptr && vector->size != function->data_size) {
      if (vector->reallocated)
        return zorvan_push_error_message("vector '%s' cannot follow the size of mesh '%s'", vector->name.c_str(),
                                         zorvan_mesh_label(mesh));
      // An alias keeps pointing at the element it was made for: new
      // storage would leave it reading and writing freed memory.
      if (var_t *alias = zorvan_alias_into_vector(vector); alias != nullptr)
        return zorvan_push_error_message("vector '%s' cannot follow the size of mesh '%s': alias '%s' points into it",
                                         vector->name.c_str(), zorvan_mesh_label(mesh), alias->name.c_str());
      if (vector_t *view = zorvan_function_data_view_of(vector); view != nullptr)
        return zorvan_push_error_message(
            "vector '%s' cannot follow the size of mesh '%s': vector '%s' shows its elements (FUNCTION_DATA)",
            vector->name.c_str(), zorvan_mesh_label(mesh), view->name.c_str());
      zorvan_unbind_functions_of_vector(vector);
      for (gsl_vector **storage : {&vector->value, &vector->initial_static, &vector->initial_transient})
        if (*storage != nullptr) {
          gsl_vector_free(*storage);
          *storage = nullptr;
        }
      vector->size = function->data_size;
      vector->initialized = 0;
      if (vector->size > 0 && zorvan_vector_init(vector) != 0)
        return -1;
      if (function->data_value == nullptr || !function->data_value_allocated)
        function->data_value = vector->value != nullptr ? vector->value->data : nullptr;
    }
  }
  return 0;
}

}  // namespace

namespace {

// Sorts each node's list by position in the equations (by node index
// while there is no equation order). The adjacency is symmetric: visiting
// the nodes in that order and writing each one into the lists of its
// neighbours rebuilds every list with the same nodes, already in order, in
// one pass over the lists instead of a sort of each.
void sort_by_position(mesh_t *mesh) {
  const std::vector<int> &start = mesh->node_neighbour_start;
  std::vector<int> &list = mesh->node_neighbours;
  const int n = mesh->n_nodes;
  const bool ordered = !mesh->node_at_position.empty();
  std::vector<int> fill(start.begin(), start.end() - 1), sorted(list.size());
  // In equation order the lists are read out of their order: the one a few
  // positions ahead is asked for while this one is written out.
  constexpr int ahead = 4;
  for (int p = 0; p < n; p++) {
    const int node = ordered ? mesh->node_at_position[p] : p;
    if (ordered && p + ahead < n)
      __builtin_prefetch(list.data() + start[mesh->node_at_position[p + ahead]]);
    for (int k = start[node]; k < start[node + 1]; k++)
      sorted[fill[list[k]]++] = node;
  }
  list.swap(sorted);
}

}  // namespace

// Per node, the distinct nodes that share a bulk element with it, found
// with a stamp per node over a compact node-to-element table (the linked
// element lists are slow to walk).
void mesh_compute_node_neighbours(mesh_t *mesh) {
  const int n = mesh->n_nodes;
  // Node indexes of the bulk elements, contiguous.
  auto in_bulk = [mesh](const element_t &element) { return element.type->dim == mesh->bulk_dimensions; };
  // The count of pairs starts at n because each node is in its own list. Two triangles sharing an
  // edge give 4 + 6 + 6 = 16, while the lists need 14: the two shared nodes see each other through
  // both triangles. It is an upper bound, not the final size.
  std::size_t bulk_nodes = 0, pairs = static_cast<std::size_t>(n);
  int bulk = 0;
  for (int e = 0; e < mesh->n_elements; e++)
    if (in_bulk(mesh->element[e])) {
      const auto nodes = static_cast<std::size_t>(mesh->element[e].type->nodes);
      bulk_nodes += nodes;
      pairs += nodes * (nodes - 1);
      bulk++;
    }
  // Element b, counting bulk elements only, has its nodes from first[b] up to first[b + 1]; the
  // extra entry closes the last range.
  std::vector<int> first(static_cast<std::size_t>(bulk) + 1, 0), nodes(bulk_nodes);
  for (int e = 0, b = 0; e < mesh->n_elements; e++) {
    const element_t &element = mesh->element[e];
    if (!in_bulk(element))
      continue;
    int *out = nodes.data() + first[b];
    for (int j = 0; j < element.type->nodes; j++)
      out[j] = element.node[j]->index;
    first[b + 1] = first[b] + element.type->nodes;
    b++;
  }
  // Counts go in one place ahead, so that the running sum turns them into starting offsets. Four
  // nodes in 1, 2, 2 and 1 elements give 0, 1, 3, 5, 6.
  std::vector<int> start(n + 1, 0);
  for (int node : nodes)
    start[node + 1]++;
  for (int i = 0; i < n; i++)
    start[i + 1] += start[i];
  std::vector<int> around(start[n]);
  {
    // A copy of the offsets advances as elements are placed, because start itself is needed
    // unchanged by the walk below.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int e = 0; e < bulk; e++)
      for (int k = first[e]; k < first[e + 1]; k++)
        around[fill[nodes[k]]++] = e;
  }

  // One walk with a stamp per node writes each node's distinct neighbours
  // after the previous node's. The list's room is reserved for the most
  // there can be (each node, and the other nodes of each of its elements):
  // only what is written is ever touched, and the list never moves.
  std::vector<int> &list_start = mesh->node_neighbour_start, &list = mesh->node_neighbours;
  list_start.assign(n + 1, 0);
  list.clear();
  list.reserve(pairs);
  std::vector<int> stamp(n, -1);
  int largest = 1;
  for (int i = 0; i < n; i++) {
    // Stamping with the node's own index makes clearing between nodes unnecessary, since each node
    // brings a new value. The node stamps itself first and so appears once in its list; a node in
    // no bulk element has a list of just itself.
    stamp[i] = i;
    list.push_back(i);
    for (int k = start[i]; k < start[i + 1]; k++) {
      const int e = around[k];
      for (int m = first[e]; m < first[e + 1]; m++)
        if (stamp[nodes[m]] != i) {
          stamp[nodes[m]] = i;
          list.push_back(nodes[m]);
        }
    }
    list_start[i + 1] = static_cast<int>(list.size());
    largest = std::max(largest, list_start[i + 1] - list_start[i]);
  }
  // Set before sorting, which takes its buffer size from it.
  mesh->max_first_neighbor_nodes = largest;
  sort_by_position(mesh);
}

// The lists count as present when their offsets fit the node count. That test cannot see changed
// elements under an equal count, so it relies on mesh_free clearing the lists before each new
// read.
void mesh_ensure_node_neighbours(mesh_t *mesh) {
  if (mesh->node_neighbour_start.size() != static_cast<std::size_t>(mesh->n_nodes) + 1)
    mesh_compute_node_neighbours(mesh);
}

void mesh_free_node_neighbours(mesh_t *mesh) {
  std::vector<int>().swap(mesh->node_neighbour_start);
  std::vector<int>().swap(mesh->node_neighbours);
}

int mesh_node_neighbour_count(const mesh_t *mesh, int i) {
  // Without lists, or for an index out of range, the answer is 1: the node itself, which a real
  // list also counts.
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= mesh->node_neighbour_start.size())
    return 1;
  return mesh->node_neighbour_start[i + 1] - mesh->node_neighbour_start[i];
}

// Counts the neighbours at or after the node's own position, itself included. With list positions
// 1, 4, 6, 9 and its own at 4 the result is 3. The binary search depends on the order kept by
// sort_by_position.
int mesh_node_upper_neighbour_count(const mesh_t *mesh, int i) {
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= mesh->node_neighbour_start.size())
    return 1;
  const auto begin = mesh->node_neighbours.begin() + mesh->node_neighbour_start[i];
  const auto end = mesh->node_neighbours.begin() + mesh->node_neighbour_start[i + 1];
  const int position = mesh_position_of_node(mesh, i);
  return static_cast<int>(end - std::lower_bound(begin, end, position, [mesh](int node, int p) {
                            return mesh_position_of_node(mesh, node) < p;
                          }));
}

int mesh_set_equation_order(mesh_t *mesh, const std::vector<int> &node_at_position) {
  const int n = mesh->n_nodes;
  if (node_at_position.size() != static_cast<std::size_t>(n))
    return zorvan_push_error_message("mesh '%s': an equation order of %zu nodes for %d nodes",
                                     mesh->name != nullptr ? mesh->name : "", node_at_position.size(), n);
  // -1 marks a node without a position. As there are exactly n entries, each in range and none
  // repeated, every node ends up with one. The order {2, 0, 1} gives node 2 position 0, node 0
  // position 1 and node 1 position 2.
  std::vector<int> position(static_cast<std::size_t>(n), -1);
  for (int p = 0; p < n; p++) {
    const int node = node_at_position[p];
    if (node < 0 || node >= n || position[node] != -1)
      return zorvan_push_error_message("mesh '%s': the equation order is not a permutation of the nodes",
                                       mesh->name != nullptr ? mesh->name : "");
    position[node] = p;
  }
  // Both directions are stored only after the whole order has passed, so a rejected one leaves the
  // previous order and lists untouched.
  mesh->position_of_node = std::move(position);
  mesh->node_at_position = node_at_position;
  // Lists already built are in the old order and must be sorted again, or the search in
  // mesh_node_upper_neighbour_count would miscount. Lists built later are sorted with the new
  // positions.
  if (mesh->node_neighbour_start.size() == static_cast<std::size_t>(n) + 1)
    sort_by_position(mesh);
  return 0;
}

namespace {

int complete_mesh(mesh_t *mesh) {
  mesh->bounding_box_min = node_t{};
  mesh->bounding_box_max = node_t{};
  mesh->bounding_box_min.index = mesh->bounding_box_max.index = -1;
  if (transform_nodes(mesh) != 0 || fill_groups(mesh) != 0)
    return -1;

  free_argument_arrays(mesh->nodes_argument);
  mesh->nodes_argument = make_argument_arrays(mesh->spatial_dimensions, mesh->n_nodes,
                                              [mesh](int i, int a) { return mesh->node[i].x[a]; });
  if (mesh->nodes_argument == nullptr)
    return zorvan_push_error_message("cannot allocate the node coordinates of mesh '%s'", zorvan_mesh_label(mesh));

  if (zorvan_mesh.need_cells || mesh->cell != nullptr) {
    if (mesh_element2cell(mesh) != 0)
      return -1;
    free_argument_arrays(mesh->cells_argument);
    mesh->cells_argument = make_argument_arrays(mesh->spatial_dimensions, mesh->n_cells,
                                                [mesh](int i, int a) { return mesh->cell[i].x[a]; });
    if (mesh->cells_argument == nullptr)
      return zorvan_push_error_message("cannot allocate the cell centres of mesh '%s'", zorvan_mesh_label(mesh));
  }

  if (mesh == zorvan_mesh.main_mesh) {
    if (zorvan_mesh.var_cells != nullptr)
      *zorvan_mesh.var_cells->value = mesh->n_cells;
    if (zorvan_mesh.var_nodes != nullptr)
      *zorvan_mesh.var_nodes->value = mesh->n_nodes;
    if (zorvan_mesh.var_elements != nullptr)
      *zorvan_mesh.var_elements->value = mesh->n_elements;
  }

  for (auto &request : mesh->node_datas)
    if (request->function == nullptr || request->function->mesh == nullptr)
      return zorvan_push_error_message("cannot find function '%s' in mesh '%s", request->name_in_file.c_str(),
                                       zorvan_mesh_label(mesh));
  if (rebind_functions(mesh) != 0)
    return -1;
  if (mesh->bulk_dimensions != 0 && mesh_compute_group_volumes(mesh) != 0)
    return -1;
  // The node tree waits for the first search.
  if (mesh->kd_nodes == nullptr)
    mesh->node_tree_due = true;
  return 0;
}

// Whether a new run of a study finds the mesh's file path naming another
// file than the one read (a path with the study's variable in it). Asked
// once per run: within a run the mesh read stays.
int names_another_file(mesh_t *mesh, bool *another) {
  *another = false;
  if (mesh->run_checked == zorvan.run_number || mesh->file == nullptr || mesh->file->n_format_args == 0)
    return 0;
  mesh->run_checked = zorvan.run_number;
  std::string path;
  if (zorvan_evaluate_string(mesh->file->format, mesh->file->n_format_args, mesh->file->arg, path) != 0)
    return -1;
  *another = path != mesh->path_read;
  return 0;
}

}  // namespace

int zorvan_instruction_mesh(void *argument) {
  auto *mesh = static_cast<mesh_t *>(argument);
  if (mesh->initialized) {
    bool another = false;
    if (names_another_file(mesh, &another) != 0)
      return -1;
    if (!another)
      return 0;
  }
  // Whatever an earlier read left (a study re-reads with another node
  // count) goes first.
  mesh_free(mesh);
  if (run_reader(mesh) != 0 || complete_mesh(mesh) != 0) {
    mesh_free(mesh);
    return -1;
  }
  mesh->initialized = 1;
  mesh->path_read = mesh->file != nullptr ? mesh->file->path : std::string();
  mesh->run_checked = zorvan.run_number;
  return 0;
}

int mesh_free(mesh_t *mesh) {
  unbind_functions(mesh);
  reset_read_requests(mesh);

  mesh_free_cells(mesh);
  free_argument_arrays(mesh->cells_argument);
  mesh->max_faces_per_element = 0;

  // Each node's list is freed once, through the node itself, unless its
  // entries live in the mesh's blocks.
  const bool in_blocks = !mesh->element_list_blocks.empty();
  for (int i = 0; i < mesh->n_nodes && mesh->node != nullptr; i++) {
    if (in_blocks)
      mesh->node[i].associated_elements = nullptr;
    else
      mesh_free_element_list(&mesh->node[i].associated_elements);
  }
  mesh->element_list_blocks.clear();
  mesh->lookups_released = false;
  mesh->node_tree_due = false;
  if (mesh->element != nullptr) {
    const bool nodes_in_blocks = !mesh->element_node_blocks.empty();
    for (int i = 0; i < mesh->n_elements; i++) {
      if (nodes_in_blocks)
        mesh->element[i].node = nullptr;
      mesh_free_element(&mesh->element[i]);
    }
    delete[] mesh->element;
  }
  mesh->element_node_blocks.clear();
  std::vector<std::pair<int, physical_entity_t *>>().swap(mesh->other_group_members);
  mesh->element = nullptr;
  mesh->n_elements = 0;
  mesh->max_nodes_per_element = 0;

  if (mesh->kd_nodes != nullptr)
    kd_free(mesh->kd_nodes);
  mesh->kd_nodes = nullptr;

  if (mesh->node != nullptr) {
    for (int i = 0; i < mesh->n_nodes; i++) {
      node_t *node = &mesh->node[i];
      std::free(node->index_dof);
      std::free(node->phi);
      if (node->dphidx != nullptr)
        gsl_matrix_free(node->dphidx);
      if (node->delta_dphidx != nullptr)
        gsl_matrix_free(node->delta_dphidx);
      std::free(node->stress);
    }
    delete[] mesh->node;
  }
  mesh->node = nullptr;
  mesh->n_nodes = 0;
  mesh->max_first_neighbor_nodes = 1;
  mesh->node_neighbour_start.clear();
  mesh->node_neighbour_start.shrink_to_fit();
  mesh->node_neighbours.clear();
  mesh->node_neighbours.shrink_to_fit();
  mesh->position_of_node.clear();
  mesh->position_of_node.shrink_to_fit();
  mesh->node_at_position.clear();
  mesh->node_at_position.shrink_to_fit();
  free_argument_arrays(mesh->nodes_argument);

  for (const auto &group : mesh->physical_entities) {
    group->n_elements = 0;
    group->i_element = 0;
    std::free(group->element);
    group->element = nullptr;
  }
  if (mesh->structured)
    mesh_free_structured(mesh);
  mesh->initialized = 0;
  return 0;
}

// Meshes are emptied while they still exist, and mesh_free walks the global functions, so these
// must still be alive here. main_mesh is nulled before the list that owns the meshes is cleared.
void zorvan_mesh_finalize(void) {
  for (const auto &mesh : zorvan_mesh.meshes)
    mesh_free(mesh.get());
  zorvan_mesh.main_mesh = nullptr;
  zorvan_mesh.meshes.clear();
  zorvan_mesh.materials.clear();
  zorvan_mesh.physical_properties.clear();
}
