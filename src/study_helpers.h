// Pieces the studies (PARAMETRIC, FIT, MINIMIZE) and SOLVE share.
#pragma once

#include "zorvan.h"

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

  // Replaces the list with the next n tokens of the line, parsed. A line
  // that ends early pushes missing_format with n and the count found.
  int parse(int n, const char *missing_format);

 private:
  std::vector<expr_t> items_;
};

// The first token after a keyword, parsed and evaluated now.
int zorvan_study_parse_value(const char *keyword, double *value);
// A standard run inside a study's callback: a failure is fatal (the error
// stack is printed and the program ends with status 255).
void zorvan_study_run_or_die(void);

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
