// The finite-element layer's one global record, `vexa`, and the routines
// its files share: start-up, keywords, result functions, problem set-up,
// material distributions and boundary conditions. It names PETSc's types
// without PETSc's headers (petsc_handles.h); a file that calls PETSc
// includes petsc_helpers.h too.
#pragma once

#include "family.h"
#include "mesh.h"
#include "petsc_handles.h"
#include "zorvan.h"

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// problem_family
inline constexpr int family_mechanical = 1;
inline constexpr int family_thermal = 2;
inline constexpr int family_modal = 3;
// problem_kind
inline constexpr int kind_full = 1;
inline constexpr int kind_axisymmetric = 2;
inline constexpr int kind_plane_stress = 3;
inline constexpr int kind_plane_strain = 4;
// math_type
inline constexpr int math_linear = 1;
inline constexpr int math_nonlinear = 2;
inline constexpr int math_eigen = 3;

// Boundary-condition types and kinds (bc_t::type, bc_t::kind).
inline constexpr int bc_essential = 1;
inline constexpr int bc_natural = 2;
inline constexpr int bc_robin = 3;

inline constexpr int bc_kind_fixed = 6;
inline constexpr int bc_kind_displacement = 7;
inline constexpr int bc_kind_implicit = 8;
inline constexpr int bc_kind_symmetry = 9;
inline constexpr int bc_kind_radial = 10;
inline constexpr int bc_kind_mimic = 11;
inline constexpr int bc_kind_pressure = 16;
inline constexpr int bc_kind_load_per_area = 17;
inline constexpr int bc_kind_total_load = 18;
inline constexpr int bc_kind_moment = 19;
inline constexpr int bc_kind_compression = 20;
inline constexpr int bc_kind_temperature = 32;
inline constexpr int bc_kind_heat_flux = 33;
inline constexpr int bc_kind_total_power = 34;
inline constexpr int bc_kind_convection = 35;

// Slots of the result variables (vexa.vars), in definition order except
// that delta_sigma_max is defined right after sigma_max.
enum vexa_var_slot : int {
  var_U, var_V, var_W, var_strain_energy,
  var_displ_max, var_displ_max_x, var_displ_max_y, var_displ_max_z,
  var_u_at_displ_max, var_v_at_displ_max, var_w_at_displ_max,
  var_sigma_max, var_sigma_max_x, var_sigma_max_y, var_sigma_max_z, var_delta_sigma_max,
  var_u_at_sigma_max, var_v_at_sigma_max, var_w_at_sigma_max,
  var_T_max, var_T_min, var_lambda,
  var_time_wall_build, var_time_wall_solve, var_time_wall_stress, var_time_wall_total,
  var_time_cpu_build, var_time_cpu_solve, var_time_cpu_stress, var_time_cpu_total,
  var_time_petsc_build, var_time_petsc_solve, var_time_petsc_stress, var_time_petsc_total,
  var_flops_petsc, var_memory_available, var_memory, var_memory_petsc,
  var_M_T,  // modal problems only
  vexa_n_vars
};
// The modal vectors f, omega, m, L, Gamma, mu, Mu.
inline constexpr int vexa_n_modal_vectors = 7;

// One essential row: which group and unknown produced it.
struct vexa_dirichlet_row_t {
  physical_entity_t *group = nullptr;
  int dof = 0;
  int node = 0;  // index of the node the row belongs to
};

// A linear constraint sum of coefficient[j] u[row[j]] = constant among the
// unknowns of one node (implicit, inclined symmetry, radial) or two
// (mimic), with where it came from for messages: ordinals of the physical
// group in the mesh and of the text in the group, and the node's index.
// Plain data, gathered from every process as bytes.
struct vexa_constraint_t {
  int n = 0;
  PetscInt row[3] = {0, 0, 0};
  double coefficient[3] = {0, 0, 0};
  double constant = 0;
  int group = -1;
  int text = -1;
  int node = -1;
};

// Argument record of the step instruction.
struct vexa_step_t {
  int just_solve = 0;
  int just_build = 0;
};

// The eigen-solver's subspace holds about twice as many vectors of every
// unknown as the modes asked for: more than this many is beyond any model.
constexpr int vexa_most_modes = 10000;

struct vexa_t {
  int math_type = 0;
  int problem_family = 0;
  int problem_kind = 0;
  int symmetry_axis = 0;
  int n_nodes = 0;  // 0: not set up
  int dofs = 0;
  int dimensions = 0;
  int global_size = 0;
  int rough = 0;
  int roughish = 0;
  mesh_t *mesh = nullptr;
  mesh_t *mesh_rough = nullptr;

  // Set by the first VEXA_ line: an input without one leaves the layer idle.
  int keyword_seen = 0;

  PetscClassId petsc_classid = 0;
  PetscLogStage petsc_stage_build = 0, petsc_stage_solve = 0, petsc_stage_stress = 0;
  PetscLogEvent petsc_event_build = 0, petsc_event_solve = 0, petsc_event_stress = 0;

