// The framework's internal header: what its own files share beyond the
// plugin interface of zorvan.h, whose checksum plugins are identified by.
// Everything here may change without refusing a plugin built before.
#pragma once

#include "zorvan.h"

// Argument of the VECTOR_SORT instruction.
struct vector_sort_t {
  int descending = 0;
  vector_t *v1 = nullptr;  // sorted
  vector_t *v2 = nullptr;  // optional, permuted along with v1
};

// One assignment line: a target (a variable, or elements of a vector or
// matrix, or their _init or _0 copies), optional ranges and time window,
// and the right-hand side.
struct assignment_t {
  var_t *variable = nullptr;
  vector_t *vector = nullptr;
  matrix_t *matrix = nullptr;
  expr_t t_min, t_max;
  expr_t row_min, row_max, col_min, col_max;
  expr_t row, col;
  expr_t rhs;
  int is_init = 0;
  int is_zero = 0;
  int single = 0;
  int plain = 0;
  int row_loop_only = 0;
  int col_loop_only = 0;
  // The other assignments of the same object, in list order, found on the
  // first run (the list is complete by then).
  std::vector<assignment_t *> others;
  bool others_found = false;
  // The innermost IF or ELSE block around the line; null outside blocks.
  conditional_block_t *block = nullptr;

  assignment_t() = default;
  assignment_t(const assignment_t &) = delete;
  assignment_t &operator=(const assignment_t &) = delete;
  ~assignment_t();  // destroys the expressions
};

// ALIAS: a variable that is another name for a variable or an element.
struct alias_t {
  int applied = 0;
  var_t *variable = nullptr;
  expr_t row, col;
  var_t *target_variable = nullptr;
  vector_t *target_vector = nullptr;
  matrix_t *target_matrix = nullptr;

  alias_t() = default;
  alias_t(const alias_t &) = delete;
  alias_t &operator=(const alias_t &) = delete;
  ~alias_t();
};

// An IF or ELSE block and the two places its instruction can jump to.
struct conditional_block_t {
  conditional_block_t *father = nullptr;
  conditional_block_t *else_of = nullptr;  // for an ELSE block, its IF block
  expr_t *condition = nullptr;             // owned
  instruction_t *first_true_instruction = nullptr;
  instruction_t *first_false_instruction = nullptr;
  int evaluated_to_true = 0;
  int evaluated_to_false = 0;
  // The pass over the instruction list in which the IF last ran: the two
  // outcomes above belong to the pass going on only when it is the same.
  unsigned long evaluated_in_pass = 0;

  conditional_block_t() = default;
  conditional_block_t(const conditional_block_t &) = delete;
  conditional_block_t &operator=(const conditional_block_t &) = delete;
  ~conditional_block_t();
};

// One item of a PRINT line: a format for the numbers that follow, an
// expression, a vector, a matrix or a literal text.
enum zorvan_print_token_kind : int {
  ZORVAN_PRINT_FORMAT,
  ZORVAN_PRINT_EXPRESSION,
  ZORVAN_PRINT_VECTOR_TOKEN,
  ZORVAN_PRINT_MATRIX_TOKEN,
  ZORVAN_PRINT_TEXT,
};

struct print_token_t {
  int kind = ZORVAN_PRINT_TEXT;
  std::string format;  // ZORVAN_PRINT_FORMAT: a printf conversion for one double
  std::string text;    // the header label; what a literal text writes
  expr_t expression;
  double value = 0;  // the expression's value in the line being written
  vector_t *vector = nullptr;
  matrix_t *matrix = nullptr;

  print_token_t() = default;
  print_token_t(const print_token_t &) = delete;
  print_token_t &operator=(const print_token_t &) = delete;
  ~print_token_t();
};

// One PRINT line. The step counters are kept as doubles, as the special
// variables they copy.
struct print_t {
  file_t *file = nullptr;
  std::vector<std::unique_ptr<print_token_t>> tokens;
  std::string separator = "\t";
  int nonewline = 0;
  double last_static_step = 0;
  double last_transient_step = 0;
  double last_time = 0;
  expr_t skip_static_step;
  expr_t skip_step;
  expr_t skip_time;
  int header = 0;
  expr_t skip_header_step;
  double last_header_step = 0;
  int header_written = 0;

  print_t() = default;
  print_t(const print_t &) = delete;
  print_t &operator=(const print_t &) = delete;
  ~print_t();
};

