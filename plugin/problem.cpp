// Set-up of the problem at the first step of every run (sizes, ownership,
// matrices preallocated exactly from the mesh's node adjacency, nodal
// storage of the result functions, equation numbering), the mesh "rough",
// and the release of all of it before the next run and at the end.
#include "petsc_helpers.h"
#include "vexa.h"

#include "mesh_post.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The row lengths of a matrix coupling the unknowns of the nodes of each
// bulk element: every unknown of a node couples with every unknown of the
// distinct nodes it shares an element with. With node-major numbering and
// the block size set, a row of the preallocation is the block of a node's
// unknowns and its length counts nodes (what block formats want; PETSc
// expands it for the scalar one); otherwise every unknown is a row. The
// upper lengths count only the columns not left of the diagonal, for the
// symmetric block format.
struct row_lengths_t {
  PetscInt block = 1;
  std::vector<PetscInt> diagonal, off_diagonal, upper, upper_off;
};

// How many of node i's neighbours come in the equations at positions in
// [low, high), -1 when the mesh has no neighbour lists (they are sorted by
// position).
PetscInt neighbours_between(const mesh_t *mesh, int i, PetscInt low, PetscInt high) {
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= mesh->node_neighbour_start.size())
    return -1;
  if (high <= low)
    return 0;
  const auto begin = mesh->node_neighbours.begin() + mesh->node_neighbour_start[i];
  const auto end = mesh->node_neighbours.begin() + mesh->node_neighbour_start[i + 1];
  const auto before = [mesh](int node, PetscInt p) { return mesh_position_of_node(mesh, node) < p; };
  return static_cast<PetscInt>(std::lower_bound(begin, end, high, before) - std::lower_bound(begin, end, low, before));
}

// How many columns of a row of node i (every unknown of its neighbours)
// this process owns, its rows being [first_row, last_row): -1 when the mesh
// has no neighbour lists.
PetscInt owned_columns(const mesh_t *mesh, int i, int dofs, PetscInt first_row, PetscInt last_row) {
  const PetscInt n = mesh->n_nodes;
  PetscInt owned = 0;
  for (int h = 0; h < dofs; h++) {
    // The positions p whose unknown h falls in [first_row, last_row).
    PetscInt low = 0, high = 0;
    if (mesh->ordering == ordering_unknown) {
      low = first_row - h * n;
      high = last_row - h * n;
    } else {
      low = (first_row - h + dofs - 1) / dofs;
      high = (last_row - h + dofs - 1) / dofs;
    }
    const PetscInt count = neighbours_between(mesh, i, std::max<PetscInt>(low, 0), std::min(high, n));
    if (count < 0)
      return -1;
    owned += count;
  }
  return owned;
}

row_lengths_t row_lengths(const mesh_t *mesh) {
  const int dofs = vexa.dofs;
  row_lengths_t lengths;
  const bool by_node = !vexa.no_block_size && mesh->ordering == ordering_node && dofs > 1;
  lengths.block = by_node ? dofs : 1;
  const PetscInt local = vexa.size_local / lengths.block;
  const PetscInt remote = (vexa.global_size - vexa.size_local) / lengths.block;
  const PetscInt first = vexa.first_row / lengths.block;
  for (auto *v : {&lengths.diagonal, &lengths.off_diagonal, &lengths.upper, &lengths.upper_off})
    v->assign(local, 0);
  for (PetscInt r = 0; r < local; r++) {
    const PetscInt row = first + r;
    PetscInt length = 0, upper = 0;
    if (by_node) {
      const int node = mesh_node_at_position(mesh, static_cast<int>(row));
      length = mesh_node_neighbour_count(mesh, node);
      upper = mesh_node_upper_neighbour_count(mesh, node);
    } else {
      const bool unknown_major = mesh->ordering == ordering_unknown;
      int node = 0, g = 0;
      mesh_node_and_unknown_of_row(mesh, row, dofs, &node, &g);
      const PetscInt adjacent = mesh_node_neighbour_count(mesh, node);
      const PetscInt above = mesh_node_upper_neighbour_count(mesh, node);
      length = dofs * adjacent;
      upper = unknown_major ? (dofs - 1 - g) * adjacent + above : dofs * (above - 1) + (dofs - g);
    }
    // With one process every coupling is local. Split among processes, a
    // row's couplings go to the block of the columns this process owns or
    // to the other one, each counted where it goes (preallocating the whole
    // row in both would double the matrix's memory); without neighbour
    // lists the bound below never exceeds what a block can hold.
    lengths.diagonal[r] = std::min(length, local);
    lengths.off_diagonal[r] = std::min(length, remote);
    lengths.upper[r] = std::min(upper, local);
    lengths.upper_off[r] = std::min(length, remote);
    if (zorvan.nprocs == 1)
      continue;
    const PetscInt first_column = vexa.first_row, last_column = vexa.first_row + vexa.size_local;
    if (by_node) {
      const int node = mesh_node_at_position(mesh, static_cast<int>(row));
      const PetscInt own = neighbours_between(mesh, node, first, first + local);
      if (own < 0)
        continue;
      lengths.diagonal[r] = own;
      lengths.off_diagonal[r] = length - own;
      // The symmetric block format keeps the columns not left of the
      // diagonal: its own ones from the row's node on, and the others'
      // after this process's rows.
      lengths.upper[r] = neighbours_between(mesh, node, row, first + local);
      lengths.upper_off[r] = neighbours_between(mesh, node, first + local, mesh->n_nodes);
    } else {
      int node = 0, g = 0;
      mesh_node_and_unknown_of_row(mesh, row, dofs, &node, &g);
      const PetscInt own = owned_columns(mesh, node, dofs, first_column, last_column);
      if (own < 0)
        continue;
      lengths.diagonal[r] = own;
      lengths.off_diagonal[r] = length - own;
    }
  }
  return lengths;
}

