// The data of point-wise functions: inline after DATA, or read whole from
// a data file at parse time.
#include "function_internal.h"

#include <gsl/gsl_math.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// Abscissas of file data closer than this (relatively) are one abscissa.
constexpr double file_abscissa_tolerance = 1e-12;
// A repeated abscissa moves forward by this fraction of an interval.
constexpr double repeat_shift = 0.005;

bool equal_in_file(double a, double b) { return gsl_fcmp(a, b, file_abscissa_tolerance) == 0; }
bool exactly_equal(double a, double b) { return a == b; }

// The columns of one data line, at blanks and tabs (and the carriage return
// of files written elsewhere); the braces that joined physical lines into
// one data line separate columns too.
std::vector<char *> split_columns(char *line) {
  std::vector<char *> columns;
  const char *separators = " \t\r\n{}";
  char *p = line;
  while (true) {
    p += std::strspn(p, separators);
    if (*p == '\0')
      break;
    columns.push_back(p);
    p += std::strcspn(p, separators);
    if (*p == '\0')
      break;
    *p++ = '\0';
  }
  return columns;
}

// The function's own arrays for n arguments and the given points.
void store_points(function_t *function, const std::vector<std::vector<double>> &arguments,
                  const std::vector<double> &values) {
  int n = function->n_arguments;
  std::size_t size = values.size();
  function->data_size = static_cast<int>(size);
  function->data_argument = new double *[n];
  for (int k = 0; k < n; k++) {
    function->data_argument[k] = new double[size];
    std::copy(arguments[k].begin(), arguments[k].end(), function->data_argument[k]);
  }
  function->data_argument_allocated = 1;
  function->data_value = new double[size];
  std::copy(values.begin(), values.end(), function->data_value);
  function->data_value_allocated = 1;
}

struct file_closer {
  void operator()(FILE *file) const { std::fclose(file); }
};

// The points read so far from a data file.
struct file_points {
  std::vector<std::vector<double>> arguments;
  std::vector<double> values;
};

// A column is one number of the input language filling the whole token.
int convert_column(const function_t *function, const char *token, int line, double *value) {
  std::size_t depth = zorvan_error_depth();
  std::size_t length = 0;
  if (zorvan_scan_number(token, &length, value) != 0 || length == 0 || token[length] != '\0') {
    // One message for every token that is not a number, out of range included.
    zorvan_restore_error_depth(depth);
    return zorvan_push_error_message("'%s' is not a number in file '%s' at line %d", token,
                                     function->data_file_path.c_str(), line);
  }
  return 0;
}

// Point `point` (0-based, counting data lines) from the columns of one line.
// `line` is the line's number in the file, for the messages about numbers.
int read_point(function_t *function, const std::vector<char *> &columns, int point, int line, file_points &points) {
  int n = function->n_arguments;
  const char *path = function->data_file_path.c_str();
  int count = static_cast<int>(columns.size());
  std::vector<double> arguments(static_cast<std::size_t>(n));
  for (int k = 0; k < n; k++) {
    int column = function->column[k];
    if (column > count)
      return zorvan_push_error_message("wrong-formatted file '%s' at line %d", path, point + 1);
    if (convert_column(function, columns[column - 1], line, &arguments[k]) != 0)
      return -1;
  }
  int value_column = function->column[n];
  if (value_column > count)
    return zorvan_push_error_message("not enough columns in file '%s' at line %d", path, point + 1);
  double value;
  if (convert_column(function, columns[value_column - 1], line, &value) != 0)
    return -1;

  // A repeat of the first abscissa at the second point replaces the first
  // point; later repeats are moved forward once everything is read.
  if (n == 1 && points.values.size() == 1 && equal_in_file(arguments[0], points.arguments[0][0])) {
    points.arguments[0][0] = arguments[0];
    points.values[0] = value;
    return 0;
  }
  for (int k = 0; k < n; k++)
    points.arguments[k].push_back(arguments[k]);
  points.values.push_back(value);
  if (points.values.size() > static_cast<std::size_t>(INT_MAX))
    return zorvan_push_error_message("too many points in file '%s'", path);
  return 0;
}

}  // namespace

void zorvan_function_fix_repeated_abscissas(std::vector<double> &x, bool (*equal)(double, double)) {
  std::vector<double> original = x;
  std::size_t n = x.size();
  for (std::size_t i = 2; i < n; i++) {
    if (!equal(original[i], original[i - 1]))
      continue;
    double shift = repeat_shift * (x[i - 1] - x[i - 2]);
    // Never as far as the next abscissa of the data.
    std::size_t next = i + 1;
    while (next < n && equal(original[next], original[i]))
      next++;
    if (next < n && original[next] > x[i - 1] && x[i - 1] + shift >= original[next])
      shift = repeat_shift * (original[next] - x[i - 1]);
    x[i] = x[i - 1] + shift;
  }
}

int zorvan_function_read_file(function_t *function) {
  const char *path = function->data_file_path.c_str();
  std::unique_ptr<FILE, file_closer> file(zorvan_fopen(path, "r"));
  if (file == nullptr)
    return zorvan_push_error_message("\"%s\" opening file '%s'", std::strerror(errno), path);

  int n = function->n_arguments;
  file_points points;
  points.arguments.resize(static_cast<std::size_t>(n));
  std::vector<char> buffer(ZORVAN_DATA_LINE_SIZE);
  int line = 0;   // physical lines read
  int point = 0;  // data lines read
  while (true) {
    int first_line = line + 1;
    int read = zorvan_read_data_line(file.get(), buffer.data());
    if (read == 0)
      break;
    if (read < 0)
      return zorvan_push_error_message("cannot read file '%s' after line %d", path, line);
    line += read;
    std::vector<char *> columns = split_columns(buffer.data());
    if (columns.empty())
      continue;
    if (point == 0 && static_cast<int>(columns.size()) <= n)
      return zorvan_push_error_message("at least %d columns expected but %d were given in  file '%s'", n + 1,
                                       static_cast<int>(columns.size()), path);
    if (read_point(function, columns, point, first_line, points) != 0)
      return -1;
    point++;
  }
  if (points.values.empty())
    return zorvan_push_error_message("no data in file '%s'", path);
  if (n == 1)
    zorvan_function_fix_repeated_abscissas(points.arguments[0], equal_in_file);
  store_points(function, points.arguments, points.values);
  return 0;
}

int zorvan_function_read_inline_data(function_t *function) {
  int n = function->n_arguments;
  std::vector<std::vector<double>> arguments(static_cast<std::size_t>(n));
  std::vector<double> values;
  std::size_t count = 0;
  while (const char *token = zorvan_get_next_token(nullptr)) {
    expr_t expr;
    if (zorvan_parse_expression(token, &expr) != 0)
      return -1;
    double datum = zorvan_evaluate_expression(&expr);
    zorvan_destroy_expression(&expr);
    std::size_t slot = count % static_cast<std::size_t>(n + 1);
    if (slot < static_cast<std::size_t>(n))
      arguments[slot].push_back(datum);
    else
      values.push_back(datum);
    count++;
  }
  if (count % static_cast<std::size_t>(n + 1) != 0)
    return zorvan_push_error_message("data mismatch for function '%s'", function->name.c_str());
  if (values.empty())
    return zorvan_push_error_message("no data for function '%s'", function->name.c_str());
  if (values.size() > static_cast<std::size_t>(INT_MAX))
    return zorvan_push_error_message("too many points for function '%s'", function->name.c_str());
  if (n == 1)
    zorvan_function_fix_repeated_abscissas(arguments[0], exactly_equal);
  store_points(function, arguments, values);
  return 0;
}
