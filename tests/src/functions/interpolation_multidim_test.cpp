// Point-wise functions of two or more arguments against values computed
// here independently: multilinear fields reproduced on grids (closed form),
// the nearest point by brute force, Shepard and modified Shepard by their
// formulas; the detection of grids in the data, the errors of the
// preparation, and PRINT_FUNCTION's empty lines between grid rows.
#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "function_internal.h"
#include "function_fixture.h"

namespace {

using point = std::vector<double>;

// Seventeen significant digits are enough to bring a double back unchanged from text. Tests that
// compare grid coordinates and data exactly depend on this.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The loop follows the size of a, so b must have at least as many coordinates. The root is left
// out because the comparisons in this file are made between squares.
double squared_distance(const point &a, const point &b) {
  double d2 = 0;
  for (std::size_t i = 0; i < a.size(); i++)
    d2 += (a[i] - b[i]) * (a[i] - b[i]);
  return d2;
}

// Points of a tensor-product grid, the first coordinate varying fastest
// (or the last one).
std::vector<point> grid_points(const std::vector<std::vector<double>> &axes, bool first_fastest) {
  std::size_t n = axes.size();
  std::vector<point> points;
  // One index per axis, counted like the digits of an odometer. No axis may be empty, since the
  // first point is read before any index is checked.
  std::vector<std::size_t> k(n, 0);
  while (true) {
    point p(n);
    for (std::size_t i = 0; i < n; i++)
      p[i] = axes[i][k[i]];
    points.push_back(p);
    std::size_t step = 0;
    for (; step < n; step++) {
      // Chooses which digit turns first. With axes {0,1,2} and {5,6} the order is (0,5), (1,5),
      // (2,5), (0,6) and so on, or (0,5), (0,6), (1,5) when the last one is fastest.
      std::size_t i = first_fastest ? step : n - 1 - step;
      // An index still inside its axis ends the step; one past the end returns to 0 and carries to
      // the next digit.
      if (++k[i] < axes[i].size())
        break;
      k[i] = 0;
    }
    // The carry went through the last digit, so the combinations are used up.
    if (step == n)
      return points;
  }
}

// The generator is taken by reference, so successive calls continue one sequence and the data
// differ from the queries drawn after them. Fixed seeds in the tests make a failure repeatable.
std::vector<point> random_points(std::mt19937 &random, int count, int n, double low, double high) {
  std::uniform_real_distribution<double> coordinate(low, high);
  std::vector<point> points(static_cast<std::size_t>(count), point(static_cast<std::size_t>(n)));
  for (point &p : points)
    for (double &c : p)
      c = coordinate(random);
  return points;
}

// There are five names, so n must not exceed 5. For n = 3 the result is "x,y,z".
std::string argument_list(std::size_t n) {
  static const char *const names[] = {"x", "y", "z", "u", "v"};
  std::string list;
  for (std::size_t i = 0; i < n; i++)
    list += std::string(i > 0 ? "," : "") + names[i];
  return list;
}

// Builds functions from point lists, inline or through a file, so that a test can give the same
// points to the program and to its own reference calculation. The two builders return the parsed
// but not yet prepared function; grid detection and search structures come with
// zorvan_function_init or with the first evaluation. The points must share one dimension, and
// values are matched to them by position.
class MultidimTest : public FunctionFixture {
 protected:
  int parse_function(const std::string &line) {
    start_line(line.c_str());
    return zorvan_parse_function();
  }

  // FUNCTION name(x,y,...) settings DATA points with their values inline.
  function_t *inline_function(const std::string &name, const std::vector<point> &points,
                              const std::vector<double> &values, const std::string &settings = "") {
    // The number of arguments is taken from the first point, so the list must not be empty.
    // Settings go before DATA, since the numbers fill the rest of the line. A point {0, 5} with
    // value 1 adds " 0 5 1".
    std::string line = "FUNCTION " + name + "(" + argument_list(points[0].size()) + ") " + settings + " DATA";
    for (std::size_t j = 0; j < points.size(); j++) {
      for (double c : points[j])
        line += " " + number(c);
      line += " " + number(values[j]);
    }
    EXPECT_EQ(parse_function(line), 0) << take_errors();
    return zorvan_get_function_ptr(name.c_str());
  }

  // The same from a data file.
  function_t *file_function(const std::string &name, const std::vector<point> &points,
                            const std::vector<double> &values, const std::string &settings = "") {
    // The file is called after the function, so two functions of one test do not overwrite each
    // other's data.
    std::string file_path = path(name + ".dat");
    std::ofstream file(file_path);
    for (std::size_t j = 0; j < points.size(); j++) {
      for (double c : points[j])
        file << number(c) << " ";
      file << number(values[j]) << "\n";
    }
    // Closing writes out what is still buffered; the parser opens the file right afterwards and
    // needs all rows.
    file.close();
    std::string line =
        "FUNCTION " + name + "(" + argument_list(points[0].size()) + ") FILE_PATH " + file_path + " " + settings;
    EXPECT_EQ(parse_function(line), 0) << take_errors();
    return zorvan_get_function_ptr(name.c_str());
  }

