// PARAMETRIC: the whole input run once for each point of a sweep, in this
// process or in forked daughters, at most MAX_DAUGHTERS at a time.
//
// Daughters are forked from a process in which the numerical library may be
// running already; on one process it needs no communication, so a daughter
// computes with what it inherited. A daughter ends through the teardown and
// _exit: it finalises only what it started itself and runs none of the
// exit handlers it inherited, so the parent's session stays intact.
#include "parametric_sweep.h"
#include "study_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

namespace {

struct parametric_study_t {
  std::vector<var_t *> vars;
  int type = ZORVAN_PARAMETRIC_LINEAR;
  expression_list min, max, step, nsteps;
  int outer_steps = 0;
  int max_daughters = 0;
  int offset = 0;
  int adiabatic = 0;
  instruction_t *marker = nullptr;
  bool running = false;
};

parametric_study_t study;
bool is_daughter = false;

zorvan_special_vars_t &special = zorvan.special_vars;

int instruction_parametric_marker(void *) { return 0; }

bool is_range_keyword(const char *token) {
  for (const char *keyword : {"MIN", "MAX", "STEP", "NSTEPS"})
    if (strcasecmp(token, keyword) == 0)
      return true;
  return false;
}

int parse_range_keyword(const char *token) {
  if (study.vars.empty())
    return zorvan_push_error_message("%s before variables, cannot determine number of arguments", token);
  expression_list &list = strcasecmp(token, "MIN") == 0   ? study.min
                          : strcasecmp(token, "MAX") == 0 ? study.max
                          : strcasecmp(token, "STEP") == 0 ? study.step
                                                           : study.nsteps;
  return list.parse(static_cast<int>(study.vars.size()), "expected %d expressions and found only %d");
}

int parse_type(void) {
  static const char *const keywords[] = {"linear", "logarithmic", "random", "gaussianrandom", "sobol",
                                         "niederreiter", "halton", "reversehalton", ""};
  static const int values[] = {ZORVAN_PARAMETRIC_LINEAR, ZORVAN_PARAMETRIC_LOGARITHMIC,
                               ZORVAN_PARAMETRIC_RANDOM, ZORVAN_PARAMETRIC_GAUSSIANRANDOM,
                               ZORVAN_PARAMETRIC_SOBOL, ZORVAN_PARAMETRIC_NIEDERREITER,
                               ZORVAN_PARAMETRIC_HALTON, ZORVAN_PARAMETRIC_REVERSEHALTON};
  return zorvan_parser_keywords_ints(keywords, values, &study.type);
}

int parse_integer_keyword(const char *token) {
  double value = 0;
  if (zorvan_study_parse_value(token, &value) != 0)
    return -1;
  int integer = 0;
  if (strcasecmp(token, "OUTER_STEPS") == 0) {
    if (zorvan_truncate_to_int(value, &integer) != 0 || integer < 1)
      return zorvan_push_error_message("OUTER_STEPS has to be positive");
    study.outer_steps = integer;
  } else if (strcasecmp(token, "MAX_DAUGHTERS") == 0) {
    if (zorvan_truncate_to_int(std::ceil(value), &integer) != 0)
      return zorvan_push_error_message("MAX_DAUGHTERS has to be an integer, not %g", value);
    study.max_daughters = integer;
  } else {
    if (zorvan_round_away_to_int(value, &integer) != 0 || integer < 0)
      return zorvan_push_error_message("expected a non-negative offset");
    study.offset = integer;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Ranges
// ---------------------------------------------------------------------------

double evaluate_or(expression_list &list, int k, double fallback) {
  return list.empty() ? fallback : list.evaluate(k);
}

int evaluate_axis(int k, parametric_axis *axis) {
  const char *name = study.vars[k]->name.c_str();
  axis->min = evaluate_or(study.min, k, 0);
  axis->max = evaluate_or(study.max, k, 1);
  if (axis->min > axis->max)
    return zorvan_push_error_message("min (%e) greater than max (%e)", axis->min, axis->max);
  if (axis->max - axis->min < zorvan_special(special.zero))
    return zorvan_push_error_message("min and max too close");
  if (study.outer_steps != 0)
    return 0;
  if (!study.step.empty()) {
    axis->increment = study.step.evaluate(k);
    if (!(axis->increment > 0))
      return zorvan_push_error_message("STEP for '%s' has to be positive, not %g", name, axis->increment);
  } else if (!study.nsteps.empty()) {
    double nsteps = study.nsteps.evaluate(k);
    if (!(nsteps >= 2))
      return zorvan_push_error_message("NSTEPS for '%s' has to be at least 2, not %g", name, nsteps);
    axis->increment = (axis->max - axis->min) / (std::floor(nsteps) - 1);
  } else {
    return zorvan_push_error_message("neither STEP, NSTEPS nor TOTAL_STEPS keywords given");
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

void set_point(int run, int runs, const double *values) {
  zorvan_special(special.in_outer_initial) = run == 0 ? 1 : 0;
  zorvan_special(special.step_outer) = run + 1;
  for (std::size_t k = 0; k < study.vars.size(); k++)
    *study.vars[k]->value = values[k];
  zorvan_special(special.done_outer) = run + 1 == runs ? 1 : 0;
}

// Files that the runs write are opened here, before any daughter exists:
// a daughter opening one for writing would truncate what its siblings wrote.
// A daughter whose template gives another path opens its own file.
// A file written whole is each daughter's own: it writes it beside the path
// and renames it into place when its run ends.
int open_output_files(void) {
  for (const auto &file : zorvan.files)
    if (file->pointer == nullptr && !file->whole && zorvan_file_writes(file.get()) &&
        zorvan_instruction_open_file(file.get()) != 0)
      return -1;
  return 0;
}

// What every error of a run says first: the run and its values, so that
// a failure in one of many runs (in this process or in a daughter, fatal
// or not) tells which.
std::string run_context(int run, const double *values) {
  std::string text = "in parametric run " + std::to_string(run + 1) + " (";
  char value[64];
  for (std::size_t k = 0; k < study.vars.size(); k++) {
    std::snprintf(value, sizeof value, "%s%s = %g", k > 0 ? ", " : "", study.vars[k]->name.c_str(), values[k]);
    text += value;
  }
  return text + "),";
}

// An error of the study itself at run time (its ranges, its daughters)
// names the PARAMETRIC line, as the errors of instructions name theirs.
int study_error(void) {
  if (study.marker != nullptr && !study.marker->origin_file.empty())
    zorvan_push_error_message("%s: %d:", study.marker->origin_file.c_str(), study.marker->origin_line);
  return -1;
}

[[noreturn]] void run_in_daughter(const std::string &context) {
  is_daughter = true;
  zorvan_set_error_context(context);
  if (zorvan_standard_run() != 0 || zorvan_close_written_files() != 0)
    zorvan_runtime_error();
  zorvan_polite_exit(0);
}

class daughters_t {
 public:
  int start(int run, const double *values) {
    if (zorvan_signal_pending())
      stop_all();
    const std::string context = run_context(run, values);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
      return zorvan_push_error_message("'%s' when forking", std::strerror(errno));
    if (pid == 0)
      run_in_daughter(context);
    live_[pid] = run;
    return 0;
  }
  // Waits until fewer than `limit` daughters are alive.
  void wait_below(int limit) {
    while (static_cast<int>(live_.size()) >= limit && !live_.empty())
      reap_one();
  }
  bool failed() const { return failures_ > 0; }

 private:
  // Polls, so that a signal caught at any moment is seen within a tick
  // (a blocking wait could miss one that came just before it).
  void reap_one() {
    int status = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, WNOHANG)) == 0) {
      if (zorvan_signal_pending())
        stop_all();
      usleep(poll_microseconds);
    }
    if (pid < 0) {
      if (errno == ECHILD)
        live_.clear();
      return;
    }
    auto found = live_.find(pid);
    if (found == live_.end())
      return;
    int run = found->second + 1;
    live_.erase(found);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      return;
    failures_++;
    if (WIFSIGNALED(status))
      zorvan_push_error_message("parametric run %d (pid %d) was ended by signal %d", run, static_cast<int>(pid),
                                WTERMSIG(status));
    else
      zorvan_push_error_message("parametric run %d (pid %d) exited with status %d", run, static_cast<int>(pid),
                                WEXITSTATUS(status));
  }

  // A signal to the parent ends every daughter in order, then the parent.
  void stop_all() {
    for (const auto &[pid, run] : live_)
      kill(pid, SIGINT);
    for (const auto &[pid, run] : live_)
      waitpid(pid, nullptr, 0);
    live_.clear();
    zorvan_check_signal();
  }

  static constexpr useconds_t poll_microseconds = 10000;
  int failures_ = 0;
  std::map<pid_t, int> live_;
};

int sweep_in_daughters(parametric_sweep &sweep, std::vector<double> &values) {
  // A forked daughter cannot take part in communication between ranks.
  if (zorvan.nprocs > 1) {
    zorvan_push_error_message("MAX_DAUGHTERS needs a single process, not %d", zorvan.nprocs);
    return study_error();
  }
  daughters_t daughters;
  int runs = sweep.runs();
  for (int run = 0; run < runs && !daughters.failed(); run++) {
    sweep.next(values.data());
    set_point(run, runs, values.data());
    daughters.wait_below(study.max_daughters);
    if (daughters.failed())
      break;
    if (open_output_files() != 0 || daughters.start(run, values.data()) != 0) {
      daughters.wait_below(1);
      return study_error();
    }
  }
  daughters.wait_below(1);
  return daughters.failed() ? study_error() : 0;
}

int sweep_here(parametric_sweep &sweep, std::vector<double> &values) {
  int runs = sweep.runs();
  for (int run = 0; run < runs; run++) {
    sweep.next(values.data());
    set_point(run, runs, values.data());
    const std::string context = run_context(run, values.data());
    zorvan_set_error_context(context);
    const int status = zorvan_standard_run();
    zorvan_set_error_context("");
    // A failure that returns says which run, as one that ends the process
    // from inside it does.
    if (status != 0)
      return zorvan_push_error_message("%s", context.c_str());
  }
  return 0;
}

}  // namespace

int zorvan_parse_parametric(void) {
  if (zorvan.parametric_mode != 0)
    return zorvan_push_error_message("there is already a PARAMETRIC study");
  bool ranges_given = false;
  for (char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    int result = 0;
    if (is_range_keyword(token)) {
      result = parse_range_keyword(token);
      ranges_given = true;
    } else if (strcasecmp(token, "TYPE") == 0) {
      result = parse_type();
    } else if (strcasecmp(token, "OUTER_STEPS") == 0 || strcasecmp(token, "MAX_DAUGHTERS") == 0 ||
               strcasecmp(token, "OFFSET") == 0) {
      result = parse_integer_keyword(token);
    } else if (strcasecmp(token, "ADIABATIC") == 0) {
      study.adiabatic = 1;
    } else if (ranges_given) {
      return zorvan_push_error_message(
          "already given MIN, MAX, STEP or NSTEPS, cannot add variable '%s' to the parametric list", token);
    } else {
      var_t *variable = zorvan_get_or_define_variable_ptr(token);
      if (variable == nullptr)
        return -1;
      study.vars.push_back(variable);
    }
    if (result != 0)
      return -1;
  }
  if (study.vars.empty())
    return zorvan_push_error_message("no parametric variables given");
  // The sweep is the whole input's, not a step's: a block around it would
  // not stop it, and a false one would make the pass before the sweep jump
  // past its place and run everything once with the variables unswept.
  if (zorvan.active_conditional_block != nullptr)
    return zorvan_push_error_message("PARAMETRIC cannot stand inside a conditional block");
  zorvan.parametric_mode = 1;
  study.marker = zorvan_define_instruction(&instruction_parametric_marker, nullptr);
  return 0;
}

int zorvan_parametric_run(void) {
  // The instructions before the PARAMETRIC line, once.
  if (zorvan_run_instructions(zorvan.instructions, study.marker) != 0)
    return -1;
  std::vector<parametric_axis> axes(study.vars.size());
  for (std::size_t k = 0; k < axes.size(); k++)
    if (evaluate_axis(static_cast<int>(k), &axes[k]) != 0)
      return study_error();
  parametric_sweep sweep;
  if (sweep.plan(study.type, axes, study.outer_steps, study.offset) != 0)
    return study_error();
  std::vector<double> values(study.vars.size());
  study.running = true;
  int result = study.max_daughters < 2 ? sweep_here(sweep, values) : sweep_in_daughters(sweep, values);
  study.running = false;
  return result;
}

bool zorvan_parametric_keeps_files_open(void) { return study.running; }

bool zorvan_parametric_holds_variable(const var_t *variable) { return zorvan_study_lists(study.vars, variable); }

bool zorvan_is_daughter(void) { return is_daughter; }

void zorvan_free_parametric(void) {
  study.min.clear();
  study.max.clear();
  study.step.clear();
  study.nsteps.clear();
  study.vars.clear();
}
