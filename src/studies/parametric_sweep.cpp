// The points of a PARAMETRIC sweep.
#include "parametric_sweep.h"
#include "zorvan_internal.h"

#include <gsl/gsl_randist.h>

#include <climits>
#include <cmath>
#include <ctime>

namespace {

// A count of increments that reaches the end point within round-off
// includes it.
constexpr double count_tolerance = 1e-9;

// Turns the ranges of the swept variables into a numbered series of points. plan checks the
// ranges, counts the runs and starts a generator if the type needs one; next then gives one point
// for each call and moves the run counter on. Grid points are computed from that counter, while
// the other types draw from a GSL generator and scale the draw to each range. plan has to succeed
// before next is called, and the caller stops after runs() points, as next does not check for the
// end.
bool is_grid(int type) { return type == ZORVAN_PARAMETRIC_LINEAR || type == ZORVAN_PARAMETRIC_LOGARITHMIC; }

// Null means the type is not quasi-random, which start_generators uses to leave grids without a
// generator.
const gsl_qrng_type *quasi_random_type(int type) {
  switch (type) {
    case ZORVAN_PARAMETRIC_SOBOL: return gsl_qrng_sobol;
    case ZORVAN_PARAMETRIC_NIEDERREITER: return gsl_qrng_niederreiter_2;
    case ZORVAN_PARAMETRIC_HALTON: return gsl_qrng_halton;
    case ZORVAN_PARAMETRIC_REVERSEHALTON: return gsl_qrng_reversehalton;
    default: return nullptr;
  }
}

// Largest dimension each quasi-random generator supports.
unsigned quasi_random_max_dimension(int type) {
  // Checked before allocation, because GSL treats a larger dimension as an error. The default
  // serves the two Halton types.
  switch (type) {
    case ZORVAN_PARAMETRIC_SOBOL: return 40;
    case ZORVAN_PARAMETRIC_NIEDERREITER: return 12;
    default: return 1229;
  }
}

// The whole number m with m^n = total, or 0 when there is none.
int grid_side(int total, int n) {
  // Rounded because pow is inexact: a cube root of 1000 just below 10 would be cut to 9. The
  // product then verifies the guess, so 64 over three variables gives 4, while 10 over two gives
  // 3, 9 is not 10, and the result is 0. The product is a double so that it cannot overflow an
  // int.
  int side = static_cast<int>(std::lround(std::pow(static_cast<double>(total), 1.0 / n)));
  double product = 1;
  for (int k = 0; k < n; k++)
    product *= side;
  return product == total ? side : 0;
}

}  // namespace

parametric_sweep::~parametric_sweep() {
  if (rng_ != nullptr)
    gsl_rng_free(rng_);
  if (qrng_ != nullptr)
    gsl_qrng_free(qrng_);
}

int parametric_sweep::plan_grid(int outer_steps) {
  const int n = static_cast<int>(axes_.size());
  points_.assign(axes_.size(), 1);
  intervals_.assign(axes_.size(), 0);
  if (outer_steps > 0) {
    // The other types need no grid, as OUTER_STEPS is already their number of draws.
    if (!is_grid(type_))
      return 0;
    int side = grid_side(outer_steps, n);
    if (side == 0)
      return zorvan_push_error_message("OUTER_STEPS %d is not a whole number of points for each of %d variables",
                                       outer_steps, n);
    for (int k = 0; k < n; k++) {
      // Here points and intervals are equal, so the end is not reached: four points from 0 to 1
      // are 0, 0.25, 0.5 and 0.75.
      axes_[k].increment = (axes_[k].max - axes_[k].min) / side;
      points_[k] = intervals_[k] = side;
    }
    return 0;
  }
  for (int k = 0; k < n; k++) {
    // 0.3 / 0.1 comes out just below 3 in floating point; the tolerance lifts it back, giving 3
    // intervals and 4 points.
    double count = std::floor((axes_[k].max - axes_[k].min) / axes_[k].increment + count_tolerance);
    // Written as a negation so that NaN is refused too. Staying below INT_MAX leaves room for the
    // extra point.
    if (!(count < INT_MAX))
      return zorvan_push_error_message("too many parametric steps (%g) for variable %d", count, k + 1);
    intervals_[k] = static_cast<int>(count);
    points_[k] = intervals_[k] + 1;
  }
  return 0;
}

