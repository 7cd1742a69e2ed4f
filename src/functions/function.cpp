// User functions: the record, the one-time initialisation and the single
// entry that evaluates a function of any kind.
#include "function_internal.h"
#include "kdtree.h"
#include "mesh.h"

#include <cmath>

namespace {

// Two to the power -20, about 9.5e-7; it stands when INTERPOLATION_THRESHOLD was not given.
constexpr double default_multidim_threshold = 0x1p-20;

[[noreturn]] void fatal(void) { zorvan_runtime_error(); }

// An expression without factors was not set on the FUNCTION line; this is how an omitted setting
// is told from a given one.
bool given(const expr_t &expr) { return expr.n_factors != 0; }

// f_a and f_b are the first and the last abscissa, f_n the number of points.
void bind_auxiliary_variables(function_t *function) {
  // Without points there is no last abscissa: the index data_size - 1 below would fall before the
  // array.
  if (function->n_arguments != 1 || function->data_size <= 0)
    return;
  double *x = function->data_argument[0];
  // f_a and f_b are aliases of the data, not copies: with 5 points f_b reads x[4] itself. They are
  // pointed again just when the storage or the size has changed, so the call is cheap when
  // repeated.
  if (function->var_a != nullptr && function->var_a->value != &x[0])
    zorvan_realloc_variable_ptr(function->var_a, &x[0], 0);
  if (function->var_b != nullptr && function->var_b->value != &x[function->data_size - 1])
    zorvan_realloc_variable_ptr(function->var_b, &x[function->data_size - 1], 0);
  if (function->var_n != nullptr)
    *function->var_n->value = function->data_size;
}

// VECTORS: the arguments' vectors give the abscissas, the last one the
// values; all must be as long as the first.
int init_vector_arguments(function_t *function) {
  // The first vector sets data_size and the others are held to it: sizes 10, 10 and 12 stop at the
  // third with the message "(10 and 12)".
  for (int k = 0; k < function->n_arguments; k++) {
    vector_t *vector = function->vector_argument[k];
    if (zorvan_vector_init(vector) != 0)
      return -1;
    if (k == 0)
      function->data_size = vector->size;
    else if (vector->size != function->data_size)
      return zorvan_push_error_message("vector sizes do not match (%d and %d) in function '%s'",
                                       function->data_size, vector->size, function->name.c_str());
  }
  // Only the array of pointers belongs to the function; the columns stay the vectors' property.
  // The mark 2 tells the destructor so. The entries are null until
  // zorvan_function_bind_vector_data fills them, and a repeated initialisation reuses the array.
  if (function->data_argument == nullptr) {
    function->data_argument = new double *[function->n_arguments]();
    function->data_argument_allocated = 2;
  }
  return 0;
}

int init_vector_value(function_t *function) {
  // For VECTORS this must follow init_vector_arguments, which sets the data_size compared here.
  vector_t *vector = function->vector_value;
  if (zorvan_vector_init(vector) != 0)
    return -1;
  if (vector->size != function->data_size)
    return zorvan_push_error_message("vector sizes do not match (%d and %d)", function->data_size, vector->size);
  return 0;
}

// The order matters: the argument vectors give the size and the pointer array, binding then fills
// that array, and the interpolation is prepared last from the bound data.
int initialize(function_t *function) {
  if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR && init_vector_arguments(function) != 0)
    return -1;
  if (function->vector_value != nullptr) {
    if (init_vector_value(function) != 0)
      return -1;
    zorvan_function_bind_vector_data(function);
  }
  // A function without points, such as an algebraic one, has nothing to interpolate and is ready.
  if (function->data_size == 0)
    return 0;

  function->multidim_threshold = given(function->expr_multidim_threshold)
                                     ? zorvan_evaluate_expression(&function->expr_multidim_threshold)
                                     : default_multidim_threshold;
  // Values over a mesh are interpolated by mesh_interpolate_function, so no GSL interpolator, grid
  // or k-d tree is built for them.
  if (function->mesh != nullptr)
    return 0;
  if (function->n_arguments == 1)
    return zorvan_function_init_interpolation(function);
  return zorvan_function_init_multidim(function);
}

// The arguments are ordinary variables of the input, so the call borrows them: with f(x) := x^2
// and x at 7, f(3) saves 7, sets x to 3, gets 9 and puts 7 back.
double evaluate_algebraic(function_t *function, const double *x) {
  // There is one saved_arguments array per function, so a second evaluation inside the first would
  // overwrite the values to restore. f(f(2)) is no such case: the inner call has finished before
  // the outer one gets here.
  if (function->evaluating) {
    zorvan_push_error_message("function '%s' is evaluated again while it is being evaluated", function->name.c_str());
    fatal();
  }
  function->evaluating = 1;
  var_t **arguments = function->var_argument;
  double *saved = function->saved_arguments;
  int n = function->n_arguments;
  for (int k = 0; k < n; k++) {
    saved[k] = *arguments[k]->value;
    *arguments[k]->value = x[k];
  }
  double y = zorvan_evaluate_expression(&function->algebraic_expression);
  // Undone in reverse order, which would give back the first value even if two entries shared a
  // variable.
  for (int k = n - 1; k >= 0; k--)
    *arguments[k]->value = saved[k];
  function->evaluating = 0;
  return y;
}

