// User routines for the tests, as a user would write them: a shared object
// that knows the framework only through the accessor interface.
#include "zorvan_accessors.h"

extern "C" {

// Behind FUNCTION f(x) ROUTINE sq.
double sq(const double *x) { return x[0] * x[0]; }

// CALL bump a: adds a to the variable y.
void bump(const double *x, int) { zorvan_set_var_value("y", zorvan_get_var_value("y") + x[0]); }

// CALL arguments: y = number of arguments, plus 100 when no array came.
void arguments(const double *x, int n) { zorvan_set_var_value("y", n + (x == nullptr ? 100 : 0)); }

// CALL peek i: y = v(i), through the index as given.
void peek(const double *x, int) { zorvan_set_var_value("y", zorvan_get_vector_value("v", static_cast<int>(x[0]))); }

// CALL poke i j: m(i,j) = 7, then y = 10 rows + columns of m.
void poke(const double *x, int) {
  zorvan_set_matrix_value("m", static_cast<int>(x[0]), static_cast<int>(x[1]), 7);
  zorvan_set_var_value("y", 10 * zorvan_get_matrix_rows("m") + zorvan_get_matrix_cols("m"));
}

// CALL matrix_value: y = bad(1,1) of a matrix that may not be set up.
void matrix_value(const double *, int) { zorvan_set_var_value("y", zorvan_get_matrix_value("bad", 1, 1)); }

// CALL functions: y = 10 exists_function("sin") + g(2), then h(1) if asked.
void functions(const double *x, int n) {
  double two = 2;
  zorvan_set_var_value("y", 10 * zorvan_exists_function("sin") + zorvan_get_function_value("g", &two));
  if (n > 0 && x[0] != 0)
    zorvan_get_function_value("sin", &two);
}

// CALL raw: doubles every element of v through its storage.
void raw(const double *, int) {
  double *v = zorvan_get_vector_raw_ptr("v");
  for (int k = 0; k < zorvan_get_vector_size("v"); k++)
    v[k] *= 2;
}

// CALL missing: a variable that does not exist.
void missing(const double *, int) { zorvan_get_var_value("nowhere"); }

}  // extern "C"
