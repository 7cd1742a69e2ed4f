// Lookups of named objects by exact (case-sensitive) name. They push no
// message: absent gives null, and the caller says what was expected.
#include "zorvan_internal.h"

#include <cstring>
#include <string>

var_t *zorvan_get_variable_ptr(const char *name) { return name != nullptr ? zorvan.vars.find(name) : nullptr; }

vector_t *zorvan_get_vector_ptr(const char *name) { return name != nullptr ? zorvan.vectors.find(name) : nullptr; }

matrix_t *zorvan_get_matrix_ptr(const char *name) { return name != nullptr ? zorvan.matrices.find(name) : nullptr; }

function_t *zorvan_get_function_ptr(const char *name) {
  return name != nullptr ? zorvan.functions.find(name) : nullptr;
}

namespace {

// Calls found(token) for each token of text split at the expression
// separators until it returns true.
template <typename Found>
bool for_each_name(const char *text, Found found) {
  if (text == nullptr)
    return false;
  const char *p = text;
  while (*p != '\0') {
    std::size_t skip = std::strspn(p, ZORVAN_FACTOR_SEPARATORS);
    p += skip;
    std::size_t length = std::strcspn(p, ZORVAN_FACTOR_SEPARATORS);
    if (length == 0)
      break;
    if (found(std::string(p, length)))
      return true;
    p += length;
  }
  return false;
}

}  // namespace

vector_t *zorvan_get_first_vector(const char *text) {
  vector_t *vector = nullptr;
  for_each_name(text, [&](const std::string &name) { return (vector = zorvan_get_vector_ptr(name.c_str())) != nullptr; });
  return vector;
}

matrix_t *zorvan_get_first_matrix(const char *text) {
  matrix_t *matrix = nullptr;
  for_each_name(text, [&](const std::string &name) { return (matrix = zorvan_get_matrix_ptr(name.c_str())) != nullptr; });
  return matrix;
}

bool zorvan_get_first_dot(const char *text, std::string &name) {
  return for_each_name(text, [&](const std::string &token) {
    std::size_t dot = token.find("_dot");
    if (dot == std::string::npos)
      return false;
    name = token.substr(0, dot);
    return true;
  });
}