double evaluate_pointwise(function_t *function, const double *x) {
  if (function->n_arguments == 1)
    return zorvan_function_interpolate(function, x[0]);
  return zorvan_function_interpolate_multidim(function, x);
}

}  // namespace

// Frees what the function owns; vectors, mesh and variables are used through plain pointers and
// are left alone.
function_t::~function_t() {
  zorvan_destroy_expression(&algebraic_expression);
  zorvan_destroy_expression(&expr_x_increases_first);
  zorvan_destroy_expression(&expr_multidim_threshold);
  zorvan_destroy_expression(&expr_shepard_radius);
  zorvan_destroy_expression(&expr_shepard_exponent);
  if (expr_rectangular_mesh_size != nullptr) {
    // The arrays hold one entry per argument, so n_arguments must not change once they are
    // allocated.
    for (int k = 0; k < n_arguments; k++)
      zorvan_destroy_expression(&expr_rectangular_mesh_size[k]);
    delete[] expr_rectangular_mesh_size;
  }
  delete[] rectangular_mesh_size;
  if (rectangular_mesh_point != nullptr) {
    for (int k = 0; k < n_arguments; k++)
      delete[] rectangular_mesh_point[k];
    delete[] rectangular_mesh_point;
  }
  delete[] column;
  delete[] vector_argument;
  if (interp != nullptr)
    gsl_interp_free(interp);
  if (interp_accel != nullptr)
    gsl_interp_accel_free(interp_accel);
  if (kd != nullptr)
    kd_free(kd);
  // The mark tells who owns the data: 0 nothing here, 1 the columns and the array of pointers
  // (inline and file data), 2 the array of pointers alone (data in vectors).
  if (data_argument != nullptr && data_argument_allocated != 0) {
    if (data_argument_allocated == 1)
      for (int k = 0; k < n_arguments; k++)
        delete[] data_argument[k];
    delete[] data_argument;
  }
  if (data_value_allocated)
    delete[] data_value;
  if (var_argument_allocated)
    delete[] var_argument;
  delete[] saved_arguments;
}

// The argument buffer is allocated here once, so that evaluating an expression needs no allocation
// for it. The registry takes ownership and the caller gets a plain pointer.
function_t *zorvan_define_function(const char *name, int n_arguments) {
  if (zorvan_check_name(name) != 0)
    return nullptr;
  if (n_arguments < 1) {
    zorvan_push_error_message("function '%s' needs at least one argument", name);
    return nullptr;
  }
  auto function = std::make_unique<function_t>();
  function->name = name;
  function->n_arguments = n_arguments;
  function->saved_arguments = new double[n_arguments]();
  return zorvan.functions.insert(name, std::move(function));
}

namespace {

// What the initialisation prepared from the data: the interpolator, the
// grid and the k-d tree.
void release_prepared_data(function_t *function) {
  // Each pointer is cleared after it is freed, because this runs both before an initialisation and
  // after a failed one, and the destructor looks at the same fields.
  if (function->interp != nullptr) {
    gsl_interp_free(function->interp);
    function->interp = nullptr;
  }
  if (function->interp_accel != nullptr) {
    gsl_interp_accel_free(function->interp_accel);
    function->interp_accel = nullptr;
  }
  zorvan_function_free_multidim(function);
}

// Data in vectors that a mesh has read again with another size (a study's
// next run) no longer has the size the function was set up for.
bool vectors_resized(const function_t *function) {
  // Before the first initialisation data_size does not yet describe the vectors, so a difference
  // would mean nothing.
  if (function->type != ZORVAN_FUNCTION_POINTWISE_VECTOR || !function->initialized)
    return false;
  for (int k = 0; k < function->n_arguments; k++)
    if (function->vector_argument[k]->size != function->data_size)
      return true;
  return function->vector_value != nullptr && function->vector_value->size != function->data_size;
}

}  // namespace

int zorvan_function_init(function_t *function) {
  // Besides the first call, work is done again when a vector has changed size; the old
  // interpolator was sized for the old data and goes first.
  if (function->initialized && !vectors_resized(function))
    return 0;
  release_prepared_data(function);
  // Set first, so that a vector of FUNCTION_DATA reached from here does not
  // start the initialisation again.
  function->initialized = 1;
  // A failure leaves the function uninitialised with nothing half prepared, so a later call starts
  // over.
  if (initialize(function) != 0) {
    function->initialized = 0;
    release_prepared_data(function);
    return -1;
  }
  return 0;
}

// Takes f_a and f_b off the vectors' storage and back to their own cells, so they do not point at
// memory that is about to go. The three variables read 0 until the data is bound again.
void zorvan_function_unbind_auxiliary(function_t *function) {
  for (var_t *variable : {function->var_a, function->var_b})
    if (variable != nullptr && variable->value != &variable->cells[0]) {
      variable->value = &variable->cells[0];
      variable->reallocated = 0;
      *variable->value = 0;
    }
  if (function->var_n != nullptr)
    *function->var_n->value = 0;
}