  // Tuning and output variables.
  var_t *abstol = nullptr, *reltol = nullptr, *divtol = nullptr, *max_iterations = nullptr;
  var_t *gamg_threshold = nullptr, *iterations = nullptr, *residual_norm = nullptr;
  var_t *penalty_weight = nullptr, *nodes_rough = nullptr;

  var_t *vars[vexa_n_vars] = {};
  vector_t *modal_vectors[vexa_n_modal_vectors] = {};
  std::vector<vector_t *> mode_vectors;  // "phi1" ... "phi<nev>"

  int petsc_started = 0;

  int n_nodes_local = 0, size_local = 0;
  // This process's rows; first_node and last_node are equation positions
  // (mesh_node_at_position gives the node), not node indexes.
  int first_row = 0, last_row = 0, first_node = 0, last_node = 0;
  std::vector<int> build_order;  // the build's element order (assembly.cpp)
  bool build_order_ready = false;
  // Set by a step whose solve reads none of the per-point geometry: the
  // build then frees each element's caches once it is built, and the next
  // element reuses their memory instead of touching new pages.
  bool build_drops_geometry = false;

  owned_vec phi, b, b_nobc;
  owned_mat K, K_nobc, M, J;
  // How many instructions read K_nobc and b_nobc (the nodal forces of a
  // group, the matrix dumps): a second copy of K is made and kept only for
  // them, since on large meshes it costs as much memory as K itself.
  int unconstrained_readers = 0;
  // How many instructions describe the linear solver after the solve (the
  // debug report): it is then kept until the next solve instead of freed.
  int solver_readers = 0;

  double lambda = 0;
  // The sum of M's entries over dofs, taken before the essential conditions
  // zero the constrained rows: the total mass, constrained nodes included.
  double total_mass = 0;
  std::vector<double> eigenvalue;
  std::vector<Vec> eigenvector;  // one per mode, created and destroyed by the layer

  owned_ts ts;
  owned_snes snes;
  owned_ksp ksp;
  PC pc = nullptr;  // borrowed from ksp

  int has_mass = 0;
  // The step builds M only once K is factorised (see
  // vexa_modal_defers_mass): until then there is no M.
  bool mass_deferred = false;
  // A step of this run has built K (and b or M): what JUST_SOLVE solves.
  bool system_built = false;
  int has_rhs = 0;

  // VEXA_SOLVER ROUTINE: kept, never called (no routine can be loaded yet).
  void *solver_routine = nullptr;
  int mumps = 0;
  std::string ksp_type, pc_type, ts_type, snes_type;  // empty when not given

  int nearnullspace_set = 0;
  int no_block_size = 0;

  int progress_ascii = 0;
  double progress_r0 = 0;
  double progress_last = 0;

  expr_t eigen_ncv, eigen_shift, eigen_antishift;

  struct rusage resource_usage = {};

  // Elemental objects of the element being built (assembly.cpp): stiffness,
  // mass and load of elemental_size = elemental_nodes * dofs, and Nb, the
  // dofs natural-condition values at a point.
  int elemental_nodes = 0;
  int elemental_size = 0;
  gsl_matrix *Ki = nullptr;
  gsl_matrix *Mi = nullptr;
  gsl_vector *bi = nullptr;
  gsl_vector *Nb = nullptr;
  // Non-linear solve (solvers.cpp): the residual vector, made once per
  // problem, and the non-zero states of K last copied into K_nobc and J.
  owned_vec residual;
  PetscObjectState K_nobc_state = -1;
  PetscObjectState J_state = -1;

  int n_dirichlet_rows = 0;
  std::vector<double> dirichlet_values;
  std::vector<PetscInt> dirichlet_indexes;
  std::vector<vexa_dirichlet_row_t> dirichlet_rows;
  // Multi-freedom constraints of this process's nodes, and what eliminating
  // them makes: u = T ū + g, the system Tᵀ K T ū = Tᵀ (b − K g) and the
  // mass Tᵀ M T (constraints.cpp). All empty when there are none.
  std::vector<vexa_constraint_t> constraints;
  owned_mat T, K_constrained, M_constrained;
  owned_vec g, b_constrained;

  std::vector<std::string> unknown_name;

  // Result functions: per unknown; per unknown and coordinate; per unknown
  // and mode; and the optional base solutions u0, v0, w0.
  std::vector<function_t *> solution;
  std::vector<std::vector<function_t *>> gradient, delta_gradient, mode;
  std::vector<function_t *> base_solution;

  int gradient_evaluation = 0;
  int gradient_element_weight = 0;
  int gradient_highorder_nodes = 0;

  function_t *sigmax = nullptr, *sigmay = nullptr, *sigmaz = nullptr;
  function_t *tauxy = nullptr, *tauyz = nullptr, *tauzx = nullptr;
  function_t *sigma1 = nullptr, *sigma2 = nullptr, *sigma3 = nullptr;
  function_t *sigma = nullptr, *delta_sigma = nullptr, *tresca = nullptr;