// One item of a PRINT_VECTOR line: a vector, or an expression of the
// element number i.
struct print_vector_token_t {
  expr_t expression;
  vector_t *vector = nullptr;

  print_vector_token_t() = default;
  print_vector_token_t(const print_vector_token_t &) = delete;
  print_vector_token_t &operator=(const print_vector_token_t &) = delete;
  ~print_vector_token_t();
};

struct print_vector_t {
  file_t *file = nullptr;
  std::vector<std::unique_ptr<print_vector_token_t>> tokens;
  vector_t *reference = nullptr;  // the first vector named: its size rules
  std::string format = "%g";
  std::string separator = "\t";
  int horizontal = 0;
  expr_t elems_per_line;

  print_vector_t() = default;
  print_vector_t(const print_vector_t &) = delete;
  print_vector_t &operator=(const print_vector_t &) = delete;
  ~print_vector_t();
};

// One item of a PRINT_FUNCTION line: a function, or an expression of the
// table function's argument variables.
struct print_function_token_t {
  std::string text;
  expr_t expression;
  function_t *function = nullptr;

  print_function_token_t() = default;
  print_function_token_t(const print_function_token_t &) = delete;
  print_function_token_t &operator=(const print_function_token_t &) = delete;
  ~print_function_token_t();
};

// One PRINT_FUNCTION line: a table over the data points of `function` (the
// first function named), or over a range of its arguments.
struct print_function_t {
  file_t *file = nullptr;
  std::vector<std::unique_ptr<print_function_token_t>> tokens;
  function_t *function = nullptr;
  // One expression per argument (new[]), or null when not given; owned.
  expr_t *min = nullptr;
  expr_t *max = nullptr;
  expr_t *step = nullptr;
  expr_t *nsteps = nullptr;
  struct physical_entity_t *physical_entity = nullptr;  // PHYSICAL_ENTITY (mesh module)
  int header = 0;
  std::string format = "%g";
  std::string separator = "\t";
  // Work space made at parse time: per argument (x and the range), and
  // per token (one line's values, computed before the line is written).
  std::vector<double> x, x_min, x_max, x_step;
  std::vector<double> values;

  print_function_t() = default;
  print_function_t(const print_function_t &) = delete;
  print_function_t &operator=(const print_function_t &) = delete;
  ~print_function_t();
};

// ---------------------------------------------------------------------------
// Error stack, NaN and GSL policies, signals
// ---------------------------------------------------------------------------

// A numerical failure found outside GSL (no bracket, no convergence) under
// the same policy as GSL's own errors: the message is printed unless
// on_gsl_error has dont_report, and the program ends with status 255 unless
// it has dont_quit; otherwise the call returns.
void zorvan_gsl_policy_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Teardown, run once before the process ends.
void zorvan_finalize(void);
// Async-signal-safe: removes everything tracked by this process.
void zorvan_remove_leftovers(void);
extern "C" {
// Drops the newest message; does nothing on an empty stack.
void zorvan_pop_error_message(void);
}  // extern "C"
extern "C" {
// Prints "error: " and the messages newest first on one line, then empties
// the stack.
void zorvan_pop_errors(void);
}  // extern "C"
extern "C" {
// Sets done, tears everything down and exits with the status.
[[noreturn]] void zorvan_polite_exit(int status);
}  // extern "C"
extern "C" {
// GSL's error handler, obeying on_gsl_error.
void zorvan_gsl_handler(const char *reason, const char *file, int line, int gsl_errno);
}  // extern "C"
extern "C" {
// Handler of SIGINT, SIGTERM and SIGHUP: the first one asks for the orderly
// exit at the next check; a second one ends the process at once, removing
// what the run made in the system (zorvan_remove_leftovers), with status
// 128 + signal.
void zorvan_signal_handler(int signal_number);
}  // extern "C"
extern "C" {
// Handler of the signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, ...): one "error: " line naming the signal, the run's names and
// directories removed, and the process ends by that signal.
void zorvan_fatal_signal_handler(int signal_number);
}  // extern "C"
// Installs the GSL handler and the signal handlers.
void zorvan_install_handlers(void);
// Waits until fd has input (or its end) to read, and leaves in order, as
// zorvan_check_signal does, when a signal is caught before or during the
// wait. Returns -1 with errno set when the wait itself fails.
int zorvan_wait_readable(int fd);
// The outermost context of every error printed from now on (a study's
// run and its values, "in parametric run 2 (a = 1),"), printed first; an
// empty text clears it.
void zorvan_set_error_context(const std::string &context);
// Number of messages on the stack, and dropping the messages above a depth.
std::size_t zorvan_error_depth(void);
void zorvan_restore_error_depth(std::size_t depth);

