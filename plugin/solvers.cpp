// Linear solve with a Krylov solver and preconditioner (algebraic multigrid
// by default, with the rigid-body near-null space for elasticity; Cholesky by
// MUMPS on request, or any type named in the input), the non-linear solve
// whose residual rebuilds the system, and the progress bar.
#include "petsc_helpers.h"
#include "vexa.h"

#include "block_operator.h"

#include <strings.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool same(const std::string &a, const char *b) { return !a.empty() && strcasecmp(a.c_str(), b) == 0; }

double tuning(var_t *variable, double fallback) { return variable != nullptr ? *variable->value : fallback; }

int max_iterations(PetscInt *out) {
  const double value = tuning(vexa.max_iterations, 1e4);
  int truncated = 0;
  if (!(value >= 0) || zorvan_truncate_to_int(value, &truncated) != 0)
    return zorvan_push_error_message("vexa_max_iterations should be a non-negative integer instead of %g", value);
  *out = truncated;
  return 0;
}


// Rigid-body modes from the nodal coordinates. With node-major numbering
// PETSc builds them from a coordinate vector of block size dofs; otherwise
// they are built here and orthonormalised.
int rigid_body_from_coordinates(Mat operator_matrix, MatNullSpace *space) {
  owned_vec coordinates;
  VEXA_PETSC(MatCreateVecs(operator_matrix, nullptr, coordinates.out()));
  VEXA_PETSC(VecSetBlockSize(coordinates.get(), vexa.dofs));
  mesh_t *mesh = vexa.mesh;
  for (int p = vexa.first_node; p < vexa.last_node; p++) {
    const node_t *node = &mesh->node[mesh_node_at_position(mesh, p)];
    for (int g = 0; g < vexa.dofs && g < vexa.dimensions; g++)
      VEXA_PETSC(VecSetValue(coordinates.get(), node->index_dof[g], node->x[g], INSERT_VALUES));
  }
  VEXA_PETSC(VecAssemblyBegin(coordinates.get()));
  VEXA_PETSC(VecAssemblyEnd(coordinates.get()));
  VEXA_PETSC(MatNullSpaceCreateRigidBody(coordinates.get(), space));
  return 0;
}

int rigid_body_by_hand(Mat operator_matrix, MatNullSpace *space) {
  // Three translations and three rotations in three dimensions; two
  // translations and the in-plane rotation in two.
  const int n_modes = vexa.dofs == 3 ? 6 : 3;
  Vec modes[6] = {};
  for (int k = 0; k < n_modes; k++)
    VEXA_PETSC(MatCreateVecs(operator_matrix, nullptr, &modes[k]));
  mesh_t *mesh = vexa.mesh;
  for (int i = 0; i < mesh->n_nodes; i++) {
    const node_t *node = &mesh->node[i];
    const double x = node->x[0], y = node->x[1], z = node->x[2];
    const int *d = node->index_dof;
    if (d[0] < vexa.first_row || d[0] >= vexa.last_row)
      continue;
    if (vexa.dofs == 3) {
      VEXA_PETSC(VecSetValue(modes[0], d[0], 1, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[1], d[1], 1, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[2], d[2], 1, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[3], d[0], y, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[3], d[1], -x, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[4], d[1], -z, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[4], d[2], y, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[5], d[0], z, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[5], d[2], -x, INSERT_VALUES));
    } else {
      VEXA_PETSC(VecSetValue(modes[0], d[0], 1, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[1], d[1], 1, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[2], d[0], y, INSERT_VALUES));
      VEXA_PETSC(VecSetValue(modes[2], d[1], -x, INSERT_VALUES));
    }
  }
  PetscScalar dots[6];
  for (int k = 0; k < n_modes; k++) {
    VEXA_PETSC(VecAssemblyBegin(modes[k]));
    VEXA_PETSC(VecAssemblyEnd(modes[k]));
    if (k > 0) {
      VEXA_PETSC(VecMDot(modes[k], k, modes, dots));
      for (int j = 0; j < k; j++)
        dots[j] = -dots[j];
      VEXA_PETSC(VecMAXPY(modes[k], k, dots, modes));
    }
    VEXA_PETSC(VecNormalize(modes[k], nullptr));
  }
  VEXA_PETSC(MatNullSpaceCreate(PETSC_COMM_WORLD, PETSC_FALSE, n_modes, modes, space));
  for (int k = 0; k < n_modes; k++)
    VEXA_PETSC(VecDestroy(&modes[k]));
  vexa.nearnullspace_set = 1;
  return 0;
}

int attach_near_null_space(Mat operator_matrix) {
  MatNullSpace space = nullptr;
  const int result = vexa.mesh->ordering == ordering_node ? rigid_body_from_coordinates(operator_matrix, &space)
                                                          : rigid_body_by_hand(operator_matrix, &space);
  if (result != 0)
    return result;
  VEXA_PETSC(MatSetNearNullSpace(operator_matrix, space));
  VEXA_PETSC(MatNullSpaceDestroy(&space));
  return 0;
}

// Draws the bar from the last fraction drawn up to f.
void draw_progress(double f) {
  if (!std::isfinite(f) || f < 0)
    f = 0;
  if (f > 1)
    f = 1;
  const int from = static_cast<int>(100 * vexa.progress_last);
  const int to = static_cast<int>(100 * f);
  if (to <= from)
    return;
  for (int k = from; k < to; k++) {
    std::fputc('-', stdout);
    std::fflush(stdout);
  }
  vexa.progress_last = f;
}

int monitor(PetscReal rnorm) {
  if (zorvan.rank != 0)
    return 0;
  if (vexa.progress_r0 == 0)
    vexa.progress_r0 = rnorm;
  double f = 1;
  if (rnorm >= 1e-20) {
    // A relative tolerance of 1 (or none) leaves no scale to measure by.
    const double scale = std::log(tuning(vexa.reltol, 1e-6));
    if (scale == 0)
      f = 1;
    else if (!std::isfinite(scale) || vexa.progress_r0 <= 0)
      f = 0;
    else
      f = std::log(rnorm / vexa.progress_r0) / scale;
  }
  if (vexa.progress_ascii)
    draw_progress(f);
  return 0;
}

void start_progress(void) { vexa.progress_last = 0; }

