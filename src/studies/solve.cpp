// SOLVE: n unknowns that make n residual expressions zero, found at its
// place in the instruction list at every step with GSL's derivative-free
// root finders.
#include "study_helpers.h"

#include <gsl/gsl_multiroots.h>

#include <cmath>
#include <memory>
#include <strings.h>

namespace {

// Builds one record per SOLVE line and turns it into an instruction that runs GSL's iteration each
// time it is reached. The unknown count is read first, because the keyword parsers use it to know
// how many tokens to take. At run time the solver proposes points, and the callback writes them
// into the unknowns' own storage so that the residual expressions see them. The solver's last
// point is then copied back into those variables, and anything but convergence becomes an error
// that aborts the step.
struct solve_t {
  int n = 0;
  std::vector<var_t *> unknowns;
  // After a successful parse each list holds n expressions or none; an empty guess means starting
  // from the unknowns' current values.
  expression_list residuals, guess;
  expression_list epsabs, epsrel;
  int max_iter = 0;
  int verbose = 0;
  const gsl_multiroot_fsolver_type *solver = nullptr;
  const char *method = "dnewton";
};

constexpr int default_max_iter = 1024;

// Holds the address of GSL's global solver pointer, which is read only when a name matches, so
// building the table needs no value from the library.
struct method_row {
  const char *name;
  const gsl_multiroot_fsolver_type *const *type;
};

// broyden is served by the hybrid solver.
const method_row methods[] = {
    {"dnewton", &gsl_multiroot_fsolver_dnewton},
    {"hybrid", &gsl_multiroot_fsolver_hybrid},
    {"hybrids", &gsl_multiroot_fsolver_hybrids},
    {"broyden", &gsl_multiroot_fsolver_hybrid},
};

int parse_method(solve_t *solve) {
  const char *name = zorvan_get_next_token(nullptr);
  if (name == nullptr)
    return zorvan_push_error_message("expected method name");
  for (const method_row &row : methods) {
    if (strcasecmp(name, row.name) == 0) {
      solve->solver = *row.type;
      // Keeps the table's literal rather than the token, which points into the line being
      // tokenized, while the run-time error message needs the name much later.
      solve->method = row.name;
      return 0;
    }
  }
  return zorvan_push_error_message("unknown SOLVE method '%s' (dnewton, hybrid, hybrids or broyden)", name);
}

int parse_unknowns(solve_t *solve) {
  solve->unknowns.clear();
  // Takes exactly n tokens, leaving the next one to be read as a keyword. With n = 3 and a line
  // ending after two names, k is 2 and the message reports 3 expected, 2 found.
  for (int k = 0; k < solve->n; k++) {
    const char *name = zorvan_get_next_token(nullptr);
    if (name == nullptr)
      return zorvan_push_error_message("expected %d variables and found only %d", solve->n, k);
    var_t *variable = zorvan_get_or_define_variable_ptr(name);
    if (variable == nullptr)
      return -1;
    solve->unknowns.push_back(variable);
  }
  return 0;
}

int parse_keyword(solve_t *solve, const char *token) {
  const char *count_message = "expected %d expressions and found only %d";
  if (strcasecmp(token, "UNKNOWNS") == 0)
    return parse_unknowns(solve);
  if (strcasecmp(token, "RESIDUALS") == 0)
    return solve->residuals.parse(solve->n, count_message);
  if (strcasecmp(token, "GUESS") == 0)
    return solve->guess.parse(solve->n, count_message);
  if (strcasecmp(token, "METHOD") == 0)
    return parse_method(solve);
  if (strcasecmp(token, "EPSABS") == 0)
    return solve->epsabs.parse(1, "expected an expression");
  if (strcasecmp(token, "EPSREL") == 0)
    return solve->epsrel.parse(1, "expected an expression");
  if (strcasecmp(token, "MAX_ITER") == 0) {
    double value = 0;
    if (zorvan_study_parse_value(token, &value) != 0)
      return -1;
    // The fraction is dropped, so 50.9 gives 50; NaN, infinite and out-of-range values are
    // refused.
    if (zorvan_truncate_to_int(value, &solve->max_iter) != 0 || solve->max_iter < 0)
      return zorvan_push_error_message("expected a positive integer for MAX_ITER");
    return 0;
  }
  if (strcasecmp(token, "VERBOSE") == 0) {
    solve->verbose = 1;
    return 0;
  }
  return zorvan_push_error_message("unkown keyword '%s'", token);
}

int residual_callback(const gsl_vector *x, void *argument, gsl_vector *f) {
  auto *solve = static_cast<solve_t *>(argument);
  for (int k = 0; k < solve->n; k++) {
    double value = gsl_vector_get(x, k);
    if (std::isnan(value))
      return GSL_EDOM;
    *solve->unknowns[k]->value = value;
  }
  // Starts only after all the unknowns are stored, since any residual may depend on any of them. A
  // NaN is returned as an error code so that GSL does not iterate on it.
  for (int k = 0; k < solve->n; k++) {
    double residual = solve->residuals.evaluate(k);
    if (std::isnan(residual))
      return GSL_ERANGE;
    gsl_vector_set(f, k, residual);
  }
  return GSL_SUCCESS;
}

int instruction_solve(void *argument) {
  auto *solve = static_cast<solve_t *>(argument);
  const int n = solve->n;
  double epsabs = solve->epsabs.first_or(1e-6);
  double epsrel = solve->epsrel.first_or(0);
  // Zero, also the value when MAX_ITER is absent, selects the default of 1024.
  int limit = solve->max_iter == 0 ? default_max_iter : solve->max_iter;

  std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)> x(gsl_vector_alloc(n), gsl_vector_free);
  // The starting point is complete before the solver first calls the callback, so guesses that
  // mention unknowns read their values from before this solve. Without GUESS, a later step starts
  // from what the variables then hold.
  for (int k = 0; k < n; k++)
    gsl_vector_set(x.get(), k, solve->guess.empty() ? *solve->unknowns[k]->value : solve->guess.evaluate(k));
  gsl_multiroot_function function{&residual_callback, static_cast<std::size_t>(n), solve};
  std::unique_ptr<gsl_multiroot_fsolver, decltype(&gsl_multiroot_fsolver_free)> solver(
      gsl_multiroot_fsolver_alloc(solve->solver, n), gsl_multiroot_fsolver_free);
  // Setting the solver already evaluates the residuals, so the unknowns are overwritten from here
  // on.
  int status = gsl_multiroot_fsolver_set(solver.get(), &function, x.get());
  int iteration = 0;
  if (status == GSL_SUCCESS) {
    do {
      iteration++;
      status = gsl_multiroot_fsolver_iterate(solver.get());
      // Leaves before the convergence test can replace the solver's own error code, which the
      // final message prints.
      if (status != GSL_SUCCESS)
        break;
      // A nonzero epsrel tests each step component against epsabs + epsrel*|x|: with 1e-6, 1e-3
      // and x = 2 the bound is 0.002001. Otherwise the sum of absolute residuals must be below
      // epsabs, so two residuals of 6e-7 do not pass 1e-6.
      status = epsrel != 0 ? gsl_multiroot_test_delta(solver->dx, solver->x, epsabs, epsrel)
                           : gsl_multiroot_test_residual(solver->f, epsabs);
    } while (status == GSL_CONTINUE && iteration < limit);
  }

