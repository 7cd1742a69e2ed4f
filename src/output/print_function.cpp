// PRINT_FUNCTION: a table of functions and expressions, either at the data
// points of a point-wise function or over a range of its arguments.
#include "function_internal.h"
#include "mesh.h"
#include "print.h"

#include <gsl/gsl_math.h>

#include <cmath>
#include <strings.h>

namespace {

constexpr double default_zero = 0x1p-50;

double zero_tolerance(void) {
  const var_t *zero = zorvan.special_vars.zero;
  return zero != nullptr ? *zero->value : default_zero;
}

void destroy_range(expr_t *&range, int n) {
  if (range == nullptr)
    return;
  for (int k = 0; k < n; k++)
    zorvan_destroy_expression(&range[k]);
  delete[] range;
  range = nullptr;
}

int parse_range(print_function_t &print, expr_t *&range, const char *keyword) {
  if (print.function == nullptr)
    return zorvan_push_error_message("%s before actual function, cannot determine number of arguments", keyword);
  int n = print.function->n_arguments;
  destroy_range(range, n);
  return zorvan_parser_expressions(&range, n);
}

int add_token(print_function_t &print, const char *text) {
  auto token = std::make_unique<print_function_token_t>();
  token->text = text;
  if (function_t *function = zorvan_get_function_ptr(text); function != nullptr) {
    token->function = function;
    if (print.function == nullptr)
      print.function = function;
    else if (function->n_arguments != print.function->n_arguments)
      return zorvan_push_error_message("functions do not have the same number of arguments");
  } else if (zorvan_parse_expression(text, &token->expression) != 0) {
    return -1;
  }
  print.tokens.push_back(std::move(token));
  return 0;
}

// A group looked up in every mesh; the table keeps the data points that are
// nodes of the group's elements.
int parse_physical_entity(print_function_t &print) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  print.physical_entity = zorvan_get_physical_entity_ptr(name.c_str(), nullptr);
  if (print.physical_entity == nullptr)
    return zorvan_push_error_message("unknown physical entity '%s'", name.c_str());
  return 0;
}

int parse_token(print_function_t &print, const char *token) {
  if (strcasecmp(token, "FILE") == 0)
    return zorvan_parser_file(&print.file);
  if (strcasecmp(token, "FILE_PATH") == 0)
    return zorvan_parser_file_path(&print.file, "w");
  if (strcasecmp(token, "HEADER") == 0) {
    print.header = 1;
    return 0;
  }
  if (strcasecmp(token, "MIN") == 0)
    return parse_range(print, print.min, "MIN");
  if (strcasecmp(token, "MAX") == 0)
    return parse_range(print, print.max, "MAX");
  if (strcasecmp(token, "STEP") == 0)
    return parse_range(print, print.step, "STEP");
  if (strcasecmp(token, "NSTEPS") == 0)
    return parse_range(print, print.nsteps, "NSTEPS");
  if (strcasecmp(token, "FORMAT") == 0) {
    if (zorvan_parser_string(print.format) != 0)
      return -1;
    return zorvan_print_check_number_format(print.format);
  }
  if (strcasecmp(token, "PHYSICAL_ENTITY") == 0)
    return parse_physical_entity(print);
  return add_token(print, token);
}

int check_line(const print_function_t &print) {
  if (print.function == nullptr)
    return zorvan_push_error_message("at least one function expected");
  const function_t *function = print.function;
  if (function->type != ZORVAN_FUNCTION_ALGEBRAIC && function->type != ZORVAN_FUNCTION_ROUTINE)
    return 0;
  const char *name = function->name.c_str();
  if (print.min == nullptr)
    return zorvan_push_error_message("need MIN keyword (function %s is not point-wise defined)", name);
  if (print.max == nullptr)
    return zorvan_push_error_message("need MAX keyword (function %s is not point-wise defined)", name);
  if (print.step == nullptr && print.nsteps == nullptr)
    return zorvan_push_error_message("need either STEP or NSTEPS keyword (function %s is not point-wise defined)",
                                     name);
  return 0;
}

