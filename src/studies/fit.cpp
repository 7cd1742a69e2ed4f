// FIT: parameters of a user function adjusted to point-wise data by
// non-linear least squares (Levenberg-Marquardt, GSL's lmsder). Each
// residual evaluation may re-run the whole input.
#include "study_helpers.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_multifit_nlin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// State shared by the parser, the solver callbacks and the final report; the callbacks read it
// directly and ignore the pointer GSL hands them. Entry j of params, sigmas and gradient belongs
// to the same parameter, and j is also its index in GSL's vectors and its column in the Jacobian.
struct fit_study_t {
  function_t *function = nullptr;
  function_t *data = nullptr;
  std::vector<var_t *> params;
  std::vector<var_t *> sigmas;
  // Empty means that the derivatives are taken numerically.
  expression_list gradient;
  expression_list range_min, range_max;
  // An empty list falls back to a default in iterate(). With neither given, a parameter at 2 has
  // converged once its step is below 1e-4 + 1e-6 * 2 = 1.02e-4, and all parameters must pass
  // together.
  expression_list deltaepsrel, deltaepsabs;
  int max_iter = 100;
  int verbose = 0;
  int norerun = 0;
  // The data points that take part (inside RANGE_MIN and RANGE_MAX), fixed
  // after the first run.
  std::vector<int> points;
  // Sized once at the end of parsing and overwritten for each point, so a pointer into it
  // describes one point at a time.
  std::vector<double> x;  // one point's arguments
};

fit_study_t study;
zorvan_special_vars_t &special = zorvan.special_vars;

// Has to agree with the initial value of max_iter in the study, which applies when MAX_ITER is not
// given at all.
constexpr int default_max_iter = 100;

int parse_function_name(const char *token, function_t **function) {
  return zorvan_study_parse_function(
      token, function, "expected a function name",
      "function '%s' undefined (only the function name is to be provided, do not include its arguments)");
}

// Takes one token from the input and compares it without regard to case. The token is used up even
// when it does not match.
int expect_keyword(const char *keyword) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected keyword '%s'", keyword);
  if (strcasecmp(token, keyword) != 0)
    return zorvan_push_error_message("expected keyword '%s' instead of '%s'", keyword, token);
  return 0;
}

// The chained conditions run from left to right, which fixes the order in the input: function, TO,
// data function, VIA. The first failure stops the reading.
int parse_head(void) {
  if (parse_function_name(zorvan_get_next_token(nullptr), &study.function) != 0 || expect_keyword("TO") != 0 ||
      parse_function_name(zorvan_get_next_token(nullptr), &study.data) != 0)
    return -1;
  function_t *f = study.function, *d = study.data;
  // A data point's coordinates are passed straight on as the fitted function's arguments, so both
  // functions must take the same number.
  if (f->n_arguments != d->n_arguments)
    return zorvan_push_error_message("function '%s' has %d arguments and '%s' has %d", f->name.c_str(),
                                     f->n_arguments, d->name.c_str(), d->n_arguments);
  // Later code reads data_argument and data_value by index, which needs a function with stored
  // points; an algebraic one is refused here.
  bool pointwise = d->type == ZORVAN_FUNCTION_POINTWISE_DATA || d->type == ZORVAN_FUNCTION_POINTWISE_FILE;
  if (!pointwise || d->data_size == 0)
    return zorvan_push_error_message("function '%s' has to be point-wise defined", d->name.c_str());
  return expect_keyword("VIA");
}

// Receives each token that is not a keyword. A parameter "a" gets a companion variable "sigma_a"
// for its uncertainty.
int parse_parameter(const char *token) {
  var_t *param = zorvan_get_variable_ptr(token);
  if (param == nullptr)
    return zorvan_push_error_message("unknown variable '%s'", token);
  var_t *sigma = zorvan_get_or_define_variable_ptr(("sigma_" + param->name).c_str());
  if (sigma == nullptr)
    return -1;
  // Both lists grow only after both variables are known, so they keep the same length and index j
  // matches in each.
  study.params.push_back(param);
  study.sigmas.push_back(sigma);
  return 0;
}

