// Interpolation of one-argument point-wise functions: GSL's interpolators
// inside the data, straight lines through the end intervals outside.
#include "function_internal.h"

#include <strings.h>

namespace {

struct interpolation_name {
  const char *name;
  const gsl_interp_type *const *type;  // one argument
  int multidim;                        // two or more, when type is null
};

const interpolation_name interpolation_names[] = {
    {"linear", &gsl_interp_linear, 0},
    {"polynomial", &gsl_interp_polynomial, 0},
    {"spline", &gsl_interp_cspline, 0},
    {"cspline", &gsl_interp_cspline, 0},
    {"splines", &gsl_interp_cspline, 0},
    {"spline_periodic", &gsl_interp_cspline_periodic, 0},
    {"cspline_periodic", &gsl_interp_cspline_periodic, 0},
    {"splines_periodic", &gsl_interp_cspline_periodic, 0},
    {"akima", &gsl_interp_akima, 0},
    {"akima_periodic", &gsl_interp_akima_periodic, 0},
    {"steffen", &gsl_interp_steffen, 0},
    {"nearest", nullptr, ZORVAN_MULTIDIM_NEAREST},
    {"shepard", nullptr, ZORVAN_MULTIDIM_SHEPARD},
    {"shepard_kd", nullptr, ZORVAN_MULTIDIM_SHEPARD_KD},
    {"modified_shepard", nullptr, ZORVAN_MULTIDIM_SHEPARD_KD},
    {"bilinear", nullptr, ZORVAN_MULTIDIM_RECTANGULAR},
    {"rectangle", nullptr, ZORVAN_MULTIDIM_RECTANGULAR},
    {"rectangular", nullptr, ZORVAN_MULTIDIM_RECTANGULAR},
};

bool strictly_increasing(const double *x, std::size_t n) {
  for (std::size_t k = 1; k < n; k++)
    if (!(x[k - 1] < x[k]))
      return false;
  return true;
}

// GSL's interpolator set up with the data, with the function named on the
// error stack while GSL may complain (its handler prints the stack). Data
// in vectors is set up again at every evaluation, which must not allocate:
// there the context is pushed only for data that GSL will refuse.
int init_gsl_interpolator(function_t *function, bool every_evaluation) {
  const double *x = function->data_argument[0];
  std::size_t n = static_cast<std::size_t>(function->data_size);
  bool with_context = !every_evaluation || !strictly_increasing(x, n);
  std::size_t depth = zorvan_error_depth();
  if (with_context)
    zorvan_push_error_message("in function %s", function->name.c_str());
  int status = gsl_interp_init(function->interp, x, function->data_value, n);
  if (with_context)
    zorvan_restore_error_depth(depth);
  if (status != 0)
    return zorvan_push_error_message("cannot interpolate the data of function '%s'", function->name.c_str());
  return 0;
}

}  // namespace

int zorvan_function_set_interpolation(function_t *function, const char *method) {
  if (method == nullptr)
    return zorvan_push_error_message("expected interpolation method");
  for (const interpolation_name &row : interpolation_names) {
    if (strcasecmp(method, row.name) != 0)
      continue;
    if (row.type != nullptr)
      function->interp_type = *row.type;
    else
      function->multidim_interp = row.multidim;
    return 0;
  }
  return zorvan_push_error_message("undefined interpolation method '%s'", method);
}

int zorvan_function_init_interpolation(function_t *function) {
  if (function->interp_type == nullptr)
    function->interp_type = gsl_interp_linear;
  // Linear extrapolation needs two points whatever the method.
  unsigned int needed = gsl_interp_type_min_size(function->interp_type);
  if (needed < 2)
    needed = 2;
  if (static_cast<unsigned int>(function->data_size) < needed)
    return zorvan_push_error_message("interpolation method for function '%s' needs more points",
                                     function->name.c_str());
  function->interp = gsl_interp_alloc(function->interp_type, static_cast<std::size_t>(function->data_size));
  function->interp_accel = gsl_interp_accel_alloc();
  if (function->interp == nullptr || function->interp_accel == nullptr)
    return zorvan_push_error_message("cannot make the interpolator of function '%s'", function->name.c_str());
  // Data in vectors is read again at each evaluation.
  if (function->type != ZORVAN_FUNCTION_POINTWISE_VECTOR && init_gsl_interpolator(function, false) != 0)
    return -1;
  if (function->multidim_interp == ZORVAN_MULTIDIM_RECTANGULAR)
    return zorvan_push_error_message("rectangular interpolation of function '%s' needs a rectangular mesh",
                                     function->name.c_str());
  return 0;
}

double zorvan_function_interpolate(function_t *function, double x) {
  // Data in vectors are set up (and so checked) before the ends are read:
  // abscissas that do not increase would otherwise be extrapolated from
  // the wrong intervals without a word.
  if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR) {
    zorvan_function_bind_vector_data(function);
    if (init_gsl_interpolator(function, true) != 0)
      zorvan_runtime_error();
  }
  const double *xa = function->data_argument[0];
  const double *ya = function->data_value;
  std::size_t n = static_cast<std::size_t>(function->data_size);

  if (x < xa[0])
    return ya[0] - (ya[1] - ya[0]) / (xa[1] - xa[0]) * (xa[0] - x);
  if (x > xa[n - 1])
    return (x - xa[n - 1]) * (ya[n - 1] - ya[n - 2]) / (xa[n - 1] - xa[n - 2]) + ya[n - 1];
  return gsl_interp_eval(function->interp, xa, ya, x, function->interp_accel);
}