  int nev = 0;
  std::string eps_type, st_type;
  owned_eps eps;
  ST st = nullptr;  // borrowed from eps
};

extern vexa_t vexa;

// The table of the problem's family; a problem that names none yet is
// mechanical.
inline const vexa_family_t &vexa_family(void) {
  switch (vexa.problem_family) {
    case family_thermal:
      return vexa_family_thermal;
    case family_modal:
      return vexa_family_modal;
    default:
      return vexa_family_mechanical;
  }
}

// Routines the family tables share or name (assembly.cpp,
// boundary_conditions.cpp, hooks.cpp, step.cpp).
// The solve by the mathematical type, with the family's linear solve.
int vexa_solve_by_type(int (*solve_linear)(void));
// The elastic unknowns u, v (and w) and their solve (mechanical.cpp).
void vexa_name_elastic_unknowns(int dofs);
int vexa_solve_elastic(void);
// An elastic natural condition on a boundary element: outward normal,
// load vector, and its addition to b.
int vexa_build_elastic_natural(element_t *element, bc_t *bc);
// A heat flux or power into bi (one whose text is exactly 0 adds nothing),
// or a convection into Ki, added to K here, and bi.
int build_thermal_condition(element_t *element, bc_t *bc);
// Types an elastic condition text, refusing one on an unknown the problem
// lacks.
int vexa_bc_process_elastic(physical_entity_t *group, bc_t *bc, const char *name, const char *value);
// A temperature prescribed on the whole group beside a natural condition.
int check_thermal_group(physical_entity_t *group);
// Binds u0, v0, w0 (the base solution of a difference) when defined.
int bind_base_solutions(void);

// ---------------------------------------------------------------------------
// Start-up (hooks.cpp)
// ---------------------------------------------------------------------------

// Rewrites "--petsc name[=value]" pairs in place: the pair becomes "-name",
// "value" or "", "-name". 0, or -1 with a message. Rewritten entries are
// new[] copies (the old ones are delete[]d), as the framework's copy of the
// command line keeps them.
int vexa_rewrite_petsc_options(int argc, char **argv);
// Starts SLEPc and PETSc once with the framework's copy of the command
// line, installs the error handler and registers the log stages.
int vexa_start_petsc(void);
// The start of an instruction that every process takes part in: starts
// the library, and ends this process when another one failed meanwhile
// (zorvan_check_other_processes). 0 or PETSc's error code.
int vexa_start_shared_instruction(void);
// The special and result variables with their defaults. 0 or -1.
int vexa_define_special_variables(void);
// The process's CPU time in seconds, or -1.
double vexa_get_cpu_time(void);

// ---------------------------------------------------------------------------
// Keywords (parser.cpp) and the step instruction (problem.cpp)
// ---------------------------------------------------------------------------

int vexa_parse_problem(void);
int vexa_parse_solver(void);
int vexa_parse_step(void);
int vexa_instruction_step(void *argument);
// Releases the step instructions' records (teardown).
void vexa_free_step_records(void);
// Sub-keywords of the reaction and linearization lines, without regard to
// case; "%s makes sense only in elastic problems" unless the problem is
// mechanical; the group named by the next token on the problem mesh,
// defined with dimension (0: the mesh file's) when no line did yet.
bool vexa_is_keyword(const char *token, const char *word);
int vexa_require_elastic(const char *keyword);
int vexa_parser_physical_group(int dimension, physical_entity_t **group);
int vexa_parse_reaction(void);
int vexa_instruction_reaction(void *argument);
int vexa_parse_linearize(void);
int vexa_instruction_linearize(void *argument);

// Appends an instruction that owns its record: the framework's teardown
// releases it. 0 or -1.
template <typename Record>
int vexa_define_owned_instruction(int (*routine)(void *argument), std::unique_ptr<Record> record) {
  instruction_t *instruction = zorvan_define_instruction(routine, record.get());
  if (instruction == nullptr)
    return -1;
  instruction->argument_allocated = 1;
  instruction->destroy_argument = [](void *argument) { delete static_cast<Record *>(argument); };
  record.release();
  return 0;
}

// ---------------------------------------------------------------------------
// Result functions, set-up and teardown (result_functions.cpp, problem.cpp)
// ---------------------------------------------------------------------------

int vexa_define_functions(void);
int vexa_define_result_function(const char *name, function_t **slot);
int vexa_problem_init(void);
// Orders the mesh's unknowns in the equations for locality (once per mesh
// read; its node neighbour lists must exist).
int vexa_order_equations(mesh_t *mesh);
int vexa_init_rough_mesh(void);
int vexa_problem_free(void);
// The mesh "rough", made once when a SMOOTH setting asks for it.
int vexa_ensure_rough_mesh(void);
// Releases everything the layer owns for the whole execution (the parsed
// conditions, names, tables); called by plugin_finalize after the problem.
void vexa_free_definitions(void);

