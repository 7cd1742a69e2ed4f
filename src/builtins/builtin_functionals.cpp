// The tables of built-in vector functions and functionals, and the
// functionals: derivative, integrals, sums and products over integers, a
// root and a minimum in a bracket. A functional's first argument is an
// expression in the dummy variable named by its second; GSL's routines see
// it as a function of one variable through zorvan_gsl_function.
//
// The dummy variable holds its own value again when a functional returns,
// so that x + integral(x, x, 0, 1) sees its own x and functionals nest.
// GSL's workspaces are made and freed within one call; the integrand's
// evaluation itself allocates nothing.
#include "builtin_functions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <gsl/gsl_deriv.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_min.h>
#include <gsl/gsl_roots.h>

namespace {

builtin_vectorfunction_t builtin_vectorfunction[] = {
    {"vecdot", 2, 2, &builtin_vecdot},           {"vecnorm", 1, 1, &builtin_vecnorm},
    {"vecsize", 1, 1, &builtin_vecsize},         {"vecmin", 1, 1, &builtin_vecmin},
    {"vecmax", 1, 1, &builtin_vecmax},           {"vecminindex", 1, 1, &builtin_vecminindex},
    {"vecmaxindex", 1, 1, &builtin_vecmaxindex}, {"vecsum", 1, 1, &builtin_vecsum},
};

builtin_functional_t builtin_functional[] = {
    {"derivative", 3, 5, &builtin_derivative},         {"integral", 4, 7, &builtin_integral},
    {"gauss_kronrod", 4, 5, &builtin_gauss_kronrod},   {"gauss_legendre", 4, 5, &builtin_gauss_legendre},
    {"prod", 4, 4, &builtin_prod},                     {"sum", 4, 4, &builtin_sum},
    {"root", 4, 7, &builtin_root},                     {"func_min", 4, 8, &builtin_func_min},
};

template <typename Row, std::size_t N>
Row *find_row(Row (&table)[N], const char *name) {
  if (name == nullptr)
    return nullptr;
  for (Row &row : table)
    if (std::strcmp(row.name, name) == 0)
      return &row;
  return nullptr;
}

// Step, tolerances and sizes that a written 0 (or nothing) leaves to these.
constexpr double default_step = 0x1p-10;
constexpr double default_epsrel = 0x1p-10;
constexpr double default_epsabs = 0x1p-10;
constexpr double integral_epsabs = 1e-8;
constexpr int default_subintervals = 1024;
constexpr int default_rule_key = GSL_INTEG_GAUSS31;
constexpr int default_legendre_points = 12;
constexpr int max_iterations = 1024;
constexpr double default_infinite = 0x1p50;
// The finest sampling that looks for a point below both ends of a minimum's
// bracket: 2^10 subintervals.
constexpr int finest_sampling = 1024;

struct functional_params_t {
  factor_t *factor;
  var_t *dummy;
};

// Puts the dummy variable back on every way out of a functional.
class dummy_restorer {
 public:
  explicit dummy_restorer(var_t *dummy) : dummy_(dummy), saved_(*dummy->value) {}
  ~dummy_restorer() { *dummy_->value = saved_; }
  dummy_restorer(const dummy_restorer &) = delete;
  dummy_restorer &operator=(const dummy_restorer &) = delete;

 private:
  var_t *dummy_;
  double saved_;
};

// Switches GSL's error handler off while a minimiser is set on a bracket
// (a bracket GSL refuses is reported here, in the program's words; setting
// it with known values evaluates nothing, so no other error can be hidden)
// and puts the previous handler back on every way out.
class gsl_handler_off {
 public:
  gsl_handler_off() : previous_(gsl_set_error_handler_off()) {}
  ~gsl_handler_off() { restore(); }
  gsl_handler_off(const gsl_handler_off &) = delete;
  gsl_handler_off &operator=(const gsl_handler_off &) = delete;
  void restore() {
    if (!restored_)
      gsl_set_error_handler(previous_);
    restored_ = true;
  }

