// Built-in functions with per-occurrence state: delays, derivatives and
// integrals in time, first-order lags, rate limits, hysteresis switches and
// random numbers. Each occurrence keeps its state in its factor (aux).
//
// Step detection: a time-stepping function records the transient step in
// which it last advanced. It advances on its first evaluation in a step with
// a different number and reuses its state on later evaluations in the same
// step. During static steps it stays at rest (its stored inputs equal the
// current input, integrals are zero), so the transient starts from the
// static solution.
//
// The state is not freed when a run ends: a study may evaluate the last
// step again, and the state must still be there. Instead the state records
// the run it was made in, and a new run puts it back to its initial state.
#include "builtin_functions.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <new>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

namespace {

// Time constants of the lags below this give the input itself.
constexpr double smallest_time_constant = 0x1p-50;

// 2^64: seeds are unsigned 64-bit integers below this.
constexpr double seed_limit = 18446744073709551616.0;

// Value of dt while the special variable is not defined yet.
constexpr double default_dt = 1.0 / 16.0;

struct builtin_state_t {
  int run_number = 0;
  // Step in which the state last advanced (a whole number), and for last()
  // whether that step was a static one.
  double step = 0;
  bool step_was_static = false;
  double value[4] = {0, 0, 0, 0};
  gsl_rng *rng = nullptr;

  builtin_state_t() = default;
  builtin_state_t(const builtin_state_t &) = delete;
  builtin_state_t &operator=(const builtin_state_t &) = delete;
  ~builtin_state_t() {
    if (rng != nullptr)
      gsl_rng_free(rng);
  }
};

// The factor's state, made on first use. `fresh` tells the caller to
// initialise it: it was just made, or it was made in an earlier run.
builtin_state_t *acquire_state(factor_t *factor, bool *fresh) {
  auto *state = static_cast<builtin_state_t *>(factor->aux);
  if (state == nullptr) {
    state = new (std::nothrow) builtin_state_t;
    if (state == nullptr) {
      zorvan_push_error_message("out of memory for the state of function '%s'",
                                factor->builtin_function_row != nullptr ? factor->builtin_function_row->name : "");
      zorvan_runtime_error();
    }
    factor->aux = state;
    state->run_number = zorvan.run_number;
    *fresh = true;
    return state;
  }
  *fresh = state->run_number != zorvan.run_number;
  state->run_number = zorvan.run_number;
  return state;
}

// What a time-stepping function does with one evaluation: put its state at
// rest with the current input, advance it to a new transient step, or both
// (a state made during a transient step advances at once).
struct time_step_t {
  bool rest = false;
  bool advance = false;
  double dt = 0;
};

time_step_t begin_time_step(factor_t *factor, builtin_state_t **state_out) {
  const zorvan_special_vars_t &special = zorvan.special_vars;
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  bool in_static = builtin_special_value(special.in_static, 0) != 0;
  double step = builtin_special_value(special.step_transient, 0);

  time_step_t action;
  action.dt = builtin_special_value(special.dt, default_dt);
  if (fresh || in_static) {
    action.rest = true;
    state->step = 0;
  }
  if (!in_static && step != state->step) {
    action.advance = true;
    state->step = step;
  }
  *state_out = state;
  return action;
}

double zero_dt_error(const char *function) {
  return builtin_domain_error("time step dt is zero in function %s", function);
}

gsl_rng *make_generator(factor_t *factor, builtin_state_t *state, const char *function) {
  unsigned long seed = 0;
  if (builtin_arg_given(factor, 2)) {
    double requested = builtin_arg(factor, 2);
    // Checked in double: a NaN, a negative seed or one of 2^64 and above has
    // no unsigned 64-bit value.
    if (!(requested >= 0 && requested < seed_limit)) {
      zorvan_push_error_message("seed %g out of range in function %s", requested, function);
      zorvan_runtime_error();
    }
    seed = static_cast<unsigned long>(requested);
  } else {
    // The state's address tells apart two occurrences started in the same
    // second.
    seed = static_cast<unsigned long>(std::time(nullptr)) + static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(state));
  }
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_knuthran2002);
  if (rng == nullptr) {
    zorvan_push_error_message("cannot make the random number generator of function %s", function);
    zorvan_runtime_error();
  }
  gsl_rng_set(rng, seed);
  return rng;
}

}  // namespace

