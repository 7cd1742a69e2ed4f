// Algebraic expressions: parsed once into factors bound to their objects,
// evaluated many times.
//
// Precedence works by levels: an operand's level is its bracket level (1,
// plus 14 per open bracket) and an operator's is the bracket level plus its
// rank. The evaluation applies the operators of the highest level first,
// left to right, each to the nearest live operand on its left and the item
// right after it; so every operator, "^" included, is left-associative and a
// bracket binds tighter than any operator outside it. That walk depends only
// on the levels, so it is done once here, at parse time, and recorded as a
// list of operations; evaluation computes every operand in text order (no
// short-circuit) and then runs the list, with no allocation and no lookup.
#include "zorvan_internal.h"

#include <gsl/gsl_sys.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *operator_characters = "&|=!<>+-*/^";
constexpr int bracket_level_step = 14;
// Rank of operator number oper (1-based position in operator_characters).
constexpr int operator_rank[] = {0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10};

enum operator_number : int {
  OPER_AND = 1,
  OPER_OR,
  OPER_EQUAL,
  OPER_NOT_EQUAL,
  OPER_LESS,
  OPER_GREATER,
  OPER_PLUS,
  OPER_MINUS,
  OPER_TIMES,
  OPER_DIVIDE,
  OPER_POWER,
};

// Nesting of expressions inside argument lists; deeper input is refused
// rather than allowed to exhaust the stack.
constexpr int max_parse_depth = 200;
int parse_depth = 0;
// Keeps the levels far from overflowing an int.
constexpr int max_bracket_level = 1000000 * bracket_level_step;

constexpr double default_zero = 0x1p-50;

