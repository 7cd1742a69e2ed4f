// Transient heat conduction: the initial condition (the function T_0, or a
// steady solve) in the static steps, then one step of PETSc's implicit time
// integrator per transient step of the framework, on the residual
// F = K T + M dT/dt - b rebuilt at every stage time.
#include "petsc_helpers.h"
#include "vexa.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Runs after each solve of a step: see kept_preconditioner_t.
extern "C" PetscErrorCode vexa_thermal_guard_kept_preconditioner(KSP ksp, Vec b, Vec x, void *);

namespace {

zorvan_special_vars_t &special = zorvan.special_vars;

// The time of the latest residual, whose essential values vexa holds.
double residual_time = 0;

// What a linear transient keeps between residuals. K, M and b depend on
// the properties and conditions of the input, and those on the variables
// their expressions read: while none of these reads the time and every
// variable read keeps its value, the system of the last build is the
// system at any time, and K + a M and its preconditioner stay valid while
// the integrator's shift a stays the same. Whatever the build reads that
// cannot be followed so (vectors, data, stateful functions) makes every
// residual build afresh.
struct reuse_t {
  bool possible = false;           // the build reads only followed variables
  bool built = false;              // K, M, b hold the system of `values`
  std::vector<var_t *> variables;  // every variable the build reads
  std::vector<double> values;      // their values at the last build
  bool jacobian_current = false;   // J is K + shift M of the current build
  double shift = 0;
};
reuse_t reuse;

// The step's preconditioner may serve a J whose shift differs from the one
// it was set up for: the integrator changes the shift at its start (BDF
// takes a half step of backward Euler, then raises its order) and wherever
// its step changes, and a fresh multigrid set-up costs several solves.
// With J = K + a M built for a0 and used for a, the preconditioned
// operator's spectrum stretches by at most max(a / a0, a0 / a), so within
// a ratio of 2 CG needs at most about sqrt(2) times the iterations. That is
// for an exact solve of K + a0 M; the multigrid's smoothers are tuned to
// the spectrum of the operator they were set up for and could make the
// cycle diverge or stall on another one. So a solve with a preconditioner
// of another shift is bounded to twice the iterations of its first solve
// and ten more; beyond that the preconditioner is set up again and the
// system solved anew, and the step goes on as if nothing had happened.
struct kept_preconditioner_t {
  bool allowed = false;              // an iterative solve, not a direct one
  PetscInt iterations_limit = 0;     // the program's own limit on a solve
  long build = 0;                    // the build of K and M it was set up for, 0 none
  double shift = 0;                  // the shift it was set up for
  PetscInt fresh_iterations = 0;     // the iterations of its first solve
  bool fresh_solve_pending = false;  // the next solve sets it up
  bool stale = false;                // J's shift is not `shift`
};
kept_preconditioner_t kept;
// The largest a / a0 or a0 / a one set-up serves: within 2, CG needs at
// most about sqrt(2) times the iterations of a preconditioner of its own
// shift, less than a new multigrid set-up costs.
constexpr double served_shift_ratio = 2;
// served_shift_ratio, but where the test of the guard on a kept
// preconditioner asks for another (vexa_thermal_set_served_shift_ratio).
double shift_ratio = served_shift_ratio;
long build_count = 0;  // the builds of K, M and b that reuse may keep

// Built-in functions whose value depends on more than their arguments.
bool stateful_builtin(const char *name) {
  static const char *const names[] = {"clock",  "d_dt",     "integral_dt", "integral_euler_dt", "lag",
                                      "lag_bilinear", "lag_euler", "last", "limit_dt", "mark_max",
                                      "mark_min", "random",   "random_gauss"};
  for (const char *stateful : names)
    if (std::strcmp(name, stateful) == 0)
      return true;
  return false;
}

// Adds the variables an expression reads (through the algebraic functions
// it calls) to the list; false where it reads something else that may
// change.
bool collect_variables(const expr_t *expression, std::vector<var_t *> *variables, int depth = 0) {
  if (expression == nullptr)
    return true;
  if (depth > 64)
    return false;
  for (int i = 0; i < expression->n_factors; i++) {
    const factor_t &factor = expression->factors[i];
    int arguments = 0;
    switch (factor.type & ZORVAN_FACTOR_KIND_MASK) {
      case ZORVAN_FACTOR_CONSTANT: break;
      case ZORVAN_FACTOR_VARIABLE: variables->push_back(factor.variable); break;
      case ZORVAN_FACTOR_BUILTIN_FUNCTION:
        if (stateful_builtin(factor.builtin_function_row->name))
          return false;
        arguments = factor.builtin_function_row->max_arguments;
        break;
      case ZORVAN_FACTOR_USER_FUNCTION:
        if (factor.function->type != ZORVAN_FUNCTION_ALGEBRAIC ||
            !collect_variables(&factor.function->algebraic_expression, variables, depth + 1))
          return false;
        arguments = factor.function->n_arguments;
        break;
      default: return false;
    }
    for (int a = 0; factor.arg != nullptr && a < arguments; a++)
      if (!collect_variables(&factor.arg[a], variables, depth + 1))
        return false;
  }
  return true;
}

bool collect_distribution(const vexa_distribution_t *distribution, std::vector<var_t *> *variables) {
  if (!distribution->defined)
    return true;
  if (distribution->variable != nullptr) {
    variables->push_back(distribution->variable);
    return true;
  }
  if (distribution->function != nullptr)
    return distribution->function->type == ZORVAN_FUNCTION_ALGEBRAIC &&
           collect_variables(&distribution->function->algebraic_expression, variables);
  if (distribution->property != nullptr)
    for (const auto &material : zorvan_mesh.materials)
      if (const property_data_t *datum = material->property_datums.find(distribution->property->name);
          datum != nullptr && !collect_variables(&datum->expr, variables))
        return false;
  return true;
}

// Whether the system may be kept: a linear problem whose build reads no
// time and only variables it can follow.
void find_what_the_build_reads(void) {
  reuse = reuse_t{};
  if (vexa.math_type != math_linear || !vexa.snes_type.empty())
    return;
  std::vector<var_t *> &variables = reuse.variables;
  for (const vexa_distribution_t *d :
       {&distribution_k, &distribution_Q, &distribution_kappa, &distribution_rho, &distribution_cp})
    if (!collect_distribution(d, &variables))
      return;
  for (const auto &group : vexa.mesh->physical_entities)
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      const int count = vexa_bc_expression_count(bc);
      for (int k = 0; k < count; k++)
        if (!collect_variables(&bc->expr[k], &variables))
          return;
      if (!collect_variables(&bc->condition, &variables))
        return;
    }
  // The coordinates are the points'; the time and its step change.
  const var_t *const coordinates[] = {zorvan_mesh.var_x, zorvan_mesh.var_y, zorvan_mesh.var_z,
                                      zorvan_mesh.var_nx, zorvan_mesh.var_ny, zorvan_mesh.var_nz};
  std::vector<var_t *> followed;
  for (var_t *variable : variables) {
    if (variable == special.t || variable == special.t_copy || variable == special.dt ||
        variable->value == special.t->value || variable->value == special.dt->value)
      return;
    if (std::find(std::begin(coordinates), std::end(coordinates), variable) == std::end(coordinates) &&
        std::find(followed.begin(), followed.end(), variable) == followed.end())
      followed.push_back(variable);
  }
  variables = followed;
  reuse.possible = true;
}