// Completes the bar to 100 characters and ends its line.
void finish_progress(void) {
  if (!vexa.progress_ascii)
    return;
  if (zorvan.nprocs == 1) {
    int drawn = static_cast<int>(100 * vexa.progress_last);
    for (int k = drawn < 0 ? 0 : drawn; k < 100; k++)
      std::fputc('-', stdout);
  }
  if (zorvan.rank == 0) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

// Configures a solver whose operators are already set.
int configure(KSP ksp) {
  if (vexa_set_pc(ksp) != 0 || vexa_set_ksp(ksp) != 0)
    return petsc_err != 0 ? petsc_err : -1;
  return 0;
}

// The end of an interrupted solve: the solver stopped at its next
// iteration, and nothing it computed is used.
void stop_if_interrupted(void) {
  if (!zorvan_signal_pending())
    return;
  if (vexa.progress_ascii && zorvan.rank == 0) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  zorvan_check_signal();
}

// A Krylov solver tests a preconditioned residual, which an ill-conditioned
// or singular system can make small while the true one has not dropped; a
// factorisation of a singular matrix can return any vector. The answer is
// kept only if ||b - A x|| is within a small factor of the tolerance asked
// for, relative to ||b||.
constexpr double residual_slack = 10;

// ||b - A x|| relative to ||b|| (absolute when b is zero), and whether it
// is within the tolerance.
int true_residual(Mat A, Vec b, Vec x, double *relative, bool *within) {
  owned_vec r;
  VEXA_PETSC(VecDuplicate(b, r.out()));
  VEXA_PETSC(MatMult(A, x, r.get()));
  VEXA_PETSC(VecAYPX(r.get(), -1.0, b));
  PetscReal residual = 0, reference = 0;
  VEXA_PETSC(VecNorm(r.get(), NORM_2, &residual));
  VEXA_PETSC(VecNorm(b, NORM_2, &reference));
  const double rtol = tuning(vexa.reltol, 1e-6), atol = tuning(vexa.abstol, 1e-50);
  *within = std::isfinite(residual) && residual <= std::max(residual_slack * rtol * reference, atol);
  *relative = reference > 0 ? residual / reference : residual;
  return 0;
}

int check_true_residual(Mat A, Vec b, Vec x, const char *solver) {
  double relative = 0;
  bool within = false;
  if (int result = true_residual(A, b, x, &relative, &within); result != 0)
    return result;
  if (within)
    return 0;
  return zorvan_push_error_message("the %s solver stopped with a true relative residual of %.3e, above the "
                                   "tolerance %.1e: the system is ill-conditioned or singular; check the "
                                   "conditions or try a direct solver (--mumps)",
                                   solver, relative, tuning(vexa.reltol, 1e-6));
}

// Bytes the system can give the process now without swapping: the
// kernel's estimate, else the free pages.
double available_memory_bytes(void) {
  if (FILE *meminfo = std::fopen("/proc/meminfo", "r"); meminfo != nullptr) {
    char line[256];
    double kilobytes = -1;
    while (std::fgets(line, sizeof line, meminfo) != nullptr)
      if (std::sscanf(line, "MemAvailable: %lf kB", &kilobytes) == 1)
        break;
    std::fclose(meminfo);
    if (kilobytes >= 0)
      return kilobytes * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size) : 0;
}

// The share of the available memory a factorisation may take.
constexpr double direct_memory_share = 0.8;

// K x = b by MUMPS's Cholesky factorisation, after the default iterative
// solve failed as failure says: when the factorisation's own estimate of
// its memory fits, one line on standard error says what failed and what
// was used instead; otherwise the failure is an error that says what to
// try. 0 with x solved, or -1 with a message.
int solve_directly(Mat K, Vec b, Vec x, const std::string &failure) {
  MatType type = nullptr;
  VEXA_PETSC(MatGetType(K, &type));
  PetscBool available = PETSC_FALSE;
  VEXA_PETSC(MatSolverTypeGet(MATSOLVERMUMPS, type, MAT_FACTOR_CHOLESKY, &available, nullptr, nullptr));
  if (!available)
    return zorvan_push_error_message("the linear solver %s: try another preconditioner (PC_TYPE) or a direct "
                                     "solver (--mumps)",
                                     failure.c_str());
  VEXA_PETSC(MatSetOption(K, MAT_SPD, PETSC_TRUE));
  owned_mat factor;
  VEXA_PETSC(MatGetFactor(K, MATSOLVERMUMPS, MAT_FACTOR_CHOLESKY, factor.out()));
  MatFactorInfo info;
  VEXA_PETSC(MatFactorInfoInitialize(&info));
  VEXA_PETSC(MatCholeskyFactorSymbolic(factor.get(), K, nullptr, &info));
  // MUMPS's estimate, after its analysis, of the memory of the
  // factorisation on all processes (INFOG(17), in millions of bytes).
  PetscInt megabytes = 0;
  VEXA_PETSC(MatMumpsGetInfog(factor.get(), 17, &megabytes));
  double free_bytes = available_memory_bytes();
  VEXA_PETSC(MPI_Bcast(&free_bytes, 1, MPI_DOUBLE, 0, PETSC_COMM_WORLD));
  if (static_cast<double>(megabytes) * 1e6 > direct_memory_share * free_bytes)
    return zorvan_push_error_message("the linear solver %s, and a direct factorisation would need about %d MB, "
                                     "more than the %.0f MB free: try another preconditioner (PC_TYPE), a looser "
                                     "vexa_reltol or more processes",
                                     failure.c_str(), static_cast<int>(megabytes), free_bytes / 1e6);
  if (zorvan.rank == 0) {
    std::fprintf(stderr, "warning: the linear solver %s; solved by a direct factorisation (MUMPS, about %d MB) "
                 "instead\n", failure.c_str(), static_cast<int>(megabytes));
    std::fflush(stderr);
  }
  // A singular K fails the factorisation: that is reported here, in the
  // program's words, not as PETSc's error.
  VEXA_PETSC(PetscPushErrorHandler(PetscReturnErrorHandler, nullptr));
  PetscErrorCode code = MatCholeskyFactorNumeric(factor.get(), K, &info);
  if (code == 0)
    code = MatSolve(factor.get(), b, x);
  VEXA_PETSC(PetscPopErrorHandler());
  MatFactorError error = MAT_FACTOR_NOERROR;
  if (code == 0)
    VEXA_PETSC(MatFactorGetError(factor.get(), &error));
  if (code != 0 || error != MAT_FACTOR_NOERROR)
    return zorvan_push_error_message("the linear solver %s, and the direct factorisation failed too: the "
                                     "system is singular; check the conditions",
                                     failure.c_str());
  return check_true_residual(K, b, x, "direct");
}

// A Krylov solve whose smallest residual so far has not halved over this
// many iterations is stopped as stagnant: a restarted GMRES on a badly
// preconditioned system can sit at the same residual for ten thousand
// iterations, while a converging solve on the meshes this program meets
// gains far more than that in a window (CG on a 2 mm plate, one of the
// hardest: a factor of ten every hundred).
constexpr PetscInt stagnation_window = 200;
constexpr double stagnation_gain = 0.5;

struct convergence_state {
  PetscReal first = 0;        // the first residual
  PetscReal best = 0;         // the smallest residual so far
  PetscReal window_best = 0;  // the smallest at the start of the window
  PetscInt window_start = 0;
  bool stagnated = false;
  // The test of the iterate's digits (below): on for the linear solves'
  // CG, whose iterate is at hand at every iteration.
  bool digits = false;
  owned_vec previous;        // the iterate before this one
  PetscReal step = -1;       // the largest change of a component in the last iteration
  PetscReal ratios[3] = {};  // the last ratios of consecutive steps
};

// The state rides on the solver as a composed object: the test's own
// context must stay PETSc's, which options such as
// -ksp_converged_use_initial_residual_norm write into.
constexpr const char *stagnation_key = "vexa_stagnation";

extern "C" PetscErrorCode destroy_convergence_state(void *state) {
  delete static_cast<convergence_state *>(state);
  return 0;
}

convergence_state *state_of(KSP ksp) {
  PetscObject container = nullptr;
  if (PetscObjectQuery(reinterpret_cast<PetscObject>(ksp), stagnation_key, &container) != 0 || container == nullptr)
    return nullptr;
  void *state = nullptr;
  if (PetscContainerGetPointer(reinterpret_cast<PetscContainer>(container), &state) != 0)
    return nullptr;
  return static_cast<convergence_state *>(state);
}

int attach_convergence_state(KSP ksp) {
  if (state_of(ksp) != nullptr)
    return 0;
  PetscContainer container = nullptr;
  VEXA_PETSC(PetscContainerCreate(PetscObjectComm(reinterpret_cast<PetscObject>(ksp)), &container));
  VEXA_PETSC(PetscContainerSetPointer(container, new convergence_state));
  VEXA_PETSC(PetscContainerSetUserDestroy(container, destroy_convergence_state));
  VEXA_PETSC(PetscObjectCompose(reinterpret_cast<PetscObject>(ksp), stagnation_key,
                                reinterpret_cast<PetscObject>(container)));
  VEXA_PETSC(PetscContainerDestroy(&container));
  return 0;
}

// A residual within the tolerance does not say how many digits of the
// answer are right: that takes the conditioning of K, which the residual
// of a conduction problem with convection (a fin: T right to five digits
// at a relative residual of 1e-6) shows far less than that of an elastic
// body (ten digits). The iterate's own changes measure it: with steps
// shrinking by a ratio q, what remains to change is about step q / (1 - q).
// A solve whose residual is within the tolerance goes on until that is
// below a tenth of the tolerance times its largest component, which gives
// every digit that %g prints with the default tolerance.
constexpr double digits_share = 0.1;

PetscErrorCode test_digits(KSP ksp, PetscInt iteration, convergence_state &state, KSPConvergedReason *reason) {
  Vec x = nullptr;
  PetscErrorCode code = KSPBuildSolution(ksp, nullptr, &x);
  if (code != 0)
    return code;
  if (iteration == 0 || !state.previous) {
    if (!state.previous && (code = VecDuplicate(x, state.previous.out())) != 0)
      return code;
    state.step = -1;
    for (PetscReal &ratio : state.ratios)
      ratio = 1;
    return VecCopy(x, state.previous.get());
  }
  PetscReal step = 0;
  if ((code = VecAXPY(state.previous.get(), -1.0, x)) != 0 ||
      (code = VecNorm(state.previous.get(), NORM_INFINITY, &step)) != 0 ||
      (code = VecCopy(x, state.previous.get())) != 0)
    return code;
  if (state.step > 0) {
    state.ratios[0] = state.ratios[1];
    state.ratios[1] = state.ratios[2];
    state.ratios[2] = step / state.step;
  }
  state.step = step;
  if (*reason <= 0)
    return 0;
  PetscReal largest = 0;
  if ((code = VecNorm(x, NORM_INFINITY, &largest)) != 0)
    return code;
  const double q = std::max({state.ratios[0], state.ratios[1], state.ratios[2]});
  const double remaining = q < 1 ? step * q / (1 - q) : HUGE_VAL;
  if (!(remaining <= digits_share * tuning(vexa.reltol, 1e-6) * largest))
    *reason = KSP_CONVERGED_ITERATING;
  return 0;
}

// PETSc's own test, the stagnation test, and a stop at the next iteration
// once a signal came.
extern "C" PetscErrorCode vexa_ksp_converged(KSP ksp, PetscInt iteration, PetscReal rnorm,
                                             KSPConvergedReason *reason, void *context) {
  PetscErrorCode code = KSPConvergedDefault(ksp, iteration, rnorm, reason, context);
  if (code != 0)
    return code;
  if (convergence_state *state = state_of(ksp); state != nullptr) {
    if (iteration == 0) {
      state->first = state->best = state->window_best = rnorm;
      state->window_start = 0;
      state->stagnated = false;
    }
    if (state->digits)
      if (PetscErrorCode failed = test_digits(ksp, iteration, *state, reason); failed != 0)
        return failed;
    state->best = std::min(state->best, rnorm);
    if (*reason == KSP_CONVERGED_ITERATING && iteration - state->window_start >= stagnation_window) {
      if (!(state->best < stagnation_gain * state->window_best)) {
        state->stagnated = true;
        *reason = KSP_DIVERGED_ITS;
      }
      state->window_best = state->best;
      state->window_start = iteration;
    }
  }
  if (zorvan_signal_pending())
    *reason = KSP_DIVERGED_ITS;
  return 0;
}

// Whether the last solve of ksp stopped as stagnant, and its first
// residual.
bool stagnated(KSP ksp, PetscReal *first) {
  const convergence_state *state = state_of(ksp);
  *first = state != nullptr ? state->first : 0;
  return state != nullptr && state->stagnated;
}

// The norm of the first residual, what the non-linear solver's relative
// test measures against.
double initial_function_norm = 0;

extern "C" PetscErrorCode vexa_snes_converged(SNES snes, PetscInt iteration, PetscReal xnorm, PetscReal gnorm,
                                              PetscReal fnorm, SNESConvergedReason *reason, void *context) {
  if (iteration == 0)
    initial_function_norm = fnorm;
  PetscErrorCode code = SNESConvergedDefault(snes, iteration, xnorm, gnorm, fnorm, reason, context);
  if (code == 0 && zorvan_signal_pending())
    *reason = SNES_DIVERGED_MAX_IT;
  return code;
}

// The non-linear solver may also stop because its steps became small;
// the answer is kept only if the residual itself dropped as asked.
int check_final_function_norm(SNES snes) {
  PetscReal fnorm = 0;
  VEXA_PETSC(SNESGetFunctionNorm(snes, &fnorm));
  const double rtol = tuning(vexa.reltol, 1e-6), atol = tuning(vexa.abstol, 1e-50);
  if (std::isfinite(fnorm) && fnorm <= std::max(residual_slack * rtol * initial_function_norm, atol))
    return 0;
  return zorvan_push_error_message("the non-linear solver stopped with its residual at %.3e of the first, above "
                                   "the tolerance %.1e: check the conditions or try a direct solver (--mumps)",
                                   initial_function_norm > 0 ? fnorm / initial_function_norm : fnorm, rtol);
}

// Krylov solvers that can test the true residual do so (GMRES then
// preconditions from the right), unless the options say otherwise: the
// preconditioned residual of an elastic system with prescribed rows can be
// a hundred times smaller than the true one.
int test_true_residual(KSP ksp) {
  PetscBool given = PETSC_FALSE;
  const char *prefix = nullptr;
  VEXA_PETSC(KSPGetOptionsPrefix(ksp, &prefix));
  VEXA_PETSC(PetscOptionsHasName(nullptr, prefix, "-ksp_norm_type", &given));
  if (given)
    return 0;
  KSPType type = nullptr;
  VEXA_PETSC(KSPGetType(ksp, &type));
  static const char *const able[] = {KSPGMRES, KSPFGMRES, KSPLGMRES, KSPCG, KSPBCGS};
  for (const char *name : able)
    if (type != nullptr && std::strcmp(type, name) == 0) {
      VEXA_PETSC(KSPSetNormType(ksp, KSP_NORM_UNPRECONDITIONED));
      return 0;
    }
  return 0;
}

// An option of the preconditioner's that the program sets unless the
// options database already has it (PETSc's set-up reads it from there: a
// value set through the call would be overwritten by the default).
int default_option(PC pc, const char *name, const char *value) {
  const char *prefix = nullptr;
  VEXA_PETSC(PCGetOptionsPrefix(pc, &prefix));
  const std::string full = std::string("-") + (prefix != nullptr ? prefix : "") + (name + 1);
  PetscBool given = PETSC_FALSE;
  VEXA_PETSC(PetscOptionsHasName(nullptr, nullptr, full.c_str(), &given));
  if (!given)
    VEXA_PETSC(PetscOptionsSetValue(nullptr, full.c_str(), value));
  return 0;
}

int stop_on_signal(KSP ksp) {
  if (int result = attach_convergence_state(ksp); result != 0)
    return result;
  void *context = nullptr;
  VEXA_PETSC(KSPConvergedDefaultCreate(&context));
  VEXA_PETSC(KSPSetConvergenceTest(ksp, vexa_ksp_converged, context, KSPConvergedDefaultDestroy));
  return 0;
}

// The program's own choice of solver: neither the input nor the options
// name a method, a preconditioner or a norm to test.
bool default_solver(void) {
  if (!vexa.ksp_type.empty() || !vexa.pc_type.empty() || vexa.mumps)
    return false;
  if (!vexa_family().multigrid_by_default)
    return false;
  for (const char *option : {"-ksp_type", "-pc_type", "-ksp_norm_type"}) {
    PetscBool given = PETSC_FALSE;
    if (PetscOptionsHasName(nullptr, nullptr, option, &given) != 0 || given)
      return false;
  }
  return true;
}

// Multigrid on an elastic system: once the hierarchy is set up, the
// iterations, the smoothers and the residuals of every level but the
// coarsest multiply by their matrices in node blocks (block_operator.cpp),
// on one process or several; the preconditioner keeps the scalar matrices
// it was built from. A smoother after the coarse correction distinct from
// the one before it is left alone: asking the levels for it would make one.
class block_levels {
 public:
  block_levels() = default;
  block_levels(const block_levels &) = delete;
  block_levels &operator=(const block_levels &) = delete;
  ~block_levels() { detach(); }

  int attach(KSP ksp) {
    PC pc = nullptr;
    VEXA_PETSC(KSPGetPC(ksp, &pc));
    PCType type = nullptr;
    VEXA_PETSC(PCGetType(pc, &type));
    if (type == nullptr || std::strcmp(type, PCGAMG) != 0)
      return 0;
    const char *prefix = nullptr;
    VEXA_PETSC(PCGetOptionsPrefix(pc, &prefix));
    PetscBool distinct = PETSC_FALSE;
    VEXA_PETSC(PetscOptionsHasName(nullptr, prefix, "-pc_mg_distinct_smoothup", &distinct));
    PetscInt n_levels = 0;
    VEXA_PETSC(PCMGGetLevels(pc, &n_levels));
    if (distinct)
      return 0;
    ksp_ = ksp;
    pc_ = pc;
    for (PetscInt l = n_levels - 1; l >= 1; l--)
      if (int result = attach_level(l, l == n_levels - 1); result != 0)
        return result;
    return 0;
  }

  // The solvers multiply by the scalar matrices again (their values come
  // back with restore, before anything multiplies).
  int hand_back() {
    int result = 0;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
      if (!level->handed_back) {
        level->handed_back = true;
        if (int code = hand_over(*level, level->view->scalar(), level->view->scalar()); code != 0 && result == 0)
          result = code;
      }
    return result;
  }

  // The scalar matrices get their values back (those the solver no longer
  // holds are dropped with their block form).
  int restore() {
    int result = 0;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
      if (int code = level->view->close(); code != 0 && result == 0)
        result = code;
    levels_.clear();
    return result;
  }

  int detach() {
    const int handed = hand_back();
    const int restored = restore();
    return handed != 0 ? handed : restored;
  }

  // Once the solver has gone: the view of the system matrix is handed out
  // still open, its matrix not written back (null when it has none).
  std::unique_ptr<block_view> lend(Mat system) {
    for (auto level = levels_.begin(); level != levels_.end(); ++level)
      if (level->view->scalar() == system) {
        std::unique_ptr<block_view> lent = std::move(level->view);
        levels_.erase(level);
        return lent;
      }
    return nullptr;
  }

 private:
  struct level {
    PetscInt index;
    KSP smoother;
    bool outer;
    std::unique_ptr<block_view> view;
    bool handed_back = false;
  };

  int attach_level(PetscInt index, bool finest) {
    KSP smoother = nullptr;
    VEXA_PETSC(PCMGGetSmoother(pc_, index, &smoother));
    Mat A = nullptr, P = nullptr, outer_A = nullptr;
    VEXA_PETSC(KSPGetOperators(smoother, &A, &P));
    VEXA_PETSC(KSPGetOperators(ksp_, &outer_A, nullptr));
    if (A != P)
      return 0;
    // A smoother finishes its set-up at its first use (PETSc's point
    // Jacobi takes the diagonal at its first application): that is done
    // here, from the scalar matrix, which is not read again until the
    // iterations end.
    PC smoother_pc = nullptr;
    VEXA_PETSC(KSPSetUp(smoother));
    VEXA_PETSC(KSPGetPC(smoother, &smoother_pc));
    VEXA_PETSC(PCSetUp(smoother_pc));
    owned_vec x, y;
    VEXA_PETSC(MatCreateVecs(A, x.out(), y.out()));
    VEXA_PETSC(VecSet(x.get(), 0));
    VEXA_PETSC(PCApply(smoother_pc, x.get(), y.get()));
    auto view = std::make_unique<block_view>();
    if (int result = view->open(A); result != 0)
      return result;
    if (view->blocks() == nullptr)
      return 0;
    levels_.push_back({index, smoother, finest && outer_A == A, std::move(view), false});
    return hand_over(levels_.back(), levels_.back().view->blocks(), A);
  }

  int hand_over(const level &level, Mat blocks, Mat scalar) {
    VEXA_PETSC(KSPSetOperators(level.smoother, blocks, scalar));
    VEXA_PETSC(PCMGSetResidual(pc_, level.index, PCMGResidualDefault, blocks));
    if (level.outer)
      VEXA_PETSC(KSPSetOperators(ksp_, blocks, scalar));
    return 0;
  }

  KSP ksp_ = nullptr;
  PC pc_ = nullptr;
  std::vector<level> levels_;
};

// A solved system's matrix stays in node blocks until something reads it
// again: whole, it would be the largest thing held through the stress
// recovery, and most inputs end without another use of it.
std::unique_ptr<block_view> lent_system;

}  // namespace

