// Result functions per family, problem set-up with matrices preallocated
// exactly per row, the mesh "rough", and teardown between runs.
#include "plugin_test_support.h"

#include "../mesh/mesh_test_support.h"

#include <algorithm>

namespace {

class PluginProblem : public PluginTest {};

std::vector<std::string> defined_functions() {
  std::vector<std::string> names;
  for (const auto &f : zorvan.functions)
    names.push_back(f->name);
  return names;
}

mesh_t *declared_mesh(int dimensions) {
  return zorvan_define_mesh("m", nullptr, 0, dimensions, 0, ordering_node, 0, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
}

TEST_F(PluginProblem, ResultFunctionsPerFamilyKindAndDimension) {
  struct family_case {
    const char *line;
    int mesh_dimensions;
    std::vector<std::string> functions;
    std::vector<std::string> vectors;
  };
  const family_case cases[] = {
      {"VEXA_PROBLEM thermal", 3,
       {"T", "dTdx", "delta_dTdx", "dTdy", "delta_dTdy", "dTdz", "delta_dTdz"},
       {}},
      {"VEXA_PROBLEM PLANE_STRESS", 2,
       {"u", "dudx", "delta_dudx", "dudy", "delta_dudy", "v", "dvdx", "delta_dvdx", "dvdy", "delta_dvdy", "sigmax",
        "sigmay", "tauxy", "sigma1", "sigma2", "sigma3", "sigma", "delta_sigma", "tresca"},
       {}},
      {"VEXA_PROBLEM modal N_MODES 3", 3,
       {"u", "u1", "u2", "u3", "v", "v1", "v2", "v3", "w", "w1", "w2", "w3", "sigmax", "sigmay", "tauxy", "sigmaz",
        "tauyz", "tauzx", "sigma1", "sigma2", "sigma3", "sigma", "delta_sigma", "tresca"},
       {"f", "omega", "m", "L", "Gamma", "mu", "Mu", "phi1", "phi2", "phi3"}},
  };
  for (const family_case &c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    SetUp();
    ASSERT_NE(declared_mesh(c.mesh_dimensions), nullptr);
    const std::size_t before = zorvan.functions.size();
    ASSERT_EQ(parse(c.line), 0) << errors();
    std::vector<std::string> names = defined_functions();
    EXPECT_EQ(std::vector<std::string>(names.begin() + before, names.end()), c.functions);
    for (const std::string &v : c.vectors)
      EXPECT_NE(zorvan_get_vector_ptr(v.c_str()), nullptr) << v;
    EXPECT_EQ(zorvan_get_variable_ptr("M_T") != nullptr, !c.vectors.empty());
    // Every result function has the problem's arguments x, y, z.
    for (const auto &name : c.functions) {
      function_t *f = zorvan_get_function_ptr(name.c_str());
      EXPECT_EQ(f->type, ZORVAN_FUNCTION_MESH_NODES);
      EXPECT_EQ(f->n_arguments, vexa.dimensions);
      EXPECT_EQ(f->var_argument[0], zorvan_mesh.var_x);
    }
  }
}

TEST_F(PluginProblem, ANameTakenBeforeFailsTheLine) {
  ASSERT_NE(declared_mesh(3), nullptr);
  ASSERT_NE(zorvan_define_function("sigma1", 1), nullptr);
  EXPECT_EQ(parse("VEXA_PROBLEM"), -1);
  EXPECT_EQ(errors(), "result function 'sigma1' defined twice");
}

// Builds, for one element type, two elements that share some of their
// nodes, so that shared nodes couple with the nodes of both.
mesh_t *two_element_mesh(memory_mesh &mesh, int type) {
  const element_type_t *t = element_type(type);
  std::vector<int> first, second;
  for (int j = 0; j < t->nodes; j++)
    first.push_back(mesh.node(t->node_coords[j][0], t->dim > 1 ? t->node_coords[j][1] : 0,
                              t->dim > 2 ? t->node_coords[j][2] : 0));
  // The second element reuses the first half of the nodes (in reverse order)
  // and gets fresh nodes for the rest.
  for (int j = 0; j < t->nodes; j++)
    second.push_back(j < t->nodes / 2 ? first[t->nodes / 2 - 1 - j] : mesh.node(10 + j, 0, 0));
  mesh.element(type, first, "bulk");
  mesh.element(type, second, "bulk");
  // An unconnected node: its row holds its own diagonal only.
  mesh.node(-5, -5, 0);
  return mesh.build();
}

// Adds a dense block for every bulk element, as assembly does.
void add_element_blocks(Mat K, mesh_t *mesh) {
  const int dofs = vexa.dofs;
  for (int e = 0; e < mesh->n_elements; e++) {
    const element_t &element = mesh->element[e];
    std::vector<PetscInt> rows;
    for (int j = 0; j < element.type->nodes; j++)
      for (int g = 0; g < dofs; g++)
        rows.push_back(element.node[j]->index_dof[g]);
    std::vector<PetscScalar> block(rows.size() * rows.size(), 1.0);
    ASSERT_EQ(MatSetValues(K, static_cast<PetscInt>(rows.size()), rows.data(), static_cast<PetscInt>(rows.size()),
                           rows.data(), block.data(), ADD_VALUES),
              0);
  }
  // Each node's own block, as a constraint on the node's unknowns adds.
  std::vector<PetscScalar> own(dofs * dofs, 1.0);
  for (int i = 0; i < mesh->n_nodes; i++)
    ASSERT_EQ(MatSetValues(K, dofs, mesh->node[i].index_dof, dofs, mesh->node[i].index_dof, own.data(), ADD_VALUES),
              0);
  ASSERT_EQ(MatAssemblyBegin(K, MAT_FINAL_ASSEMBLY), 0);
  ASSERT_EQ(MatAssemblyEnd(K, MAT_FINAL_ASSEMBLY), 0);
}

// Every row is allocated exactly as long as assembly fills it: no malloc
// during insertion and no slot left unused, on every element type.
TEST_F(PluginProblem, ExactPreallocationOnEveryElementType) {
  for (int type : supported_element_types()) {
    const element_type_t *t = element_type(type);
    if (t->dim == 0)
      continue;
    SCOPED_TRACE(t->name);
    reset();
    SetUp();
    memory_mesh mesh(t->dim);
    mesh_t *m = two_element_mesh(mesh, type);
    vexa.mesh = m;
    vexa.keyword_seen = 1;
    if (t->dim == 1) {
      vexa.problem_family = family_thermal;
      vexa.problem_kind = kind_full;
      vexa.dofs = 1;
      vexa.unknown_name = {"T"};
    } else {
      vexa.problem_family = family_modal;  // K and M both
      vexa.math_type = math_eigen;
      vexa.nev = 1;
      vexa.problem_kind = t->dim == 3 ? kind_full : kind_plane_stress;
      vexa.dofs = t->dim;
      vexa.unknown_name = t->dim == 3 ? std::vector<std::string>{"u", "v", "w"} : std::vector<std::string>{"u", "v"};
    }
    vexa.dimensions = t->dim;
    ASSERT_EQ(vexa_define_functions(), 0) << errors();
    ASSERT_EQ(vexa_problem_init(), 0) << errors();
    EXPECT_EQ(vexa.n_nodes, m->n_nodes);
    EXPECT_EQ(vexa.global_size, m->n_nodes * vexa.dofs);
    EXPECT_EQ(vexa.first_row, 0);
    EXPECT_EQ(vexa.last_row, vexa.global_size);
    EXPECT_EQ(vexa.last_node, m->n_nodes);

    EXPECT_EQ(vexa.M.get() != nullptr, vexa.problem_family == family_modal);
    for (Mat matrix : {vexa.K.get(), vexa.M.get()}) {
      if (matrix == nullptr)
        continue;
      PetscInt block_size = 0;
      ASSERT_EQ(MatGetBlockSize(matrix, &block_size), 0);
      EXPECT_EQ(block_size, vexa.dofs);
      add_element_blocks(matrix, m);
      MatInfo info;
      ASSERT_EQ(MatGetInfo(matrix, MAT_LOCAL, &info), 0);
      EXPECT_EQ(info.mallocs, 0);
      EXPECT_EQ(info.nz_unneeded, 0);
      // The unconnected node's rows hold its own unknowns alone (its first
      // row, so that the upper triangle of a symmetric format holds them all).
      PetscBool symmetric_format = PETSC_FALSE;
      ASSERT_EQ(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(matrix), MATSEQSBAIJ, &symmetric_format), 0);
      if (symmetric_format) {
        ASSERT_EQ(MatSetOption(matrix, MAT_GETROW_UPPERTRIANGULAR, PETSC_TRUE), 0);
      }
      PetscInt length = 0;
      const PetscInt last_row = vexa.global_size - vexa.dofs;
      ASSERT_EQ(MatGetRow(matrix, last_row, &length, nullptr, nullptr), 0);
      EXPECT_EQ(length, vexa.dofs);
      ASSERT_EQ(MatRestoreRow(matrix, last_row, &length, nullptr, nullptr), 0);
    }
    // Nodal storage for the solution, on the problem mesh.
    EXPECT_EQ(vexa.solution[0]->data_size, m->n_nodes);
    EXPECT_EQ(vexa.solution[0]->mesh, m);
    EXPECT_EQ(vexa.solution[0]->data_argument, m->nodes_argument);
  }
}

// The same on meshes read from Gmsh files, with the adjacency the reader
// counts: triangles with boundary lines, tetrahedra with boundary faces.
TEST_F(PluginProblem, ExactPreallocationOnMeshFiles) {
  struct file_case {
    const char *file;
    const char *problem;
  };
  const file_case cases[] = {{"square22.msh", "VEXA_PROBLEM PLANE_STRAIN DIMENSIONS 2"},
                             {"cube22.msh", "VEXA_PROBLEM modal N_MODES 2"},
                             {"square41.msh", "VEXA_PROBLEM thermal DIMENSIONS 2"}};
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.file);
    reset();
    SetUp();
    const std::string path = std::string(VEXA_TEST_DATA_DIR) + "/mesh/fixtures/" + c.file;
    ASSERT_EQ(parse("MESH FILE_PATH " + path), 0) << errors();
    ASSERT_EQ(parse(c.problem), 0) << errors();
    ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
    ASSERT_EQ(vexa_problem_init(), 0) << errors();
    ASSERT_GT(vexa.n_nodes, 0);
    add_element_blocks(vexa.K.get(), vexa.mesh);
    MatInfo info;
    ASSERT_EQ(MatGetInfo(vexa.K.get(), MAT_LOCAL, &info), 0);
    EXPECT_EQ(info.mallocs, 0);
    EXPECT_EQ(info.nz_unneeded, 0);
  }
}