int operator_number_of(char c) {
  if (c == '\0')
    return 0;
  const char *where = std::strchr(operator_characters, c);
  return where == nullptr ? 0 : static_cast<int>(where - operator_characters) + 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void strip_blanks(std::string &text) { std::erase_if(text, is_blank); }

// No operand may start with a sign where an operator could stand: "-x"
// becomes "0-x" and "(-x" becomes "(0-x", while "(-3" keeps its sign, which
// belongs to the number.
void add_leading_zeros(std::string &text) {
  std::string result;
  result.reserve(text.size() + 1);
  if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    result += '0';
  for (std::size_t k = 0; k < text.size(); k++) {
    result += text[k];
    if (text[k] == '(' && k + 1 < text.size() && (text[k + 1] == '+' || text[k + 1] == '-') &&
        (k + 2 >= text.size() || !is_digit(text[k + 2])))
      result += '0';
  }
  text = std::move(result);
}

// Position of a suffix whose first occurrence ends the name, or npos.
std::size_t suffix_position(std::string_view name, std::string_view suffix) {
  std::size_t position = name.find(suffix);
  if (position != std::string_view::npos && position + suffix.size() == name.size())
    return position;
  return std::string_view::npos;
}

// A decimal number at the start of text: optional sign, digits with an
// optional point (at least one digit), optional exponent with optional sign
// and at least one digit. Hex, "inf" and "nan" are not numbers here.
struct number_extent {
  std::size_t length = 0;
  bool negative = false;
  // Decimal position of the leading significant digit: positive for
  // magnitudes of at least one, used to tell overflow from underflow.
  long magnitude = 0;
};

number_extent scan_number(const char *text) {
  number_extent number;
  std::size_t k = 0;
  if (text[k] == '+' || text[k] == '-') {
    number.negative = text[k] == '-';
    k++;
  }
  std::size_t integer_digits = 0, significant_integer_digits = 0, fraction_digits = 0, fraction_leading_zeros = 0;
  bool seen_significant = false;
  for (; is_digit(text[k]); k++) {
    integer_digits++;
    if (text[k] != '0')
      seen_significant = true;
    if (seen_significant)
      significant_integer_digits++;
  }
  if (text[k] == '.') {
    k++;
    for (; is_digit(text[k]); k++) {
      fraction_digits++;
      if (!seen_significant && text[k] == '0')
        fraction_leading_zeros++;
      else
        seen_significant = true;
    }
  }
  if (integer_digits + fraction_digits == 0)
    return number_extent{};

  long exponent = 0;
  if (text[k] == 'e' || text[k] == 'E') {
    std::size_t e = k + 1;
    bool negative_exponent = false;
    if (text[e] == '+' || text[e] == '-') {
      negative_exponent = text[e] == '-';
      e++;
    }
    if (is_digit(text[e])) {
      for (; is_digit(text[e]); e++)
        exponent = std::min(exponent * 10 + (text[e] - '0'), 100000000L);
      if (negative_exponent)
        exponent = -exponent;
      k = e;
    }
  }
  number.length = k;
  long leading = significant_integer_digits > 0 ? static_cast<long>(significant_integer_digits)
                                                : -static_cast<long>(fraction_leading_zeros);
  number.magnitude = leading + exponent;
  return number;
}

int convert_number(const char *text, const number_extent &number, double *value) {
  const char *begin = text[0] == '+' ? text + 1 : text;
  const char *end = text + number.length;
  auto [stop, error] = std::from_chars(begin, end, *value, std::chars_format::general);
  if (error == std::errc() && stop == end)
    return 0;
  if (error == std::errc::result_out_of_range && number.magnitude <= 0) {
    // Below the smallest double: the nearest value is zero.
    *value = number.negative ? -0.0 : 0.0;
    return 0;
  }
  return zorvan_push_error_message("number '%.*s' is out of range", static_cast<int>(number.length), text);
}

const char *plural_at_most(int maximum) { return maximum == 1 ? "" : "s"; }

void destroy_factor(factor_t &factor) {
  if (factor.arg != nullptr) {
    for (int k = zorvan_factor_argument_slots(&factor) - 1; k >= 0; k--)
      zorvan_destroy_expression(&factor.arg[k]);
    delete[] factor.arg;
    factor.arg = nullptr;
  }
  delete[] factor.vector_arg;
  factor.vector_arg = nullptr;
  if ((factor.type & ZORVAN_FACTOR_KIND_MASK) == ZORVAN_FACTOR_USER_FUNCTION)
    zorvan_free_function_factor_storage(&factor);
  else if (factor.aux != nullptr)
    zorvan_builtin_free_state(&factor);
}

// The pieces of an argument list "(a,b,...)" of the given length, split at
// the commas of depth 1.
std::vector<std::string> split_arguments(const char *list, std::size_t length) {
  std::vector<std::string> pieces;
  int depth = 0;
  std::size_t start = 1;
  for (std::size_t k = 0; k < length; k++) {
    char c = list[k];
    if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (--depth == 0)
        pieces.emplace_back(list + start, k - start);
    } else if (c == ',' && depth == 1) {
      pieces.emplace_back(list + start, k - start);
      start = k + 1;
    }
  }
  return pieces;
}

// Each argument is an expression of its own, inside its brackets, so that it
// gets a bracket's zero insertion: f(-x) is f(0-x).
int parse_argument(const std::string &piece, expr_t *argument) {
  std::string text = "(" + piece + ")";
  return zorvan_parse_expression(text.c_str(), argument);
}

int check_builtin_arity(const char *what, const char *name, int minimum, int maximum, int given) {
  if (given < minimum)
    return zorvan_push_error_message("%s '%s' takes at least %d argument%s instead of %d", what, name, minimum, "s",
                                     given);
  if (given > maximum)
    return zorvan_push_error_message("%s '%s' takes at most %d argument%s instead of %d", what, name, maximum,
                                     plural_at_most(maximum), given);
  return 0;
}

int bind_vector_element(factor_t *factor, vector_t *vector, int flag, const std::vector<std::string> &pieces) {
  if (pieces.size() != 1)
    return zorvan_push_error_message("vector '%s' takes exactly one subindex expression", vector->name.c_str());
  factor->type = ZORVAN_FACTOR_VECTOR | flag;
  factor->vector = vector;
  factor->arg = new expr_t[1];
  return parse_argument(pieces[0], &factor->arg[0]);
}