int vexa_system_matrix_whole(void) {
  if (!lent_system)
    return 0;
  const std::unique_ptr<block_view> view = std::move(lent_system);
  return view->close();
}

int vexa_system_matrix_discard(void) {
  if (!lent_system)
    return 0;
  const std::unique_ptr<block_view> view = std::move(lent_system);
  return view->discard();
}

bool vexa_wants_mumps(void) { return same(vexa.ksp_type, "mumps") || same(vexa.pc_type, "mumps") || vexa.mumps; }

int vexa_use_mumps(PC pc, Mat operator_matrix) {
  VEXA_PETSC(MatSetOption(operator_matrix, MAT_SPD, PETSC_TRUE));
  VEXA_PETSC(PCSetType(pc, PCCHOLESKY));
  VEXA_PETSC(PCFactorSetMatSolverType(pc, MATSOLVERMUMPS));
  VEXA_PETSC(PCFactorSetUpMatSolverType(pc));
  return 0;
}

int vexa_set_tolerances(KSP ksp) {
  PetscInt iterations_limit = 0;
  if (max_iterations(&iterations_limit) != 0)
    return -1;
  VEXA_PETSC(KSPSetTolerances(ksp, tuning(vexa.reltol, 1e-6), tuning(vexa.abstol, 1e-50), tuning(vexa.divtol, 1e4),
                              iterations_limit));
  return 0;
}

