// Pieces the studies and SOLVE share: lists of expressions read from the
// line, values evaluated at parse time, runs that may not fail.
#include "study_helpers.h"

#include <algorithm>
#include <cstring>

// Reads expressions, values and function names from the line being tokenized, pushing a message on
// failure, and gives study callbacks a rerun that ends the program if it fails.
int expression_list::parse(int n, const char *missing_format) {
  clear();
  // Sized before parsing, so entries not reached after an error are empty expressions that clear()
  // can still release.
  items_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int k = 0; k < n; k++) {
    const char *token = zorvan_get_next_token(nullptr);
    if (token == nullptr)
      return zorvan_push_error_message(missing_format, n, k);
    if (zorvan_parse_expression(token, at(k)) != 0)
      return -1;
  }
  return 0;
}

// Compares addresses, not names.
bool zorvan_study_lists(const std::vector<var_t *> &variables, const var_t *variable) {
  return std::find(variables.begin(), variables.end(), variable) != variables.end();
}

int zorvan_study_parse_value(const char *keyword, double *value) {
  if (zorvan_parser_expression_in_string(value) != 0)
    return zorvan_push_error_message("after %s", keyword);
  return 0;
}

void zorvan_study_rerun(int norerun) {
  if (norerun)
    return;
  // Counted before the run, so instructions in it already see the new number.
  zorvan_special(zorvan.special_vars.step_inner) += 1;
  if (zorvan_standard_run() != 0)
    zorvan_runtime_error();
}

int zorvan_study_parse_function(const char *token, function_t **function, const char *missing_message,
                                const char *with_arguments_format) {
  if (token == nullptr)
    return zorvan_push_error_message("%s", missing_message);
  *function = zorvan_get_function_ptr(token);
  if (*function != nullptr)
    return 0;
  // Only reached when the lookup failed: "f(x)" gets the caller's message about arguments, a plain
  // "f" the undefined one.
  if (std::strchr(token, '(') != nullptr)
    return zorvan_push_error_message(with_arguments_format, token);
  return zorvan_push_error_message("function '%s' undefined", token);
}
