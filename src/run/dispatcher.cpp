// The framework's line parser: decides which keyword a logical line is and
// runs that keyword's parser. Lines that are no framework keyword are told
// apart by their shape (function definitions, differential-algebraic
// equations, assignments); anything else goes to the mesh module.
#include "zorvan_internal.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// Both keywords that use this were already acted on by the first pass in input_file.cpp, and the
// second pass meets the same lines again. Returning 0 marks them as handled; a positive result
// would offer them to the plugins and could end in "unknown syntax".
int accepted_and_ignored(const char *) { return 0; }

int parse_implicit(const char *) {
  // The two arrays are paired by position: NONE goes with 1 and ALLOWED with 0, so a new keyword
  // needs its value at the same index.
  static const char *const keywords[] = {"NONE", "ALLOWED", ""};
  static const int values[] = {1, 0};
  return zorvan_parser_keywords_ints(keywords, values, &zorvan.implicit_none);
}

int parse_do_not_evaluate_at_parse_time(const char *) {
  zorvan.do_not_evaluate_at_parse_time = 1;
  return 0;
}

int parse_initial_conditions_mode(const char *) {
  static const char *const keywords[] = {"AS_PROVIDED", "FROM_VARIABLES", "FROM_DERIVATIVES", ""};
  static const int values[] = {0, 1, 2};
  return zorvan_parser_keywords_ints(keywords, values, &zorvan.initial_conditions_mode);
}

// The 2 selects the second pass: the included file is read through zorvan_parse_input_file, so its
// lines come back to zorvan_parse_line while this call is still running. The first pass calls
// zorvan_parse_include(1) itself.
int parse_include(const char *) { return zorvan_parse_include(2); }
int parse_abort(const char *) { return zorvan_parse_abort(); }
int parse_time_path(const char *) { return zorvan_parse_time_path(); }
int parse_if(const char *) { return zorvan_parse_if(); }
int parse_else(const char *) { return zorvan_parse_else(); }
int parse_endif(const char *) { return zorvan_parse_endif(); }

// Declared ahead because the table below takes their addresses before they are defined.
int parse_var(const char *);
int parse_const(const char *);
int parse_vector(const char *);
int parse_matrix(const char *);
int parse_alias(const char *);
int parse_phase_space(const char *);
int parse_close(const char *);
int parse_print(const char *);
int parse_print_vector(const char *);
int parse_vector_sort(const char *);
int parse_differential(const char *);

struct keyword_row {
  const char *keyword;
  // Gets the spelling from the table, not the one in the input, so that a parser serving several
  // rows, as for FILE, OUTPUT_FILE and INPUT_FILE, can tell them apart.
  int (*parse)(const char *keyword);
};

// In the order the keywords are tried.
const keyword_row keyword_rows[] = {
    {"INCLUDE", parse_include},
    {"ABORT", parse_abort},
    {"DEFAULT_ARGUMENT_VALUE", accepted_and_ignored},
    {"IMPLICIT", parse_implicit},
    {"DO_NOT_EVALUATE_AT_PARSE_TIME", parse_do_not_evaluate_at_parse_time},
    {"TIME_PATH", parse_time_path},
    {"INITIAL_CONDITIONS_MODE", parse_initial_conditions_mode},
    {"LOAD_PLUGIN", accepted_and_ignored},
    {"LOAD_ROUTINE", [](const char *) { return zorvan_parse_load_routine(); }},
    {"VAR", parse_var},
    {"CONST", parse_const},
    {"ALIAS", parse_alias},
    {"VECTOR", parse_vector},
    {"VECTOR_SORT", parse_vector_sort},
    {"MATRIX", parse_matrix},
    {"FUNCTION", [](const char *) { return zorvan_parse_function(); }},
    {"FILE", zorvan_parse_file_keyword},
    {"OUTPUT_FILE", zorvan_parse_file_keyword},
    {"INPUT_FILE", zorvan_parse_file_keyword},
    {"CLOSE", parse_close},
    {"IF", parse_if},
    {"ELSE", parse_else},
    {"ENDIF", parse_endif},
    {"SEMAPHORE", [](const char *) { return zorvan_parse_semaphore(); }},
    {"SEM", [](const char *) { return zorvan_parse_semaphore(); }},
    {"READ", [](const char *) { return zorvan_parse_io(0); }},
    {"WRITE", [](const char *) { return zorvan_parse_io(1); }},
    {"PRINT", parse_print},
    {"PRINT_FUNCTION", [](const char *) { return zorvan_parse_print_function(); }},
    {"PRINT_VECTOR", parse_print_vector},
    {"SOLVE", [](const char *) { return zorvan_parse_solve(); }},
    {"M4", [](const char *) { return zorvan_parse_m4(); }},
    {"SHELL", [](const char *) { return zorvan_parse_shell(); }},
    {"CALL", [](const char *) { return zorvan_parse_call(); }},
    {"HISTORY", [](const char *) { return zorvan_parse_history(); }},
    {"PARAMETRIC", [](const char *) { return zorvan_parse_parametric(); }},
    {"FIT", [](const char *) { return zorvan_parse_fit(); }},
    {"MINIMIZE", [](const char *) { return zorvan_parse_minimize(); }},
    {"OPTIMIZE", [](const char *) { return zorvan_parse_minimize(); }},
    {"PHASE_SPACE", parse_phase_space},
    {"DIFFERENTIAL", parse_differential},
};

