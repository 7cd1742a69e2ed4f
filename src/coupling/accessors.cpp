// The accessor interface of user routines: objects looked up by name at
// every call, one-based indices checked against the object's size. Every
// failure is fatal, because a routine has no way to tell an error value
// from a result.
#include "zorvan_internal.h"
#include "zorvan_accessors.h"

#include <string>

namespace {

// Every failure path below ends here after pushing its message. Being noreturn, it lets callers
// use a looked-up pointer straight after the null test, with no fallback value to return; a change
// that let it return would have them dereference null.
[[noreturn]] void fatal(void) { zorvan_runtime_error(); }

// The accessor name passed in is that of the public function, so the message points to the call
// the routine made and not to this helper.
var_t *variable_or_die(const char *accessor, const char *name) {
  var_t *variable = zorvan_get_variable_ptr(name);
  if (variable == nullptr) {
    zorvan_push_error_message("%s: requested variable \"%s\" does not exist", accessor, name);
    fatal();
  }
  return variable;
}

// With `initialise` false only the lookup is done. The size query uses that, since it reads the
// `size` field and not the element storage; callers that touch `value` pass true.
vector_t *vector_or_die(const char *accessor, const char *name, bool initialise) {
  vector_t *vector = zorvan_get_vector_ptr(name);
  if (vector == nullptr) {
    zorvan_push_error_message("%s: requested vector \"%s\" does not exist", accessor, name);
    fatal();
  }
  // Runs on every access, so a routine may ask for a vector that no expression has used yet.
  if (initialise && zorvan_vector_init(vector) != 0) {
    zorvan_push_error_message("%s: cannot initialize vector \"%s\"", accessor, name);
    fatal();
  }
  return vector;
}

// Unlike the vector lookup this one initialises in every case, so the row and column queries also
// set up the matrix and can fail while doing so.
matrix_t *matrix_or_die(const char *accessor, const char *name) {
  matrix_t *matrix = zorvan_get_matrix_ptr(name);
  if (matrix == nullptr) {
    zorvan_push_error_message("%s: requested matrix \"%s\" does not exist", accessor, name);
    fatal();
  }
  if (zorvan_matrix_init(matrix) != 0) {
    zorvan_push_error_message("%s: cannot initialize matrix \"%s\"", accessor, name);
    fatal();
  }
  return matrix;
}

// A one-based index of an object of `kind` ("vector", "matrix") whose
// extent in that direction is `size`.
void check_index(const char *accessor, const char *kind, const char *name, int index, int size) {
  // Tested before the upper bound because callers subtract one and cast to size_t: index 0 would
  // become a huge unsigned offset. Negative indices get the same message.
  if (index < 1) {
    zorvan_push_error_message("%s: %s indices start from one, not from zero", accessor, kind);
    fatal();
  }
  // The index equal to the size is valid. With size 3, index 3 passes and is read at offset 2,
  // while 4 is fatal; with size 0 no index passes.
  if (index > size) {
    zorvan_push_error_message("%s: requested index %d is greater thant %s \"%s\" size %d", accessor, index, kind,
                              name, size);
    fatal();
  }
}

// The lookup initialises the vector before its size is compared, so on return both the storage and
// the index are ready for the GSL call.
vector_t *vector_element_or_die(const char *accessor, const char *name, int i) {
  vector_t *vector = vector_or_die(accessor, name, true);
  check_index(accessor, "vector", name, i, vector->size);
  return vector;
}

matrix_t *matrix_element_or_die(const char *accessor, const char *name, int row, int col) {
  matrix_t *matrix = matrix_or_die(accessor, name);
  // Rows and columns are checked separately, each against its own extent. In a 2 by 3 matrix, row
  // 3 is fatal even though column 3 is valid, and the message then gives the size as 2.
  check_index(accessor, "matrix", name, row, matrix->rows);
  check_index(accessor, "matrix", name, col, matrix->cols);
  return matrix;
}

// A Fortran name: exactly `length` characters, not terminated.
std::string fortran_name(const char *name, std::size_t length) { return std::string(name, length); }

// The Fortran existence queries return a double, so the calling routine has to declare them as
// double precision and compare with zero.
double as_fortran_logical(int yes) { return yes ? 1.0 : 0.0; }

}  // namespace

