// Modal analysis: the generalised eigenproblem M phi = lambda K phi of the
// elastic stiffness and the consistent mass, solved with SLEPc, and the
// eigenpairs turned into natural frequencies, normalised mode shapes,
// generalised masses, participation factors and effective masses.
//
// lambda = 1/omega^2, so the eigenvalues of largest magnitude are the lowest
// frequencies, and the rows that the essential conditions removed (zero in
// M, one on the diagonal of K) have lambda = 0, at the far end.
#include "modal_factor.h"
#include "petsc_helpers.h"
#include "vexa.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

int set_name(PetscObject object, const char *name) {
  VEXA_PETSC(PetscObjectSetName(object, name));
  return 0;
}

// The eigensolver of a previous step goes, with the reference vexa.ksp holds
// on its transformation's solver; each holder releases its own share.
int destroy_eigensolver(void) {
  vexa.pc = nullptr;
  vexa.st = nullptr;
  VEXA_PETSC(vexa.ksp.reset());
  VEXA_PETSC(vexa.eps.reset());
  return 0;
}

int create_eigensolver(void) {
  VEXA_PETSC(EPSCreate(PETSC_COMM_WORLD, vexa.eps.out()));
  EPS eps = vexa.eps.get();
  if (set_name(reinterpret_cast<PetscObject>(eps), "eigenvalue-problem_solver") != 0)
    return petsc_err;
  VEXA_PETSC(EPSGetST(eps, &vexa.st));
  if (set_name(reinterpret_cast<PetscObject>(vexa.st), "spectral_transformation") != 0)
    return petsc_err;
  // The transformation's solver is the eigensolver's; vexa.ksp, which the
  // problem's teardown destroys, takes a reference of its own to it, so
  // that the solver is freed once, by whichever of the two lets go last.
  KSP ksp = nullptr;
  VEXA_PETSC(STGetKSP(vexa.st, &ksp));
  VEXA_PETSC(PetscObjectReference(reinterpret_cast<PetscObject>(ksp)));
  *vexa.ksp.out() = ksp;
  if (set_name(reinterpret_cast<PetscObject>(ksp), "linear_solver") != 0)
    return petsc_err;
  VEXA_PETSC(KSPGetPC(ksp, &vexa.pc));
  if (set_name(reinterpret_cast<PetscObject>(vexa.pc), "preconditioner") != 0)
    return petsc_err;
  return 0;
}

// The options prefix of the transformation's solver (the eigensolver has
// none of its own).
constexpr const char *transformation_prefix = "st_";

// Whether the options database names this for the transformation's solver.
int option_given(const char *option, bool *given) {
  PetscBool found = PETSC_FALSE;
  VEXA_PETSC(PetscOptionsHasName(nullptr, transformation_prefix, option, &found));
  *given = found == PETSC_TRUE;
  return 0;
}

// The linear solver of the transformation, which applies K^-1 at every
// iteration. "mumps" as a solver or preconditioner type, or --mumps, means
// a Cholesky factorisation by MUMPS, as for the linear solves.
int configure_transformation_solver(Mat K) {
  KSP ksp = vexa.ksp.get();
  // The factorisation set-up needs its operator: with no shift, K.
  VEXA_PETSC(KSPSetOperators(ksp, K, K));
  bool factorise = false;
  if (int result = vexa_modal_factorises_with_mumps(&factorise); result != 0)
    return result;
  if (factorise) {
    VEXA_PETSC(KSPSetType(ksp, KSPPREONLY));
    return vexa_use_mumps(vexa.pc, K);
  }
  if (!vexa.ksp_type.empty())
    VEXA_PETSC(KSPSetType(ksp, vexa.ksp_type.c_str()));
  if (!vexa.pc_type.empty())
    VEXA_PETSC(PCSetType(vexa.pc, vexa.pc_type.c_str()));
  return 0;
}