// Compares whole tokens without regard to case: "print" finds PRINT, while "PRINT_VECTOR" passes
// that row by and finds its own.
const keyword_row *find_keyword(const char *token) {
  for (const keyword_row &row : keyword_rows)
    if (strcasecmp(token, row.keyword) == 0)
      return &row;
  return nullptr;
}

// Position of the first c of the text outside double-quoted strings.
const char *find_outside_quotes(const char *text, const char *what) {
  bool quoted = false;
  std::size_t length = std::strlen(what);
  for (const char *p = text; *p != '\0'; p++) {
    // Each double quote flips the state and is never compared itself, so an unclosed quote hides
    // the rest of the text from the search.
    if (*p == '"')
      quoted = !quoted;
    else if (!quoted && std::strncmp(p, what, length) == 0)
      return p;
  }
  return nullptr;
}

// "f(x) := ...": the first "=" has a ":" right before it.
bool is_function_definition(const char *line) {
  const char *equal = find_outside_quotes(line, "=");
  // Only the first "=" counts: "f(x) := x" passes, "a = b" does not. The position test keeps
  // equal[-1] inside the text when the line starts with "=".
  return equal != nullptr && equal > line && equal[-1] == ':';
}

// "0 = ..." or "x .= ...".
bool is_dae_equation(const char *line, const char *first_token) {
  return first_token[0] == '0' || find_outside_quotes(line, ".=") != nullptr;
}

int parse_var(const char *) { return zorvan_parse_var_line(); }
int parse_const(const char *) { return zorvan_parse_const_line(); }
int parse_vector(const char *) { return zorvan_parse_vector_line(); }
int parse_matrix(const char *) { return zorvan_parse_matrix_line(); }
int parse_alias(const char *) { return zorvan_parse_alias(); }
int parse_phase_space(const char *) { return zorvan_parse_phase_space(); }
int parse_close(const char *) { return zorvan_parse_close(); }
int parse_print(const char *) { return zorvan_parse_print(); }
int parse_print_vector(const char *) { return zorvan_parse_print_vector(); }

// The sort record belongs to its instruction.
int parse_vector_sort(const char *) {
  // Held by the unique_ptr while parsing, so a failed line frees the record on return.
  auto sort = std::make_unique<vector_sort_t>();
  if (zorvan_parse_vector_sort_line(sort.get()) != 0)
    return -1;
  // From release() on, the instruction owns the record.
  instruction_t *instruction = zorvan_define_instruction(&zorvan_instruction_vector_sort, sort.release());
  // free_instructions in finalize.cpp frees an argument only when this flag and destroy_argument
  // are both set. The deleter casts back to the real type because the argument is kept as a void
  // pointer.
  instruction->argument_allocated = 1;
  instruction->destroy_argument = [](void *argument) { delete static_cast<vector_sort_t *>(argument); };
  return 0;
}
int parse_differential(const char *) { return zorvan_parse_differential(); }

}  // namespace

// Returns 0 when the line was taken, a negative value on failure and a positive one when it was
// declined; the second pass then offers a declined line to the plugins.
int zorvan_parse_line(char *line) {
  // Taken before the first tokenizer call, since tokenizing may cut the buffer. Every later step
  // starts from this text.
  const std::string pristine = line;
  const char *first = zorvan_get_next_token(line);
  if (first == nullptr)
    return 1;
  const std::string first_token = first;

  // Peek at the second token on a copy, so that the keyword's parser still
  // reads the line from its first argument.
  std::string peek_copy = pristine;
  // Passing a buffer starts the tokenizer on it and passing nullptr continues there, so only one
  // line can be tokenized at a time.
  zorvan_get_next_token(peek_copy.data());
  const char *second = zorvan_get_next_token(nullptr);
  const bool second_is_equal = second != nullptr && std::strcmp(second, "=") == 0;

  // A keyword is that keyword's line, unless it is assigned to ("abort = 0"
  // assigns a variable named abort: no keyword takes "=" as its argument).
  if (const keyword_row *row = find_keyword(first_token.c_str()); row != nullptr && !second_is_equal) {
    // The peek moved the tokenizer to another buffer, so it is restarted here and the keyword
    // skipped. The copy has to outlive the parse call, because the keyword's parser reads its
    // arguments from it with nullptr.
    std::string copy = pristine;
    zorvan_get_next_token(copy.data());
    return row->parse(row->keyword);
  }

  if (is_function_definition(pristine.c_str()))
    return zorvan_parse_function_definition(pristine.c_str());
  // Has to come before the assignment test: "0 = x - 1" also has "=" as its second token and would
  // otherwise be parsed as an assignment.
  if (is_dae_equation(pristine.c_str(), first_token.c_str()))
    return zorvan_parse_dae_equation(pristine.c_str());
  // Keywords that are assigned to end up here as well: "abort = 0" skips the table, has no ":"
  // before its "=", and neither starts with 0 nor contains ".=".
  if (second_is_equal)
    return zorvan_parse_assignment_line(pristine.c_str());

  // The mesh parser gets a writable copy of the whole line, first token included, and its result
  // is passed on unchanged.
  std::string copy = pristine;
  return zorvan_mesh_parse_line(copy.data());
}