int vexa_set_pc(KSP ksp) {
  PC pc = nullptr;
  VEXA_PETSC(KSPGetPC(ksp, &pc));
  if (ksp == vexa.ksp.get())
    vexa.pc = pc;
  Mat operator_matrix = nullptr;
  VEXA_PETSC(KSPGetOperators(ksp, &operator_matrix, nullptr));

  if (same(vexa.ksp_type, "mumps")) {
    if (int result = vexa_use_mumps(pc, operator_matrix); result != 0)
      return result;
  } else if (!vexa.pc_type.empty()) {
    if (same(vexa.pc_type, "mumps") || vexa.mumps) {
      if (int result = vexa_use_mumps(pc, operator_matrix); result != 0)
        return result;
    } else {
      VEXA_PETSC(PCSetType(pc, vexa.pc_type.c_str()));
    }
  } else if (vexa.mumps) {
    if (int result = vexa_use_mumps(pc, operator_matrix); result != 0)
      return result;
  } else if (vexa_family().multigrid_by_default) {
    // Algebraic multigrid keeps the iterations of both operators (and of
    // the heat integrator's K + a M) nearly independent of the mesh size;
    // conduction needs no near-null space beyond the constant it assumes.
    VEXA_PETSC(PCSetType(pc, PCGAMG));
  }

  // PETSc's default preconditioner has no type until it is set up.
  PCType type = nullptr;
  VEXA_PETSC(PCGetType(pc, &type));
  if (type != nullptr && std::string(type) == PCGAMG) {
    PetscReal threshold = tuning(vexa.gamg_threshold, 0.01);
    VEXA_PETSC(PCGAMGSetThreshold(pc, &threshold, 1));
    // Elastic systems, chosen by measurement on the benchmark's cantilevers
    // (72,117 to 497,031 unknowns) and on clamped plates 2 to 6 mm thick:
    // plain aggregates as the prolongation (no smoothing step) make the
    // Galerkin products, most of the set-up, several times cheaper, for
    // about twice the iterations and six digits of the direct solution
    // still (220,674 unknowns: the solve 6.0 s -> 3.6 s, the peak 548 -> 462 MB); aggressive
    // coarsening (aggregates two connections wide) on the first level alone, as deeper it
    // slows the thin plates down (6 mm: 100 iterations against 55); a
    // coarsest problem of up to 2,000 unknowns. On several processes the
    // coarse levels gather onto processes of at least 2,000 unknowns each
    // (PETSc's default is 50), which spares their products most of their
    // messages (497,031 unknowns, solver set-up and iterations, median of
    // 5: 2.52 -> 2.16 s on 4 processes, 1.51 -> 1.37 s on 8; 10,000 was
    // slower on both). The options database overrides each.
    if (vexa_family().elastic_operator) {
      if (int result = default_option(pc, "-pc_gamg_agg_nsmooths", "0"); result != 0)
        return result;
      if (int result = default_option(pc, "-pc_gamg_square_graph", "1"); result != 0)
        return result;
      if (int result = default_option(pc, "-pc_gamg_coarse_eq_limit", "2000"); result != 0)
        return result;
      if (int result = default_option(pc, "-pc_gamg_process_eq_limit", "2000"); result != 0)
        return result;
    }
  }
  if (vexa_family().elastic_operator)
    if (int result = attach_near_null_space(operator_matrix); result != 0)
      return result;
  // The preconditioner is set up by vexa_set_ksp, after the options
  // database has been read: set up here, it would ignore every
  // command-line option of its own type (-pc_gamg_*, -pc_factor_*).
  return 0;
}