 private:
  gsl_error_handler_t *previous_;
  bool restored_ = false;
};

struct workspace_free {
  void operator()(gsl_integration_workspace *w) const { gsl_integration_workspace_free(w); }
  void operator()(gsl_integration_glfixed_table *t) const { gsl_integration_glfixed_table_free(t); }
  void operator()(gsl_root_fsolver *s) const { gsl_root_fsolver_free(s); }
  void operator()(gsl_min_fminimizer *s) const { gsl_min_fminimizer_free(s); }
};
template <typename T>
using gsl_owner = std::unique_ptr<T, workspace_free>;

const char *name_of(const factor_t *factor) { return factor->builtin_functional_row->name; }

// A bad argument of the functional: fatal, naming the functional.
[[noreturn]] void fatal(const factor_t *factor, const char *format, const char *what, double value) {
  char text[ZORVAN_ERROR_MESSAGE_SIZE];
  std::snprintf(text, sizeof(text), format, what, value);
  zorvan_push_error_message("%s: %s", name_of(factor), text);
  zorvan_runtime_error();
}

double or_default(double value, double fallback) { return value == 0 ? fallback : value; }

// An integer argument (rounded half away from zero); one that is no int is
// fatal.
int integer_argument(factor_t *factor, int i, const char *what) {
  const double value = builtin_arg(factor, i);
  int result = 0;
  if (zorvan_round_away_to_int(value, &result) != 0)
    fatal(factor, "%s must be an integer, not %g", what, value);
  return result;
}

// A count argument: 0 (or not written) gives the default, a negative one is
// fatal.
int count_argument(factor_t *factor, int i, const char *what, int fallback) {
  const int count = integer_argument(factor, i, what);
  if (count < 0)
    fatal(factor, "%s must be positive, not %g", what, count);
  return count == 0 ? fallback : count;
}

gsl_function as_gsl_function(functional_params_t *params) {
  gsl_function f;
  f.function = &zorvan_gsl_function;
  f.params = params;
  return f;
}

// One call of a functional: the dummy restored on return, the integrand as
// a GSL function, and the third and fourth arguments (bounds, or a point
// and a step).
struct integrand_call {
  dummy_restorer restore;
  functional_params_t params;
  gsl_function f;
  double a, b;

  integrand_call(factor_t *factor, var_t *dummy)
      : restore(dummy), params{factor, dummy}, f(as_gsl_function(&params)), a(builtin_arg(factor, 2)),
        b(builtin_arg(factor, 3)) {}
  integrand_call(const integrand_call &) = delete;
  integrand_call &operator=(const integrand_call &) = delete;
};

// method 0, 1 or 2 picks one of three GSL types; any other number has none.
template <typename Type>
const Type *method_type(factor_t *factor, int i, const Type *const (&types)[3]) {
  const int method = integer_argument(factor, i, "method");
  if (method < 0 || method > 2)
    fatal(factor, "%s must be 0, 1 or 2, not %g", "method", method);
  return types[method];
}

double sum_or_product(factor_t *factor, var_t *dummy, bool product) {
  dummy_restorer restore(dummy);
  int first = 0, last = 0;
  const double from = builtin_arg(factor, 2), to = builtin_arg(factor, 3);
  // The bounds are counted in int: an infinite one, or one as large as
  // `infinite`, is no count of terms to add.
  for (double bound : {from, to}) {
    if (!std::isfinite(bound))
      fatal(factor, "%s must be finite, not %g", "bounds", bound);
    int rounded = 0;
    if (zorvan_round_away_to_int(bound, &rounded) != 0)
      fatal(factor, "%s must lie within -2147483648 and 2147483647, not %.16g", "bounds", bound);
  }
  zorvan_round_away_to_int(from, &first);
  zorvan_round_away_to_int(to, &last);
  double result = product ? 1 : 0;
  for (long long i = first; i <= last; i++) {
    *dummy->value = static_cast<double>(i);
    const double value = zorvan_evaluate_expression(&factor->arg[0]);
    result = product ? result * value : result + value;
  }
  return result;
}

// The bracket of a minimum of f in [a, b] (values fa, fb): the midpoint
// when it lies below both ends, else the lowest sample that lies below its
// two neighbours on ever finer even samplings. Returns false when no
// sampling finds one (the minimum is at an end, or f is flat).
struct minimum_bracket {
  double x[3];  // minimum, lower, upper
  double f[3];
};

bool find_minimum_bracket(functional_params_t *params, double a, double b, double fa, double fb,
                          minimum_bracket *found) {
  const double middle = 0.5 * (a + b);
  const double fm = zorvan_gsl_function(middle, params);
  if (fm < fa && fm < fb) {
    *found = {{middle, a, b}, {fm, fa, fb}};
    return true;
  }
  for (int n = 4; n <= finest_sampling; n *= 2) {
    const double h = (b - a) / n;
    bool any = false;
    double x_before = a, f_before = fa;
    double x_here = a + h, f_here = zorvan_gsl_function(x_here, params);
    for (int k = 1; k < n; k++) {
      const double x_after = k + 1 == n ? b : a + (k + 1) * h;
      const double f_after = k + 1 == n ? fb : zorvan_gsl_function(x_after, params);
      if (f_here < f_before && f_here < f_after && (!any || f_here < found->f[0])) {
        *found = {{x_here, x_before, x_after}, {f_here, f_before, f_after}};
        any = true;
      }
      x_before = x_here;
      f_before = f_here;
      x_here = x_after;
      f_here = f_after;
    }
    if (any)
      return true;
  }
  return false;
}

// What root and func_min share: the dummy restored on return, the
// integrand as a GSL function, the bracket in increasing order with the
// values at its ends, the tolerance, the method and nocheck.
template <typename Type>
struct bracketed_search : integrand_call {
  double fa = 0, fb = 0, epsabs = 0;
  const Type *type = nullptr;
  bool nocheck = false;
  factor_t *factor;

