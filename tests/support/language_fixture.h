// Fixture for tests of expressions and named objects: every test starts and
// ends with empty object tables, an empty error stack and no special
// variables (so the defaults apply).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zorvan_internal.h"

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    zorvan_free_functions();
    zorvan_free_vars();
    zorvan_free_vectors();
    zorvan_free_matrices();
    zorvan.error.clear();
    zorvan.special_vars = zorvan_special_vars_t{};
  }

  static var_t *define(const char *name, double value) {
    var_t *variable = zorvan_define_variable(name);
    if (variable != nullptr)
      *variable->value = value;
    return variable;
  }

  // The newest message on the error stack ("" when empty), and the stack
  // emptied.
  static std::string take_error() {
    std::string newest = zorvan.error.empty() ? "" : zorvan.error.back();
    zorvan.error.clear();
    return newest;
  }

  // The whole stack as the program prints it, newest first, then emptied.
  static std::string take_errors() {
    std::string text;
    for (auto k = zorvan.error.size(); k-- > 0;)
      text += zorvan.error[k] + (k > 0 ? " " : "");
    zorvan.error.clear();
    return text;
  }

  // Parses, evaluates once and destroys; a parse failure fails the test.
  static double eval(const char *text) {
    expr_t expr;
    EXPECT_EQ(zorvan_parse_expression(text, &expr), 0) << text << ": " << take_errors();
    double value = zorvan_evaluate_expression(&expr);
    zorvan_destroy_expression(&expr);
    return value;
  }

  // The message of a text that must not parse; the record must stay empty.
  static std::string parse_error(const char *text) {
    expr_t expr;
    EXPECT_EQ(zorvan_parse_expression(text, &expr), -1) << text;
    EXPECT_EQ(expr.n_factors, 0) << text;
    EXPECT_EQ(expr.factors, nullptr) << text;
    zorvan_destroy_expression(&expr);
    return take_error();
  }

  // Starts tokenizing a line as the dispatcher does, and returns its first
  // token (the keyword); the parsers read the rest.
  std::string start_line(const char *line) {
    line_ = line;
    const char *keyword = zorvan_get_next_token(line_.data());
    return keyword != nullptr ? keyword : "";
  }

 private:
  std::string line_;
};