namespace {

// The products that form the multigrid levels (P^T A P, the squared graph)
// keep what a later product of the same pattern would reuse; on several
// processes that is the local product A P, about a third of the
// hierarchy, held to the end of the solve at the peak of the run's memory.
// No set-up here reuses it (GAMG builds its levels anew whenever it sets
// up again, unless asked to keep its interpolation), so for the set-up
// PETSc is told to drop it as soon as each product is formed. A choice of
// the user's in the options database stands.
int set_up_dropping_product_data(KSP ksp) {
  PC pc = nullptr;
  VEXA_PETSC(KSPGetPC(ksp, &pc));
  const char *prefix = nullptr;
  VEXA_PETSC(PCGetOptionsPrefix(pc, &prefix));
  PetscBool given = PETSC_FALSE, reuse = PETSC_FALSE;
  VEXA_PETSC(PetscOptionsHasName(nullptr, nullptr, "-mat_product_clear", &given));
  VEXA_PETSC(PetscOptionsHasName(nullptr, prefix, "-pc_gamg_reuse_interpolation", &reuse));
  if (given || reuse) {
    VEXA_PETSC(KSPSetUp(ksp));
    return 0;
  }
  VEXA_PETSC(PetscOptionsSetValue(nullptr, "-mat_product_clear", "1"));
  const PetscErrorCode code = KSPSetUp(ksp);
  const PetscErrorCode cleared = PetscOptionsClearValue(nullptr, "-mat_product_clear");
  VEXA_PETSC(code);
  VEXA_PETSC(cleared);
  return 0;
}

}  // namespace