// Whether the transformation, as the options left it, applies K^-1 by
// MUMPS's Cholesky factorisation: the shift transformation (which
// factorises the second operator, K, whatever the shift) with no
// iterations around the factorisation.
int factorises_K_with_mumps(bool *mumps) {
  *mumps = false;
  PetscBool shift = PETSC_FALSE, preonly = PETSC_FALSE, cholesky = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(vexa.st), STSHIFT, &shift));
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(vexa.ksp.get()), KSPPREONLY, &preonly));
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(vexa.pc), PCCHOLESKY, &cholesky));
  if (shift != PETSC_TRUE || preonly != PETSC_TRUE || cholesky != PETSC_TRUE)
    return 0;
  MatSolverType package = nullptr;
  VEXA_PETSC(PCFactorGetMatSolverType(vexa.pc, &package));
  *mumps = package != nullptr && std::strcmp(package, MATSOLVERMUMPS) == 0;
  return 0;
}

// On one process, with K in symmetric block storage, K is factorised here
// and now, read in place (see modal_factor.cpp): MUMPS then holds no copy
// of K's values, and the factors are made before the eigen-solver
// allocates its basis. Otherwise the transformation's solver factorises K
// when the eigen-solve sets up.
int factorise_in_place_if_set(Mat K) {
  bool mumps = false, in_place = false;
  if (int result = factorises_K_with_mumps(&mumps); result != 0)
    return result;
  if (!mumps)
    return 0;
  if (int result = vexa_modal_factor_in_place(K, &in_place); result != 0)
    return result;
  return in_place ? vexa_modal_factorise_in_place(vexa.pc, K) : 0;
}

int truncated(expr_t *expression, const char *what, PetscInt *out) {
  const double value = zorvan_evaluate_expression(expression);
  int n = 0;
  if (zorvan_truncate_to_int(value, &n) != 0 || n <= 0)
    return zorvan_push_error_message("the %s of the eigen-solver should be a positive integer instead of %g", what,
                                     value);
  *out = n;
  return 0;
}

// A signal ends the run at the next iteration, not at the end of the solve.
extern "C" PetscErrorCode leave_on_signal(EPS, PetscInt, PetscInt, PetscScalar *, PetscScalar *, PetscReal *,
                                          PetscInt, void *) {
  zorvan_check_signal();
  return 0;
}

// The mass the step left to build, built now that K is factorised. The
// factorisation's own working arrays are freed by then, but the allocator
// keeps most of them within its heap, where M's large arrays would not go:
// given back first, M takes less than they held.
int build_deferred_mass(void) {
  vexa_give_free_memory_back();
  if (int result = vexa_build_mass(); result != 0)
    return result;
  vexa.mass_deferred = false;
  return 0;
}

