// What the rest of the framework asks of the studies, whichever is running.
#include "study_helpers.h"

bool zorvan_study_keeps_files_open(void) { return zorvan_parametric_keeps_files_open() || zorvan_min_keeps_files_open(); }

bool zorvan_study_holds_variable(const var_t *variable) {
  if (zorvan_parametric_holds_variable(variable))
    return true;
  if (zorvan.special_vars.in_outer_initial != nullptr && zorvan_special(zorvan.special_vars.in_outer_initial) != 0)
    return false;
  return zorvan_fit_holds_variable(variable) || zorvan_min_holds_variable(variable);
}

void zorvan_free_studies(void) {
  zorvan_free_minimize();
  zorvan_free_fit();
  zorvan_free_parametric();
}
