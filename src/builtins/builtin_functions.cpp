// The table of built-in functions and the routines without state: elementary
// and special mathematics, logic and comparison helpers, wave shapes and the
// system clock.
#include "builtin_functions.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_exp.h>
#include <gsl/gsl_sf_expint.h>
#include <gsl/gsl_sf_log.h>

// Stored order matters: lookups walk the table from the first row.
builtin_function_t builtin_function[] = {
    {"abs", 1, 1, &builtin_abs},
    {"asin", 1, 1, &builtin_asin},
    {"acos", 1, 1, &builtin_acos},
    {"atan", 1, 1, &builtin_atan},
    {"atan2", 2, 2, &builtin_atan2},
    {"ceil", 1, 1, &builtin_ceil},
    {"clock", 0, 1, &builtin_clock},
    {"cos", 1, 1, &builtin_cos},
    {"cosh", 1, 1, &builtin_cosh},
    {"d_dt", 1, 1, &builtin_d_dt},
    {"deadband", 2, 2, &builtin_deadband},
    {"equal", 2, 3, &builtin_equal},
    {"exp", 1, 1, &builtin_exp},
    {"expint1", 1, 1, &builtin_expint1},
    {"expint2", 1, 1, &builtin_expint2},
    {"expint3", 1, 1, &builtin_expint3},
    {"expintn", 2, 2, &builtin_expintn},
    {"floor", 1, 1, &builtin_floor},
    {"heaviside", 1, 2, &builtin_heaviside},
    {"if", 1, 4, &builtin_if},
    {"integral_dt", 1, 1, &builtin_integral_dt},
    {"integral_euler_dt", 1, 1, &builtin_integral_euler_dt},
    {"is_even", 1, 1, &builtin_is_even},
    {"is_in_interval", 3, 3, &builtin_is_in_interval},
    {"is_odd", 1, 1, &builtin_is_odd},
    {"lag", 2, 2, &builtin_lag},
    {"lag_bilinear", 2, 2, &builtin_lag_bilinear},
    {"lag_euler", 2, 2, &builtin_lag_euler},
    {"last", 1, 2, &builtin_last},
    {"limit", 3, 3, &builtin_limit},
    {"limit_dt", 3, 3, &builtin_limit_dt},
    {"log", 1, 1, &builtin_log},
    {"mark_max", 2, 10, &builtin_mark_max},
    {"mark_min", 2, 10, &builtin_mark_min},
    {"max", 2, 10, &builtin_max},
    {"min", 2, 10, &builtin_min},
    {"mod", 2, 2, &builtin_mod},
    {"not", 1, 2, &builtin_not},
    {"random", 2, 3, &builtin_random},
    {"random_gauss", 2, 3, &builtin_random_gauss},
    {"round", 1, 1, &builtin_round},
    {"sawtooth_wave", 1, 1, &builtin_sawtooth_wave},
    {"sgn", 1, 2, &builtin_sgn},
    {"sin", 1, 1, &builtin_sin},
    {"j0", 1, 1, &builtin_j0},
    {"sinh", 1, 1, &builtin_sinh},
    {"sqrt", 1, 1, &builtin_sqrt},
    {"square_wave", 1, 1, &builtin_square_wave},
    {"tan", 1, 1, &builtin_tan},
    {"tanh", 1, 1, &builtin_tanh},
    {"threshold_max", 2, 3, &builtin_threshold_max},
    {"threshold_min", 2, 3, &builtin_threshold_min},
    {"triangular_wave", 1, 1, &builtin_triangular_wave},
};

// Taken from the array itself, so a new row needs no second edit. It has to stay in the file that
// defines the array: the header declares the table without a size, and sizeof cannot work on that.
const int builtin_function_count = static_cast<int>(sizeof(builtin_function) / sizeof(builtin_function[0]));

// Linear search with an exact, case-sensitive match. The result points into the static table, so
// callers must not free it, and a change made through it is seen by every later lookup. A null
// name and an unknown one both give nullptr.
builtin_function_t *zorvan_get_builtin_function_ptr(const char *name) {
  if (name == nullptr)
    return nullptr;
  for (int row = 0; row < builtin_function_count; ++row)
    if (std::strcmp(builtin_function[row].name, name) == 0)
      return &builtin_function[row];
  return nullptr;
}