// The operators are set last: a mass the step left to build is built once
// K is factorised, the peak of the run's memory.
int configure_eigensolver(EPSProblemType type, Mat M, Mat K) {
  EPS eps = vexa.eps.get();
  VEXA_PETSC(EPSSetWhichEigenpairs(eps, EPS_LARGEST_MAGNITUDE));
  VEXA_PETSC(EPSSetProblemType(eps, type));
  if (!vexa.eps_type.empty())
    VEXA_PETSC(EPSSetType(eps, vexa.eps_type.c_str()));
  if (!vexa.st_type.empty())
    VEXA_PETSC(STSetType(vexa.st, vexa.st_type.c_str()));
  if (vexa.eigen_shift.n_factors > 0)
    VEXA_PETSC(STSetShift(vexa.st, zorvan_evaluate_expression(&vexa.eigen_shift)));
  if (vexa.eigen_antishift.n_factors > 0)
    VEXA_PETSC(STCayleySetAntishift(vexa.st, zorvan_evaluate_expression(&vexa.eigen_antishift)));
  if (int result = configure_transformation_solver(K); result != 0)
    return result;

  VEXA_PETSC(EPSSetConvergenceTest(eps, EPS_CONV_NORM));
  // Zero keeps SLEPc's default tolerance.
  const double tolerance = vexa.reltol != nullptr ? *vexa.reltol->value : 0;
  if (tolerance != 0)
    VEXA_PETSC(EPSSetTolerances(eps, tolerance, PETSC_DEFAULT));

  if (vexa.nev == 0)
    vexa.nev = 1;
  if (vexa.nev > vexa.global_size)
    return zorvan_push_error_message("N_MODES %d is more than the %d unknowns of the problem", vexa.nev,
                                     vexa.global_size);
  PetscInt ncv = PETSC_DEFAULT;
  if (vexa.eigen_ncv.n_factors > 0 && truncated(&vexa.eigen_ncv, "subspace dimension", &ncv) != 0)
    return -1;
  VEXA_PETSC(EPSSetDimensions(eps, vexa.nev, ncv, PETSC_DEFAULT));
  // Purification cleans the vectors of components along the null space of
  // the second operator, K, which has none once the model is constrained;
  // it would cost one more solve per mode.
  VEXA_PETSC(EPSSetPurify(eps, PETSC_FALSE));
  VEXA_PETSC(EPSMonitorSet(eps, leave_on_signal, nullptr, nullptr));
  // Options given on the command line override all of the above.
  VEXA_PETSC(EPSSetFromOptions(eps));
  if (int result = factorise_in_place_if_set(K); result != 0)
    return result;
  if (vexa.mass_deferred) {
    if (int result = build_deferred_mass(); result != 0)
      return result;
    M = vexa_system_mass();
  }
  VEXA_PETSC(EPSSetOperators(eps, M, K));
  return 0;
}

// The first error of a solve, kept to be reported as it happened unless
// the solve's failure is explained otherwise.
struct recorded_error {
  PetscErrorCode code = 0;
  bool set = false;
  int line = 0;
  PetscErrorType type = PETSC_ERROR_INITIAL;
  std::string function, file, message;
};

extern "C" PetscErrorCode record_error(MPI_Comm, int line, const char *function, const char *file,
                                       PetscErrorCode code, PetscErrorType type, const char *message,
                                       void *context) {
  auto *error = static_cast<recorded_error *>(context);
  if (!error->set) {
    error->set = true;
    error->line = line;
    error->type = type;
    error->function = function != nullptr ? function : "";
    error->file = file != nullptr ? file : "";
    error->message = message != nullptr ? message : "";
  }
  return code;
}

int report(const recorded_error &error) {
  return vexa_handler(PETSC_COMM_WORLD, error.line, error.function.c_str(), error.file.c_str(), error.code,
                      error.type, error.message.c_str(), nullptr);
}

// A new eigensolver for the problem type on M and K, solved; a failure of
// the solve itself is left in *failure (code 0 when it succeeded).
int solve_as(EPSProblemType type, Mat M, Mat K, recorded_error *failure) {
  if (int result = destroy_eigensolver(); result != 0)
    return result;
  if (int result = create_eigensolver(); result != 0)
    return result;
  if (int result = configure_eigensolver(type, M, K); result != 0)
    return result;
  VEXA_PETSC(PetscPushErrorHandler(record_error, failure));
  failure->code = EPSSolve(vexa.eps.get());
  // The eigenpairs are read from the eigen-solver's basis: the factors of
  // K, the largest thing the run holds, are not needed for them.
  vexa_modal_release_factor(vexa.pc);
  if (failure->code != 0) {
    // A failed solve can leave the eigensolver half-way, so that destroying
    // it fails too: it goes now, its errors taken as part of the failure
    // and whatever it could not free left to the end of the process.
    vexa.pc = nullptr;
    vexa.st = nullptr;
    KSP ksp = vexa.ksp.release();
    EPS eps = vexa.eps.release();
    KSPDestroy(&ksp);
    EPSDestroy(&eps);
  }
  VEXA_PETSC(PetscPopErrorHandler());
  return 0;
}

void release_eigenvectors(void) {
  for (Vec &v : vexa.eigenvector)
    VecDestroy(&v);
  vexa.eigenvector.clear();
  vexa.eigenvalue.clear();
}

