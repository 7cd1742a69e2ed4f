// Matrices: definition, storage made on first use, element access and the
// MATRIX keyword.
#include "zorvan_internal.h"

#include <gsl/gsl_matrix.h>

#include <string>
#include <strings.h>

namespace {

// Accepts null, so callers can pass a size expression that was never given. The contents go first,
// then the node itself.
void free_expression(expr_t *expr) {
  if (expr == nullptr)
    return;
  zorvan_destroy_expression(expr);
  delete expr;
}

// One dimension: the expression rounded half away from zero, or the preset
// value when the expression is empty or gives 0.
int dimension(const matrix_t *matrix, expr_t *expr, int preset, const char *what, int *result) {
  // Stays 0 without an expression, which selects the preset below. An expression giving 2.5 yields
  // 3, while one giving 0.4 rounds to 0 and also falls back to the preset; if that is 0 too, the
  // size is refused.
  int value = 0;
  if (expr != nullptr && expr->n_factors != 0) {
    double evaluated = zorvan_evaluate_expression(expr);
    if (zorvan_round_away_to_int(evaluated, &value) != 0)
      return zorvan_push_error_message("matrix '%s' has invalid %s %g", matrix->name.c_str(), what, evaluated);
  }
  if (value == 0)
    value = preset;
  if (value == 0)
    return zorvan_push_error_message("matrix '%s' has zero %s", matrix->name.c_str(), what);
  if (value < 0)
    return zorvan_push_error_message("matrix '%s' has negative %s %d", matrix->name.c_str(), what, value);
  *result = value;
  return 0;
}

// GSL's own message would not say which matrix: its handler is off for
// the call, and a failure ends the program naming the matrix.
gsl_matrix *zeroed_storage(const matrix_t *matrix, int rows, int cols, const char *copy) {
  gsl_error_handler_t *handler = gsl_set_error_handler_off();
  gsl_matrix *made = gsl_matrix_calloc(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  // The handler is global to GSL, so the previous one is put back before the null test, whichever
  // way the call went.
  gsl_set_error_handler(handler);
  if (made == nullptr)
    zorvan_out_of_memory("allocating %smatrix '%s' of %d by %d", copy, matrix->name.c_str(), rows, cols);
  return made;
}

int check_memory_for(const matrix_t *matrix, int rows, int cols, int copies, const char *what) {
  std::string text = std::string(what) + "matrix '" + matrix->name + "' of " + std::to_string(rows) + " by " +
                     std::to_string(cols);
  // The cast comes first so that the whole product is computed in double: 50000 by 50000 is 2.5e9
  // elements, beyond a 32-bit int, and gives 2e10 bytes here.
  double bytes = static_cast<double>(copies) * rows * cols * sizeof(double);
  return zorvan_check_memory(bytes, text.c_str());
}

// Only the value: the _0 and _init copies come when first written.
int allocate(matrix_t *matrix, int rows, int cols) {
  // Checked before any field is written, so a refusal leaves the preset sizes as they were.
  if (check_memory_for(matrix, rows, cols, 1, "") != 0)
    return -1;
  matrix->rows = rows;
  matrix->cols = cols;
  matrix->value = zeroed_storage(matrix, rows, cols, "");
  return 0;
}

// An unwritten copy reads as zero.
double copy_element(const gsl_matrix *copy, int row, int col) {
  return copy != nullptr ? gsl_matrix_get(copy, static_cast<std::size_t>(row), static_cast<std::size_t>(col)) : 0;
}

// The element getters return a plain double and have no way to report failure, so a failed first
// use goes to zorvan_runtime_error instead of back to the caller.
void ensure_initialized(matrix_t *matrix) {
  if (!matrix->initialized && zorvan_matrix_init(matrix) != 0) {
    zorvan_push_error_message("initialization of matrix %s failed", matrix->name.c_str());
    zorvan_runtime_error();
  }
}

}  // namespace

matrix_t::~matrix_t() {
  // With reallocated set, value is not this object's to free; the two copies are freed regardless
  // of that flag.
  if (value != nullptr && !reallocated)
    gsl_matrix_free(value);
  if (initial_transient != nullptr)
    gsl_matrix_free(initial_transient);
  if (initial_static != nullptr)
    gsl_matrix_free(initial_static);
  free_expression(rows_expr);
  free_expression(cols_expr);
  zorvan_destroy_expression_list(datas);
}

// Takes ownership of the three expression arguments even when it fails: a rejected name frees them
// here, and afterwards they belong to the matrix, whose destructor releases them.
matrix_t *zorvan_define_matrix(const char *name, int rows, expr_t *rows_expr, int cols, expr_t *cols_expr,
                               expr_t *datas) {
  if (zorvan_check_name(name) != 0) {
    free_expression(rows_expr);
    free_expression(cols_expr);
    zorvan_destroy_expression_list(datas);
    return nullptr;
  }
  auto matrix = std::make_unique<matrix_t>();
  matrix->name = name;
  matrix->rows = rows;
  matrix->rows_expr = rows_expr;
  matrix->cols = cols;
  matrix->cols_expr = cols_expr;
  matrix->datas = datas;
  matrix_t *defined = zorvan.matrices.insert(name, std::move(matrix));
  // Definers that know both sizes get the storage at once.
  if (rows > 0 && cols > 0) {
    if (allocate(defined, rows, cols) != 0) {
      zorvan.matrices.erase(name);
      return nullptr;
    }
    // Makes zorvan_matrix_init return at once from now on, so the size expressions are not
    // evaluated and the elements start at zero.
    defined->initialized = 1;
  }
  return defined;
}

// Does its work once; later calls return 0 immediately. The flag is set last, so a failure in the
// sizes or the memory check leaves the matrix uninitialized.
int zorvan_matrix_init(matrix_t *matrix) {
  if (matrix->initialized)
    return 0;
  int rows, cols;
  if (dimension(matrix, matrix->rows_expr, matrix->rows, "rows", &rows) != 0 ||
      dimension(matrix, matrix->cols_expr, matrix->cols, "cols", &cols) != 0)
    return -1;
  if (allocate(matrix, rows, cols) != 0)
    return -1;

  // DATA fills row by row; a value beyond rows times cols goes to GSL's
  // range check and its policy.
  std::size_t k = 0;
  auto c = static_cast<std::size_t>(cols);
  // With 3 columns the fifth value (k = 4) lands in row 1, column 1, counting from 0. The divisor
  // cannot be 0 because dimension() rejects that, and elements without a value keep the zero from
  // allocation.
  for (expr_t *data = matrix->datas; data != nullptr; data = data->next, k++)
    gsl_matrix_set(matrix->value, k / c, k % c, zorvan_evaluate_expression(data));

  matrix->initialized = 1;
  return 0;
}

double zorvan_matrix_get(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return gsl_matrix_get(matrix->value, static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

// Reading never creates the copy, so it gives 0 until zorvan_matrix_init_copies has run and
// something was written.
double zorvan_matrix_get_initial_static(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return copy_element(matrix->initial_static, row, col);
}

double zorvan_matrix_get_initial_transient(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return copy_element(matrix->initial_transient, row, col);
}

// Must succeed before either copy is written through its pointer. A copy that already exists keeps
// its values; only a missing one is made.
int zorvan_matrix_init_copies(matrix_t *matrix) {
  if (!matrix->initialized && zorvan_matrix_init(matrix) != 0)
    return -1;
  if (matrix->initial_transient != nullptr && matrix->initial_static != nullptr)
    return 0;
  if (check_memory_for(matrix, matrix->rows, matrix->cols, 2, "the _0 and _init copies of ") != 0)
    return -1;
  if (matrix->initial_transient == nullptr)
    matrix->initial_transient = zeroed_storage(matrix, matrix->rows, matrix->cols, "the _0 copy of ");
  if (matrix->initial_static == nullptr)
    matrix->initial_static = zeroed_storage(matrix, matrix->rows, matrix->cols, "the _init copy of ");
  return 0;
}

int zorvan_parse_matrix_line(void) {
  const char *name = zorvan_get_next_token(nullptr);
  expr_t *rows_expr = nullptr;
  expr_t *cols_expr = nullptr;
  expr_t *datas = nullptr;
  // Points at the link where the next DATA node goes, so the list keeps the input order that the
  // row-by-row fill relies on.
  expr_t **tail = &datas;

  // Until the final call the expressions belong to this function, so each error exit before it
  // must come through here.
  auto fail = [&]() {
    free_expression(rows_expr);
    free_expression(cols_expr);
    zorvan_destroy_expression_list(datas);
    return -1;
  };
  auto read_dimension = [](expr_t *&expr) {
    // A repeated ROWS or COLS replaces the earlier expression. The new node is stored before
    // parsing, so fail() also releases it when parsing fails.
    free_expression(expr);
    expr = new expr_t;
    return zorvan_parser_expression(expr);
  };

  while (const char *token = zorvan_get_next_token(nullptr)) {
    if (strcasecmp(token, "ROWS") == 0) {
      if (read_dimension(rows_expr) != 0)
        return fail();
    } else if (strcasecmp(token, "COLS") == 0) {
      if (read_dimension(cols_expr) != 0)
        return fail();
    } else if (strcasecmp(token, "DATA") == 0) {
      // Consumes every remaining token as a value, so ROWS and COLS have to come before DATA.
      while (const char *data_text = zorvan_get_next_token(nullptr)) {
        *tail = new expr_t;
        if (zorvan_parse_expression(data_text, *tail) != 0)
          return fail();
        tail = &(*tail)->next;
      }
    } else {
      zorvan_push_error_message("unknown keyword '%s'", token);
      return fail();
    }
  }
  // Zero sizes postpone evaluation and storage to the first use. Ownership passes with this call,
  // so fail() must not run after it.
  return zorvan_define_matrix(name, 0, rows_expr, 0, cols_expr, datas) != nullptr ? 0 : -1;
}
