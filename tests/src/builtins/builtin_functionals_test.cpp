// Built-in functionals and vector functions through parsed text. References
// are closed forms, GSL's routines called directly on the same functions, or
// sums computed here; tolerances are written beside each.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <gsl/gsl_deriv.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_vector.h>

#include "language_fixture.h"
#include "zorvan_internal.h"

namespace {

struct value_case {
  const char *text;
  double expected;
  double tolerance;
};

class BuiltinFunctionals : public LanguageTest {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    gsl_set_error_handler(&zorvan_gsl_handler);
    x_ = define("x", 5);
    define("y", 0);
    define("i", 0);
    zorvan.special_vars.infinite = define("infinite", 2e3);
    zorvan.special_vars.on_nan = define("on_nan", 0);
    zorvan.special_vars.on_gsl_error = on_gsl_error_ = define("on_gsl_error", 0);
  }

  // Fills a vector of the given values.
  static void vector(const char *name, std::initializer_list<double> values) {
    vector_t *v = zorvan_define_vector(name, static_cast<int>(values.size()), nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(zorvan_vector_init(v), 0);
    std::size_t k = 0;
    for (double value : values)
      gsl_vector_set(v->value, k++, value);
  }

  // The GSL handler in force now is the program's.
  static bool program_handler_in_force() {
    gsl_error_handler_t *now = gsl_set_error_handler(&zorvan_gsl_handler);
    return now == &zorvan_gsl_handler;
  }

  static void expect_all(const std::initializer_list<value_case> cases) {
    for (const value_case &c : cases)
      EXPECT_NEAR(eval(c.text), c.expected, c.tolerance) << c.text;
  }

  var_t *x_ = nullptr;
  var_t *on_gsl_error_ = nullptr;
};

// The integral of x^2 on (0, 1) is 1/3 whatever the method and rule (1e-12:
// every rule is exact for a quadratic); exp(-x^2) over the whole line is
// sqrt(pi); bounds beyond 0.9 infinite (2^50 by default, 2e3 here) take the
// rules of the half lines, so 1e3 is still a finite bound.
TEST_F(BuiltinFunctionals, IntegralsAgainstClosedForms) {
  expect_all({
      {"integral(x^2,x,0,1)", 1.0 / 3, 1e-12},
      {"integral(x^2,x,0,1,1e-10,1)", 1.0 / 3, 1e-12},
      {"integral(x^2,x,0,1,0,6,10)", 1.0 / 3, 1e-12},
      {"gauss_kronrod(x^2,x,0,1)", 1.0 / 3, 1e-12},
      {"gauss_legendre(x^2,x,0,1)", 1.0 / 3, 1e-12},
      {"gauss_legendre(x^2,x,0,1,2)", 1.0 / 3, 1e-12},
      {"integral(exp(-x^2),x,-infinite,infinite)", std::sqrt(M_PI), 1e-8},
      {"integral(exp(-x),x,0,1e20)", 1, 1e-8},
      {"integral(exp(x),x,-1e20,0)", 1, 1e-8},
      {"integral(exp(-x),x,0,1e3)", 1, 1e-8},
      {"integral(1,x,1,3)", 2, 1e-12},
  });
}

// Bounds written from above to below give minus the integral the other way,
// also when a bound is infinite: from infinite down to 0 of exp(-x) is -1,
// not the integral over a finite stretch far out where exp(-x) is nought.
TEST_F(BuiltinFunctionals, IntegralsFromAboveToBelow) {
  expect_all({
      {"integral(x^2,x,1,0)", -1.0 / 3, 1e-12},
      {"integral(exp(-x),x,infinite,0)", -1, 1e-8},
      {"integral(exp(-x),x,1e20,1)", -std::exp(-1.0), 1e-8},
      {"integral(exp(x),x,0,-infinite)", -1, 1e-8},
      {"integral(exp(-x^2),x,infinite,-infinite)", -std::sqrt(M_PI), 1e-8},
  });
}

// Finite differences against GSL's own routines on the same function (the
// expression's sin and sqrt are libm's), and the closed form within the
// step's accuracy.
TEST_F(BuiltinFunctionals, DerivativesFollowTheSideAsked) {
  gsl_function root{[](double v, void *) { return std::sqrt(v); }, nullptr};
  gsl_function cube{[](double v, void *) { return std::pow(v, 3); }, nullptr};
  double forward = 0, backward = 0, error = 0;
  gsl_deriv_forward(&root, 1, 0x1p-10, &forward, &error);
  gsl_deriv_backward(&cube, 2, 0.01, &backward, &error);
  expect_all({
      {"derivative(sin(x),x,1)", std::cos(1.0), 1e-8},
      {"derivative(x^2,x,3)", 6, 1e-8},
      {"derivative(sqrt(x),x,1,0,1)", forward, 1e-14},
      {"derivative(x^3,x,2,0.01,-1)", backward, 1e-12},
  });
}

// Bounds round half away from zero; empty ranges give 0 and 1.
TEST_F(BuiltinFunctionals, SumsAndProducts) {
  expect_all({
      {"sum(i,i,1,10)", 55, 0},
      {"sum(i,i,3,1)", 0, 0},
      {"prod(i,i,1,5)", 120, 0},
      {"prod(i,i,3,1)", 1, 0},
      {"sum(i,i,0.5,2.5)", 6, 0},
      {"sum(i^2,i,-2,2)", 10, 0},
  });
}

// The dummy keeps its own value outside the functional, and functionals
// nest: the double integral of x y on the unit square is 1/4.
TEST_F(BuiltinFunctionals, TheDummyVariableIsRestored) {
  EXPECT_NEAR(eval("x+integral(x,x,0,1)"), 5.5, 1e-12);
  EXPECT_EQ(*x_->value, 5);
  EXPECT_NEAR(eval("integral(integral(x*y,y,0,1),x,0,1)"), 0.25, 1e-12);
  EXPECT_NEAR(eval("x+root(x-0.5,x,0,1)+sum(x,x,1,2)+func_min((x-1)^2,x,0,3)"), 5 + 0.5 + 3 + 1, 1e-3);
  EXPECT_EQ(*x_->value, 5);
}

// Roots to 2^-10 (the default tolerance) by each method, with the bounds
// in either order; an end that is a root is the root.
TEST_F(BuiltinFunctionals, RootsByEveryMethod) {
  const double tolerance = 0x1p-10;
  expect_all({
      {"root(x^2-2,x,0,2)", std::sqrt(2.0), tolerance},
      {"root(x^2-2,x,2,0)", std::sqrt(2.0), tolerance},
      {"root(x^2-2,x,0,2,0,1)", std::sqrt(2.0), tolerance},
      {"root(x^2-2,x,0,2,0,2)", std::sqrt(2.0), tolerance},
      {"root(x^2-2,x,0,2,1e-12)", std::sqrt(2.0), 1e-11},
      {"root(x-1,x,1,3)", 1, 0},
      {"root(x^2+1,x,-1,1,0,0,1)", 0, 0},
  });
  EXPECT_TRUE(program_handler_in_force());
}

// Minima to 2^-10 by each method. (x - 0.25)^2 on (0, 1) has its midpoint
// no lower than an end, so its bracket is searched for inside; x on (0, 1)
// has no minimum inside, which nocheck answers with the better end.
TEST_F(BuiltinFunctionals, MinimaByEveryMethod) {
  const double tolerance = 0x1p-10;
  expect_all({
      {"func_min((x-1)^2,x,0,3)", 1, tolerance},
      {"func_min((x-0.25)^2,x,0,1)", 0.25, tolerance},
      {"func_min((x-0.25)^2,x,0,1,0,1)", 0.25, tolerance},
      {"func_min((x-0.25)^2,x,0,1,0,2)", 0.25, tolerance},
      {"func_min((x-0.25)^2,x,1,0)", 0.25, tolerance},
      {"func_min(cos(x),x,0,10)", M_PI, tolerance},
      {"func_min(x,x,0,1,0,0,1)", 0, 0},
      {"func_min(-x,x,0,1,0,0,1,7)", 1, 0},
  });
  EXPECT_TRUE(program_handler_in_force());
}

// The failures end the run with one line and status 255 under the default
// policy.
TEST_F(BuiltinFunctionals, FailuresAreReportedAndFatal) {
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"root(x^2+1,x,-1,1)", "^error: range does not contain a root, f\\(-1\\) = 2 and f\\(1\\) = 2\n$"},
      {"root(x^2-2,x,0,2,1e-300,2)",
       "^error: root of '\\(x\\^2-2\\)' did not converge, last estimate 1.414213562373[0-9]* in \\[1.41421356237[0-9]*, "
       "1.41421356237[0-9]*\\]\n$"},
      {"root(x^2-2,x,0,2,0,3)", "^error: root: method must be 0, 1 or 2, not 3\n$"},
      {"func_min(x,x,0,1)",
       "^error: range does not contain a minimum, f\\(0\\) = 0 and f\\(1\\) = 1 and no point between is lower\n$"},
      {"func_min((x-0.3)^2,x,0,1,1e-300,1)",
       "^error: minimum of '\\(\\(x-0.3\\)\\^2\\)' did not converge, last estimate 0.3[0-9]* in \\[0.29999[0-9]*, "
       "0.30000[0-9]*\\]\n$"},
      {"func_min((x-1)^2,x,0,3,0,-1)", "^error: func_min: method must be 0, 1 or 2, not -1\n$"},
      {"gauss_legendre(x,x,0,1,-2)", "^error: gauss_legendre: number of points must be positive, not -2\n$"},
      // Bounds are counts of terms: `infinite` (2^50) is none.
      {"sum(i,i,1,1e20)", "^error: sum: bounds must lie within -2147483648 and 2147483647, not 1e\\+20\n$"},
      {"sum(i,i,1,2^50)",
       "^error: sum: bounds must lie within -2147483648 and 2147483647, not 1125899906842624\n$"},
  };
  for (const auto &c : cases)
    EXPECT_EXIT(eval(c.text), ::testing::ExitedWithCode(255), c.message) << c.text;
  // An end whose value is not finite, let through by the NaN policy, is a
  // numerical failure under the GSL policy, said in the user's terms.
  *zorvan.special_vars.on_nan->value = ZORVAN_POLICY_DONT_QUIT + ZORVAN_POLICY_DONT_REPORT;
  EXPECT_EXIT(eval("root(1/x,x,0,1)"), ::testing::ExitedWithCode(255),
              "^error: root: the function is not finite at an end of the range, f\\(0\\) = inf and f\\(1\\) = 1 "
              "in '\\(1/x\\)'\n$");
}

