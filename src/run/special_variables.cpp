// The framework's special variables and the initialisation around parsing
// and around every run.
#include "zorvan_internal.h"
#include "mesh/mesh.h"

#include <cmath>
#include <unistd.h>

namespace {

// A plugin's name is its own text and may be null.
const char *plugin_name_or_empty(const plugin_t &plugin) { return plugin.name != nullptr ? plugin.name : ""; }

// Each row ties a name to the pointer-to-member of the record that must receive it, so one loop
// can fill differently named fields of zorvan.special_vars.
struct special_variable {
  const char *name;
  var_t *zorvan_special_vars_t::*slot;  // null: the record keeps no pointer
  double initial_value;
};

// In definition order; the policy values are plain constants for the input.
const special_variable special_variables[] = {
    {"done_static", &zorvan_special_vars_t::done_static, 0},
    {"done_transient", &zorvan_special_vars_t::done_transient, 0},
    {"done_outer", &zorvan_special_vars_t::done_outer, 0},
    {"done", &zorvan_special_vars_t::done, 0},
    {"step_static", &zorvan_special_vars_t::step_static, 0},
    {"step_transient", &zorvan_special_vars_t::step_transient, 0},
    {"step_outer", &zorvan_special_vars_t::step_outer, 0},
    {"step_inner", &zorvan_special_vars_t::step_inner, 0},
    {"in_outer_initial", &zorvan_special_vars_t::in_outer_initial, 0},
    {"in_static", &zorvan_special_vars_t::in_static, 0},
    {"in_static_first", &zorvan_special_vars_t::in_static_first, 0},
    {"in_static_last", &zorvan_special_vars_t::in_static_last, 0},
    {"in_transient", &zorvan_special_vars_t::in_transient, 0},
    {"in_transient_first", &zorvan_special_vars_t::in_transient_first, 0},
    {"in_transient_last", &zorvan_special_vars_t::in_transient_last, 0},
    {"static_steps", &zorvan_special_vars_t::static_steps, 1},
    {"end_time", &zorvan_special_vars_t::end_time, 0},
    {"t", &zorvan_special_vars_t::t, 0},
    {"dt", &zorvan_special_vars_t::dt, 1.0 / 16.0},
    {"rel_error", &zorvan_special_vars_t::rel_error, 1e-6},
    {"min_dt", &zorvan_special_vars_t::min_dt, 0},
    {"max_dt", &zorvan_special_vars_t::max_dt, 0},
    {"i", &zorvan_special_vars_t::i, 0},
    {"j", &zorvan_special_vars_t::j, 0},
    {"pi", &zorvan_special_vars_t::pi, M_PI},
    {"zero", &zorvan_special_vars_t::zero, 0x1p-50},
    {"infinite", &zorvan_special_vars_t::infinite, 0x1p50},
    {"ncores", &zorvan_special_vars_t::ncores, 0},
    {"pid", &zorvan_special_vars_t::pid, 0},
    {"on_nan", &zorvan_special_vars_t::on_nan, 0},
    {"on_gsl_error", &zorvan_special_vars_t::on_gsl_error, 0},
    {"on_ida_error", &zorvan_special_vars_t::on_ida_error, 0},
    {"quit", nullptr, 0},
    {"report", nullptr, 0},
    {"dont_quit", nullptr, ZORVAN_POLICY_DONT_QUIT},
    {"dont_report", nullptr, ZORVAN_POLICY_DONT_REPORT},
    {"realtime_scale", &zorvan_special_vars_t::realtime_scale, 0},
};

// Walks the table from top to bottom, writes each first value through the new variable's value
// pointer and stores the variable in its slot. The first name that cannot be defined ends the walk
// with -1, and the rows before it stay defined.
int define_special_variables(void) {
  for (const special_variable &special : special_variables) {
    var_t *variable = zorvan_define_variable(special.name);
    if (variable == nullptr)
      return -1;
    *variable->value = special.initial_value;
    // Rows such as "quit" have no slot, and applying a null pointer-to-member would be undefined
    // behaviour.
    if (special.slot != nullptr)
      zorvan.special_vars.*special.slot = variable;
  }
  // Both pointers refer to one and the same variable, so a change of t shows through t_copy. This
  // has to follow the loop, which is what fills t.
  zorvan.special_vars.t_copy = zorvan.special_vars.t;
  // The table's 0 for ncores and pid is a placeholder, since both are known only while the process
  // runs. With 8 processors online ncores becomes 8.0.
  zorvan_special(zorvan.special_vars.ncores) = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  zorvan_special(zorvan.special_vars.pid) = static_cast<double>(getpid());
  return 0;
}

}  // namespace