  // The bare array carries no length, so x must have as many coordinates as f has arguments.
  static double at(function_t *f, const point &x) { return zorvan_evaluate_function(f, x.data()); }

  // What one PRINT_FUNCTION line writes when run once.
  std::string table(const std::string &line) {
    // The name and the path are fixed, so a second table in the same test needs the output state
    // reset in between, as PrintFunctionSeparatesGridRowsWithEmptyLines does.
    std::string out = path("table.txt");
    EXPECT_EQ(parse("OUTPUT_FILE table " + out), 0) << take_errors();
    start_line((line + " FILE table").c_str());
    EXPECT_EQ(zorvan_parse_print_function(), 0) << take_errors();
    EXPECT_EQ(run_instructions(), 0) << take_errors();
    return read_file(out);
  }
};

// ---------------------------------------------------------------------------
// Grid detection
// ---------------------------------------------------------------------------

TEST_F(MultidimTest, GridsOfTwoArgumentsAreDetected) {
  struct grid_case {
    const char *what;
    std::vector<double> x, y;
    int found, n_x, n_y;
  };
  // A grid is recognised by x returning to its first value. In 0, 1, 2, 0, 1, 2 that happens at
  // index 3, so n_x is 3 and n_y is 6/3 = 2. The refused cases break one condition at a time: the
  // return of x, whole rows, equal rows, or a constant y within a row.
  const grid_case cases[] = {
      {"3 by 2, x fastest", {0, 1, 2, 0, 1, 2}, {5, 5, 5, 6, 6, 6}, 1, 3, 2},
      {"2 by 3, uneven", {-1, 4, -1, 4, -1, 4}, {0, 0, 0.5, 0.5, 2, 2}, 1, 2, 3},
      {"rounding below the tolerance", {1, 2, 3, 1 + 1e-9, 2 + 1e-9, 3}, {5, 5, 5, 6, 6, 6 + 1e-9}, 1, 3, 2},
      // Tolerances are relative (GSL's gsl_fcmp): near zero only zero is zero.
      {"a tiny value is not zero", {0, 1, 2, 1e-9, 1, 2}, {5, 5, 5, 6, 6, 6}, 0, 0, 0},
      {"x never comes back", {0, 1, 2, 3}, {0, 0, 1, 1}, 0, 0, 0},
      {"x repeats at once", {0, 0, 1, 1}, {0, 1, 0, 1}, 0, 0, 0},
      {"not a whole number of rows", {0, 1, 2, 0, 1}, {0, 0, 0, 1, 1}, 0, 0, 0},
      {"x not periodic", {0, 1, 2, 0, 1.5, 2}, {0, 0, 0, 1, 1, 1}, 0, 0, 0},
      {"y changes within a row", {0, 1, 0, 1}, {0, 0.5, 1, 1}, 0, 0, 0},
  };
  for (const grid_case &c : cases) {
    int n_x = 0, n_y = 0;
    EXPECT_EQ(zorvan_is_structured_grid_2d(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), &n_x, &n_y),
              c.found)
        << c.what;
    // The sizes mean something only for a grid that was found, so they are left unchecked for the
    // others.
    if (c.found) {
      EXPECT_EQ(n_x, c.n_x) << c.what;
      EXPECT_EQ(n_y, c.n_y) << c.what;
    }
  }
}

TEST_F(MultidimTest, GridsOfThreeArgumentsAreDetected) {
  // The axes have 3, 2 and 4 values, so there are 24 points and the three sizes differ; mixing
  // them up would show.
  std::vector<point> points = grid_points({{0, 1, 3}, {-2, -1}, {0, 0.5, 2, 3}}, true);
  std::vector<double> x, y, z;
  for (const point &p : points) {
    x.push_back(p[0]);
    y.push_back(p[1]);
    z.push_back(p[2]);
  }
  int n = static_cast<int>(points.size()), n_x = 0, n_y = 0, n_z = 0;
  ASSERT_EQ(zorvan_is_structured_grid_3d(x.data(), y.data(), z.data(), n, &n_x, &n_y, &n_z), 1);
  EXPECT_EQ(n_x, 3);
  EXPECT_EQ(n_y, 2);
  EXPECT_EQ(n_z, 4);
  // y back to its first value right after the first row: no layer.
  std::vector<double> flat_y(y.size(), 7);
  EXPECT_EQ(zorvan_is_structured_grid_3d(x.data(), flat_y.data(), z.data(), n, &n_x, &n_y, &n_z), 0);
  // y never back to its first value: a single layer is no 3-D grid.
  std::vector<double> rising_y(y.size());
  // Integer division gives the row number, 0 to 7 for rows of three points. Every row is well
  // formed, so the missing return of y is what must make the detection fail.
  for (std::size_t j = 0; j < y.size(); j++)
    rising_y[j] = static_cast<double>(j / 3);
  EXPECT_EQ(zorvan_is_structured_grid_3d(x.data(), rising_y.data(), z.data(), n, &n_x, &n_y, &n_z), 0);
}

