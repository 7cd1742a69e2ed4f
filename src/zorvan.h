// zorvan: the modelling framework under vexa.
//
// This is the header that plugins are built against. Its MD5 checksum is
// compiled into the executable, and a plugin built against another version of
// this file is refused at load time.
//
// Conventions: functions that can fail return 0 on success and -1 on failure,
// after pushing a message onto the error stack (zorvan_push_error_message).
// Line parsers return 0 (handled), 1 (not mine) or -1 (error). Nothing here
// throws across these functions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <semaphore.h>
#include <sys/types.h>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_interp.h>
#include <gsl/gsl_vector.h>

#include "ordered_map.h"

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

// One message keeps at most this many characters (plus its terminating zero).
inline constexpr std::size_t ZORVAN_ERROR_MESSAGE_SIZE = 255;
// The error stack never holds more messages than this.
inline constexpr std::size_t ZORVAN_ERROR_STACK_MAX = 100;
// Buffer size of zorvan_read_data_line.
inline constexpr std::size_t ZORVAN_DATA_LINE_SIZE = 65025;
// The reader stores an escaped double quote as this byte; the tokenizer turns
// it back into a double quote inside quoted tokens.
inline constexpr char ZORVAN_QUOTE_MARKER = '\xff';

// Characters that end a name inside an expression and may not appear in one.
inline constexpr const char *ZORVAN_FACTOR_SEPARATORS = "&|=!<>+-*/^(), \t\n";

// Bits of the on_nan and on_gsl_error policies.
inline constexpr int ZORVAN_POLICY_DONT_QUIT = 1;
inline constexpr int ZORVAN_POLICY_DONT_REPORT = 2;

// Why zorvan_read_line returned a negative number (zorvan.read_line_status).
inline constexpr int ZORVAN_READ_OK = 0;
inline constexpr int ZORVAN_READ_MISSING_ARGUMENT = 1;  // $n beyond the arguments given
inline constexpr int ZORVAN_READ_BAD_ARGUMENT = 2;      // "$" without a valid number (message pushed)
inline constexpr int ZORVAN_READ_UNCLOSED_BRACE = 3;    // the input ended inside braces (message pushed)
inline constexpr int ZORVAN_READ_NUL_BYTE = 4;          // the line holds a NUL byte (message pushed)

// debug_mode values.
inline constexpr int ZORVAN_DEBUG_NONE = 0;
inline constexpr int ZORVAN_DEBUG_NO_DEBUG = 1;
inline constexpr int ZORVAN_DEBUG_DEBUG = 2;
inline constexpr int ZORVAN_DEBUG_LIST = 4;

// ---------------------------------------------------------------------------
// Shared records
// ---------------------------------------------------------------------------

struct var_t;
struct vector_t;
struct matrix_t;
struct function_t;
struct factor_t;
struct builtin_function_t;
struct builtin_vectorfunction_t;
struct builtin_functional_t;

// An algebraic expression, parsed once and evaluated many times. A zeroed
// record is the empty expression and evaluates to 0. The record owns its
// factors and their argument expressions, recursively.
//
// Only the operands are kept as factors, in text order; the operators live
// in `operations`, the binary operations in the order they apply, worked out
// once at parse time from the precedence levels. A long expression costs
// one factor and one operation per operand.
struct expr_t {
  int n_factors = 0;
  factor_t *factors = nullptr;
  char *string = nullptr;  // the prepared text, quoted in "in '%s'"
  expr_t *next = nullptr;  // link for callers' lists; not owned
  int n_operations = 0;
  struct zorvan_operation_t *operations = nullptr;  // owned
};

// One binary operation of a parsed expression: the value of factor `left`
// becomes left (oper) right, with `oper` the 1-based position of the
// operator in "&|=!<>+-*/^".
struct zorvan_operation_t {
  int left;
  int right;
  int oper;
};

// Kinds of expression items (low ten bits of factor_t::type). Operators are
// not stored as factors (see expr_t); the kind is kept for the parser.
enum zorvan_factor_kind : int {
  ZORVAN_FACTOR_OPERATOR = 0,
  ZORVAN_FACTOR_CONSTANT = 1,
  ZORVAN_FACTOR_VARIABLE = 2,
  ZORVAN_FACTOR_VECTOR = 3,
  ZORVAN_FACTOR_MATRIX = 4,
  ZORVAN_FACTOR_BUILTIN_FUNCTION = 6,
  ZORVAN_FACTOR_BUILTIN_VECTORFUNCTION = 7,
  ZORVAN_FACTOR_BUILTIN_FUNCTIONAL = 8,
  ZORVAN_FACTOR_USER_FUNCTION = 9,
};
inline constexpr int ZORVAN_FACTOR_KIND_MASK = 0x3ff;
inline constexpr int ZORVAN_FACTOR_READS_INITIAL_TRANSIENT = 0x800;  // "_0"
inline constexpr int ZORVAN_FACTOR_READS_INITIAL_STATIC = 0x1000;    // "_init"