void write_header(const print_function_t &print, FILE *stream) {
  std::fputs("# ", stream);
  const function_t *function = print.function;
  for (int k = 0; k < function->n_arguments; k++) {
    const var_t *argument = function->var_argument != nullptr ? function->var_argument[k] : nullptr;
    std::fputs(argument != nullptr ? argument->name.c_str() : "", stream);
    std::fputs(print.separator.c_str(), stream);
  }
  for (std::size_t k = 0; k < print.tokens.size(); k++) {
    if (k > 0)
      std::fputs(print.separator.c_str(), stream);
    std::fputs(print.tokens[k]->text.c_str(), stream);
  }
  std::fputc('\n', stream);
}

// The arguments, then every token: at a data point (point >= 0) a function
// with as many points as the table's function gives its own datum there.
// The values are computed first, so that a fatal error leaves no half line.
int write_line(print_function_t &print, const double *x, int point, FILE *stream) {
  function_t *function = print.function;
  zorvan_set_function_args(function, x);
  for (std::size_t k = 0; k < print.tokens.size(); k++) {
    print_function_token_t &token = *print.tokens[k];
    double &value = print.values[k];
    if (token.function == nullptr)
      value = zorvan_evaluate_expression(&token.expression);
    else if (point >= 0 && (token.function == function || token.function->data_size == function->data_size))
      value = token.function->data_value != nullptr ? token.function->data_value[point] : 0;
    else
      value = zorvan_evaluate_function(token.function, x);
  }
  for (int k = 0; k < function->n_arguments; k++) {
    if (zorvan_print_number(print.file, print.format, x[k]) != 0)
      return -1;
    std::fputs(print.separator.c_str(), stream);
  }
  for (std::size_t k = 0; k < print.tokens.size(); k++) {
    if (k > 0)
      std::fputs(print.separator.c_str(), stream);
    if (zorvan_print_number(print.file, print.format, print.values[k]) != 0)
      return -1;
  }
  std::fputc('\n', stream);
  return 0;
}

// On a grid of two arguments, the next point starts a new row when both of
// its coordinates differ from this point's; an empty line separates rows.
bool ends_grid_row(const function_t *function, int point) {
  if (function->n_arguments != 2 || !function->rectangular_mesh || point + 1 >= function->data_size)
    return false;
  double tolerance = function->multidim_threshold;
  for (int k = 0; k < 2; k++) {
    const double *a = function->data_argument[k];
    if (gsl_fcmp(a[point + 1], a[point], tolerance) == 0)
      return false;
  }
  return true;
}

int write_data_points(print_function_t &print, FILE *stream) {
  function_t *function = print.function;
  if (function->data_size <= 0 || function->data_argument == nullptr)
    return zorvan_push_error_message(
        "mandatory range needed for PRINT_FUNCTION instruction (function %s is not point-wise defined)",
        function->name.c_str());
  double *x = print.x.data();
  // Point i is node i of the function's own mesh (of the main mesh for data
  // that belong to no mesh) when a group restricts the table.
  const mesh_t *mesh = function->mesh != nullptr ? function->mesh : zorvan_mesh.main_mesh;
  for (int point = 0; point < function->data_size; point++) {
    if (print.physical_entity != nullptr && !mesh_node_in_group(mesh, point, print.physical_entity))
      continue;
    // A mesh keeps no coordinate array for the axes its nodes do not use.
    for (int k = 0; k < function->n_arguments; k++)
      x[k] = function->data_argument[k] != nullptr ? function->data_argument[k][point] : 0;
    if (write_line(print, x, point, stream) != 0)
      return -1;
    if (ends_grid_row(function, point))
      std::fputc('\n', stream);
  }
  return 0;
}