// Which order the function records, and the grid coordinates it keeps.
TEST_F(MultidimTest, FunctionsRecordTheGridAndItsOrder) {
  std::vector<std::vector<double>> axes = {{-1, 0.5, 2, 4.5}, {0, 0.3, 1.5}};
  // Both orders describe the same grid. The order is recorded in x_increases_first, while the
  // stored coordinates must come out by argument and not by speed of change.
  for (bool first_fastest : {true, false}) {
    std::vector<point> points = grid_points(axes, first_fastest);
    function_t *f = inline_function(first_fastest ? "f" : "g", points, std::vector<double>(points.size(), 1));
    ASSERT_NE(f, nullptr);
    // The grid is looked for during preparation, not while parsing, so this call has to come
    // before the fields are read.
    ASSERT_EQ(zorvan_function_init(f), 0) << take_errors();
    EXPECT_EQ(f->rectangular_mesh, 1);
    EXPECT_EQ(f->x_increases_first, first_fastest ? 1 : 0);
    for (int i = 0; i < 2; i++) {
      ASSERT_EQ(f->rectangular_mesh_size[i], static_cast<int>(axes[i].size()));
      // Exact comparison is possible because the coordinates are taken over from the data and not
      // recomputed from spacings.
      for (std::size_t k = 0; k < axes[i].size(); k++)
        EXPECT_EQ(f->rectangular_mesh_point[i][k], axes[i][k]);
    }
  }
  std::mt19937 random(5);
  std::vector<point> scattered = random_points(random, 12, 2, 0, 1);
  function_t *h = inline_function("h", scattered, std::vector<double>(12, 0));
  // Scattered points are no error for the default method; the function is merely not marked as a
  // grid.
  ASSERT_EQ(zorvan_function_init(h), 0);
  EXPECT_EQ(h->rectangular_mesh, 0);
}

// ---------------------------------------------------------------------------
// Multilinear interpolation
// ---------------------------------------------------------------------------

// A multilinear field is reproduced exactly (to rounding, 1e-12) at every
// point inside the grid; outside, the value is that of the nearest face, the
// field at the point clipped to the grid's box.
void check_multilinear(function_t *f, const std::vector<std::vector<double>> &axes, double (*field)(const point &),
                       std::mt19937 &random, const char *what) {
  std::size_t n = axes.size();
  for (int trial = 0; trial < 300; trial++) {
    point x(n), clipped(n);
    for (std::size_t i = 0; i < n; i++) {
      // Queries reach half a width beyond either end, so on each axis about half of them fall
      // outside and test the clipping as well. On an axis from 0 to 3, x = 4 must give the field
      // at 3.
      double low = axes[i].front(), high = axes[i].back(), margin = 0.5 * (high - low);
      x[i] = std::uniform_real_distribution<double>(low - margin, high + margin)(random);
      clipped[i] = std::clamp(x[i], low, high);
    }
    EXPECT_NEAR(zorvan_evaluate_function(f, x.data()), field(clipped), 1e-12) << what << " trial " << trial;
  }
  // Grid nodes give the data themselves.
  for (const point &node : grid_points(axes, true))
    EXPECT_EQ(zorvan_evaluate_function(f, node.data()), field(node)) << what;
}

// The product term makes the field more than a plane: an interpolation that ignored the fourth
// corner of a cell would not reproduce it.
double bilinear(const point &p) { return 1 + 2 * p[0] - 3 * p[1] + 0.5 * p[0] * p[1]; }
// Of first degree in every single argument, with products of two and of all three, so all eight
// corners of a cell matter.
double trilinear(const point &p) {
  return 0.5 - p[0] + 2 * p[1] + 0.25 * p[2] + p[0] * p[1] - 0.75 * p[1] * p[2] + 0.125 * p[0] * p[1] * p[2];
}
// Multiplied out, no argument appears with a power above one, so interpolation over the sixteen
// corners of a cell is exact.
double quadrilinear(const point &p) { return (1 + p[0]) * (2 - p[1]) * (0.5 + p[2]) * (3 + p[3]) - p[0] * p[3]; }

