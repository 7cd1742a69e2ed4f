// Writes, for meshes of every element type built in memory, a Gmsh and a
// VTK post-processing file through the MESH_POST instruction, and beside
// each pair a JSON file of what they must hold: nodes, elements, and every
// field value printed with 17 significant digits. The scripts of this
// directory read the files with real readers (Gmsh, VTK, meshio) and
// compare.
//
// usage: mesh_roundtrip_writer OUTPUT_DIRECTORY
#include "mesh_grid_support.h"
#include "mesh_post.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string number(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// A node- or cell-data function holding its own values, or a routine that
// the writer evaluates at nodes or cell centres.
struct field {
  function_t function;
  std::vector<double> values;
};

std::unique_ptr<field> data_field(const char *name, mesh_t *mesh, int type, std::vector<double> values) {
  auto f = std::make_unique<field>();
  f->values = std::move(values);
  f->function.name = name;
  f->function.type = type;
  f->function.mesh = mesh;
  f->function.n_arguments = 3;
  f->function.initialized = 1;
  f->function.data_size = static_cast<int>(f->values.size());
  f->function.data_value = f->values.data();
  return f;
}

// Values that need all 17 digits to read back.
double von_mises_like(const double *x) { return std::exp(x[0]) / 3 + std::sqrt(2.0) * x[1] - x[2] / 7; }
double stress_like(const double *x) { return 1e5 * std::sin(x[0] + 2 * x[1] + 3 * x[2]) + 1.0 / 3; }

std::unique_ptr<field> routine_field(const char *name, double (*routine)(const double *)) {
  auto f = std::make_unique<field>();
  f->function.name = name;
  f->function.type = ZORVAN_FUNCTION_ROUTINE;
  f->function.n_arguments = 3;
  f->function.initialized = 1;
  f->function.routine = routine;
  return f;
}

struct expected_field {
  std::string name;
  int centering;
  std::vector<std::vector<double>> values;  // per entity, one or three components
};

class case_writer {
 public:
  case_writer(std::string directory, std::string name, mesh_t *mesh, int steps)
      : directory_(std::move(directory)), name_(std::move(name)), mesh_(mesh), steps_(steps) {}

  int run() {
    if (mesh_element2cell(mesh_) != 0)
      return fail("cells");
    for (int format : {format_gmsh, format_vtk})
      if (write_format(format) != 0)
        return -1;
    return write_expected();
  }

 private:
  void build_fields() {
    const int n = mesh_->n_nodes, c = mesh_->n_cells;
    std::vector<double> temperature(n), u(n), v(n), w(n), group(c);
    for (int i = 0; i < n; i++) {
      const double *x = mesh_->node[i].x;
      temperature[i] = 1.0 / 3 + x[0] * M_PI + 1e-9 * i;
      u[i] = 1e-3 * std::cos(x[0]) / 7;
      v[i] = -2e-4 * x[1] * x[0] / 3;
      w[i] = 5e-5 * (x[2] + 0.1) / 11;
    }
    for (int i = 0; i < c; i++)
      group[i] = 0.1 * (i + 1) / 3;
    temperature_ = data_field("temperature", mesh_, ZORVAN_FUNCTION_MESH_NODES, temperature);
    u_ = data_field("u", mesh_, ZORVAN_FUNCTION_MESH_NODES, u);
    v_ = data_field("v", mesh_, ZORVAN_FUNCTION_MESH_NODES, v);
    w_ = data_field("w", mesh_, ZORVAN_FUNCTION_MESH_NODES, w);
    sigma_ = routine_field("sigma", von_mises_like);
    group_ = data_field("group", mesh_, ZORVAN_FUNCTION_MESH_CELLS, group);
    cell_stress_ = routine_field("cell_stress", stress_like);
  }

  // Items in an order that alternates node and cell data, so that a
  // transient VTK file must put later node blocks back in front of the
  // cell section.
  void add_items(mesh_post_t &post) {
    auto item = [&](int centering, function_t *f) {
      auto it = std::make_unique<mesh_post_item_t>();
      it->centering = centering;
      it->function = f;
      push(post, std::move(it));
    };
    item(mesh_post_centering_nodes, &temperature_->function);
    auto vec = std::make_unique<mesh_post_item_t>();
    vec->centering = mesh_post_centering_default;
    vec->vector_storage[0] = &u_->function;
    vec->vector_storage[1] = &v_->function;
    vec->vector_storage[2] = &w_->function;
    vec->vector = vec->vector_storage;
    push(post, std::move(vec));
    item(mesh_post_centering_cells, &group_->function);
    item(mesh_post_centering_nodes, &sigma_->function);
    item(mesh_post_centering_cells, &cell_stress_->function);
  }

  static void push(mesh_post_t &post, std::unique_ptr<mesh_post_item_t> item) {
    mesh_post_item_t *raw = item.get();
    if (post.item_storage.empty())
      post.items = raw;
    else
      post.item_storage.back()->next = raw;
    post.item_storage.push_back(std::move(item));
  }

