// Point-wise functions of two or more arguments: the value of the nearest
// data point, Shepard's inverse-distance weighting over all points, the
// modified Shepard method over the points within a radius, and multilinear
// interpolation on a tensor-product grid, which is detected in the data (two
// and three arguments) or declared with SIZES and X_INCREASES_FIRST.
#include "function_internal.h"
#include "kdtree.h"

#include <gsl/gsl_math.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Relative tolerance of the comparisons that detect a grid.
constexpr double grid_tolerance = 0x1p-20;
constexpr double default_shepard_radius = 1.0;
constexpr double default_shepard_exponent = 2.0;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

bool given(const expr_t &expr) { return expr.n_factors != 0; }

bool same(double a, double b, double tolerance) { return gsl_fcmp(a, b, tolerance) == 0; }

[[noreturn]] void fatal_in(const function_t *function) {
  zorvan_push_error_message("in function '%s'", function->name.c_str());
  zorvan_runtime_error();
}

// Per-call work space of the methods that need one entry per argument, grown
// at initialisation to the largest argument count so that evaluating never
// allocates. No evaluation of a point-wise function starts another one, so
// one set serves every function.
struct multidim_scratch {
  std::vector<int> index;
  std::vector<double> local;
  std::vector<double> position;
};
multidim_scratch scratch;

void grow_scratch(int n_arguments) {
  std::size_t n = static_cast<std::size_t>(n_arguments);
  if (scratch.index.size() < n) {
    scratch.index.resize(n);
    scratch.local.resize(n);
    scratch.position.resize(n);
  }
}

// The k-d tree keeps each point's number as its data, so that the value is
// read from wherever the data live now (the storage of vectors may move).
void *point_tag(int point) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(point)); }
int tagged_point(void *tag) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(tag)); }

// ---------------------------------------------------------------------------
// Grid detection
// ---------------------------------------------------------------------------

// The period of the fastest argument: the smallest k in 1 .. n-1 at which x
// comes back to x[0], or 0 when it never does.
int first_repeat(const double *x, int n) {
  for (int k = 1; k < n; k++)
    if (same(x[k], x[0], grid_tolerance))
      return k;
  return 0;
}