// With on_gsl_error = dont_quit + dont_report a failure goes on quietly: an
// unconverged root gives its last estimate, a missing root or minimum no
// number; the program's GSL handler is back in force either way.
TEST_F(BuiltinFunctionals, FailuresUnderAPolicyThatContinues) {
  *on_gsl_error_->value = ZORVAN_POLICY_DONT_QUIT + ZORVAN_POLICY_DONT_REPORT;
  expr_t expr;
  ASSERT_EQ(zorvan_parse_expression("root(x^2-2,x,0,2,1e-300,2)", &expr), 0);
  EXPECT_NEAR(zorvan_evaluate_expression(&expr), std::sqrt(2.0), 1e-15);
  zorvan_destroy_expression(&expr);
  EXPECT_TRUE(program_handler_in_force());
  // A result that is no number goes through the NaN policy, here quietly.
  *zorvan.special_vars.on_nan->value = ZORVAN_POLICY_DONT_QUIT + ZORVAN_POLICY_DONT_REPORT;
  EXPECT_TRUE(std::isnan(eval("root(x^2+1,x,-1,1)")));
  EXPECT_TRUE(std::isnan(eval("func_min(x,x,0,1)")));
  EXPECT_TRUE(program_handler_in_force());
  EXPECT_EQ(*x_->value, 5);
}

// Every vector function against a direct computation on the same values;
// ties give the first position.
TEST_F(BuiltinFunctionals, VectorFunctions) {
  vector("v", {3, -1, 4, -1, 5});
  vector("w", {2, 7, 1, 8, 2});
  vector("t", {3, 1, 1});
  vector("p", {3, 4});
  expect_all({
      {"vecsize(v)", 5, 0},
      {"vecsum(v)", 3 - 1 + 4 - 1 + 5, 0},
      {"vecnorm(v)", std::sqrt(9.0 + 1 + 16 + 1 + 25), 1e-15},
      {"vecnorm(p)", 5, 1e-15},
      {"vecmin(v)", -1, 0},
      {"vecmax(v)", 5, 0},
      {"vecminindex(v)", 2, 0},
      {"vecmaxindex(v)", 5, 0},
      {"vecminindex(t)", 2, 0},
      {"vecdot(v,w)", 3 * 2 - 1 * 7 + 4 * 1 - 1 * 8 + 5 * 2, 0},
  });
  EXPECT_EXIT(eval("vecdot(v,p)"), ::testing::ExitedWithCode(255),
              "^error: when attempting to compute dot product, vector 'v' has size 5 and 'p' has size 2\n$");
}

}  // namespace
