// The instruction list, the step, the standard run, conditional blocks,
// ABORT, TIME_PATH and real-time pacing.
#include "zorvan_internal.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <unistd.h>

namespace {

zorvan_special_vars_t &special = zorvan.special_vars;

// The value of a special variable as the run loop reads its flags and
// counters: truncated toward zero, 0 when it is not a finite int.
int truncated(var_t *variable) {
  int value = 0;
  if (zorvan_truncate_to_int(zorvan_special(variable), &value) != 0)
    return 0;
  return value;
}

// The same truncation kept in a double, for comparisons with a count the
// input may set beyond the int range (static_steps = 3e9 is no 0).
double whole(var_t *variable) { return std::trunc(zorvan_special(variable)); }

// Counts the passes over the instruction list, so that an IF's outcome can
// be told from one left over by an earlier pass.
unsigned long pass_count = 0;

void apply_done_rule(void) {
  double end_time = zorvan_special(special.end_time);
  if (end_time == 0)
    zorvan_special(special.done) = zorvan_special(special.done_static);
  else if (zorvan_special(special.t) >= end_time - 0.1 * zorvan_special(special.dt))
    zorvan_special(special.done) = 1;
}

long long wall_clock_microseconds(void) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

void init_realtime(void) { zorvan.realtime_start = wall_clock_microseconds(); }

// Sleeps until the wall clock catches up with simulated time t (scaled).
// The wait is done in slices, so no sleep exceeds what usleep takes, and a
// caught signal ends it at the next slice.
void wait_realtime(void) {
  double scale = zorvan_special(special.realtime_scale);
  if (scale == 0)
    return;
  double target = zorvan_special(special.t) * 1e6 / scale;
  for (;;) {
    zorvan_check_signal();
    double remaining = target - static_cast<double>(wall_clock_microseconds() - zorvan.realtime_start);
    if (!(remaining > 0))
      return;
    usleep(static_cast<useconds_t>(std::fmin(remaining, 500000.0)));
  }
}

// The transient cannot advance when dt is not a positive number.
int check_time_step(void) {
  double dt = zorvan_special(special.dt);
  if (!(dt > 0) || !std::isfinite(dt))
    return zorvan_push_error_message("the time step dt must be positive to advance in time, it is %g", dt);
  return 0;
}

// The next time of a transient step, clipped to the next TIME_PATH entry.
// An entry that a regular step already reached is passed; one that lies
// before the current time would make time run backwards. A step that ends
// within round-off of an entry lands on it exactly, and an entry that t is
// already on within round-off is passed: a clip to such a sliver would
// leave dt at the size of the sliver, and every later step with it.
// *keep_dt says whether dt is to stay as chosen (a landing within round-off).
int next_transient_time(double *next_time, bool *keep_dt) {
  double t = zorvan_special(special.t);
  double dt = zorvan_special(special.dt);
  const double sliver = zorvan_time_path_sliver(t, dt);
  *next_time = t + dt;
  *keep_dt = false;
  while (zorvan.current_time_path < zorvan.time_path.size()) {
    expr_t &entry = zorvan.time_path[zorvan.current_time_path]->time;
    if (entry.n_factors == 0)
      return 0;
    double path_time = zorvan_evaluate_expression(&entry);
    if (std::fabs(*next_time - path_time) <= sliver && path_time - t > sliver) {
      *next_time = path_time + zorvan_special(special.zero);
      *keep_dt = true;
      zorvan.current_time_path++;
      return 0;
    }
    if (!(*next_time > path_time))
      return 0;
    if (path_time - t > sliver) {
      *next_time = path_time + zorvan_special(special.zero);
      zorvan.current_time_path++;
      return 0;
    }
    if (path_time < t - 0.1 * dt)
      return zorvan_push_error_message("TIME_PATH entry %g is not after the current time %g", path_time, t);
    zorvan.current_time_path++;
  }
  return 0;
}

// Static steps are counted up to static_steps rounded to nearest; the
// input may change it during the steps.
int static_steps_to_run(int *static_steps) {
  if (zorvan_round_even_to_int(zorvan_special(special.static_steps), static_steps) != 0)
    return zorvan_push_error_message("static_steps must be an integer, it is %g", zorvan_special(special.static_steps));
  return 0;
}

int run_static_steps(void) {
  for (;;) {
    int static_steps = 0;
    if (static_steps_to_run(&static_steps) != 0)
      return -1;
    if (truncated(special.done_static) != 0 || truncated(special.step_static) >= static_steps)
      break;
    zorvan_debug();
    zorvan_special(special.step_static) += 1;
    if (truncated(special.step_static) != 1 && whole(special.step_static) == whole(special.static_steps))
      zorvan_special(special.in_static_last) = 1;
    zorvan_set_activity("running static step %d", truncated(special.step_static));
    if (zorvan_step(0) != 0)
      return -1;
    zorvan_special(special.in_static_first) = 0;
    if (zorvan_special(special.done) != 0)
      break;
  }
  return 0;
}

int run_transient_steps(void) {
  while (zorvan_special(special.done) == 0) {
    zorvan_check_signal();
    if (check_time_step() != 0)
      return -1;
    zorvan_debug();
    zorvan_special(special.step_transient) += 1;
    bool keep_dt = false;
    if (next_transient_time(&zorvan.next_time, &keep_dt) != 0)
      return -1;
    wait_realtime();
    if (!keep_dt)
      zorvan_special(special.dt) = zorvan.next_time - zorvan_special(special.t);
    zorvan_special(special.t) = zorvan.next_time;
    if (zorvan_special(special.t) >= zorvan_special(special.end_time)) {
      zorvan_special(special.in_transient_last) = 1;
      zorvan_special(special.done_transient) = 1;
    }
    zorvan_set_activity("running transient step %d (t = %g)", truncated(special.step_transient),
                        zorvan_special(special.t));
    if (zorvan_step(0) != 0)
      return -1;
    zorvan_special(special.in_transient_first) = 0;
  }
  return 0;
}

}  // namespace

