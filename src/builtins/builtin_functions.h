// Built-in functions of the expression language: the routines behind the
// table `builtin_function` and the small helpers they share. Each routine
// receives its factor and evaluates the arguments it needs itself.
#pragma once

#include "zorvan_internal.h"

// Argument i of the factor, evaluated (an argument not written gives 0).
inline double builtin_arg(factor_t *factor, int i) { return zorvan_evaluate_expression(&factor->arg[i]); }

// Whether argument i was written (an unwritten one has no factors).
inline bool builtin_arg_given(const factor_t *factor, int i) { return factor->arg[i].n_factors != 0; }

// Value of a special variable, or the fallback while it is not defined yet.
inline double builtin_special_value(const var_t *variable, double fallback) {
  return variable != nullptr ? *variable->value : fallback;
}

// A domain error (square root of a negative number, zero time step, ...):
// pushes the formatted message, applies the NaN policy and, when the policy
// lets the run continue, gives the value 0 that the function returns.
double builtin_domain_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Plain mathematics.
double builtin_abs(factor_t *factor);
double builtin_asin(factor_t *factor);
double builtin_acos(factor_t *factor);
double builtin_atan(factor_t *factor);
double builtin_atan2(factor_t *factor);
double builtin_ceil(factor_t *factor);
double builtin_clock(factor_t *factor);
double builtin_cos(factor_t *factor);
double builtin_cosh(factor_t *factor);
double builtin_deadband(factor_t *factor);
double builtin_equal(factor_t *factor);
double builtin_exp(factor_t *factor);
double builtin_expint1(factor_t *factor);
double builtin_expint2(factor_t *factor);
double builtin_expint3(factor_t *factor);
double builtin_expintn(factor_t *factor);
double builtin_floor(factor_t *factor);
double builtin_heaviside(factor_t *factor);
double builtin_if(factor_t *factor);
double builtin_is_even(factor_t *factor);
double builtin_is_in_interval(factor_t *factor);
double builtin_is_odd(factor_t *factor);
double builtin_limit(factor_t *factor);
double builtin_log(factor_t *factor);
double builtin_mark_max(factor_t *factor);
double builtin_mark_min(factor_t *factor);
double builtin_max(factor_t *factor);
double builtin_min(factor_t *factor);
double builtin_mod(factor_t *factor);
double builtin_not(factor_t *factor);
double builtin_round(factor_t *factor);
double builtin_sawtooth_wave(factor_t *factor);
double builtin_sgn(factor_t *factor);
double builtin_sin(factor_t *factor);
double builtin_j0(factor_t *factor);
double builtin_sinh(factor_t *factor);
double builtin_sqrt(factor_t *factor);
double builtin_square_wave(factor_t *factor);
double builtin_tan(factor_t *factor);
double builtin_tanh(factor_t *factor);
double builtin_triangular_wave(factor_t *factor);

// Functions with per-occurrence state (builtin_functions_time.cpp).
double builtin_d_dt(factor_t *factor);
double builtin_integral_dt(factor_t *factor);
double builtin_integral_euler_dt(factor_t *factor);
double builtin_lag(factor_t *factor);
double builtin_lag_bilinear(factor_t *factor);
double builtin_lag_euler(factor_t *factor);
double builtin_last(factor_t *factor);
double builtin_limit_dt(factor_t *factor);
double builtin_random(factor_t *factor);
double builtin_random_gauss(factor_t *factor);
double builtin_threshold_max(factor_t *factor);
double builtin_threshold_min(factor_t *factor);

// Vector functions (builtin_vectorfunctions.cpp).
double builtin_vecdot(vector_t **vectors);
double builtin_vecnorm(vector_t **vectors);
double builtin_vecsize(vector_t **vectors);
double builtin_vecmin(vector_t **vectors);
double builtin_vecmax(vector_t **vectors);
double builtin_vecminindex(vector_t **vectors);
double builtin_vecmaxindex(vector_t **vectors);
double builtin_vecsum(vector_t **vectors);

// Functionals (builtin_functionals.cpp): the factor holds the integrand and
// the numeric arguments, dummy is the variable named by the second one.
double builtin_derivative(factor_t *factor, var_t *dummy);
double builtin_integral(factor_t *factor, var_t *dummy);
double builtin_gauss_kronrod(factor_t *factor, var_t *dummy);
double builtin_gauss_legendre(factor_t *factor, var_t *dummy);
double builtin_prod(factor_t *factor, var_t *dummy);
double builtin_sum(factor_t *factor, var_t *dummy);
double builtin_root(factor_t *factor, var_t *dummy);
double builtin_func_min(factor_t *factor, var_t *dummy);
// The function of one variable handed to GSL (parameters: a
// functional_params_t): the integrand at x, with the dummy set to x; a value
// that is not finite goes through the NaN policy.
double zorvan_gsl_function(double x, void *parameters);

// The table itself, in its stored order.
extern builtin_function_t builtin_function[];
extern const int builtin_function_count;