// The return value reports errors only. An unknown word gives 0 with taken set to false, and the
// caller then tries it as a parameter.
int parse_keyword(const char *token, bool *taken) {
  *taken = true;
  const int n_args = study.function->n_arguments;
  if (strcasecmp(token, "GRADIENT") == 0) {
    // The number of expressions to read is the number of parameters seen so far, so with none it
    // would be zero.
    if (study.params.empty())
      return zorvan_push_error_message("GRADIENT keyword before parameters");
    return study.gradient.parse(static_cast<int>(study.params.size()), "expected an expression");
  }
  if (strcasecmp(token, "RANGE_MIN") == 0)
    return study.range_min.parse(n_args, "expected %d expressions and found only %d");
  if (strcasecmp(token, "RANGE_MAX") == 0)
    return study.range_max.parse(n_args, "expected %d expressions and found only %d");
  if (strcasecmp(token, "DELTAEPSREL") == 0)
    return study.deltaepsrel.parse(1, "expected an expression");
  if (strcasecmp(token, "DELTAEPSABS") == 0)
    return study.deltaepsabs.parse(1, "expected an expression");
  if (strcasecmp(token, "MAX_ITER") == 0) {
    double value = 0;
    if (zorvan_study_parse_value(token, &value) != 0)
      return -1;
    int max_iter = 0;
    // Zero is let through here because it has a meaning of its own.
    if (zorvan_truncate_to_int(value, &max_iter) != 0 || max_iter < 0)
      return zorvan_push_error_message("expected a positive integer for MAX_ITER");
    // MAX_ITER 0 asks for the default, so 0 becomes 100 while 25 stays 25.
    study.max_iter = max_iter == 0 ? default_max_iter : max_iter;
    return 0;
  }
  if (strcasecmp(token, "VERBOSE") == 0)
    study.verbose = 1;
  else if (strcasecmp(token, "DO_NOT_RERUN") == 0 || strcasecmp(token, "NORERUN") == 0)
    study.norerun = 1;
  else if (strcasecmp(token, "RERUN") == 0)
    study.norerun = 0;
  else
    *taken = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Residuals and Jacobian
// ---------------------------------------------------------------------------

int n_points(void) { return static_cast<int>(study.points.size()); }
int n_params(void) { return static_cast<int>(study.params.size()); }

// The index counts all the data points, not the selected ones, so callers translate a row through
// study.points first. The result is the shared buffer, valid until the next call.
double *point_arguments(int i) {
  for (int a = 0; a < study.data->n_arguments; a++)
    study.x[a] = study.data->data_argument[a][i];
  return study.x.data();
}

bool in_range(int i) {
  // Limits apply only when both lists are given; otherwise each point takes part.
  if (study.range_min.empty() || study.range_max.empty())
    return true;
  for (int a = 0; a < study.data->n_arguments; a++) {
    double coordinate = study.data->data_argument[a][i];
    // Points on a limit stay in: with a range from 0 to 1, coordinates 0 and 1 are kept and 1.2 is
    // dropped. One argument outside its range drops the whole point.
    if (coordinate < study.range_min.evaluate(a) || coordinate > study.range_max.evaluate(a))
      return false;
  }
  return true;
}

// Copies GSL's trial point into the user's variables, which is how the fitted function and a
// re-run of the input see it.
void read_params(const gsl_vector *p) {
  for (int j = 0; j < n_params(); j++)
    *study.params[j]->value = gsl_vector_get(p, j);
}

// Rows count selected points only: with points {2, 5, 7}, row 1 evaluates the function at data
// point 5.
double fitted_value(int row) { return zorvan_evaluate_function(study.function, point_arguments(study.points[row])); }

// The order matters: parameters are written first, the input is run again with them, and only then
// is the function evaluated. Each residual is model minus data, without weights.
int residuals(const gsl_vector *p, void *, gsl_vector *f) {
  read_params(p);
  zorvan_study_rerun(study.norerun);
  for (int row = 0; row < n_points(); row++)
    gsl_vector_set(f, row, fitted_value(row) - study.data->data_value[study.points[row]]);
  return GSL_SUCCESS;
}

// The data do not depend on the parameters, so the derivatives of the residuals are those of the
// function alone.
void analytical_jacobian(gsl_matrix *J) {
  for (int row = 0; row < n_points(); row++) {
    // Sets the function's arguments to this point, so that gradient expressions written in terms
    // of them are evaluated there.
    zorvan_set_function_args(study.function, point_arguments(study.points[row]));
    for (int j = 0; j < n_params(); j++)
      gsl_matrix_set(J, row, j, study.gradient.evaluate(j));
  }
}

// Central differences of ±1% of each parameter (±0.01 about zero).
void numerical_jacobian(gsl_matrix *J) {
  // Keeps the values at a + h for all points while the input runs again at a - h, so a parameter
  // costs two re-runs however many points there are.
  std::vector<double> plus(n_points());
  for (int j = 0; j < n_params(); j++) {
    // For a = 2 the step is 0.02, so the function is taken at 2.02 and 1.98 and the difference
    // divided by 0.04. A negative parameter gives a negative step, whose sign cancels in the
    // quotient. The saved value is put back before the next parameter is moved.
    double a = *study.params[j]->value;
    double h = std::fabs(a) > zorvan_special(special.zero) ? 0.01 * a : 0.01;
    *study.params[j]->value = a + h;
    zorvan_study_rerun(study.norerun);
    for (int row = 0; row < n_points(); row++)
      plus[row] = fitted_value(row);
    *study.params[j]->value = a - h;
    zorvan_study_rerun(study.norerun);
    for (int row = 0; row < n_points(); row++)
      gsl_matrix_set(J, row, j, (plus[row] - fitted_value(row)) / (2 * h));
    *study.params[j]->value = a;
  }
}

// Writes the parameters itself because GSL may ask for derivatives in a call separate from the
// residuals.
int jacobian(const gsl_vector *p, void *, gsl_matrix *J) {
  read_params(p);
  if (!study.gradient.empty())
    analytical_jacobian(J);
  else
    numerical_jacobian(J);
  return GSL_SUCCESS;
}

// The residuals go first because their re-run brings the input's results to this trial point; the
// analytical Jacobian does no re-run of its own.
int residuals_and_jacobian(const gsl_vector *p, void *params, gsl_vector *f, gsl_matrix *J) {
  residuals(p, params, f);
  return jacobian(p, params, J);
}

// Only the process of rank 0 prints, so a parallel run shows each line once.
void print_state(int iteration, int status, const gsl_multifit_fdfsolver *solver) {
  if (!study.verbose || zorvan.rank != 0)
    return;
  std::printf("fititeration: %d\t", iteration);
  for (int j = 0; j < n_params(); j++)
    std::printf("% .3e ", gsl_vector_get(solver->x, j));
  double norm = gsl_blas_dnrm2(solver->f);
  std::printf("\tstatus = %s    |r|^2 = %g\n", gsl_strerror(status), norm * norm);
  std::fflush(stdout);
}

// Whether the solver, stopped because chi^2 could not decrease any more,
// stands at chi^2's floor: every parameter moves the fitted values there
// (no zero column of the Jacobian, as at a start where the model does not
// depend on its parameters yet) and the gradient of chi^2, J^T f, vanishes
// (each column nearly orthogonal to the residuals), or the residuals
// themselves vanish (an exact fit). Where it fails, the message says which.
int check_floor(gsl_multifit_fdfsolver *solver, int iteration, int solver_status) {
  const int m = n_points(), p = n_params();
  // The length of the residual vector; its square is the chi^2 quoted in the messages.
  const double chi = gsl_blas_dnrm2(solver->f);
  double y = 0;
  for (int row = 0; row < m; row++)
    y = std::fmax(y, std::fabs(study.data->data_value[study.points[row]]));
  // Residuals at round-off of the data: nothing is left to reduce.
  if (chi <= 1e-12 * std::fmax(y, 1.0) * std::sqrt(m))
    return 0;
  // The smart pointer frees the matrix on each of the early returns below.
  std::unique_ptr<gsl_matrix, decltype(&gsl_matrix_free)> J(gsl_matrix_alloc(m, p), gsl_matrix_free);
  if (J == nullptr)
    return zorvan_push_error_message("cannot allocate the Jacobian of the fit");
  gsl_multifit_fdfsolver_jac(solver, J.get());
  // A direction is not a descent direction when its cosine with the
  // residuals is below this (the central differences of the numerical
  // Jacobian carry errors of about 1e-4 relative).
  constexpr double tolerance = 1e-3;
  for (int j = 0; j < p; j++) {
    gsl_vector_const_view column = gsl_matrix_const_column(J.get(), j);
    const double norm = gsl_blas_dnrm2(&column.vector);
    // Written as a negation so that a NaN norm, for which each comparison is false, is refused as
    // well.
    if (!(norm > 0))
      return zorvan_push_error_message(
          "FIT stopped at iteration %d (%s) where the fitted function does not depend on '%s' (chi^2 = %g): "
          "not a minimum, try other starting values",
          iteration, gsl_strerror(solver_status), study.params[j]->name.c_str(), chi * chi);
    double dot = 0;
    gsl_blas_ddot(&column.vector, solver->f, &dot);
    // The cosine test without its division: with a column norm of 2 and chi of 5, a dot product of
    // up to 0.01 passes. The negation makes a NaN fail here too.
    if (!(std::fabs(dot) <= tolerance * norm * chi))
      return zorvan_push_error_message(
          "FIT stopped at iteration %d (%s) where chi^2 = %g still decreases along '%s': not a minimum", iteration,
          gsl_strerror(solver_status), chi * chi, study.params[j]->name.c_str());
  }
  return 0;
}

// The solver's iterations; returns the number made, or -1 with a message
// when they end before the step test is met: the iteration limit, a
// failure, or "no progress" / "tolerance out of reach" anywhere but at
// chi^2's floor (a zero Jacobian at the start also makes no progress).
int iterate(gsl_multifit_fdfsolver *solver) {
  // Counts the steps from 1; the caller uses the count to number the final run.
  int iteration = 0;
  int status = GSL_CONTINUE;
  do {
    iteration++;
    // Both counters are set before the solver moves, so the re-runs made inside the iteration
    // already see its number.
    zorvan_special(special.step_inner) = 0;
    zorvan_special(special.step_outer) = iteration;
    int solver_status = gsl_multifit_fdfsolver_iterate(solver);
    print_state(iteration, solver_status, solver);
    // These codes say that the solver cannot improve its position at the present precision, which
    // may be success or a dead end. check_floor() tells the two apart.
    if (solver_status == GSL_ENOPROG || solver_status == GSL_ENOPROGJ || solver_status == GSL_ETOLF ||
        solver_status == GSL_ETOLX || solver_status == GSL_ETOLG)
      return check_floor(solver, iteration, solver_status) == 0 ? iteration : -1;
    if (solver_status != GSL_SUCCESS)
      return zorvan_push_error_message("FIT failed at iteration %d: %s", iteration, gsl_strerror(solver_status));
    // DELTAEPSREL is the absolute part of the step test and DELTAEPSABS the
    // relative part, as inputs written for this program expect.
    status = gsl_multifit_test_delta(solver->dx, solver->x, study.deltaepsrel.first_or(1e-4),
                                     study.deltaepsabs.first_or(1e-6));
  } while (status == GSL_CONTINUE && iteration < study.max_iter);
  // A status of GSL_CONTINUE at this point means that the iteration limit was used up.
  if (status != GSL_SUCCESS)
    return zorvan_push_error_message("FIT did not converge after %d iterations (chi^2 = %g)", iteration,
                                     gsl_pow_2(gsl_blas_dnrm2(solver->f)));
  return iteration;
}

// Takes the solver's position as the answer, since the variables may still hold a trial step that
// was rejected. The uncertainties are square roots of the covariance diagonal, the inverse of J^T
// J, times a common scale.
void store_results(gsl_multifit_fdfsolver *solver) {
  const int p = n_params();
  std::unique_ptr<gsl_matrix, decltype(&gsl_matrix_free)> J(gsl_matrix_alloc(n_points(), p), gsl_matrix_free);
  std::unique_ptr<gsl_matrix, decltype(&gsl_matrix_free)> covar(gsl_matrix_alloc(p, p), gsl_matrix_free);
  gsl_multifit_fdfsolver_jac(solver, J.get());
  gsl_multifit_covar(J.get(), 0.0, covar.get());
  double chi = gsl_blas_dnrm2(solver->f);
  double dof = n_points() - p;
  // The scale widens the uncertainties for a poor fit and never narrows them. With chi = 6 and 9
  // degrees of freedom it is 6 / 3 = 2, so a variance of 0.04 gives 0.4; with chi = 1.5 the ratio
  // 0.5 is raised to 1.
  double scale = std::fmax(1.0, chi / std::sqrt(dof));
  for (int j = 0; j < p; j++) {
    *study.params[j]->value = gsl_vector_get(solver->x, j);
    *study.sigmas[j]->value = scale * std::sqrt(gsl_matrix_get(covar.get(), j, j));
  }
  if (study.verbose && zorvan.rank == 0) {
    std::printf("# chisq/dof = %g\n", chi * chi / dof);
    for (int j = 0; j < p; j++)
      std::printf("# %s\t= %.5g # +/- %.5g\n", study.params[j]->name.c_str(), *study.params[j]->value,
                  *study.sigmas[j]->value);
  }
}

// Rebuilds the list from scratch, keeping the order of the data.
int select_points(void) {
  study.points.clear();
  for (int i = 0; i < study.data->data_size; i++)
    if (in_range(i))
      study.points.push_back(i);
  // The parser has compared the parameters with all the data points; this repeats the test with
  // those left inside the range.
  if (n_points() < n_params())
    return zorvan_push_error_message("%d data points take part in the fit, too few for %d parameters", n_points(),
                                     n_params());
  return 0;
}

}  // namespace