// One operand of an expression. Each kind uses one object (its row or its
// named object), so they share their storage: read only the one of the
// factor's kind.
struct factor_t {
  int type = 0;
  int level = 0;  // bracket level, for the parser's scheduling
  double constant = 0;
  double value = 0;
  void *aux = nullptr;  // private state of a stateful built-in
  union {
    builtin_function_t *builtin_function_row = nullptr;  // kind 6
    builtin_vectorfunction_t *builtin_vectorfunction_row;  // kind 7
    builtin_functional_t *builtin_functional_row;          // kind 8
    var_t *variable;                                       // kind 2
    vector_t *vector;                                      // kind 3
    matrix_t *matrix;                                      // kind 4
    function_t *function;                                  // kind 9
  };
  vector_t **vector_arg = nullptr;    // kind 7: the argument vectors
  var_t *functional_var_arg = nullptr;  // kind 8: the dummy variable
  expr_t *arg = nullptr;
};

// One row of the built-in function table. The routine evaluates the
// factor's arguments itself (factor->arg holds max_arguments expressions;
// those not written are empty).
struct builtin_function_t {
  char name[256];
  int min_arguments;
  int max_arguments;
  double (*routine)(factor_t *);
};

// A scalar variable. The value is always reached through `value`, because
// aliases, point-wise functions and the mesh module re-point it into storage
// they own.
struct var_t {
  std::string name;
  double *value = nullptr;
  double *initial_static = nullptr;     // the "_init" cell
  double *initial_transient = nullptr;  // the "_0" cell
  int is_constant = 0;
  int reallocated = 0;
  // The variable's own three cells (value, _init, _0); the pointers above
  // start here and may be re-pointed elsewhere, these are freed with the
  // record whatever happened to the pointers.
  std::unique_ptr<double[]> cells;
};

// One row of the built-in vector function table; the arguments are whole
// vectors (factor->vector_arg). A row without a routine is known to the name
// rules and the parser but cannot be used in an expression yet.
struct builtin_vectorfunction_t {
  char name[256];
  int min_arguments;
  int max_arguments;
  double (*routine)(vector_t **);
};

// One row of the built-in functional table; the routine gets the factor and
// the dummy variable named by the second argument. A row without a routine
// cannot be used in an expression yet.
struct builtin_functional_t {
  char name[256];
  int min_arguments;
  int max_arguments;
  double (*routine)(factor_t *, var_t *);
};

// Kinds of user functions (function_t::type). The value 2 is not used.
enum zorvan_function_kind : int {
  ZORVAN_FUNCTION_POINTWISE_DATA = 0,    // DATA inline, or kept by HISTORY
  ZORVAN_FUNCTION_ALGEBRAIC = 1,         // "=" or ":="
  ZORVAN_FUNCTION_POINTWISE_FILE = 3,    // FILE_PATH
  ZORVAN_FUNCTION_POINTWISE_VECTOR = 4,  // VECTORS, VECTOR_DATA
  ZORVAN_FUNCTION_MESH_PROPERTY = 5,
  ZORVAN_FUNCTION_MESH_NODES = 6,
  ZORVAN_FUNCTION_MESH_CELLS = 7,
  ZORVAN_FUNCTION_ROUTINE = 8,
};

// Methods for point-wise functions of two or more arguments.
enum zorvan_multidim_interp : int {
  ZORVAN_MULTIDIM_NEAREST = 0,
  ZORVAN_MULTIDIM_SHEPARD = 1,
  ZORVAN_MULTIDIM_SHEPARD_KD = 2,
  ZORVAN_MULTIDIM_RECTANGULAR = 3,
};

struct mesh_t;
struct physical_property_t;

// A user function of n arguments: algebraic, point-wise (data inline, from a
// file or in vectors), over a mesh, or a loadable routine. Evaluated only
// through zorvan_evaluate_function. The record releases what it owns (see
// the *_allocated flags) when it is destroyed.
struct function_t {
  std::string name;
  int initialized = 0;
  int type = ZORVAN_FUNCTION_POINTWISE_DATA;
  int n_arguments = 0;
  // One argument variable per argument; the array belongs to the function
  // when var_argument_allocated (mesh functions may share another's).
  var_t **var_argument = nullptr;
  int var_argument_allocated = 0;
  // Empty for every kind but the algebraic one; evaluation takes the
  // algebraic path whenever it is not empty.
  expr_t algebraic_expression;

  // Point-wise data: n_arguments arrays of data_size abscissas and the
  // data_size values (new[]). data_argument_allocated: 1, the function owns
  // the pointer array and the arrays; 2, only the pointer array (the arrays
  // are vectors' storage); 0, neither. data_value_allocated: 1 when the
  // function owns data_value; a function over vectors or a mesh points into
  // their storage.
  int data_size = 0;
  double **data_argument = nullptr;
  int data_argument_allocated = 0;
  double *data_value = nullptr;
  int data_value_allocated = 0;

  // Set by the finite-element plugin on its derivative functions.
  function_t *spatial_derivative_of = nullptr;
  int spatial_derivative_with_respect_to = 0;
  // Set by the plugin on the functions its step fills: without values they
  // are an error to evaluate, never zero.
  int result_of_step = 0;