  bracketed_search(factor_t *factor_, var_t *dummy, const Type *const (&types)[3])
      : integrand_call(factor_, dummy), factor(factor_) {
    if (a > b)
      std::swap(a, b);
    epsabs = or_default(builtin_arg(factor, 4), default_epsabs);
    type = method_type(factor, 5, types);
    nocheck = builtin_arg(factor, 6) != 0;
    fa = zorvan_gsl_function(a, &params);
    fb = zorvan_gsl_function(b, &params);
  }
  bracketed_search(const bracketed_search &) = delete;
  bracketed_search &operator=(const bracketed_search &) = delete;
};

// One step of each iteration and what it leaves: estimate and bracket.
struct root_steps {
  static constexpr const char *what = "root";
  static int iterate(gsl_root_fsolver *s) { return gsl_root_fsolver_iterate(s); }
  static double estimate(gsl_root_fsolver *s) { return gsl_root_fsolver_root(s); }
  static double lower(gsl_root_fsolver *s) { return gsl_root_fsolver_x_lower(s); }
  static double upper(gsl_root_fsolver *s) { return gsl_root_fsolver_x_upper(s); }
  static int test(double lower, double upper, double eps) { return gsl_root_test_interval(lower, upper, eps, eps); }
};

struct minimum_steps {
  static constexpr const char *what = "minimum";
  static int iterate(gsl_min_fminimizer *s) { return gsl_min_fminimizer_iterate(s); }
  static double estimate(gsl_min_fminimizer *s) { return gsl_min_fminimizer_x_minimum(s); }
  static double lower(gsl_min_fminimizer *s) { return gsl_min_fminimizer_x_lower(s); }
  static double upper(gsl_min_fminimizer *s) { return gsl_min_fminimizer_x_upper(s); }
  static int test(double lower, double upper, double eps) { return gsl_min_test_interval(lower, upper, eps, eps); }
};

// Steps until the bracket is within epsabs (absolute and relative) or the
// iterations run out; an estimate that did not converge is a failure under
// the GSL policy, and is what a policy that continues gets.
template <typename Steps, typename Solver, typename Search>
double iterate_to_convergence(Solver *solver, const Search &search, double estimate, double lower, double upper) {
  for (int k = 0; k < max_iterations; k++) {
    if (Steps::iterate(solver) != GSL_SUCCESS)
      break;
    estimate = Steps::estimate(solver);
    lower = Steps::lower(solver);
    upper = Steps::upper(solver);
    if (Steps::test(lower, upper, search.epsabs) == GSL_SUCCESS)
      return estimate;
  }
  const char *text = search.factor->arg[0].string;
  zorvan_gsl_policy_error("%s of '%s' did not converge, last estimate %.15g in [%.15g, %.15g]", Steps::what,
                          text != nullptr ? text : "", estimate, lower, upper);
  return estimate;
}

}  // namespace

