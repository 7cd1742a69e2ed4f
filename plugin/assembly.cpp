// The global build: the element loop that fills K, M and b from the
// elemental objects, the unconstrained copies K_nobc and b_nobc, and the
// copy of a solution vector into the nodes and the result functions.
#include "petsc_helpers.h"
#include "shared_loop.h"
#include "vexa.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(sizeof(PetscInt) == sizeof(int), "element dof lists are int");
static_assert(sizeof(PetscScalar) == sizeof(double), "elemental objects are doubles");

namespace {

// A natural or convection text applies where its condition holds; the
// condition is evaluated at the element's barycentre, with the element's
// outward normal where it reads nx, ny or nz.
int natural_condition_holds(element_t *element, bc_t *bc, bool *holds) {
  *holds = true;
  if (bc->condition.n_factors == 0)
    return 0;
  double centre[3] = {0, 0, 0};
  mesh_compute_element_barycenter(element, centre);
  mesh_update_coord_vars(centre);
  const int dim = element->type->dim;
  if (vexa_bc_reads_normal(bc) && dim >= 1 && dim + 1 == vexa.dimensions && mesh_compute_normal(element) != 0)
    return zorvan_push_error_message("cannot compute the outward normal of element %d of physical group '%s' for '%s'",
                                     element->tag, element->physical_entity->name, bc->string);
  *holds = std::fabs(zorvan_evaluate_expression(&bc->condition)) > 1e-3;
  return 0;
}

int build_boundary_element(element_t *element) {
  physical_entity_t *group = element->physical_entity;
  if (group == nullptr || vexa.math_type == math_eigen)
    return 0;
  for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
    if (bc->type != bc_natural && bc->type != bc_robin)
      continue;
    bool holds = true;
    if (natural_condition_holds(element, bc, &holds) != 0)
      return -1;
    if (!holds)
      continue;
    if (vexa_build_element_bc(element, bc) != 0)
      return -1;
  }
  return 0;
}

void print_dots(int count) {
  for (int k = 0; k < count; k++)
    std::fputc('.', stdout);
  std::fflush(stdout);
}

// Copies b into b_nobc, making it on the first build, when an instruction
// reads it.
int keep_unconstrained_rhs(void) {
  if (!vexa.b || vexa.unconstrained_readers == 0)
    return 0;
  if (!vexa.b_nobc)
    VEXA_PETSC(VecDuplicate(vexa.b.get(), vexa.b_nobc.out()));
  VEXA_PETSC(VecCopy(vexa.b.get(), vexa.b_nobc.get()));
  return 0;
}

}  // namespace

