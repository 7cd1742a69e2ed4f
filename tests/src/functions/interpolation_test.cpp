// One-argument point-wise functions against GSL called directly: every
// interpolation method, with data inline, from a file and in vectors, and
// the linear extrapolation outside the data.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "function_fixture.h"

namespace {

// Feeds the same nine points to the parser in three textual forms and compares the parsed function
// with GSL run directly on those points. Each agreement test loops over methods(), builds a
// FUNCTION line from one of the source helpers, and passes the resulting pointer to check(), which
// samples inside the data, at both ends and beyond them. abscissa() and ordinate() supply both the
// text given to the parser and the arrays given to GSL, so the two sides cannot drift apart.
// Passes reuse the same object names, so clear_objects() has to run between them.
struct method_case {
  const char *name;  // as written after INTERPOLATION
  const gsl_interp_type *type;
};

// Each name of the input language with the GSL type it stands for.
std::vector<method_case> methods() {
  return {
      {"linear", gsl_interp_linear},
      {"polynomial", gsl_interp_polynomial},
      {"spline", gsl_interp_cspline},
      {"cspline", gsl_interp_cspline},
      {"Splines", gsl_interp_cspline},
      {"spline_periodic", gsl_interp_cspline_periodic},
      {"cspline_periodic", gsl_interp_cspline_periodic},
      {"splines_periodic", gsl_interp_cspline_periodic},
      {"akima", gsl_interp_akima},
      {"AKIMA_PERIODIC", gsl_interp_akima_periodic},
      {"steffen", gsl_interp_steffen},
  };
}

// Uneven abscissas; the last value equals the first so that the periodic
// methods get periodic data.
constexpr int n_points = 9;
// Strictly increasing, as GSL requires: 0, 0.8, 1.8, 3 and so on up to 12, with gaps growing from
// 0.8 to 2.2.
double abscissa(int k) { return 0.7 * k + 0.1 * k * k; }
double ordinate(int k) { return k == n_points - 1 ? std::sin(0.0) : std::sin(abscissa(k)) + 0.2 * k; }

// The same interpolation done by GSL itself.
double gsl_reference(const gsl_interp_type *type, double x) {
  // x must lie within the data, because gsl_interp_eval treats a point outside as a domain error.
  // check() therefore works out the outer values itself.
  double xa[n_points], ya[n_points];
  for (int k = 0; k < n_points; k++) {
    xa[k] = abscissa(k);
    ya[k] = ordinate(k);
  }
  gsl_interp *interp = gsl_interp_alloc(type, n_points);
  gsl_interp_init(interp, xa, ya, n_points);
  // The interpolation object holds coefficients but not the points, so both arrays are passed
  // again. The null accelerator just means a fresh interval search on each call.
  double y = gsl_interp_eval(interp, xa, ya, x, nullptr);
  gsl_interp_free(interp);
  return y;
}

// Seventeen significant digits bring a double back unchanged from text. With fewer, the parsed
// points would differ from those GSL gets, and the 1e-12 comparison could fail.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class InterpolationTest : public FunctionFixture {
 protected:
  function_t *define_function(const std::string &settings) {
    std::string line = "FUNCTION f(x) " + settings;
    start_line(line.c_str());
    // An ASSERT cannot be used in a function that returns a value, so a parse failure is recorded
    // here and the null test in check() stops the evaluation.
    EXPECT_EQ(zorvan_parse_function(), 0) << line << ": " << take_errors();
    return zorvan_get_function_ptr("f");
  }

  std::string inline_data() {
    std::string text = "DATA";
    for (int k = 0; k < n_points; k++)
      text += " " + number(abscissa(k)) + " " + number(ordinate(k));
    return text;
  }

  std::string data_file() {
    std::string file_path = path("points.dat");
    // The stream is closed when the function returns, so the text is on disk before the caller
    // parses the FUNCTION line. Each call overwrites the previous file.
    std::ofstream file(file_path);
    for (int k = 0; k < n_points; k++)
      file << "# point " << k << "\n" << number(abscissa(k)) << "\t" << number(ordinate(k)) << "\n";
    return "FILE_PATH " + file_path;
  }

  // Defines the vectors as a side effect. This happens while the caller is still building its
  // argument, hence before define_function() starts its own line.
  std::string vectors() {
    std::string x = "VECTOR vx SIZE " + std::to_string(n_points) + " DATA";
    std::string y = "VECTOR vy SIZE " + std::to_string(n_points) + " DATA";
    for (int k = 0; k < n_points; k++) {
      x += " " + number(abscissa(k));
      y += " " + number(ordinate(k));
    }
    EXPECT_EQ(parse(x), 0) << take_errors();
    EXPECT_EQ(parse(y), 0) << take_errors();
    return "VECTORS vx vy";
  }