int bind_matrix_element(factor_t *factor, matrix_t *matrix, int flag, const std::vector<std::string> &pieces) {
  if (pieces.size() != 2)
    return zorvan_push_error_message("matrix '%s' takes exactly two subindex expressions", matrix->name.c_str());
  factor->type = ZORVAN_FACTOR_MATRIX | flag;
  factor->matrix = matrix;
  factor->arg = new expr_t[2];
  if (parse_argument(pieces[0], &factor->arg[0]) != 0)
    return -1;
  return parse_argument(pieces[1], &factor->arg[1]);
}

int bind_builtin_function(factor_t *factor, builtin_function_t *row, const std::vector<std::string> &pieces) {
  int given = static_cast<int>(pieces.size());
  if (check_builtin_arity("function", row->name, row->min_arguments, row->max_arguments, given) != 0)
    return -1;
  if (row->routine == nullptr)
    return zorvan_push_error_message("function '%s' is not available yet", row->name);
  factor->type = ZORVAN_FACTOR_BUILTIN_FUNCTION;
  factor->builtin_function_row = row;
  factor->arg = new expr_t[row->max_arguments];
  for (int k = 0; k < given; k++)
    if (parse_argument(pieces[k], &factor->arg[k]) != 0)
      return -1;
  return 0;
}

int bind_builtin_vectorfunction(factor_t *factor, builtin_vectorfunction_t *row,
                                const std::vector<std::string> &pieces) {
  int given = static_cast<int>(pieces.size());
  if (check_builtin_arity("function", row->name, row->min_arguments, row->max_arguments, given) != 0)
    return -1;
  if (row->routine == nullptr)
    return zorvan_push_error_message("vector function '%s' is not available yet", row->name);
  factor->type = ZORVAN_FACTOR_BUILTIN_VECTORFUNCTION;
  factor->builtin_vectorfunction_row = row;
  factor->vector_arg = new vector_t *[row->max_arguments]();
  for (int k = 0; k < given; k++) {
    factor->vector_arg[k] = zorvan_get_vector_ptr(pieces[k].c_str());
    if (factor->vector_arg[k] == nullptr)
      return zorvan_push_error_message("undefined vector '%s'", pieces[k].c_str());
  }
  return 0;
}

int bind_builtin_functional(factor_t *factor, builtin_functional_t *row, const std::vector<std::string> &pieces) {
  int given = static_cast<int>(pieces.size());
  if (check_builtin_arity("functional", row->name, row->min_arguments, row->max_arguments, given) != 0)
    return -1;
  if (row->routine == nullptr)
    return zorvan_push_error_message("functional '%s' is not available yet", row->name);
  factor->type = ZORVAN_FACTOR_BUILTIN_FUNCTIONAL;
  factor->builtin_functional_row = row;
  factor->arg = new expr_t[row->max_arguments];
  for (int k = 0; k < given; k++) {
    if (k == 1) {
      factor->functional_var_arg = zorvan_get_variable_ptr(pieces[k].c_str());
      if (factor->functional_var_arg == nullptr)
        return zorvan_push_error_message("second argument of functional '%s' must be a variable, not '%s'",
                                         row->name, pieces[k].c_str());
    } else if (parse_argument(pieces[k], &factor->arg[k]) != 0) {
      return -1;
    }
  }
  return 0;
}

int bind_user_function(factor_t *factor, function_t *function, const std::vector<std::string> &pieces) {
  int given = static_cast<int>(pieces.size());
  if (given != function->n_arguments)
    return zorvan_push_error_message("function '%s' takes exactly %d argument%s instead of %d",
                                     function->name.c_str(), function->n_arguments,
                                     plural_at_most(function->n_arguments), given);
  factor->type = ZORVAN_FACTOR_USER_FUNCTION;
  factor->function = function;
  // The argument values of one call live in the factor, made once here
  // (first: the storage also tells how many arguments to destroy).
  if (zorvan_function_factor_storage(factor) != 0)
    return -1;
  factor->arg = new expr_t[given];
  for (int k = 0; k < given; k++)
    if (parse_argument(pieces[k], &factor->arg[k]) != 0)
      return -1;
  return 0;
}