int vexa_copy_matrix(Mat source, Mat target, PetscObjectState *state) {
  PetscObjectState now = 0;
  VEXA_PETSC(MatGetNonzeroState(source, &now));
  if (now == *state) {
    VEXA_PETSC(MatCopy(source, target, SAME_NONZERO_PATTERN));
    return 0;
  }
  // The source gained entries (essential conditions insert diagonals): the
  // target takes the new pattern once, and later copies
  // are plain copies again. A source pattern never shrinks, because K keeps
  // its pattern through zeroing.
  VEXA_PETSC(MatSetOption(target, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  VEXA_PETSC(MatCopy(source, target, DIFFERENT_NONZERO_PATTERN));
  VEXA_PETSC(MatSetOption(target, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE));
  *state = now;
  return 0;
}

int vexa_allocate_elemental_objects(element_t *element) {
  vexa_free_elemental_objects();
  vexa.elemental_nodes = element->type->nodes;
  vexa.elemental_size = vexa.elemental_nodes * vexa.dofs;
  const std::size_t size = static_cast<std::size_t>(vexa.elemental_size);
  vexa.Ki = gsl_matrix_calloc(size, size);
  vexa.Mi = gsl_matrix_calloc(size, size);
  vexa.bi = gsl_vector_calloc(size);
  if (vexa.Ki == nullptr || vexa.Mi == nullptr || vexa.bi == nullptr) {
    vexa_free_elemental_objects();
    return zorvan_push_error_message("cannot allocate the elemental objects of element %d", element->tag);
  }
  return 0;
}

int vexa_free_elemental_objects(void) {
  if (vexa.Ki != nullptr)
    gsl_matrix_free(vexa.Ki);
  if (vexa.Mi != nullptr)
    gsl_matrix_free(vexa.Mi);
  if (vexa.bi != nullptr)
    gsl_vector_free(vexa.bi);
  if (vexa.Nb != nullptr)
    gsl_vector_free(vexa.Nb);
  vexa.Ki = vexa.Mi = nullptr;
  vexa.bi = vexa.Nb = nullptr;
  vexa.elemental_nodes = 0;
  vexa.elemental_size = 0;
  return 0;
}

// On several processes an element belongs to the one that owns its first
// node's unknowns, so that most of what it adds lands in that process's
// own rows (the unknowns are numbered in bands, so an element's nodes are
// owned together).
bool vexa_owns_element(const mesh_t *mesh, const element_t &element) {
  if (zorvan.nprocs == 1)
    return true;
  if (element.type->nodes < 1 || element.node[0] == nullptr)
    return false;
  const int p = mesh_position_of_node(mesh, element.node[0]->index);
  return p >= vexa.first_node && p < vexa.last_node;
}

int vexa_ensure_own_element_dof_lists(mesh_t *mesh) {
  if (zorvan.nprocs == 1)
    return mesh_ensure_element_dof_lists(mesh);
  for (int e = 0; e < mesh->n_elements; e++)
    if (vexa_owns_element(mesh, mesh->element[e]) && mesh_compute_l(mesh, &mesh->element[e]) != 0)
      return -1;
  return 0;
}

namespace {

// While a build runs, K and M take element matrices directly when they
// qualify (see direct_assembly.cpp).
vexa_direct_t direct_K, direct_M;

// On one process every row of b is this process's: element vectors go
// straight into its array, as VecSetValues would add them, without its
// per-call checks.
struct direct_rhs_t {
  Vec vector = nullptr;
  PetscScalar *value = nullptr;
  PetscInt size = 0;
};
direct_rhs_t direct_b;

int direct_rhs_begin(direct_rhs_t *direct, Vec vector) {
  *direct = direct_rhs_t{};
  if (vector == nullptr || zorvan.nprocs != 1)
    return 0;
  PetscInt local = 0, global = 0;
  VEXA_PETSC(VecGetLocalSize(vector, &local));
  VEXA_PETSC(VecGetSize(vector, &global));
  if (local != global)
    return 0;
  VEXA_PETSC(VecGetArray(vector, &direct->value));
  direct->vector = vector;
  direct->size = local;
  return 0;
}

int direct_rhs_end(direct_rhs_t *direct) {
  if (direct->vector == nullptr)
    return 0;
  Vec vector = direct->vector;
  direct->vector = nullptr;
  VEXA_PETSC(VecRestoreArray(vector, &direct->value));
  return 0;
}

struct direct_session {
  direct_session() {
    vexa_direct_begin(&direct_K, vexa.K.get());
    vexa_direct_begin(&direct_M, vexa.M.get());
    direct_rhs_begin(&direct_b, vexa.b.get());
  }
  int end() {
    return vexa_direct_end(&direct_K) != 0 || vexa_direct_end(&direct_M) != 0 || direct_rhs_end(&direct_b) != 0 ? -1
                                                                                                                  : 0;
  }
  ~direct_session() { end(); }
};

// bi into b at the element's unknowns (negative ones are skipped, as
// VecSetValues skips them).
int add_element_vector(const element_t *element) {
  if (!vexa.b)
    return 0;
  const int n = vexa.elemental_size;
  if (direct_b.vector != vexa.b.get()) {
    VEXA_PETSC(VecSetValues(vexa.b.get(), n, element->l, vexa.bi->data, ADD_VALUES));
    return 0;
  }
  const double *bi = vexa.bi->data;
  const std::size_t stride = vexa.bi->stride;
  for (int k = 0; k < n; k++) {
    const int row = element->l[k];
    if (row < 0)
      continue;
    if (row >= direct_b.size)
      return zorvan_push_error_message("element %d has an unknown (%d) beyond the %d equations", element->tag, row,
                                       static_cast<int>(direct_b.size));
    direct_b.value[row] += bi[k * stride];
  }
  return 0;
}

int add_element_matrix(vexa_direct_t *direct, Mat matrix, const element_t *element, const gsl_matrix *Ke) {
  if (direct->matrix == matrix && vexa_direct_add(direct, element, Ke))
    return vexa_direct_add_remote(direct, element, Ke);
  const bool was_direct = direct->matrix == matrix;
  // Generic insertion from here on: an element outside the laid pattern
  // extends it.
  if (vexa_direct_end(direct) != 0)
    return -1;
  if (was_direct)
    VEXA_PETSC(MatSetOption(matrix, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  const PetscInt n = vexa.elemental_size;
  if (n > vexa_sorted_unknowns_t::max_size)
    return zorvan_push_error_message("element %d has too many unknowns", element->tag);
  vexa_sorted_unknowns_t unknowns(n, element->l);
  VEXA_PETSC(MatSetValues(matrix, n, unknowns.l, n, unknowns.l, unknowns.permute(Ke), ADD_VALUES));
  return 0;
}

// Interleaves the bits of three 21-bit integers: the position of a point
// on the Z-order curve through its cell of a 2^21 grid.
std::uint64_t z_order(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::uint64_t key = 0;
  for (int bit = 20; bit >= 0; bit--)
    key = (key << 3) | ((x >> bit) & 1u) << 2 | ((y >> bit) & 1u) << 1 | ((z >> bit) & 1u);
  return key;
}

// The elements this process builds (see vexa_owns_element).
std::vector<int> own_elements(const mesh_t *mesh) {
  std::vector<int> mine;
  if (zorvan.nprocs == 1) {
    mine.resize(static_cast<std::size_t>(mesh->n_elements));
    for (int e = 0; e < mesh->n_elements; e++)
      mine[e] = e;
    return mine;
  }
  for (int e = 0; e < mesh->n_elements; e++)
    if (vexa_owns_element(mesh, mesh->element[e]))
      mine.push_back(e);
  return mine;
}

// This process's elements along the Z-order curve of their centres, made
// once per problem. Elements that share nodes then come close together in
// every part of the mesh, so the rows of K they add to are still in cache:
// in file order, or in the order of their nodes, the rows of one element
// lie far apart and the build waits on memory more the larger the mesh.
const std::vector<int> &build_order(mesh_t *mesh) {
  std::vector<int> &order = vexa.build_order;
  if (vexa.build_order_ready)
    return order;
  std::vector<int> mine = own_elements(mesh);
  const std::size_t count = mine.size();
  std::vector<std::array<double, 3>> centre(count);
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (std::size_t k = 0; k < count; k++) {
    std::array<double, 3> &c = centre[k];
    mesh_compute_element_barycenter(&mesh->element[mine[k]], c.data());
    for (int a = 0; a < 3; a++) {
      low[a] = std::min(low[a], c[a]);
      high[a] = std::max(high[a], c[a]);
    }
  }
  // One scale for the three axes: cells stay cubes in a slender part, so a
  // stretch of the curve is a compact lump of elements, not a slab.
  double extent = 0;
  for (int a = 0; a < 3; a++)
    if (high[a] > low[a])
      extent = std::max(extent, high[a] - low[a]);
  const double cells = (1u << 21) - 1;
  std::vector<std::uint64_t> key(count);
  for (std::size_t k = 0; k < count; k++) {
    std::uint32_t cell[3] = {0, 0, 0};
    for (int a = 0; a < 3; a++) {
      // A fraction outside [0, 1] (a NaN from overflowing coordinates)
      // would not convert: such an element goes to the first cell.
      const double fraction = high[a] > low[a] ? (centre[k][a] - low[a]) / extent : 0;
      if (fraction >= 0 && fraction <= 1)
        cell[a] = static_cast<std::uint32_t>(cells * fraction);
    }
    key[k] = z_order(cell[0], cell[1], cell[2]);
  }
  std::vector<std::size_t> rank(count);
  for (std::size_t k = 0; k < count; k++)
    rank[k] = k;
  std::stable_sort(rank.begin(), rank.end(), [&key](std::size_t a, std::size_t b) { return key[a] < key[b]; });
  order.resize(count);
  for (std::size_t k = 0; k < count; k++)
    order[k] = mine[rank[k]];
  vexa.build_order_ready = true;
  return order;
}

int ensure_elemental_objects(element_t *element) {
  if (vexa.Ki != nullptr && element->type->nodes == vexa.elemental_nodes)
    return 0;
  return vexa_allocate_elemental_objects(element);
}

// A degenerate element (nodes that span no volume, a zero Jacobian) has
// no finite matrix: added in, it would make the whole system NaN, and the
// solver's message would name no element.
int check_finite_diagonals(const element_t *element) {
  const bool with_mass = vexa.has_mass || vexa.M;
  for (std::size_t i = 0; i < vexa.Ki->size1; i++)
    if (!std::isfinite(gsl_matrix_get(vexa.Ki, i, i)) || (with_mass && !std::isfinite(gsl_matrix_get(vexa.Mi, i, i))))
      return zorvan_push_error_message("the matrix of element %d of physical group '%s' is not finite: the element "
                                       "is degenerate (its nodes span no volume) or a property is not finite there",
                                       element->tag, element->physical_entity->name);
  return 0;
}

// A volumetric element's group, which holds its material, and the
// elemental objects sized for it.
int prepare_volumetric(element_t *element) {
  if (element->physical_entity == nullptr)
    return zorvan_push_error_message("volumetric element %d does not have an associated physical group",
                                     element->tag);
  return ensure_elemental_objects(element);
}

// The value text of a condition, after its "=>" condition and its name.
const char *value_text(const bc_t *bc) {
  const char *text = bc->string != nullptr ? bc->string : "";
  if (const char *arrow = std::strstr(text, "=>"); arrow != nullptr)
    text = arrow + 2;
  const char *equal = std::strchr(text, '=');
  return equal != nullptr ? equal + 1 : "";
}

}  // namespace

int build_thermal_condition(element_t *element, bc_t *bc) {
  if (bc->kind == bc_kind_convection) {
    if (vexa_thermal_set_convection(element, bc) != 0 || mesh_compute_l(vexa.mesh, element) != 0)
      return -1;
    if (add_element_matrix(&direct_K, vexa.K.get(), element, vexa.Ki) != 0)
      return -1;
  } else if (bc->kind == bc_kind_heat_flux || bc->kind == bc_kind_total_power) {
    if (std::strcmp(value_text(bc), "0") == 0)
      return 0;
    if (vexa_thermal_set_heat_flux(element, bc) != 0 || mesh_compute_l(vexa.mesh, element) != 0)
      return -1;
  } else {
    return 0;
  }
  return add_element_vector(element);
}


double vexa_compute_r_for_axisymmetric(element_t *element, int q) {
  mesh_compute_x_at_gauss(element, q);
  return vexa_compute_r_at(element->x[q]);
}

double vexa_compute_r_at(const double *x) {
  if (vexa.problem_kind != kind_axisymmetric)
    return 1;
  const bool about_y = vexa.symmetry_axis != 1;
  const double r = x[about_y ? 0 : 1];
  if (!(r >= std::ldexp(1.0, -50))) {
    zorvan_push_error_message(about_y ? "axisymmetric problems with respect to y cannot have nodes with x <~ 0"
                                      : "axisymmetric problems with respect to x cannot have nodes with y <~ 0");
    return -1;
  }
  return r;
}

vexa_point_t vexa_full_rule_point(element_t *element, int q) {
  mesh_compute_integration_weight_at_gauss(element, q);
  mesh_compute_dhdx_at_gauss(element, q);
  mesh_compute_x_at_gauss(element, q);
  const gsl_matrix *dhdx = element->dhdx[q];
  return {element->w[q], element->x[q], element->type->gauss[integration_full].h[q], dhdx->data,
          static_cast<int>(dhdx->tda)};
}

vexa_point_t vexa_rule_point(element_t *element, int rule, int q, mesh_rule_point_t *storage) {
  if (rule == integration_full)
    return vexa_full_rule_point(element, q);
  mesh_compute_rule_point(element, rule, q, storage);
  return {storage->w, storage->x, storage->h, storage->dhdx, element->type->dim};
}

// Heat capacity takes the type's mass rule where the full rule does not
// integrate h_i h_j exactly: with the full rule a second-order element's
// capacity matrix is singular (four points for the ten functions of a
// tetrahedron), and a transient heat problem then has equations without a
// time derivative that its initial condition does not satisfy. The mass of
// a modal problem in three dimensions or in plane keeps the full rule: its
// frequencies agree with those of other programs on the same mesh to the
// digits they print, and a singular mass there only adds modes of infinite
// frequency, which the eigensolver never reaches.
int vexa_mass_rule(const element_t *element) {
  if (element->type->gauss[integration_mass].n_points == 0)
    return integration_full;
  if (vexa.math_type == math_eigen && vexa.problem_kind != kind_axisymmetric)
    return integration_full;
  return integration_mass;
}

// In axisymmetric problems every integrand carries the radius, one degree
// more than the full rule of a second-order type integrates: the solution
// would lose an order of accuracy. Those types take the mass rule for every
// term.
int vexa_stiffness_rule(const element_t *element) {
  if (vexa.problem_kind == kind_axisymmetric && element->type->order == 2)
    return vexa_mass_rule(element);
  return integration_full;
}

int vexa_build_element_volumetric(element_t *element) {
  if (prepare_volumetric(element) != 0)
    return -1;
  gsl_matrix_set_zero(vexa.Ki);
  // Mi is read only where there is a mass to add or a matrix to add it to.
  if (vexa.has_mass || vexa.M)
    gsl_matrix_set_zero(vexa.Mi);
  gsl_vector_set_zero(vexa.bi);

  int (*const build_with_rule)(element_t *, int, int) = vexa_family().build_element;
  const int stiffness_rule = vexa_stiffness_rule(element);
  const int mass_rule = vexa.has_mass ? vexa_mass_rule(element) : stiffness_rule;
  if (mass_rule == stiffness_rule) {
    if (build_with_rule(element, stiffness_rule, vexa_terms_all) != 0)
      return -1;
  } else if (build_with_rule(element, stiffness_rule, vexa_terms_stiffness) != 0 ||
             build_with_rule(element, mass_rule, vexa_terms_mass) != 0) {
    return -1;
  }

  if (check_finite_diagonals(element) != 0)
    return -1;
  if (mesh_compute_l(vexa.mesh, element) != 0)
    return -1;
  if (add_element_matrix(&direct_K, vexa.K.get(), element, vexa.Ki) != 0)
    return -1;
  if (vexa.math_type != math_eigen && add_element_vector(element) != 0)
    return -1;
  if (vexa.M && add_element_matrix(&direct_M, vexa.M.get(), element, vexa.Mi) != 0)
    return -1;
  return 0;
}

int vexa_build_element_bc(element_t *element, bc_t *bc) {
  if (ensure_elemental_objects(element) != 0)
    return -1;
  if (vexa.Nb == nullptr && (vexa.Nb = gsl_vector_calloc(static_cast<std::size_t>(vexa.dofs))) == nullptr)
    return zorvan_push_error_message("cannot allocate the elemental objects of element %d", element->tag);
  gsl_vector_set_zero(vexa.Nb);
  gsl_vector_set_zero(vexa.bi);

  return vexa_family().build_natural(element, bc);
}

int vexa_build_elastic_natural(element_t *element, bc_t *bc) {
  const int dim = element->type->dim;
  // The normal variables must describe this element, never a previous one.
  if ((dim == 1 || dim == 2) && mesh_compute_normal(element) != 0)
    return zorvan_push_error_message("cannot compute the outward normal of element %d of physical group '%s' for '%s'",
                                     element->tag, element->physical_entity->name, bc->string);
  if (vexa_break_set_neumann(element, bc) != 0)
    return -1;

  if (mesh_compute_l(vexa.mesh, element) != 0)
    return -1;
  return add_element_vector(element);
}

int vexa_assembly(void) {
  VEXA_PETSC(MatAssemblyBegin(vexa.K.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(vexa.K.get(), MAT_FINAL_ASSEMBLY));
  if (vexa.M) {
    VEXA_PETSC(MatAssemblyBegin(vexa.M.get(), MAT_FINAL_ASSEMBLY));
    VEXA_PETSC(MatAssemblyEnd(vexa.M.get(), MAT_FINAL_ASSEMBLY));
  }
  if (vexa.b) {
    VEXA_PETSC(VecAssemblyBegin(vexa.b.get()));
    VEXA_PETSC(VecAssemblyEnd(vexa.b.get()));
  }
  return 0;
}

int vexa_build_bulk(void) {
  mesh_t *mesh = vexa.mesh;
  // An earlier step may have released the lists a build reads.
  mesh_ensure_node_neighbours(mesh);
  if (vexa_ensure_own_element_dof_lists(mesh) != 0 || mesh_ensure_lookups(mesh) != 0)
    return -1;
  VEXA_PETSC(MatZeroEntries(vexa.K.get()));
  if (vexa.M)
    VEXA_PETSC(MatZeroEntries(vexa.M.get()));
  if (vexa.b)
    VEXA_PETSC(VecZeroEntries(vexa.b.get()));

  if (void (*start)(void) = vexa_family().start_build; start != nullptr)
    start();
  direct_session direct;
  const std::vector<int> &order = build_order(mesh);
  const int elements = static_cast<int>(order.size());
  const int dot_step = elements > 100 ? (elements + 99) / 100 : 1;
  int dots = 0;
  const auto work = [mesh](element_t *element) {
    const int dim = element->type->dim;
    int result = 0;
    if (dim == vexa.dimensions)
      result = vexa_build_element_volumetric(element);
    else if (dim < vexa.dimensions)
      result = build_boundary_element(element);
    if (vexa.build_drops_geometry)
      mesh_free_element_caches(element);
    return result;
  };
  {
    // Every process leaves the loop through the agreement before K is
    // assembled, which all of them must join.
    vexa_shared_loop loop;
    for (int k = 0; k < elements; k++) {
      // A caught signal ends the build here; the rows written so far are
      // handed back to K before the run ends in order.
      if (zorvan_signal_pending())
        break;
      if (vexa.progress_ascii && k % dot_step == 0 && dots < 100) {
        print_dots(1);
        dots++;
      }
      element_t *element = &mesh->element[order[k]];
      // The next element's rows of K are fetched while this one is computed.
      if (k + 1 < elements)
        vexa_direct_prefetch(&direct_K, &mesh->element[order[k + 1]]);
      loop.working(order[k]);
      if (loop.failed(order[k], work(element))) {
        if (zorvan.nprocs == 1)
          return petsc_err != 0 ? petsc_err : -1;
        break;
      }
    }
    // On several processes nothing of the direct insertion is collective:
    // a process ended by a signal here joins the agreement from its
    // teardown.
    const int ended = direct.end();
    if (zorvan.nprocs == 1 && ended != 0)
      return petsc_err != 0 ? petsc_err : -1;
    zorvan_check_signal();
    bool go_on = true;
    if (zorvan.nprocs > 1) {
      if (ended != 0)
        loop.failed(order.empty() ? 0 : order.back(), ended);
      if (int code = vexa_after_shared_element_loop(loop, mesh, work, &go_on); code != 0 || !go_on)
        return petsc_err != 0 ? petsc_err : -1;
    }
  }
  if (int result = vexa_assembly(); result != 0)
    return result;

  if (vexa.unconstrained_readers > 0) {
    if (!vexa.K_nobc) {
      VEXA_PETSC(MatDuplicate(vexa.K.get(), MAT_COPY_VALUES, vexa.K_nobc.out()));
      VEXA_PETSC(MatGetNonzeroState(vexa.K.get(), &vexa.K_nobc_state));
    } else if (int result = vexa_copy_matrix(vexa.K.get(), vexa.K_nobc.get(), &vexa.K_nobc_state); result != 0) {
      return result;
    }
  }
  if (int result = keep_unconstrained_rhs(); result != 0)
    return result;
  if (vexa.math_type == math_eigen && vexa.M)
    if (int result = vexa_keep_total_mass(); result != 0)
      return result;

  if (vexa.progress_ascii) {
    if (zorvan.nprocs == 1)
      print_dots(100 - dots);
    if (zorvan.rank == 0) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }
  vexa_free_elemental_objects();
  return 0;
}

int vexa_build_mass(void) {
  mesh_t *mesh = vexa.mesh;
  if (mesh_ensure_element_dof_lists(mesh) != 0 || mesh_ensure_lookups(mesh) != 0)
    return -1;
  if (int result = vexa_create_mass_in_K_layout(); result != 0)
    return result;
  if (vexa_direct_begin(&direct_M, vexa.M.get()) != 0)
    return -1;
  int (*const build_with_rule)(element_t *, int, int) = vexa_family().build_element;
  for (const int e : build_order(mesh)) {
    if (zorvan_signal_pending())
      break;
    element_t *element = &mesh->element[e];
    if (element->type->dim != vexa.dimensions)
      continue;
    if (prepare_volumetric(element) != 0)
      return -1;
    gsl_matrix_set_zero(vexa.Mi);
    if (build_with_rule(element, vexa_mass_rule(element), vexa_terms_mass) != 0 || mesh_compute_l(mesh, element) != 0 ||
        add_element_matrix(&direct_M, vexa.M.get(), element, vexa.Mi) != 0)
      return petsc_err != 0 ? petsc_err : -1;
    mesh_free_element_caches(element);
  }
  if (vexa_direct_end(&direct_M) != 0)
    return petsc_err != 0 ? petsc_err : -1;
  zorvan_check_signal();
  VEXA_PETSC(MatAssemblyBegin(vexa.M.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(vexa.M.get(), MAT_FINAL_ASSEMBLY));
  vexa_free_elemental_objects();
  if (int result = vexa_keep_total_mass(); result != 0)
    return result;
  VEXA_PETSC(MatZeroRowsColumns(vexa.M.get(), vexa.n_dirichlet_rows, vexa.dirichlet_indexes.data(), 0.0, nullptr,
                                nullptr));
  // The recovery makes the lists again when it needs them.
  mesh_free_element_dof_lists(mesh);
  mesh_release_lookups(mesh);
  return 0;
}

void vexa_release_element_caches(void) {
  mesh_t *mesh = vexa.mesh;
  for (int e = 0; e < mesh->n_elements; e++)
    mesh_free_element_caches(&mesh->element[e]);
}

int vexa_gather_on_zero(Vec v, vexa_gathered_t *gathered) {
  VEXA_PETSC(VecScatterCreateToZero(v, gathered->scatter.out(), gathered->all.out()));
  VEXA_PETSC(VecScatterBegin(gathered->scatter.get(), v, gathered->all.get(), INSERT_VALUES, SCATTER_FORWARD));
  VEXA_PETSC(VecScatterEnd(gathered->scatter.get(), v, gathered->all.get(), INSERT_VALUES, SCATTER_FORWARD));
  if (zorvan.rank == 0)
    VEXA_PETSC(VecGetArrayRead(gathered->all.get(), &gathered->value));
  return 0;
}

int vexa_gather_on_all(Vec v, vexa_gathered_t *gathered) {
  VEXA_PETSC(VecScatterCreateToAll(v, gathered->scatter.out(), gathered->all.out()));
  VEXA_PETSC(VecScatterBegin(gathered->scatter.get(), v, gathered->all.get(), INSERT_VALUES, SCATTER_FORWARD));
  VEXA_PETSC(VecScatterEnd(gathered->scatter.get(), v, gathered->all.get(), INSERT_VALUES, SCATTER_FORWARD));
  VEXA_PETSC(VecGetArrayRead(gathered->all.get(), &gathered->value));
  return 0;
}

namespace {

// Where unknown g of node i comes in a vector the user reads: the mesh's own
// numbering (node by node, or unknown by unknown), whatever order the
// equations took for the solver.
int published_index(const mesh_t *mesh, int i, int g, int dofs) {
  return mesh->ordering == ordering_unknown ? g * mesh->n_nodes + i : i * dofs + g;
}

// The problem-mesh element that rough element `copy` copies: the one at
// position tag - 1.
const element_t *rough_source(const mesh_t *mesh, const element_t *copy) {
  const int source_index = copy->tag - 1;
  return source_index >= 0 && source_index < mesh->n_elements ? &mesh->element[source_index] : nullptr;
}

// Mode k, whole (in the equations' rows), into the nodal values of its
// mode functions on the rough mesh: each rough node takes the value of the
// node it copies.
int copy_to_rough_nodes(const mesh_t *mesh, const PetscScalar *mode,
                        const std::vector<std::vector<function_t *>> &functions, int k) {
  const mesh_t *rough = vexa.mesh_rough;
  if (rough == nullptr)
    return 0;
  for (int e = 0; e < rough->n_elements; e++) {
    const element_t *copy = &rough->element[e];
    const element_t *source = rough_source(mesh, copy);
    if (source == nullptr)
      return zorvan_push_error_message("numbering mismatch between the mesh 'rough' and the problem mesh");
    for (int j = 0; j < copy->type->nodes; j++) {
      const int to = copy->node[j]->index;
      for (int g = 0; g < vexa.dofs; g++) {
        function_t *f = functions[g][k];
        if (f->data_value != nullptr && to < f->data_size)
          f->data_value[to] = mode[source->node[j]->index_dof[g]];
      }
    }
  }
  return 0;
}

}  // namespace

int vexa_phi_to_solution(Vec phi) {
  // Every process holds the whole solution: an input evaluates the
  // functions of the mesh on every process alike (a load of the next step
  // from an integral of u, say), and every process recovers the stresses
  // from it.
  vexa_gathered_t gathered;
  if (int result = vexa_gather_on_all(phi, &gathered); result != 0)
    return result;
  mesh_t *mesh = vexa.mesh;
  const PetscScalar *value = gathered.value;
  const int dofs = vexa.dofs;
  const bool with_modes = vexa.nev > 0 && static_cast<int>(vexa.eigenvector.size()) >= vexa.nev;
  for (int i = 0; i < mesh->n_nodes; i++) {
    node_t *node = &mesh->node[i];
    for (int g = 0; g < dofs; g++) {
      double u = value[node->index_dof[g]];
      function_t *base = g < static_cast<int>(vexa.base_solution.size()) ? vexa.base_solution[g] : nullptr;
      if (base != nullptr) {
        const bool on_this_mesh = base->mesh == mesh && base->data_value != nullptr && base->data_size == mesh->n_nodes;
        u += on_this_mesh ? base->data_value[i] : zorvan_evaluate_function(base, node->x);
      }
      if (node->phi != nullptr)
        node->phi[g] = u;
      if (!vexa.rough && vexa.solution[g]->data_value != nullptr)
        vexa.solution[g]->data_value[i] = u;
    }
  }
  // Likewise every mode, one at a time: a process's own part of it holds
  // only its rows.
  if (with_modes) {
    for (int k = 0; k < vexa.nev; k++) {
      vexa_gathered_t whole;
      if (int result = vexa_gather_on_all(vexa.eigenvector[k], &whole); result != 0)
        return result;
      const PetscScalar *mode = whole.value;
      for (int i = 0; i < mesh->n_nodes; i++)
        for (int g = 0; g < dofs; g++) {
          const int row = mesh->node[i].index_dof[g];
          if (!vexa.rough && vexa.mode[g][k]->data_value != nullptr)
            vexa.mode[g][k]->data_value[i] = mode[row];
          if (k < static_cast<int>(vexa.mode_vectors.size()) && vexa.mode_vectors[k] != nullptr)
            zorvan_vector_set(vexa.mode_vectors[k], published_index(mesh, i, g, dofs), mode[row]);
        }
      if (vexa.rough && copy_to_rough_nodes(mesh, mode, vexa.mode, k) != 0)
        return -1;
    }
  }

  // Each rough node shows the solution of the node it copies.
  if (vexa.rough && vexa.mesh_rough != nullptr) {
    mesh_t *rough = vexa.mesh_rough;
    for (int e = 0; e < rough->n_elements; e++) {
      element_t *copy = &rough->element[e];
      const element_t *source = rough_source(mesh, copy);
      if (source == nullptr)
        return zorvan_push_error_message("numbering mismatch between the mesh 'rough' and the problem mesh");
      for (int j = 0; j < copy->type->nodes; j++) {
        const node_t *from = source->node[j];
        const int to = copy->node[j]->index;
        for (int g = 0; g < vexa.dofs; g++)
          if (vexa.solution[g]->data_value != nullptr && to < vexa.solution[g]->data_size && from->phi != nullptr)
            vexa.solution[g]->data_value[to] = from->phi[g];
      }
    }
  }
  return 0;
}