// ---------------------------------------------------------------------------
// Material-property distributions (distributions.cpp)
// ---------------------------------------------------------------------------

struct vexa_distribution_t {
  int defined = 0;
  physical_property_t *property = nullptr;
  var_t *variable = nullptr;
  function_t *function = nullptr;
  const char *name = nullptr;
};

extern vexa_distribution_t distribution_E, distribution_nu, distribution_rho;
extern vexa_distribution_t distribution_fx, distribution_fy, distribution_fz;
extern vexa_distribution_t distribution_alpha, distribution_T, distribution_T0;
extern vexa_distribution_t distribution_k, distribution_Q, distribution_kappa, distribution_cp;

int vexa_distribution_init(vexa_distribution_t *distribution, const char *name);
double vexa_distribution_evaluate(vexa_distribution_t *distribution, material_t *material, const double *x);
// A property of the materials read on an element whose group has none is
// an omission of the input: -1 with a message that says so, else 0.
int vexa_distribution_check_material(const vexa_distribution_t *distribution, const element_t *element);

// ---------------------------------------------------------------------------
// Boundary conditions (boundary_conditions.cpp)
// ---------------------------------------------------------------------------

int vexa_bc_string2parsed(void);
int vexa_bc_process_mechanical(bc_t *bc, const char *name, const char *value);
int vexa_bc_process_thermal(physical_entity_t *group, bc_t *bc, const char *name, const char *value);
// How many value expressions a classified condition holds in expr.
int vexa_bc_expression_count(const bc_t *bc);
// Whether a condition's value or condition reads the normal nx, ny or nz.
bool vexa_bc_reads_normal(const bc_t *bc);
// Whether an expression holds a factor that `reads` accepts, itself or in
// the algebraic functions and the arguments it calls.
bool vexa_expression_reads(const expr_t *expression, const std::function<bool(const factor_t &)> &reads);
// Destroys the parsed side of every condition of the mesh (the texts stay).
void vexa_bc_free_parsed(mesh_t *mesh);
int vexa_set_essential_bc(void);
double vexa_gsl_function_of_uvw(double t, void *parameters);

// ---------------------------------------------------------------------------
// Multi-freedom constraints (constraints.cpp) and free rigid-body motions
// (supports.cpp)
// ---------------------------------------------------------------------------

// Eliminates vexa.constraints (with the prescribed rows known): makes T, g
// and the constrained K, M and b, or releases them when there are none.
int vexa_constraints_apply(void);
// What the solvers work on: the constrained objects when constraints were
// eliminated, else K, M and b themselves.
Mat vexa_system_matrix(void);
// A linear solve leaves the system matrix in node blocks (solvers.cpp):
// whatever reads or writes it after a solve makes it whole first (a no-op
// when it is); discarding is only for a matrix destroyed next.
int vexa_system_matrix_whole(void);
int vexa_system_matrix_discard(void);
Mat vexa_system_mass(void);
Vec vexa_system_rhs(void);
// full = T reduced + g (a copy without constraints); reduced may be full.
int vexa_expand_solution(Vec reduced, Vec full);
void vexa_constraints_free(void);
// Fails, naming them, when the essential conditions and constraints leave
// rigid-body motions of the body free (elastic static problems).
int vexa_check_supports(void);
// The centre and size of a mesh's bounding box, about which rotations are
// measured: with rotations scaled by the size, every rigid-body mode moves
// the body by about one.
struct vexa_rigid_frame_t {
  double centre[3] = {0, 0, 0};
  double size = 1;
};
vexa_rigid_frame_t vexa_rigid_frame(const mesh_t *mesh);
// How many rigid-body modes the problem has (six in three dimensions, three
// in a plane, the axial translation in axisymmetry), and the value of mode
// k (translations along the axes, then rotations about them) at unknown g
// of a node at x.
int vexa_rigid_mode_count(void);
double vexa_rigid_mode_value(int k, const double *x, int g, const vexa_rigid_frame_t &frame);
// ---------------------------------------------------------------------------
// Assembly and the step (assembly.cpp, step.cpp), solvers (solvers.cpp)
// ---------------------------------------------------------------------------