// The message is formatted here once and then handed on through "%s", so a percent sign in the
// finished text is not read as a conversion again. vsnprintf cuts text that is too long and still
// terminates it. Callers return the result directly, which makes 0 their value when the run goes
// on.
double builtin_domain_error(const char *format, ...) {
  char buffer[ZORVAN_ERROR_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  zorvan_push_error_message("%s", buffer);
  zorvan_nan_error();
  return 0;
}

namespace {

// Tolerance of sgn, not, equal and if when their last argument is absent.
constexpr double default_tolerance = 1e-16;

// Below this exp() underflows to a subnormal; the function gives 0 there.
constexpr double log_smallest_normal = -708.3964185322641;

// Presence decides, not value: a tolerance written as 0 is used as 0 and does not fall back to the
// default.
double tolerance_argument(factor_t *factor, int i) {
  return builtin_arg_given(factor, i) ? builtin_arg(factor, i) : default_tolerance;
}

// Distance down to the next lower integer, so the waves keep their period through negative
// arguments: 2.25 gives 0.25, and -0.25 gives -0.25 - (-1) = 0.75.
double fractional_part(double x) { return x - std::floor(x); }

// The written arguments of min, max, mark_min and mark_max; the slots that
// were not written are skipped instead of counting as zeros. Returns the
// 0-based slot of the extreme value (the earliest one on ties), or -1 when no
// slot holds an argument.
int extreme_argument(factor_t *factor, bool largest, double *extreme) {
  int found = -1;
  double best = 0;
  // The bound comes from the table row, so raising the maximum there widens this scan too. Without
  // a row nothing is scanned, and the result is -1 with an extreme of 0.
  int slots = factor->builtin_function_row != nullptr ? factor->builtin_function_row->max_arguments : 0;
  for (int i = 0; i < slots; ++i) {
    if (!builtin_arg_given(factor, i))
      continue;
    double value = builtin_arg(factor, i);
    // found < 0 accepts the first written argument whatever its value; otherwise the initial best
    // of 0 would win max(-5, -3). The strict comparisons keep the earliest slot on ties. A NaN in
    // the first written slot stays, because no comparison with it is true, while a later NaN is
    // passed over.
    if (found < 0 || (largest ? value > best : value < best)) {
      found = i;
      best = value;
    }
  }
  *extreme = best;
  return found;
}

}  // namespace

double builtin_abs(factor_t *factor) { return std::fabs(builtin_arg(factor, 0)); }

// A NaN argument does not satisfy the range test, so it reaches std::asin and comes back as NaN
// without a message. The same holds for acos.
double builtin_asin(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  if (std::fabs(x) > 1)
    return builtin_domain_error("argument greater than one to function asin");
  return std::asin(x);
}

double builtin_acos(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  if (std::fabs(x) > 1)
    return builtin_domain_error("argument greater than one to function acos");
  return std::acos(x);
}

double builtin_atan(factor_t *factor) { return std::atan(builtin_arg(factor, 0)); }

// atan2(y, x): the ordinate comes first, as in C.
double builtin_atan2(factor_t *factor) { return std::atan2(builtin_arg(factor, 0), builtin_arg(factor, 1)); }

double builtin_ceil(factor_t *factor) { return std::ceil(builtin_arg(factor, 0)); }

double builtin_clock(factor_t *factor) {
  // The monotonic clock is not moved by changes to the wall time, so differences between two
  // readings are usable as durations. Its zero point is arbitrary, and a single reading is no
  // date.
  clockid_t id = CLOCK_MONOTONIC;
  if (builtin_arg_given(factor, 0)) {
    double requested = builtin_arg(factor, 0);
    int number = 0;
    if (zorvan_truncate_to_int(requested, &number) != 0) {
      zorvan_push_error_message("clock number %g out of range", requested);
      zorvan_runtime_error();
    }
    id = static_cast<clockid_t>(number);
  }
  struct timespec now {};
  if (clock_gettime(id, &now) != 0) {
    zorvan_push_error_message("cannot read clock number %d", static_cast<int>(id));
    zorvan_runtime_error();
  }
  // Seconds and nanoseconds are joined into one double: 12 s and 500000000 ns give 12.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double builtin_cos(factor_t *factor) { return std::cos(builtin_arg(factor, 0)); }

double builtin_cosh(factor_t *factor) { return std::cosh(builtin_arg(factor, 0)); }

// The band is subtracted from the magnitude, not just cut out, so the output has no jump at the
// edges: with a band of 2, inputs 1, 2, 3 and -5 give 0, 0, 1 and -3.
double builtin_deadband(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double band = builtin_arg(factor, 1);
  if (std::fabs(x) < band)
    return 0;
  return x > 0 ? x - band : x + band;
}

// Absolute test when either value is below one in magnitude, else relative
// to the binary exponent of the larger one.
double builtin_equal(factor_t *factor) {
  double a = builtin_arg(factor, 0);
  double b = builtin_arg(factor, 1);
  double epsilon = tolerance_argument(factor, 2);
  if (std::fabs(a) < 1 || std::fabs(b) < 1)
    return std::fabs(a - b) < epsilon ? 1 : 0;
  // gsl_fcmp scales epsilon by a power of two. For equal(1000, 1001, 0.001) the larger value lies
  // below 2^10, so the allowed difference is 0.001 * 1024 = 1.024 and the two count as equal.
  return gsl_fcmp(a, b, epsilon) == 0 ? 1 : 0;
}

double builtin_exp(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  // gsl_sf_exp reports underflow through the GSL error handler, so very negative arguments are
  // answered here before they get there. Overflow at the other end is still left to GSL.
  if (x < log_smallest_normal)
    return 0;
  return gsl_sf_exp(x);
}

double builtin_expint1(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  // E1 grows without bound towards zero, so zero is caught before GSL sees it. E2 and E3 are
  // finite there (1 and 1/2) and need no such test.
  if (x == 0)
    return builtin_domain_error("zero argument to function expint1");
  return gsl_sf_expint_E1(x);
}

double builtin_expint2(factor_t *factor) { return gsl_sf_expint_E2(builtin_arg(factor, 0)); }

double builtin_expint3(factor_t *factor) { return gsl_sf_expint_En(3, builtin_arg(factor, 0)); }

double builtin_expintn(factor_t *factor) {
  double requested = builtin_arg(factor, 0);
  double x = builtin_arg(factor, 1);
  int n = 0;
  if (zorvan_round_away_to_int(requested, &n) != 0)
    return builtin_domain_error("order %g out of range in function expintn", requested);
  // Only orders 0 and 1 are singular at zero; for larger n the value is 1 / (n - 1), so expintn(3,
  // 0) is 0.5. The order must already be converted here, since the test is on the integer n.
  if ((n == 0 || n == 1) && x == 0)
    return builtin_domain_error("zero argument to function expintn of order %d", n);
  return gsl_sf_expint_En(n, x);
}

double builtin_floor(factor_t *factor) { return std::floor(builtin_arg(factor, 0)); }

// heaviside(x, e): a ramp from 0 at x = 0 to 1 at x = e; a step when e <= 0.
double builtin_heaviside(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  // With one argument written the width is 0, which makes the plain step: any positive x then
  // passes the next test and gives 1, while x = 0 gives 0.
  double width = builtin_arg(factor, 1);
  if (x <= 0)
    return 0;
  if (x >= width)
    return 1;
  // Reached by ordinary numbers only when 0 < x < width, so the divisor is positive: heaviside(1,
  // 4) is 0.25.
  return x / width;
}

// Only the branch taken is evaluated, so if(c, 1/0, 2) is 2 when c is false.
double builtin_if(factor_t *factor) {
  // Condition and tolerance are evaluated on each call, before a branch is chosen. Branches that
  // were not written default to 1 and 0, so if(c) alone turns a condition into a truth value. A
  // magnitude exactly equal to the tolerance counts as false.
  double condition = builtin_arg(factor, 0);
  double epsilon = tolerance_argument(factor, 3);
  if (std::fabs(condition) > epsilon)
    return builtin_arg_given(factor, 1) ? builtin_arg(factor, 1) : 1;
  return builtin_arg_given(factor, 2) ? builtin_arg(factor, 2) : 0;
}

// Parity is decided in double, so values beyond the int range need no
// conversion; NaN is neither even nor odd.
double builtin_is_even(factor_t *factor) {
  return std::fmod(std::round(builtin_arg(factor, 0)), 2.0) == 0 ? 1 : 0;
}

double builtin_is_odd(factor_t *factor) {
  // fmod keeps the sign of its first operand, so -3 leaves -1 and needs the fabs. Rounding comes
  // first, with halves going away from zero: 2.5 becomes 3 and is odd.
  return std::fabs(std::fmod(std::round(builtin_arg(factor, 0)), 2.0)) == 1 ? 1 : 0;
}

double builtin_is_in_interval(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double a = builtin_arg(factor, 1);
  double b = builtin_arg(factor, 2);
  // The interval is closed below and open above, so adjacent intervals share no point: 2 is in [2,
  // 3) but not in [1, 2). With a equal to b nothing is inside.
  return (a <= x && x < b) ? 1 : 0;
}

// The lower bound is tested first and wins if the bounds are reversed: limit(5, 10, 3) is 10. A
// NaN x fails both tests and is returned unchanged.
double builtin_limit(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double lower = builtin_arg(factor, 1);
  double upper = builtin_arg(factor, 2);
  if (x < lower)
    return lower;
  return upper < x ? upper : x;
}

double builtin_log(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  if (x <= 0)
    return builtin_domain_error("non-positive argument to function log");
  return gsl_sf_log(x);
}

double builtin_max(factor_t *factor) {
  double extreme = 0;
  extreme_argument(factor, true, &extreme);
  return extreme;
}

double builtin_min(factor_t *factor) {
  double extreme = 0;
  extreme_argument(factor, false, &extreme);
  return extreme;
}

double builtin_mark_max(factor_t *factor) {
  double extreme = 0;
  // Turns the 0-based slot into a 1-based position, and the -1 for no argument into 0: mark_max(3,
  // 7, 7) finds slot 1 and gives 2.
  return extreme_argument(factor, true, &extreme) + 1;
}

double builtin_mark_min(factor_t *factor) {
  double extreme = 0;
  return extreme_argument(factor, false, &extreme) + 1;
}

// The result has the sign of the divisor: mod(-1, 3) is 2.
double builtin_mod(factor_t *factor) {
  double a = builtin_arg(factor, 0);
  double b = builtin_arg(factor, 1);
  // A zero divisor gives 0 without an error, ahead of the division below.
  if (b == 0)
    return 0;
  // floor, unlike fmod, rounds the quotient downwards, and that gives the divisor's sign: mod(1,
  // -3) has the quotient -1/3, floored to -1, so 1 - (-3) * (-1) = -2.
  return a - b * std::floor(a / b);
}

double builtin_not(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  return std::fabs(x) < tolerance_argument(factor, 1) ? 1 : 0;
}

// Half away from zero, unlike the ties-to-even of subscripts.
double builtin_round(factor_t *factor) { return std::round(builtin_arg(factor, 0)); }

double builtin_sawtooth_wave(factor_t *factor) { return fractional_part(builtin_arg(factor, 0)); }

double builtin_sgn(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  // Values inside the tolerance count as zero, so rounding noise does not flip the sign. The
  // comparison is strict: a magnitude equal to the tolerance still gives 1 or -1.
  if (std::fabs(x) < tolerance_argument(factor, 1))
    return 0;
  return x > 0 ? 1 : -1;
}

double builtin_sin(factor_t *factor) { return std::sin(builtin_arg(factor, 0)); }

double builtin_j0(factor_t *factor) { return gsl_sf_bessel_J0(builtin_arg(factor, 0)); }

double builtin_sinh(factor_t *factor) { return std::sinh(builtin_arg(factor, 0)); }

double builtin_sqrt(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  if (x < 0)
    return builtin_domain_error("negative argument to function sqrt");
  return std::sqrt(x);
}

// The period is 1 in the argument, not 2 pi as for sin. The first half of each period, its start
// included, gives 1 and the second half 0: 0.25 gives 1, while 0.5 and -0.25 give 0.
double builtin_square_wave(factor_t *factor) { return fractional_part(builtin_arg(factor, 0)) < 0.5 ? 1 : 0; }

double builtin_tan(factor_t *factor) { return std::tan(builtin_arg(factor, 0)); }

double builtin_tanh(factor_t *factor) { return std::tanh(builtin_arg(factor, 0)); }

// Rises from 0 to 1 over the first half period and falls back over the second; both formulas give
// 1 at the middle, so the wave has no jump. Fractions 0.25, 0.5 and 0.75 give 0.5, 1 and 0.5.
double builtin_triangular_wave(factor_t *factor) {
  double f = fractional_part(builtin_arg(factor, 0));
  return f < 0.5 ? 2 * f : 2 * (1 - f);
}