int create_matrix(owned_mat &matrix, const char *name, bool keep_pattern, const row_lengths_t *given = nullptr) {
  VEXA_PETSC(MatCreate(PETSC_COMM_WORLD, matrix.out()));
  VEXA_PETSC(MatSetSizes(matrix.get(), vexa.size_local, vexa.size_local, vexa.global_size, vexa.global_size));
  // An eigen-solve that factorises K by Cholesky keeps K and M beside the
  // factors: stored by their upper triangles (both are symmetric), the
  // three fit in a quarter less memory, and MUMPS reads the triangle
  // without extracting it. On one process only: the parallel symmetric
  // format cannot zero the rows and columns of essential conditions.
  // -mat_type overrides.
  if (vexa.math_type == math_eigen && zorvan.nprocs == 1) {
    bool mumps = false;
    if (int result = vexa_modal_factorises_with_mumps(&mumps); result != 0)
      return result;
    if (mumps)
      VEXA_PETSC(MatSetType(matrix.get(), MATSBAIJ));
  }
  VEXA_PETSC(MatSetFromOptions(matrix.get()));
  // The block size goes first: preallocation reads it.
  if (!vexa.no_block_size)
    VEXA_PETSC(MatSetBlockSize(matrix.get(), vexa.dofs));
  bool laid = false;
  if (given == nullptr && vexa_direct_lay_pattern(matrix.get(), &laid) != 0)
    return -1;
  // Otherwise one call preallocates whichever sparse format the options
  // chose; MatSetUp completes any other format.
  if (!laid) {
    const row_lengths_t lengths = given != nullptr ? *given : row_lengths(vexa.mesh);
    VEXA_PETSC(MatXAIJSetPreallocation(matrix.get(), lengths.block, lengths.diagonal.data(),
                                       lengths.off_diagonal.data(), lengths.upper.data(), lengths.upper_off.data()));
    // The lengths are exact for the couplings of bulk elements; anything
    // else a build adds (a boundary element off every bulk one) extends
    // the pattern rather than failing.
    VEXA_PETSC(MatSetOption(matrix.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  }
  VEXA_PETSC(MatSetUp(matrix.get()));
  if (keep_pattern)
    VEXA_PETSC(MatSetOption(matrix.get(), MAT_KEEP_NONZERO_PATTERN, PETSC_TRUE));
  VEXA_PETSC(PetscObjectSetName(reinterpret_cast<PetscObject>(matrix.get()), name));
  return 0;
}

int create_vector(owned_vec &vector, const char *name) {
  VEXA_PETSC(MatCreateVecs(vexa.K.get(), nullptr, vector.out()));
  VEXA_PETSC(PetscObjectSetName(reinterpret_cast<PetscObject>(vector.get()), name));
  return 0;
}

int check_groups_with_material(mesh_t *mesh) {
  for (const auto &group : mesh->physical_entities)
    if (group->material != nullptr && group->n_elements == 0)
      return zorvan_push_error_message("physical group '%s' has a material but no associated elements", group->name);
  return 0;
}

// A condition on a group without elements (a misspelt name) or a natural
// one on a group of bulk elements would silently apply to nothing; so
// would an essential one on bulk elements, which conditions never touch.
int check_groups_with_conditions(mesh_t *mesh) {
  for (const auto &group : mesh->physical_entities) {
    if (group->bcs == nullptr)
      continue;
    if (group->n_elements == 0)
      return zorvan_push_error_message("physical group '%s' has boundary conditions but no elements in the mesh: "
                                       "is its name the one in the mesh file?",
                                       group->name);
    bool boundary = false, faces = false;
    for (int k = 0; k < group->n_elements; k++) {
      const int dim = mesh->element[group->element[k]].type->dim;
      boundary = boundary || dim < vexa.dimensions;
      faces = faces || dim + 1 == vexa.dimensions;
    }
    if (boundary) {
      // Symmetry holds the displacement along the normal of the group's
      // faces (edges in a plane): edges or points of a solid, or points of
      // a plane, have none, and would constrain nothing.
      for (const bc_t *bc = group->bcs; bc != nullptr && !faces; bc = bc->next)
        if (bc->type == bc_essential && bc->kind == bc_kind_symmetry) {
          const bool solid = vexa.dimensions == 3;
          return zorvan_push_error_message("boundary condition '%s' of physical group '%s' needs the normal of %s, "
                                           "and the group has no %s: give it a group of %s",
                                           bc->string, group->name, solid ? "a face" : "an edge",
                                           solid ? "faces" : "edges", solid ? "faces" : "edges");
        }
      continue;
    }
    for (const bc_t *bc = group->bcs; bc != nullptr; bc = bc->next)
      if (bc->type == bc_natural || bc->type == bc_robin || bc->type == bc_essential)
        return zorvan_push_error_message("boundary condition '%s' of physical group '%s' cannot apply to its "
                                         "elements, which have the problem's %d dimensions: give it a group of "
                                         "%s",
                                         bc->string, group->name, vexa.dimensions,
                                         vexa.dimensions == 3 ? "faces, edges or points" : "edges or points");
  }
  return 0;
}

// Gmsh writes only the elements of physical groups: a solid meshed in
// three dimensions whose .geo names no Physical Volume reaches vexa as its
// surfaces alone.
int check_dimensions(mesh_t *mesh) {
  if (mesh->bulk_dimensions < vexa.dimensions && vexa.dimensions == 3) {
    zorvan_push_error_message("give the solid a Physical Volume in the .geo file, or for a plane problem write "
                              "PLANE_STRESS, PLANE_STRAIN or AXISYMMETRIC in VEXA_PROBLEM");
    return zorvan_push_error_message("mesh '%s' has no three-dimensional elements (its highest have %d dimensions):",
                                     zorvan_mesh_label(mesh), mesh->bulk_dimensions);
  }
  if (mesh->bulk_dimensions != vexa.dimensions)
    return zorvan_push_error_message("mesh '%s' has elements of %d dimensions but the problem has %d",
                                     zorvan_mesh_label(mesh), mesh->bulk_dimensions, vexa.dimensions);
  return 0;
}


void release_nodal_storage(function_t *function) {
  if (function == nullptr)
    return;
  if (function->data_value_allocated)
    delete[] function->data_value;
  function->data_value = nullptr;
  function->data_value_allocated = 0;
  function->data_argument = nullptr;
  function->data_size = 0;
  function->initialized = 0;
}

// Every function the layer defined that lives on the problem mesh.
template <typename Visit>
void for_each_result_function(Visit visit) {
  for (function_t *f : vexa.solution)
    visit(f);
  for (const auto *table : {&vexa.gradient, &vexa.delta_gradient, &vexa.mode})
    for (const auto &row : *table)
      for (function_t *f : row)
        visit(f);
  for (function_t *f : {vexa.sigmax, vexa.sigmay, vexa.sigmaz, vexa.tauxy, vexa.tauyz, vexa.tauzx, vexa.sigma1,
                        vexa.sigma2, vexa.sigma3, vexa.sigma, vexa.delta_sigma, vexa.tresca})
    visit(f);
}

int nodal_storage(void) {
  mesh_t *mesh = vexa.mesh;
  // Gradients and stresses get their values where they are computed; until
  // then they live on the problem mesh with no data.
  for_each_result_function([mesh](function_t *f) {
    if (f != nullptr)
      f->mesh = mesh;
  });
  mesh_t *home = vexa.rough ? vexa.mesh_rough : mesh;
  for (function_t *f : vexa.solution)
    if (vexa_give_nodal_storage(f, home) != 0)
      return -1;
  for (const auto &row : vexa.mode)
    for (function_t *f : row)
      if (vexa_give_nodal_storage(f, home) != 0)
        return -1;
  // Results live on the rough mesh, so that is the mesh to write.
  if (vexa.rough)
    for (mesh_post_t *post : zorvan_mesh.posts)
      if (post->mesh == mesh)
        post->mesh = vexa.mesh_rough;
  return 0;
}

}  // namespace

int vexa_give_nodal_storage(function_t *function, mesh_t *mesh) {
  if (function == nullptr)
    return 0;
  function->mesh = mesh;
  function->data_size = mesh->n_nodes;
  function->data_argument = mesh->nodes_argument;
  function->data_argument_allocated = 0;
  if (function->data_value_allocated)
    delete[] function->data_value;
  function->data_value = new (std::nothrow) double[mesh->n_nodes > 0 ? mesh->n_nodes : 1]();
  if (function->data_value == nullptr)
    return zorvan_push_error_message("cannot allocate the nodal values of '%s'", function->name.c_str());
  function->data_value_allocated = 1;
  function->initialized = 0;
  return 0;
}

int vexa_ensure_rough_mesh(void) {
  if (vexa.mesh_rough != nullptr)
    return 0;
  vexa.mesh_rough = zorvan_define_mesh("rough", nullptr, 0, 0, 0, ordering_node, 0, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
  return vexa.mesh_rough != nullptr ? 0 : -1;
}

int vexa_init_rough_mesh(void) {
  mesh_t *mesh = vexa.mesh;
  mesh_t *rough = vexa.mesh_rough;
  mesh_free(rough);
  rough->spatial_dimensions = mesh->spatial_dimensions;
  rough->bulk_dimensions = mesh->bulk_dimensions;

  int n_elements = 0, n_nodes = 0;
  for (int e = 0; e < mesh->n_elements; e++)
    if (mesh->element[e].type->dim == mesh->bulk_dimensions) {
      n_elements++;
      n_nodes += mesh->element[e].type->nodes;
    }
  rough->element = new (std::nothrow) element_t[n_elements > 0 ? n_elements : 1];
  rough->node = new (std::nothrow) node_t[n_nodes > 0 ? n_nodes : 1];
  if (rough->element == nullptr || rough->node == nullptr)
    return zorvan_push_error_message("cannot allocate the mesh 'rough'");
  rough->n_elements = n_elements;
  rough->n_nodes = n_nodes;

  int kept = 0, j = 0;
  for (int e = 0; e < mesh->n_elements; e++) {
    const element_t &source = mesh->element[e];
    if (source.type->dim != mesh->bulk_dimensions)
      continue;
    element_t *element = &rough->element[kept];
    if (mesh_create_element(element, kept, e + 1, source.type->id, source.physical_entity) != 0)
      return -1;
    kept++;
    for (int local = 0; local < source.type->nodes; local++, j++) {
      node_t *node = &rough->node[j];
      node->index = j;
      node->tag = j + 1;
      for (int a = 0; a < 3; a++)
        node->x[a] = source.node[local]->x[a];
      element->node[local] = node;
      if (mesh_add_element_to_list(&node->associated_elements, element) != 0)
        return -1;
    }
    rough->max_nodes_per_element = std::max(rough->max_nodes_per_element, source.type->nodes);
  }

  rough->nodes_argument = new (std::nothrow) double *[3]();
  if (rough->nodes_argument == nullptr)
    return zorvan_push_error_message("cannot allocate the mesh 'rough'");
  for (int a = 0; a < rough->spatial_dimensions; a++) {
    rough->nodes_argument[a] = new (std::nothrow) double[n_nodes > 0 ? n_nodes : 1]();
    if (rough->nodes_argument[a] == nullptr)
      return zorvan_push_error_message("cannot allocate the mesh 'rough'");
    for (int i = 0; i < n_nodes; i++)
      rough->nodes_argument[a][i] = rough->node[i].x[a];
  }
  rough->initialized = 1;
  if (vexa.nodes_rough != nullptr)
    *vexa.nodes_rough->value = n_nodes;
  return 0;
}

int vexa_create_mass_in_K_layout(void) {
  Mat K = vexa.K.get();
  PetscInt block = 1;
  VEXA_PETSC(MatGetBlockSize(K, &block));
  row_lengths_t lengths;
  lengths.block = block;
  {
    vexa_pattern_view_t pattern;
    if (int result = pattern.open_required(K, PETSC_TRUE, "M's layout"); result != 0)
      return result;
    lengths.upper.resize(static_cast<std::size_t>(pattern.rows));
    for (PetscInt i = 0; i < pattern.rows; i++)
      lengths.upper[i] = pattern.first[i + 1] - pattern.first[i];
  }
  lengths.diagonal = lengths.upper;
  lengths.off_diagonal.assign(lengths.upper.size(), 0);
  lengths.upper_off = lengths.off_diagonal;
  return create_matrix(vexa.M, "M", false, &lengths);
}

int vexa_problem_init(void) {
  // The problem mesh is the one VEXA_PROBLEM or VEXA_STEP chose (named or
  // main), the same that the result functions and conditions use.
  mesh_t *mesh = vexa.mesh;
  if (mesh == nullptr)
    return zorvan_push_error_message("no mesh defined");
  if (!mesh->initialized && zorvan_instruction_mesh(mesh) != 0)
    return -1;
  if (check_dimensions(mesh) != 0 || check_groups_with_material(mesh) != 0 ||
      check_groups_with_conditions(mesh) != 0)
    return -1;
  // The matrices' layout comes from the node adjacency.
  mesh_ensure_node_neighbours(mesh);
  if (int code = vexa_order_equations(mesh); code != 0)
    return code;

  vexa.n_nodes = mesh->n_nodes;
  vexa.global_size = vexa.n_nodes * vexa.dofs;

  PetscInt local_nodes = PETSC_DECIDE, global_nodes = vexa.n_nodes;
  VEXA_PETSC(PetscSplitOwnership(PETSC_COMM_WORLD, &local_nodes, &global_nodes));
  vexa.n_nodes_local = static_cast<int>(local_nodes);
  vexa.size_local = vexa.n_nodes_local * vexa.dofs;

  // The first row of this rank, needed for the row lengths before the
  // matrix can say it.
  PetscInt first_row = 0, size_local = vexa.size_local;
  VEXA_PETSC(MPI_Exscan(&size_local, &first_row, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  vexa.first_row = zorvan.rank == 0 ? 0 : static_cast<int>(first_row);

  if (create_matrix(vexa.K, "K", true) != 0)
    return petsc_err != 0 ? petsc_err : -1;
  if (create_vector(vexa.phi, "phi") != 0)
    return petsc_err;
  if (vexa.math_type != math_eigen) {
    vexa.has_rhs = 1;
    if (create_vector(vexa.b, "b") != 0)
      return petsc_err;
  }
  const bool transient = zorvan.special_vars.end_time != nullptr && zorvan_special(zorvan.special_vars.end_time) != 0;
  if (vexa_family().mass_always || (vexa_family().integrates_in_time && transient)) {
    vexa.has_mass = 1;
    if (create_matrix(vexa.M, "M", false) != 0)
      return petsc_err != 0 ? petsc_err : -1;
  }

  PetscInt first = 0, last = 0;
  VEXA_PETSC(MatGetOwnershipRange(vexa.K.get(), &first, &last));
  vexa.first_row = static_cast<int>(first);
  vexa.last_row = static_cast<int>(last);
  vexa.first_node = vexa.first_row / vexa.dofs;
  vexa.last_node = vexa.last_row / vexa.dofs;

  if (mesh->structured)
    zorvan_mesh_struct_init_rectangular_for_nodes(mesh);

  if (vexa.rough) {
    if (vexa_ensure_rough_mesh() != 0 || vexa_init_rough_mesh() != 0)
      return -1;
  }
  if (nodal_storage() != 0)
    return -1;
  if (mesh_number_unknowns(mesh, vexa.dofs) != 0)
    return -1;
  return vexa_ensure_own_element_dof_lists(mesh);
}

int vexa_problem_free(void) {
  // The system matrix goes below: what it lent to its block form is not
  // written back.
  if (vexa_system_matrix_discard() != 0)
    return -1;
  // Nodal values first, while the meshes they index still exist.
  for_each_result_function(release_nodal_storage);
  if (vexa.mesh != nullptr && vexa.mesh->n_elements > 0)
    mesh_free(vexa.mesh);
  if (vexa.mesh_rough != nullptr)
    mesh_free(vexa.mesh_rough);

  vexa.n_dirichlet_rows = 0;
  vexa.dirichlet_values.clear();
  vexa.dirichlet_values.shrink_to_fit();
  vexa.dirichlet_indexes.clear();
  vexa.dirichlet_indexes.shrink_to_fit();
  vexa.dirichlet_rows.clear();
  vexa.dirichlet_rows.shrink_to_fit();
  vexa_constraints_free();
  vexa_free_elemental_objects();
  for (const vexa_family_t *family : {&vexa_family_mechanical, &vexa_family_thermal, &vexa_family_modal})
    if (family->reset != nullptr)
      family->reset();
  vexa.eigenvalue.clear();
  for (Vec &mode : vexa.eigenvector)
    VEXA_PETSC(VecDestroy(&mode));
  vexa.eigenvector.clear();
  vexa.build_order.clear();
  vexa.build_order_ready = false;

  // The borrowed handles go with their owners.
  vexa.pc = nullptr;
  vexa.st = nullptr;
  vexa.has_rhs = 0;
  vexa.has_mass = 0;
  vexa.mass_deferred = false;
  vexa.system_built = false;
  vexa.nearnullspace_set = 0;
  vexa.K_nobc_state = vexa.J_state = -1;
  for (owned_vec *v : {&vexa.phi, &vexa.b, &vexa.b_nobc, &vexa.residual})
    VEXA_PETSC(v->reset());
  for (owned_mat *m : {&vexa.K, &vexa.K_nobc, &vexa.J, &vexa.M})
    VEXA_PETSC(m->reset());
  VEXA_PETSC(vexa.ksp.reset());
  VEXA_PETSC(vexa.ts.reset());
  VEXA_PETSC(vexa.snes.reset());
  VEXA_PETSC(vexa.eps.reset());
  return 0;
}

void vexa_free_definitions(void) {
  if (vexa.mesh != nullptr)
    vexa_bc_free_parsed(vexa.mesh);
  zorvan_destroy_expression(&vexa.eigen_ncv);
  zorvan_destroy_expression(&vexa.eigen_shift);
  zorvan_destroy_expression(&vexa.eigen_antishift);
  vexa_free_step_records();
  vexa_free_debug_records();
  // The functions, variables and vectors themselves are the framework's.
  vexa.unknown_name.clear();
  vexa.solution.clear();
  vexa.gradient.clear();
  vexa.delta_gradient.clear();
  vexa.mode.clear();
  vexa.base_solution.clear();
  vexa.mode_vectors.clear();
  vexa.ksp_type.clear();
  vexa.pc_type.clear();
  vexa.ts_type.clear();
  vexa.snes_type.clear();
  // Back to the state before any VEXA_ line.
  vexa.math_type = vexa.problem_family = vexa.problem_kind = vexa.symmetry_axis = 0;
  vexa.dofs = vexa.dimensions = vexa.rough = vexa.roughish = vexa.nev = 0;
  vexa.mesh = vexa.mesh_rough = nullptr;
  vexa.keyword_seen = 0;
  vexa.unconstrained_readers = 0;
  vexa.solver_routine = nullptr;
  vexa.progress_ascii = 0;
  vexa.gradient_evaluation = vexa.gradient_element_weight = vexa.gradient_highorder_nodes = 0;
  vexa.sigmax = vexa.sigmay = vexa.sigmaz = vexa.tauxy = vexa.tauyz = vexa.tauzx = nullptr;
  vexa.sigma1 = vexa.sigma2 = vexa.sigma3 = vexa.sigma = vexa.delta_sigma = vexa.tresca = nullptr;
  for (vector_t *&v : vexa.modal_vectors)
    v = nullptr;
}