int vexa_set_ksp(KSP ksp) {
  if (int result = vexa_choose_ksp(ksp); result != 0)
    return result;
  if (int result = set_up_dropping_product_data(ksp); result != 0)
    return result;
  stop_if_interrupted();
  return 0;
}

int vexa_choose_ksp(KSP ksp) {
  if (vexa_wants_mumps())
    VEXA_PETSC(KSPSetType(ksp, KSPPREONLY));
  else if (!vexa.ksp_type.empty())
    VEXA_PETSC(KSPSetType(ksp, vexa.ksp_type.c_str()));
  else if (default_solver())
    // K is symmetric and positive definite (the essential conditions zero
    // rows and columns alike), and so is the multigrid preconditioner: CG
    // is the method for the pair, and unlike a restarted GMRES it does not
    // stall where the preconditioner is poor (a 2 mm plate of solid
    // elements: 518 iterations where GMRES(30) sat at 0.9998 for 10,000).
    VEXA_PETSC(KSPSetType(ksp, KSPCG));
  if (int result = stop_on_signal(ksp); result != 0)
    return result;
  // Command-line options override the choices above.
  VEXA_PETSC(KSPSetFromOptions(ksp));
  return test_true_residual(ksp);
}

extern "C" PetscErrorCode vexa_ksp_monitor(KSP, PetscInt, PetscReal rnorm, void *) {
  return static_cast<PetscErrorCode>(monitor(rnorm));
}

extern "C" PetscErrorCode vexa_snes_monitor(SNES, PetscInt, PetscReal rnorm, void *) {
  return static_cast<PetscErrorCode>(monitor(rnorm));
}