// Built-in names come first, then files and mesh, then the plugins, so a plugin's hook already
// finds the special variables defined. The framework's own failures give -1, while a plugin's
// nonzero result is handed back unchanged.
int zorvan_init_before_parser(void) {
  // The flag lives across calls, so a repeated call returns 0 without defining the names or
  // calling the plugin hooks again.
  static bool initialized = false;
  if (initialized)
    return 0;
  initialized = true;
  if (define_special_variables() != 0)
    return -1;
  if (zorvan_define_special_files() != 0)
    return -1;
  // The flag is tested first, so a mesh part that has already been initialised is not initialised
  // again.
  if (!zorvan_mesh.initialized && zorvan_mesh_init_before_parser() != 0)
    return -1;
  for (int k = 0; k < zorvan.n_plugins; k++) {
    const plugin_t &plugin = zorvan.plugins[k];
    // The plugin's code is kept in result because the message pushed next only adds the plugin's
    // name as context, and the caller still gets the plugin's own number.
    if (int result = plugin.plugin_init_before_parser(); result != 0) {
      zorvan_push_error_message("in plugin %s,", plugin_name_or_empty(plugin));
      return result;
    }
  }
  return 0;
}

int zorvan_init_after_parser(void) {
  // An open block at the end of the input is an error, caught before any plugin hook runs.
  if (zorvan.active_conditional_block != nullptr)
    return zorvan_push_error_message("conditional block not closed");
  for (int k = 0; k < zorvan.n_plugins; k++) {
    const plugin_t &plugin = zorvan.plugins[k];
    if (plugin.plugin_init_after_parser() != 0)
      return zorvan_push_error_message("in plugin %s,", plugin_name_or_empty(plugin));
  }
  return 0;
}

// Puts time, step counters and done flags back to their starting values, so a run does not inherit
// them from the one before. Only the first failure is reported, as -1.
int zorvan_init_before_run(void) {
  zorvan_special_vars_t &special = zorvan.special_vars;
  zorvan.run_number++;
  zorvan_special(special.step_static) = 0;
  zorvan_special(special.step_transient) = 0;
  zorvan_special(special.t) = 0;
  // A time step that a study sweeps or adjusts is the study's to give.
  if (!zorvan_study_holds_variable(special.dt))
    zorvan_special(special.dt) = 1.0 / 16.0;
  zorvan.current_time_path = 0;
  // done_outer is deliberately not among these: a FIT sets it to 1 just ahead of its last run, and
  // a reset here could wipe that out.
  zorvan_special(special.done_static) = 0;
  zorvan_special(special.done_transient) = 0;
  zorvan_special(special.done) = 0;
  zorvan_reset_prints_for_run();
  // Each run opens its files anew, so a file written by the input starts
  // empty again; the runs of a sweep or a minimisation write on.
  if (!zorvan_study_keeps_files_open() && zorvan_close_files_for_run() != 0)
    return -1;
  // A plugin's failure speaks for itself: no context is added.
  for (int k = 0; k < zorvan.n_plugins; k++)
    if (zorvan.plugins[k].plugin_init_before_run() != 0)
      return -1;
  return 0;
}
