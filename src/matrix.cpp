// Matrices: definition, storage made on first use, element access and the
// MATRIX keyword.
#include "zorvan.h"

#include <gsl/gsl_matrix.h>

#include <string>
#include <strings.h>

namespace {

// A matrix is defined from expressions for its sizes and data, and its storage is made when an
// element is first read, unless the definer already gives both sizes. zorvan_parse_matrix_line
// collects the expressions and zorvan_define_matrix takes them over; zorvan_matrix_init then
// evaluates the sizes, allocates and fills in the data. The getters go through ensure_initialized,
// so callers need not initialize first. The two initial copies are separate, made by
// zorvan_matrix_init_copies, and read as zero until then.
void free_expression(expr_t *expr) {
  if (expr == nullptr)
    return;
  zorvan_destroy_expression(expr);
  delete expr;
}

// One dimension: the expression rounded half away from zero, or the preset
// value when the expression is empty or gives 0.
int dimension(const matrix_t *matrix, expr_t *expr, int preset, const char *what, int *result) {
  int value = 0;
  // With 2.5 the size is 3; with 0.4 it rounds to 0 and the preset is used. Matrices from the
  // MATRIX keyword have preset 0, so for them a zero size ends in the error below.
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

int allocate(matrix_t *matrix, int rows, int cols) {
  auto r = static_cast<std::size_t>(rows);
  auto c = static_cast<std::size_t>(cols);
  gsl_matrix *value = gsl_matrix_calloc(r, c);
  gsl_matrix *initial_transient = gsl_matrix_calloc(r, c);
  gsl_matrix *initial_static = gsl_matrix_calloc(r, c);
  if (value == nullptr || initial_transient == nullptr || initial_static == nullptr) {
    for (gsl_matrix *made : {value, initial_transient, initial_static})
      if (made != nullptr)
        gsl_matrix_free(made);
    return zorvan_push_error_message("matrix '%s' of %d by %d cannot be allocated", matrix->name.c_str(), rows,
                                     cols);
  }
  matrix->rows = rows;
  matrix->cols = cols;
  matrix->value = value;
  matrix->initial_transient = initial_transient;
  matrix->initial_static = initial_static;
  return 0;
}

// The getters return a plain number and cannot report a status, so a failed initialization goes to
// zorvan_runtime_error instead of back to the caller.
void ensure_initialized(matrix_t *matrix) {
  if (!matrix->initialized && zorvan_matrix_init(matrix) != 0) {
    zorvan_push_error_message("initialization of matrix %s failed", matrix->name.c_str());
    zorvan_runtime_error();
  }
}

}  // namespace

matrix_t::~matrix_t() {
  // With reallocated set, value is not this object's to free; the two copies and the expressions
  // are released regardless.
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

// Takes ownership of the three expression arguments whatever the outcome: a bad name frees them
// here, otherwise they belong to the matrix and go with its destructor. Callers must not free them
// after the call, even when it returns null.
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
    defined->initialized = 1;
  }
  return defined;
}

int zorvan_matrix_init(matrix_t *matrix) {
  if (matrix->initialized)
    return 0;
  // Both sizes are worked out into locals first, so an invalid column count does not leave the
  // matrix with only its rows changed.
  int rows, cols;
  if (dimension(matrix, matrix->rows_expr, matrix->rows, "rows", &rows) != 0 ||
      dimension(matrix, matrix->cols_expr, matrix->cols, "cols", &cols) != 0)
    return -1;
  if (allocate(matrix, rows, cols) != 0)
    return -1;

  // DATA fills row by row; a value beyond rows times cols goes to GSL's
  // range check and its policy.
  std::size_t k = 0;
  // The running index k is split by the column count: with 3 columns, the fifth value (k = 4) goes
  // to row 1, column 1, counting from 0. Elements without a value stay zero from the calloc.
  auto c = static_cast<std::size_t>(cols);
  for (expr_t *data = matrix->datas; data != nullptr; data = data->next, k++)
    gsl_matrix_set(matrix->value, k / c, k % c, zorvan_evaluate_expression(data));

  matrix->initialized = 1;
  return 0;
}

double zorvan_matrix_get(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return gsl_matrix_get(matrix->value, static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

double zorvan_matrix_get_initial_static(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return gsl_matrix_get(matrix->initial_static, static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

double zorvan_matrix_get_initial_transient(matrix_t *matrix, int row, int col) {
  ensure_initialized(matrix);
  return gsl_matrix_get(matrix->initial_transient, static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

int zorvan_parse_matrix_line(void) {
  const char *name = zorvan_get_next_token(nullptr);
  expr_t *rows_expr = nullptr;
  expr_t *cols_expr = nullptr;
  expr_t *datas = nullptr;
  // Points at the link where the next data expression goes, so the list keeps the order of the
  // input without being walked again.
  expr_t **tail = &datas;

  auto fail = [&]() {
    free_expression(rows_expr);
    free_expression(cols_expr);
    zorvan_destroy_expression_list(datas);
    return -1;
  };
  auto read_dimension = [](expr_t *&expr) {
    // A repeated ROWS or COLS replaces the earlier one, which is freed first. The new expression
    // is stored before it is parsed so that fail can release it after an error.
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
      // DATA takes every remaining token of the line as a value, so ROWS and COLS have to come
      // before it.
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
  // Sizes of 0 make zorvan_define_matrix put off the storage. A missing ROWS or COLS is therefore
  // accepted here and reported only when the matrix is initialized.
  return zorvan_define_matrix(name, 0, rows_expr, 0, cols_expr, datas) != nullptr ? 0 : -1;
}