// Start, end and increment of each argument. The increment must move the
// argument forward, or the table would never end.
int evaluate_range(print_function_t &print) {
  int n = print.function->n_arguments;
  for (int k = 0; k < n; k++) {
    double min = zorvan_evaluate_expression(&print.min[k]);
    double max = zorvan_evaluate_expression(&print.max[k]);
    double nsteps = print.nsteps != nullptr ? zorvan_evaluate_expression(&print.nsteps[k]) : 0;
    double step;
    double end = max;
    if (print.nsteps != nullptr && nsteps != 1) {
      if (print.step == nullptr && !(nsteps > 0))
        return zorvan_push_error_message("NSTEPS of argument %d of PRINT_FUNCTION must be positive, it is %g", k + 1,
                                         nsteps);
      step = print.step != nullptr ? zorvan_evaluate_expression(&print.step[k]) : (max - min) / nsteps;
    } else if (print.step != nullptr) {
      step = zorvan_evaluate_expression(&print.step[k]);
    } else {
      // NSTEPS 1: the one value MIN.
      step = 1;
      end = min + 0.1;
    }
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(min) || !std::isfinite(end))
      return zorvan_push_error_message(
          "PRINT_FUNCTION needs a positive step and a finite range for argument %d (MIN %g, MAX %g, step %g)", k + 1,
          min, end, step);
    if (min + step == min)
      return zorvan_push_error_message("step %g of PRINT_FUNCTION does not advance argument %d from %g", step, k + 1,
                                       min);
    print.x_min[k] = min;
    print.x_max[k] = end;
    print.x_step[k] = step;
  }
  return 0;
}

// Nested loops, the last argument fastest; the first argument runs while
// below its end (with the tolerance zero), the others restart once past
// their end by a tenth of their increment. Two arguments get an empty line
// between rows.
int write_range(print_function_t &print, FILE *stream) {
  if (evaluate_range(print) != 0)
    return -1;
  int n = print.function->n_arguments;
  double *x = print.x.data();
  for (int k = 0; k < n; k++)
    x[k] = print.x_min[k];
  double first_end = (1 + zero_tolerance()) * print.x_max[0];
  while (x[0] < first_end) {
    if (write_line(print, x, -1, stream) != 0)
      return -1;
    x[n - 1] += print.x_step[n - 1];
    for (int k = n - 1; k > 0; k--) {
      if (x[k] > print.x_max[k] + 0.1 * print.x_step[k]) {
        x[k] = print.x_min[k];
        x[k - 1] += print.x_step[k - 1];
        if (n == 2)
          std::fputc('\n', stream);
      }
    }
  }
  return 0;
}

}  // namespace

print_function_token_t::~print_function_token_t() { zorvan_destroy_expression(&expression); }

print_function_t::~print_function_t() {
  int n = function != nullptr ? function->n_arguments : 0;
  destroy_range(min, n);
  destroy_range(max, n);
  destroy_range(step, n);
  destroy_range(nsteps, n);
}

int zorvan_parse_print_function(void) {
  auto print = std::make_unique<print_function_t>();
  print->file = zorvan.file_stdout;
  while (const char *token = zorvan_get_next_token(nullptr))
    if (parse_token(*print, token) != 0)
      return -1;
  if (check_line(*print) != 0)
    return -1;
  if (print->file == nullptr)
    return zorvan_push_error_message("PRINT_FUNCTION needs a file (the standard output is not defined yet)");
  std::size_t n = static_cast<std::size_t>(print->function->n_arguments);
  print->x.assign(n, 0);
  print->x_min.assign(n, 0);
  print->x_max.assign(n, 0);
  print->x_step.assign(n, 0);
  print->values.assign(print->tokens.size(), 0);
  zorvan_define_instruction(&zorvan_instruction_print_function, print.get());
  zorvan.print_functions.push_back(std::move(print));
  return 0;
}

int zorvan_instruction_print_function(void *argument) {
  auto &print = *static_cast<print_function_t *>(argument);
  if (zorvan.rank != 0)
    return 0;
  FILE *stream = zorvan_print_stream(print.file);
  if (stream == nullptr)
    return -1;
  if (zorvan_function_init(print.function) != 0)
    return -1;
  // Data in vectors is read where the vectors keep it now.
  for (auto &token : print.tokens) {
    function_t *function = token->function;
    if (function == nullptr)
      continue;
    if (zorvan_function_init(function) != 0)
      return -1;
    if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR)
      zorvan_function_bind_vector_data(function);
  }
  if (print.header && (zorvan.parametric_mode == 0 || zorvan.special_vars.step_outer == nullptr ||
                       *zorvan.special_vars.step_outer->value == 1))
    write_header(print, stream);

  bool has_range = print.min != nullptr && print.max != nullptr && (print.step != nullptr || print.nsteps != nullptr);
  int result = has_range ? write_range(print, stream) : write_data_points(print, stream);
  if (result != 0)
    return -1;
  return zorvan_print_flush(print.file);
}

void zorvan_free_print_functions(void) { zorvan.print_functions.clear(); }
