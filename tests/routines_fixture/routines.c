/* User routines written in C (C99), against the same accessor header as
   the C++ ones. */
#include "zorvan_accessors.h"

#include <signal.h>

/* Behind FUNCTION f(x) ROUTINE csq. */
double csq(const double *x) { return x[0] * x[0]; }

/* CALL cbump a: y = y + a + rows + columns of m, and v(1) = 5. */
void cbump(const double *x, int n) {
  double a = n > 0 ? x[0] : 0;
  zorvan_set_var_value("y", zorvan_get_var_value("y") + a + zorvan_get_matrix_rows("m") +
                                zorvan_get_matrix_cols("m"));
  zorvan_set_vector_value("v", 1, 5);
}

/* CALL ccrash: a routine that crashes, as one that writes through a bad
   pointer would. */
void ccrash(const double *x, int n) {
  (void)x;
  (void)n;
  raise(SIGSEGV);
}
