// The Gmsh 2.2 ASCII post-processing writer: header, physical names, nodes,
// elements, and one $NodeData or $ElementData block per item and step.
// Numbers are written in their shortest form that reads back exactly.
#include "mesh_post.h"

#include <algorithm>

namespace {

void append_physical_names(const mesh_t *mesh, std::string &out) {
  int n = 0;
  for (const auto &group : mesh->physical_entities)
    n += group->tag > 0;
  if (n == 0)
    return;
  out += "$PhysicalNames\n";
  mesh_post_append_int(out, n);
  out += '\n';
  // A group that no element of the file carries has no tag to write.
  for (const auto &group : mesh->physical_entities) {
    if (group->tag <= 0)
      continue;
    mesh_post_append_int(out, group->dimension);
    out += ' ';
    mesh_post_append_int(out, group->tag);
    out += " \"";
    out += group->name;
    out += "\"\n";
  }
  out += "$EndPhysicalNames\n";
}

void append_nodes(const mesh_t *mesh, std::string &out) {
  out += "$Nodes\n";
  mesh_post_append_int(out, mesh->n_nodes);
  out += '\n';
  for (int i = 0; i < mesh->n_nodes; i++) {
    const node_t &node = mesh->node[i];
    mesh_post_append_int(out, node.tag);
    for (double x : node.x) {
      out += ' ';
      mesh_post_append_double(out, x);
    }
    out += '\n';
  }
  out += "$EndNodes\n";
}

// Two tags: the physical group (0 for none), then the elementary entity.
// Readers put the elements of one dimension and one elementary tag on one
// entity, so each group gets an entity of its own: its tag. An element in
// a further group is listed in that group on its own entity, as Gmsh lists
// an entity in several groups.
void append_element_line(const element_t &element, int number, const physical_entity_t *group, std::string &out) {
  mesh_post_append_int(out, number);
  out += ' ';
  mesh_post_append_int(out, element.type->id);
  const int group_tag = group != nullptr ? group->tag : 0;
  const int entity_tag = element.physical_entity != nullptr ? element.physical_entity->tag : 0;
  out += " 2 ";
  mesh_post_append_int(out, group_tag);
  out += ' ';
  mesh_post_append_int(out, entity_tag);
  for (int j = 0; j < element.type->nodes; j++) {
    out += ' ';
    mesh_post_append_int(out, element.node[j]->tag);
  }
  out += '\n';
}

int append_elements(const mesh_t *mesh, std::string &out) {
  out += "$Elements\n";
  mesh_post_append_int(out, mesh->n_elements + static_cast<int>(mesh->other_group_members.size()));
  out += '\n';
  int largest_tag = 0;
  for (int e = 0; e < mesh->n_elements; e++) {
    const element_t &element = mesh->element[e];
    if (element.type == nullptr || element.node == nullptr)
      return zorvan_push_error_message("element %d of mesh '%s' has no type or nodes", element.tag, zorvan_mesh_label(mesh));
    append_element_line(element, element.tag, element.physical_entity, out);
    largest_tag = std::max(largest_tag, element.tag);
  }
  // An element in further groups is listed again in each, as Gmsh lists
  // it, under a number of its own.
  for (const auto &[index, group] : mesh->other_group_members)
    append_element_line(mesh->element[index], ++largest_tag, group, out);
  out += "$EndElements\n";
  return 0;
}

// The lines before the values: the name, the time, the step, the number of
// components and the entity count.
int append_block_header(const char *section, const std::string &name, int components, int count,
                        std::string &out) {
  double time = 0;
  int step = 0;
  if (mesh_post_time_labels(&time, &step) != 0)
    return -1;
  out += '$';
  out += section;
  out += "\n1\n\"";
  out += name;
  out += "\"\n1\n";
  mesh_post_append_double(out, time);
  out += "\n3\n";
  mesh_post_append_int(out, step);
  out += '\n';
  mesh_post_append_int(out, components);
  out += '\n';
  mesh_post_append_int(out, count);
  out += '\n';
  return 0;
}

// The entity tags of a block: node tags, or the tags of the cells' elements.
void entity_tags(const mesh_t *mesh, bool cells, std::vector<int> &tags) {
  const int n = cells ? mesh->n_cells : mesh->n_nodes;
  tags.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++)
    tags[i] = cells ? mesh->cell[i].element->tag : mesh->node[i].tag;
}

int entity_values(mesh_t *mesh, bool cells, function_t *function, std::vector<double> &values) {
  return cells ? mesh_post_cell_values(mesh, function, values) : mesh_post_node_values(mesh, function, values);
}

int write_block(mesh_post_t *post, function_t *const *functions, int components, int centering) {
  mesh_t *mesh = mesh_post_block_mesh(post, functions[0]);
  if (mesh == nullptr)
    return zorvan_push_error_message("function '%s' is not over a mesh", functions[0]->name.c_str());
  const bool cells = centering == mesh_post_centering_cells;
  if (cells && mesh_post_ensure_cells(mesh) != 0)
    return -1;

  std::vector<double> values[3];
  for (int g = 0; g < components; g++)
    if (entity_values(mesh, cells, functions[g], values[g]) != 0)
      return -1;
  std::vector<int> tags;
  entity_tags(mesh, cells, tags);

  std::string name = functions[0]->name;
  for (int g = 1; g < components; g++)
    name += "_" + functions[g]->name;
  const char *section = cells ? "ElementData" : "NodeData";
  std::string out;
  if (append_block_header(section, name, components, static_cast<int>(tags.size()), out) != 0)
    return -1;
  for (std::size_t i = 0; i < tags.size(); i++) {
    mesh_post_append_int(out, tags[i]);
    for (int g = 0; g < components; g++) {
      out += ' ';
      mesh_post_append_double(out, values[g][i]);
    }
    out += '\n';
  }
  out += "$End";
  out += section;
  out += '\n';
  return mesh_post_write_text(post->file->pointer, out);
}

}  // namespace

int mesh_gmsh_write_header(FILE *stream) { return mesh_post_write_text(stream, "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"); }

int mesh_gmsh_write_mesh(mesh_t *mesh, int no_physical_names, FILE *stream) {
  std::string out;
  if (!no_physical_names)
    append_physical_names(mesh, out);
  append_nodes(mesh, out);
  if (append_elements(mesh, out) != 0)
    return -1;
  return mesh_post_write_text(stream, out);
}

int mesh_gmsh_write_scalar(mesh_post_t *post, function_t *function, int centering) {
  return write_block(post, &function, 1, centering);
}

int mesh_gmsh_write_vector(mesh_post_t *post, function_t **function, int centering) {
  return write_block(post, function, 3, centering);
}