// Whether K, M and b of the last build are the system now.
bool system_current(void) {
  if (!reuse.possible || !reuse.built)
    return false;
  for (std::size_t k = 0; k < reuse.variables.size(); k++)
    if (!(*reuse.variables[k]->value == reuse.values[k]))
      return false;
  return true;
}

void remember_build(void) {
  reuse.built = reuse.possible;
  build_count++;
  reuse.jacobian_current = false;
  reuse.values.resize(reuse.variables.size());
  for (std::size_t k = 0; k < reuse.variables.size(); k++)
    reuse.values[k] = *reuse.variables[k]->value;
}

// The solver of each step's linear system takes the program's choices
// (preconditioner, Krylov type, tolerances) like the steady solve. The
// problem is linear in T, so one linear solve per step is exact: no Newton
// iteration is wasted on a second residual (a whole reassembly) to find
// that out, unless the input asks for a non-linear solver.
int configure_step_solver(void) {
  SNES snes = nullptr;
  VEXA_PETSC(TSGetSNES(vexa.ts.get(), &snes));
  if (!vexa.snes_type.empty())
    VEXA_PETSC(SNESSetType(snes, vexa.snes_type.c_str()));
  else if (vexa.math_type == math_linear)
    VEXA_PETSC(SNESSetType(snes, SNESKSPONLY));
  KSP ksp = nullptr;
  VEXA_PETSC(SNESGetKSP(snes, &ksp));
  VEXA_PETSC(KSPSetOperators(ksp, vexa.J.get(), vexa.J.get()));
  // The preconditioner is set up at the first solve, on the J of the
  // integrator's first shift: set up now, on K, it would be thrown away.
  if (vexa_set_tolerances(ksp) != 0 || vexa_set_pc(ksp) != 0 || vexa_choose_ksp(ksp) != 0)
    return petsc_err != 0 ? petsc_err : -1;
  VEXA_PETSC(KSPSetPostSolve(ksp, vexa_thermal_guard_kept_preconditioner, nullptr));
  // A new set-up is a whole one: a multigrid hierarchy whose interpolation
  // was made for one shift is rebuilt for the other (the shifts it serves
  // without a set-up are decided in vexa_thermal_IJacobianHeat).
  PC pc = nullptr;
  VEXA_PETSC(KSPGetPC(ksp, &pc));
  PetscBool gamg = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(pc), PCGAMG, &gamg));
  if (gamg)
    VEXA_PETSC(PCGAMGSetReuseInterpolation(pc, PETSC_FALSE));
  return 0;
}