// A vector can serve several functions, and as an argument or as the values, so the whole registry
// is searched. vector_argument is read for VECTORS functions alone, as the other kinds have none.
void zorvan_unbind_functions_of_vector(const vector_t *vector) {
  for (const auto &function : zorvan.functions) {
    bool uses = function->vector_value == vector;
    if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR)
      for (int k = 0; k < function->n_arguments; k++)
        uses = uses || function->vector_argument[k] == vector;
    if (uses)
      zorvan_function_unbind_auxiliary(function.get());
  }
}

// Needs data_argument allocated, which init_vector_arguments does. The auxiliary variables come
// last since they point into the abscissas just bound.
void zorvan_function_bind_vector_data(function_t *function) {
  if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR)
    for (int k = 0; k < function->n_arguments; k++)
      function->data_argument[k] = function->vector_argument[k]->value->data;
  if (function->vector_value != nullptr)
    function->data_value = function->vector_value->value->data;
  bind_auxiliary_variables(function);
}

double zorvan_evaluate_function(function_t *function, const double *x) {
  // Initialisation happens at the first use, and again when a vector was resized; there is no
  // error return here, so a failure ends the run.
  if ((!function->initialized || vectors_resized(function)) && zorvan_function_init(function) != 0)
    fatal();

  // What the evaluation pushes to explain a NaN goes once the NaN policy
  // has let it through.
  std::size_t depth = zorvan_error_depth();
  double y = 0;
  switch (function->type) {
    case ZORVAN_FUNCTION_MESH_PROPERTY:
    case ZORVAN_FUNCTION_MESH_NODES:
    case ZORVAN_FUNCTION_MESH_CELLS:
      // The mesh interpolators' values stand as they are (no NaN test).
      return mesh_interpolate_function(function, x);
    case ZORVAN_FUNCTION_ROUTINE:
      if (function->routine == nullptr) {
        zorvan_push_error_message("function '%s' has no routine", function->name.c_str());
        fatal();
      }
      y = function->routine(x);
      break;
    default:
      if (given(function->algebraic_expression))
        y = evaluate_algebraic(function, x);
      else if (function->data_size > 0)
        y = evaluate_pointwise(function, x);
      break;
  }

  // Infinities are handled like NaN. If zorvan_nan_error returns, the messages pushed since depth
  // are dropped and the value is passed on as it is.
  if (!std::isfinite(y)) {
    zorvan_push_error_message("in function '%s'", function->name.c_str());
    zorvan_nan_error();
    zorvan_restore_error_depth(depth);
  }
  return y;
}

// Unlike evaluate_algebraic this saves nothing: the argument variables keep the values of x after
// the call.
void zorvan_set_function_args(function_t *function, const double *x) {
  if (function->var_argument == nullptr)
    return;
  for (int k = 0; k < function->n_arguments; k++)
    if (function->var_argument[k] != nullptr)
      *function->var_argument[k]->value = x[k];
}

namespace {

// What a user-function factor keeps in aux: its argument count (so that the
// factor can be destroyed after its function) and the values of one call.
struct function_call_t {
  int n_arguments = 0;
  std::unique_ptr<double[]> x;
};

}  // namespace

// Must run before zorvan_evaluate_factor_function, which takes aux for granted. It replaces aux
// without freeing it, so it is meant for a factor that has no storage yet.
int zorvan_function_factor_storage(factor_t *factor) {
  if (factor->function == nullptr || factor->function->n_arguments < 1)
    return zorvan_push_error_message("user-function factor without a function");
  auto *call = new function_call_t;
  call->n_arguments = factor->function->n_arguments;
  call->x = std::make_unique<double[]>(static_cast<std::size_t>(call->n_arguments));
  factor->aux = call;
  return 0;
}

// A factor without storage counts as having no arguments.
int zorvan_function_factor_arguments(const factor_t *factor) {
  const auto *call = static_cast<const function_call_t *>(factor->aux);
  return call != nullptr ? call->n_arguments : 0;
}

// Deleting a null aux does nothing, and clearing it makes a second call harmless.
void zorvan_free_function_factor_storage(factor_t *factor) {
  delete static_cast<function_call_t *>(factor->aux);
  factor->aux = nullptr;
}

// Each factor has its own argument storage, so nested calls such as
// f(g(1,2),3) never share it, and evaluating allocates nothing.
double zorvan_evaluate_factor_function(factor_t *factor) {
  // All arguments are evaluated before the function is entered, so an argument that calls the same
  // function has finished by then.
  auto *call = static_cast<function_call_t *>(factor->aux);
  double *x = call->x.get();
  for (int k = 0; k < call->n_arguments; k++)
    x[k] = zorvan_evaluate_expression(&factor->arg[k]);
  return zorvan_evaluate_function(factor->function, x);
}
