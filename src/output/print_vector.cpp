// PRINT_VECTOR: vectors element by element, one line per element
// (vertical) or one line per vector, optionally broken every n elements
// (horizontal). Expressions among them are evaluated with the special
// variable i set to the element number.
#include "print.h"

#include <strings.h>

namespace {

// The token's vector must be as long as the reference vector.
int check_size(const print_vector_t &print, const print_vector_token_t &token) {
  if (token.vector == nullptr)
    return 0;
  if (zorvan_vector_init(token.vector) != 0)
    return -1;
  if (token.vector->size != print.reference->size)
    return zorvan_push_error_message("vectors %s and %s do not have the same size", token.vector->name.c_str(),
                                     print.reference->name.c_str());
  return 0;
}

// Element number `element` (1-based) of a token.
double element_of(print_vector_token_t &token, int element) {
  // Element 1 is index 0 for GSL. The storage exists by now because both writers run check_size
  // over their tokens first.
  if (token.vector != nullptr)
    return gsl_vector_get(token.vector->value, static_cast<std::size_t>(element - 1));
  // The element number goes into i before the evaluation, so an expression such as 2*i gives 2, 4
  // and 6 for the first three elements.
  if (var_t *i = zorvan.special_vars.i; i != nullptr)
    *i->value = element;
  return zorvan_evaluate_expression(&token.expression);
}

// Each token on its own line; with n > 0 a newline also after every n
// elements.
int write_horizontal(print_vector_t &print, int n, FILE *stream) {
  // Sizes are compared for the whole list before the first number is written, so a mismatch fails
  // without leaving part of the output in the file.
  for (auto &token : print.tokens)
    if (check_size(print, *token) != 0)
      return -1;
  int size = print.reference->size;
  for (auto &token : print.tokens) {
    for (int element = 1; element <= size; element++) {
      if (zorvan_print_number(print.file, print.format, element_of(*token, element)) != 0)
        return -1;
      // With five elements and n = 2 the newlines follow elements 2 and 4, the separator follows
      // 1, 3 and 5, and the newline after the loop ends the line. Testing n first keeps the
      // remainder from dividing by zero.
      if (n != 0 && element % n == 0)
        std::fputc('\n', stream);
      else
        std::fputs(print.separator.c_str(), stream);
    }
    std::fputc('\n', stream);
  }
  return 0;
}

// One line per element, the tokens side by side.
int write_vertical(print_vector_t &print, FILE *stream) {
  for (auto &token : print.tokens)
    if (check_size(print, *token) != 0)
      return -1;
  int size = print.reference->size;
  for (int element = 1; element <= size; element++) {
    for (std::size_t k = 0; k < print.tokens.size(); k++) {
      // The separator goes before a number rather than after it, so a line does not end in one.
      if (k > 0)
        std::fputs(print.separator.c_str(), stream);
      if (zorvan_print_number(print.file, print.format, element_of(*print.tokens[k], element)) != 0)
        return -1;
    }
    std::fputc('\n', stream);
  }
  return 0;
}

// ELEMS_PER_LINE truncated toward zero; 0 when it is not given.
int elements_per_line(print_vector_t &print, int *n) {
  *n = 0;
  if (print.elems_per_line.n_factors == 0)
    return 0;
  double value = zorvan_evaluate_expression(&print.elems_per_line);
  if (zorvan_truncate_to_int(value, n) != 0)
    return zorvan_push_error_message("ELEMS_PER_LINE must be an integer, it is %g", value);
  return 0;
}

int add_token(print_vector_t &print, const char *token) {
  auto item = std::make_unique<print_vector_token_t>();
  // A name that is a vector wins over an expression. The first vector named becomes the reference,
  // whose size fixes the number of elements; later ones are measured against it.
  if (vector_t *vector = zorvan_get_vector_ptr(token); vector != nullptr) {
    item->vector = vector;
    if (print.reference == nullptr)
      print.reference = vector;
  } else if (zorvan_parse_expression(token, &item->expression) != 0) {
    return -1;
  }
  print.tokens.push_back(std::move(item));
  return 0;
}

int parse_print_vector_token(print_vector_t &print, const char *token) {
  if (strcasecmp(token, "FILE") == 0)
    return zorvan_parser_file(&print.file);
  if (strcasecmp(token, "FILE_PATH") == 0)
    return zorvan_parser_file_path(&print.file, "w");
  if (strcasecmp(token, "VERTICAL") == 0) {
    print.horizontal = 0;
    return 0;
  }
  if (strcasecmp(token, "HORIZONTAL") == 0) {
    print.horizontal = 1;
    return 0;
  }
  if (strcasecmp(token, "ELEMS_PER_LINE") == 0) {
    print.horizontal = 1;
    // A repeated keyword replaces the earlier expression, so that one is released before the
    // record is filled again.
    zorvan_destroy_expression(&print.elems_per_line);
    return zorvan_parser_expression(&print.elems_per_line);
  }
  if (strcasecmp(token, "FORMAT") == 0) {
    if (zorvan_parser_string(print.format) != 0)
      return -1;
    return zorvan_print_check_number_format(print.format);
  }
  return add_token(print, token);
}

}  // namespace

print_vector_token_t::~print_vector_token_t() { zorvan_destroy_expression(&expression); }

print_vector_t::~print_vector_t() { zorvan_destroy_expression(&elems_per_line); }

int zorvan_parse_print_vector(void) {
  auto print = std::make_unique<print_vector_t>();
  print->file = zorvan.file_stdout;
  while (const char *token = zorvan_get_next_token(nullptr))
    if (parse_print_vector_token(*print, token) != 0)
      return -1;
  if (print->file == nullptr)
    return zorvan_push_error_message("PRINT_VECTOR needs a file (the standard output is not defined yet)");
  // The instruction keeps the raw pointer while the list takes ownership. The record is on the
  // heap, so its address survives the move and any growth of the list.
  zorvan_define_instruction(&zorvan_instruction_print_vector, print.get());
  zorvan.print_vectors.push_back(std::move(print));
  return 0;
}

int zorvan_instruction_print_vector(void *argument) {
  auto &print = *static_cast<print_vector_t *>(argument);
  if (zorvan.rank != 0)
    return 0;
  FILE *stream = zorvan_print_stream(print.file);
  if (stream == nullptr)
    return -1;
  // Without a vector among the tokens there is no element count, so a list of expressions alone
  // prints nothing.
  if (print.reference == nullptr)
    return 0;
  if (zorvan_vector_init(print.reference) != 0)
    return -1;
  int n = 0;
  if (elements_per_line(print, &n) != 0)
    return -1;

  // A nonzero n selects the horizontal layout by itself, whatever the last layout keyword was;
  // with n = 0 the horizontal flag decides.
  int result = n != 0 || print.horizontal ? write_horizontal(print, n, stream) : write_vertical(print, stream);
  if (result != 0)
    return -1;
  return zorvan_print_flush(print.file);
}

// The instructions still hold pointers to these records, so none of them may run after this.
void zorvan_free_print_vectors(void) { zorvan.print_vectors.clear(); }
