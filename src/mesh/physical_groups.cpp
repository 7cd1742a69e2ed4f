// Physical groups: definition and lookup, the PHYSICAL_GROUP keyword, and
// the volume and centre of gravity of every group of a mesh.
#include "mesh.h"
#include "zorvan_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Keeps the named groups of each mesh and gives them their measure and centre. The keyword parser
// collects a whole line into local records first and hands them to the group only at the end, so a
// line that fails to parse leaves the group's material, bounds and conditions as they were.
// Definition finds or creates the record in the mesh's own list and ties optional result variables
// to it, which the volume pass later fills. A group owns its name, condition list, bound
// expressions and element index array, and its destructor releases them. Membership tests look at
// an element's main group first and then at a sorted list of extra memberships.
physical_entity_t::~physical_entity_t() {
  std::free(name);
  for (bc_t *bc = bcs; bc != nullptr;) {
    bc_t *next = bc->next;
    std::free(bc->string);
    delete bc;
    bc = next;
  }
  for (expr_t *e : {&x_min, &x_max, &y_min, &y_max, &z_min, &z_max})
    zorvan_destroy_expression(e);
  std::free(element);
}

namespace {

// Whether a name can name a new object, without leaving a message behind.
bool name_is_free(const char *name) {
  // The check may push a message when the name is taken. Going back to the remembered depth drops
  // that message and leaves earlier ones in place, so a taken name is an answer here and not an
  // error.
  const std::size_t depth = zorvan_error_depth();
  const bool free_name = zorvan_check_name(name) == 0;
  zorvan_restore_error_depth(depth);
  return free_name;
}

// The "_vol" variable and "_cog" vector of a new group, each only when its
// name is free.
int define_group_objects(physical_entity_t *group) {
  // A group whose own name is already taken gets neither object, and that counts as success. The
  // two pointers may therefore be null later, and whoever writes through them must test them.
  if (!name_is_free(group->name))
    return 0;
  const std::string vol = std::string(group->name) + "_vol", cog = std::string(group->name) + "_cog";
  if (name_is_free(vol.c_str()) && (group->var_volume = zorvan_define_variable(vol.c_str())) == nullptr)
    return -1;
  if (name_is_free(cog.c_str()) &&
      (group->vector_cog = zorvan_define_vector(cog.c_str(), 3, nullptr, nullptr)) == nullptr)
    return -1;
  return 0;
}

}  // namespace

physical_entity_t *zorvan_get_physical_entity_ptr(const char *name, mesh_t *mesh) {
  if (name == nullptr)
    return nullptr;
  // With a mesh given, the search stays inside it. Without one, the meshes are tried in their
  // stored order and the first group of that name wins, even if a later mesh has another.
  if (mesh != nullptr)
    return mesh->physical_entities.find(name);
  for (const auto &each : zorvan_mesh.meshes)
    if (physical_entity_t *group = each->physical_entities.find(name))
      return group;
  return nullptr;
}

physical_entity_t *zorvan_define_physical_entity(const char *name, mesh_t *mesh, int dimension) {
  if (name == nullptr) {
    zorvan_push_error_message("mandatory name needed for physical group");
    return nullptr;
  }
  if (mesh == nullptr && (mesh = zorvan_mesh.main_mesh) == nullptr) {
    zorvan_push_error_message("no mesh for defining physical group '%s'", name);
    return nullptr;
  }
  physical_entity_t *group = mesh->physical_entities.find(name);
  // Remembered because the result objects are defined once, for a new record; a second definition
  // of the same group goes straight to the dimension check.
  const bool created = group == nullptr;
  if (created) {
    auto record = std::make_unique<physical_entity_t>();
    record->name = strdup(name);
    group = mesh->physical_entities.insert(name, std::move(record));
  }
  // Dimension 0 stands for "not known yet": a later definition can fill it in, and a request for 0
  // agrees with whatever is stored. A group stored as 2 accepts 0 or 2 and refuses 3.
  if (group->dimension == 0) {
    group->dimension = dimension;
  } else if (dimension != 0 && dimension != group->dimension) {
    zorvan_push_error_message(
        "physical group '%s' has been previously defined as dimension '%d' and now dimension '%d' is required",
        name, group->dimension, dimension);
    return nullptr;
  }
  if (created && define_group_objects(group) != 0)
    return nullptr;
  return group;
}