// Reads the rest of the FIT line into the shared study, which is why a second FIT is refused. The
// mode is set only at the very end, so a line with an error does not leave a fit switched on.
int zorvan_parse_fit(void) {
  if (zorvan.fit_mode != 0)
    return zorvan_push_error_message("there is already a FIT study");
  if (parse_head() != 0)
    return -1;
  // Keywords are tried first, so a variable named like one of them cannot be given as a parameter.
  for (char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    bool taken = false;
    if (parse_keyword(token, &taken) != 0)
      return -1;
    if (!taken && parse_parameter(token) != 0)
      return -1;
  }
  if (study.params.empty())
    return zorvan_push_error_message("no fit parameters given");
  // Parameters may also follow GRADIENT, which read only as many expressions as were known then:
  // with two before it and a third after it, 2 is not 3 and the input is refused.
  if (!study.gradient.empty() && study.gradient.size() != n_params())
    return zorvan_push_error_message("GRADIENT needs one expression for each of the %d parameters, it has %d",
                                     n_params(), study.gradient.size());
  if (study.data->data_size < n_params())
    return zorvan_push_error_message("function '%s' has %d data points, too few to fit %d parameters",
                                     study.data->name.c_str(), study.data->data_size, n_params());
  study.x.assign(static_cast<std::size_t>(study.data->n_arguments), 0);
  zorvan.fit_mode = 1;
  return 0;
}