int vexa_build_bulk(void);
// Builds M alone, in K's layout, by a pass over the bulk elements, and
// treats it as the step would have: its total mass kept, then the rows and
// columns of the essential conditions zeroed.
int vexa_build_mass(void);
// M made as the problem makes its matrices, its rows as long as K's (the
// mass couples the unknowns the stiffness does): the node lists that laid
// K out may be gone by then. K in symmetric block storage.
int vexa_create_mass_in_K_layout(void);
// Called first by the teardown: a process that an error or a signal ends
// while it works its share of a loop's items (the build's elements, the
// essential conditions at its nodes, a recovery's elements) joins the
// agreement the other processes wait in, so that they learn of it and end
// too (shared_loop.h).
void vexa_shared_loop_abandon(void);
int vexa_build_element_volumetric(element_t *element);
int vexa_build_element_bc(element_t *element, bc_t *bc);
int vexa_allocate_elemental_objects(element_t *element);
int vexa_free_elemental_objects(void);
// The radius at Gauss point q in axisymmetric problems (1 otherwise); -1
// with a message when it is not positive.
double vexa_compute_r_for_axisymmetric(element_t *element, int q);
// The same radius factor at a point given by its coordinates.
double vexa_compute_r_at(const double *x);
int vexa_assembly(void);
// Whether this process builds the element (and recovers its stresses):
// every element on one process, on several a share of them, each element
// on exactly one process.
bool vexa_owns_element(const mesh_t *mesh, const element_t &element);
// The unknowns' lists of the elements this process owns, made together
// (see mesh_ensure_element_dof_lists): the other processes' elements need
// none here. Elements that get one later make it themselves
// (mesh_compute_l). 0, or -1 with a message.
int vexa_ensure_own_element_dof_lists(mesh_t *mesh);
int vexa_phi_to_solution(Vec phi);
// Releases the per-point geometry the build cached in the problem mesh's
// elements; the kernels compute it again for whoever asks next.
void vexa_release_element_caches(void);
// Gives the heap's free memory back to the system (memory_pages.cpp).
void vexa_give_free_memory_back(void);
// Gives the whole pages inside [begin, end) back to the system: on Linux
// they read as zeros until written again, so the caller writes every byte
// again before it is read.
void vexa_release_pages(const void *begin, const void *end);
// Asks the system to back the whole 2 MB pages inside [begin, end) with
// large pages, before anything touches them: a first touch of a few
// hundred faults instead of tens of thousands, and fewer address-cache
// misses in the products that read them.
void vexa_advise_large_pages(const void *begin, const void *end);
// Copies source into target (an existing matrix): with the same pattern
// while source's non-zero state is the one last copied (*state), else
// through a copy that takes source's new pattern once.
int vexa_copy_matrix(Mat source, Mat target, PetscObjectState *state);

// An element's unknowns in increasing order (order[k] is the position in
// the element's list of the k-th smallest), with its matrices permuted to
// match: sparse formats place sorted columns with one forward search.
struct vexa_sorted_unknowns_t {
  static constexpr int max_size = 27 * 3;  // hexa27, three unknowns a node
  PetscInt l[max_size];
  int order[max_size];
  double values[max_size * max_size];
  int n = 0;

  vexa_sorted_unknowns_t(int size, const int *unknowns);
  // The element matrix m in sorted order, row-major.
  const double *permute(const gsl_matrix *m);
};

// Direct addition into a scalar sparse matrix (see direct_assembly.cpp):
// on one process the whole matrix's arrays, on several this process's
// diagonal and off-diagonal parts'. matrix is null when the matrix does
// not qualify and the generic insertion must be used.
struct vexa_direct_t {
  Mat matrix = nullptr;
  PetscInt rows = 0;
  const PetscInt *row_start = nullptr;
  const PetscInt *column = nullptr;
  PetscScalar *value = nullptr;
  bool by_node = false;  // the pattern is still the one laid from the mesh
  // On several processes: the parts of the matrix, the off-diagonal one's
  // arrays (value and its row starts above are the diagonal part's), this
  // process's first row and the equation positions [first_node,
  // last_node) of its nodes.
  bool distributed = false;
  Mat diagonal_part = nullptr, off_part = nullptr;
  const PetscInt *off_row_start = nullptr;
  const PetscInt *off_column = nullptr;
  PetscScalar *off_value = nullptr;
  PetscInt first_row = 0;
  int first_node = 0, last_node = 0;
  // The last element's nodes whose rows another process owns, which go
  // through the generic insertion (vexa_direct_add_remote).
  int remote[MESH_MAX_NODES_PER_ELEMENT];
  int n_remote = 0;
  int place[vexa_sorted_unknowns_t::max_size * vexa_sorted_unknowns_t::max_size];
  // The equation positions of one node's neighbours; a node with more
  // neighbours takes the generic insertion.
  static constexpr int max_neighbours = 1024;
  int list_position[max_neighbours + 3];
  // Per node of an element on several processes: how many of its
  // neighbours come before this process's nodes, and how many are its.
  int before[MESH_MAX_NODES_PER_ELEMENT], own[MESH_MAX_NODES_PER_ELEMENT];
};
// Lays the exact pattern of the problem mesh into a new scalar matrix, of
// one process or several (*laid = true), or does nothing for any other
// matrix.
int vexa_direct_lay_pattern(Mat matrix, bool *laid);
int vexa_direct_begin(vexa_direct_t *direct, Mat matrix);
int vexa_direct_end(vexa_direct_t *direct);
// Adds the element matrix Ke (rows and columns in the order of the
// element's unknowns l) to the matrix; false, with nothing added, when the
// pattern lacks one of its entries. On several processes the rows of the
// element's nodes that another process owns are left to
// vexa_direct_add_remote.
bool vexa_direct_add(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke);
int vexa_direct_add_remote(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke);
// Asks the memory for the rows of K an element will add to, so that they
// arrive while an earlier element is computed.
void vexa_direct_prefetch(const vexa_direct_t *direct, const element_t *element);