// The order of the points is kept, which the builders need to pair values and points.
std::vector<double> values_of(const std::vector<point> &points, double (*field)(const point &)) {
  std::vector<double> values;
  for (const point &p : points)
    values.push_back(field(p));
  return values;
}

TEST_F(MultidimTest, MultilinearReproducesBilinearAndTrilinearFieldsOnDetectedGrids) {
  std::mt19937 random(11);
  struct field_case {
    std::vector<std::vector<double>> axes;
    double (*field)(const point &);
  };
  const field_case fields[] = {
      {{{-1, 0.5, 2, 4.5}, {0, 0.3, 1.5}}, bilinear},
      {{{0, 1, 3}, {-2, -1, 0.5}, {0, 0.5, 2, 3}}, trilinear},
  };
  // Functions defined earlier in the test still exist, so each new one needs its own name.
  int made = 0;
  for (const field_case &c : fields) {
    for (bool first_fastest : {true, false}) {
      std::vector<point> points = grid_points(c.axes, first_fastest);
      std::string name = "f" + std::to_string(++made);
      // The keyword bilinear is used for three arguments too; the number of arguments comes from
      // the definition.
      function_t *f = inline_function(name, points, values_of(points, c.field), "INTERPOLATION bilinear");
      ASSERT_NE(f, nullptr);
      check_multilinear(f, c.axes, c.field, random, name.c_str());
    }
  }
}

// With four arguments the layout has to be declared instead of detected. The product 2*3*2*3 = 36
// must equal the number of points, and the last size is written as 1+2 to show that expressions
// are accepted.
TEST_F(MultidimTest, MultilinearOnDeclaredGridsOfFourArguments) {
  std::mt19937 random(13);
  std::vector<std::vector<double>> axes = {{0, 1}, {-1, 0, 2}, {0, 0.25}, {1, 2, 4}};
  for (bool first_fastest : {true, false}) {
    std::vector<point> points = grid_points(axes, first_fastest);
    std::string settings = std::string("INTERPOLATION rectangular SIZES 2 3 2 1+2 X_INCREASES_FIRST ") +
                           (first_fastest ? "1" : "0");
    std::string name = first_fastest ? "f" : "g";
    function_t *f = file_function(name, points, values_of(points, quadrilinear), settings);
    ASSERT_NE(f, nullptr);
    check_multilinear(f, axes, quadrilinear, random, name.c_str());
  }
}

// Arguments have to be limited to the grid before any weight is formed, since a weight computed
// from infinity would spoil the result. The expected values are those on the faces x = 2 and y =
// 0: 4 and 1.5.
TEST_F(MultidimTest, MultilinearFacesHoldForInfiniteArguments) {
  std::vector<std::vector<double>> axes = {{0, 1, 2}, {0, 1}};
  std::vector<point> points = grid_points(axes, true);
  function_t *f = inline_function("f", points, values_of(points, bilinear), "INTERPOLATION bilinear");
  double infinity = std::numeric_limits<double>::infinity();
  EXPECT_NEAR(at(f, {infinity, 0.5}), bilinear({2, 0.5}), 1e-12);
  EXPECT_NEAR(at(f, {0.25, -infinity}), bilinear({0.25, 0}), 1e-12);
}

// ---------------------------------------------------------------------------
// Nearest point, Shepard, modified Shepard on scattered data
// ---------------------------------------------------------------------------

double smooth_field(const point &p) {
  // The phase differs for each coordinate, so exchanging two arguments changes the value and
  // cannot go unnoticed.
  double s = 0;
  for (std::size_t i = 0; i < p.size(); i++)
    s += std::sin(1.3 * p[i] + static_cast<double>(i));
  return s;
}

TEST_F(MultidimTest, NearestPointMatchesBruteForce) {
  std::mt19937 random(17);
  for (int n : {2, 3}) {
    std::vector<point> points = random_points(random, 250, n, 0, 1);
    std::vector<double> values = values_of(points, smooth_field);
    // Nearest is the default method.
    function_t *f = file_function("f" + std::to_string(n), points, values);
    ASSERT_NE(f, nullptr);
    // The queries extend 0.3 beyond the data on either side, where the nearest point lies on one
    // side of the query alone.
    for (const point &x : random_points(random, 400, n, -0.3, 1.3)) {
      std::size_t best = 0;
      for (std::size_t j = 1; j < points.size(); j++)
        if (squared_distance(x, points[j]) < squared_distance(x, points[best]))
          best = j;
      // The result is one of the data and not a computed mean, so it has to be equal to the last
      // bit.
      EXPECT_EQ(at(f, x), values[best]) << n << " arguments";
    }
  }
}