void zorvan_debug(void) {}

instruction_t *zorvan_define_instruction(int (*routine)(void *argument), void *argument) {
  auto node = std::make_unique<instruction_t>();
  node->routine = routine;
  node->argument = argument;
  node->origin_file = zorvan.parsing_file;
  node->origin_line = zorvan.parsing_line;
  instruction_t *instruction = node.get();
  zorvan.instruction_nodes.push_back(std::move(node));

  if (conditional_block_t *block = zorvan.active_conditional_block; block != nullptr) {
    if (block->else_of == nullptr && block->first_true_instruction == nullptr)
      block->first_true_instruction = instruction;
    else if (block->else_of != nullptr && block->first_false_instruction == nullptr)
      block->first_false_instruction = instruction;
  }
  if (zorvan.last_defined_instruction != nullptr)
    zorvan.last_defined_instruction->next = instruction;
  else
    zorvan.instructions = instruction;
  zorvan.last_defined_instruction = instruction;
  return instruction;
}

int zorvan_step(int whence) {
  if (truncated(special.in_static) != 0 && truncated(special.step_static) != 1 &&
      whole(special.step_static) >= whole(special.static_steps))
    zorvan_special(special.done_static) = 1;
  apply_done_rule();

  instruction_t *first = zorvan.instructions;
  instruction_t *stop = nullptr;
  if (whence == 1)
    stop = zorvan.dae_instruction;
  else if (whence == 3)
    first = zorvan.dae_instruction;

  if (zorvan_run_instructions(first, stop) != 0)
    return -1;

  if (truncated(special.in_static) != 0 && whole(special.step_static) >= whole(special.static_steps))
    zorvan_special(special.done_static) = 1;
  apply_done_rule();
  return 0;
}

int zorvan_run_instructions(instruction_t *first, instruction_t *stop) {
  instruction_t *outer = zorvan.current_instruction;
  pass_count++;
  for (instruction_t *node = first; node != nullptr && node != stop;) {
    zorvan_check_signal();
    zorvan.current_instruction = node;
    if (node->routine(node->argument) != 0) {
      zorvan_push_instruction_origin();
      return -1;
    }
    if (zorvan.next_instruction != nullptr) {
      node = zorvan.next_instruction;
      zorvan.next_instruction = nullptr;
    } else {
      node = node->next;
    }
  }
  zorvan.current_instruction = outer;
  return 0;
}

namespace {

int run_steps(void);

}  // namespace

// Each run writes its own whole files: they are complete when it ends.
int zorvan_standard_run(void) {
  if (run_steps() != 0)
    return -1;
  return zorvan_close_whole_files();
}

namespace {

int run_steps(void) {
  if (zorvan_init_before_run() != 0)
    return -1;
  zorvan_special(special.in_static) = 1;
  zorvan_special(special.in_static_first) = 1;
  if (zorvan_special(special.done) == 0) {
    if (zorvan.dae_instruction != nullptr) {
      // Instructions before the first equation run; the equations cannot.
      if (zorvan_step(1) != 0)
        return -1;
      return zorvan_push_error_message(
          "zorvan cannot solve DAE systems as it was not linked against SUNDIALS IDA library.");
    }
    if (run_static_steps() != 0)
      return -1;
  }
  zorvan_special(special.in_static) = 0;
  zorvan_special(special.in_static_last) = 0;
  zorvan_special(special.step_static) = 0;

  // Without any static step done_static never turns on: such a run ends
  // here instead of waiting for it.
  if (truncated(special.done_static) == 0 && zorvan_special(special.end_time) == 0)
    zorvan_special(special.done) = 1;

  if (zorvan_special(special.realtime_scale) != 0)
    init_realtime();
  zorvan_special(special.in_transient) = 1;
  zorvan_special(special.in_transient_first) = 1;
  if (zorvan_special(special.done) != 0)
    return 0;
  return run_transient_steps();
}

}  // namespace

// ---------------------------------------------------------------------------
// ABORT, TIME_PATH, IF, ELSE, ENDIF
// ---------------------------------------------------------------------------

