// zorvan: the modelling framework under vexa.
//
// This is the header that plugins are built against. Its MD5 checksum is
// compiled into the executable, and a plugin built against another version of
// this file is refused at load time. It holds what plugins use; the
// framework's own records and routines are in zorvan_internal.h.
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
// The framework's own records (zorvan_internal.h).
struct vector_sort_t;
struct assignment_t;
struct alias_t;
struct conditional_block_t;
struct print_t;
struct print_vector_t;
struct print_function_t;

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

// How a process stands when the processes of a job agree, and what their
// agreement says besides the first process that failed (see
// zorvan_processes_agree).
enum { ZORVAN_GOING_ON = 0, ZORVAN_STOPPING = 1, ZORVAN_FAILED = 2 };
enum { ZORVAN_AGREED_NONE = -1, ZORVAN_AGREED_STOP = -2 };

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
  // Set by the layer that runs several processes (see
  // zorvan_processes_agree, which calls it): takes this process's standing
  // and the report it kept back; returns the first process that failed,
  // ZORVAN_AGREED_STOP when none failed but one stops, ZORVAN_AGREED_NONE
  // when all go on. The first process gets the first failed one's report.
  int (*agree_on_failure)(int standing, const std::string &report, std::string &first_report) = nullptr;
  // Set by the same layer: the first process's count doubles reach every
  // other process's array. 0 or -1.
  int (*share_from_first)(double *values, int count) = nullptr;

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

extern "C" {

// Pushes a printf-formatted message (cut to 254 characters); returns -1 so
// that a failing function can `return zorvan_push_error_message(...)`.
int zorvan_push_error_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the stack and leaves in order with status 255.
// Pushes "file: line:" of the instruction being run, once per failure.
void zorvan_push_instruction_origin(void);
[[noreturn]] void zorvan_runtime_error(void);
// Applies the on_nan policy to a NaN, an infinity, a division by zero or 0^0.
void zorvan_nan_error(void);

}  // extern "C"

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