namespace {

// An iterative solve starts from the prescribed values at their rows and
// zero elsewhere, and measures its residual against the first one: that
// is b without its prescribed rows, which the first iterate already
// satisfies. Measured against the whole of b, a solve of a problem driven
// by prescribed values (T = 100 on a fin's root, where those rows held
// 99% of ||b||) stopped with a residual six times larger than asked for
// on the rest, and nodal values right to four or five digits.
int start_from_prescribed_values(KSP ksp) {
  KSPType type = nullptr;
  VEXA_PETSC(KSPGetType(ksp, &type));
  if (type == nullptr || std::strcmp(type, KSPPREONLY) == 0)
    return 0;
  Vec x = vexa.phi.get();
  VEXA_PETSC(VecSet(x, 0));
  const PetscInt n = vexa.n_dirichlet_rows;
  if (n > 0)
    VEXA_PETSC(VecSetValues(x, n, vexa.dirichlet_indexes.data(), vexa.dirichlet_values.data(), INSERT_VALUES));
  VEXA_PETSC(VecAssemblyBegin(x));
  VEXA_PETSC(VecAssemblyEnd(x));
  VEXA_PETSC(KSPSetInitialGuessNonzero(ksp, PETSC_TRUE));
  // PETSc sets the reference of its test only while its own test is the
  // solver's: it is put in place for that (its context kept, not
  // destroyed), then wrapped again.
  void *context = nullptr;
  VEXA_PETSC(KSPConvergedDefaultCreate(&context));
  if (PetscErrorCode code = KSPSetConvergenceTest(ksp, KSPConvergedDefault, context, nullptr); code != 0) {
    KSPConvergedDefaultDestroy(context);
    VEXA_PETSC(code);
  }
  VEXA_PETSC(KSPConvergedDefaultSetUIRNorm(ksp));
  VEXA_PETSC(KSPSetConvergenceTest(ksp, vexa_ksp_converged, context, KSPConvergedDefaultDestroy));
  if (convergence_state *state = state_of(ksp); state != nullptr)
    state->digits = std::strcmp(type, KSPCG) == 0;
  return 0;
}

// The default iterative solve failed: its solver and hierarchy go, K is
// whole again, and a direct factorisation solves the system if it fits.
int solve_after_failure(Mat K, Vec b, block_levels &blocks, const std::string &failure) {
  if (vexa.solver_readers == 0) {
    vexa.pc = nullptr;
    VEXA_PETSC(vexa.ksp.reset());
    vexa_give_free_memory_back();
  }
  if (blocks.restore() != 0 || vexa_system_matrix_whole() != 0)
    return -1;
  if (solve_directly(K, b, vexa.phi.get(), failure) != 0)
    return -1;
  *vexa.iterations->value = 1;
  PetscReal norm = 0;
  owned_vec r;
  VEXA_PETSC(VecDuplicate(b, r.out()));
  VEXA_PETSC(MatMult(K, vexa.phi.get(), r.get()));
  VEXA_PETSC(VecAYPX(r.get(), -1.0, b));
  VEXA_PETSC(VecNorm(r.get(), NORM_2, &norm));
  *vexa.residual_norm->value = norm;
  return vexa_expand_solution(vexa.phi.get(), vexa.phi.get());
}

// An elastic stiffness is symmetric: so is each element's, and the
// essential conditions and the constraints are eliminated symmetrically
// (rows and columns alike, T^T K T). Told so, the multigrid set-up takes
// its graph of the unknowns as it is instead of adding its transpose to
// it, which gave the same graph at twice the values (the scaling and the
// threshold that follow do not see the factor) for a transpose and a sum
// of the whole graph (the same levels to the last digit; one process,
// 497,031 unknowns: the graph 0.41 -> 0.31 s, the run's peak 831 -> 801
// MB). Set for each solve, as a new assembly may clear the flag.
int mark_symmetric(Mat K) {
  if (vexa_family().elastic_operator)
    VEXA_PETSC(MatSetOption(K, MAT_SYMMETRIC, PETSC_TRUE));
  return 0;
}

}  // namespace

int vexa_solve_petsc_linear(void) {
  if (vexa_system_matrix_whole() != 0)
    return -1;
  if (!vexa.ksp)
    VEXA_PETSC(KSPCreate(PETSC_COMM_WORLD, vexa.ksp.out()));
  KSP ksp = vexa.ksp.get();
  Mat K = vexa_system_matrix();
  Vec b = vexa_system_rhs();
  VEXA_PETSC(KSPSetOperators(ksp, K, K));
  if (int result = mark_symmetric(K); result != 0)
    return result;
  if (vexa_set_tolerances(ksp) != 0)
    return -1;
  // A kept solver drops the progress monitor of its last solve before the
  // options database adds the user's monitors (-ksp_monitor) again.
  VEXA_PETSC(KSPMonitorCancel(ksp));
  block_levels blocks;
  if (configure(ksp) != 0)
    return -1;
  if (blocks.attach(ksp) != 0)
    return -1;
  if (start_from_prescribed_values(ksp) != 0)
    return -1;
  start_progress();
  if (vexa.progress_ascii)
    VEXA_PETSC(KSPMonitorSet(ksp, vexa_ksp_monitor, nullptr, nullptr));

  VEXA_PETSC(KSPSolve(ksp, b, vexa.phi.get()));
  if (blocks.hand_back() != 0)
    return -1;
  // The orderly exit of a signal reads nothing of the solve, but K is
  // whole again before it.
  if (zorvan_signal_pending() && blocks.restore() != 0)
    return -1;
  stop_if_interrupted();
  KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
  VEXA_PETSC(KSPGetConvergedReason(ksp, &reason));
  PetscInt iterations = 0;
  PetscReal norm = 0;
  VEXA_PETSC(KSPGetIterationNumber(ksp, &iterations));
  VEXA_PETSC(KSPGetResidualNorm(ksp, &norm));
  const bool may_factorise = default_solver();
  if (reason < 0) {
    if (vexa.progress_ascii && zorvan.rank == 0) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    // A factorisation (MUMPS's) that found no memory says so through its
    // preconditioner, not through an error.
    if (reason == KSP_DIVERGED_PC_FAILED) {
      PC pc = nullptr;
      PCFailedReason failed = PC_NOERROR;
      VEXA_PETSC(KSPGetPC(ksp, &pc));
      VEXA_PETSC(PCGetFailedReason(pc, &failed));
      if (failed == PC_FACTOR_OUTMEMORY)
        zorvan_out_of_memory("factorising the system matrix");
    }
    PetscReal first = 0;
    const bool stagnant = stagnated(ksp, &first);
    if (!may_factorise && !stagnant)
      return zorvan_push_error_message("PETSc's linear solver did not converge with reason '%s' (%d)",
                                       KSPConvergedReasons[reason], static_cast<int>(reason));
    char what[200];
    if (stagnant)
      std::snprintf(what, sizeof what, "stopped decreasing its residual (%.3e of the first after %d iterations)",
                    first > 0 ? norm / first : norm, static_cast<int>(iterations));
    else
      std::snprintf(what, sizeof what, "did not converge with reason '%s' after %d iterations",
                    KSPConvergedReasons[reason], static_cast<int>(iterations));
    if (!may_factorise)
      return zorvan_push_error_message("the linear solver %s: try a direct solver (--mumps) or another "
                                       "preconditioner (PC_TYPE)",
                                       what);
    return solve_after_failure(K, b, blocks, what);
  }
  finish_progress();

  *vexa.iterations->value = static_cast<double>(iterations);
  *vexa.residual_norm->value = norm;
  // The next solve has a new matrix and sets its preconditioner up again
  // anyway, and every solve configures its solver afresh: the solver goes
  // now with its multigrid hierarchy or factors (as large as K or larger),
  // which would otherwise stay allocated through the stress recovery.
  // (Resetting it is not enough: the multigrid levels would stay.) Its
  // memory goes back to the system before K's values come back from their
  // block form, so that the two are never held at once. K itself stays in
  // blocks until something reads it again.
  if (vexa.solver_readers == 0) {
    vexa.pc = nullptr;
    VEXA_PETSC(vexa.ksp.reset());
    vexa_give_free_memory_back();
    lent_system = blocks.lend(K);
  }
  if (blocks.restore() != 0)
    return -1;
  if (may_factorise) {
    double relative = 0;
    bool within = false;
    if (true_residual(lent_system ? lent_system->blocks() : K, b, vexa.phi.get(), &relative, &within) != 0)
      return -1;
    if (!within) {
      char what[200];
      std::snprintf(what, sizeof what, "stopped with a true relative residual of %.3e after %d iterations",
                    relative, static_cast<int>(iterations));
      return solve_after_failure(K, b, blocks, what);
    }
  } else if (check_true_residual(lent_system ? lent_system->blocks() : K, b, vexa.phi.get(), "linear") != 0) {
    return -1;
  }
  return vexa_expand_solution(vexa.phi.get(), vexa.phi.get());
}

