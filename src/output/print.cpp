// PRINT: one line of expressions, vectors, matrices and texts per run of
// the instruction, with skipping rules per step and an optional header.
#include "print.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

// A special variable that does not exist reads as 0, so the rules below need no null checks of
// their own. A variable that does exist must already have its value pointer set.
double value_of(const var_t *variable) { return variable != nullptr ? *variable->value : 0; }

// An optional keyword counts as written once its expression holds at least one factor. No separate
// flag is kept.
bool given(const expr_t &expr) { return expr.n_factors != 0; }

// Whether the line is written in the current step. A line that is not
// written leaves the counters alone, so the distances are measured from the
// last line written.
bool wants_line(print_t &print) {
  const zorvan_special_vars_t &special = zorvan.special_vars;
  // Static steps obey SKIP_STATIC_STEP alone; SKIP_TIME and SKIP_STEP are looked at only outside
  // them.
  if (value_of(special.in_static) != 0) {
    if (!given(print.skip_static_step))
      return true;
    double n = zorvan_evaluate_expression(&print.skip_static_step);
    // A last step of 0 means no static line yet, so the first one is always written. With n = 5, a
    // line at step 1 is followed by lines at steps 6 and 11.
    return print.last_static_step == 0 || value_of(special.step_static) - print.last_static_step >= n;
  }
  // SKIP_TIME wins over SKIP_STEP: when both are given, the step distance is never tested. The
  // line at t = 0 is left out.
  if (given(print.skip_time)) {
    double d = zorvan_evaluate_expression(&print.skip_time);
    double t = value_of(special.t);
    return t != 0 && t - print.last_time >= d;
  }
  if (given(print.skip_step)) {
    double n = zorvan_evaluate_expression(&print.skip_step);
    // The count starts from 0, so unlike the static rule the first line also waits: with n = 10,
    // steps 1 to 9 are skipped and lines come at 10, 20 and so on.
    return value_of(special.step_transient) - print.last_transient_step >= n;
  }
  return true;
}

// A header once per run, or with SKIP_HEADER_STEP n while fewer than n
// transient steps have passed since the last one; in a PARAMETRIC study
// only in its first step.
bool wants_header(print_t &print) {
  const zorvan_special_vars_t &special = zorvan.special_vars;
  if (!print.header)
    return false;
  if (zorvan.parametric_mode != 0 && value_of(special.step_outer) != 1)
    return false;
  // The flag is set by write_header and cleared by zorvan_reset_prints_for_run, which is what
  // makes this once per run.
  if (!given(print.skip_header_step))
    return print.header_written == 0;
  double n = zorvan_evaluate_expression(&print.skip_header_step);
  return n > value_of(special.step_transient) - print.last_header_step;
}

void write_header(print_t &print, FILE *stream) {
  std::fputs("# ", stream);
  for (std::size_t k = 0; k < print.tokens.size(); k++) {
    const print_token_t &token = *print.tokens[k];
    // A format token yields no column, so it gets neither a title nor a separator.
    if (token.kind == ZORVAN_PRINT_FORMAT)
      continue;
    std::fputs(token.text.c_str(), stream);
    if (k + 1 < print.tokens.size())
      std::fputs(print.separator.c_str(), stream);
  }
  std::fputc('\n', stream);
  print.header_written = 1;
  print.last_header_step = value_of(zorvan.special_vars.step_transient);
}

int write_vector(const print_token_t &token, const std::string &format, const std::string &separator,
                 file_t *file) {
  FILE *stream = file->pointer;
  // The vector must be initialised before its value pointer is read on the lines below.
  if (zorvan_vector_init(token.vector) != 0)
    return -1;
  const gsl_vector *value = token.vector->value;
  for (std::size_t k = 0; k < value->size; k++) {
    if (k > 0)
      std::fputs(separator.c_str(), stream);
    if (zorvan_print_number(file, format, gsl_vector_get(value, k)) != 0)
      return -1;
  }
  return 0;
}

// Rows separated by the separator; a matrix that opens the line ends all
// its rows but the last with a newline, so that it reads as a block.
int write_matrix(const print_token_t &token, const std::string &format, const std::string &separator,
                 bool opens_line, file_t *file) {
  FILE *stream = file->pointer;
  if (zorvan_matrix_init(token.matrix) != 0)
    return -1;
  const gsl_matrix *value = token.matrix->value;
  for (std::size_t r = 0; r < value->size1; r++) {
    for (std::size_t c = 0; c < value->size2; c++) {
      if (c > 0)
        std::fputs(separator.c_str(), stream);
      if (zorvan_print_number(file, format, gsl_matrix_get(value, r, c)) != 0)
        return -1;
    }
    // With rows (1 2) and (3 4), a matrix opening the line gives "1 2", a newline, then "3 4";
    // later in the line it gives "1 2 3 4". Either way a separator follows the last row.
    if (opens_line && r + 1 < value->size1)
      std::fputc('\n', stream);
    else
      std::fputs(separator.c_str(), stream);
  }
  return 0;
}