  // Tensor-product grids of several arguments.
  int rectangular_mesh = 0;
  expr_t expr_x_increases_first;
  int x_increases_first = 0;
  expr_t *expr_rectangular_mesh_size = nullptr;  // SIZES: n_arguments (new[]), owned
  int *rectangular_mesh_size = nullptr;           // owned
  double **rectangular_mesh_point = nullptr;      // owned

  // FILE_PATH and COLUMNS (n_arguments + 1 one-based columns, the value last).
  std::string data_file_path;
  int *column = nullptr;  // owned

  // VECTORS: one vector per argument and the values; also the vector of a
  // function over a mesh.
  vector_t **vector_argument = nullptr;  // the array is owned, not the vectors
  vector_t *vector_value = nullptr;

  // One argument: GSL's interpolator (type null means linear).
  gsl_interp *interp = nullptr;
  gsl_interp_accel *interp_accel = nullptr;
  const gsl_interp_type *interp_type = nullptr;

  // Two or more arguments.
  int multidim_interp = ZORVAN_MULTIDIM_NEAREST;
  expr_t expr_multidim_threshold;
  double multidim_threshold = 0;
  expr_t expr_shepard_radius;
  double shepard_radius = 0;
  expr_t expr_shepard_exponent;
  double shepard_exponent = 0;

  // Mesh kinds.
  physical_property_t *property = nullptr;
  mesh_t *mesh = nullptr;
  struct kdtree *kd = nullptr;  // owned

  // ROUTINE.
  double (*routine)(const double *) = nullptr;

  // The auxiliary variables f_a, f_b, f_n of one-argument point-wise
  // functions (null otherwise).
  var_t *var_a = nullptr;
  var_t *var_b = nullptr;
  var_t *var_n = nullptr;
  // Where an algebraic evaluation keeps the argument variables' values
  // (n_arguments, made at definition so evaluating never allocates), and
  // whether an evaluation is under way (a function never calls itself).
  double *saved_arguments = nullptr;  // owned
  int evaluating = 0;

  function_t() = default;
  function_t(const function_t &) = delete;
  function_t &operator=(const function_t &) = delete;
  ~function_t();
};

// A vector of the input language, 1-based there and 0-based here. Storage is
// made on first use (zorvan_vector_init), because the size may be an
// expression known only at run time.
struct vector_t {
  std::string name;
  int initialized = 0;
  expr_t *size_expr = nullptr;  // SIZE; owned, may be null
  int size = 0;                 // preset by definers that know it
  int is_constant = 0;
  gsl_vector *value = nullptr;
  gsl_vector *initial_transient = nullptr;  // the "_0" copy
  gsl_vector *initial_static = nullptr;     // the "_init" copy
  // `value` views storage owned by someone else (zorvan_realloc_vector_ptr).
  int reallocated = 0;
  function_t *function = nullptr;  // FUNCTION_DATA
  expr_t *datas = nullptr;         // DATA, linked by next; owned

  vector_t() = default;
  vector_t(const vector_t &) = delete;
  vector_t &operator=(const vector_t &) = delete;
  ~vector_t();  // frees what the vector owns
};

// A matrix of the input language, stored row-major; storage made on first
// use (zorvan_matrix_init).
struct matrix_t {
  std::string name;
  int initialized = 0;
  expr_t *cols_expr = nullptr;  // COLS; owned, may be null
  expr_t *rows_expr = nullptr;  // ROWS; owned, may be null
  int cols = 0;
  int rows = 0;
  int is_constant = 0;
  gsl_matrix *value = nullptr;
  gsl_matrix *initial_transient = nullptr;  // the "_0" copy
  gsl_matrix *initial_static = nullptr;     // the "_init" copy
  int reallocated = 0;     // `value` is not the matrix's own storage
  expr_t *datas = nullptr;  // DATA row by row, linked by next; owned

  matrix_t() = default;
  matrix_t(const matrix_t &) = delete;
  matrix_t &operator=(const matrix_t &) = delete;
  ~matrix_t();
};

// Argument of the VECTOR_SORT instruction.
struct vector_sort_t {
  int descending = 0;
  vector_t *v1 = nullptr;  // sorted
  vector_t *v2 = nullptr;  // optional, permuted along with v1
};