// Reads one operand at the start of text into factor. Returns the number of
// characters consumed, or -1 with a message.
int parse_factor(const char *text, factor_t *factor) {
  std::size_t number_length = 0;
  if (zorvan_scan_number(text, &number_length, &factor->constant) != 0)
    return -1;
  if (number_length > 0) {
    factor->type = ZORVAN_FACTOR_CONSTANT;
    return static_cast<int>(number_length);
  }

  std::size_t full_length = std::strcspn(text, ZORVAN_FACTOR_SEPARATORS);
  std::string name(text, full_length);
  int flag = 0;
  if (std::size_t cut = suffix_position(name, "_0"); cut != std::string::npos) {
    name.resize(cut);
    if (suffix_position(name, "_init") != std::string::npos)
      return zorvan_push_error_message("cannot ask for both _0 and _init");
    flag = ZORVAN_FACTOR_READS_INITIAL_TRANSIENT;
  } else if (std::size_t cut_init = suffix_position(name, "_init"); cut_init != std::string::npos) {
    name.resize(cut_init);
    flag = ZORVAN_FACTOR_READS_INITIAL_STATIC;
  }

  matrix_t *matrix = zorvan_get_matrix_ptr(name.c_str());
  vector_t *vector = matrix == nullptr ? zorvan_get_vector_ptr(name.c_str()) : nullptr;
  var_t *variable = matrix == nullptr && vector == nullptr ? zorvan_get_variable_ptr(name.c_str()) : nullptr;
  const char *after = text + full_length;

  if (variable != nullptr) {
    if (*after == '(')
      return zorvan_push_error_message("variable '%s' does not take arguments (it is a variable)", name.c_str());
    factor->type = ZORVAN_FACTOR_VARIABLE | flag;
    factor->variable = variable;
    return static_cast<int>(full_length);
  }

  builtin_function_t *function_row = nullptr;
  builtin_vectorfunction_t *vectorfunction_row = nullptr;
  builtin_functional_t *functional_row = nullptr;
  function_t *function = nullptr;
  if (matrix == nullptr && vector == nullptr) {
    function_row = zorvan_get_builtin_function_ptr(name.c_str());
    if (function_row == nullptr)
      vectorfunction_row = zorvan_get_builtin_vectorfunction_ptr(name.c_str());
    if (function_row == nullptr && vectorfunction_row == nullptr)
      functional_row = zorvan_get_builtin_functional_ptr(name.c_str());
    if (function_row == nullptr && vectorfunction_row == nullptr && functional_row == nullptr)
      function = zorvan_get_function_ptr(name.c_str());
    if (function_row == nullptr && vectorfunction_row == nullptr && functional_row == nullptr && function == nullptr)
      return zorvan_push_error_message("unknown symbol '%s'", name.c_str());
    // The copies exist only for vectors and matrices: on a function the
    // suffix stands between the name and its arguments.
    if (flag != 0)
      return zorvan_push_error_message("expected parenthesis after '%s'", name.c_str());
  }
  if (*after != '(')
    return zorvan_push_error_message("expected parenthesis after '%s'", name.c_str());

  std::size_t list_length = 0;
  if (zorvan_count_arguments(after, &list_length) < 0)
    return -1;
  std::vector<std::string> pieces = split_arguments(after, list_length);

  int result = 0;
  if (matrix != nullptr)
    result = bind_matrix_element(factor, matrix, flag, pieces);
  else if (vector != nullptr)
    result = bind_vector_element(factor, vector, flag, pieces);
  else if (function_row != nullptr)
    result = bind_builtin_function(factor, function_row, pieces);
  else if (vectorfunction_row != nullptr)
    result = bind_builtin_vectorfunction(factor, vectorfunction_row, pieces);
  else if (functional_row != nullptr)
    result = bind_builtin_functional(factor, functional_row, pieces);
  else
    result = bind_user_function(factor, function, pieces);
  if (result != 0)
    return -1;
  return static_cast<int>(full_length + list_length);
}

