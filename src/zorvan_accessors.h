// The interface through which user routines (LOAD_ROUTINE) read and write
// the framework's objects by name. The executable exports these symbols;
// a routine's shared object declares them and calls them back.
//
// Indices are one-based. A missing object, an index out of range or an
// object that cannot be set up ends the program with status 255 and the
// reason on standard error: a routine never receives a made-up value.
//
// The twins whose names end in "_" (and zorvangetfunctionvalue) are for
// Fortran: every argument by reference, and the name followed by its
// length as the hidden argument the Fortran compiler adds; the name used is
// exactly that many characters (pass trimmed names).
//
// The header is C99 and C++ alike: a routine may be written in either.
#ifndef ZORVAN_ACCESSORS_H
#define ZORVAN_ACCESSORS_H

#include <stddef.h>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#ifdef __cplusplus
extern "C" {
#endif

int zorvan_exists_var(const char *name);
double zorvan_get_var_value(const char *name);
double *zorvan_get_var_value_ptr(const char *name);
double *zorvan_set_var_value(const char *name, double value);

int zorvan_exists_vector(const char *name);
double zorvan_get_vector_value(const char *name, int i);
void zorvan_set_vector_value(const char *name, int i, double value);
gsl_vector *zorvan_get_vector_gsl_ptr(const char *name);
double *zorvan_get_vector_raw_ptr(const char *name);
double *zorvan_get_crisp_pointer(const char *name);
int zorvan_get_vector_size(const char *name);

int zorvan_exists_matrix(const char *name);
double zorvan_get_matrix_value(const char *name, int row, int col);
void zorvan_set_matrix_value(const char *name, int row, int col, double value);
gsl_matrix *zorvan_get_matrix_gsl_ptr(const char *name);
double *zorvan_get_matrix_crisp_pointer(const char *name);
int zorvan_get_matrix_rows(const char *name);
int zorvan_get_matrix_cols(const char *name);

int zorvan_exists_function(const char *name);
double zorvan_get_function_value(const char *name, const double *x);

double zorvanexistsvar_(const char *name, size_t length);
double zorvangetvarvalue_(const char *name, size_t length);
int zorvansetvarvalue_(const char *name, const double *value, size_t length);
double zorvanexistsvector_(const char *name, size_t length);
double zorvangetvectorvalue_(const char *name, const int *i, size_t length);
int zorvansetvectorvalue_(const char *name, const int *i, const double *value, size_t length);
int zorvangetvectorsize_(const char *name, size_t length);
double zorvanexistsmatrix_(const char *name, size_t length);
double zorvangetmatrixvalue_(const char *name, const int *row, const int *col, size_t length);
int zorvansetmatrixvalue_(const char *name, const int *row, const int *col, const double *value,
                          size_t length);
int zorvangetmatrixrows_(const char *name, size_t length);
int zorvangetmatrixcols_(const char *name, size_t length);
double zorvanexistsfunction_(const char *name, size_t length);
double zorvangetfunctionvalue(const char *name, const double *x, size_t length);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZORVAN_ACCESSORS_H