// Pointers to the framework's special variables. A null pointer means the
// variable has not been defined yet (before the parser's initialisation), and
// readers take its default.
struct zorvan_special_vars_t {
  var_t *done_static = nullptr;
  var_t *done_transient = nullptr;
  var_t *done_outer = nullptr;
  var_t *done = nullptr;
  var_t *step_static = nullptr;
  var_t *step_transient = nullptr;
  var_t *step_outer = nullptr;
  var_t *step_inner = nullptr;
  var_t *in_outer_initial = nullptr;
  var_t *in_static = nullptr;
  var_t *in_static_first = nullptr;
  var_t *in_static_last = nullptr;
  var_t *in_transient = nullptr;
  var_t *in_transient_first = nullptr;
  var_t *in_transient_last = nullptr;
  var_t *static_steps = nullptr;
  var_t *end_time = nullptr;
  var_t *t = nullptr;
  var_t *t_copy = nullptr;
  var_t *dt = nullptr;
  var_t *rel_error = nullptr;
  var_t *min_dt = nullptr;
  var_t *max_dt = nullptr;
  var_t *i = nullptr;
  var_t *j = nullptr;
  var_t *pi = nullptr;
  var_t *zero = nullptr;
  var_t *infinite = nullptr;
  var_t *ncores = nullptr;
  var_t *pid = nullptr;
  var_t *on_nan = nullptr;
  var_t *on_gsl_error = nullptr;
  var_t *on_ida_error = nullptr;
  var_t *realtime_scale = nullptr;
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

// Differential-algebraic equations are read and kept; nothing solves them.
struct zorvan_phase_space_object_t {
  std::string name;
  int differential = 0;
  var_t *variable = nullptr, *derivative_variable = nullptr;
  vector_t *vector = nullptr, *derivative_vector = nullptr;
  matrix_t *matrix = nullptr, *derivative_matrix = nullptr;
};

struct zorvan_dae_equation_t {
  enum : int {
    uses_derivative = 1,
    purely_algebraic = 2,
    scalar_equation = 4,
    vector_equation = 8,
    matrix_equation = 16,
    written_with_leading_zero = 32,
    written_with_dot_equal = 64,
  };
  expr_t residual;
  vector_t *vector = nullptr;
  matrix_t *matrix = nullptr;
  expr_t i_min, i_max, j_min, j_max;
  int equation_flags = 0;

  zorvan_dae_equation_t() = default;
  zorvan_dae_equation_t(const zorvan_dae_equation_t &) = delete;
  zorvan_dae_equation_t &operator=(const zorvan_dae_equation_t &) = delete;
  ~zorvan_dae_equation_t();
};

struct zorvan_dae_t {
  std::vector<zorvan_phase_space_object_t> phase_space;
  std::vector<std::unique_ptr<zorvan_dae_equation_t>> equations;
};

// One node of the instruction list: everything that acts at run time.
struct instruction_t {
  // Returns 0 to go on, anything else to abort the step.
  int (*routine)(void *argument) = nullptr;
  void *argument = nullptr;
  // The node owns its argument and releases it with destroy_argument.
  int argument_allocated = 0;
  void (*destroy_argument)(void *argument) = nullptr;
  instruction_t *next = nullptr;
  // The input line that defined it, for its error messages.
  std::string origin_file;
  int origin_line = 0;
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

  conditional_block_t() = default;
  conditional_block_t(const conditional_block_t &) = delete;
  conditional_block_t &operator=(const conditional_block_t &) = delete;
  ~conditional_block_t();
};

// One time of TIME_PATH.
struct zorvan_time_path_entry_t {
  expr_t time;
  zorvan_time_path_entry_t() = default;
  zorvan_time_path_entry_t(const zorvan_time_path_entry_t &) = delete;
  zorvan_time_path_entry_t &operator=(const zorvan_time_path_entry_t &) = delete;
  ~zorvan_time_path_entry_t();
};

// A named file: a printf-style path template whose arguments are
// expressions, evaluated each time the file is (re)opened, so that one file
// object can write a new file per step or per parameter value.
struct file_t {
  std::string name;
  std::string format;      // the path template
  int n_format_args = 0;
  expr_t *arg = nullptr;   // n_format_args expressions (new[]); owned
  std::string mode;        // fopen mode; empty when none was given
  int do_not_open = 0;     // the FILE instruction leaves this file alone
  std::string path;        // of the stream open now; empty before the first opening
  FILE *pointer = nullptr; // the open stream, null when closed
  // Written whole by one instruction (MESH_POST): the stream goes to a
  // temporary file beside `path`, renamed into place when it is closed
  // complete, removed when it is not.
  int whole = 0;
  std::string temporary_path;  // where the open stream writes, when not `path`
  int in_writing = 0;          // an instruction is in the middle of writing it

  file_t() = default;
  file_t(const file_t &) = delete;
  file_t &operator=(const file_t &) = delete;
  ~file_t();  // frees the argument expressions; streams are closed by their owners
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

// A registered plugin: the linked-in finite-element layer (entry 0) or a
// shared object loaded by LOAD_PLUGIN or -P. The identity texts are the
// plugin's own (not copied) and any of them may be null.
struct plugin_t {
  void *handle = nullptr;    // null for the linked-in plugin
  std::string library_file;  // as given to LOAD_PLUGIN or -P; empty for the linked-in plugin

  const char *zorvanhmd5 = nullptr;
  const char *name = nullptr;
  const char *version = nullptr;
  const char *longversion = nullptr;  // optional
  const char *description = nullptr;  // optional
  const char *usage = nullptr;        // optional
  const char *copyright = nullptr;