// One operator between two operands while the expression is built.
struct pending_operator {
  int level;
  int oper;
};

// The operands and operators of the prepared text; they alternate, an
// operand first and last.
struct expression_items {
  factor_t *operands = nullptr;  // new[], exactly `capacity` of them
  int capacity = 0;
  int n_operands = 0;
  std::vector<pending_operator> operators;

  expression_items() = default;
  expression_items(const expression_items &) = delete;
  expression_items &operator=(const expression_items &) = delete;
  ~expression_items() {
    for (int k = 0; k < n_operands; k++)
      destroy_factor(operands[k]);
    delete[] operands;
  }
};

// How many operands the text holds, counted without binding any name, so
// that the factors are made once at their exact size (a long expression
// would otherwise hold a growing copy of them). Only a bound on what the
// parse finds; the parse reports what is wrong with the text.
int count_operands(const char *text) {
  int operands = 0;
  bool previous_is_operand = false;
  for (const char *p = text; *p != '\0';) {
    char c = *p;
    if (c == '(' || c == ')') {
      p++;
    } else if (operator_number_of(c) != 0 && previous_is_operand) {
      previous_is_operand = false;
      p++;
    } else {
      std::size_t length = scan_number(p).length;
      if (length == 0) {
        length = std::max<std::size_t>(std::strcspn(p, ZORVAN_FACTOR_SEPARATORS), 1);
        std::size_t list = 0;
        if (p[length] == '(' && zorvan_count_arguments(p + length, &list) >= 0)
          length += list;
      }
      operands++;
      previous_is_operand = true;
      // Every length above stops at the end of the text.
      p += length;
    }
  }
  return operands;
}

// Splits the prepared text into operands (bound to their objects) and the
// operators between them.
int build_items(const char *text, expression_items &items) {
  std::size_t depth = zorvan_error_depth();
  items.capacity = count_operands(text);
  // Counting may have met an unclosed list; the parse says so in its turn.
  zorvan_restore_error_depth(depth);
  items.operands = new factor_t[static_cast<std::size_t>(items.capacity)];
  items.operators.reserve(static_cast<std::size_t>(std::max(items.capacity - 1, 0)));
  int level = 1;
  bool previous_is_operand = false;
  const char *p = text;
  while (*p != '\0') {
    char c = *p;
    if (c == '(') {
      if (previous_is_operand)
        return zorvan_push_error_message("missing operator before '%s'", p);
      if (level > max_bracket_level)
        return zorvan_push_error_message("expression nested too deeply");
      level += bracket_level_step;
      p++;
    } else if (c == ')') {
      level -= bracket_level_step;
      if (level < 1)
        return zorvan_push_error_message("unmatched bracket");
      p++;
    } else if (int oper = operator_number_of(c); oper != 0 && previous_is_operand) {
      items.operators.push_back({level + operator_rank[oper], oper});
      previous_is_operand = false;
      p++;
    } else {
      if (previous_is_operand)
        return zorvan_push_error_message("missing operator before '%s'", p);
      if (oper != 0 && scan_number(p).length == 0) {
        // An operand may begin with a sign only as part of a number.
        if (c == '+' || c == '-')
          return zorvan_push_error_message(
              "sign '%c' after an operator must begin a number (write 2*(-x) for 2*-x)", c);
        return zorvan_push_error_message("missing argument for operator '%c'", c);
      }
      if (items.n_operands == items.capacity)
        return zorvan_push_error_message("expression '%.40s' could not be split into operands", text);
      factor_t &item = items.operands[items.n_operands++];
      item.level = level;
      int consumed = parse_factor(p, &item);
      if (consumed < 0)
        return -1;
      p += consumed;
      previous_is_operand = true;
    }
  }
  if (level != 1)
    return zorvan_push_error_message("unmatched bracket");
  if (!items.operators.empty() && !previous_is_operand)
    return zorvan_push_error_message("missing argument for operator '%c'",
                                     operator_characters[items.operators.back().oper - 1]);
  return 0;
}