TEST_F(PluginProblem, SetUpFailuresNameTheirCause) {
  // A three-dimensional problem on a mesh of surfaces.
  {
    memory_mesh mesh(2);
    mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(0, 0), mesh.node(1, 0), mesh.node(0, 1)}, "bulk");
    mesh.build();
    ASSERT_EQ(parse("VEXA_PROBLEM DIMENSIONS 3"), 0) << errors();
    mesh.get()->spatial_dimensions = 3;
    EXPECT_EQ(vexa_problem_init(), -1);
    EXPECT_EQ(errors(),
              "mesh 'm' has no three-dimensional elements (its highest have 2 dimensions): give the solid a Physical "
              "Volume in the .geo file, or for a plane problem write PLANE_STRESS, PLANE_STRAIN or AXISYMMETRIC in "
              "VEXA_PROBLEM");
  }
  reset();
  SetUp();
  {
    memory_mesh mesh(2);
    mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(0, 0), mesh.node(1, 0), mesh.node(0, 1)}, "bulk");
    mesh_t *m = mesh.build();
    physical_entity_t *empty = zorvan_define_physical_entity("empty", m, 2);
    empty->material = zorvan_define_material("steel");
    ASSERT_EQ(parse("VEXA_PROBLEM PLANE_STRAIN"), 0) << errors();
    EXPECT_EQ(vexa_problem_init(), -1);
    EXPECT_EQ(errors(), "physical group 'empty' has a material but no associated elements");
  }
}