  const char *(*plugin_name)(void) = nullptr;
  const char *(*plugin_version)(void) = nullptr;
  const char *(*plugin_longversion)(void) = nullptr;
  const char *(*plugin_description)(void) = nullptr;
  const char *(*plugin_usage)(void) = nullptr;
  const char *(*plugin_zorvanhmd5)(void) = nullptr;
  const char *(*plugin_copyright)(void) = nullptr;
  int (*plugin_init_before_parser)(void) = nullptr;
  int (*plugin_parse_line)(char *line) = nullptr;
  int (*plugin_init_after_parser)(void) = nullptr;
  int (*plugin_init_before_run)(void) = nullptr;
  int (*plugin_finalize)(void) = nullptr;
};

// The one global record of the framework.
struct zorvan_t {
  // Command line: the untouched copy handed to the numerical library, and the
  // view left by option parsing (set only when an input file is given).
  int argc_orig = 0;
  char **argv_orig = nullptr;
  int argc = 0;
  char **argv = nullptr;
  int optind = 0;

  std::string main_input_filename;
  std::string main_input_dirname;

  int debug_mode = ZORVAN_DEBUG_NONE;
  int parametric_mode = 0;
  int min_mode = 0;
  int fit_mode = 0;

  int rank = 0;
  int nprocs = 1;

  // Counts standard runs; per-occurrence state of built-ins made in an
  // earlier run is reset when it sees a new number.
  int run_number = 0;

  // Error stack: oldest message first.
  std::vector<std::string> error;

  // The current logical line; parsers tokenize copies of it.
  std::string line;
  // Why the last zorvan_read_line returned a negative number.
  int read_line_status = 0;
  // The tokenizer's position in the text being tokenized.
  char *strtok_state = nullptr;

  zorvan_special_vars_t special_vars;

  // Set by the IMPLICIT, DO_NOT_EVALUATE_AT_PARSE_TIME and
  // INITIAL_CONDITIONS_MODE keywords.
  int implicit_none = 0;
  int do_not_evaluate_at_parse_time = 0;
  int initial_conditions_mode = 0;
  // The instruction of the first differential-algebraic equation: the run
  // stops there, as this program has no solver for such systems.
  instruction_t *dae_instruction = nullptr;
  zorvan_dae_t dae;

  // Assignment and ALIAS records, in input order.
  std::vector<std::unique_ptr<assignment_t>> assignments;
  std::vector<std::unique_ptr<alias_t>> aliases;

  // A copy of standard input read as the main input ("-"), removed at exit.
  std::string stdin_copy_path;
  // How deep INCLUDE files are nested in the pass being read.
  int include_depth = 0;

  // The instruction list, in input order (linked through `next`; the
  // vector owns the nodes), and the cursor of the step being run.
  std::vector<std::unique_ptr<instruction_t>> instruction_nodes;
  instruction_t *instructions = nullptr;
  instruction_t *last_defined_instruction = nullptr;
  instruction_t *current_instruction = nullptr;
  // The input line being parsed (empty outside the second pass).
  std::string parsing_file;
  int parsing_line = 0;
  instruction_t *next_instruction = nullptr;
  // The innermost IF or ELSE block open while parsing, and every block.
  conditional_block_t *active_conditional_block = nullptr;
  std::vector<std::unique_ptr<conditional_block_t>> conditional_blocks;
  // TIME_PATH: the times a transient step may not jump over, and the next
  // one to hit.
  std::vector<std::unique_ptr<zorvan_time_path_entry_t>> time_path;
  std::size_t current_time_path = 0;
  double next_time = 0;
  // Wall clock at the start of the transient, for real-time pacing (us).
  long long realtime_start = 0;

  // Named objects, one name space shared with the built-ins; each table
  // iterates in definition order.
  ordered_map<var_t> vars;
  ordered_map<vector_t> vectors;
  ordered_map<matrix_t> matrices;
  ordered_map<function_t> functions;

  // Files by name (a name space of their own) and the special files bound
  // to the standard streams.
  ordered_map<file_t> files;
  file_t *file_stdin = nullptr;
  file_t *file_stdout = nullptr;
  file_t *file_stderr = nullptr;
  // Records of PRINT and PRINT_VECTOR lines, in input order.
  std::vector<std::unique_ptr<print_t>> prints;
  std::vector<std::unique_ptr<print_vector_t>> print_vectors;
  std::vector<std::unique_ptr<print_function_t>> print_functions;