builtin_vectorfunction_t *zorvan_get_builtin_vectorfunction_ptr(const char *name) {
  return find_row(builtin_vectorfunction, name);
}

builtin_functional_t *zorvan_get_builtin_functional_ptr(const char *name) {
  return find_row(builtin_functional, name);
}

double zorvan_gsl_function(double x, void *parameters) {
  auto *params = static_cast<functional_params_t *>(parameters);
  *params->dummy->value = x;
  const double y = zorvan_evaluate_expression(&params->factor->arg[0]);
  if (!std::isfinite(y)) {
    const std::size_t depth = zorvan_error_depth();
    zorvan_push_error_message("function value is not finite at %s = %g", params->dummy->name.c_str(), x);
    zorvan_nan_error();
    zorvan_restore_error_depth(depth);
  }
  return y;
}

double builtin_derivative(factor_t *factor, var_t *dummy) {
  integrand_call call(factor, dummy);
  const double at = call.a, step = or_default(call.b, default_step);
  const double side = builtin_arg(factor, 4);
  double result = 0, error = 0;
  if (side == 0)
    gsl_deriv_central(&call.f, at, step, &result, &error);
  else if (side > 0)
    gsl_deriv_forward(&call.f, at, step, &result, &error);
  else
    gsl_deriv_backward(&call.f, at, step, &result, &error);
  return result;
}

double builtin_integral(factor_t *factor, var_t *dummy) {
  integrand_call call(factor, dummy);
  gsl_function *f = &call.f;
  const double a = call.a, b = call.b;
  const double epsrel = or_default(builtin_arg(factor, 4), default_epsrel);
  const int key = count_argument(factor, 5, "key", default_rule_key);
  const int subintervals = count_argument(factor, 6, "number of subintervals", default_subintervals);
  gsl_owner<gsl_integration_workspace> workspace(gsl_integration_workspace_alloc(subintervals));
  if (workspace == nullptr)
    zorvan_out_of_memory("integration workspace of %d subintervals", subintervals);

  // The rules of the half lines and of the whole line integrate upwards:
  // bounds written from above to below give minus the integral the other
  // way, so an infinite bound is recognised on either side.
  const bool downwards = a > b;
  const double lower = downwards ? b : a, upper = downwards ? a : b;
  const double beyond = 0.9 * builtin_special_value(zorvan.special_vars.infinite, default_infinite);
  const bool from_minus_infinity = lower < -beyond, to_infinity = upper > beyond;
  double result = 0, error = 0;
  if (!from_minus_infinity && !to_infinity) {
    gsl_integration_qag(f, a, b, integral_epsabs, epsrel, subintervals, key, workspace.get(), &result, &error);
    return result;
  }
  if (from_minus_infinity && to_infinity)
    gsl_integration_qagi(f, integral_epsabs, epsrel, subintervals, workspace.get(), &result, &error);
  else if (from_minus_infinity)
    gsl_integration_qagil(f, upper, integral_epsabs, epsrel, subintervals, workspace.get(), &result, &error);
  else
    gsl_integration_qagiu(f, lower, integral_epsabs, epsrel, subintervals, workspace.get(), &result, &error);
  return downwards ? -result : result;
}

double builtin_gauss_kronrod(factor_t *factor, var_t *dummy) {
  integrand_call call(factor, dummy);
  gsl_function *f = &call.f;
  const double a = call.a, b = call.b;
  const double epsrel = or_default(builtin_arg(factor, 4), default_epsrel);
  double result = 0, error = 0;
  std::size_t evaluations = 0;
  gsl_integration_qng(f, a, b, 0, epsrel, &result, &error, &evaluations);
  return result;
}