// The heat problem reaches the integrator as one implicit form,
// F(t, T, dT/dt) = M dT/dt + K T - b, with no explicit part. Integrators
// with an explicit stage (the additive IMEX methods among them) or made for
// other kinds of equations would integrate it wrongly and say nothing, or
// not advance at all: only these take it.
const char *const implicit_integrators[] = {TSBDF, TSBEULER, TSCN, TSTHETA, TSALPHA, TSROSW, TSEIMEX};

int check_integrator_type(TS ts) {
  TSType type = nullptr;
  VEXA_PETSC(TSGetType(ts, &type));
  for (const char *accepted : implicit_integrators)
    if (type != nullptr && std::strcmp(type, accepted) == 0)
      return 0;
  return zorvan_push_error_message(
      "the time integrator '%s' cannot take the heat problem's implicit form M dT/dt + K T = b: choose one of "
      "bdf, beuler, cn, theta, alpha, rosw, eimex",
      type != nullptr ? type : "");
}

// A direct solve (preonly) takes whatever its factorisation gives: only a
// Krylov solve, which iterates to its tolerance, may take a preconditioner
// of another shift.
int decide_what_may_be_kept(TS ts) {
  kept = kept_preconditioner_t{};
  SNES snes = nullptr;
  KSP ksp = nullptr;
  VEXA_PETSC(TSGetSNES(ts, &snes));
  VEXA_PETSC(SNESGetKSP(snes, &ksp));
  PetscBool direct = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(ksp), KSPPREONLY, &direct));
  VEXA_PETSC(KSPGetTolerances(ksp, nullptr, nullptr, nullptr, &kept.iterations_limit));
  kept.allowed = !direct;
  return 0;
}