// ---------------------------------------------------------------------------
// Start-up, help and version
// ---------------------------------------------------------------------------

void zorvan_show_help(const char *program_name);
// Level 0: the short banner; 1: with copyright and notice; 2: with build
// information.
void zorvan_show_version(int level);
// Reads the main input file (a path, or "-" for standard input) in its two
// passes. Returns 0, or -1 with the stack holding the reason.
int zorvan_parse_main_input_file(const char *path);

// ---------------------------------------------------------------------------
// Line reader, tokenizer and parser helpers
// ---------------------------------------------------------------------------

// Reads the next logical line of an input file into zorvan.line. Returns the
// number of physical lines consumed (at least 1), 0 at the end of the input,
// or a negative number when a replacement argument ($n) is missing or
// malformed, and -1 with a message for an unclosed brace.
int zorvan_read_line(FILE *file);
// Removes leading white space and cuts the text at the first unescaped "#".
void zorvan_strip_comments(char *text);
// Reads one logical line of a data file into a buffer of
// ZORVAN_DATA_LINE_SIZE bytes. Returns physical lines read, 0 at the end of
// the file, -1 when the file ends inside braces.
int zorvan_read_data_line(FILE *file, char *buffer);
// Owned copy of the n-th blank-separated token (1-based; 0 gives the first),
// or an empty result when the text has fewer tokens.
bool zorvan_get_nth_token(const char *text, int n, std::string &token);

// Validates a printf template written in the input, whose conversions all
// receive doubles: every conversion must be one of aAeEfFgG (d and i become
// g). Stores the number of conversions in count. Returns 0, or -1 with a
// message naming the template.
int zorvan_check_format(std::string &format, int *count);

// ---------------------------------------------------------------------------
// Expressions and named objects
// ---------------------------------------------------------------------------

builtin_function_t *zorvan_get_builtin_function_ptr(const char *name);
// Frees the per-occurrence state (aux) of a built-in function factor and
// clears the pointer; called when the expression is destroyed.
void zorvan_builtin_free_state(factor_t *factor);
builtin_vectorfunction_t *zorvan_get_builtin_vectorfunction_ptr(const char *name);
builtin_functional_t *zorvan_get_builtin_functional_ptr(const char *name);

// Destroys every expression of a list linked by `next` and frees the records
// (which must have been allocated with new).
void zorvan_destroy_expression_list(expr_t *head);
// Removes every white-space character of text, in place.
void zorvan_strip_blanks(char *text);
// Counts the arguments of the parenthesised list at the start of text (1 +
// the commas at depth 1; "()" counts one). Stores the length of the list,
// brackets included, in length when it is not null. Returns the count, or -1
// with a message.
int zorvan_count_arguments(const char *text, std::size_t *length);