// result = sum(w y) / sum(w), w = 1 / d^p, the datum itself within the
// threshold (compared with d^2).
double shepard_formula(const std::vector<point> &points, const std::vector<double> &values, const point &x, double p) {
  double weighted = 0, weights = 0;
  for (std::size_t j = 0; j < points.size(); j++) {
    double d2 = squared_distance(x, points[j]);
    // Tested before the weight is formed, because at d = 0 the weight would be infinite.
    if (d2 < 0x1p-20)
      return values[j];
    double w = std::pow(std::sqrt(d2), -p);
    weighted += w * values[j];
    weights += w;
  }
  return weighted / weights;
}

TEST_F(MultidimTest, ShepardMatchesItsFormula) {
  std::mt19937 random(19);
  int made = 0;
  for (int n : {2, 3}) {
    std::vector<point> points = random_points(random, 120, n, 0, 1);
    std::vector<double> values = values_of(points, smooth_field);
    // The exponents cover the default, another whole number and a fraction. The default 2 is left
    // out of the settings, so that case also checks the value used when none is given.
    for (double exponent : {2.0, 3.0, 1.5}) {
      std::string settings = "INTERPOLATION shepard";
      if (exponent != 2.0)
        settings += " SHEPARD_EXPONENT " + number(exponent);
      function_t *f = inline_function("f" + std::to_string(++made), points, values, settings);
      ASSERT_NE(f, nullptr);
      for (const point &x : random_points(random, 100, n, -0.5, 1.5))
        EXPECT_NEAR(at(f, x), shepard_formula(points, values, x, exponent), 1e-12) << n << " " << exponent;
    }
  }
}

// At 9e-4 the squared distance 8.1e-7 is below 2^-20, about 9.54e-7, and the datum 3 is returned.
// At 1e-3 it is 1e-6, above the limit; the other two points then pull the result to about
// 3.000006, which is why inequality is tested.
TEST_F(MultidimTest, ShepardNextToADatumGivesTheDatum) {
  std::vector<point> points = {{0, 0}, {1, 0}, {0, 1}};
  std::vector<double> values = {3, 5, 7};
  function_t *f = inline_function("f", points, values, "INTERPOLATION shepard");
  // Within sqrt(2^-20) (about 9.8e-4): the datum exactly; beyond: weighted.
  EXPECT_EQ(at(f, {9e-4, 0}), 3);
  EXPECT_EQ(at(f, {1, 0}), 5);
  EXPECT_NE(at(f, {1e-3, 0}), 3);
  // A zero threshold still gives the datum at the datum itself.
  function_t *g = inline_function("g", points, values, "INTERPOLATION shepard INTERPOLATION_THRESHOLD 0");
  EXPECT_EQ(at(g, {0, 1}), 7);
  function_t *h = inline_function("h", points, values, "INTERPOLATION modified_shepard INTERPOLATION_THRESHOLD 0");
  EXPECT_EQ(at(h, {0, 1}), 7);
}

// Modified Shepard: the points within R, w = ((R - d) / (R d))^p; R doubles
// (for good) while no point is that close.
struct modified_shepard_reference {
  // The data are held by reference and must outlive this object. At least one point is needed, or
  // the search would double the radius without end.
  const std::vector<point> &points;
  const std::vector<double> &values;
  // Changed by at() and kept between calls, so a result can depend on the queries made before.
  double radius;
  double exponent;

  double at(const point &x) {
    while (true) {
      double weighted = 0, weights = 0;
      bool found = false;
      for (std::size_t j = 0; j < points.size(); j++) {
        double d2 = squared_distance(x, points[j]);
        // A point exactly at the radius is not skipped. It counts as found, which stops the
        // doubling, yet its weight is zero.
        if (d2 > radius * radius)
          continue;
        found = true;
        if (d2 < 0x1p-20)
          return values[j];
        double d = std::sqrt(d2);
        double w = std::pow((radius - d) / (radius * d), exponent);
        weighted += w * values[j];
        weights += w;
      }
      if (found)
        return weighted / weights;
      // Nothing was in reach, so the pass is repeated with twice the radius, starting from empty
      // sums.
      radius *= 2;
    }
  }
};