extern "C" {

// The existence queries are the way to probe for a name: they only test the lookup result and push
// no message, whereas the value accessors end the run on an unknown name.
int zorvan_exists_var(const char *name) { return zorvan_get_variable_ptr(name) != nullptr; }

double zorvan_get_var_value(const char *name) { return *variable_or_die("zorvan_get_var_value", name)->value; }

// Gives the address of the live value, so a routine can read or write the variable through it
// without another lookup.
double *zorvan_get_var_value_ptr(const char *name) {
  return variable_or_die("zorvan_get_var_value_ptr", name)->value;
}

double *zorvan_set_var_value(const char *name, double value) {
  var_t *variable = variable_or_die("zorvan_set_var_value", name);
  *variable->value = value;
  // Returns the address just written, the same one zorvan_get_var_value_ptr gives.
  return variable->value;
}

int zorvan_exists_vector(const char *name) { return zorvan_get_vector_ptr(name) != nullptr; }

double zorvan_get_vector_value(const char *name, int i) {
  vector_t *vector = vector_element_or_die("zorvan_get_vector_value", name, i);
  // GSL counts from zero, hence the shift; the index was checked above, so i - 1 is not negative
  // when cast.
  return gsl_vector_get(vector->value, static_cast<std::size_t>(i - 1));
}

void zorvan_set_vector_value(const char *name, int i, double value) {
  vector_t *vector = vector_element_or_die("zorvan_set_vector_value", name, i);
  gsl_vector_set(vector->value, static_cast<std::size_t>(i - 1), value);
}

gsl_vector *zorvan_get_vector_gsl_ptr(const char *name) {
  return vector_or_die("zorvan_get_vector_gsl_ptr", name, true)->value;
}

double *zorvan_get_vector_raw_ptr(const char *name) {
  // The address of element 0. Nothing checks indices used through this pointer, and they count
  // from zero, unlike those of the accessors by element.
  return gsl_vector_ptr(vector_or_die("zorvan_get_vector_raw_ptr", name, true)->value, 0);
}

double *zorvan_get_crisp_pointer(const char *name) {
  return gsl_vector_ptr(vector_or_die("zorvan_get_crisp_pointer", name, true)->value, 0);
}

int zorvan_get_vector_size(const char *name) { return vector_or_die("zorvan_get_vector_size", name, false)->size; }

int zorvan_exists_matrix(const char *name) { return zorvan_get_matrix_ptr(name) != nullptr; }

double zorvan_get_matrix_value(const char *name, int row, int col) {
  matrix_t *matrix = matrix_element_or_die("zorvan_get_matrix_value", name, row, col);
  return gsl_matrix_get(matrix->value, static_cast<std::size_t>(row - 1), static_cast<std::size_t>(col - 1));
}

void zorvan_set_matrix_value(const char *name, int row, int col, double value) {
  matrix_t *matrix = matrix_element_or_die("zorvan_set_matrix_value", name, row, col);
  gsl_matrix_set(matrix->value, static_cast<std::size_t>(row - 1), static_cast<std::size_t>(col - 1), value);
}

gsl_matrix *zorvan_get_matrix_gsl_ptr(const char *name) {
  return matrix_or_die("zorvan_get_matrix_gsl_ptr", name)->value;
}

double *zorvan_get_matrix_crisp_pointer(const char *name) {
  // GSL stores matrices by rows, so zero-based element (i, j) lies at i * tda + j from this
  // address, tda being the row length in memory. A Fortran routine, which stores by columns, sees
  // the indices swapped.
  return gsl_matrix_ptr(matrix_or_die("zorvan_get_matrix_crisp_pointer", name)->value, 0, 0);
}

int zorvan_get_matrix_rows(const char *name) { return matrix_or_die("zorvan_get_matrix_rows", name)->rows; }

int zorvan_get_matrix_cols(const char *name) { return matrix_or_die("zorvan_get_matrix_cols", name)->cols; }

int zorvan_exists_function(const char *name) {
  // Built-in functions count as existing here, but zorvan_get_function_value looks only through
  // zorvan_get_function_ptr.
  return zorvan_get_function_ptr(name) != nullptr || zorvan_get_builtin_function_ptr(name) != nullptr;
}

double zorvan_get_function_value(const char *name, const double *x) {
  function_t *function = zorvan_get_function_ptr(name);
  if (function == nullptr) {
    zorvan_push_error_message("zorvan_get_function_value: requested function \"%s\" does not exist", name);
    fatal();
  }
  // The array must hold one value for each argument of the function; its length is not passed, so
  // it cannot be compared here.
  return zorvan_evaluate_function(function, x);
}

// The Fortran entry points take scalars by address and the name's length by value at the end, as
// Fortran compilers pass character arguments. The temporary string lives until the full expression
// ends, long enough for the call that uses its c_str().
double zorvanexistsvar_(const char *name, std::size_t length) {
  return as_fortran_logical(zorvan_exists_var(fortran_name(name, length).c_str()));
}

double zorvangetvarvalue_(const char *name, std::size_t length) {
  return zorvan_get_var_value(fortran_name(name, length).c_str());
}

int zorvansetvarvalue_(const char *name, const double *value, std::size_t length) {
  zorvan_set_var_value(fortran_name(name, length).c_str(), *value);
  // Reached only on success, since a failed lookup ends the run; the result carries no error
  // status.
  return 0;
}

double zorvanexistsvector_(const char *name, std::size_t length) {
  return as_fortran_logical(zorvan_exists_vector(fortran_name(name, length).c_str()));
}

double zorvangetvectorvalue_(const char *name, const int *i, std::size_t length) {
  // Indices stay one-based, as Fortran counts by default, and are shifted only in the C accessor.
  return zorvan_get_vector_value(fortran_name(name, length).c_str(), *i);
}

int zorvansetvectorvalue_(const char *name, const int *i, const double *value, std::size_t length) {
  zorvan_set_vector_value(fortran_name(name, length).c_str(), *i, *value);
  return 0;
}

int zorvangetvectorsize_(const char *name, std::size_t length) {
  return zorvan_get_vector_size(fortran_name(name, length).c_str());
}

double zorvanexistsmatrix_(const char *name, std::size_t length) {
  return as_fortran_logical(zorvan_exists_matrix(fortran_name(name, length).c_str()));
}

double zorvangetmatrixvalue_(const char *name, const int *row, const int *col, std::size_t length) {
  return zorvan_get_matrix_value(fortran_name(name, length).c_str(), *row, *col);
}

int zorvansetmatrixvalue_(const char *name, const int *row, const int *col, const double *value,
                          std::size_t length) {
  // Row comes first and column second, as in a Fortran subscript, so no transposition is needed
  // here.
  zorvan_set_matrix_value(fortran_name(name, length).c_str(), *row, *col, *value);
  return 0;
}

int zorvangetmatrixrows_(const char *name, std::size_t length) {
  return zorvan_get_matrix_rows(fortran_name(name, length).c_str());
}

int zorvangetmatrixcols_(const char *name, std::size_t length) {
  return zorvan_get_matrix_cols(fortran_name(name, length).c_str());
}

double zorvanexistsfunction_(const char *name, std::size_t length) {
  return as_fortran_logical(zorvan_exists_function(fortran_name(name, length).c_str()));
}

double zorvangetfunctionvalue(const char *name, const double *x, std::size_t length) {
  return zorvan_get_function_value(fortran_name(name, length).c_str(), x);
}

}  // extern "C"