// lambda = 1/omega^2 has no frequency unless it is a positive number. A
// model free to move as a rigid body (no or too few essential conditions)
// has omega = 0, which comes out as a huge or negative lambda.
int check_eigenvalue(int mode, double lambda) {
  if (std::isfinite(lambda) && lambda > 0)
    return 0;
  return zorvan_push_error_message("the eigenvalue of mode %d is %g, which gives no natural frequency "
                                   "(lambda = 1/omega^2 must be positive): is the model unconstrained or "
                                   "badly constrained?",
                                   mode, lambda);
}

int check_converged_eigenvalues(void) {
  PetscInt converged = 0;
  VEXA_PETSC(EPSGetConverged(vexa.eps.get(), &converged));
  for (PetscInt i = 0; i < converged; i++) {
    PetscScalar real = 0, imaginary = 0;
    VEXA_PETSC(EPSGetEigenvalue(vexa.eps.get(), i, &real, &imaginary));
    if (check_eigenvalue(static_cast<int>(i) + 1, real) != 0)
      return -1;
  }
  return 0;
}

// The backward error of each pair, computed from its residual (not the
// solver's estimate), must be within the tolerance the solver worked to.
// Errors below this floor are round-off whatever the tolerance.
inline constexpr double error_floor = 1e-10;

// Whether the transformation applies K^-1 by a factorisation, exact to
// round-off, rather than by iterations.
int transformation_factorises(bool *direct) {
  KSPType ksp_type = nullptr;
  PCType pc_type = nullptr;
  VEXA_PETSC(KSPGetType(vexa.ksp.get(), &ksp_type));
  VEXA_PETSC(PCGetType(vexa.pc, &pc_type));
  *direct = ksp_type != nullptr && std::strcmp(ksp_type, KSPPREONLY) == 0 && pc_type != nullptr &&
            (std::strcmp(pc_type, PCCHOLESKY) == 0 || std::strcmp(pc_type, PCLU) == 0 ||
             vexa_modal_is_factor_in_place(vexa.pc));
  return 0;
}

int check_residual(int mode, double tolerance) {
  PetscReal error = 0;
  VEXA_PETSC(EPSComputeError(vexa.eps.get(), mode - 1, EPS_ERROR_BACKWARD, &error));
  const double allowed = std::max(10 * tolerance, error_floor);
  if (std::isfinite(error) && error <= allowed)
    return 0;
  bool direct = false;
  if (int result = transformation_factorises(&direct); result != 0)
    return result;
  // With K factorised, the pairs lose their accuracy in the eigen-solver's
  // own subspace, which grows with the number of modes asked for.
  if (direct)
    return zorvan_push_error_message("the eigen-pair of mode %d has a backward error of %g, above %g: %d modes "
                                     "are too many for this model's eigen-solve: ask for fewer (or try -eps_conv_rel)",
                                     mode, error, allowed, vexa.nev);
  return zorvan_push_error_message("the eigen-pair of mode %d has a backward error of %g, above %g: the "
                                   "transformation's linear solver is not accurate enough",
                                   mode, error, allowed);
}

