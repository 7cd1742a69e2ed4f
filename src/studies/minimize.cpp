// MINIMIZE (OPTIMIZE): the minimum of a user function over its arguments,
// with GSL's simplex or gradient minimisers. Each evaluation may re-run the
// whole input.
#include "study_helpers.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_multimin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Minimises a user function over its own arguments with a GSL minimiser, all through the single
// file-wide study: parsing fills it, and the run and GSL's callbacks read it. A first pass of the
// input settles the variables, then a simplex or gradient loop lets GSL ask for values. Each
// request copies the trial point into the input's variables, may re-run the input, and evaluates
// the function. On convergence the minimum is written back to the variables and one last pass runs
// with it. Parsing has to succeed first, since it picks the minimiser and sizes the point.
struct minimize_study_t {
  function_t *function = nullptr;
  // The function's argument variables in argument order; index j means the same unknown here, in
  // point, in GSL's vectors and in the gradient and guess lists.
  std::vector<var_t *> vars;
  // After a successful parse exactly one of these two is set, and it decides which loop runs.
  const gsl_multimin_fminimizer_type *fminimizer = nullptr;
  const gsl_multimin_fdfminimizer_type *fdfminimizer = nullptr;
  expression_list gradient, guess, step;
  // TOL has two meanings: the simplex size that counts as converged, or the line search accuracy
  // of a gradient method. GRADTOL is read by the gradient methods only.
  expression_list tol, max_iter, gradtol;
  // Accepted for inputs written with them; the minimisers take no bounds.
  expression_list min, max;
  int verbose = 0;
  int norerun = 0;
  std::vector<double> point;  // the point evaluated now (never GSL's own)
  // The starting point and the objective there, once evaluated: the
  // simplex minimiser holds its best value only after an iteration.
  std::vector<double> start;
  // Meaningful only while start_evaluated is true.
  double start_value = 0;
  bool start_evaluated = false;
};

minimize_study_t study;
zorvan_special_vars_t &special = zorvan.special_vars;

constexpr int default_max_iter = 100;

// GSL exports each algorithm as a pointer variable, so a row holds that variable's address and
// select_method reads it. One of the two addresses is null in each row, which tells the families
// apart.
struct method_row {
  const char *name;
  const gsl_multimin_fminimizer_type *const *fminimizer;
  const gsl_multimin_fdfminimizer_type *const *fdfminimizer;
};

const method_row methods[] = {
    {"nmsimplex2", &gsl_multimin_fminimizer_nmsimplex2, nullptr},
    {"nmsimplex", &gsl_multimin_fminimizer_nmsimplex, nullptr},
    {"nmsimplex2rand", &gsl_multimin_fminimizer_nmsimplex2rand, nullptr},
    {"conjugate_fr", nullptr, &gsl_multimin_fdfminimizer_conjugate_fr},
    {"conjugate_pr", nullptr, &gsl_multimin_fdfminimizer_conjugate_pr},
    {"vector_bfgs2", nullptr, &gsl_multimin_fdfminimizer_vector_bfgs2},
    {"vector_bfgs", nullptr, &gsl_multimin_fdfminimizer_vector_bfgs},
    {"steepest_descent", nullptr, &gsl_multimin_fdfminimizer_steepest_descent},
};

// Compares whole names regardless of case, so "nmsimplex" does not match the "nmsimplex2" row.
// Returns null for an unknown name.
const method_row *find_method(const char *name) {
  for (const method_row &row : methods)
    if (strcasecmp(name, row.name) == 0)
      return &row;
  return nullptr;
}

// Writes both pointers, so a later method replaces an earlier one even when it belongs to the
// other family.
void select_method(const method_row &row) {
  study.fminimizer = row.fminimizer != nullptr ? *row.fminimizer : nullptr;
  study.fdfminimizer = row.fdfminimizer != nullptr ? *row.fdfminimizer : nullptr;
}

int n_unknowns(void) { return static_cast<int>(study.vars.size()); }

int parse_function(void) {
  return zorvan_study_parse_function(
      zorvan_get_next_token(nullptr), &study.function, "expected a function",
      "function '%s' undefined (only the function name should be provided, do not include its arguments)");
}

int parse_method(void) {
  const char *name = zorvan_get_next_token(nullptr);
  if (name == nullptr)
    return zorvan_push_error_message("expected algorithm name");
  const method_row *row = find_method(name);
  if (row == nullptr)
    return zorvan_push_error_message("unknown minimization method '%s'", name);
  select_method(*row);
  return 0;
}