double builtin_gauss_legendre(factor_t *factor, var_t *dummy) {
  integrand_call call(factor, dummy);
  gsl_function *f = &call.f;
  const double a = call.a, b = call.b;
  const int points = count_argument(factor, 4, "number of points", default_legendre_points);
  gsl_owner<gsl_integration_glfixed_table> table(gsl_integration_glfixed_table_alloc(points));
  if (table == nullptr)
    zorvan_out_of_memory("Gauss-Legendre table of %d points", points);
  return gsl_integration_glfixed(f, a, b, table.get());
}

double builtin_sum(factor_t *factor, var_t *dummy) { return sum_or_product(factor, dummy, false); }

double builtin_prod(factor_t *factor, var_t *dummy) { return sum_or_product(factor, dummy, true); }

double builtin_root(factor_t *factor, var_t *dummy) {
  static const gsl_root_fsolver_type *const types[3] = {gsl_root_fsolver_brent, gsl_root_fsolver_falsepos,
                                                        gsl_root_fsolver_bisection};
  bracketed_search<gsl_root_fsolver_type> search(factor, dummy, types);
  const double a = search.a, b = search.b, fa = search.fa, fb = search.fb;
  if (!std::isfinite(fa) || !std::isfinite(fb)) {
    zorvan_gsl_policy_error("%s: the function is not finite at an end of the range, f(%g) = %g and f(%g) = %g",
                            name_of(factor), a, fa, b, fb);
    return std::nan("");
  }
  if (fa == 0)
    return a;
  if (fb == 0)
    return b;
  if ((fa < 0) == (fb < 0)) {
    if (search.nocheck)
      return 0;
    zorvan_gsl_policy_error("range does not contain a root, f(%g) = %g and f(%g) = %g", a, fa, b, fb);
    return std::nan("");
  }

  gsl_owner<gsl_root_fsolver> solver(gsl_root_fsolver_alloc(search.type));
  if (solver == nullptr)
    zorvan_out_of_memory("root solver");
  // The ends are known to straddle zero, so GSL has nothing to refuse
  // here; its handler stays in force because setting the solver evaluates
  // f again, and an error inside f (a functional within it) must not go
  // unreported.
  if (gsl_root_fsolver_set(solver.get(), &search.f, a, b) != GSL_SUCCESS) {
    zorvan_gsl_policy_error("cannot start the root solver on [%g, %g]", a, b);
    return std::nan("");
  }
  return iterate_to_convergence<root_steps>(solver.get(), search, 0.5 * (a + b), a, b);
}

double builtin_func_min(factor_t *factor, var_t *dummy) {
  static const gsl_min_fminimizer_type *const types[3] = {gsl_min_fminimizer_quad_golden, gsl_min_fminimizer_brent,
                                                          gsl_min_fminimizer_goldensection};
  bracketed_search<gsl_min_fminimizer_type> search(factor, dummy, types);
  const double a = search.a, b = search.b, fa = search.fa, fb = search.fb;
  minimum_bracket start{};
  if (!find_minimum_bracket(&search.params, a, b, fa, fb, &start)) {
    // Nothing between the ends lies lower than them: the smallest value is
    // at an end, which is a minimum only when no check was asked for.
    if (search.nocheck)
      return fa < fb ? a : b;
    zorvan_gsl_policy_error("range does not contain a minimum, f(%g) = %g and f(%g) = %g and no point between is "
                            "lower",
                            a, fa, b, fb);
    return std::nan("");
  }

  gsl_owner<gsl_min_fminimizer> minimizer(gsl_min_fminimizer_alloc(search.type));
  if (minimizer == nullptr)
    zorvan_out_of_memory("minimizer");
  {
    gsl_handler_off quiet;
    if (gsl_min_fminimizer_set_with_values(minimizer.get(), &search.f, start.x[0], start.f[0], start.x[1],
                                           start.f[1], start.x[2], start.f[2]) != GSL_SUCCESS) {
      quiet.restore();
      zorvan_gsl_policy_error("cannot start the minimizer on [%g, %g]", start.x[1], start.x[2]);
      return std::nan("");
    }
  }
  return iterate_to_convergence<minimum_steps>(minimizer.get(), search, start.x[0], start.x[1], start.x[2]);
}