namespace {

// Status 1 at once, but through the teardown: the numerical library must
// be finalised, or it leaves its session directory behind.
int instruction_abort(void *) { zorvan_polite_exit(1); }

int instruction_if(void *argument) {
  auto *block = static_cast<conditional_block_t *>(argument);
  double value = zorvan_evaluate_expression(block->condition);
  // The condition truncated toward zero is true when it is not 0, also
  // beyond the int range (IF E with E = 210e9); a NaN counts as false.
  const bool condition = !std::isnan(value) && std::trunc(value) != 0;
  block->evaluated_to_true = condition;
  block->evaluated_to_false = !condition;
  block->evaluated_in_pass = pass_count;
  zorvan.next_instruction = condition ? block->first_true_instruction : block->first_false_instruction;
  return 0;
}

int instruction_else(void *argument) {
  auto *block = static_cast<conditional_block_t *>(argument);
  conditional_block_t *if_block = block->else_of;
  if (if_block == nullptr)
    return zorvan_push_error_message("ELSE block without its IF block");
  if (if_block->evaluated_to_true)
    zorvan.next_instruction = block->first_true_instruction;
  else if (if_block->evaluated_to_false)
    zorvan.next_instruction = block->first_false_instruction;
  else
    return zorvan_push_error_message("IF block reached its ELSE without being evaluated");
  return 0;
}

int instruction_endif(void *) { return 0; }

}  // namespace

bool zorvan_block_skipped_in_this_pass(const conditional_block_t *block) {
  for (; block != nullptr; block = block->father) {
    const conditional_block_t *if_block = block->else_of != nullptr ? block->else_of : block;
    if (if_block->evaluated_in_pass != pass_count)
      continue;
    const bool entered = block->else_of != nullptr ? if_block->evaluated_to_false : if_block->evaluated_to_true;
    if (!entered)
      return true;
  }
  return false;
}

int zorvan_parse_abort(void) {
  zorvan_define_instruction(&instruction_abort, nullptr);
  return 0;
}

conditional_block_t::~conditional_block_t() {
  zorvan_destroy_expression(condition);
  delete condition;
}

// A few units in the last place of t, and far below any step anyone would
// choose.
double zorvan_time_path_sliver(double t, double dt) { return 1e-9 * std::fabs(dt) + 64 * DBL_EPSILON * std::fabs(t); }

zorvan_time_path_entry_t::~zorvan_time_path_entry_t() { zorvan_destroy_expression(&time); }

int zorvan_parse_time_path(void) {
  zorvan.time_path.clear();
  zorvan.current_time_path = 0;
  for (char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    zorvan.time_path.push_back(std::make_unique<zorvan_time_path_entry_t>());
    if (zorvan_parse_expression(token, &zorvan.time_path.back()->time) != 0)
      return -1;
  }
  return 0;
}

int zorvan_parse_if(void) {
  char *condition = zorvan_get_next_token(nullptr);
  if (condition == nullptr)
    return zorvan_push_error_message("expected expression");
  auto block = std::make_unique<conditional_block_t>();
  block->condition = new expr_t{};
  if (zorvan_parse_expression(condition, block->condition) != 0)
    return -1;
  if (zorvan_get_next_token(nullptr) != nullptr)
    return zorvan_push_error_message("conditional blocks should start in a separate line");
  block->father = zorvan.active_conditional_block;
  conditional_block_t *if_block = block.get();
  zorvan.conditional_blocks.push_back(std::move(block));
  zorvan_define_instruction(&instruction_if, if_block);
  zorvan.active_conditional_block = if_block;
  return 0;
}

int zorvan_parse_else(void) {
  conditional_block_t *if_block = zorvan.active_conditional_block;
  if (if_block == nullptr)
    return zorvan_push_error_message("ELSE without IF");
  if (if_block->else_of != nullptr)
    return zorvan_push_error_message("more than one ELSE clause for a single IF clause");
  auto block = std::make_unique<conditional_block_t>();
  conditional_block_t *else_block = block.get();
  zorvan.conditional_blocks.push_back(std::move(block));
  // The ELSE instruction is the end of the IF's true branch, not the first
  // instruction of the else branch.
  zorvan.active_conditional_block = nullptr;
  instruction_t *instruction = zorvan_define_instruction(&instruction_else, else_block);
  if (if_block->first_true_instruction == nullptr)
    if_block->first_true_instruction = instruction;
  if_block->first_false_instruction = instruction;
  else_block->father = if_block->father;
  else_block->else_of = if_block;
  zorvan.active_conditional_block = else_block;
  return 0;
}

int zorvan_parse_endif(void) {
  conditional_block_t *block = zorvan.active_conditional_block;
  if (block == nullptr)
    return zorvan_push_error_message("ENDIF without IF");
  zorvan.active_conditional_block = nullptr;
  instruction_t *instruction = zorvan_define_instruction(&instruction_endif, nullptr);
  if (block->else_of != nullptr) {
    block->first_true_instruction = instruction;
    if (block->first_false_instruction == nullptr)
      block->first_false_instruction = instruction;
  } else {
    if (block->first_true_instruction == nullptr)
      block->first_true_instruction = instruction;
    block->first_false_instruction = instruction;
  }
  zorvan.active_conditional_block = block->father;
  return 0;
}