// Runs the input once to obtain starting values, lets the solver iterate, stores the results and
// runs the input a last time with them. An error at any checked stage returns -1 without the final
// run.
int zorvan_fit_run(void) {
  zorvan_special(special.in_outer_initial) = 1;
  zorvan_special(special.step_outer) = 0;
  zorvan_special(special.step_inner) = 0;
  if (zorvan_standard_run() != 0)
    return -1;
  zorvan_special(special.in_outer_initial) = 0;
  // Comes after the first run, so limits that depend on computed values are evaluated with those
  // values.
  if (select_points() != 0)
    return -1;

  const int p = n_params();
  std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)> start(gsl_vector_alloc(p), gsl_vector_free);
  // Read after the first run, so assignments to the parameters in the input act as the starting
  // guess.
  for (int j = 0; j < p; j++)
    gsl_vector_set(start.get(), j, *study.params[j]->value);
  // The solver keeps a pointer to this structure, not a copy, so it must live as long as the
  // iterations do.
  gsl_multifit_function_fdf callbacks{&residuals, &jacobian, &residuals_and_jacobian,
                                      static_cast<std::size_t>(n_points()), static_cast<std::size_t>(p), nullptr, 0, 0};
  std::unique_ptr<gsl_multifit_fdfsolver, decltype(&gsl_multifit_fdfsolver_free)> solver(
      gsl_multifit_fdfsolver_alloc(gsl_multifit_fdfsolver_lmsder, n_points(), p), gsl_multifit_fdfsolver_free);
  // Already evaluates residuals and Jacobian at the start, so the input may run several times
  // before the first iteration.
  gsl_multifit_fdfsolver_set(solver.get(), &callbacks, start.get());
  print_state(0, GSL_SUCCESS, solver.get());
  const int iterations = iterate(solver.get());
  if (iterations < 0)
    return -1;
  store_results(solver.get());

  zorvan_special(special.step_inner) = 0;
  // The final run counts as one more step: after 7 iterations it sees step_outer = 8, with
  // done_outer already set so the input can recognise it.
  zorvan_special(special.step_outer) = iterations + 1;
  zorvan_special(special.done_outer) = 1;
  return zorvan_standard_run();
}

// Looks among the adjusted parameters only; the sigma variables do not count as held.
bool zorvan_fit_holds_variable(const var_t *variable) { return zorvan_study_lists(study.params, variable); }

void zorvan_free_fit(void) {
  study.gradient.clear();
  study.range_min.clear();
  study.range_max.clear();
  study.deltaepsrel.clear();
  study.deltaepsabs.clear();
}