// VAR and CONST lines: read the names that follow the keyword from the
// tokenizer (the dispatcher has read the keyword). 0 or -1.
int zorvan_parse_var_line(void);
int zorvan_parse_const_line(void);
// Parses, evaluates once and destroys; a text that does not parse gives 0
// and leaves its message on the stack.
double zorvan_evaluate_expression_in_string(const char *string);
// A decimal number at the start of text, as expressions read them: optional
// sign, digits with an optional point (at least one digit), optional
// exponent; no hex, inf or nan, no locale. Stores the number of characters
// it takes in length (0, and value untouched, when text does not begin with
// a number). Returns 0, or -1 with "number '...' is out of range" for a
// magnitude above the largest double (below the smallest it reads as zero).
int zorvan_scan_number(const char *text, std::size_t *length, double *value);
// How many argument expressions a factor holds in arg (to walk or free them).
int zorvan_factor_argument_slots(const factor_t *factor);
// The first token of text, split at the expression separators, that names a
// vector (a matrix), or null.
vector_t *zorvan_get_first_vector(const char *text);
matrix_t *zorvan_get_first_matrix(const char *text);
// The part before "_dot" of the first token of text that contains "_dot";
// false when there is none.
bool zorvan_get_first_dot(const char *text, std::string &name);
// Re-points a variable's value (a vector's elements) into storage owned by
// someone else, copying the current value(s) first when copy is non-zero.
int zorvan_realloc_variable_ptr(var_t *variable, double *new_cell, int copy);
int zorvan_realloc_vector_ptr(vector_t *vector, double *new_data, int copy);
// Release of the named-object tables (teardown order: functions, variables,
// vectors, matrices). Functions are released last defined first.
void zorvan_free_functions(void);
void zorvan_free_vars(void);
void zorvan_free_vectors(void);
void zorvan_free_matrices(void);
// The _0 and _init copies, made (zeroed) when first written; until then
// they read as zero. Initialises the object first. 0, or -1 with a message.
int zorvan_vector_init_copies(vector_t *vector);
int zorvan_matrix_init_copies(matrix_t *matrix);
// VECTOR, MATRIX and VECTOR_SORT lines (after the keyword). VECTOR and
// MATRIX register no instruction; VECTOR_SORT fills the record that the
// dispatcher hands to zorvan_instruction_vector_sort.
int zorvan_parse_vector_line(void);
int zorvan_parse_matrix_line(void);
int zorvan_parse_vector_sort_line(vector_sort_t *sort);
// The VECTOR_SORT instruction (argument: vector_sort_t*). 0, or -1 with a
// message when a vector cannot be initialised or the second one is shorter.
int zorvan_instruction_vector_sort(void *argument);
// The one-time initialisation (interpolators, vector data): 0 when done
// already or now, -1 with a message.
int zorvan_function_init(function_t *function);
// Writes x[i] into each argument variable of the function.
void zorvan_set_function_args(function_t *function, const double *x);
// The expression evaluator's entry for a user-function factor: evaluates the
// argument expressions into the factor's own storage (aux, made at parse
// time by zorvan_function_factor_storage) and then the function.
double zorvan_evaluate_factor_function(factor_t *factor);
// The argument storage of a user-function factor (in aux), made once when
// the factor is parsed, before its arguments, and freed with it. It keeps
// the argument count, so that destroying the factor never reads the
// function, which may be gone by then. 0, or -1 with a message.
int zorvan_function_factor_storage(factor_t *factor);
int zorvan_function_factor_arguments(const factor_t *factor);
void zorvan_free_function_factor_storage(factor_t *factor);
// Keyword parsers: FUNCTION (the tokenizer is after the keyword), a line of
// the shape "f(x) := expression" (the whole line) and PRINT_FUNCTION.
int zorvan_parse_function(void);
int zorvan_parse_print_function(void);
// The PRINT_FUNCTION instruction (print_function_t*): 0, or -1 with a message.
int zorvan_instruction_print_function(void *print_function);
void zorvan_free_print_functions(void);
// Allocates n zeroed expressions (free with delete[] after destroying each)
// and parses the next n tokens into them.
int zorvan_parser_expressions(expr_t **expressions, int n);
// A range open, expression, separator, expression, close inside text, e.g.
// "<1:n>". The text is cut while parsing and restored afterwards.
int zorvan_parse_range(char *text, char open, char separator, char close, expr_t *from, expr_t *to);

// ---------------------------------------------------------------------------
// Input files, the dispatcher, special variables, instructions and the run
// ---------------------------------------------------------------------------

// Keyword parsers are called by the dispatcher with the tokenizer positioned
// after the keyword: they read the rest of the line with the parser helpers
// and return 0 or -1.

// The framework's line parser: 0 handled, 1 not the framework's, -1 error.
int zorvan_parse_line(char *line);
// The two passes over one file; FROM/TO limits of 0 mean none.
int zorvan_parse_first_pass(const char *path, int from, int to);
int zorvan_parse_input_file(const char *path, int from, int to);

// Defines the special variables and files, then starts the mesh module and
// every plugin. Runs once per process.
int zorvan_init_before_parser(void);
// Checks the parse (every IF closed) and lets every plugin finish it.
int zorvan_init_after_parser(void);
// The reset at the start of every standard run.
int zorvan_init_before_run(void);
// Prints every variable, vector, matrix and function (option -l).
void zorvan_list_symbols(void);