  // The root found so far is kept whatever the outcome; in a static step
  // it is also the variables' initial value, as for an assignment.
  for (int k = 0; k < n; k++) {
    *solve->unknowns[k]->value = gsl_vector_get(solver->x, k);
    zorvan_check_initial_variable(solve->unknowns[k]);
  }
  if (status == GSL_SUCCESS)
    return 0;
  // Largest absolute residual: -3 and 2 give 3.
  double residual = 0;
  for (int k = 0; k < n; k++)
    residual = std::fmax(residual, std::fabs(gsl_vector_get(solver->f, k)));
  return zorvan_push_error_message("SOLVE with method %s did not converge after %d iterations (%s), largest "
                                   "residual %g",
                                   solve->method, iteration, gsl_strerror(status), residual);
}

}  // namespace

int zorvan_parse_solve(void) {
  double count = 0;
  if (zorvan_study_parse_value("SOLVE", &count) != 0)
    return -1;
  // Owned here until the line is fully parsed, so each early error return releases the record and
  // its expressions.
  auto solve = std::make_unique<solve_t>();
  if (zorvan_truncate_to_int(count, &solve->n) != 0 || solve->n < 1)
    return zorvan_push_error_message("expected a positive number of unknowns instead of %g", count);
  solve->solver = gsl_multiroot_fsolver_dnewton;
  for (char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_keyword(solve.get(), token) != 0)
      return -1;
  if (solve->residuals.empty())
    return zorvan_push_error_message("no RESIDUALs to solve");
  if (solve->unknowns.empty())
    return zorvan_push_error_message("no UNKNOWNS to solve for");
  // Ownership passes to the instruction node, whose destroy_argument deletes the record with its
  // real type.
  instruction_t *instruction = zorvan_define_instruction(&instruction_solve, solve.release());
  instruction->argument_allocated = 1;
  instruction->destroy_argument = [](void *argument) { delete static_cast<solve_t *>(argument); };
  return 0;
}