// Every value of the line before any of it is written: an evaluation that
// fails leaves no half line behind.
void evaluate_tokens(print_t &print) {
  // Results are kept in each token for write_tokens to print, so this must run before it. Vectors
  // and matrices are not covered: they are read while the line is being written.
  for (const auto &token : print.tokens)
    if (token->kind == ZORVAN_PRINT_EXPRESSION)
      token->value = zorvan_evaluate_expression(&token->expression);
}

int write_tokens(print_t &print, FILE *stream) {
  file_t *file = print.file;
  // A format holds for all numbers after it until the next one, and each line starts again from
  // %g. The tokens "%.2f a b %e c" print a and b with two decimals and c in exponent form.
  std::string format = "%g";
  bool wrote_something = false;
  for (std::size_t k = 0; k < print.tokens.size(); k++) {
    print_token_t &token = *print.tokens[k];
    bool is_last = k + 1 == print.tokens.size();
    switch (token.kind) {
      case ZORVAN_PRINT_FORMAT:
        format = token.format;
        // This jumps past the update of wrote_something, so a matrix preceded only by formats
        // still opens the line and is laid out as a block.
        continue;
      case ZORVAN_PRINT_EXPRESSION:
        if (zorvan_print_number(file, format, token.value) != 0)
          return -1;
        if (!is_last)
          std::fputs(print.separator.c_str(), stream);
        break;
      case ZORVAN_PRINT_VECTOR_TOKEN:
        if (write_vector(token, format, print.separator, file) != 0)
          return -1;
        if (!is_last)
          std::fputs(print.separator.c_str(), stream);
        break;
      case ZORVAN_PRINT_MATRIX_TOKEN:
        // No separator is added here because write_matrix has already put one after the last row.
        if (write_matrix(token, format, print.separator, !wrote_something, file) != 0)
          return -1;
        break;
      case ZORVAN_PRINT_TEXT:
      default:
        std::fputs(token.text.c_str(), stream);
        std::fputs(print.separator.c_str(), stream);
        break;
    }
    wrote_something = true;
  }
  // The line ends here, with exactly one newline.
  if (!print.nonewline)
    std::fputc('\n', stream);
  return 0;
}

// A token that names nothing and is no expression is written as text.
int add_expression_or_text(print_t &print, const char *token) {
  auto item = std::make_unique<print_token_t>();
  item->text = token;
  // The depth is noted before the attempt, so that the messages of a failed parse can be dropped
  // when the token turns out to be plain text.
  std::size_t depth = zorvan_error_depth();
  if (zorvan_parse_expression(token, &item->expression) == 0) {
    item->kind = ZORVAN_PRINT_EXPRESSION;
  } else if (zorvan.implicit_none) {
    // Here the parser's own messages stay on the stack, below this one.
    return zorvan_push_error_message("implicit definition is not allowed");
  } else {
    zorvan_restore_error_depth(depth);
    item->kind = ZORVAN_PRINT_TEXT;
  }
  print.tokens.push_back(std::move(item));
  return 0;
}

// The order of the tests settles what a token means: a leading % makes it a format, and a name
// known as both a matrix and a vector is taken as the matrix. Expressions come last because their
// fallback accepts nearly anything as text.
int add_token(print_t &print, const char *token) {
  if (token[0] == '%') {
    auto item = std::make_unique<print_token_t>();
    item->kind = ZORVAN_PRINT_FORMAT;
    item->format = token;
    if (zorvan_print_check_number_format(item->format) != 0)
      return -1;
    print.tokens.push_back(std::move(item));
    return 0;
  }
  if (strcasecmp(token, "STRING") == 0 || strcasecmp(token, "TEXT") == 0) {
    auto item = std::make_unique<print_token_t>();
    item->kind = ZORVAN_PRINT_TEXT;
    if (zorvan_parser_string(item->text) != 0)
      return -1;
    print.tokens.push_back(std::move(item));
    return 0;
  }
  if (matrix_t *matrix = zorvan_get_matrix_ptr(token); matrix != nullptr) {
    auto item = std::make_unique<print_token_t>();
    item->kind = ZORVAN_PRINT_MATRIX_TOKEN;
    item->text = token;
    item->matrix = matrix;
    print.tokens.push_back(std::move(item));
    return 0;
  }
  if (vector_t *vector = zorvan_get_vector_ptr(token); vector != nullptr) {
    auto item = std::make_unique<print_token_t>();
    item->kind = ZORVAN_PRINT_VECTOR_TOKEN;
    item->text = token;
    item->vector = vector;
    print.tokens.push_back(std::move(item));
    return 0;
  }
  return add_expression_or_text(print, token);
}