// The non-linear solver works on the unknowns left free by the
// constraints (all of them when there are none): the nodes show their
// expansion.
int expanded_to_solution(Vec x) {
  if (!vexa.T)
    return vexa_phi_to_solution(x);
  owned_vec full;
  VEXA_PETSC(VecDuplicate(x, full.out()));
  if (vexa_expand_solution(x, full.get()) != 0)
    return -1;
  return vexa_phi_to_solution(full.get());
}

extern "C" PetscErrorCode vexa_solve_residual(SNES, Vec x, Vec F, void *) {
  if (expanded_to_solution(x) != 0 || vexa_build_bulk() != 0 || vexa_set_essential_bc() != 0)
    return petsc_err != 0 ? static_cast<PetscErrorCode>(petsc_err) : PETSC_ERR_USER;
  VEXA_PETSC(MatMult(vexa_system_matrix(), x, F));
  return 0;
}

extern "C" PetscErrorCode vexa_solve_jacobian(SNES, Vec, Mat J, Mat P, void *) {
  // K as the last residual evaluation rebuilt it. The constrained system
  // is a new matrix at every build, whose pattern follows the constraints
  // in force: it is always copied as a new pattern.
  if (vexa.T)
    vexa.J_state = -1;
  if (vexa_copy_matrix(vexa_system_matrix(), J, &vexa.J_state) != 0)
    return petsc_err != 0 ? static_cast<PetscErrorCode>(petsc_err) : PETSC_ERR_USER;
  if (P != J)
    VEXA_PETSC(MatCopy(J, P, DIFFERENT_NONZERO_PATTERN));
  return 0;
}

int vexa_solve_nonlinear_petsc(void) {
  // The solver, its residual vector and its Jacobian live as long as the
  // problem: made at the first solve, reused by later steps.
  if (!vexa.snes)
    VEXA_PETSC(SNESCreate(PETSC_COMM_WORLD, vexa.snes.out()));
  SNES snes = vexa.snes.get();
  if (!vexa.residual)
    VEXA_PETSC(VecDuplicate(vexa.phi.get(), vexa.residual.out()));
  if (!vexa.J) {
    VEXA_PETSC(MatDuplicate(vexa_system_matrix(), MAT_COPY_VALUES, vexa.J.out()));
    VEXA_PETSC(MatGetNonzeroState(vexa_system_matrix(), &vexa.J_state));
  }
  VEXA_PETSC(SNESSetFunction(snes, vexa.residual.get(), vexa_solve_residual, nullptr));
  VEXA_PETSC(SNESSetJacobian(snes, vexa.J.get(), vexa.J.get(), vexa_solve_jacobian, nullptr));

  PetscInt iterations_limit = 0;
  if (max_iterations(&iterations_limit) != 0)
    return -1;
  VEXA_PETSC(SNESSetTolerances(snes, tuning(vexa.abstol, 1e-50), tuning(vexa.reltol, 1e-6), PETSC_DEFAULT,
                               iterations_limit, PETSC_DEFAULT));
  if (!vexa.snes_type.empty())
    VEXA_PETSC(SNESSetType(snes, vexa.snes_type.c_str()));

  // The SNES's own linear solver gets its operators before it is
  // configured, so that its set-up has a matrix to work on.
  KSP ksp = nullptr;
  VEXA_PETSC(SNESGetKSP(snes, &ksp));
  VEXA_PETSC(KSPSetOperators(ksp, vexa.J.get(), vexa.J.get()));
  VEXA_PETSC(SNESMonitorCancel(snes));
  if (configure(ksp) != 0)
    return -1;
  VEXA_PETSC(SNESSetFromOptions(snes));

  VEXA_PETSC(VecSet(vexa.phi.get(), 0));
  start_progress();
  VEXA_PETSC(SNESMonitorSet(snes, vexa_snes_monitor, nullptr, nullptr));
  VEXA_PETSC(SNESSetConvergenceTest(snes, vexa_snes_converged, nullptr, nullptr));
  VEXA_PETSC(SNESSolve(snes, vexa_system_rhs(), vexa.phi.get()));
  stop_if_interrupted();

  SNESConvergedReason reason = SNES_CONVERGED_ITERATING;
  VEXA_PETSC(SNESGetConvergedReason(snes, &reason));
  if (reason < 0) {
    if (vexa.progress_ascii && zorvan.rank == 0) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    return zorvan_push_error_message("PETSc's non-linear solver did not converge with reason '%s' (%d)",
                                     SNESConvergedReasons[reason], static_cast<int>(reason));
  }
  finish_progress();
  PetscInt iterations = 0;
  VEXA_PETSC(SNESGetIterationNumber(snes, &iterations));
  *vexa.iterations->value = static_cast<double>(iterations);
  if (check_final_function_norm(snes) != 0)
    return -1;
  // The nodes show the converged iterate, whatever point the line search
  // evaluated last.
  if (vexa_expand_solution(vexa.phi.get(), vexa.phi.get()) != 0)
    return -1;
  return vexa_phi_to_solution(vexa.phi.get());
}