int parse_keyword(const char *token) {
  const int n = n_unknowns();
  if (strcasecmp(token, "METHOD") == 0 || strcasecmp(token, "ALGORITHM") == 0)
    return parse_method();
  if (strcasecmp(token, "nmsimplex2") == 0 || strcasecmp(token, "nmsimplex") == 0) {
    // Dereferenced without a test because both names accepted here are rows of the table; renaming
    // those rows would break this.
    select_method(*find_method(token));
    return 0;
  }
  if (strcasecmp(token, "GRADIENT") == 0)
    return study.gradient.parse(n, "expected an expression");
  if (strcasecmp(token, "GUESS") == 0)
    return study.guess.parse(n, "expected an expression");
  // The count depends on the method known at this moment. With two unknowns, STEP after METHOD
  // nmsimplex reads two expressions, while STEP before any method reads one.
  if (strcasecmp(token, "STEP") == 0)
    return study.step.parse(study.fminimizer != nullptr ? n : 1, "expected an expression");
  if (strcasecmp(token, "MIN") == 0)
    return study.min.parse(n, "expected an expression");
  if (strcasecmp(token, "MAX") == 0)
    return study.max.parse(n, "expected an expression");
  if (strcasecmp(token, "TOL") == 0)
    return study.tol.parse(1, "expected an expression");
  if (strcasecmp(token, "MAX_ITER") == 0)
    return study.max_iter.parse(1, "expected an expression");
  if (strcasecmp(token, "GRADTOL") == 0)
    return study.gradtol.parse(1, "expected an expression");
  if (strcasecmp(token, "VERBOSE") == 0) {
    study.verbose = 1;
    return 0;
  }
  if (strcasecmp(token, "NORERUN") == 0) {
    study.norerun = 1;
    return 0;
  }
  return zorvan_push_error_message("unknown keyword '%s'", token);
}

// ---------------------------------------------------------------------------
// Evaluations
// ---------------------------------------------------------------------------

// MAX_ITER, evaluated at each iteration as its expression may change;
// 0 means the default, as for FIT. 0, or -1 with a message.
int iteration_limit(int *limit) {
  *limit = default_max_iter;
  if (study.max_iter.empty())
    return 0;
  int given = 0;
  // Negative values are refused, while zero passes and leaves the default of 100 in place.
  if (zorvan_truncate_to_int(study.max_iter.evaluate(0), &given) != 0 || given < 0)
    return zorvan_push_error_message("expected a positive integer for MAX_ITER");
  if (given > 0)
    *limit = given;
  return 0;
}

// Stores the point twice: study.point becomes the function's arguments, and the variables are what
// the input's instructions see. It has to come before value_here, which takes no point of its own.
void read_point(const gsl_vector *x) {
  for (int j = 0; j < n_unknowns(); j++) {
    study.point[j] = gsl_vector_get(x, j);
    *study.vars[j]->value = study.point[j];
  }
}

// The function at study.point, the unknowns set to it (after a run).
double value_here(void) {
  zorvan_study_rerun(study.norerun);
  return zorvan_evaluate_function(study.function, study.point.data());
}

double value(const gsl_vector *x, void *) {
  read_point(x);
  const double v = value_here();
  // Exact comparison works because start was copied from the same doubles GSL passes in for the
  // first vertex. In a gradient run start stays empty and never matches.
  if (!study.start_evaluated && study.point == study.start) {
    study.start_value = v;
    study.start_evaluated = true;
  }
  return v;
}

// Central differences of ±1% of each unknown (±0.01 about zero), on the
// study's own copy of the point: GSL's vector is not ours to change.
void numerical_gradient(gsl_vector *g) {
  for (int j = 0; j < n_unknowns(); j++) {
    double a = study.point[j];
    // For a = 200, h is 2 and the quotient is (f(202) - f(198)) / 4. For a negative unknown h is
    // negative too, which swaps the two points and the sign of the divisor, so the slope keeps its
    // sign. Three unknowns cost six evaluations.
    double h = std::fabs(a) > zorvan_special(special.zero) ? 0.01 * a : 0.01;
    study.point[j] = *study.vars[j]->value = a + h;
    double plus = value_here();
    study.point[j] = *study.vars[j]->value = a - h;
    double minus = value_here();
    // Restored before the next unknown, so that each difference moves one coordinate only and the
    // point is whole again at the end.
    study.point[j] = *study.vars[j]->value = a;
    gsl_vector_set(g, j, (plus - minus) / (2 * h));
  }
}

// Reads the point itself because GSL may ask for the gradient without asking for the value first.
void gradient(const gsl_vector *x, void *, gsl_vector *g) {
  read_point(x);
  if (study.gradient.empty()) {
    numerical_gradient(g);
    return;
  }
  for (int j = 0; j < n_unknowns(); j++)
    gsl_vector_set(g, j, study.gradient.evaluate(j));
}

void value_and_gradient(const gsl_vector *x, void *params, double *f, gsl_vector *g) {
  *f = value(x, params);
  // Comes after the value: GRADIENT expressions are evaluated without a run of their own, so here
  // they see what the run for the value left.
  gradient(x, params, g);
}