int get_eigenpairs(void) {
  EPS eps = vexa.eps.get();
  PetscScalar real = 0, imaginary = 0;
  VEXA_PETSC(EPSGetEigenpair(eps, vexa.nev - 1, &real, &imaginary, vexa.phi.get(), nullptr));
  if (imaginary != 0)
    return zorvan_push_error_message("eigen-solver found a complex eigenvalue (%g + i %g)", real, imaginary);
  // The eigenvectors of a constrained problem hold the free unknowns: the
  // modes are their expansion.
  if (vexa_expand_solution(vexa.phi.get(), vexa.phi.get()) != 0)
    return -1;
  vexa.lambda = real;
  *vexa.vars[var_lambda]->value = real;

  release_eigenvectors();
  vexa.eigenvalue.assign(vexa.nev, 0.0);
  vexa.eigenvector.assign(vexa.nev, nullptr);
  PetscReal tolerance = 0;
  PetscInt max_iterations = 0;
  VEXA_PETSC(EPSGetTolerances(eps, &tolerance, &max_iterations));
  for (int i = 0; i < vexa.nev; i++) {
    VEXA_PETSC(MatCreateVecs(vexa.K.get(), nullptr, &vexa.eigenvector[i]));
    VEXA_PETSC(EPSGetEigenpair(eps, i, &real, &imaginary, vexa.eigenvector[i], nullptr));
    if (imaginary != 0)
      return zorvan_push_error_message("the eigenvalue %d is complex (%g + i %g)", i + 1, real, imaginary);
    vexa.eigenvalue[i] = real;
    if (check_eigenvalue(i + 1, real) != 0)
      return -1;
    if (int result = check_residual(i + 1, tolerance); result != 0)
      return result;
    if (vexa_expand_solution(vexa.eigenvector[i], vexa.eigenvector[i]) != 0)
      return -1;
  }

  PetscInt iterations = 0;
  PetscReal residual = 0;
  VEXA_PETSC(EPSGetIterationNumber(eps, &iterations));
  VEXA_PETSC(EPSComputeError(eps, vexa.nev - 1, EPS_ERROR_ABSOLUTE, &residual));
  *vexa.iterations->value = static_cast<double>(iterations);
  *vexa.residual_norm->value = residual;
  return 0;
}

// The largest over the nodes of the sum of the squares of a node's
// components (starting from -1, as an empty mesh has none).
int largest_nodal_square(Vec mode, double *largest) {
  vexa_gathered_t gathered;
  if (int result = vexa_gather_on_zero(mode, &gathered); result != 0)
    return result;
  double s = -1;
  if (zorvan.rank == 0) {
    const mesh_t *mesh = vexa.mesh;
    for (int i = 0; i < mesh->n_nodes; i++) {
      double sum = 0;
      for (int g = 0; g < vexa.dofs; g++) {
        const double value = gathered.value[mesh->node[i].index_dof[g]];
        sum += value * value;
      }
      s = std::max(s, sum);
    }
  }
  VEXA_PETSC(MPI_Bcast(&s, 1, MPI_DOUBLE, 0, PETSC_COMM_WORLD));
  *largest = s;
  return 0;
}

// The component of largest magnitude, with its sign: the first one in the
// mesh's numbering (node by node) within round-off of the largest, so that
// a tie between components of opposite signs (a symmetric mode) is broken
// the same way whatever the number of processes or the equations' order.
int largest_component(Vec mode, double *largest) {
  vexa_gathered_t gathered;
  if (int result = vexa_gather_on_zero(mode, &gathered); result != 0)
    return result;
  double chosen = 0;
  if (zorvan.rank == 0) {
    const mesh_t *mesh = vexa.mesh;
    double magnitude = 0;
    for (int i = 0; i < mesh->n_nodes; i++)
      for (int g = 0; g < vexa.dofs; g++)
        magnitude = std::max(magnitude, std::fabs(gathered.value[mesh->node[i].index_dof[g]]));
    for (int i = 0; i < mesh->n_nodes && chosen == 0; i++)
      for (int g = 0; g < vexa.dofs && chosen == 0; g++) {
        const double value = gathered.value[mesh->node[i].index_dof[g]];
        if (std::fabs(value) >= (1 - 1e-6) * magnitude)
          chosen = value;
      }
  }
  VEXA_PETSC(MPI_Bcast(&chosen, 1, MPI_DOUBLE, 0, PETSC_COMM_WORLD));
  *largest = chosen;
  return 0;
}

// A mode vector takes the size of the problem, whatever a previous run
// gave it; its values are written with the mode functions.
int size_mode_vector(vector_t *vector, int size) {
  if (vector->initialized && vector->size == size)
    return 0;
  for (gsl_vector **storage : {&vector->value, &vector->initial_transient, &vector->initial_static})
    if (*storage != nullptr) {
      gsl_vector_free(*storage);
      *storage = nullptr;
    }
  vector->initialized = 0;
  vector->size = size;
  return zorvan_vector_init(vector);
}