// Defines the files stdin, stdout and stderr on the standard streams.
int zorvan_define_special_files(void);
// The per-run resets of PRINT records and of open files.
void zorvan_reset_prints_for_run(void);
int zorvan_close_files_for_run(void);

// Assignments and aliases.
int zorvan_parse_assignment(const char *line, assignment_t *assignment);
int zorvan_instruction_assignment(void *assignment);
int zorvan_assign_scalar(assignment_t *assignment, int row, int col);
int zorvan_get_assignment_array_boundaries(assignment_t *assignment, int *row_min, int *row_max, int *col_min,
                                           int *col_max);
void zorvan_check_initial_variable(var_t *variable);
void zorvan_check_initial_vector(vector_t *vector);
void zorvan_check_initial_matrix(matrix_t *matrix);
int zorvan_parse_alias(void);
int zorvan_instruction_alias(void *alias);
void zorvan_free_assignments(void);

// Teardown of the records of PRINT, PRINT_VECTOR and of the files.
void zorvan_free_prints(void);
void zorvan_free_print_vectors(void);
void zorvan_free_files(void);

// Keyword parsers (the tokenizer is after the keyword). The keyword of
// zorvan_parse_file_keyword (FILE, OUTPUT_FILE, INPUT_FILE) gives the
// initial mode.
int zorvan_parse_file_keyword(const char *keyword);
int zorvan_parse_close(void);
int zorvan_parse_print(void);
int zorvan_parse_print_vector(void);
// Instruction routines of PRINT (print_t*) and PRINT_VECTOR
// (print_vector_t*): 0, or -1 with a message.
int zorvan_instruction_print(void *print);
int zorvan_instruction_print_vector(void *print_vector);

// User routines in shared libraries (LOAD_ROUTINE). One behind a FUNCTION
// receives the argument values; one run by CALL its evaluated arguments and
// their number (null and 0 without arguments). The address of a routine
// by name, or null.
using zorvan_call_routine_t = void (*)(const double *x, int n);
void *zorvan_get_routine_ptr(const char *name);
// Keyword parsers (the tokenizer is after the keyword). READ is write 0,
// WRITE write 1.
int zorvan_parse_load_routine(void);
int zorvan_parse_call(void);
int zorvan_parse_io(int write);
int zorvan_parse_semaphore(void);
int zorvan_parse_m4(void);
int zorvan_parse_shell(void);
int zorvan_parse_history(void);
// Named POSIX shared-memory objects and semaphores, made readable and
// writable by their owner only. The object of that name mapped for exactly
// `bytes` bytes (sized by whoever creates it; another size is fatal, as are
// the system's failures); zorvan_free_shm unmaps and unlinks every object
// and semaphore of the process. A name that exists already is used only
// when it belongs to the same user and nobody else may read or write it;
// otherwise it is refused (fatal), and never unlinked.
void *zorvan_get_shared_pointer(const char *name, std::size_t bytes);
// The semaphore of that name (created with the value 0), or null with a
// message; an existing one under the same rule as shared objects.
sem_t *zorvan_get_semaphore(const char *name);
// Whether an existing object (its owner and mode) may be used by this
// process: 0, or -1 with a message naming the owner and the mode.
int zorvan_check_foreign_object(const char *what, const char *name, uid_t owner, mode_t mode);
void zorvan_free_semaphore(sem_t *semaphore, const char *name);
void zorvan_free_shm(void);
// Keyword parsers of the dispatcher (the tokenizer is after the keyword).
int zorvan_parse_include(int pass);
int zorvan_parse_abort(void);
int zorvan_parse_time_path(void);
// Lines told apart by their shape; each receives the whole line.
int zorvan_parse_function_definition(const char *line);
int zorvan_parse_dae_equation(const char *line);
int zorvan_parse_phase_space(void);
int zorvan_parse_differential(void);
void zorvan_free_dae(void);
int zorvan_parse_assignment_line(const char *line);
// Plugins. zorvan_load_hardcoded_plugin registers the linked-in
// finite-element layer; zorvan_load_plugin a shared object (LOAD_PLUGIN,
// -P). Both refuse a plugin built against another zorvan.h.
int zorvan_load_hardcoded_plugin(void);
int zorvan_load_plugin(const char *library);
// Opens a shared object (immediate binding, symbols made global): the name
// as given, then "./name", "./name.so", "../name.so", "name.so", "libname"
// and "libname.so". Null with a message when none opens.
void *zorvan_dlopen(const char *name);
// One attempt of that search with prefix + name + suffix (null parts are
// empty): 1 opened, 0 no such file, -1 any other failure (message pushed).
int zorvan_dlopen_try(const char *prefix, const char *name, const char *suffix, void **handle);
// fopen of a path, else of the same path in the main input's directory.
FILE *zorvan_fopen(const char *path, const char *mode);
// The same check, then fclose, whose failure is reported too.
int zorvan_close_written(FILE *stream, const char *name);
// Whether a file's mode writes ("w", "a" or "+" in it).
bool zorvan_file_writes(const file_t *file);
// Closes and checks every file the run wrote, and flushes the standard
// output: what a run that ends well does last. 0 or -1.
int zorvan_close_written_files(void);
// Closes the files written whole, each run writing its own (also in the
// runs of a study, which keep the other files open). 0 or -1.
int zorvan_close_whole_files(void);
// Closes a file written whole without putting it into place (the previous
// file at its path stays): what an instruction that failed while writing
// it does, after saying why.
void zorvan_discard_file(file_t *file);
// One pass over the instruction list: 0 the whole list, 1 up to the first
// DAE equation, 3 from it to the end.
int zorvan_step(int whence);
// Runs the instructions from first up to (not including) stop, following
// the jumps of IF and ELSE; 0, or -1 when one fails.
int zorvan_run_instructions(instruction_t *first, instruction_t *stop);
// Whether the pass going on has already passed by this block (or one around
// it) without entering it: its IF ran in this pass and chose the other
// branch. A block whose IF has not run yet in this pass is not skipped.
bool zorvan_block_skipped_in_this_pass(const conditional_block_t *block);
// Static steps, then transient steps until done.
int zorvan_standard_run(void);
// Called at the start of every step; the interactive debugger is not part
// of this program.
void zorvan_debug(void);
// Files. zorvan_define_file takes ownership of the argument array (new[]),
// also when it fails (null, with "there already exists a file named").
file_t *zorvan_define_file(const char *name, const char *format, int n_args, expr_t *args, const char *mode,
                           int do_not_open);