int vexa_solve_petsc_linear(void);
int vexa_solve_nonlinear_petsc(void);
// The program's relative, absolute and divergence tolerances and iteration
// limit on a Krylov solver.
int vexa_set_tolerances(KSP ksp);
int vexa_set_pc(KSP ksp);
int vexa_set_ksp(KSP ksp);
// vexa_set_ksp but for the set-up: the preconditioner is set up at the
// first solve, on the operator of that solve.
int vexa_choose_ksp(KSP ksp);
// Whether the input or --mumps asks for MUMPS ("mumps" as KSP_TYPE or
// PC_TYPE), and the Cholesky factorisation by MUMPS set on a preconditioner
// whose operator is operator_matrix.
bool vexa_wants_mumps(void);
int vexa_use_mumps(PC pc, Mat operator_matrix);
extern "C" PetscErrorCode vexa_ksp_monitor(KSP ksp, PetscInt n, PetscReal rnorm, void *context);
extern "C" PetscErrorCode vexa_snes_monitor(SNES snes, PetscInt n, PetscReal rnorm, void *context);
extern "C" PetscErrorCode vexa_solve_residual(SNES snes, Vec x, Vec F, void *context);
extern "C" PetscErrorCode vexa_solve_jacobian(SNES snes, Vec x, Mat J, Mat P, void *context);

// Value of a natural condition with one expression at the point and normal
// set in the mesh variables; 0 for kinds without one.
double vexa_bc_natural_value(bc_t *bc, int slot);

// ---------------------------------------------------------------------------
// Modal analysis (modal.cpp)
// ---------------------------------------------------------------------------

// Whether the eigen-solve factorises K by a Cholesky factorisation of
// MUMPS: when asked (as for the linear solves), and by default when neither
// the input nor the options name a solver or preconditioner.
int vexa_modal_factorises_with_mumps(bool *mumps);
// Keeps the total mass of M as built, before the essential conditions.
int vexa_keep_total_mass(void);
// Whether this step's eigen-solve can build M after K's factorisation
// rather than beside K: on one process, K in symmetric block storage and
// factorised by MUMPS, with conditions that only fix values (no
// constraint to eliminate from M).
int vexa_modal_defers_mass(bool *defer);
// Solves M phi = lambda K phi for the nev eigenvalues of largest magnitude
// (the lowest frequencies) into eigenvalue, eigenvector, lambda and phi.
int vexa_solve_eigen_slepc(void);
// Frequencies, normalised modes, generalised masses, participation factors
// and effective masses of the eigenpairs.
int vexa_eigen_nev(void);

// ---------------------------------------------------------------------------
// Elasticity (mechanical.cpp, mechanical_loads.cpp)
// ---------------------------------------------------------------------------

// 1 when E and nu are plain variables, so that C is computed once per run.
extern int uniform_properties;
// Reference temperature of thermal expansion (0 when no T0 is given).
extern double T0;
// Size of the strain and stress vectors of the problem kind (6, 4 or 3).
extern int stress_strain_size;

// One integration point of a bulk element as the element routines read it:
// the rule weight times the Jacobian determinant (without the radius), the
// global coordinates, the shape functions and their gradients (nodes x
// dimensions, row stride tda).
struct vexa_point_t {
  double w = 0;
  const double *x = nullptr;
  const double *h = nullptr;
  const double *dhdx = nullptr;
  int tda = 0;
};
// The terms a pass over an element's points adds: stiffness (conduction),
// loads and sources, and mass (capacity), which may be integrated with a
// rule of its own.
inline constexpr int vexa_terms_stiffness = 1;
inline constexpr int vexa_terms_mass = 2;
inline constexpr int vexa_terms_all = vexa_terms_stiffness | vexa_terms_mass;
// The point of a bulk element's full rule, from the element's caches.
vexa_point_t vexa_full_rule_point(element_t *element, int q);
// Point q of any rule: the full rule's from the caches, another's computed
// into storage.
vexa_point_t vexa_rule_point(element_t *element, int rule, int q, mesh_rule_point_t *storage);
// The points of one rule of an element, with the family's point routine
// called directly: a family's build_element.
template <int (*build_point)(element_t *, const vexa_point_t *, int)>
int vexa_build_with_rule(element_t *element, int rule, int terms) {
  const int V = element->type->gauss[rule].n_points;
  mesh_rule_point_t storage;
  for (int q = 0; q < V; q++) {
    const vexa_point_t point = vexa_rule_point(element, rule, q, &storage);
    if (build_point(element, &point, terms) != 0)
      return -1;
  }
  return 0;
}
// The rules (integration_full, integration_mass) a bulk element's
// stiffness, loads and sources are integrated with, and its mass or
// capacity.
int vexa_stiffness_rule(const element_t *element);
int vexa_mass_rule(const element_t *element);

