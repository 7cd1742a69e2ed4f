// Fixture for the finite-element layer's tests: PETSc started once per
// process, and every test starting from an empty framework, mesh module and
// problem definition. Meshes are built in memory from node coordinates.
#pragma once

#include "petsc_helpers.h"
#include "vexa.h"
#include "zorvan_internal.h"

#include "../mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    ASSERT_EQ(vexa_start_petsc(), 0);
    ASSERT_EQ(zorvan_mesh_init_before_parser(), 0) << errors();
    ASSERT_EQ(vexa_define_special_variables(), 0) << errors();
  }
  void TearDown() override { reset(); }

  static void reset() {
    EXPECT_EQ(vexa_problem_free(), 0);
    vexa_free_definitions();
    for (const auto &mesh : zorvan_mesh.meshes) {
      vexa_bc_free_parsed(mesh.get());
      mesh_free(mesh.get());
    }
    zorvan_mesh.meshes.clear();
    zorvan_mesh.main_mesh = nullptr;
    zorvan_mesh.materials.clear();
    zorvan_mesh.physical_properties.clear();
    for (auto &node : zorvan.instruction_nodes)
      if (node->argument_allocated && node->destroy_argument != nullptr)
        node->destroy_argument(node->argument);
    zorvan.instruction_nodes.clear();
    zorvan.instructions = zorvan.last_defined_instruction = nullptr;
    zorvan_free_files();
    zorvan_free_functions();
    zorvan_free_vars();
    zorvan_free_vectors();
    zorvan_free_matrices();
    zorvan.special_vars = zorvan_special_vars_t{};
    // The mesh module's variables went with the others: define them again.
    element_type_t *types = zorvan_mesh.element_type;
    zorvan_mesh = zorvan_mesh_t{};
    zorvan_mesh.element_type = types;
    zorvan.error.clear();
  }

  // One of the run loop's special variables the framework defines when it
  // starts (these tests do not start it): its name, where the framework
  // keeps it and the value it starts with.
  struct special_counter {
    const char *name;
    var_t *zorvan_special_vars_t::*slot;
    double value;
  };
  static void define_special_counters(std::initializer_list<special_counter> counters) {
    for (const special_counter &c : counters) {
      var_t *v = zorvan_define_variable(c.name);
      ASSERT_NE(v, nullptr);
      *v->value = c.value;
      zorvan.special_vars.*c.slot = v;
    }
  }

  // Every message, newest first, and the stack emptied.
  static std::string errors() {
    std::string text;
    for (auto k = zorvan.error.size(); k-- > 0;)
      text += zorvan.error[k] + (k > 0 ? " " : "");
    zorvan.error.clear();
    return text;
  }

  // A line through the plugin's parser, as the framework hands it over.
  static int parse(const std::string &line) {
    zorvan.line = line;
    std::string copy = line;
    return plugin_parse_line(copy.data());
  }

  // An input read as a run reads it: its lines through the parser, the
  // variables set, the after-parser and before-run hooks. Returns the
  // argument of the first instruction of routine, or null on any failure.
  struct value_t {
    const char *name;
    double value;
  };
  static void *read_input(const std::vector<std::string> &lines, const std::vector<value_t> &values,
                          int (*routine)(void *)) {
    for (const std::string &line : lines)
      if (!line.empty() && parse(line) != 0)
        return nullptr;
    for (const value_t &v : values)
      *zorvan_define_variable(v.name)->value = v.value;
    if (plugin_init_after_parser() != 0 || plugin_init_before_run() != 0)
      return nullptr;
    return instruction_argument(routine);
  }
  static void *instruction_argument(int (*routine)(void *)) {
    for (const auto &node : zorvan.instruction_nodes)
      if (node->routine == routine)
        return node->argument;
    return nullptr;
  }
};