// The integrator, made at the first transient step of a run. K is built
// and assembled first, whatever the initial condition: its layout is J's.
int create_integrator(void) {
  if (vexa_build_bulk() != 0 || vexa_set_essential_bc() != 0)
    return petsc_err != 0 ? petsc_err : -1;
  find_what_the_build_reads();
  remember_build();
  VEXA_PETSC(TSCreate(PETSC_COMM_WORLD, vexa.ts.out()));
  TS ts = vexa.ts.get();
  VEXA_PETSC(TSSetProblemType(ts, TS_NONLINEAR));
  VEXA_PETSC(TSSetIFunction(ts, nullptr, vexa_thermal_IFunctionHeat, nullptr));
  VEXA_PETSC(vexa.J.reset());
  VEXA_PETSC(MatDuplicate(vexa.K.get(), MAT_COPY_VALUES, vexa.J.out()));
  VEXA_PETSC(MatGetNonzeroState(vexa.K.get(), &vexa.J_state));
  VEXA_PETSC(TSSetIJacobian(ts, vexa.J.get(), vexa.J.get(), vexa_thermal_IJacobianHeat, nullptr));
  VEXA_PETSC(TSSetTimeStep(ts, zorvan_special(special.dt)));
  VEXA_PETSC(TSSetType(ts, vexa.ts_type.empty() ? TSBDF : vexa.ts_type.c_str()));
  VEXA_PETSC(TSSetMaxStepRejections(ts, 10000));
  VEXA_PETSC(TSSetExactFinalTime(ts, TS_EXACTFINALTIME_MATCHSTEP));
  if (int result = configure_step_solver(); result != 0)
    return result;
  // Command-line options override every choice above.
  VEXA_PETSC(TSSetFromOptions(ts));
  if (int result = check_integrator_type(ts); result != 0)
    return result;
  return decide_what_may_be_kept(ts);
}

// Where the step from time `from` with the framework's dt ends: never past
// end_time nor across a TIME_PATH time, as the framework's run loop clips
// its own steps (a dt assigned during the step is clipped here too). A step
// that ends within round-off of a TIME_PATH time or of end_time lands on it,
// and a time the integrator already is on within round-off is passed: a
// step clipped to such a sliver would leave the integrator's step there.
// *landed says that the step is dt but for round-off.
double step_target(double from, bool *landed) {
  const double dt = zorvan_special(special.dt);
  const double sliver = zorvan_time_path_sliver(from, dt);
  double to = from + dt;
  *landed = false;
  const double end_time = zorvan_special(special.end_time);
  if (to > end_time || std::fabs(to - end_time) <= sliver) {
    *landed = to - end_time <= sliver;
    to = end_time;
  }
  for (const auto &entry : zorvan.time_path) {
    if (entry->time.n_factors == 0)
      continue;
    const double path_time = zorvan_evaluate_expression(&entry->time);
    if (path_time - from <= sliver)
      continue;
    if (std::fabs(to - path_time) <= sliver) {
      to = path_time + zorvan_special(special.zero);
      *landed = true;
    } else if (path_time < to) {
      to = path_time + zorvan_special(special.zero);
      *landed = false;
    }
  }
  return to;
}

// The framework continues from where the integrator is, with the step the
// integrator chose for its next one. The framework decided from its own t,
// before the step, whether this step is the last: where the integrator
// stopped short of that time (a shorter dt assigned during the step, a
// rejected step), the decision follows the integrator's time instead; so
// it does where the integrator reached end_time from a framework time
// short of it (a longer dt assigned during the step), since the run ends
// at this step.
void follow_integrator(double framework_t, double framework_dt, double time, double next_step) {
  const double end_time = zorvan_special(special.end_time);
  zorvan_special(special.t) = time;
  zorvan_special(special.dt) = next_step;
  if (time < end_time && framework_t >= end_time) {
    zorvan_special(special.in_transient_last) = 0;
    zorvan_special(special.done_transient) = 0;
  }
  if (time >= end_time && framework_t < end_time) {
    zorvan_special(special.in_transient_last) = 1;
    zorvan_special(special.done_transient) = 1;
  }
  const bool framework_done = framework_t >= end_time - 0.1 * framework_dt;
  if (framework_done && time < end_time - 0.1 * next_step)
    zorvan_special(special.done) = 0;
}

