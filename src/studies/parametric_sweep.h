// The points of a PARAMETRIC sweep: regular and logarithmic grids walked
// with the last variable fastest, random and quasi-random samples.
#pragma once

#include <vector>

#include <gsl/gsl_qrng.h>
#include <gsl/gsl_rng.h>

enum zorvan_parametric_type : int {
  ZORVAN_PARAMETRIC_LINEAR = 0,
  ZORVAN_PARAMETRIC_LOGARITHMIC = 1,
  ZORVAN_PARAMETRIC_RANDOM = 2,
  ZORVAN_PARAMETRIC_GAUSSIANRANDOM = 3,
  ZORVAN_PARAMETRIC_SOBOL = 4,
  ZORVAN_PARAMETRIC_NIEDERREITER = 5,
  ZORVAN_PARAMETRIC_HALTON = 6,
  ZORVAN_PARAMETRIC_REVERSEHALTON = 7,
};

// One swept variable's range; increment 0 when neither STEP nor NSTEPS
// gave one (OUTER_STEPS then sets the grid).
struct parametric_axis {
  double min = 0;
  double max = 1;
  double increment = 0;
};

class parametric_sweep {
 public:
  parametric_sweep() = default;
  parametric_sweep(const parametric_sweep &) = delete;
  parametric_sweep &operator=(const parametric_sweep &) = delete;
  ~parametric_sweep();

  // Works out the grid and the number of runs (outer_steps 0: none given);
  // 0, or -1 with a message.
  int plan(int type, const std::vector<parametric_axis> &axes, int outer_steps, int offset);
  int runs() const { return runs_; }
  // The values of the next run, one per variable (runs are taken in order).
  void next(double *values);

 private:
  int plan_grid(int outer_steps);
  int start_generators(int offset);
  double grid_value(int k, int index) const;

  int type_ = ZORVAN_PARAMETRIC_LINEAR;
  std::vector<parametric_axis> axes_;
  // Values of each variable on the grid: the odometer wraps there.
  std::vector<int> points_;
  // Intervals between the first and the last grid value (logarithmic grids).
  std::vector<int> intervals_;
  int runs_ = 0;
  int run_ = 0;
  gsl_rng *rng_ = nullptr;
  gsl_qrng *qrng_ = nullptr;
};