int vexa_break_compute_C(gsl_matrix *C, double E, double nu);
// Adds Gauss point q of a bulk element's full rule to Ki, Mi and bi.
int vexa_break_build_element(element_t *element, int q);
// Adds the given terms of one point of a bulk element to Ki, Mi and bi.
int vexa_break_build_point(element_t *element, const vexa_point_t *point, int terms);
// Adds a natural condition on a boundary element to bi (Nb holds the
// traction at each point).
int vexa_break_set_neumann(element_t *element, bc_t *bc);
// What a total load or power on a group is divided by to give its value
// per unit area: the group's area, or the integral of r dA in axisymmetric
// problems, so that what is applied adds up to what was asked.
int vexa_total_load_divisor(const bc_t *bc, physical_entity_t *group, double *divisor);
// Half the integral of strain . C strain over a bulk element, with its
// nodal displacements taken from the whole solution vector phi: its share
// of phi . K phi / 2, K before essential conditions, from the same
// quadrature as the build.
int vexa_break_element_strain_energy(element_t *element, const double *phi, double *energy);
// The isotropic constants that every path (uniform values, point-wise
// ones in the build and at the nodes in the recovery) accepts: E > 0 and
// 0 <= nu <= 0.499. group names the physical group a point-wise value
// was taken for, or is null. 0, or -1 with a message giving the value.
int vexa_check_young_modulus(double E, const char *group);
int vexa_check_poisson_ratio(double nu, const char *group);
int vexa_check_isotropic(double E, double nu, const char *group);
int vexa_break_compute_nodal_stresses(element_t *element, int j, double lambda, double mu, double alpha,
                                      double *sigmax, double *sigmay, double *sigmaz, double *tauxy,
                                      double *tauyz, double *tauzx);
// The same from a nodal gradient g (dofs x dimensions) that the caller
// owns: the stress recovery keeps its gradients in its own frame, out of
// the element record that teardown frees.
int vexa_break_nodal_stresses_of_gradient(element_t *element, int j, const gsl_matrix *g, double lambda, double mu,
                                          double alpha, double *sigmax, double *sigmay, double *sigmaz,
                                          double *tauxy, double *tauyz, double *tauzx);
// Forgets the material bindings, so that the next element build of a new
// problem binds E, nu, ... again and sees the current values.
void vexa_break_reset(void);
void vexa_break_start_build(void);

// ---------------------------------------------------------------------------
// Heat conduction (thermal.cpp, thermal_transient.cpp)
// ---------------------------------------------------------------------------

// Adds Gauss point q of a bulk element's full rule to Ki, Mi and bi.
int vexa_thermal_build_element(element_t *element, int q);
// Adds the given terms of one point of a bulk element to Ki, Mi and bi.
int vexa_thermal_build_point(element_t *element, const vexa_point_t *point, int terms);
// A heat flux per unit area or a total power on a boundary element, into bi.
int vexa_thermal_set_heat_flux(element_t *element, bc_t *bc);
// Convection on a boundary element: h h h^T into Ki and h Tref h into bi.
int vexa_thermal_set_convection(element_t *element, bc_t *bc);
// Whether the last build applied a convection condition on this process.
int vexa_thermal_convection_applied(void);
// Refuses a steady system that fixes T only up to a constant (no
// prescribed temperature, no convection in the last build).
int vexa_thermal_check_regular(void);
// The Krylov solver's iteration stops at a tolerance: the prescribed rows
// are written again with their values, so that they hold exactly.
int vexa_thermal_hold_prescribed(Vec phi);
// The steady solve, for the difference from the prescribed values on their
// rows and their mean elsewhere (which a uniform field is exactly), with
// the prescribed rows held exactly.
int vexa_thermal_solve_steady(void);
int vexa_thermal_step_initial(void);
int vexa_thermal_step_transient(void);
// Sets the largest ratio of shifts that one set-up of the transient's
// preconditioner serves (2 otherwise) for the rest of the process, and
// returns the one it replaces. Only the test of the guard that sets up
// anew a kept preconditioner that fails a solve calls it: no input reaches
// it.
double vexa_thermal_set_served_shift_ratio(double ratio);
int vexa_thermal_compute_fluxes(void);
extern "C" PetscErrorCode vexa_thermal_IFunctionHeat(TS ts, PetscReal t, Vec T, Vec Tdot, Vec F, void *context);
extern "C" PetscErrorCode vexa_thermal_IJacobianHeat(TS ts, PetscReal t, Vec T, Vec Tdot, PetscReal a, Mat Amat,
                                                     Mat Pmat, void *context);
// Called at the start of every build, and when a problem is freed (the
// next one binds k, Q, kappa, rho and cp again).
void vexa_thermal_start_build(void);
void vexa_thermal_reset(void);

// ---------------------------------------------------------------------------
// Stresses and derived results (stresses.cpp, stresses_invariants.cpp)
// ---------------------------------------------------------------------------

