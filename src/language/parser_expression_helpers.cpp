// Parser helpers that read the next token of the line as an expression, or
// as the name of an existing object, and the range parser.
#include "zorvan_internal.h"

#include <cstring>
#include <strings.h>

int zorvan_parser_expression(expr_t *expr) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected expression");
  return zorvan_parse_expression(token, expr);
}

int zorvan_parser_expressions(expr_t **expressions, int n) {
  *expressions = new expr_t[n > 0 ? n : 0];
  for (int k = 0; k < n; k++)
    if (zorvan_parser_expression(&(*expressions)[k]) != 0)
      return -1;
  return 0;
}

int zorvan_parser_match_keyword_expression(const char *token, const char *const keywords[],
                                           expr_t *const expressions[], int n) {
  if (token == nullptr)
    return 1;
  for (int k = 0; k < n; k++) {
    if (strcasecmp(token, keywords[k]) == 0) {
      // A keyword given twice keeps its last expression.
      zorvan_destroy_expression(expressions[k]);
      return zorvan_parser_expression(expressions[k]);
    }
  }
  return 1;
}

int zorvan_parser_expression_in_string(double *value) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected expression");
  expr_t expr;
  if (zorvan_parse_expression(token, &expr) != 0)
    return -1;
  *value = zorvan_evaluate_expression(&expr);
  zorvan_destroy_expression(&expr);
  return 0;
}

int zorvan_parser_variable(var_t **variable) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected variable name");
  *variable = zorvan_get_variable_ptr(token);
  if (*variable == nullptr)
    return zorvan_push_error_message("undefined variable identifier '%s'", token);
  return 0;
}

int zorvan_parser_vector(vector_t **vector) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected vector name");
  *vector = zorvan_get_vector_ptr(token);
  if (*vector == nullptr)
    return zorvan_push_error_message("undefined vector identifier '%s'", token);
  return 0;
}

int zorvan_parser_function(function_t **function) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected function name");
  *function = zorvan_get_function_ptr(token);
  if (*function == nullptr)
    return zorvan_push_error_message(
        "undefined function identifier '%s' (remember that only the function name is needed, not the arguments)",
        token);
  return 0;
}

int zorvan_parse_range(char *text, char open, char separator, char close, expr_t *from, expr_t *to) {
  char *opening = std::strchr(text, open);
  if (opening == nullptr)
    return zorvan_push_error_message("range '%s' does not start with '%c'", text, open);
  char *closing = std::strrchr(text, close);
  if (closing == nullptr || closing <= opening)
    return zorvan_push_error_message("unmatched '%c' for range in '%s'", close, text);
  *closing = '\0';
  char *middle = std::strchr(opening + 1, separator);
  if (middle == nullptr) {
    *closing = close;
    return zorvan_push_error_message("delimiter '%c' not found when giving range", separator);
  }
  *middle = '\0';

  int result = 0;
  if (zorvan_parse_expression(opening + 1, from) != 0)
    result = zorvan_push_error_message("in min range expression");
  else if (zorvan_parse_expression(middle + 1, to) != 0)
    result = zorvan_push_error_message("in max range expression");
  // The caller's text is whole again, also after a failure.
  *middle = separator;
  *closing = close;
  return result;
}
