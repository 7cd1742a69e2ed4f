// Pieces the studies (PARAMETRIC, FIT, MINIMIZE) and SOLVE share.
#pragma once

#include "zorvan_internal.h"

#include <vector>

// A list of parsed expressions that releases them with itself.
class expression_list {
 public:
  expression_list() = default;
  expression_list(const expression_list &) = delete;
  expression_list &operator=(const expression_list &) = delete;
  ~expression_list() { clear(); }

  void clear() {
    for (expr_t &e : items_)
      zorvan_destroy_expression(&e);
    items_.clear();
  }
  bool empty() const { return items_.empty(); }
  int size() const { return static_cast<int>(items_.size()); }
  expr_t *at(int k) { return &items_[static_cast<std::size_t>(k)]; }
  double evaluate(int k) { return zorvan_evaluate_expression(at(k)); }
  // The first expression's value, or the fallback when none was given.
  double first_or(double fallback) { return empty() ? fallback : evaluate(0); }

  // Replaces the list with the next n tokens of the line, parsed. A line
  // that ends early pushes missing_format with n and the count found.
  int parse(int n, const char *missing_format);

 private:
  std::vector<expr_t> items_;
};

// Whether the variable is one of the list.
bool zorvan_study_lists(const std::vector<var_t *> &variables, const var_t *variable);
// The first token after a keyword, parsed and evaluated now.
int zorvan_study_parse_value(const char *keyword, double *value);
// Unless norerun, counts one more run in step_inner and makes a standard
// run inside a study's callback: a failure is fatal (the error stack is
// printed and the program ends with status 255).
void zorvan_study_rerun(int norerun);
// The function named by token (a line that ends gives missing_message; a
// token with arguments, with_arguments_format with the token).
int zorvan_study_parse_function(const char *token, function_t **function, const char *missing_message,
                                const char *with_arguments_format);

// Each study's part of zorvan_study_keeps_files_open,
// zorvan_study_holds_variable and zorvan_free_studies.
bool zorvan_parametric_keeps_files_open(void);
bool zorvan_min_keeps_files_open(void);
bool zorvan_parametric_holds_variable(const var_t *variable);
bool zorvan_fit_holds_variable(const var_t *variable);
bool zorvan_min_holds_variable(const var_t *variable);
void zorvan_free_parametric(void);
void zorvan_free_fit(void);
void zorvan_free_minimize(void);