TEST_F(MultidimTest, ModifiedShepardMatchesItsFormulaAndKeepsTheGrownRadius) {
  std::mt19937 random(23);
  int made = 0;
  for (int n : {2, 3}) {
    std::vector<point> points = random_points(random, 150, n, 0, 1);
    std::vector<double> values = values_of(points, smooth_field);
    for (double exponent : {2.0, 3.0}) {
      std::string settings = "INTERPOLATION shepard_kd SHEPARD_RADIUS 0.05 SHEPARD_EXPONENT " + number(exponent);
      function_t *f = inline_function("f" + std::to_string(++made), points, values, settings);
      ASSERT_NE(f, nullptr);
      // One reference object serves the whole sequence. Function and reference must see the same
      // queries in the same order, as each query starts from the radius the last one left.
      modified_shepard_reference reference{points, values, 0.05, exponent};
      // Queries far outside the data make the radius grow on the way.
      for (const point &x : random_points(random, 150, n, -1, 2)) {
        double expected = reference.at(x);
        // Results above 1 in size get a relative tolerance, smaller ones an absolute one.
        EXPECT_NEAR(at(f, x), expected, 1e-12 * std::max(1.0, std::fabs(expected))) << n << " " << exponent;
        // Doubling a double is exact, so both radii must agree to the last bit after any number of
        // steps.
        EXPECT_EQ(f->shepard_radius, reference.radius);
      }
      // Guards the test itself: if no query had been out of reach, the growth of the radius would
      // have gone untested.
      EXPECT_GT(f->shepard_radius, 0.05);
    }
  }
}

TEST_F(MultidimTest, ModifiedShepardDoublesASmallRadiusUntilItFindsPoints) {
  std::vector<point> points = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  std::vector<double> values = {1, 2, 3, 4};
  function_t *f = inline_function("f", points, values, "INTERPOLATION modified_shepard SHEPARD_RADIUS 0.1");
  // The nearest points are at 0.5 * sqrt(2) = 0.707 from the centre: the
  // radius goes 0.1, 0.2, 0.4, 0.8, where all four are found equally far.
  EXPECT_NEAR(at(f, {0.5, 0.5}), 2.5, 1e-14);
  EXPECT_EQ(f->shepard_radius, 0.8);
  // The next evaluation starts from 0.8: only (0,0), 0.22 away, is in range
  // (the others are at least 0.806 away).
  EXPECT_EQ(at(f, {0.2, 0.1}), 1);
  EXPECT_EQ(f->shepard_radius, 0.8);
}

// ---------------------------------------------------------------------------
// Data in vectors, NaN arguments
// ---------------------------------------------------------------------------

TEST_F(MultidimTest, ValuesInVectorsAreReadAtEveryEvaluation) {
  ASSERT_EQ(parse("VECTOR vx SIZE 4 DATA 0 1 0 1"), 0);
  ASSERT_EQ(parse("VECTOR vy SIZE 4 DATA 0 0 1 1"), 0);
  ASSERT_EQ(parse("VECTOR vf SIZE 4 DATA 1 2 3 4"), 0);
  vector_t *vf = zorvan_get_vector_ptr("vf");
  for (const char *method : {"nearest", "bilinear", "shepard", "modified_shepard"}) {
    std::string name = std::string("f_") + method;
    ASSERT_EQ(parse_function("FUNCTION " + name + "(x,y) VECTORS vx vy vf INTERPOLATION " + method), 0)
        << take_errors();
    function_t *f = zorvan_get_function_ptr(name.c_str());
    // The previous method's pass left 40 in the shared vector, so the starting value is put back
    // first.
    zorvan_vector_set(vf, 3, 4);
    // The query is a data point, where each of the four methods returns the datum itself, so one
    // expected value fits them all.
    EXPECT_EQ(at(f, {1, 1}), 4) << method;
    zorvan_vector_set(vf, 3, 40);
    // The function was already prepared by the evaluation above. Whatever was built then may hold
    // coordinates, but the values must be read afresh from the vector.
    EXPECT_EQ(at(f, {1, 1}), 40) << method;
  }
  // Bilinear weights (1-x)(1-y), x(1-y), (1-x)y, xy at (0.9, 0.95).
  EXPECT_NEAR(at(zorvan_get_function_ptr("f_bilinear"), {0.9, 0.95}),
              0.1 * 0.05 * 1 + 0.9 * 0.05 * 2 + 0.1 * 0.95 * 3 + 0.9 * 0.95 * 40, 1e-12);
}

