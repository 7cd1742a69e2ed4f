// The tables of built-in vector functions and functionals. Their names and
// arities take part in the name rules and in the parser's arity checks; a
// row without a routine is refused by the parser ("... is not available
// yet") until its routine is written.
#include "zorvan.h"

#include <cstring>
#include <iterator>

namespace {

builtin_vectorfunction_t builtin_vectorfunction[] = {
    {"vecdot", 2, 2, nullptr},      {"vecnorm", 1, 1, nullptr},     {"vecsize", 1, 1, nullptr},
    {"vecmin", 1, 1, nullptr},      {"vecmax", 1, 1, nullptr},      {"vecminindex", 1, 1, nullptr},
    {"vecmaxindex", 1, 1, nullptr}, {"vecsum", 1, 1, nullptr},
};

builtin_functional_t builtin_functional[] = {
    {"derivative", 3, 5, nullptr}, {"integral", 4, 7, nullptr}, {"gauss_kronrod", 4, 5, nullptr},
    {"gauss_legendre", 4, 5, nullptr}, {"prod", 4, 4, nullptr},  {"sum", 4, 4, nullptr},
    {"root", 4, 7, nullptr},       {"func_min", 4, 8, nullptr},
};

template <typename Row, std::size_t N>
Row *find_row(Row (&table)[N], const char *name) {
  if (name == nullptr)
    return nullptr;
  for (Row &row : table)
    if (std::strcmp(row.name, name) == 0)
      return &row;
  return nullptr;
}

}  // namespace

builtin_vectorfunction_t *zorvan_get_builtin_vectorfunction_ptr(const char *name) {
  return find_row(builtin_vectorfunction, name);
}

builtin_functional_t *zorvan_get_builtin_functional_ptr(const char *name) {
  return find_row(builtin_functional, name);
}