PetscErrorCode set_iterations_limit(KSP ksp, PetscInt limit) {
  PetscReal relative = 0, absolute = 0, divergence = 0;
  PetscInt current = 0;
  PetscCall(KSPGetTolerances(ksp, &relative, &absolute, &divergence, &current));
  if (current != limit)
    PetscCall(KSPSetTolerances(ksp, relative, absolute, divergence, limit));
  return 0;
}

// Whether the solve with J = K + a M keeps the preconditioner it has, and
// with what bound on its iterations; otherwise it sets one up for J. Set
// here, while the nonlinear solver computes J, which then follows the lag
// for the set-up (-1: never, 1: at this J).
int choose_preconditioner(double a) {
  SNES snes = nullptr;
  KSP ksp = nullptr;
  VEXA_PETSC(TSGetSNES(vexa.ts.get(), &snes));
  VEXA_PETSC(SNESGetKSP(snes, &ksp));
  const bool same_system = reuse.built && kept.build == build_count && !kept.fresh_solve_pending;
  const bool within = a > 0 && kept.shift > 0 && a <= shift_ratio * kept.shift && kept.shift <= shift_ratio * a;
  if (kept.allowed && same_system && within) {
    kept.stale = a != kept.shift;
    const PetscInt bound = 2 * kept.fresh_iterations + 10;
    const PetscInt limit = kept.stale ? std::min(bound, kept.iterations_limit) : kept.iterations_limit;
    VEXA_PETSC(set_iterations_limit(ksp, limit));
    VEXA_PETSC(SNESSetLagPreconditioner(snes, -1));
    if (kept.stale)
      VEXA_PETSC(PetscInfo(ksp, "the preconditioner of shift %g serves shift %g, within %d iterations\n", kept.shift,
                           a, static_cast<int>(limit)));
    return 0;
  }
  kept.build = reuse.built ? build_count : 0;
  kept.shift = a;
  kept.stale = false;
  kept.fresh_solve_pending = true;
  VEXA_PETSC(set_iterations_limit(ksp, kept.iterations_limit));
  VEXA_PETSC(SNESSetLagPreconditioner(snes, 1));
  return 0;
}

int check_time_step(double dt) {
  if (!(dt > 0) || !std::isfinite(dt))
    return zorvan_push_error_message("the time step dt must be positive to advance in time, it is %g", dt);
  return 0;
}

}  // namespace

double vexa_thermal_set_served_shift_ratio(double ratio) {
  const double previous = shift_ratio;
  shift_ratio = ratio;
  return previous;
}