void zorvan_builtin_free_state(factor_t *factor) {
  if (factor == nullptr || (factor->type & ZORVAN_FACTOR_KIND_MASK) != ZORVAN_FACTOR_BUILTIN_FUNCTION)
    return;
  delete static_cast<builtin_state_t *>(factor->aux);
  factor->aux = nullptr;
}

namespace {

// The input of the previous step and of this one, as d_dt and limit_dt
// track them: v[0] previous, v[1] current.
double *track_input(factor_t *factor, double x, time_step_t *step) {
  builtin_state_t *state = nullptr;
  *step = begin_time_step(factor, &state);
  double *v = state->value;
  if (step->rest)
    v[0] = v[1] = x;
  if (step->advance) {
    v[0] = v[1];
    v[1] = x;
  }
  return v;
}

}  // namespace

// State: previous input, current input.
double builtin_d_dt(factor_t *factor) {
  time_step_t step;
  double *v = track_input(factor, builtin_arg(factor, 0), &step);
  if (step.dt == 0)
    return zero_dt_error("d_dt");
  return (v[1] - v[0]) / step.dt;
}

// Trapezoid rule. State: previous input, current input, integral.
double builtin_integral_dt(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  builtin_state_t *state = nullptr;
  time_step_t step = begin_time_step(factor, &state);
  double *v = state->value;
  if (step.rest) {
    v[0] = v[1] = x;
    v[2] = 0;
  }
  if (step.advance) {
    v[0] = v[1];
    v[1] = x;
    v[2] += 0.5 * (v[0] + v[1]) * step.dt;
  }
  return v[2];
}

// Forward rectangle rule with the current input. State: integral.
double builtin_integral_euler_dt(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  builtin_state_t *state = nullptr;
  time_step_t step = begin_time_step(factor, &state);
  double *v = state->value;
  if (step.rest)
    v[0] = 0;
  if (step.advance)
    v[0] += x * step.dt;
  return v[0];
}

// First-order lag, exact for an input held constant over the step:
// y <- x - (x - y) exp(-dt / tau). State: previous output, output.
double builtin_lag(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double tau = builtin_arg(factor, 1);
  builtin_state_t *state = nullptr;
  time_step_t step = begin_time_step(factor, &state);
  double *v = state->value;
  if (step.rest)
    v[0] = v[1] = x;
  if (step.advance)
    v[0] = v[1];
  if (tau < smallest_time_constant) {
    v[1] = x;
    return x;
  }
  if (step.advance)
    v[1] = x - (x - v[1]) * std::exp(-step.dt / tau);
  return v[1];
}

namespace {

// Shared by lag_euler and lag_bilinear. State: the input before the last
// one, the last input, previous output, output. Returns true when the caller
// must compute the new output from the old one (v[3]) and the previous input
// (*previous_input); false when the output is already decided.
bool begin_discrete_lag(factor_t *factor, double x, double tau, builtin_state_t **state_out, double *previous_input,
                        double *dt) {
  builtin_state_t *state = nullptr;
  time_step_t step = begin_time_step(factor, &state);
  double *v = state->value;
  *state_out = state;
  *dt = step.dt;
  if (step.rest)
    v[0] = v[1] = v[2] = v[3] = x;
  if (step.advance) {
    *previous_input = v[1];
    v[0] = v[1];
    v[1] = x;
    v[2] = v[3];
  }
  // A vanishing time constant would divide by zero: the lag then passes its
  // input through, as lag() does.
  if (tau < smallest_time_constant) {
    v[3] = x;
    return false;
  }
  return step.advance;
}

}  // namespace

// Explicit Euler: y <- y + (dt / tau) (x - y).
double builtin_lag_euler(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double tau = builtin_arg(factor, 1);
  builtin_state_t *state = nullptr;
  double previous_input = 0;
  double dt = 0;
  if (begin_discrete_lag(factor, x, tau, &state, &previous_input, &dt))
    state->value[3] += dt / tau * (x - state->value[3]);
  return state->value[3];
}