enum modal_vector { vector_f, vector_omega, vector_m, vector_L, vector_Gamma, vector_mu, vector_Mu };

void publish(modal_vector which, int mode, double value) {
  zorvan_vector_set(vexa.modal_vectors[which], mode, value);
}

}  // namespace

int vexa_modal_factorises_with_mumps(bool *mumps) {
  *mumps = vexa_wants_mumps();
  if (*mumps || !vexa.ksp_type.empty() || !vexa.pc_type.empty())
    return 0;
  // When neither the input nor the options name a solver or preconditioner,
  // MUMPS is the default too, if PETSc has it: SLEPc's own default, PETSc's
  // built-in LU, is several times slower on elastic meshes of any size.
  bool ksp_option = false, pc_option = false;
  if (int result = option_given("-ksp_type", &ksp_option); result != 0)
    return result;
  if (int result = option_given("-pc_type", &pc_option); result != 0)
    return result;
  if (ksp_option || pc_option)
    return 0;
  PetscBool solver = PETSC_FALSE, format = PETSC_FALSE;
  // In the format the set-up gives K with MUMPS (see problem.cpp).
  VEXA_PETSC(MatSolverTypeGet(MATSOLVERMUMPS, zorvan.nprocs > 1 ? MATMPIAIJ : MATSEQSBAIJ, MAT_FACTOR_CHOLESKY,
                              &solver, &format, nullptr));
  *mumps = solver == PETSC_TRUE && format == PETSC_TRUE;
  return 0;
}

int vexa_modal_defers_mass(bool *defer) {
  *defer = false;
  if (vexa.math_type != math_eigen || !vexa.has_mass || !vexa_family().solves_for_shapes)
    return 0;
  bool in_place = false, mumps = false;
  if (int result = vexa_modal_factor_in_place(vexa.K.get(), &in_place); result != 0)
    return result;
  if (int result = vexa_modal_factorises_with_mumps(&mumps); result != 0)
    return result;
  if (!in_place || !mumps)
    return 0;
  // Conditions that tie unknowns together are eliminated from M as from K
  // when the conditions are set: M must be there by then.
  for (const auto &group : vexa.mesh->physical_entities)
    for (const bc_t *bc = group->bcs; bc != nullptr; bc = bc->next)
      if (bc->type == bc_essential && bc->kind != bc_kind_fixed && bc->kind != bc_kind_displacement)
        return 0;
  *defer = true;
  return 0;
}

int vexa_keep_total_mass(void) {
  owned_vec ones, row_sums;
  VEXA_PETSC(MatCreateVecs(vexa.M.get(), ones.out(), row_sums.out()));
  VEXA_PETSC(VecSet(ones.get(), 1.0));
  VEXA_PETSC(MatMult(vexa.M.get(), ones.get(), row_sums.get()));
  PetscScalar sum = 0;
  VEXA_PETSC(VecSum(row_sums.get(), &sum));
  vexa.total_mass = sum / vexa.dofs;
  return 0;
}

int vexa_solve_eigen_slepc(void) {
  recorded_error failure;
  if (int result = solve_as(EPS_GHEP, vexa_system_mass(), vexa_system_matrix(), &failure); result != 0)
    return result;
  if (failure.code != 0) {
    // The Hermitian solver works in the inner product of K and stops when K
    // is not positive definite, as in a model free to move as a rigid
    // body. Solved again as a general problem, in the standard inner
    // product, such modes show as eigenvalues that are not positive, which
    // says which and how large. (The general solver factorises by LU, which
    // wants the full storage.)
    if (failure.code == PETSC_ERR_USER_INPUT) {
      owned_mat M, K;
      VEXA_PETSC(MatConvert(vexa_system_mass(), MATAIJ, MAT_INITIAL_MATRIX, M.out()));
      VEXA_PETSC(MatConvert(vexa_system_matrix(), MATAIJ, MAT_INITIAL_MATRIX, K.out()));
      recorded_error again;
      if (int result = solve_as(EPS_GNHEP, M.get(), K.get(), &again); result != 0)
        return result;
      if (again.code == 0 && check_converged_eigenvalues() != 0)
        return -1;
    }
    return report(failure);
  }
  PetscInt converged = 0;
  VEXA_PETSC(EPSGetConverged(vexa.eps.get(), &converged));
  if (converged < vexa.nev)
    return zorvan_push_error_message("eigen-solver obtained only %d converged eigen-pairs (%d requested)",
                                     static_cast<int>(converged), vexa.nev);
  return get_eigenpairs();
}