int vexa_thermal_step_initial(void) {
  // Time runs from 0 to end_time: with a negative end_time no transient
  // step runs, and the initial condition would be printed as the result.
  if (const double end_time = zorvan_special(special.end_time); end_time < 0)
    return zorvan_push_error_message("end_time is negative (%g): a transient problem runs from t = 0 to a later time",
                                     end_time);
  function_t *initial = zorvan_get_function_ptr("T_0");
  if (initial == nullptr) {
    if (vexa_build_bulk() != 0 || vexa_set_essential_bc() != 0 || vexa_thermal_check_regular() != 0 ||
        vexa_thermal_solve_steady() != 0)
      return -1;
    return vexa_phi_to_solution(vexa.phi.get());
  }
  if (initial->n_arguments != vexa.dimensions)
    return zorvan_push_error_message("initial condition function T_0 ought to have %d arguments instead of %d",
                                     vexa.dimensions, initial->n_arguments);
  mesh_t *mesh = vexa.mesh;
  for (int p = vexa.first_node; p < vexa.last_node; p++) {
    const node_t *node = &mesh->node[mesh_node_at_position(mesh, p)];
    VEXA_PETSC(VecSetValue(vexa.phi.get(), node->index_dof[0], zorvan_evaluate_function(initial, node->x),
                           INSERT_VALUES));
  }
  // Prescribed temperatures hold from the start. A T_0 that differs from
  // them there is a jump that no step size resolves: the integrator's error
  // estimate would reject every step down to nothing.
  if (vexa_build_bulk() != 0 || vexa_set_essential_bc() != 0)
    return -1;
  VEXA_PETSC(VecSetValues(vexa.phi.get(), vexa.n_dirichlet_rows, vexa.dirichlet_indexes.data(),
                          vexa.dirichlet_values.data(), INSERT_VALUES));
  VEXA_PETSC(VecAssemblyBegin(vexa.phi.get()));
  VEXA_PETSC(VecAssemblyEnd(vexa.phi.get()));
  return vexa_phi_to_solution(vexa.phi.get());
}

int vexa_thermal_step_transient(void) {
  // The steady initial solve's solver is not needed any more.
  VEXA_PETSC(vexa.ksp.reset());
  vexa.pc = nullptr;
  // The capacity matrix is made when the problem is set up, if end_time
  // is not 0 by then.
  if (!vexa.M)
    return zorvan_push_error_message("a transient heat problem needs end_time set before its first step");
  if (!vexa.ts) {
    if (int result = create_integrator(); result != 0)
      return result;
  }
  TS ts = vexa.ts.get();
  const double framework_t = zorvan_special(special.t), framework_dt = zorvan_special(special.dt);
  PetscReal from = 0;
  VEXA_PETSC(TSGetTime(ts, &from));
  bool landed = false;
  const double to = step_target(from, &landed);
  if (!(to - from > zorvan_time_path_sliver(from, framework_dt)))
    return 0;
  if (check_time_step(to - from) != 0)
    return -1;

  PetscInt steps = 0, linear_before = 0, linear_after = 0;
  VEXA_PETSC(TSGetStepNumber(ts, &steps));
  VEXA_PETSC(TSGetKSPIterations(ts, &linear_before));
  VEXA_PETSC(TSSetTimeStep(ts, to - from));
  VEXA_PETSC(TSSetMaxSteps(ts, steps + 1));
  VEXA_PETSC(TSSetMaxTime(ts, zorvan_special(special.end_time)));
  VEXA_PETSC(TSSolve(ts, vexa.phi.get()));

  TSConvergedReason reason = TS_CONVERGED_ITERATING;
  VEXA_PETSC(TSGetConvergedReason(ts, &reason));
  if (reason < 0)
    return zorvan_push_error_message("PETSc's time integrator did not converge with reason '%s' (%d)",
                                     TSConvergedReasons[reason], static_cast<int>(reason));
  PetscReal time = 0, next_step = 0;
  VEXA_PETSC(TSGetTime(ts, &time));
  VEXA_PETSC(TSGetTimeStep(ts, &next_step));
  // A fixed-step integrator's next step is the one it was given: where that
  // differed from dt by round-off only, dt stays as chosen.
  if (landed && next_step == to - from)
    next_step = framework_dt;
  VEXA_PETSC(TSGetKSPIterations(ts, &linear_after));
  // The step's linear solve holds the prescribed rows to its tolerance
  // only; where its last residual was taken at the step's end (not at an
  // inner stage), they are written again with their values there.
  if (residual_time == time && vexa.constraints.empty())
    if (int result = vexa_thermal_hold_prescribed(vexa.phi.get()); result != 0)
      return result;
  follow_integrator(framework_t, framework_dt, time, next_step);
  *vexa.iterations->value = static_cast<double>(linear_after - linear_before);
  return vexa_phi_to_solution(vexa.phi.get());
}