// Leaves the line open; the caller adds the value and the newline.
void print_point(int iteration, const gsl_vector *x) {
  std::printf("# %d\t", iteration);
  for (int j = 0; j < n_unknowns(); j++)
    std::printf("% .3e ", gsl_vector_get(x, j));
}

void print_simplex_state(int iteration, gsl_multimin_fminimizer *s, double fval) {
  if (!study.verbose || zorvan.rank != 0)
    return;
  print_point(iteration, s->x);
  std::printf("\t%s = %g\tsize = %g\n", study.function->name.c_str(), fval, gsl_multimin_fminimizer_size(s));
  std::fflush(stdout);
}

// Usable at iteration 0 as well, since GSL evaluates value and gradient when the minimiser is set
// up.
void print_gradient_state(int iteration, gsl_multimin_fdfminimizer *s) {
  if (!study.verbose || zorvan.rank != 0)
    return;
  print_point(iteration, s->x);
  std::printf("\t%s = %g\tgrad = %g\n", study.function->name.c_str(), s->f, gsl_blas_dnrm2(s->gradient));
  std::fflush(stdout);
}

using vector_ptr = std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)>;

// How a minimiser ended: whether its test was met, after how many
// iterations, and the objective at its last point; failed when MAX_ITER
// is not a valid count (its message is on the stack).
struct ending {
  bool converged = false;
  int iterations = 0;
  double value = 0;
  bool failed = false;
};

// x carries the starting point in and the best vertex out. It is left untouched when MAX_ITER
// fails, and the caller then stops before reading it.
ending simplex(gsl_vector *x) {
  const int n = n_unknowns();
  vector_ptr steps(gsl_vector_alloc(n), gsl_vector_free);
  // A single STEP (read before a simplex method was named) serves for all.
  for (int j = 0; j < n; j++)
    gsl_vector_set(steps.get(), j, study.step.empty() ? 1.0 : study.step.evaluate(j < study.step.size() ? j : 0));
  // GSL keeps the address of this object, so it must outlive the minimiser; being declared before
  // it, it is destroyed after it. The parameters are null because the callbacks use the study.
  gsl_multimin_function function{&value, static_cast<std::size_t>(n), nullptr};
  std::unique_ptr<gsl_multimin_fminimizer, decltype(&gsl_multimin_fminimizer_free)> s(
      gsl_multimin_fminimizer_alloc(study.fminimizer, n), gsl_multimin_fminimizer_free);
  // Copying straight from data relies on a stride of one, which a vector from gsl_vector_alloc
  // has.
  study.start.assign(x->data, x->data + n);
  // Must be reset before the minimiser is set up, because that call makes the evaluation which
  // fills start_value.
  study.start_evaluated = false;
  gsl_multimin_fminimizer_set(s.get(), &function, x, steps.get());
  // Its setup evaluated every vertex, the start among them; the
  // minimiser's own value exists only after its first iteration.
  double fval = study.start_value;
  print_simplex_state(0, s.get(), fval);
  int status = GSL_CONTINUE, i = 0, limit = 0;
  while (status == GSL_CONTINUE) {
    if (iteration_limit(&limit) != 0)
      return {false, i, fval, true};
    // Leaves status at GSL_CONTINUE, which is reported as not converged. With a limit of 100, a
    // test met by iteration 100 ends the loop before this check is reached.
    if (i >= limit)
      break;
    i++;
    // Set before iterating, as the evaluations inside may re-run the input, which then sees the
    // number of the current iteration.
    zorvan_special(special.step_outer) = i;
    zorvan_special(special.step_inner) = 0;
    // A failed iteration also ends as not converged, and fval keeps the value of the iteration
    // before.
    if (gsl_multimin_fminimizer_iterate(s.get()) != GSL_SUCCESS)
      break;
    fval = s->fval;
    status = gsl_multimin_test_size(gsl_multimin_fminimizer_size(s.get()), study.tol.first_or(0.1));
    print_simplex_state(i, s.get(), fval);
  }
  gsl_vector_memcpy(x, s->x);
  return {status == GSL_SUCCESS, i, fval};
}