// Keywords are matched first and without regard to case, so an object named like one of them
// cannot be printed by its bare name.
int parse_print_token(print_t &print, const char *token) {
  if (strcasecmp(token, "FILE") == 0)
    return zorvan_parser_file(&print.file);
  if (strcasecmp(token, "FILE_PATH") == 0)
    return zorvan_parser_file_path(&print.file, "w");
  if (strcasecmp(token, "NONEWLINE") == 0) {
    print.nonewline = 1;
    return 0;
  }
  if (strcasecmp(token, "SEP") == 0 || strcasecmp(token, "SEPARATOR") == 0)
    return zorvan_parser_string(print.separator);
  if (strcasecmp(token, "NOSEP") == 0) {
    print.separator.clear();
    return 0;
  }
  if (strcasecmp(token, "HEADER") == 0) {
    print.header = 1;
    return 0;
  }
  static const char *const skip_keywords[] = {"SKIP_STEP", "SKIP_STATIC_STEP", "SKIP_TIME", "SKIP_HEADER_STEP"};
  // Entries pair by position with skip_keywords; both arrays must keep the same order, and the
  // count passed below must match their length.
  expr_t *const skip_expressions[] = {&print.skip_step, &print.skip_static_step, &print.skip_time,
                                      &print.skip_header_step};
  int matched = zorvan_parser_match_keyword_expression(token, skip_keywords, skip_expressions, 4);
  // A result of 1 means the token is none of the skip keywords and goes on to add_token. Other
  // results are final, whether success or error.
  if (matched != 1)
    return matched;
  return add_token(print, token);
}

}  // namespace

// Runs for every kind of token, including one whose failed parse turned it into text.
print_token_t::~print_token_t() { zorvan_destroy_expression(&expression); }

print_t::~print_t() {
  zorvan_destroy_expression(&skip_static_step);
  zorvan_destroy_expression(&skip_step);
  zorvan_destroy_expression(&skip_time);
  zorvan_destroy_expression(&skip_header_step);
}

int zorvan_print_check_number_format(std::string &format) {
  // The check may rewrite the format in place, so a copy is kept to show the user the text as it
  // was typed.
  const std::string as_written = format;
  int conversions = 0;
  if (zorvan_check_format(format, &conversions) != 0)
    return -1;
  if (conversions != 1)
    return zorvan_push_error_message("format '%s' must hold exactly one conversion for a number",
                                     as_written.c_str());
  return 0;
}

FILE *zorvan_print_stream(file_t *file) {
  // Opening waits until the first line is really written; later calls return the same stream.
  if (file->pointer == nullptr && zorvan_instruction_open_file(file) != 0)
    return nullptr;
  return file->pointer;
}

// The file must already be open, which callers ensure by going through zorvan_print_stream first.
int zorvan_print_number(file_t *file, const std::string &format, double value) {
  if (std::fprintf(file->pointer, format.c_str(), value) >= 0)
    return 0;
  // The file check comes first; if it finds nothing wrong, a general message is pushed, so that
  // the failure is still reported.
  return zorvan_file_check_written(file) != 0 ? -1 : zorvan_push_error_message("cannot write file '%s'",
                                                                                file->path.c_str());
}

int zorvan_print_flush(file_t *file) { return zorvan_file_check_written(file); }

int zorvan_parse_print(void) {
  auto print = std::make_unique<print_t>();
  print->file = zorvan.file_stdout;
  while (const char *token = zorvan_get_next_token(nullptr))
    if (parse_print_token(*print, token) != 0)
      return -1;
  // Tested only after all tokens are read, since FILE or FILE_PATH may supply what the default
  // lacks.
  if (print->file == nullptr)
    return zorvan_push_error_message("PRINT needs a file (the standard output is not defined yet)");
  // The instruction keeps a raw pointer while zorvan.prints owns the object. Moving the
  // unique_ptr, or growing the container, does not change the object's address.
  zorvan_define_instruction(&zorvan_instruction_print, print.get());
  zorvan.prints.push_back(std::move(print));
  return 0;
}

int zorvan_instruction_print(void *argument) {
  auto &print = *static_cast<print_t *>(argument);
  // The skip expressions are evaluated on every rank, but only rank 0 goes on to write and to move
  // its counters.
  if (!wants_line(print) || zorvan.rank != 0)
    return 0;
  FILE *stream = zorvan_print_stream(print.file);
  if (stream == nullptr)
    return -1;

  const zorvan_special_vars_t &special = zorvan.special_vars;
  // All three counters move with each line, whichever rule let it through. They must be set after
  // wants_line, which measures from their old values.
  print.last_transient_step = value_of(special.step_transient);
  print.last_time = value_of(special.t);
  print.last_static_step = value_of(special.step_static);

  // Evaluation comes before the header too, so a failing expression leaves neither a header nor
  // part of a line.
  evaluate_tokens(print);
  if (wants_header(print))
    write_header(print, stream);
  if (write_tokens(print, stream) != 0)
    return -1;
  return zorvan_print_flush(print.file);
}

// Puts the counters back to the zeros that the skip rules take as "nothing written yet". Tokens,
// settings and files are kept for the next run.
void zorvan_reset_prints_for_run(void) {
  for (const auto &print : zorvan.prints) {
    print->last_static_step = 0;
    print->last_transient_step = 0;
    print->last_time = 0;
    print->last_header_step = 0;
    print->header_written = 0;
  }
}

// Destroys the objects that the defined instructions point to, so none of those may run
// afterwards.
void zorvan_free_prints(void) { zorvan.prints.clear(); }