// Bilinear (Tustin) discretisation, h = dt / (2 tau):
// y <- ((x + x_prev) h + (1 - h) y) / (1 + h).
double builtin_lag_bilinear(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double tau = builtin_arg(factor, 1);
  builtin_state_t *state = nullptr;
  double previous_input = 0;
  double dt = 0;
  if (begin_discrete_lag(factor, x, tau, &state, &previous_input, &dt)) {
    double h = dt / (2 * tau);
    double &y = state->value[3];
    y = ((x + previous_input) * h + (1 - h) * y) / (1 + h);
  }
  return state->value[3];
}

// The value of x in the previous step (static or transient), or x itself
// when p is non-zero. Unlike the time-stepping functions it also advances
// from one static step to the next. State: previous value, current value.
double builtin_last(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  const zorvan_special_vars_t &special = zorvan.special_vars;
  bool in_static = builtin_special_value(special.in_static, 0) != 0;
  double step = in_static ? builtin_special_value(special.step_static, 0)
                          : builtin_special_value(special.step_transient, 0);
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  double *v = state->value;
  if (fresh) {
    v[0] = v[1] = x;
  } else if (step != state->step || in_static != state->step_was_static) {
    // Static step n and transient step n are different steps.
    v[0] = v[1];
    v[1] = x;
  }
  state->step = step;
  state->step_was_static = in_static;
  double p = builtin_arg(factor, 1);
  return p == 0 ? v[0] : x;
}

// Rate limiter: the input may change by at most b dt and at least a dt per
// step. The history kept is that of the unlimited input. State: previous
// input, current input.
double builtin_limit_dt(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double lowest_rate = builtin_arg(factor, 1);
  double highest_rate = builtin_arg(factor, 2);
  time_step_t step;
  double *v = track_input(factor, x, &step);
  if (step.dt == 0)
    return zero_dt_error("limit_dt");
  double rate = (v[1] - v[0]) / step.dt;
  if (rate < lowest_rate)
    return v[0] + lowest_rate * step.dt;
  if (rate > highest_rate)
    return v[0] + highest_rate * step.dt;
  return v[1];
}

// Hysteresis switch: on above th, off below th - h. State: the switch.
double builtin_threshold_max(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double threshold = builtin_arg(factor, 1);
  double hysteresis = builtin_arg(factor, 2);
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  double &on = state->value[0];
  if (fresh)
    on = x > threshold ? 1 : 0;
  if (x > threshold)
    on = 1;
  else if (x < threshold - hysteresis)
    on = 0;
  return on;
}

// Mirror image: on below th, off above th + h.
double builtin_threshold_min(factor_t *factor) {
  double x = builtin_arg(factor, 0);
  double threshold = builtin_arg(factor, 1);
  double hysteresis = builtin_arg(factor, 2);
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  double &on = state->value[0];
  if (fresh)
    on = x < threshold ? 1 : 0;
  if (x < threshold)
    on = 1;
  else if (x > threshold + hysteresis)
    on = 0;
  return on;
}

// Uniform in [a, b). Every run starts a new generator, so a fixed seed gives
// the same sequence in every run.
double builtin_random(factor_t *factor) {
  double a = builtin_arg(factor, 0);
  double b = builtin_arg(factor, 1);
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  if (fresh && state->rng != nullptr) {
    gsl_rng_free(state->rng);
    state->rng = nullptr;
  }
  if (state->rng == nullptr)
    state->rng = make_generator(factor, state, "random");
  return a + (b - a) * gsl_rng_uniform(state->rng);
}

// mean + a Gaussian deviate of standard deviation sigma. Its generator lives
// as long as the expression, so the sequence goes on across the runs of a
// study.
double builtin_random_gauss(factor_t *factor) {
  double mean = builtin_arg(factor, 0);
  double sigma = builtin_arg(factor, 1);
  bool fresh = false;
  builtin_state_t *state = acquire_state(factor, &fresh);
  if (state->rng == nullptr)
    state->rng = make_generator(factor, state, "random_gauss");
  return mean + gsl_ran_gaussian(state->rng, sigma);
}
