// libFuzzer target for the language's front end: the line reader, the
// tokenizer and the expression parser. Any input must be read and parsed or
// refused with a message, never crash, hang, leak or touch memory out of
// bounds. Nothing is evaluated: a run-time error ends the program by design.
//
// Built with clang and VEXA_FUZZ (tests/src/language/fuzz/CMakeLists.txt); the test
// runs it for a bounded time from the committed corpus.
#include "zorvan_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A few objects of every kind that an expression can name, made once.
bool define_objects(void) {
  for (const char *name : {"x", "y", "t"})
    if (zorvan_define_variable(name) == nullptr)
      return false;
  expr_t *three = new expr_t;
  if (zorvan_parse_expression("3", three) != 0 || zorvan_define_vector("v", 0, three, nullptr) == nullptr)
    return false;
  if (zorvan_define_matrix("m", 2, nullptr, 2, nullptr, nullptr) == nullptr)
    return false;
  function_t *f = zorvan_define_function("f", 1);
  if (f == nullptr)
    return false;
  f->type = ZORVAN_FUNCTION_ALGEBRAIC;
  return true;
}

// Every token, and the whole line, as an expression.
void parse_line(const std::string &line) {
  expr_t whole;
  zorvan_parse_expression(line.c_str(), &whole);
  zorvan_destroy_expression(&whole);

  std::string copy = line;
  for (char *token = zorvan_get_next_token(copy.data()); token != nullptr; token = zorvan_get_next_token(nullptr)) {
    expr_t expr;
    zorvan_parse_expression(token, &expr);
    zorvan_destroy_expression(&expr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
  static bool defined = define_objects();
  if (!defined)
    std::abort();
  if (size == 0)
    return 0;
  // fmemopen needs a buffer it may read freely.
  char *copy = static_cast<char *>(std::malloc(size));
  std::memcpy(copy, data, size);
  if (FILE *file = fmemopen(copy, size, "r"); file != nullptr) {
    for (int lines; (lines = zorvan_read_line(file)) != 0;) {
      if (lines < 0 && zorvan.read_line_status != ZORVAN_READ_MISSING_ARGUMENT && zorvan.error.empty())
        std::abort();  // a refused line must say why
      if (lines > 0)
        parse_line(zorvan.line);
      zorvan.error.clear();
    }
    std::fclose(file);
  }
  std::free(copy);
  zorvan.error.clear();
  return 0;
}