// The order in which the operators apply: highest level first, left to
// right within a level, each to the nearest operand on its left that no
// earlier operation used up as its right side, and the operand after it.
// Operator k stands between operands k and k + 1; a used-up operand points
// to its left neighbour (a union-find), so that finding the live operand
// costs next to nothing however the levels nest.
zorvan_operation_t *schedule_operations(const std::vector<pending_operator> &operators) {
  std::size_t n = operators.size();
  std::vector<int> order(n);
  for (std::size_t k = 0; k < n; k++)
    order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(),
                   [&operators](int a, int b) { return operators[a].level > operators[b].level; });

  std::vector<int> live_left(n + 1);
  for (std::size_t k = 0; k <= n; k++)
    live_left[k] = static_cast<int>(k);
  auto find_live = [&live_left](int k) {
    int root = k;
    while (live_left[root] != root)
      root = live_left[root];
    while (live_left[k] != root) {
      int next = live_left[k];
      live_left[k] = root;
      k = next;
    }
    return root;
  };

  auto *operations = new zorvan_operation_t[n];
  for (std::size_t k = 0; k < n; k++) {
    int at = order[k];
    operations[k] = {find_live(at), at + 1, operators[at].oper};
    live_left[at + 1] = at;
  }
  return operations;
}

double zero_tolerance(void) {
  const var_t *zero = zorvan.special_vars.zero;
  return zero != nullptr ? *zero->value : default_zero;
}

bool equal_within_zero(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return false;
  double epsilon = zero_tolerance();
  if (std::fabs(a) < 1 || std::fabs(b) < 1)
    return std::fabs(a - b) < epsilon;
  return gsl_fcmp(a, b, epsilon) == 0;
}

double bitwise(int oper, double a, double b) {
  int x, y;
  // An operand that is no 32-bit integer has no bits: the result is NaN and
  // goes through the NaN policy with the expression's result.
  if (zorvan_truncate_to_int(a, &x) != 0 || zorvan_truncate_to_int(b, &y) != 0)
    return std::nan("");
  return oper == OPER_AND ? (x & y) : (x | y);
}

// The NaN policy for an operation that has no finite value, with what and
// where; when the policy goes on, the context is dropped again (the result
// check names the expression if the value stays non-finite).
void operation_error(const char *what, const char *text) {
  const std::size_t depth = zorvan_error_depth();
  zorvan_push_error_message("%s in '%s'", what, text != nullptr ? text : "");
  zorvan_nan_error();
  zorvan_restore_error_depth(depth);
}

inline double apply_operator(int oper, double a, double b, const char *text) {
  switch (oper) {
    case OPER_PLUS:
      return a + b;
    case OPER_MINUS:
      return a - b;
    case OPER_TIMES:
      return a * b;
    case OPER_DIVIDE:
      if (b == 0)
        operation_error("division by zero", text);
      return a / b;
    case OPER_POWER:
      if (a == 0 && b == 0) {
        operation_error("0^0", text);
        return 1;
      }
      return std::pow(a, b);
    case OPER_LESS:
      return a < b;
    case OPER_GREATER:
      return a > b;
    case OPER_EQUAL:
      return equal_within_zero(a, b);
    case OPER_NOT_EQUAL:
      return !equal_within_zero(a, b);
    case OPER_AND:
    case OPER_OR:
      return bitwise(oper, a, b);
    default:
      return 0;
  }
}

[[noreturn]] void fatal(void) { zorvan_runtime_error(); }

int checked_subindex(double value, int (*convert)(double, int *), int size, const char *format_int,
                     const char *format_double, const char *name) {
  int index;
  if (convert(value, &index) != 0) {
    zorvan_push_error_message(format_double, value, name);
    fatal();
  }
  if (index < 1 || index > size) {
    zorvan_push_error_message(format_int, index, name);
    fatal();
  }
  return index;
}