ending gradient_descent(gsl_vector *x) {
  const int n = n_unknowns();
  gsl_multimin_function_fdf function{&value, &gradient, &value_and_gradient, static_cast<std::size_t>(n), nullptr};
  std::unique_ptr<gsl_multimin_fdfminimizer, decltype(&gsl_multimin_fdfminimizer_free)> s(
      gsl_multimin_fdfminimizer_alloc(study.fdfminimizer, n), gsl_multimin_fdfminimizer_free);
  // STEP is the size of the first trial step here, a single number instead of one for each
  // unknown.
  gsl_multimin_fdfminimizer_set(s.get(), &function, x, study.step.first_or(0.01), study.tol.first_or(0.1));
  print_gradient_state(0, s.get());
  const double tolerance = study.gradtol.first_or(1e-3);
  int status = GSL_CONTINUE, i = 0, limit = 0;
  while (status == GSL_CONTINUE) {
    if (iteration_limit(&limit) != 0)
      return {false, i, s->f, true};
    if (i >= limit)
      break;
    i++;
    zorvan_special(special.step_outer) = i;
    zorvan_special(special.step_inner) = 0;
    // A line search that makes no progress may stand at the minimum
    // already: the gradient test below decides.
    const int step = gsl_multimin_fdfminimizer_iterate(s.get());
    // Tested before the step's own status is looked at. If the line search stalls with a gradient
    // norm of 5e-4, the default tolerance of 1e-3 makes that a success; at 2e-3 it is a failure.
    status = gsl_multimin_test_gradient(s->gradient, tolerance);
    print_gradient_state(i, s.get());
    if (step != GSL_SUCCESS)
      break;
  }
  gsl_vector_memcpy(x, s->x);
  return {status == GSL_SUCCESS, i, s->f};
}

}  // namespace

int zorvan_parse_minimize(void) {
  if (zorvan.min_mode != 0)
    return zorvan_push_error_message("there is already a MINIMIZE study");
  // The function comes first because its number of arguments sets how many expressions the later
  // keywords read.
  if (parse_function() != 0)
    return -1;
  if (study.function->var_argument == nullptr)
    return zorvan_push_error_message("function '%s' has no argument variables to minimise over",
                                     study.function->name.c_str());
  for (int k = 0; k < study.function->n_arguments; k++)
    study.vars.push_back(study.function->var_argument[k]);
  for (char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_keyword(token) != 0)
      return -1;
  // Chosen only after all keywords are read, so a method may be named anywhere on the line.
  if (study.fminimizer == nullptr && study.fdfminimizer == nullptr)
    study.fminimizer = gsl_multimin_fminimizer_nmsimplex2;
  if ((!study.min.empty() || !study.max.empty()) && zorvan.rank == 0)
    std::fprintf(stderr, "warning: MINIMIZE ignores MIN and MAX, the minimisers take no bounds\n");
  // Sized once here; read_point writes by index and never resizes.
  study.point.assign(study.vars.size(), 0);
  zorvan.min_mode = 1;
  return 0;
}

int zorvan_min_run(void) {
  // Raised for the first pass only. That pass runs before the guess is taken, so variables and
  // GUESS expressions can depend on what the input computes.
  zorvan_special(special.in_outer_initial) = 1;
  zorvan_special(special.step_inner) = 1;
  if (zorvan_standard_run() != 0)
    return -1;
  zorvan_special(special.in_outer_initial) = 0;

  // A MAX_ITER that is no count is refused before the minimiser starts.
  if (int limit = 0; iteration_limit(&limit) != 0)
    return -1;
  const int n = n_unknowns();
  vector_ptr x(gsl_vector_alloc(n), gsl_vector_free);
  // Without GUESS the search starts from the values the first pass left in the variables.
  for (int j = 0; j < n; j++)
    gsl_vector_set(x.get(), j, study.guess.empty() ? *study.vars[j]->value : study.guess.evaluate(j));
  const ending end = study.fminimizer != nullptr ? simplex(x.get()) : gradient_descent(x.get());
  if (end.failed)
    return -1;
  // The last point of a minimiser that stopped short is no minimum.
  if (!end.converged)
    return zorvan_push_error_message("MINIMIZE with method %s did not converge after %d iterations (last value %g)",
                                     study.fminimizer != nullptr ? study.fminimizer->name : study.fdfminimizer->name,
                                     end.iterations, end.value);

  // The variables still hold the last point tried, which need not be the best one, so the minimum
  // is written back before the final pass.
  for (int j = 0; j < n; j++)
    *study.vars[j]->value = gsl_vector_get(x.get(), j);
  // Set ahead of the last pass so that the input can tell it is the final one.
  zorvan_special(special.done_outer) = 1;
  zorvan_special(special.step_inner) += 1;
  return zorvan_standard_run();
}

// True from the moment the arguments are listed until zorvan_free_minimize empties the list.
bool zorvan_min_keeps_files_open(void) { return !study.vars.empty(); }

bool zorvan_min_holds_variable(const var_t *variable) { return zorvan_study_lists(study.vars, variable); }

void zorvan_free_minimize(void) {
  study.gradient.clear();
  study.guess.clear();
  study.step.clear();
  study.tol.clear();
  study.max_iter.clear();
  study.gradtol.clear();
  study.min.clear();
  study.max.clear();
  // Drops the pointers only; the variables themselves are not freed here.
  study.vars.clear();
}
