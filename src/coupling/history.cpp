// HISTORY: the value of a variable at every step, kept as a point-wise
// function of time, so that expressions can read past values (x_h(t - d)).
//
// The abscissas are laid out so that they increase over the whole
// capacity: five points far in the past hold the variable's initial value
// (a delay that reaches before the start reads it), then the recorded
// times, then far-future slots holding 0 at times of the order of
// `infinite`, so that past the last step the function holds the last
// value. The capacity starts small and doubles when full; it never depends
// on end_time / dt, which may be huge.
#include "zorvan_internal.h"
#include "owned_instruction.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int past_points = 5;
constexpr std::size_t first_capacity = 32;
constexpr double past_times[past_points] = {-1.0, -0.8, -0.6, -0.4, -0.2};

struct history_t {
  var_t *variable = nullptr;
  function_t *function = nullptr;
  int run_number = -1;  // the run whose history is recorded
  int n_points = 0;     // slots in use: the past points and the recorded steps
  std::vector<double> times, values;
};

double infinite(void) { return zorvan_special(zorvan.special_vars.infinite); }

double far_future_time(std::size_t slot) { return (1 + 0.001 * static_cast<double>(slot)) * infinite(); }

void free_interpolator(function_t *function) {
  if (function->interp != nullptr)
    gsl_interp_free(function->interp);
  if (function->interp_accel != nullptr)
    gsl_interp_accel_free(function->interp_accel);
  function->interp = nullptr;
  function->interp_accel = nullptr;
}

// Points the function at the arrays (which may have moved) and makes the
// interpolator for their size. Linear interpolation keeps no state of the
// data, so the slots written afterwards need no new set-up.
int bind_function(history_t &history) {
  function_t *function = history.function;
  free_interpolator(function);
  function->data_argument[0] = history.times.data();
  function->data_value = history.values.data();
  function->data_size = static_cast<int>(history.times.size());
  function->interp_type = gsl_interp_linear;
  function->interp = gsl_interp_alloc(gsl_interp_linear, history.times.size());
  function->interp_accel = gsl_interp_accel_alloc();
  if (function->interp == nullptr || function->interp_accel == nullptr ||
      gsl_interp_init(function->interp, history.times.data(), history.values.data(), history.times.size()) != 0)
    return zorvan_push_error_message("cannot make the history of '%s'", history.variable->name.c_str());
  function->initialized = 1;
  return 0;
}

void fill_far_future(history_t &history, std::size_t from) {
  for (std::size_t slot = from; slot < history.times.size(); slot++) {
    history.times[slot] = far_future_time(slot);
    history.values[slot] = 0;
  }
}

// The start of every run: the past points hold the initial value and every
// other slot is in the far future again.
int reset_history(history_t &history) {
  history.times.assign(first_capacity, 0.0);
  history.values.assign(first_capacity, 0.0);
  for (int k = 0; k < past_points; k++) {
    history.times[k] = past_times[k] * infinite();
    history.values[k] = *history.variable->initial_transient;
  }
  fill_far_future(history, past_points);
  history.n_points = past_points;
  history.run_number = zorvan.run_number;
  return bind_function(history);
}

int grow_history(history_t &history) {
  std::size_t old_size = history.times.size();
  history.times.resize(2 * old_size);
  history.values.resize(2 * old_size);
  fill_far_future(history, old_size);
  return bind_function(history);
}

int instruction_history(void *argument) {
  history_t &history = *static_cast<history_t *>(argument);
  if (history.run_number != zorvan.run_number && reset_history(history) != 0)
    return -1;
  double t = zorvan_special(zorvan.special_vars.t);
  double value = *history.variable->value;
  std::size_t last = static_cast<std::size_t>(history.n_points - 1);

  // Steps at the same time (static steps, dt = 0) keep one point, the
  // latest value: interpolation needs distinct abscissas.
  if (history.n_points > past_points && t == history.times[last]) {
    history.values[last] = value;
    return 0;
  }
  if (!(t > history.times[last]))
    return zorvan_push_error_message("history of '%s': time %g is before the last recorded time %g",
                                     history.variable->name.c_str(), t, history.times[last]);
  if (static_cast<std::size_t>(history.n_points) == history.times.size() && grow_history(history) != 0)
    return -1;
  std::size_t slot = static_cast<std::size_t>(history.n_points);
  if (!(t < history.times[slot]))
    return zorvan_push_error_message("history of '%s': time %g is beyond what it can record",
                                     history.variable->name.c_str(), t);
  history.times[slot] = t;
  history.values[slot] = value;
  history.n_points++;
  return 0;
}

}  // namespace

int zorvan_parse_history(void) {
  auto history = std::make_unique<history_t>();
  if (zorvan_parser_variable(&history->variable) != 0)
    return -1;
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return zorvan_push_error_message("expected function name");
  history->function = zorvan_define_function(name.c_str(), 1);
  if (history->function == nullptr)
    return -1;
  function_t *function = history->function;
  function->type = ZORVAN_FUNCTION_POINTWISE_DATA;
  function->var_argument = new var_t *[1]();
  function->var_argument_allocated = 1;
  // The function owns the pointer array; the arrays are the history's.
  function->data_argument = new double *[1]();
  function->data_argument_allocated = 2;
  // Read before the first step (and before `infinite` is final) it has the
  // layout of an empty history.
  if (reset_history(*history) != 0)
    return -1;
  history->run_number = -1;
  zorvan_define_owned_instruction(&instruction_history, std::move(history));
  return 0;
}