int parametric_sweep::start_generators(int offset) {
  if (type_ == ZORVAN_PARAMETRIC_RANDOM || type_ == ZORVAN_PARAMETRIC_GAUSSIANRANDOM) {
    rng_ = gsl_rng_alloc(gsl_rng_knuthran2002);
    // Seeded from the clock, so repeated runs of one input sample different points.
    gsl_rng_set(rng_, static_cast<unsigned long>(std::time(nullptr)));
    return 0;
  }
  const gsl_qrng_type *quasi = quasi_random_type(type_);
  if (quasi == nullptr)
    return 0;
  unsigned dimension = static_cast<unsigned>(axes_.size());
  if (dimension > quasi_random_max_dimension(type_))
    return zorvan_push_error_message("this quasi-random sequence has at most %u variables, not %u",
                                     quasi_random_max_dimension(type_), dimension);
  qrng_ = gsl_qrng_alloc(quasi, dimension);
  std::vector<double> skipped(dimension);
  // Draws and drops the first points of the sequence: OUTER_STEPS 100 with OFFSET 40 leaves 60
  // runs, which use points 41 to 100.
  for (int k = 0; k < offset; k++)
    gsl_qrng_get(qrng_, skipped.data());
  return 0;
}

int parametric_sweep::plan(int type, const std::vector<parametric_axis> &axes, int outer_steps, int offset) {
  type_ = type;
  axes_ = axes;
  for (const parametric_axis &axis : axes_) {
    if (type_ == ZORVAN_PARAMETRIC_LOGARITHMIC && !(axis.min > 0))
      return zorvan_push_error_message("a logarithmic sweep needs a positive MIN, not %g", axis.min);
  }
  if (plan_grid(outer_steps) != 0)
    return -1;
  // Kept as a double because the product of the counts may exceed an int before it is checked.
  double total = outer_steps;
  if (outer_steps == 0) {
    total = 1;
    for (int p : points_)
      total *= p;
  }
  if (!(total - offset < INT_MAX))
    return zorvan_push_error_message("too many parametric runs (%g)", total - offset);
  // An offset that uses up all points is no error: there are zero runs and no generator is
  // started.
  runs_ = total - offset < 1 ? 0 : static_cast<int>(total - offset);
  run_ = 0;
  return runs_ > 0 ? start_generators(offset) : 0;
}

double parametric_sweep::grid_value(int k, int index) const {
  const parametric_axis &axis = axes_[k];
  if (type_ == ZORVAN_PARAMETRIC_LOGARITHMIC) {
    // A STEP larger than the range leaves no interval, and the formula below would divide by zero.
    if (intervals_[k] == 0)
      return axis.min;
    // Equal ratios between points: from 1 to 1000 in 3 intervals, index 1 gives 10 and index 2
    // gives 100.
    return axis.min * std::exp(std::log(axis.max / axis.min) * index / intervals_[k]);
  }
  return axis.min + index * axis.increment;
}

void parametric_sweep::next(double *values) {
  const int n = static_cast<int>(axes_.size());
  if (is_grid(type_)) {
    // Mixed radix digits of the run number, the last variable fastest.
    int rest = run_;
    for (int k = n - 1; k >= 0; k--) {
      // With 3 and 4 points, run 5 gives the last variable index 5 % 4 = 1 and leaves 1 for the
      // first.
      values[k] = grid_value(k, rest % points_[k]);
      rest /= points_[k];
    }
  } else if (qrng_ != nullptr) {
    gsl_qrng_get(qrng_, values);
    for (int k = 0; k < n; k++)
      values[k] = axes_[k].min + (axes_[k].max - axes_[k].min) * values[k];
  } else {
    for (int k = 0; k < n; k++) {
      // The Gaussian is centred on the middle of the range, with three standard deviations
      // reaching each end, so a rare draw falls outside MIN and MAX.
      double f = type_ == ZORVAN_PARAMETRIC_RANDOM ? gsl_rng_uniform(rng_) : 0.5 + gsl_ran_gaussian(rng_, 1.0 / 6.0);
      values[k] = axes_[k].min + (axes_[k].max - axes_[k].min) * f;
    }
  }
  run_++;
}