TEST_F(PluginProblem, RoughMeshHasOneNodePerElementNode) {
  memory_mesh mesh(2);
  int a = mesh.node(0, 0), b = mesh.node(1, 0), c = mesh.node(1, 1), d = mesh.node(0, 1);
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {a, b, c}, "bulk");
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {a, c, d}, "bulk");
  mesh.element(ELEMENT_TYPE_LINE2, {a, b}, "bottom");
  mesh.build();
  ASSERT_EQ(parse("VEXA_SOLVER SMOOTH never"), 0) << errors();
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  ASSERT_EQ(vexa_problem_init(), 0) << errors();
  mesh_t *rough = vexa.mesh_rough;
  ASSERT_EQ(rough->n_elements, 2);
  ASSERT_EQ(rough->n_nodes, 6);
  EXPECT_EQ(*vexa.nodes_rough->value, 6);
  EXPECT_EQ(rough->element[1].tag, 2);
  EXPECT_EQ(rough->element[1].node[2]->x[1], 1);  // node d of the second triangle
  EXPECT_EQ(rough->element[1].physical_entity, zorvan_get_physical_entity_ptr("bulk", mesh.get()));
  EXPECT_EQ(vexa.solution[0]->mesh, rough);
  EXPECT_EQ(vexa.solution[0]->data_size, 6);
}