int zorvan_mesh_parse_physical_group(void) {
  std::string name;
  const char *token = zorvan_get_next_token(nullptr);
  // The word NAME is optional, so "PHYSICAL_GROUP NAME wall" and "PHYSICAL_GROUP wall" define the
  // same group.
  if (token != nullptr && strcasecmp(token, "NAME") == 0)
    token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected string");
  name = token;

  mesh_t *mesh = nullptr;
  material_t *material = nullptr;
  int dimension = 0;
  bool box_given = false, bcs_given = false;
  expr_t box[6];  // x_min, x_max, y_min, y_max, z_min, z_max
  bc_t *bcs = nullptr, **bc_tail = &bcs;
  // Every early return goes through this with the comma operator, so that the expressions and
  // conditions read so far are released before the error code is returned. It also runs on
  // success, where the records handed over have been emptied first.
  auto release = [&]() {
    for (expr_t &e : box)
      zorvan_destroy_expression(&e);
    for (bc_t *bc = bcs; bc != nullptr;) {
      bc_t *next = bc->next;
      std::free(bc->string);
      delete bc;
      bc = next;
    }
    bcs = nullptr;
  };

  while ((token = zorvan_get_next_token(nullptr)) != nullptr) {
    if (strcasecmp(token, "MESH") == 0) {
      std::string mesh_name;
      if (zorvan_parser_string(mesh_name) != 0)
        return release(), -1;
      if ((mesh = zorvan_get_mesh_ptr(mesh_name.c_str())) == nullptr)
        return release(), zorvan_push_error_message("unknown mesh '%s'", mesh_name.c_str());
    } else if (strcasecmp(token, "DIMENSION") == 0 || strcasecmp(token, "DIM") == 0) {
      double value = 0;
      if (zorvan_parser_expression_in_string(&value) != 0)
        return release(), -1;
      // The dimension is an expression and is evaluated at once. The text after it is not needed
      // to reject a value outside 0 to 3.
      if (zorvan_truncate_to_int(value, &dimension) != 0 || dimension < 0 || dimension > 3)
        return release(), zorvan_push_error_message("invalid dimension %g for physical group '%s'", value,
                                                    name.c_str());
    } else if (strcasecmp(token, "MATERIAL") == 0) {
      std::string material_name;
      if (zorvan_parser_string(material_name) != 0)
        return release(), -1;
      if ((material = zorvan_get_material_ptr(material_name.c_str())) == nullptr)
        return release(), zorvan_push_error_message("unknown material '%s'", material_name.c_str());
    } else if (std::strlen(token) == 5 &&
               (strcasecmp(token + 1, "_MIN") == 0 || strcasecmp(token + 1, "_MAX") == 0)) {
      // Setting bit 0x20 turns an ASCII capital into its small letter, so X_MIN and x_min give the
      // same axis.
      const char axis = static_cast<char>(token[0] | 0x20);
      if (axis != 'x' && axis != 'y' && axis != 'z')
        return release(), zorvan_push_error_message("unknown keyword '%s'", token);
      const int a = axis - 'x';
      // Minimum and maximum of an axis sit side by side: Y_MAX has a = 1 and goes to slot 2 * 1 +
      // 1 = 3, matching the order of the target array below.
      const int slot = 2 * a + (strcasecmp(token + 1, "_MAX") == 0 ? 1 : 0);
      // A bound may be repeated on the line; the earlier expression is released and the last one
      // counts.
      zorvan_destroy_expression(&box[slot]);
      box[slot] = expr_t{};
      if (zorvan_parser_expression(&box[slot]) != 0)
        return release(), -1;
      box_given = true;
      // A bound raises the dimension to the number of its axis but never lowers it: Z_MIN alone
      // gives 3, while X_MIN after DIM 3 leaves 3.
      if (dimension < a + 1)
        dimension = a + 1;
    } else if (strcasecmp(token, "BC") == 0 || strcasecmp(token, "BOUNDARY_CONDITION") == 0) {
      bcs_given = true;
      // Takes every remaining token of the line as a condition, so BC has to be the last keyword.
      while ((token = zorvan_get_next_token(nullptr)) != nullptr) {
        bc_t *bc = new bc_t;
        bc->string = strdup(token);
        // The condition is kept as text, so its place in the input is stored with it.
        bc->origin_file = zorvan.parsing_file;
        bc->origin_line = zorvan.parsing_line;
        *bc_tail = bc;
        // Appending through the address of the last link keeps the conditions in the order they
        // were written, without walking the list.
        bc_tail = &bc->next;
      }
      break;
    } else {
      return release(), zorvan_push_error_message("undefined keyword '%s'", token);
    }
  }

  if (mesh == nullptr && (mesh = zorvan_mesh.main_mesh) == nullptr)
    return release(), zorvan_push_error_message("unknown mesh for physical group '%s'", name.c_str());
  physical_entity_t *group = mesh->physical_entities.find(name);
  if (group == nullptr && (group = zorvan_define_physical_entity(name.c_str(), mesh, dimension)) == nullptr)
    return release(), -1;
  if (material != nullptr)
    group->material = material;
  // The new list replaces the old one instead of extending it. A BC keyword with nothing after it
  // therefore clears the group's conditions.
  if (bcs_given) {
    for (bc_t *bc = group->bcs; bc != nullptr;) {
      bc_t *next = bc->next;
      std::free(bc->string);
      delete bc;
      bc = next;
    }
    group->bcs = bcs;
    // The group owns the list now; clearing the local pointer keeps release() from deleting it.
    bcs = nullptr;
  }
  // All six bounds are replaced together, so a bound left out of this line becomes empty even if
  // an earlier line had set it.
  if (box_given) {
    expr_t *target[6] = {&group->x_min, &group->x_max, &group->y_min, &group->y_max, &group->z_min, &group->z_max};
    for (int k = 0; k < 6; k++) {
      zorvan_destroy_expression(target[k]);
      *target[k] = box[k];
      // The assignment above hands over the expression's contents; the local copy must be emptied
      // or release() would destroy what the group now holds.
      box[k] = expr_t{};
    }
  }
  release();
  return 0;
}