extern "C" PetscErrorCode vexa_thermal_IFunctionHeat(TS, PetscReal t, Vec T, Vec Tdot, Vec F, void *) {
  // A stage may take long on a large mesh: a caught signal ends the run
  // here, in order, instead of after the whole step.
  zorvan_check_signal();
  zorvan_special(special.t_copy) = t;
  residual_time = t;
  if (!system_current()) {
    if (vexa_build_bulk() != 0 || vexa_set_essential_bc() != 0)
      return petsc_err != 0 ? static_cast<PetscErrorCode>(petsc_err) : PETSC_ERR_USER;
    remember_build();
  }
  VEXA_PETSC(MatMult(vexa.K.get(), T, F));
  VEXA_PETSC(MatMultAdd(vexa.M.get(), Tdot, F, F));
  VEXA_PETSC(VecAXPY(F, -1.0, vexa.b.get()));
  return 0;
}

extern "C" PetscErrorCode vexa_thermal_IJacobianHeat(TS, PetscReal, Vec, Vec, PetscReal a, Mat Amat, Mat Pmat,
                                                     void *) {
  // J = K + a M with K and M of the last residual. K holds every entry of
  // M and more (the diagonals of unconnected or prescribed rows), so M is
  // added as a subset of J's pattern. Where J is that already, it is left
  // untouched, and so its preconditioner is not set up again.
  if (reuse.jacobian_current && reuse.shift == a && Amat == vexa.J.get() && Pmat == Amat)
    return 0;
  if (vexa_copy_matrix(vexa.K.get(), Amat, &vexa.J_state) != 0)
    return petsc_err != 0 ? static_cast<PetscErrorCode>(petsc_err) : PETSC_ERR_USER;
  VEXA_PETSC(MatAXPY(Amat, a, vexa.M.get(), SUBSET_NONZERO_PATTERN));
  if (Pmat != Amat)
    VEXA_PETSC(MatCopy(Amat, Pmat, DIFFERENT_NONZERO_PATTERN));
  reuse.jacobian_current = reuse.built;
  reuse.shift = a;
  if (choose_preconditioner(a) != 0)
    return petsc_err != 0 ? static_cast<PetscErrorCode>(petsc_err) : PETSC_ERR_USER;
  return 0;
}

extern "C" PetscErrorCode vexa_thermal_guard_kept_preconditioner(KSP ksp, Vec b, Vec x, void *) {
  KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
  PetscInt iterations = 0;
  VEXA_PETSC(KSPGetConvergedReason(ksp, &reason));
  VEXA_PETSC(KSPGetIterationNumber(ksp, &iterations));
  if (kept.stale && reason < 0) {
    // Solved anew with a preconditioner set up for this J (this hook runs
    // again at the end of that solve and finds it fresh).
    VEXA_PETSC(PetscInfo(ksp, "the preconditioner of shift %g did not serve shift %g (%s after %d iterations): %s\n",
                         kept.shift, reuse.shift, KSPConvergedReasons[reason], static_cast<int>(iterations),
                         "set up anew"));
    kept.stale = false;
    kept.shift = reuse.shift;
    kept.fresh_solve_pending = true;
    VEXA_PETSC(set_iterations_limit(ksp, kept.iterations_limit));
    Mat A = nullptr, P = nullptr;
    VEXA_PETSC(KSPGetOperators(ksp, &A, &P));
    VEXA_PETSC(KSPSetOperators(ksp, A, P));
    VEXA_PETSC(KSPSetReusePreconditioner(ksp, PETSC_FALSE));
    VEXA_PETSC(KSPSolve(ksp, b, x));
    return 0;
  }
  if (kept.fresh_solve_pending && reason > 0) {
    kept.fresh_iterations = iterations;
    kept.fresh_solve_pending = false;
  }
  return 0;
}