// Under several processes, what the processes agree on: every process
// calls it at the same points with how it stands (ZORVAN_GOING_ON,
// ZORVAN_STOPPING after a signal, ZORVAN_FAILED) and gets how they stand
// together: failed when any failed, else stopping when any stops. A
// failure that only some of them met is reported once, by the first
// process, with the report of the first that failed. Once the processes
// agreed to leave, later calls return the standing given. On one process
// it returns the standing given.
int zorvan_processes_agree(int standing);
// Under several processes, where all of them must go on together (an
// instruction that needs all of them, what follows a wait for another
// program): ends this process as the others when one failed (status 255)
// or stops after a signal (status 0).
void zorvan_check_other_processes(void);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Prints "error: out of memory while " and the formatted text (then any
// context on the stack) and leaves in order with status 255. Also what a
// failed operator new and GSL's out-of-memory error end in.
[[noreturn]] void zorvan_out_of_memory(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Start-up, help and version
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// Line reader, tokenizer and parser helpers
// ---------------------------------------------------------------------------

// With a text, starts tokenizing it and returns its first token; with null,
// returns the next token (double-quoted tokens kept whole), or null.
char *zorvan_get_next_token(char *text);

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
// Releases what an expression owns (not the record itself).
void zorvan_destroy_expression(expr_t *expr);

var_t *zorvan_define_variable(const char *name);
var_t *zorvan_get_or_define_variable_ptr(const char *name);
var_t *zorvan_get_variable_ptr(const char *name);
int zorvan_check_name(const char *name);

// Named objects. Definitions return null with the name check's message when
// the name is not free; lookups are exact (case matters) and push nothing.
vector_t *zorvan_get_vector_ptr(const char *name);
matrix_t *zorvan_get_matrix_ptr(const char *name);
function_t *zorvan_get_function_ptr(const char *name);

// Vectors and matrices. The definition takes ownership of the expressions
// and the DATA list (also when it fails). Blanks in a vector name become
// underscores.
vector_t *zorvan_define_vector(const char *name, int size, expr_t *size_expr, expr_t *datas);
matrix_t *zorvan_define_matrix(const char *name, int rows, expr_t *rows_expr, int cols, expr_t *cols_expr,
                               expr_t *datas);
// Make the storage once (zeroed, then DATA); 0, or -1 with a message.
int zorvan_vector_init(vector_t *vector);
int zorvan_matrix_init(matrix_t *matrix);
// f_a and f_b of a one-argument function point into its data; before that
// storage goes (a mesh read anew, a vector made anew) they go back to their
// own cells and, with f_n, read 0 until the function is set up again.
void zorvan_function_unbind_auxiliary(function_t *function);
// The same for every function whose data are held in this vector.
void zorvan_unbind_functions_of_vector(const vector_t *vector);
// The variable of the first applied alias that points into the vector's
// storage, or null: storage that an alias points into must stay where it is.
var_t *zorvan_alias_into_vector(const vector_t *vector);
// The first initialised FUNCTION_DATA vector whose elements are this
// vector's storage (through a function whose values the vector holds), or
// null: that storage must stay where it is too.
vector_t *zorvan_function_data_view_of(const vector_t *vector);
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

// User functions. zorvan_define_function checks the name and appends a
// zeroed record of n arguments (null with the name check's message); the
// caller sets the kind and the rest.
function_t *zorvan_define_function(const char *name, int n_arguments);
// The single entry for evaluating any function at the n_arguments values of
// x. Initialises on first use (a failure is fatal); a NaN or infinite result
// goes through the NaN policy. Allocation-free.
double zorvan_evaluate_function(function_t *function, const double *x);

// Parser helpers that read the next token as an expression or an object.
int zorvan_parser_expression(expr_t *expr);
// Compares token with the n keywords (case-insensitive); on a match parses
// the next token into that keyword's expression: 0, 1 when no keyword
// matches, -1 on error.
int zorvan_parser_match_keyword_expression(const char *token, const char *const keywords[],
                                           expr_t *const expressions[], int n);
int zorvan_parser_expression_in_string(double *value);
int zorvan_parser_variable(var_t **variable);
int zorvan_parser_vector(vector_t **vector);
int zorvan_parser_function(function_t **function);

// ---------------------------------------------------------------------------
// Input files, the dispatcher, special variables, instructions and the run
// ---------------------------------------------------------------------------

// How near a step from t of size dt may end to a TIME_PATH time and still
// count as reaching it: the round-off that sums of steps pick up.
double zorvan_time_path_sliver(double t, double dt);
int zorvan_parse_if(void);
int zorvan_parse_else(void);
int zorvan_parse_endif(void);
// A write is done when the stream's flush succeeds and none of its writes
// failed: 0, or -1 with "'<system's message>' when writing file '<name>'".
// Every writer of a file ends its writes with this check.
int zorvan_check_written(FILE *stream, const char *name);
// zorvan_check_written on a file object's open stream (0 when none).
int zorvan_file_check_written(file_t *file);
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

// Appends an instruction to the list, in input order.
instruction_t *zorvan_define_instruction(int (*routine)(void *argument), void *argument);

// Formats a printf template (validated by zorvan_check_format, one double
// per conversion) with the values of up to eight expressions. With no
// arguments the result is the template itself. 0, or -1 with a message.
int zorvan_evaluate_string(const std::string &format, int n_args, expr_t *args, std::string &result);
// Instruction routines whose argument is a file_t*; also called directly.
// Opens the file (again) when no stream is open or its template now gives
// another path. 0 or -1.
int zorvan_instruction_open_file(void *file);
// The same where every process opens the file at once (the FILE
// instruction, READ, a mesh reader): under several processes, those that
// read it first wait for the first process to get there, which may have
// just written the file.
int zorvan_open_file_on_every_process(file_t *file);
// Closes the stream (a standard stream is only flushed); 0.
int zorvan_instruction_close_file(void *file);
// Parser helpers: an existing file by name, or a file named by its path.
int zorvan_parser_file(file_t **file);
int zorvan_parser_file_path(file_t **file, const char *mode);

// Value cell of a special variable (they exist once the parser started).
inline double &zorvan_special(var_t *special) { return *special->value; }