// A node has no group of its own: it belongs to a group when at least one of the elements attached
// to it does. A missing mesh, missing nodes or an index out of range gives false.
bool mesh_node_in_group(const mesh_t *mesh, int node_index, const physical_entity_t *group) {
  if (mesh == nullptr || mesh->node == nullptr || node_index < 0 || node_index >= mesh->n_nodes)
    return false;
  for (const element_list_t *item = mesh->node[node_index].associated_elements; item != nullptr; item = item->next)
    if (mesh_element_in_group(mesh, *item->element, group))
      return true;
  return false;
}

bool mesh_element_in_group(const mesh_t *mesh, const element_t &element, const physical_entity_t *group) {
  // Also true when both are null, so a null group matches the elements that have no main group.
  if (element.physical_entity == group)
    return true;
  const auto &others = mesh->other_group_members;
  if (others.empty() || group == nullptr)
    return false;
  // The binary search relies on the extra memberships being sorted by element index. It stops at
  // the first pair for this element, and the loop below runs over the pairs that follow with the
  // same index.
  auto first = std::lower_bound(others.begin(), others.end(), element.index,
                                [](const std::pair<int, physical_entity_t *> &member, int index) {
                                  return member.first < index;
                                });
  for (; first != others.end() && first->first == element.index; ++first)
    if (first->second == group)
      return true;
  return false;
}

namespace {

// A straight line, triangle or tetrahedron: its shape functions are linear,
// so any Gauss rule gives its measure times the mean of its vertices for
// the moment, and the measure comes from the vertices without the
// Gauss-point geometry.
bool is_linear_simplex(const element_type_t *type) {
  // The node count separates simplices from other first-order shapes: a triangle has 3 = 2 + 1
  // nodes and passes, a quadrangle has 4 and does not.
  return type->dim >= 1 && type->order == 1 && type->nodes == type->dim + 1 && type->element_volume != nullptr;
}

}  // namespace

int mesh_compute_group_volumes(mesh_t *mesh) {
  for (const auto &each : mesh->physical_entities) {
    physical_entity_t *group = each.get();
    double volume = 0, moment[3] = {0, 0, 0};
    for (int k = 0; k < group->n_elements; k++) {
      element_t *element = &mesh->element[group->element[k]];
      if (is_linear_simplex(element->type)) {
        const double measure = element->type->element_volume(element);
        const int n = element->type->nodes;
        volume += measure;
        // Each vertex carries an equal share of the measure. A triangle of area 0.5 with vertices
        // at x = 0, 1 and 0 adds 0.5 / 3 to the x moment, which divided by 0.5 gives the centre
        // 1/3.
        for (int j = 0; j < n; j++)
          for (int a = 0; a < 3; a++)
            moment[a] += measure / n * element->node[j]->x[a];
        continue;
      }
      // The weights are all this pass needs of the element's geometry: no
      // Gauss-point cache is made (over a whole mesh they would outweigh
      // the mesh itself).
      const gauss_t &rule = element->type->gauss[integration_full];
      // A fixed buffer on the stack, filled with one weight per integration point of the full
      // rule.
      double weight[MESH_MAX_GAUSS_POINTS];
      mesh_compute_full_rule_weights(element, weight);
      for (int q = 0; q < rule.n_points; q++) {
        const double w = weight[q];
        for (int j = 0; j < element->type->nodes; j++) {
          const double wh = w * rule.h[q][j];
          // Shape functions sum to one at each point, so adding w * h over the nodes adds w itself
          // to the volume, and the same product weighs the node's coordinates for the moment.
          volume += wh;
          for (int a = 0; a < 3; a++)
            moment[a] += wh * element->node[j]->x[a];
        }
      }
    }
    // A group without elements (or of zero measure) has no centre: it is
    // given as the origin rather than 0/0, which would end any run that
    // reads it.
    group->volume = volume;
    for (int a = 0; a < 3; a++)
      group->cog[a] = volume != 0 ? moment[a] / volume : 0;
    if (group->var_volume != nullptr)
      *group->var_volume->value = group->volume;
    if (group->vector_cog != nullptr) {
      // The vector's storage is made when the first result is written to it.
      if (!group->vector_cog->initialized && zorvan_vector_init(group->vector_cog) != 0)
        return -1;
      for (int a = 0; a < 3; a++)
        gsl_vector_set(group->vector_cog->value, a, group->cog[a]);
    }
  }
  return 0;
}