  // Both files of a case start from the same values.
  int write_format(int format) {
    build_fields();
    const std::string path = directory_ + "/" + name_ + (format == format_gmsh ? ".msh" : ".vtk");
    file_t file;
    file.name = path;
    file.format = path;
    file.mode = "w";
    mesh_post_t post;
    post.mesh = mesh_;
    post.file = &file;
    post.format = format;
    post.write_header = format == format_gmsh ? mesh_gmsh_write_header : mesh_vtk_write_header;
    post.write_mesh = format == format_gmsh ? mesh_gmsh_write_mesh : mesh_vtk_write_mesh;
    post.write_scalar = format == format_gmsh ? mesh_gmsh_write_scalar : mesh_vtk_write_scalar;
    post.write_vector = format == format_gmsh ? mesh_gmsh_write_vector : mesh_vtk_write_vector;
    add_items(post);
    int status = 0;
    for (int step = 1; step <= steps_ && status == 0; step++) {
      set_step(step);
      status = zorvan_instruction_mesh_post(&post);
    }
    if (file.pointer != nullptr)
      std::fclose(file.pointer);
    *mesh_post_file_state(&file) = mesh_post_file_state_t{};
    return status == 0 ? 0 : fail(path);
  }

  // The time labels: static step 1, or transient steps t = step / 4.
  void set_step(int step) {
    zorvan_special_vars_t &s = zorvan.special_vars;
    *s.end_time->value = steps_ > 1 ? 1 : 0;
    *s.step_static->value = 1;
    *s.step_transient->value = step;
    *s.t->value = step / 4.0;
    for (field *f : {temperature_.get(), u_.get(), group_.get()})
      for (double &value : f->values)
        value += steps_ > 1 ? 1.0 / 64 : 0;
  }

  int write_expected() {
    std::ofstream out(directory_ + "/" + name_ + ".json");
    out << "{\n\"name\": \"" << name_ << "\",\n\"steps\": " << steps_ << ",\n\"bulk_dimension\": "
        << mesh_->bulk_dimensions << ",\n\"nodes\": [";
    for (int i = 0; i < mesh_->n_nodes; i++) {
      const node_t &node = mesh_->node[i];
      out << (i ? ",\n" : "\n") << "[" << node.tag << ", " << number(node.x[0]) << ", " << number(node.x[1]) << ", "
          << number(node.x[2]) << "]";
    }
    out << "],\n\"elements\": [";
    for (int e = 0; e < mesh_->n_elements; e++) {
      const element_t &element = mesh_->element[e];
      out << (e ? ",\n" : "\n") << "[" << element.tag << ", " << element.type->id << ", [";
      for (int j = 0; j < element.type->nodes; j++)
        out << (j ? ", " : "") << element.node[j]->tag;
      out << "]]";
    }
    out << "],\n\"groups\": [";
    bool first_group = true;
    for (const auto &group : mesh_->physical_entities) {
      out << (first_group ? "\n" : ",\n") << "{\"name\": \"" << group->name << "\", \"dimension\": " << group->dimension
          << ", \"tag\": " << group->tag << ", \"elements\": [";
      first_group = false;
      bool first_element = true;
      for (int e = 0; e < mesh_->n_elements; e++)
        if (mesh_->element[e].physical_entity == group.get()) {
          out << (first_element ? "" : ", ") << mesh_->element[e].tag;
          first_element = false;
        }
      out << "]}";
    }
    out << "],\n\"fields\": [";
    const std::vector<expected_field> fields = expected();
    for (std::size_t k = 0; k < fields.size(); k++) {
      out << (k ? ",\n" : "\n") << "{\"name\": \"" << fields[k].name << "\", \"centering\": \""
          << (fields[k].centering == mesh_post_centering_cells ? "cells" : "nodes") << "\", \"values\": [";
      for (std::size_t i = 0; i < fields[k].values.size(); i++) {
        out << (i ? ", " : "") << "[";
        for (std::size_t g = 0; g < fields[k].values[i].size(); g++)
          out << (g ? ", " : "") << number(fields[k].values[i][g]);
        out << "]";
      }
      out << "]}";
    }
    out << "]\n}\n";
    return out.good() ? 0 : fail("json");
  }

  // The values of the last step, computed here from the definitions.
  std::vector<expected_field> expected() const {
    std::vector<expected_field> fields;
    auto nodes = [&](const std::string &name, const std::function<std::vector<double>(int)> &value) {
      expected_field f{name, mesh_post_centering_nodes, {}};
      for (int i = 0; i < mesh_->n_nodes; i++)
        f.values.push_back(value(i));
      fields.push_back(f);
    };
    auto cells = [&](const std::string &name, const std::function<std::vector<double>(int)> &value) {
      expected_field f{name, mesh_post_centering_cells, {}};
      for (int i = 0; i < mesh_->n_cells; i++)
        f.values.push_back(value(i));
      fields.push_back(f);
    };
    nodes("temperature", [&](int i) { return std::vector<double>{temperature_->values[i]}; });
    nodes("u_v_w", [&](int i) { return std::vector<double>{u_->values[i], v_->values[i], w_->values[i]}; });
    cells("group", [&](int i) { return std::vector<double>{group_->values[i]}; });
    nodes("sigma", [&](int i) { return std::vector<double>{von_mises_like(mesh_->node[i].x)}; });
    cells("cell_stress", [&](int i) { return std::vector<double>{stress_like(mesh_->cell[i].x)}; });
    return fields;
  }