// Two runs of a study in one process: each run's set-up starts clean and
// the teardown releases all of it (the sanitizer build checks the leaks).
TEST_F(PluginProblem, TeardownBetweenRunsIsComplete) {
  memory_mesh mesh(2);
  mesh.element(ELEMENT_TYPE_TRIANGLE3, {mesh.node(0, 0), mesh.node(1, 0), mesh.node(0, 1)}, "bulk");
  mesh_t *m = mesh.build();
  ASSERT_EQ(parse("VEXA_SOLVER SMOOTH never"), 0) << errors();
  ASSERT_EQ(parse("VEXA_STEP"), 0) << errors();
  ASSERT_EQ(plugin_init_after_parser(), 0) << errors();
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    ASSERT_EQ(plugin_init_before_run(), 0) << errors();
    EXPECT_EQ(vexa.K.get(), nullptr);
    EXPECT_EQ(vexa.solution[0]->data_value, nullptr);
    EXPECT_EQ(m->n_nodes, 0);  // emptied, to be read again
    if (run == 1) {
      EXPECT_EQ(vexa.mesh_rough->n_nodes, 0);
    }
    // The mesh instruction would read it again; here it is rebuilt.
    m->initialized = 0;
    {
      // Rebuild the same triangle in place.
      m->n_nodes = 3;
      m->node = new node_t[3];
      const double xy[3][2] = {{0, 0}, {1, 0}, {0, 1}};
      for (int i = 0; i < 3; i++) {
        m->node[i].index = i;
        m->node[i].x[0] = xy[i][0];
        m->node[i].x[1] = xy[i][1];
      }
      m->n_elements = 1;
      m->element = new element_t[1];
      physical_entity_t *bulk = zorvan_get_physical_entity_ptr("bulk", m);
      ASSERT_EQ(mesh_create_element(&m->element[0], 0, 1, ELEMENT_TYPE_TRIANGLE3, bulk), 0);
      for (int i = 0; i < 3; i++) {
        m->element[0].node[i] = &m->node[i];
        mesh_add_element_to_list(&m->node[i].associated_elements, &m->element[0]);
      }
      bulk->n_elements = 1;
      bulk->element = static_cast<int *>(std::malloc(sizeof(int)));
      bulk->element[0] = 0;
      mesh_compute_node_neighbours(m);
      m->initialized = 1;
    }
    // The step sets the problem up; with no material it cannot build.
    EXPECT_EQ(vexa_instruction_step(zorvan.instruction_nodes[0]->argument), -1);
    EXPECT_EQ(errors(), "cannot find Young modulus 'E'");
    EXPECT_NE(vexa.K.get(), nullptr);
    EXPECT_EQ(vexa.n_nodes, 3);
    EXPECT_EQ(vexa.mesh_rough->n_nodes, 3);
    ASSERT_EQ(vexa.dirichlet_indexes.size(), 0u);
  }
  EXPECT_EQ(vexa_problem_free(), 0);
  EXPECT_EQ(vexa.phi.get(), nullptr);
  EXPECT_EQ(vexa.b.get(), nullptr);
}

}  // namespace