  // Inside the data the function is GSL's interpolant (same data, same
  // method: agreement to rounding, 1e-12); outside, the straight line
  // through the end interval (closed form, 1e-12).
  void check(function_t *f, const method_case &method, const std::string &source) {
    ASSERT_NE(f, nullptr);
    double first = abscissa(0), last = abscissa(n_points - 1);
    // Steps of 0.37 from 0 reach 11.84 and then pass 12, so the last point is never sampled here;
    // the next loop tests both ends exactly.
    for (double x = first; x <= last; x += 0.37) {
      double value = zorvan_evaluate_function(f, &x);
      EXPECT_NEAR(value, gsl_reference(method.type, x), 1e-12) << method.name << " " << source << " at " << x;
    }
    for (double x : {first, last}) {
      double value = zorvan_evaluate_function(f, &x);
      EXPECT_NEAR(value, gsl_reference(method.type, x), 1e-12) << method.name << " " << source << " at " << x;
    }
    double below = first - 1.5;
    // The slope is that of the chord between the two end points, not the interpolant's derivative,
    // and it applies to periodic methods too, which do not wrap around. Above the data, at 14.5,
    // the chord slope is about -0.470, giving about -1.174.
    double slope_first = (ordinate(1) - ordinate(0)) / (abscissa(1) - abscissa(0));
    EXPECT_NEAR(zorvan_evaluate_function(f, &below), ordinate(0) - 1.5 * slope_first, 1e-12) << method.name;
    double above = last + 2.5;
    double slope_last =
        (ordinate(n_points - 1) - ordinate(n_points - 2)) / (abscissa(n_points - 1) - abscissa(n_points - 2));
    EXPECT_NEAR(zorvan_evaluate_function(f, &above), ordinate(n_points - 1) + 2.5 * slope_last, 1e-12)
        << method.name;
  }

  // Pointers obtained from define_function() must not be used after this call.
  void clear_objects() {
    zorvan_free_functions();
    zorvan_free_vars();
    zorvan_free_vectors();
  }
};

TEST_F(InterpolationTest, InlineDataAgreesWithGsl) {
  for (const method_case &method : methods()) {
    check(define_function(std::string("INTERPOLATION ") + method.name + " " + inline_data()), method, "DATA");
    clear_objects();
  }
}

TEST_F(InterpolationTest, FileDataAgreesWithGsl) {
  for (const method_case &method : methods()) {
    check(define_function(data_file() + " INTERPOLATION " + method.name), method, "FILE_PATH");
    clear_objects();
  }
}

TEST_F(InterpolationTest, VectorDataAgreesWithGsl) {
  for (const method_case &method : methods()) {
    check(define_function(vectors() + " INTERPOLATION " + method.name), method, "VECTORS");
    clear_objects();
  }
}

TEST_F(InterpolationTest, LinearIsTheDefault) {
  function_t *f = define_function(inline_data());
  check(f, {"(default)", gsl_interp_linear}, "DATA");
  // The numeric check alone would not show which method was stored; GSL's types are global
  // pointers, so comparing addresses is enough.
  EXPECT_EQ(f->interp_type, gsl_interp_linear);
}

TEST_F(InterpolationTest, MultidimensionalMethodNamesAreKept) {
  const std::pair<const char *, int> names[] = {
      {"nearest", ZORVAN_MULTIDIM_NEAREST},         {"shepard", ZORVAN_MULTIDIM_SHEPARD},
      {"shepard_kd", ZORVAN_MULTIDIM_SHEPARD_KD},   {"modified_shepard", ZORVAN_MULTIDIM_SHEPARD_KD},
      {"bilinear", ZORVAN_MULTIDIM_RECTANGULAR},    {"rectangle", ZORVAN_MULTIDIM_RECTANGULAR},
      {"Rectangular", ZORVAN_MULTIDIM_RECTANGULAR},
  };
  for (const auto &[name, method] : names) {
    // One data row, two coordinates and a value, is enough because g is never evaluated; only the
    // stored method is compared.
    std::string line = std::string("FUNCTION g(x,y) INTERPOLATION ") + name + " DATA 0 0 1";
    start_line(line.c_str());
    ASSERT_EQ(zorvan_parse_function(), 0) << take_errors();
    EXPECT_EQ(zorvan_get_function_ptr("g")->multidim_interp, method) << name;
    clear_objects();
  }
}

}  // namespace