file_t *zorvan_get_file_ptr(const char *name);
// The FILE instruction: nothing for DO_NOT_OPEN, else open_file.
int zorvan_instruction_file(void *file);

// ---------------------------------------------------------------------------
// Studies (PARAMETRIC, FIT, MINIMIZE) and SOLVE
// ---------------------------------------------------------------------------

// Keyword parsers (the tokenizer is after the keyword) and the studies' runs:
// 0, or -1 with a message.
int zorvan_parse_parametric(void);
int zorvan_parse_fit(void);
int zorvan_parse_minimize(void);
int zorvan_parse_solve(void);
int zorvan_parametric_run(void);
int zorvan_fit_run(void);
int zorvan_min_run(void);
// Whether a study running now keeps files open between its runs.
bool zorvan_study_keeps_files_open(void);
// Whether assignments leave this variable alone: a swept variable always, a
// fitted or minimised one except in the study's first run.
bool zorvan_study_holds_variable(const var_t *variable);
// Whether this process is a daughter of a parallel sweep: it ends with
// _exit after its teardown, leaving what it inherited to its parent.
bool zorvan_is_daughter(void);
// Releases the studies' records (teardown).
void zorvan_free_studies(void);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// What the program is doing, as the out-of-memory line names it ("reading
// line 3 of 'input.vex'"); set at coarse points (each input line, each
// step), never in hot loops.
void zorvan_set_activity(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *zorvan_activity(void);
// Makes a failed operator new end through zorvan_out_of_memory, naming the
// activity, instead of throwing where nothing can catch it.
void zorvan_install_new_handler(void);
// Bytes the program may still allocate: the least of the memory the
// machine has available, what the address-space limit leaves and what the
// control group's limit leaves.
double zorvan_memory_available(void);
// 0 when `bytes` more fit in zorvan_memory_available(); else -1 with a
// message naming `what`, the size asked and the memory available.
int zorvan_check_memory(double bytes, const char *what);

// ---------------------------------------------------------------------------
// Checked conversions of doubles to int (as in zorvan.h)
// ---------------------------------------------------------------------------

// Nearest integer, ties away from zero (matrix columns, sizes and ranges).
int zorvan_round_away_to_int(double value, int *result);