double vector_element(factor_t &factor) {
  vector_t *vector = factor.vector;
  if (!vector->initialized && zorvan_vector_init(vector) != 0) {
    zorvan_push_error_message("initialization of vector %s failed", vector->name.c_str());
    fatal();
  }
  int index = checked_subindex(zorvan_evaluate_expression(&factor.arg[0]), zorvan_round_even_to_int, vector->size,
                               "subindex %d out of range for vector %s", "subindex %g out of range for vector %s",
                               vector->name.c_str());
  if (factor.type & ZORVAN_FACTOR_READS_INITIAL_TRANSIENT)
    return zorvan_vector_get_initial_transient(vector, index - 1);
  if (factor.type & ZORVAN_FACTOR_READS_INITIAL_STATIC)
    return zorvan_vector_get_initial_static(vector, index - 1);
  return gsl_vector_get(vector->value, static_cast<std::size_t>(index - 1));
}

double matrix_element(factor_t &factor) {
  matrix_t *matrix = factor.matrix;
  if (!matrix->initialized && zorvan_matrix_init(matrix) != 0) {
    zorvan_push_error_message("initialization of matrix %s failed", matrix->name.c_str());
    fatal();
  }
  // Rows round ties to even, columns away from zero.
  int row = checked_subindex(zorvan_evaluate_expression(&factor.arg[0]), zorvan_round_even_to_int, matrix->rows,
                             "row subindex %d out of range for matrix %s",
                             "row subindex %g out of range for matrix %s", matrix->name.c_str());
  int col = checked_subindex(zorvan_evaluate_expression(&factor.arg[1]), zorvan_round_away_to_int, matrix->cols,
                             "column subindex %d out of range for matrix %s",
                             "column subindex %g out of range for matrix %s", matrix->name.c_str());
  if (factor.type & ZORVAN_FACTOR_READS_INITIAL_TRANSIENT)
    return zorvan_matrix_get_initial_transient(matrix, row - 1, col - 1);
  if (factor.type & ZORVAN_FACTOR_READS_INITIAL_STATIC)
    return zorvan_matrix_get_initial_static(matrix, row - 1, col - 1);
  return gsl_matrix_get(matrix->value, static_cast<std::size_t>(row - 1), static_cast<std::size_t>(col - 1));
}

inline double operand_value(factor_t &factor) {
  switch (factor.type & ZORVAN_FACTOR_KIND_MASK) {
    case ZORVAN_FACTOR_CONSTANT:
      return factor.constant;
    case ZORVAN_FACTOR_VARIABLE:
      if (factor.type & ZORVAN_FACTOR_READS_INITIAL_TRANSIENT)
        return *factor.variable->initial_transient;
      if (factor.type & ZORVAN_FACTOR_READS_INITIAL_STATIC)
        return *factor.variable->initial_static;
      return *factor.variable->value;
    case ZORVAN_FACTOR_VECTOR:
      return vector_element(factor);
    case ZORVAN_FACTOR_MATRIX:
      return matrix_element(factor);
    case ZORVAN_FACTOR_BUILTIN_FUNCTION:
      return factor.builtin_function_row->routine(&factor);
    case ZORVAN_FACTOR_BUILTIN_VECTORFUNCTION:
      return factor.builtin_vectorfunction_row->routine(factor.vector_arg);
    case ZORVAN_FACTOR_BUILTIN_FUNCTIONAL:
      return factor.builtin_functional_row->routine(&factor, factor.functional_var_arg);
    case ZORVAN_FACTOR_USER_FUNCTION:
      return zorvan_evaluate_factor_function(&factor);
    default:
      return 0;
  }
}

