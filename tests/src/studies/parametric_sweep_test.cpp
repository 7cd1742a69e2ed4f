// The points of quasi-random and grid sweeps against GSL's generators and
// closed forms.
#include "parametric_sweep.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Plans sweeps, asks each for its number of runs and checks the point drawn for each run.
// Quasi-random points are compared with a GSL generator advanced in step, grid points with closed
// forms. The helper here collects the points in run order; n must match the number of axes,
// because next() gets a bare pointer without a size.
std::vector<std::vector<double>> all_points(parametric_sweep &sweep, int n) {
  std::vector<std::vector<double>> points;
  for (int run = 0; run < sweep.runs(); run++) {
    points.emplace_back(static_cast<std::size_t>(n));
    sweep.next(points.back().data());
  }
  return points;
}

TEST(ParametricSweep, SobolWithOffsetStartsAtTheThirdPointOfTheSequence) {
  std::vector<parametric_axis> axes = {{0, 1, 0}, {-2, 2, 0}};
  parametric_sweep sweep;
  ASSERT_EQ(sweep.plan(ZORVAN_PARAMETRIC_SOBOL, axes, 10, 2), 0);
  // The offset counts within the 10 points instead of adding to them: 10 - 2 leaves 8 runs.
  ASSERT_EQ(sweep.runs(), 8);

  gsl_qrng *reference = gsl_qrng_alloc(gsl_qrng_sobol, 2);
  // Two points are drawn and dropped, so that the reference also continues with the third.
  double unit[2];
  for (int k = 0; k < 2; k++)
    gsl_qrng_get(reference, unit);
  for (const std::vector<double> &point : all_points(sweep, 2)) {
    gsl_qrng_get(reference, unit);
    EXPECT_DOUBLE_EQ(point[0], unit[0]);
    EXPECT_DOUBLE_EQ(point[1], -2 + 4 * unit[1]);
  }
  gsl_qrng_free(reference);
}

TEST(ParametricSweep, HaltonTakesOnePointPerRun) {
  std::vector<parametric_axis> axes = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  parametric_sweep sweep;
  ASSERT_EQ(sweep.plan(ZORVAN_PARAMETRIC_HALTON, axes, 5, 0), 0);
  gsl_qrng *reference = gsl_qrng_alloc(gsl_qrng_halton, 3);
  double unit[3];
  for (const std::vector<double> &point : all_points(sweep, 3)) {
    gsl_qrng_get(reference, unit);
    for (int k = 0; k < 3; k++)
      EXPECT_DOUBLE_EQ(point[k], unit[k]);
  }
  gsl_qrng_free(reference);
}

TEST(ParametricSweep, GridCountsKeepTheEndPointReachedWithinRoundOff) {
  struct row {
    double min, max, increment;
    int runs;
  };
  // 0.3 / 0.1 and 0.8 / (0.8 / 11) fall just short of whole numbers.
  const row rows[] = {{0, 0.3, 0.1, 4}, {0.1, 0.9, 0.8 / 11, 12}, {0, 1, 0.25, 5}, {0, 1, 0.3, 4}, {0, 1, 2, 1}};
  // Cutting 0.3 / 0.1 to a whole number would give 2, hence 3 runs and no end point; 4 are
  // expected. Plain rounding up is no cure: 1 / 0.3 is about 3.33 and must still give 4 runs, not
  // 5.
  for (const row &r : rows) {
    parametric_sweep sweep;
    ASSERT_EQ(sweep.plan(ZORVAN_PARAMETRIC_LINEAR, {{r.min, r.max, r.increment}}, 0, 0), 0);
    EXPECT_EQ(sweep.runs(), r.runs) << r.min << " " << r.max << " " << r.increment;
    std::vector<std::vector<double>> points = all_points(sweep, 1);
    for (std::size_t k = 0; k < points.size(); k++)
      EXPECT_EQ(points[k][0], r.min + static_cast<double>(k) * r.increment);
  }
}

TEST(ParametricSweep, LogarithmicGridSpansMinToMax) {
  parametric_sweep sweep;
  // The increment only sets the count here: 999 / 333 = 3 steps make 4 points, evenly spaced in
  // the logarithm (1, 10, 100, 1000).
  ASSERT_EQ(sweep.plan(ZORVAN_PARAMETRIC_LOGARITHMIC, {{1, 1000, 999.0 / 3}}, 0, 0), 0);
  std::vector<std::vector<double>> points = all_points(sweep, 1);
  ASSERT_EQ(points.size(), 4u);
  for (int k = 0; k < 4; k++)
    EXPECT_NEAR(points[k][0], std::pow(10.0, k), 1e-12 * std::pow(10.0, k));
}

}  // namespace