bool repeats_with_period(const double *x, int n, int period, double tolerance) {
  for (int j = period; j < n; j++)
    if (!same(x[j], x[j - period], tolerance))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

int evaluate_settings(function_t *function) {
  function->shepard_radius = given(function->expr_shepard_radius)
                                 ? zorvan_evaluate_expression(&function->expr_shepard_radius)
                                 : default_shepard_radius;
  function->shepard_exponent = given(function->expr_shepard_exponent)
                                   ? zorvan_evaluate_expression(&function->expr_shepard_exponent)
                                   : default_shepard_exponent;
  // The search doubles the radius until it finds a point: from zero, a
  // negative or a non-finite radius it would never end.
  if (function->multidim_interp == ZORVAN_MULTIDIM_SHEPARD_KD &&
      !(function->shepard_radius > 0 && std::isfinite(function->shepard_radius)))
    return zorvan_push_error_message("SHEPARD_RADIUS of function '%s' must be positive and finite, it is %g",
                                     function->name.c_str(), function->shepard_radius);
  return 0;
}

// Two and three arguments: the grid is looked for in the data, first with
// the first argument varying fastest, then with the last one.
bool detect_grid(const function_t *function, std::vector<int> &sizes, int *x_increases_first) {
  double *const *a = function->data_argument;
  int n = function->data_size;
  if (function->n_arguments == 2) {
    if (zorvan_is_structured_grid_2d(a[0], a[1], n, &sizes[0], &sizes[1])) {
      *x_increases_first = 1;
      return true;
    }
    if (zorvan_is_structured_grid_2d(a[1], a[0], n, &sizes[1], &sizes[0])) {
      *x_increases_first = 0;
      return true;
    }
    return false;
  }
  if (zorvan_is_structured_grid_3d(a[0], a[1], a[2], n, &sizes[0], &sizes[1], &sizes[2])) {
    *x_increases_first = 1;
    return true;
  }
  if (zorvan_is_structured_grid_3d(a[2], a[1], a[0], n, &sizes[2], &sizes[1], &sizes[0])) {
    *x_increases_first = 0;
    return true;
  }
  return false;
}

// Four or more arguments: the grid is declared.
int declared_grid(function_t *function, std::vector<int> &sizes, int *x_increases_first) {
  const char *name = function->name.c_str();
  if (!given(function->expr_x_increases_first))
    return zorvan_push_error_message("missing expression for X_INCREASES_FIRST keyword");
  double order = zorvan_evaluate_expression(&function->expr_x_increases_first);
  if (zorvan_truncate_to_int(order, x_increases_first) != 0)
    return zorvan_push_error_message("X_INCREASES_FIRST of function '%s' is not a number that fits an integer (%g)",
                                     name, order);
  if (function->expr_rectangular_mesh_size == nullptr)
    return zorvan_push_error_message("missing expressions for SIZES keyword");
  for (int i = 0; i < function->n_arguments; i++) {
    double size = zorvan_evaluate_expression(&function->expr_rectangular_mesh_size[i]);
    if (zorvan_round_away_to_int(size, &sizes[static_cast<std::size_t>(i)]) != 0)
      return zorvan_push_error_message("size %g for argument number %d in function '%s' is not an integer", size,
                                       i + 1, name);
    if (sizes[static_cast<std::size_t>(i)] < 2)
      return zorvan_push_error_message("size %d for argument number %d in function '%s' cannot be less than two",
                                       sizes[static_cast<std::size_t>(i)], i + 1, name);
  }
  return 0;
}

// Coordinate k of argument i is that of point k s_i (see store_grid).
void copy_grid_coordinates(function_t *function) {
  const int n = function->n_arguments;
  std::size_t stride = 1;
  for (int step = 0; step < n; step++) {
    int i = function->x_increases_first ? step : n - 1 - step;
    int m = function->rectangular_mesh_size[i];
    for (int k = 0; k < m; k++)
      function->rectangular_mesh_point[i][k] = function->data_argument[i][static_cast<std::size_t>(k) * stride];
    stride *= static_cast<std::size_t>(m);
  }
}

// The grid coordinates of each argument, read from the data: coordinate k of
// argument i is that of point k s_i, s_i being the product of the sizes of
// the arguments that vary faster than argument i.
int store_grid(function_t *function, const std::vector<int> &sizes) {
  int n = function->n_arguments;
  long long product = 1;
  for (int size : sizes) {
    product *= size;
    if (product > function->data_size)
      break;
  }
  if (product != function->data_size)
    return zorvan_push_error_message("data size of function %s do not match with the amount of given values",
                                     function->name.c_str());
  function->rectangular_mesh = 1;
  function->rectangular_mesh_size = new int[n];
  function->rectangular_mesh_point = new double *[n]();
  for (int i = 0; i < n; i++) {
    function->rectangular_mesh_size[i] = sizes[static_cast<std::size_t>(i)];
    function->rectangular_mesh_point[i] = new double[sizes[static_cast<std::size_t>(i)]];
  }
  copy_grid_coordinates(function);
  return 0;
}

// The bisection of the multilinear method needs grid coordinates that
// increase through the data; other orders would give wrong values silently.
int check_increasing_grid(const function_t *function) {
  for (int i = 0; i < function->n_arguments; i++) {
    const double *g = function->rectangular_mesh_point[i];
    for (int k = 1; k < function->rectangular_mesh_size[i]; k++)
      if (!(g[k - 1] < g[k]))
        return zorvan_push_error_message(
            "rectangular interpolation of function '%s' needs the values of argument number %d to increase through "
            "the data",
            function->name.c_str(), i + 1);
  }
  return 0;
}

// The points go in one by one in data order: among points at the same
// distance the search answers with the one this tree meets first, so the
// shape of the tree (and with it which datum a point midway between data
// gets) follows the data's order, not a rebalancing.
int build_tree(function_t *function) {
  const int n = function->n_arguments;
  function->kd = kd_create(n);
  if (function->kd == nullptr)
    return zorvan_push_error_message("cannot build the point search of function '%s'", function->name.c_str());
  std::vector<double> point(static_cast<std::size_t>(n));
  for (int j = 0; j < function->data_size; j++) {
    for (int i = 0; i < n; i++)
      point[static_cast<std::size_t>(i)] = function->data_argument[i][j];
    if (kd_insert(function->kd, point.data(), point_tag(j)) != 0)
      return zorvan_push_error_message("cannot build the point search of function '%s'", function->name.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

double squared_distance(const double *a, const double *b, int n) {
  double d2 = 0;
  for (int i = 0; i < n; i++)
    d2 += (a[i] - b[i]) * (a[i] - b[i]);
  return d2;
}

double interpolate_nearest(function_t *function, const double *x) {
  void *tag = nullptr;
  if (kd_nearest_data(function->kd, x, &tag) != 0) {
    zorvan_push_error_message("cannot search the nearest point");
    fatal_in(function);
  }
  return function->data_value[tagged_point(tag)];
}

// Inverse-distance weighting over every point, w = 1 / d^p; a point closer
// than the threshold (compared with the squared distance) gives its value.
double interpolate_shepard(function_t *function, const double *x) {
  int n = function->n_arguments;
  double p = function->shepard_exponent;
  bool inverse_square = p == 2.0;
  double *const *a = function->data_argument;
  const double *y = function->data_value;
  double weighted = 0, weights = 0;
  for (int j = 0; j < function->data_size; j++) {
    double d2 = 0;
    for (int i = 0; i < n; i++)
      d2 += (x[i] - a[i][j]) * (x[i] - a[i][j]);
    // A datum hit exactly gives its value also when the threshold is zero.
    if (function->multidim_threshold > d2 || d2 == 0)
      return y[j];
    double w = inverse_square ? 1 / d2 : 1 / std::pow(d2, p / 2);
    weighted += w * y[j];
    weights += w;
  }
  if (weights == 0) {
    zorvan_push_error_message("denominator equal to zero");
    fatal_in(function);
  }
  return weighted / weights;
}

void no_point_in_range(const function_t *function, double radius, const double *x) {
  if (function->n_arguments == 3)
    zorvan_push_error_message(
        "no definition point found in a range %g around point (%g,%g,%g), try a larger SHEPARD_RADIUS", radius, x[0],
        x[1], x[2]);
  else
    zorvan_push_error_message("no definition point found in a range %g around point, try a larger SHEPARD_RADIUS",
                              radius);
}

struct result_set_owner {
  kd_res_t *set;
  ~result_set_owner() { kd_res_free(set); }
};

// Weights w = ((R - d) / (R d))^p over the points within the radius R. When
// none is that close, R is doubled for good and the search repeats.
double interpolate_modified_shepard(function_t *function, const double *x) {
  int n = function->n_arguments;
  double p = function->shepard_exponent;
  const double *y = function->data_value;
  double *position = scratch.position.data();
  while (true) {
    double radius = function->shepard_radius;
    result_set_owner found{kd_nearest_range(function->kd, x, radius)};
    if (found.set == nullptr) {
      zorvan_push_error_message("cannot search the points around a point");
      fatal_in(function);
    }
    if (kd_res_size(found.set) == 0) {
      // Finite data around a finite point are found before the radius
      // overflows; the guard keeps the loop finite whatever the data.
      if (!std::isfinite(2 * radius)) {
        no_point_in_range(function, radius, x);
        return not_a_number;
      }
      function->shepard_radius = 2 * radius;
      continue;
    }
    double weighted = 0, weights = 0;
    for (; !kd_res_end(found.set); kd_res_next(found.set)) {
      int point = tagged_point(kd_res_item(found.set, position));
      double d2 = squared_distance(x, position, n);
      if (function->multidim_threshold > d2 || d2 == 0)
        return y[point];
      double d = std::sqrt(d2);
      double w = std::pow((radius - d) / (radius * d), p);
      weighted += w * y[point];
      weights += w;
    }
    if (weights == 0) {
      // Every point found lies exactly on the sphere of radius R.
      no_point_in_range(function, radius, x);
      return not_a_number;
    }
    return weighted / weights;
  }
}

// Position of grid index k in the data.
std::size_t grid_offset(const function_t *function, const int *k) {
  int n = function->n_arguments;
  std::size_t offset = 0, stride = 1;
  for (int step = 0; step < n; step++) {
    int i = function->x_increases_first ? step : n - 1 - step;
    offset += static_cast<std::size_t>(k[i]) * stride;
    stride *= static_cast<std::size_t>(function->rectangular_mesh_size[i]);
  }
  return offset;
}

// Multilinear interpolation in the grid cell around x, with a local
// coordinate xi in [-1, 1] per argument: the sum over the 2^n corners of
// prod (1 -/+ xi_i) times the corner's value, over 2^n. Outside the grid xi
// is clipped to the nearest face, so the value is never extrapolated.
double interpolate_rectangular(const function_t *function, const double *x) {
  int n = function->n_arguments;
  int *k = scratch.index.data();
  double *xi = scratch.local.data();
  bool grid_node = true;
  for (int i = 0; i < n; i++) {
    const double *g = function->rectangular_mesh_point[i];
    int lower = 0, upper = function->rectangular_mesh_size[i];
    while (upper - lower > 1) {
      int mid = lower + (upper - lower) / 2;
      if (x[i] < g[mid])
        upper = mid;
      else
        lower = mid;
    }
    k[i] = lower;
    grid_node = grid_node && same(g[lower], x[i], function->multidim_threshold);
  }
  if (grid_node)
    return function->data_value[grid_offset(function, k)];

  for (int i = 0; i < n; i++) {
    const double *g = function->rectangular_mesh_point[i];
    int m = function->rectangular_mesh_size[i];
    if (x[i] < g[0]) {
      xi[i] = -1;
      k[i] = 0;
    } else if (k[i] == m - 1) {
      xi[i] = 1;
      k[i] = m - 2;
    } else {
      xi[i] = 2 * (x[i] - g[k[i]]) / (g[k[i] + 1] - g[k[i]]) - 1;
    }
  }
  // A grid of n arguments has at least 2^n points and data_size fits an
  // int, so n is below 31 here.
  double sum = 0;
  std::size_t corners = std::size_t{1} << n;
  for (std::size_t q = 0; q < corners; q++) {
    double weight = 1;
    for (int i = 0; i < n; i++) {
      bool upper = (q >> i) & 1;
      weight *= upper ? 1 + xi[i] : 1 - xi[i];
      k[i] += upper ? 1 : 0;
    }
    sum += weight * function->data_value[grid_offset(function, k)];
    for (int i = 0; i < n; i++)
      k[i] -= static_cast<int>((q >> i) & 1);
  }
  return std::ldexp(sum, -n);
}

bool any_nan(const double *x, int n) {
  for (int i = 0; i < n; i++)
    if (std::isnan(x[i]))
      return true;
  return false;
}

bool all_finite(const double *x, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(x[i]))
      return false;
  return true;
}

}  // namespace

int zorvan_is_structured_grid_2d(const double *x, const double *y, int n, int *n_x, int *n_y) {
  int nx = first_repeat(x, n);
  if (nx < 2 || n % nx != 0)
    return 0;
  if (!repeats_with_period(x, n, nx, std::fabs(x[nx - 1] - x[0]) * grid_tolerance))
    return 0;
  // Every row of nx points shares its y.
  double y_tolerance = std::fabs(y[n - 1] - y[0]) * grid_tolerance;
  for (int row = 0; row < n; row += nx)
    for (int j = row + 1; j < row + nx; j++)
      if (!same(y[j], y[j - 1], y_tolerance))
        return 0;
  *n_x = nx;
  *n_y = n / nx;
  return 1;
}

int zorvan_is_structured_grid_3d(const double *x, const double *y, const double * /*z*/, int n, int *n_x, int *n_y,
                                 int *n_z) {
  int nx = first_repeat(x, n);
  if (nx < 2)
    return 0;
  // The layer: the first row after which y comes back to y[0].
  int layer = 0;
  for (int m = nx; m < n; m += nx) {
    if (same(y[m], y[0], grid_tolerance)) {
      layer = m;
      break;
    }
  }
  if (layer == 0 || layer == nx || n % layer != 0)
    return 0;
  if (!repeats_with_period(x, n, nx, std::fabs(x[nx - 1] - x[0]) * grid_tolerance))
    return 0;
  if (!repeats_with_period(y, n, layer, std::fabs(y[n - 1] - y[0]) * grid_tolerance))
    return 0;
  *n_x = nx;
  *n_y = layer / nx;
  *n_z = n / layer;
  return 1;
}

int zorvan_function_init_multidim(function_t *function) {
  if (evaluate_settings(function) != 0)
    return -1;
  int n = function->n_arguments;
  std::vector<int> sizes(static_cast<std::size_t>(n), 0);
  bool rectangular;
  if (n <= 3) {
    rectangular = detect_grid(function, sizes, &function->x_increases_first);
  } else {
    if (declared_grid(function, sizes, &function->x_increases_first) != 0)
      return -1;
    rectangular = true;
  }
  bool multilinear = function->multidim_interp == ZORVAN_MULTIDIM_RECTANGULAR;
  if (!rectangular && multilinear)
    return zorvan_push_error_message("rectangular interpolation of function '%s' needs a rectangular mesh",
                                     function->name.c_str());
  if (rectangular && store_grid(function, sizes) != 0)
    return -1;
  if (multilinear && check_increasing_grid(function) != 0)
    return -1;
  if ((function->multidim_interp == ZORVAN_MULTIDIM_NEAREST || function->multidim_interp == ZORVAN_MULTIDIM_SHEPARD_KD) &&
      build_tree(function) != 0)
    return -1;
  grow_scratch(n);
  return 0;
}

void zorvan_function_free_multidim(function_t *function) {
  if (function->rectangular_mesh_point != nullptr) {
    for (int i = 0; i < function->n_arguments; i++)
      delete[] function->rectangular_mesh_point[i];
    delete[] function->rectangular_mesh_point;
    function->rectangular_mesh_point = nullptr;
  }
  delete[] function->rectangular_mesh_size;
  function->rectangular_mesh_size = nullptr;
  function->rectangular_mesh = 0;
  kd_free(function->kd);
  function->kd = nullptr;
}

double zorvan_function_interpolate_multidim(function_t *function, const double *x) {
  if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR)
    zorvan_function_bind_vector_data(function);
  int n = function->n_arguments;
  // A NaN has no place in the data; an infinite argument has no nearest
  // point and no distance to weigh, but lies beyond a face of a grid.
  if (any_nan(x, n))
    return not_a_number;
  switch (function->multidim_interp) {
    case ZORVAN_MULTIDIM_RECTANGULAR:
      // Data in vectors may have changed since the set-up: the grid takes
      // their coordinates as they are now, which must still increase.
      if (function->type == ZORVAN_FUNCTION_POINTWISE_VECTOR) {
        copy_grid_coordinates(function);
        if (check_increasing_grid(function) != 0)
          zorvan_runtime_error();
      }
      return interpolate_rectangular(function, x);
    case ZORVAN_MULTIDIM_SHEPARD:
      return all_finite(x, n) ? interpolate_shepard(function, x) : not_a_number;
    case ZORVAN_MULTIDIM_SHEPARD_KD:
      return all_finite(x, n) ? interpolate_modified_shepard(function, x) : not_a_number;
    default:
      return all_finite(x, n) ? interpolate_nearest(function, x) : not_a_number;
  }
}