char *copy_text(const std::string &text) {
  char *copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

int zorvan_scan_number(const char *text, std::size_t *length, double *value) {
  number_extent number = scan_number(text);
  *length = number.length;
  if (number.length == 0)
    return 0;
  return convert_number(text, number, value);
}

int zorvan_factor_argument_slots(const factor_t *factor) {
  switch (factor->type & ZORVAN_FACTOR_KIND_MASK) {
    case ZORVAN_FACTOR_VECTOR:
      return 1;
    case ZORVAN_FACTOR_MATRIX:
      return 2;
    case ZORVAN_FACTOR_BUILTIN_FUNCTION:
      return factor->builtin_function_row->max_arguments;
    case ZORVAN_FACTOR_BUILTIN_FUNCTIONAL:
      return factor->builtin_functional_row->max_arguments;
    case ZORVAN_FACTOR_USER_FUNCTION:
      return zorvan_function_factor_arguments(factor);
    default:
      return 0;
  }
}

void zorvan_strip_blanks(char *text) {
  if (text == nullptr)
    return;
  char *end = std::remove_if(text, text + std::strlen(text), is_blank);
  *end = '\0';
}

int zorvan_count_arguments(const char *text, std::size_t *length) {
  if (text == nullptr || text[0] != '(')
    return zorvan_push_error_message("expected arguments for function");
  int depth = 0;
  int commas = 0;
  for (std::size_t k = 0; text[k] != '\0'; k++) {
    if (text[k] == '(') {
      depth++;
    } else if (text[k] == ')') {
      if (--depth == 0) {
        if (length != nullptr)
          *length = k + 1;
        return commas + 1;
      }
    } else if (text[k] == ',' && depth == 1) {
      commas++;
    }
  }
  return zorvan_push_error_message("argument list needs to be closed with ')'");
}

int zorvan_parse_expression(const char *string, expr_t *expr) {
  if (string == nullptr || string[0] == '\0')
    return 0;
  std::string text(string);
  strip_blanks(text);
  if (text.empty())
    return 0;
  add_leading_zeros(text);

  if (parse_depth >= max_parse_depth)
    return zorvan_push_error_message("expression nested too deeply");
  parse_depth++;
  expression_items items;
  int result = build_items(text.c_str(), items);
  parse_depth--;
  if (result != 0 || items.n_operands == 0)
    return result;

  expr->n_operations = static_cast<int>(items.operators.size());
  expr->operations = items.operators.empty() ? nullptr : schedule_operations(items.operators);
  expr->n_factors = items.n_operands;
  expr->factors = items.operands;
  items.operands = nullptr;
  items.n_operands = 0;
  expr->string = copy_text(text);
  return 0;
}

double zorvan_evaluate_expression(expr_t *expr) {
  if (expr == nullptr || expr->n_factors == 0)
    return 0;
  factor_t *factors = expr->factors;
  // Every operand first, in text order: nothing is short-circuited.
  for (int k = 0; k < expr->n_factors; k++)
    factors[k].value = operand_value(factors[k]);
  const zorvan_operation_t *operations = expr->operations;
  for (int k = 0; k < expr->n_operations; k++) {
    const zorvan_operation_t &operation = operations[k];
    factors[operation.left].value =
        apply_operator(operation.oper, factors[operation.left].value, factors[operation.right].value, expr->string);
  }
  double result = factors[0].value;
  if (!std::isfinite(result)) {
    zorvan_push_error_message("in '%s'", expr->string);
    zorvan_nan_error();
  }
  return result;
}

double zorvan_evaluate_expression_in_string(const char *string) {
  if (string == nullptr || string[0] == '\0')
    return 0;
  expr_t expr;
  if (zorvan_parse_expression(string, &expr) != 0)
    return 0;
  double value = zorvan_evaluate_expression(&expr);
  zorvan_destroy_expression(&expr);
  return value;
}

void zorvan_destroy_expression(expr_t *expr) {
  if (expr == nullptr)
    return;
  for (int k = 0; k < expr->n_factors; k++)
    destroy_factor(expr->factors[k]);
  delete[] expr->factors;
  expr->factors = nullptr;
  expr->n_factors = 0;
  delete[] expr->operations;
  expr->operations = nullptr;
  expr->n_operations = 0;
  delete[] expr->string;
  expr->string = nullptr;
}

void zorvan_destroy_expression_list(expr_t *head) {
  while (head != nullptr) {
    expr_t *next = head->next;
    zorvan_destroy_expression(head);
    delete head;
    head = next;
  }
}