  // Registered plugins, the linked-in one first; n_plugins of them.
  std::vector<plugin_t> plugins;
  int n_plugins = 0;
};

extern zorvan_t zorvan;

// ---------------------------------------------------------------------------
// Error stack, NaN and GSL policies, signals
// ---------------------------------------------------------------------------

// What the run made in the system, removed even when it ends without its
// teardown (a second signal, a crash): shared-memory objects and
// semaphores by name, directories by path with all they hold.
enum {
  ZORVAN_LEFTOVER_SHM = 1,
  ZORVAN_LEFTOVER_SEMAPHORE = 2,
  ZORVAN_LEFTOVER_DIRECTORY = 3,
};
void zorvan_track_leftover(int kind, const char *name);
// Once the orderly path removed it.
void zorvan_forget_leftover(int kind, const char *name);
// Async-signal-safe: removes everything tracked by this process.
void zorvan_remove_leftovers(void);

extern "C" {

// Pushes a printf-formatted message (cut to 254 characters); returns -1 so
// that a failing function can `return zorvan_push_error_message(...)`.
int zorvan_push_error_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Drops the newest message; does nothing on an empty stack.
void zorvan_pop_error_message(void);
// Prints "error: " and the messages newest first on one line, then empties
// the stack.
void zorvan_pop_errors(void);
// Prints the stack and leaves in order with status 255.
// Pushes "file: line:" of the instruction being run, once per failure.
void zorvan_push_instruction_origin(void);
[[noreturn]] void zorvan_runtime_error(void);
// Sets done, tears everything down and exits with the status.
[[noreturn]] void zorvan_polite_exit(int status);
// Applies the on_nan policy to a NaN, an infinity, a division by zero or 0^0.
void zorvan_nan_error(void);
// GSL's error handler, obeying on_gsl_error.
void zorvan_gsl_handler(const char *reason, const char *file, int line, int gsl_errno);
// Handler of SIGINT, SIGTERM and SIGHUP: the first one asks for the orderly
// exit at the next check; a second one ends the process at once, removing
// what the run made in the system (zorvan_remove_leftovers), with status
// 128 + signal.
void zorvan_signal_handler(int signal_number);
// Handler of the signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, ...): one "error: " line naming the signal, the run's names and
// directories removed, and the process ends by that signal.
void zorvan_fatal_signal_handler(int signal_number);

}  // extern "C"

// A numerical failure found outside GSL (no bracket, no convergence) under
// the same policy as GSL's own errors: the message is printed unless
// on_gsl_error has dont_report, and the program ends with status 255 unless
// it has dont_quit; otherwise the call returns.
void zorvan_gsl_policy_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Installs the GSL handler and the signal handlers.
void zorvan_install_handlers(void);
// The signal handlers alone, again after a library installed its own.
void zorvan_install_signal_handlers(void);
// If a SIGINT, SIGTERM or SIGHUP has been caught, leaves in order with
// status 0.
// Called between input lines and between instructions.
void zorvan_check_signal(void);
// Whether a SIGINT, SIGTERM or SIGHUP has been caught: long computations (the
// numerical library's iterations) poll it to stop early, then call
// zorvan_check_signal once they are out of the library.
int zorvan_signal_pending(void);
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

// Teardown, run once before the process ends.
void zorvan_finalize(void);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// What the program is doing, as the out-of-memory line names it ("reading
// line 3 of 'input.vex'"); set at coarse points (each input line, each
// step), never in hot loops.
void zorvan_set_activity(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *zorvan_activity(void);
// Prints "error: out of memory while " and the formatted text (then any
// context on the stack) and leaves in order with status 255. Also what a
// failed operator new and GSL's out-of-memory error end in.
[[noreturn]] void zorvan_out_of_memory(const char *format, ...) __attribute__((format(printf, 1, 2)));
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
// Start-up, help and version
// ---------------------------------------------------------------------------

void zorvan_show_help(const char *program_name);
// Level 0: the short banner; 1: with copyright and notice; 2: with build
// information.
void zorvan_show_version(int level);

// The hooks every plugin defines, with C linkage so that the framework finds
// those of a shared object by name. The seven identity hooks return texts
// that stay valid for the life of the process (plugin_longversion,
// plugin_description and plugin_usage are optional in a shared object);
// plugin_zorvanhmd5 returns the MD5 of the zorvan.h the plugin was built
// against. Life-cycle hooks return 0, or non-zero after pushing a message;
// plugin_parse_line returns 0 (line taken), 1 (not mine) or -1 (error) and
// may modify its copy of the line.
extern "C" {
const char *plugin_name(void);
const char *plugin_version(void);
const char *plugin_longversion(void);
const char *plugin_description(void);
const char *plugin_usage(void);
const char *plugin_zorvanhmd5(void);
const char *plugin_copyright(void);
int plugin_init_before_parser(void);
int plugin_parse_line(char *line);
int plugin_init_after_parser(void);
int plugin_init_before_run(void);
int plugin_finalize(void);
}  // extern "C"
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

// With a text, starts tokenizing it and returns its first token; with null,
// returns the next token (double-quoted tokens kept whole), or null.
char *zorvan_get_next_token(char *text);

// Validates a printf template written in the input, whose conversions all
// receive doubles: every conversion must be one of aAeEfFgG (d and i become
// g). Stores the number of conversions in count. Returns 0, or -1 with a
// message naming the template.
int zorvan_check_format(std::string &format, int *count);

// Parser helpers: each reads the next token of the line being tokenized.
int zorvan_parser_string(std::string &string);
int zorvan_parser_string_format(std::string &format, int *count);
// Keyword table: keywords[i] maps to values[i]; the table ends with an
// empty keyword.
int zorvan_parser_keywords_ints(const char *const keywords[], const int values[], int *out);

// ---------------------------------------------------------------------------
// Checked conversions of doubles to int. Each returns 0 and stores the
// result, or -1 (without a message) when the value is NaN, infinite or out
// of the int range; callers push the message that names what was converted.
// ---------------------------------------------------------------------------

// Nearest integer, ties to even (subscripts read by expressions, matrix rows).
int zorvan_round_even_to_int(double value, int *result);
// Nearest integer, ties away from zero (matrix columns, sizes and ranges).
int zorvan_round_away_to_int(double value, int *result);
// Truncation toward zero (assignment targets, ALIAS subscripts, "&" and "|").
int zorvan_truncate_to_int(double value, int *result);

// ---------------------------------------------------------------------------
// Expressions and named objects
// ---------------------------------------------------------------------------

// Parses a text into an expression. A missing or empty text leaves the
// record untouched (the empty expression). Returns 0, or -1 with a message;
// on failure the record is left empty.
int zorvan_parse_expression(const char *string, expr_t *expr);
// Evaluates a parsed expression; the empty expression gives 0.
double zorvan_evaluate_expression(expr_t *expr);
// Parses, evaluates once and destroys; a text that does not parse gives 0
// and leaves its message on the stack.
double zorvan_evaluate_expression_in_string(const char *string);
// Releases what an expression owns (not the record itself).
void zorvan_destroy_expression(expr_t *expr);
// A decimal number at the start of text, as expressions read them: optional
// sign, digits with an optional point (at least one digit), optional
// exponent; no hex, inf or nan, no locale. Stores the number of characters
// it takes in length (0, and value untouched, when text does not begin with
// a number). Returns 0, or -1 with "number '...' is out of range" for a
// magnitude above the largest double (below the smallest it reads as zero).
int zorvan_scan_number(const char *text, std::size_t *length, double *value);
// How many argument expressions a factor holds in arg (to walk or free them).
int zorvan_factor_argument_slots(const factor_t *factor);

var_t *zorvan_define_variable(const char *name);
var_t *zorvan_get_or_define_variable_ptr(const char *name);
var_t *zorvan_get_variable_ptr(const char *name);
int zorvan_check_name(const char *name);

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

// Named objects. Definitions return null with the name check's message when
// the name is not free; lookups are exact (case matters) and push nothing.
vector_t *zorvan_get_vector_ptr(const char *name);
matrix_t *zorvan_get_matrix_ptr(const char *name);
function_t *zorvan_get_function_ptr(const char *name);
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

// VAR and CONST lines: read the names that follow the keyword from the
// tokenizer (the dispatcher has read the keyword). 0 or -1.
int zorvan_parse_var_line(void);
int zorvan_parse_const_line(void);

// Vectors and matrices. The definition takes ownership of the expressions
// and the DATA list (also when it fails). Blanks in a vector name become
// underscores.
vector_t *zorvan_define_vector(const char *name, int size, expr_t *size_expr, expr_t *datas);
matrix_t *zorvan_define_matrix(const char *name, int rows, expr_t *rows_expr, int cols, expr_t *cols_expr,
                               expr_t *datas);
// Make the storage once (zeroed, then DATA); 0, or -1 with a message.
int zorvan_vector_init(vector_t *vector);
int zorvan_matrix_init(matrix_t *matrix);
// The _0 and _init copies, made (zeroed) when first written; until then
// they read as zero. Initialises the object first. 0, or -1 with a message.
int zorvan_vector_init_copies(vector_t *vector);
int zorvan_matrix_init_copies(matrix_t *matrix);
// Elements by 0-based index, initialising on demand. A failed initialisation
// is fatal (the error stack is printed and the program ends), so a value is
// never an error code. Indices are checked by GSL's range checking.
double zorvan_vector_get(vector_t *vector, int index);
double zorvan_vector_get_initial_static(vector_t *vector, int index);
double zorvan_vector_get_initial_transient(vector_t *vector, int index);
int zorvan_vector_set(vector_t *vector, int index, double value);
double zorvan_matrix_get(matrix_t *matrix, int row, int col);
double zorvan_matrix_get_initial_static(matrix_t *matrix, int row, int col);
double zorvan_matrix_get_initial_transient(matrix_t *matrix, int row, int col);
// VECTOR, MATRIX and VECTOR_SORT lines (after the keyword). VECTOR and
// MATRIX register no instruction; VECTOR_SORT fills the record that the
// dispatcher hands to zorvan_instruction_vector_sort.
int zorvan_parse_vector_line(void);
int zorvan_parse_matrix_line(void);
int zorvan_parse_vector_sort_line(vector_sort_t *sort);
// The VECTOR_SORT instruction (argument: vector_sort_t*). 0, or -1 with a
// message when a vector cannot be initialised or the second one is shorter.
int zorvan_instruction_vector_sort(void *argument);

// User functions. zorvan_define_function checks the name and appends a
// zeroed record of n arguments (null with the name check's message); the
// caller sets the kind and the rest.
function_t *zorvan_define_function(const char *name, int n_arguments);
// The one-time initialisation (interpolators, vector data): 0 when done
// already or now, -1 with a message.
int zorvan_function_init(function_t *function);
// The single entry for evaluating any function at the n_arguments values of
// x. Initialises on first use (a failure is fatal); a NaN or infinite result
// goes through the NaN policy. Allocation-free.
double zorvan_evaluate_function(function_t *function, const double *x);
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

// Parser helpers that read the next token as an expression or an object.
int zorvan_parser_expression(expr_t *expr);
// Allocates n zeroed expressions (free with delete[] after destroying each)
// and parses the next n tokens into them.
int zorvan_parser_expressions(expr_t **expressions, int n);
// Compares token with the n keywords (case-insensitive); on a match parses
// the next token into that keyword's expression: 0, 1 when no keyword
// matches, -1 on error.
int zorvan_parser_match_keyword_expression(const char *token, const char *const keywords[],
                                           expr_t *const expressions[], int n);
int zorvan_parser_expression_in_string(double *value);
int zorvan_parser_variable(var_t **variable);
int zorvan_parser_vector(vector_t **vector);
int zorvan_parser_function(function_t **function);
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

// Keyword parsers of the dispatcher (the tokenizer is after the keyword).
int zorvan_parse_include(int pass);
int zorvan_parse_abort(void);
int zorvan_parse_time_path(void);
// How near a step from t of size dt may end to a TIME_PATH time and still
// count as reaching it: the round-off that sums of steps pick up.
double zorvan_time_path_sliver(double t, double dt);
int zorvan_parse_if(void);
int zorvan_parse_else(void);
int zorvan_parse_endif(void);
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
// A write is done when the stream's flush succeeds and none of its writes
// failed: 0, or -1 with "'<system's message>' when writing file '<name>'".
// Every writer of a file ends its writes with this check.
int zorvan_check_written(FILE *stream, const char *name);
// The same check, then fclose, whose failure is reported too.
int zorvan_close_written(FILE *stream, const char *name);
// zorvan_check_written on a file object's open stream (0 when none).
int zorvan_file_check_written(file_t *file);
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
// A path for a temporary file beside `path` (the same directory, so that
// a rename moves it into place at once) that no other process uses.
std::string zorvan_temporary_beside(const std::string &path);
// Whether a file may be written beside and renamed over: it is absent or a
// regular file (not a device, a pipe or a terminal).
bool zorvan_replaceable(const std::string &path);
// rename, else the temporary file is removed; 0, or -1 with a message.
int zorvan_rename_into_place(const std::string &temporary, const std::string &path);
// The mesh module's line parser, the dispatcher's last resort.
int zorvan_mesh_parse_line(char *line);

// Defines the special variables and files, then starts the mesh module and
// every plugin. Runs once per process.
int zorvan_init_before_parser(void);
// Checks the parse (every IF closed) and lets every plugin finish it.
int zorvan_init_after_parser(void);
// The reset at the start of every standard run.
int zorvan_init_before_run(void);
// Prints every variable, vector, matrix and function (option -l).
void zorvan_list_symbols(void);

// Appends an instruction to the list, in input order.
instruction_t *zorvan_define_instruction(int (*routine)(void *argument), void *argument);
// One pass over the instruction list: 0 the whole list, 1 up to the first
// DAE equation, 3 from it to the end.
int zorvan_step(int whence);
// Runs the instructions from first up to (not including) stop, following
// the jumps of IF and ELSE; 0, or -1 when one fails.
int zorvan_run_instructions(instruction_t *first, instruction_t *stop);
// Static steps, then transient steps until done.
int zorvan_standard_run(void);
// Called at the start of every step; the interactive debugger is not part
// of this program.
void zorvan_debug(void);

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

// Files. zorvan_define_file takes ownership of the argument array (new[]),
// also when it fails (null, with "there already exists a file named").
file_t *zorvan_define_file(const char *name, const char *format, int n_args, expr_t *args, const char *mode,
                           int do_not_open);
file_t *zorvan_get_file_ptr(const char *name);
// Formats a printf template (validated by zorvan_check_format, one double
// per conversion) with the values of up to eight expressions. With no
// arguments the result is the template itself. 0, or -1 with a message.
int zorvan_evaluate_string(const std::string &format, int n_args, expr_t *args, std::string &result);
// Instruction routines whose argument is a file_t*; also called directly.
// Opens the file (again) when no stream is open or its template now gives
// another path. 0 or -1.
int zorvan_instruction_open_file(void *file);
// Closes the stream (a standard stream is only flushed); 0.
int zorvan_instruction_close_file(void *file);
// The FILE instruction: nothing for DO_NOT_OPEN, else open_file.
int zorvan_instruction_file(void *file);
// Parser helpers: an existing file by name, or a file named by its path.
int zorvan_parser_file(file_t **file);
int zorvan_parser_file_path(file_t **file, const char *mode);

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

// Value cell of a special variable (they exist once the parser started).
inline double &zorvan_special(var_t *special) { return *special->value; }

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