  int fail(const std::string &what) const {
    std::cerr << name_ << ": failed (" << what << "):";
    for (auto k = zorvan.error.size(); k-- > 0;)
      std::cerr << " " << zorvan.error[k];
    std::cerr << "\n";
    zorvan.error.clear();
    return -1;
  }

  std::string directory_, name_;
  mesh_t *mesh_;
  int steps_;
  std::unique_ptr<field> temperature_, u_, v_, w_, sigma_, group_, cell_stress_;
};

// Coordinates that need all 17 digits, nodes closer than 1e-6 apart
// included (a 6-digit writer would print them the same).
point3 warp(const point3 &p) {
  return {p[0] * M_PI / 7 + 1e-9 * p[1], p[1] * std::sqrt(2.0) + 1e-9 * p[2], p[2] / 3 + 1e-9 * p[0]};
}

// A group of the mesh's bulk dimension (the elements are given to it by
// the caller).
physical_entity_t *add_group(mesh_t *mesh, const char *name, int tag) {
  auto group = std::make_unique<physical_entity_t>();
  group->name = strdup(name);
  group->tag = tag;
  group->dimension = mesh->bulk_dimensions;
  return mesh->physical_entities.insert(name, std::move(group));
}

// Two groups of the same dimension, every other element in each, so that a
// reader that merges groups of one dimension is caught.
void split_into_two_groups(mesh_t *mesh) {
  physical_entity_t *even = add_group(mesh, "even", 1);
  physical_entity_t *odd = mesh->n_elements > 1 ? add_group(mesh, "odd", 2) : even;
  for (int e = 0; e < mesh->n_elements; e++)
    mesh->element[e].physical_entity = e % 2 == 0 ? even : odd;
}

void define_special(var_t *&slot, const char *name) {
  slot = zorvan_get_or_define_variable_ptr(name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_DIRECTORY\n";
    return 2;
  }
  const std::string directory = argv[1];
  std::filesystem::create_directories(directory);
  zorvan_special_vars_t &s = zorvan.special_vars;
  define_special(s.end_time, "end_time");
  define_special(s.step_static, "step_static");
  define_special(s.step_transient, "step_transient");
  define_special(s.t, "t");

  struct mesh_case {
    const char *name;
    int type;
    int n;
  };
  const mesh_case cases[] = {
      {"line2", ELEMENT_TYPE_LINE2, 3},         {"line3", ELEMENT_TYPE_LINE3, 3},
      {"triangle3", ELEMENT_TYPE_TRIANGLE3, 2}, {"triangle6", ELEMENT_TYPE_TRIANGLE6, 2},
      {"quad4", ELEMENT_TYPE_QUADRANGLE4, 2},   {"quad8", ELEMENT_TYPE_QUADRANGLE8, 2},
      {"quad9", ELEMENT_TYPE_QUADRANGLE9, 2},   {"tet4", ELEMENT_TYPE_TETRAHEDRON4, 1},
      {"tet10", ELEMENT_TYPE_TETRAHEDRON10, 1}, {"hexa8", ELEMENT_TYPE_HEXAHEDRON8, 2},
      {"hexa20", ELEMENT_TYPE_HEXAHEDRON20, 1}, {"hexa27", ELEMENT_TYPE_HEXAHEDRON27, 1},
      {"prism6", ELEMENT_TYPE_PRISM6, 1},       {"prism15", ELEMENT_TYPE_PRISM15, 1},
  };
  int failures = 0;
  for (const mesh_case &c : cases) {
    grid_mesh grid(c.type, c.n, warp);
    split_into_two_groups(grid.mesh());
    failures += case_writer(directory, c.name, grid.mesh(), 1).run() != 0;
    grid_mesh again(c.type, c.n, warp);
    failures += case_writer(directory, std::string(c.name) + "_transient", again.mesh(), 3).run() != 0;
  }

  // A unit tetrahedron with two of its faces as boundary triangles and a
  // corner point: the Gmsh file keeps every element, the VTK file only the
  // tetrahedron.
  grid_mesh mixed(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{ELEMENT_TYPE_TETRAHEDRON4, {0, 1, 2, 3}},
                   {ELEMENT_TYPE_TRIANGLE3, {0, 2, 1}},
                   {ELEMENT_TYPE_TRIANGLE3, {0, 1, 3}},
                   {ELEMENT_TYPE_POINT1, {0}}});
  auto group = std::make_unique<physical_entity_t>();
  group->name = strdup("solid");
  group->tag = 7;
  group->dimension = 3;
  mixed.mesh()->element[0].physical_entity = group.get();
  mixed.mesh()->physical_entities.insert("solid", std::move(group));
  failures += case_writer(directory, "mixed_tet4", mixed.mesh(), 1).run() != 0;
  return failures == 0 ? 0 : 1;
}