int vexa_eigen_nev(void) {
  const int n = vexa.dofs;
  Mat M = vexa.M.get();
  // M 1: the excitation of a unit rigid translation along every axis at once.
  owned_vec ones, M1, Mphi;
  VEXA_PETSC(MatCreateVecs(M, ones.out(), M1.out()));
  VEXA_PETSC(VecDuplicate(M1.get(), Mphi.out()));
  VEXA_PETSC(VecSet(ones.get(), 1.0));
  VEXA_PETSC(MatMult(M, ones.get(), M1.get()));
  // The total mass counts the constrained nodes too: it is taken from M
  // before the essential conditions zeroed their rows.
  const double M_T = vexa.total_mass;
  *vexa.vars[var_M_T]->value = M_T;

  double cumulative = 0;
  for (int i = 0; i < vexa.nev; i++) {
    Vec phi = vexa.eigenvector[i];
    const double omega = 1 / std::sqrt(vexa.eigenvalue[i]);
    publish(vector_omega, i, omega);
    publish(vector_f, i, omega / (2 * M_PI));

    // Largest component +1: the eigen-solver's sign is arbitrary, and L
    // and Gamma would take it.
    double largest = 0;
    if (int result = largest_component(phi, &largest); result != 0)
      return result;
    VEXA_PETSC(VecScale(phi, 1 / largest));
    PetscScalar m = 0, L = 0;
    VEXA_PETSC(MatMult(M, phi, Mphi.get()));
    VEXA_PETSC(VecDot(phi, Mphi.get(), &m));
    VEXA_PETSC(VecDot(phi, M1.get(), &L));
    const double Gamma = L / (n * m);
    const double mu = L * L / (n * M_T * m);
    cumulative += mu;
    publish(vector_m, i, m);
    publish(vector_L, i, L);
    publish(vector_Gamma, i, Gamma);
    publish(vector_mu, i, mu);
    publish(vector_Mu, i, cumulative);

    // The mode shape scaled so that its largest nodal displacement is Gamma.
    double s = 0;
    if (int result = largest_nodal_square(phi, &s); result != 0)
      return result;
    VEXA_PETSC(VecScale(phi, Gamma / std::sqrt(s)));
    if (i < static_cast<int>(vexa.mode_vectors.size()) && size_mode_vector(vexa.mode_vectors[i], vexa.global_size) != 0)
      return -1;
  }
  return 0;
}

// The elastic element, conditions and unknowns, with a mass in every run;
// the solution is a set of mode shapes, from which the eigen-solve itself
// derives the modal results.
extern const vexa_family_t vexa_family_modal = {
    .name_unknowns = vexa_name_elastic_unknowns,
    .build_element = vexa_build_with_rule<vexa_break_build_point>,
    .start_build = vexa_break_start_build,
    .build_natural = vexa_build_elastic_natural,
    .process_condition = vexa_bc_process_elastic,
    .check_group = nullptr,
    .after_parse = nullptr,
    .solve = vexa_solve_elastic,
    .recover = nullptr,
    .reset = vexa_break_reset,
    .checks_supports = true,
    .stress_results = true,
    .mass_always = true,
    .integrates_in_time = false,
    .multigrid_by_default = false,
    .elastic_operator = false,
    .solves_for_shapes = true,
};