// A mesh built in memory and registered in the module's table, so that the
// layer finds it as the main mesh.
class memory_mesh {
 public:
  explicit memory_mesh(int bulk_dimensions, const char *name = "m") {
    mesh_ = zorvan_define_mesh(name, nullptr, bulk_dimensions, bulk_dimensions, 0, ordering_node, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(mesh_, nullptr);
  }

  int node(double x, double y = 0, double z = 0) {
    coordinates_.push_back({x, y, z});
    return static_cast<int>(coordinates_.size()) - 1;
  }
  void element(int type, const std::vector<int> &nodes, const char *group = nullptr) {
    elements_.push_back({type, nodes, group != nullptr ? group : ""});
  }

  // Builds nodes and elements, the groups' element lists, the coordinate
  // arrays and the node adjacency, as reading a mesh file does.
  mesh_t *build() {
    mesh_t *m = mesh_;
    m->n_nodes = static_cast<int>(coordinates_.size());
    m->node = new node_t[m->n_nodes];
    for (int i = 0; i < m->n_nodes; i++) {
      m->node[i].index = i;
      m->node[i].tag = i + 1;
      for (int a = 0; a < 3; a++)
        m->node[i].x[a] = coordinates_[i][a];
    }
    m->n_elements = static_cast<int>(elements_.size());
    m->element = new element_t[m->n_elements];
    for (int e = 0; e < m->n_elements; e++) {
      const auto &spec = elements_[e];
      physical_entity_t *group = nullptr;
      if (!spec.group.empty()) {
        group = zorvan_define_physical_entity(spec.group.c_str(), m, 0);
        EXPECT_NE(group, nullptr);
      }
      element_t *element = &m->element[e];
      EXPECT_EQ(mesh_create_element(element, e, e + 1, spec.type, group), 0);
      for (std::size_t k = 0; k < spec.nodes.size(); k++) {
        element->node[k] = &m->node[spec.nodes[k]];
        mesh_add_element_to_list(&m->node[spec.nodes[k]].associated_elements, element);
      }
      if (group != nullptr) {
        if (group->dimension == 0)
          group->dimension = element->type->dim;
        group->element = static_cast<int *>(std::realloc(group->element, sizeof(int) * (group->n_elements + 1)));
        group->element[group->n_elements++] = e;
      }
      m->max_nodes_per_element = std::max(m->max_nodes_per_element, element->type->nodes);
    }
    mesh_compute_node_neighbours(m);
    m->nodes_argument = new double *[3]();
    for (int a = 0; a < 3; a++) {
      m->nodes_argument[a] = new double[m->n_nodes > 0 ? m->n_nodes : 1]();
      for (int i = 0; i < m->n_nodes; i++)
        m->nodes_argument[a][i] = m->node[i].x[a];
    }
    m->initialized = 1;
    return m;
  }

  mesh_t *get() { return mesh_; }

 private:
  struct element_spec {
    int type;
    std::vector<int> nodes;
    std::string group;
  };
  mesh_t *mesh_ = nullptr;
  std::vector<std::array<double, 3>> coordinates_;
  std::vector<element_spec> elements_;
};

// The Frobenius norm of a - b, whatever their patterns.
inline double difference(Mat a, Mat b) {
  owned_mat d;
  MatDuplicate(a, MAT_COPY_VALUES, d.out());
  MatAXPY(d.get(), -1.0, b, DIFFERENT_NONZERO_PATTERN);
  PetscReal norm = 0;
  MatNorm(d.get(), NORM_FROBENIUS, &norm);
  return norm;
}

// Appends a boundary-condition text to a group, as PHYSICAL_GROUP ... BC does.
inline bc_t *add_bc(physical_entity_t *group, const char *text) {
  bc_t *bc = new bc_t;
  bc->string = strdup(text);
  bc_t **tail = &group->bcs;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = bc;
  return bc;
}

// x' = A x + b (the reference element moved, sheared and stretched), in
// the problem's dimensions; det A is 1.042 in 3-D and 1.01 in 2-D.
inline std::array<double, 3> mapped(const double *r, int dimensions) {
  static const double A[3][3] = {{1.1, 0.2, 0.1}, {-0.1, 0.9, 0.15}, {0.05, -0.2, 1.0}};
  static const double b[3] = {2.0, 2.5, -1.0};
  std::array<double, 3> x = {0, 0, 0};
  for (int i = 0; i < dimensions; i++) {
    x[i] = b[i];
    for (int j = 0; j < dimensions; j++)
      x[i] += A[i][j] * r[j];
  }
  return x;
}

inline double mapped_det(int dimensions) { return dimensions == 3 ? 1.042 : 1.01; }

inline element_t *single_element(memory_mesh &mesh, int type, int dimensions, const char *group = "bulk") {
  const element_type_t *t = element_type(type);
  std::vector<int> nodes;
  for (int j = 0; j < t->nodes; j++) {
    double r[3] = {0, 0, 0};
    for (int m = 0; m < t->dim; m++)
      r[m] = t->node_coords[j][m];
    const auto x = mapped(r, dimensions);
    nodes.push_back(mesh.node(x[0], x[1], x[2]));
  }
  mesh.element(type, nodes, group);
  mesh_t *m = mesh.build();
  return &m->element[0];
}

inline double quadratic_form(const gsl_matrix *K, const std::vector<double> &u) {
  double sum = 0;
  for (std::size_t i = 0; i < u.size(); i++)
    for (std::size_t j = 0; j < u.size(); j++)
      sum += u[i] * gsl_matrix_get(K, i, j) * u[j];
  return sum;
}