int vexa_break_compute_stresses(void);
int vexa_compute_strain_energy(void);
// Writes sigma1 >= sigma2 >= sigma3 through the pointers that are not null.
int vexa_compute_principal_stress(double sigmax, double sigmay, double sigmaz, double tauxy, double tauyz,
                                  double tauzx, double *sigma1, double *sigma2, double *sigma3);
double vexa_compute_vonmises_from_principal(double sigma1, double sigma2, double sigma3);
double vexa_compute_vonmises_from_stress_tensor(double sigmax, double sigmay, double sigmaz, double tauxy,
                                                double tauyz, double tauzx);
double vexa_compute_vonmises_from_strains(double ex, double ey, double ez, double gxy, double gyz, double gzx,
                                          double lambda, double mu);
// Not halved: the largest difference of two principal stresses.
double vexa_compute_tresca_from_principal(double sigma1, double sigma2, double sigma3);
double vexa_compute_tresca_from_stress_tensor(double sigmax, double sigmay, double sigmaz, double tauxy,
                                              double tauyz, double tauzx);
// Uncertainty of the von Mises stress at a node from its averaged gradient
// and the gradient's spread over the node's elements (dofs x dimensions).
double vexa_compute_vonmises_uncertainty(const gsl_matrix *gradient, const gsl_matrix *spread, double lambda,
                                         double mu);

// The nodal gradients of the solution (dudx ..., dTdx ...) averaged over
// the elements of each node, with their spread in the delta_ functions.
int vexa_compute_gradients(void);
// New zeroed nodal values on the mesh for a result function (nothing for a
// null function).
int vexa_give_nodal_storage(function_t *function, mesh_t *mesh);

// ---------------------------------------------------------------------------
// Debug and benchmark report (debug.cpp, debug_dumps.cpp)
// ---------------------------------------------------------------------------

// Dump formats, bits of vexa_debug_t::matrices.
inline constexpr int debug_ascii = 1;
inline constexpr int debug_ascii_structure = 2;
inline constexpr int debug_petsc_binary = 4;
inline constexpr int debug_petsc_compressed_binary = 8;
inline constexpr int debug_petsc_ascii = 16;
inline constexpr int debug_petsc_octave = 32;
inline constexpr int debug_petsc_dense = 64;
inline constexpr int debug_x = 128;
inline constexpr int debug_sng = 256;
inline constexpr int debug_sng_struct = 512;

struct vexa_debug_t {
  file_t *file = nullptr;  // the report, or null
  owned_viewer viewer;     // open from the first run with a file until the run ends
  int matrices = 0;
  expr_t matrices_size;    // empty: 640
  expr_t matrices_stride;
  int include_input = 0;
  std::string input_text;  // the main input as parsed, for INCLUDE_INPUT
  int file_opened = 0;
  ~vexa_debug_t();
};

int vexa_parse_debug(void);
int vexa_instruction_debug(void *argument);
int vexa_debug_open(vexa_debug_t *debug);
// Writes the closing sections of every open report and closes it: once,
// when the run that wrote it has ended (before the next run, at teardown).
int vexa_debug_close_reports(void);
void vexa_free_debug_records(void);
// The login name, else the process's user name, else "unknown".
const char *vexa_login_name(void);
// The compiler that built the program, as the version output names it.
const char *vexa_compiler(void);

// Dense text dumps for small problems; the SNG picture of a matrix.
int vexa_print_petsc_vector(Vec v, PetscViewer viewer);
int vexa_print_petsc_matrix(Mat A, PetscViewer viewer);
int vexa_print_petsc_matrix_struct(Mat A, PetscViewer viewer);
int mat2sng(Mat A, int size, int stride, int structure, PetscViewer viewer);
// The dumps the bits of matrices ask for, named by prefix and a suffix,
// listed in the report with what each holds.
int vexa_debug_dump(const vexa_debug_t *debug, const std::string &prefix, int size, int stride);
// Whether what an ASCII viewer wrote to its file reached it (flush and no
// failed write), checked on the first process, which writes the file: 0,
// or -1 with the system's message and the path.
int vexa_check_viewer_written(PetscViewer viewer, const std::string &path);

// Nodal values together with the mesh whose nodes they belong to: the
// problem mesh, or the mesh "rough" under SMOOTH never or material, where
// the same node index means another point.
struct vexa_nodal_field_t {
  mesh_t *mesh = nullptr;
  const double *value = nullptr;  // one per node of mesh; null when there are none
};
// Where a result function's values live now (empty before they are made).
vexa_nodal_field_t vexa_result_field(const function_t *function);
// The normal stress out of the plane of a two-dimensional problem (plane
// strain, the hoop stress of axisymmetry, 0 in plane stress), which has no
// function of its own: the nodal values copied into storage, on the mesh
// of the stresses.
vexa_nodal_field_t vexa_out_of_plane_stress_field(std::vector<double> &storage);