TEST_F(MultidimTest, NaNArgumentsGiveNaN) {
  // Without this setting a NaN would end the program instead of being returned. The value combines
  // 1 for not quitting with 2 for not reporting.
  zorvan.special_vars.on_nan = define("on_nan", 3);  // dont_quit + dont_report
  std::vector<point> points = grid_points({{0, 1}, {0, 1}}, true);
  std::vector<double> values = {1, 2, 3, 4};
  double nan = std::numeric_limits<double>::quiet_NaN();
  double infinity = std::numeric_limits<double>::infinity();
  int made = 0;
  for (const char *method : {"nearest", "bilinear", "shepard", "modified_shepard"}) {
    function_t *f = inline_function("f" + std::to_string(++made), points, values, std::string("INTERPOLATION ") + method);
    EXPECT_TRUE(std::isnan(at(f, {nan, 0.5}))) << method;
    // Bilinear is left out because it clips an infinite argument to the nearest face and gives a
    // finite value. The others work with distances, which become infinite.
    if (method != std::string("bilinear")) {
      EXPECT_TRUE(std::isnan(at(f, {0.5, infinity}))) << method;
    }
  }
  // A NaN that was let through must not leave a message on the stack, where a later error would
  // pick it up.
  EXPECT_TRUE(zorvan.error.empty()) << take_errors();
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST_F(MultidimTest, PreparationErrors) {
  struct error_case {
    const char *line;
    const char *message;
  };
  // The cases follow the stages of preparation. Sizes are turned into whole numbers, so 1.4 is
  // reported as 1; four sizes of 2 ask for 16 points where two are given. In the cases about
  // increasing values the grid is complete, but x runs 1, 0 in one and y stays 0 in the other.
  const error_case cases[] = {
      {"FUNCTION f(x,y,z,u) SIZES 2 1 1 1 DATA 0 0 0 0 1  1 0 0 0 2",
       "missing expression for X_INCREASES_FIRST keyword"},
      {"FUNCTION f(x,y,z,u) INTERPOLATION shepard X_INCREASES_FIRST 1 DATA 0 0 0 0 1  1 0 0 0 2",
       "missing expressions for SIZES keyword"},
      {"FUNCTION f(x,y,z,u) X_INCREASES_FIRST 1 SIZES 2 1.4 1 1 DATA 0 0 0 0 1  1 0 0 0 2",
       "size 1 for argument number 2 in function 'f' cannot be less than two"},
      {"FUNCTION f(x,y,z,u) X_INCREASES_FIRST 1 SIZES 2 2 2 2 DATA 0 0 0 0 1  1 0 0 0 2",
       "data size of function f do not match with the amount of given values"},
      {"FUNCTION f(x,y) INTERPOLATION rectangle DATA 0 0 1  1 0 2  0.5 1 3",
       "rectangular interpolation of function 'f' needs a rectangular mesh"},
      {"FUNCTION f(x,y) INTERPOLATION bilinear DATA 1 0 1  0 0 2  1 1 3  0 1 4",
       "rectangular interpolation of function 'f' needs the values of argument number 1 to increase through the "
       "data"},
      {"FUNCTION f(x,y) INTERPOLATION bilinear DATA 0 0 1  1 0 2  0 0 3  1 0 4",
       "rectangular interpolation of function 'f' needs the values of argument number 2 to increase through the "
       "data"},
      {"FUNCTION f(x,y) INTERPOLATION shepard_kd SHEPARD_RADIUS 0 DATA 0 0 1  1 0 2",
       "SHEPARD_RADIUS of function 'f' must be positive and finite, it is 0"},
      {"FUNCTION f(x,y) INTERPOLATION shepard_kd SHEPARD_RADIUS -1 DATA 0 0 1  1 0 2",
       "SHEPARD_RADIUS of function 'f' must be positive and finite, it is -1"},
  };
  for (const error_case &c : cases) {
    // These definitions are well formed as text, so parsing succeeds and the fault appears during
    // preparation.
    ASSERT_EQ(parse_function(c.line), 0) << c.line << ": " << take_errors();
    function_t *f = zorvan_get_function_ptr("f");
    EXPECT_EQ(zorvan_function_init(f), -1) << c.line;
    EXPECT_EQ(take_error(), c.message) << c.line;
    // A failed preparation leaves nothing behind and fails again.
    EXPECT_EQ(f->kd, nullptr);
    EXPECT_EQ(f->rectangular_mesh_point, nullptr);
    EXPECT_EQ(zorvan_function_init(f), -1) << c.line;
    take_errors();
    zorvan_free_functions();
    // Every case defines f and its variables anew, so the old names have to go first.
    zorvan_free_vars();
  }
  // SHEPARD_RADIUS means nothing to the other methods.
  ASSERT_EQ(parse_function("FUNCTION g(x,y) SHEPARD_RADIUS 0 DATA 0 0 1  1 0 2"), 0);
  // The function uses the default nearest method, which has no radius, so the value 0 is not
  // looked at.
  EXPECT_EQ(zorvan_function_init(zorvan_get_function_ptr("g")), 0) << take_errors();
}

using MultidimDeathTest = MultidimTest;

// Parsing accepts four arguments without a declared layout. The first evaluation runs the
// preparation, and its error ends the program since at() can only return a number.
TEST_F(MultidimDeathTest, FailedPreparationIsFatalAtTheFirstEvaluation) {
  ASSERT_EQ(parse_function("FUNCTION f(x,y,z,u) INTERPOLATION nearest DATA 0 0 0 0 1"), 0);
  function_t *f = zorvan_get_function_ptr("f");
  EXPECT_EXIT(at(f, {0, 0, 0, 0}), ::testing::ExitedWithCode(255), "missing expression for X_INCREASES_FIRST keyword");
}

TEST_F(MultidimDeathTest, NoWeightAtTheRadiusIsANaN) {
  // Every point exactly 1 away, and the radius is 1: no weight at all.
  std::vector<point> square = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  // The points lie exactly at the default radius: they count as found, so the radius does not
  // grow, but R - d is 0 for each. The sums are both 0, and 0/0 is NaN.
  function_t *f = inline_function("f", square, {1, 2, 3, 4}, "INTERPOLATION modified_shepard");
  EXPECT_EXIT(at(f, {0, 0}), ::testing::ExitedWithCode(255),
              "NaN found\nerror: in function 'f' no definition point found in a range 1 around point, try a larger "
              "SHEPARD_RADIUS");
  // The same situation in three dimensions, six points at distance 1 from the origin.
  std::vector<point> octahedron = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  function_t *g = inline_function("g", octahedron, {1, 2, 3, 4, 5, 6}, "INTERPOLATION modified_shepard");
  // The expected text is a regular expression, so the parentheses around the coordinates are
  // escaped to be matched as characters.
  EXPECT_EXIT(at(g, {0, 0, 0}), ::testing::ExitedWithCode(255),
              "no definition point found in a range 1 around point \\(0,0,0\\), try a larger SHEPARD_RADIUS");
}

TEST_F(MultidimDeathTest, ShepardWeightsThatVanishAreFatal) {
  // Squared distances of 1e320 overflow: every weight is zero.
  function_t *f = inline_function("f", {{1e160, 0}, {0, 1e160}}, {1, 2}, "INTERPOLATION shepard");
  // The largest double is about 1.8e308, so the squares become infinite and their inverse powers
  // 0. With nothing to divide by, the evaluation must stop.
  EXPECT_EXIT(at(f, {0, 0}), ::testing::ExitedWithCode(255), "in function 'f' denominator equal to zero");
}

TEST_F(MultidimTest, NoWeightAtTheRadiusLetsTheNaNThroughWhenAsked) {
  // The value 1 keeps the program running but leaves the report on, so one line on the error
  // output is expected.
  zorvan.special_vars.on_nan = define("on_nan", 1);  // dont_quit
  std::vector<point> square = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  function_t *f = inline_function("f", square, {1, 2, 3, 4}, "INTERPOLATION modified_shepard");
  // Capturing starts right before the evaluation so that the text compared is its output alone.
  testing::internal::CaptureStderr();
  double value = at(f, {0, 0});
  // The comparison is exact: the advice about SHEPARD_RADIUS that the fatal case prints must not
  // appear here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: NaN found\n");
  EXPECT_TRUE(std::isnan(value));
  // The explanation goes with the NaN; the stack is as before.
  EXPECT_TRUE(zorvan.error.empty()) << take_errors();
}

// ---------------------------------------------------------------------------
// PRINT_FUNCTION over the data of a grid
// ---------------------------------------------------------------------------

TEST_F(MultidimTest, PrintFunctionSeparatesGridRowsWithEmptyLines) {
  // The values 1 to 6 number the points in data order, so the third column shows that rows are
  // printed in that order. The empty line comes after three points, when y changes, and none
  // follows the last row.
  inline_function("f", grid_points({{0, 1, 2}, {5, 6}}, true), {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(table("PRINT_FUNCTION f"), "0\t5\t1\n1\t5\t2\n2\t5\t3\n\n0\t6\t4\n1\t6\t5\n2\t6\t6\n");
  // The next table uses the same file name again, so the record of the first PRINT_FUNCTION and
  // the output state are cleared, and the special files are defined anew.
  zorvan_free_print_functions();
  reset_output();
  ASSERT_EQ(zorvan_define_special_files(), 0);
  // The second argument fastest: rows of constant x.
  inline_function("g", grid_points({{0, 1, 2}, {5, 6}}, false), {1, 2, 3, 4, 5, 6});
  // Rows now hold two points each, so the empty lines move: the separation follows the detected
  // order and not a fixed argument.
  EXPECT_EQ(table("PRINT_FUNCTION g"), "0\t5\t1\n0\t6\t2\n\n1\t5\t3\n1\t6\t4\n\n2\t5\t5\n2\t6\t6\n");
}

// The three points never return to the first x, so no grid is found and there are no rows to
// separate.
TEST_F(MultidimTest, PrintFunctionOfScatteredDataWritesNoEmptyLines) {
  inline_function("f", {{0, 0}, {1, 1}, {2, 0.5}}, {1, 2, 3});
  EXPECT_EQ(table("PRINT_FUNCTION f"), "0\t0\t1\n1\t1\t2\n2\t0.5\t3\n");
}

}  // namespace
