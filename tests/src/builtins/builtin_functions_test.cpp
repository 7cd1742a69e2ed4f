// Built-in functions: the table, every routine through parsed text, the NaN
// and GSL policies on domain errors, and the stateful functions driven by a
// stepped clock. References are closed forms, libm or GSL called directly.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_sf_bessel.h>

namespace {

// A parsed expression that is destroyed with the object.
class parsed_expression {
 public:
  explicit parsed_expression(const char *text) {
    parsed_ = zorvan_parse_expression(text, &expr_) == 0;
    EXPECT_TRUE(parsed_) << "cannot parse '" << text << "'";
  }
  ~parsed_expression() { zorvan_destroy_expression(&expr_); }
  parsed_expression(const parsed_expression &) = delete;
  parsed_expression &operator=(const parsed_expression &) = delete;

  double operator()() { return zorvan_evaluate_expression(&expr_); }
  expr_t &expr() { return expr_; }

 private:
  expr_t expr_{};
  bool parsed_ = false;
};

double evaluate(const char *text) {
  parsed_expression expression(text);
  return expression();
}

// Variables of the tests, made once per process. They have names of their
// own, so that they never collide with the framework's special variables;
// the fixture points zorvan.special_vars at them.
var_t *test_variable(const char *name) {
  var_t *variable = zorvan_get_variable_ptr(name);
  if (variable == nullptr)
    variable = zorvan_define_variable(name);
  EXPECT_NE(variable, nullptr) << name;
  return variable;
}

class BuiltinFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_special_ = zorvan.special_vars;
    zorvan.error.clear();
    gsl_set_error_handler(&zorvan_gsl_handler);
    zorvan_special_vars_t &special = zorvan.special_vars;
    special.on_nan = on_nan_ = test_variable("bt_on_nan");
    special.on_gsl_error = on_gsl_error_ = test_variable("bt_on_gsl_error");
    special.done = done_ = test_variable("bt_done");
    special.in_static = in_static_ = test_variable("bt_in_static");
    special.step_static = step_static_ = test_variable("bt_step_static");
    special.step_transient = step_transient_ = test_variable("bt_step_transient");
    special.t = special.t_copy = t_ = test_variable("bt_t");
    special.dt = dt_ = test_variable("bt_dt");
    x_ = test_variable("bt_x");
    for (var_t *variable : {on_nan_, on_gsl_error_, done_, in_static_, step_static_, step_transient_, t_, x_})
      *variable->value = 0;
    *dt_->value = 1.0 / 16;
  }

  void TearDown() override {
    zorvan.special_vars = saved_special_;
    zorvan.error.clear();
  }

  // Lets domain errors continue silently, so that their results can be read.
  void continue_on_nan() { *on_nan_->value = ZORVAN_POLICY_DONT_QUIT + ZORVAN_POLICY_DONT_REPORT; }

  // The run loop, reduced to what the built-ins read.
  void begin_run() {
    ++zorvan.run_number;
    *step_static_->value = 0;
    *step_transient_->value = 0;
    *t_->value = 0;
    *done_->value = 0;
  }
  void enter_static_step() {
    *in_static_->value = 1;
    *step_static_->value += 1;
  }
  void enter_transient_step(double dt) {
    *in_static_->value = 0;
    *step_transient_->value += 1;
    *dt_->value = dt;
    *t_->value += dt;
  }

  double t() const { return *t_->value; }
  void set_x(double value) { *x_->value = value; }

  zorvan_special_vars_t saved_special_{};
  var_t *on_nan_ = nullptr;
  var_t *on_gsl_error_ = nullptr;
  var_t *done_ = nullptr;
  var_t *in_static_ = nullptr;
  var_t *step_static_ = nullptr;
  var_t *step_transient_ = nullptr;
  var_t *t_ = nullptr;
  var_t *dt_ = nullptr;
  var_t *x_ = nullptr;
};

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

struct table_row {
  const char *name;
  int min_arguments;
  int max_arguments;
};

TEST(BuiltinFunctionTable, HasTheFiftyThreeRowsInStoredOrder) {
  const std::vector<table_row> expected = {
      {"abs", 1, 1},           {"asin", 1, 1},          {"acos", 1, 1},           {"atan", 1, 1},
      {"atan2", 2, 2},         {"ceil", 1, 1},          {"clock", 0, 1},          {"cos", 1, 1},
      {"cosh", 1, 1},          {"d_dt", 1, 1},          {"deadband", 2, 2},       {"equal", 2, 3},
      {"exp", 1, 1},           {"expint1", 1, 1},       {"expint2", 1, 1},        {"expint3", 1, 1},
      {"expintn", 2, 2},       {"floor", 1, 1},         {"heaviside", 1, 2},      {"if", 1, 4},
      {"integral_dt", 1, 1},   {"integral_euler_dt", 1, 1}, {"is_even", 1, 1},    {"is_in_interval", 3, 3},
      {"is_odd", 1, 1},        {"lag", 2, 2},           {"lag_bilinear", 2, 2},   {"lag_euler", 2, 2},
      {"last", 1, 2},          {"limit", 3, 3},         {"limit_dt", 3, 3},       {"log", 1, 1},
      {"mark_max", 2, 10},     {"mark_min", 2, 10},     {"max", 2, 10},           {"min", 2, 10},
      {"mod", 2, 2},           {"not", 1, 2},           {"random", 2, 3},         {"random_gauss", 2, 3},
      {"round", 1, 1},         {"sawtooth_wave", 1, 1}, {"sgn", 1, 2},            {"sin", 1, 1},
      {"j0", 1, 1},            {"sinh", 1, 1},          {"sqrt", 1, 1},           {"square_wave", 1, 1},
      {"tan", 1, 1},           {"tanh", 1, 1},          {"threshold_max", 2, 3},  {"threshold_min", 2, 3},
      {"triangular_wave", 1, 1},
  };
  ASSERT_EQ(expected.size(), 53u);
  builtin_function_t *first = zorvan_get_builtin_function_ptr("abs");
  ASSERT_NE(first, nullptr);
  for (std::size_t row = 0; row < expected.size(); ++row) {
    builtin_function_t *found = zorvan_get_builtin_function_ptr(expected[row].name);
    ASSERT_NE(found, nullptr) << expected[row].name;
    EXPECT_EQ(found - first, static_cast<std::ptrdiff_t>(row)) << expected[row].name;
    EXPECT_STREQ(found->name, expected[row].name);
    EXPECT_EQ(found->min_arguments, expected[row].min_arguments) << expected[row].name;
    EXPECT_EQ(found->max_arguments, expected[row].max_arguments) << expected[row].name;
    EXPECT_NE(found->routine, nullptr) << expected[row].name;
  }
}

TEST(BuiltinFunctionTable, LookupIsExactAndCaseSensitive) {
  for (const char *name : {"Sin", "SIN", "sin ", "si", "sinus", "", "nosuch"})
    EXPECT_EQ(zorvan_get_builtin_function_ptr(name), nullptr) << "'" << name << "'";
  EXPECT_EQ(zorvan_get_builtin_function_ptr(nullptr), nullptr);
}

TEST(BuiltinFunctionTable, FreeingStateLeavesOtherKindsAlone) {
  int not_a_state = 0;
  factor_t factor{};
  factor.type = ZORVAN_FACTOR_BUILTIN_FUNCTIONAL;
  factor.aux = &not_a_state;
  zorvan_builtin_free_state(&factor);
  EXPECT_EQ(factor.aux, &not_a_state);
  factor.type = ZORVAN_FACTOR_BUILTIN_FUNCTION;
  factor.aux = nullptr;
  zorvan_builtin_free_state(&factor);  // nothing made yet: harmless
  zorvan_builtin_free_state(nullptr);
  EXPECT_EQ(factor.aux, nullptr);
}

// ---------------------------------------------------------------------------
// Functions without state
// ---------------------------------------------------------------------------

struct value_case {
  const char *text;
  double expected;
  double tolerance;  // absolute; 0 asks for the exact value
};

void expect_values(const std::vector<value_case> &cases) {
  for (const value_case &c : cases) {
    double value = evaluate(c.text);
    if (c.tolerance == 0)
      EXPECT_EQ(value, c.expected) << c.text;
    else
      EXPECT_NEAR(value, c.expected, c.tolerance) << c.text;
  }
}

// Elementary functions against libm, to the last bits (1e-15 relative to
// values of order one).
TEST_F(BuiltinFunctions, ElementaryFunctionsMatchLibm) {
  const double tol = 1e-15;
  expect_values({
      {"abs(-2.5)", 2.5, 0},
      {"abs(3)", 3, 0},
      {"asin(0.5)", std::asin(0.5), tol},
      {"asin(-1)", -M_PI / 2, tol},
      {"acos(0.5)", std::acos(0.5), tol},
      {"acos(1)", 0, tol},
      {"atan(1)", M_PI / 4, tol},
      {"atan2(1,0)", M_PI / 2, tol},      // ordinate first
      {"atan2(0,-1)", M_PI, tol},
      {"atan2(-1,-1)", -3 * M_PI / 4, tol},
      {"cos(0.7)", std::cos(0.7), tol},
      {"cosh(0.7)", std::cosh(0.7), tol},
      {"sin(0.7)", std::sin(0.7), tol},
      {"sinh(0.7)", std::sinh(0.7), tol},
      {"tan(0.7)", std::tan(0.7), tol},
      {"tanh(0.7)", std::tanh(0.7), tol},
      {"sqrt(2)", M_SQRT2, tol},
      {"sqrt(0)", 0, 0},
      {"exp(1)", M_E, 4 * tol},
      {"exp(0)", 1, 0},
      {"log(10)", M_LN10, 4 * tol},
      {"log(1)", 0, 0},
  });
}

TEST_F(BuiltinFunctions, RoundingFunctions) {
  expect_values({
      {"floor(1.7)", 1, 0},    {"floor(-1.2)", -2, 0},  {"ceil(1.2)", 2, 0},    {"ceil(-1.7)", -1, 0},
      {"round(2.5)", 3, 0},    {"round(-2.5)", -3, 0},  {"round(0.5)", 1, 0},   {"round(1.4999)", 1, 0},
      {"is_even(2)", 1, 0},    {"is_even(3)", 0, 0},    {"is_even(2.5)", 0, 0}, {"is_even(-4)", 1, 0},
      {"is_odd(3)", 1, 0},     {"is_odd(2.5)", 1, 0},   {"is_odd(-2.5)", 1, 0}, {"is_odd(-4)", 0, 0},
      {"is_odd(0)", 0, 0},     {"is_even(0)", 1, 0},
      // Beyond the int range: decided without converting to int.
      {"is_even(1e20)", 1, 0}, {"is_odd(1e20)", 0, 0}, {"is_odd(4294967297)", 1, 0},
  });
}

// exp is 0 below log(DBL_MIN) = -708.3964185322641 and exp() above it.
TEST_F(BuiltinFunctions, ExpUnderflowsToExactZeroBelowTheSmallestNormal) {
  expect_values({
      {"exp(-800)", 0, 0},
      {"exp(-708.5)", 0, 0},
      {"exp(-708)", std::exp(-708.0), std::exp(-708.0) * 1e-14},
      {"exp(700)", std::exp(700.0), std::exp(700.0) * 1e-14},
  });
}

// E1(1) = 0.21938393439552027 (tables); E_{n+1}(x) = (exp(-x) - x E_n(x)) / n
// gives E2 and E3; E0(x) = exp(-x) / x; E_n(0) = 1 / (n - 1) for n >= 2;
// E1(-1) = -Ei(1) = -1.8951178163559368.
TEST_F(BuiltinFunctions, ExponentialIntegrals) {
  const double e1 = 0.21938393439552027;
  const double e2 = std::exp(-1.0) - e1;
  const double e3 = (std::exp(-1.0) - e2) / 2;
  const double tol = 1e-15;
  expect_values({
      {"expint1(1)", e1, tol},
      {"expint1(-1)", -1.8951178163559368, 4 * tol},
      {"expint2(1)", e2, tol},
      {"expint2(0)", 1, tol},
      {"expint3(1)", e3, tol},
      {"expint3(0)", 0.5, tol},
      {"expintn(1,1)", e1, tol},
      {"expintn(2,1)", e2, tol},
      {"expintn(3,1)", e3, tol},
      {"expintn(2.6,1)", e3, tol},  // order rounded to the nearest integer
      {"expintn(3.4,1)", e3, tol},
      {"expintn(0,2)", std::exp(-2.0) / 2, tol},
      {"expintn(4,0)", 1.0 / 3, tol},
  });
}

// J0(0) = 1, J0(1) = 0.7651976865579666 (tables), its first zero at
// 2.404825557695773, and GSL itself at another point.
TEST_F(BuiltinFunctions, BesselJ0) {
  expect_values({
      {"j0(0)", 1, 0},
      {"j0(1)", 0.7651976865579666, 1e-15},
      {"j0(2.404825557695773)", 0, 1e-15},
      {"j0(7.3)", gsl_sf_bessel_J0(7.3), 0},
  });
}

TEST_F(BuiltinFunctions, ModuloTakesTheSignOfTheDivisor) {
  expect_values({
      {"mod(7,3)", 1, 0},
      {"mod(-7,3)", 2, 0},
      {"mod(7,-3)", -2, 0},
      {"mod(-1,3)", 2, 0},
      {"mod(5,0)", 0, 0},
      {"mod(5.5,2)", 1.5, 0},
      {"mod(6,3)", 0, 0},
  });
}

TEST_F(BuiltinFunctions, StepsSignsAndTolerances) {
  expect_values({
      {"heaviside(0.5)", 1, 0},
      {"heaviside(0)", 0, 0},
      {"heaviside(-1)", 0, 0},
      {"heaviside(1e-300)", 1, 0},
      {"heaviside(0.5,2)", 0.25, 0},
      {"heaviside(2,2)", 1, 0},
      {"heaviside(3,2)", 1, 0},
      {"sgn(1e-17)", 0, 0},
      {"sgn(-2)", -1, 0},
      {"sgn(3)", 1, 0},
      {"sgn(0)", 0, 0},
      {"sgn(0.5,1)", 0, 0},
      {"sgn(-1.5,1)", -1, 0},
      {"not(0)", 1, 0},
      {"not(1)", 0, 0},
      {"not(1e-17)", 1, 0},
      {"not(1e-20,1e-30)", 0, 0},
      {"not(0.5,1)", 1, 0},
      {"equal(1,1+1e-17)", 1, 0},
      {"equal(1e8,1e8+1)", 0, 0},
      {"equal(2,2.5,1)", 1, 0},   // relative test with epsilon 1
      {"equal(2,2.5,0.1)", 0, 0},  // 0.5 exceeds 0.1 times 2^2
      {"equal(0.5,0.5+1e-17)", 1, 0},
      {"equal(0.5,0.6,0.2)", 1, 0},  // absolute test below one
      {"equal(0.5,0.6)", 0, 0},
      {"is_in_interval(1,1,2)", 1, 0},
      {"is_in_interval(2,1,2)", 0, 0},
      {"is_in_interval(0.5,1,2)", 0, 0},
      {"limit(5,0,3)", 3, 0},
      {"limit(-1,0,3)", 0, 0},
      {"limit(2,0,3)", 2, 0},
      {"deadband(0.5,1)", 0, 0},
      {"deadband(3,1)", 2, 0},
      {"deadband(-3,1)", -2, 0},
  });
}

TEST_F(BuiltinFunctions, ConditionalValues) {
  expect_values({
      {"if(0)", 0, 0},
      {"if(2)", 1, 0},
      {"if(-2)", 1, 0},
      {"if(1e-17,5,7)", 7, 0},
      {"if(0.5,5)", 5, 0},
      {"if(0,5)", 0, 0},
      {"if(0.5,5,7,1)", 7, 0},  // |c| must exceed the given tolerance
      {"if(1.5,5,7,1)", 5, 0},
  });
}

// Only the branch taken is evaluated: with the default NaN policy a
// division by zero in the other branch would end the process.
TEST_F(BuiltinFunctions, IfEvaluatesOnlyTheBranchTaken) {
  EXPECT_EQ(evaluate("if(0,1/0,2)"), 2);
  EXPECT_EQ(evaluate("if(1,3,1/0)"), 3);
  EXPECT_EQ(evaluate("if(1,3,sqrt(-1))"), 3);
  EXPECT_TRUE(zorvan.error.empty());
}

// Unwritten argument slots must not take part as zeros.
TEST_F(BuiltinFunctions, MinimaMaximaAndTheirPositions) {
  expect_values({
      {"min(3,1,1)", 1, 0},
      {"min(5,7)", 5, 0},
      {"max(-5,-7)", -5, 0},
      {"max(1,5,5)", 5, 0},
      {"min(1,2,3,4,5,6,7,8,9,-10)", -10, 0},
      {"mark_min(3,1,1)", 2, 0},
      {"mark_max(5,5)", 1, 0},
      {"mark_min(5,7)", 1, 0},
      {"mark_max(-5,-7)", 1, 0},
      {"mark_max(1,2,3,4,5,6,7,8,9,10)", 10, 0},
      {"mark_min(2,2,1,1)", 3, 0},
  });
}

TEST_F(BuiltinFunctions, WaveShapesHavePeriodOne) {
  expect_values({
      {"square_wave(0.25)", 1, 0},
      {"square_wave(0.75)", 0, 0},
      {"square_wave(0.5)", 0, 0},
      {"square_wave(-0.25)", 0, 0},
      {"square_wave(3.1)", 1, 0},
      {"triangular_wave(0.25)", 0.5, 0},
      {"triangular_wave(0.5)", 1, 0},
      {"triangular_wave(0.75)", 0.5, 0},
      {"triangular_wave(2)", 0, 0},
      {"sawtooth_wave(-0.25)", 0.75, 0},
      {"sawtooth_wave(2.5)", 0.5, 0},
  });
}

// The default clock is the monotonic one; clock 0 is the realtime clock on
// this platform.
TEST_F(BuiltinFunctions, ClockReadsTheSystemClocks) {
  auto seconds = [](clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  };
  double before = seconds(CLOCK_MONOTONIC);
  double value = evaluate("clock()");
  double after = seconds(CLOCK_MONOTONIC);
  EXPECT_LE(before, value);
  EXPECT_LE(value, after);
  // Bracketed too: however long the evaluation takes, the reading lies
  // between the two around it (microseconds apart, the clock's own step).
  before = seconds(CLOCK_REALTIME);
  double realtime = evaluate("clock(0)");
  after = seconds(CLOCK_REALTIME);
  EXPECT_LE(before, realtime + 1e-6);
  EXPECT_LE(realtime, after + 1e-6);
}

TEST_F(BuiltinFunctions, UnreadableClockIsFatal) {
  EXPECT_EXIT(evaluate("clock(12345)"), ::testing::ExitedWithCode(255), "error: cannot read clock number 12345");
  EXPECT_EXIT(evaluate("clock(1e30)"), ::testing::ExitedWithCode(255), "error: clock number 1e\\+30 out of range");
}

// ---------------------------------------------------------------------------
// Domain errors and the NaN and GSL policies
// ---------------------------------------------------------------------------

struct domain_case {
  const char *text;
  const char *message;
};

const std::vector<domain_case> domain_cases = {
    {"asin(1.5)", "argument greater than one to function asin"},
    {"asin(-2)", "argument greater than one to function asin"},
    {"acos(2)", "argument greater than one to function acos"},
    {"log(0)", "non-positive argument to function log"},
    {"log(-1)", "non-positive argument to function log"},
    {"sqrt(-1)", "negative argument to function sqrt"},
    {"expint1(0)", "zero argument to function expint1"},
    {"expintn(1,0)", "zero argument to function expintn of order 1"},
    {"expintn(0.4,0)", "zero argument to function expintn of order 0"},
    {"expintn(1e30,1)", "order 1e+30 out of range in function expintn"},
};

TEST_F(BuiltinFunctions, DomainErrorsGiveZeroWhenThePolicyContinues) {
  continue_on_nan();
  for (const domain_case &c : domain_cases) {
    zorvan.error.clear();
    EXPECT_EQ(evaluate(c.text), 0) << c.text;
    ASSERT_FALSE(zorvan.error.empty()) << c.text;
    EXPECT_EQ(zorvan.error.back(), c.message) << c.text;
  }
}

TEST_F(BuiltinFunctions, DomainErrorsEndTheRunWithTheDefaultPolicy) {
  for (const domain_case &c : domain_cases) {
    std::string expected = std::string("^error: NaN found\nerror: ") + c.message;
    for (std::size_t p = expected.find_first_of("+()", 0); p != std::string::npos;
         p = expected.find_first_of("+()", p + 2))
      expected.insert(p, "\\");
    EXPECT_EXIT(evaluate(c.text), ::testing::ExitedWithCode(255), expected) << c.text;
  }
}

// With dont_report alone the NaN line is left out but the run still ends.
TEST_F(BuiltinFunctions, DontReportAloneStillEnds) {
  *on_nan_->value = ZORVAN_POLICY_DONT_REPORT;
  EXPECT_EXIT(evaluate("sqrt(-4)"), ::testing::ExitedWithCode(255),
              "^error: negative argument to function sqrt\n$");
}

// Overflow and bad orders inside GSL go through the GSL policy.
TEST_F(BuiltinFunctions, GslErrorsFollowTheGslPolicy) {
  EXPECT_EXIT(evaluate("exp(800)"), ::testing::ExitedWithCode(255), "^error: gsl error #[0-9]+ ");
  EXPECT_EXIT(evaluate("expintn(-1,1)"), ::testing::ExitedWithCode(255), "^error: gsl error #[0-9]+ ");
}

// ---------------------------------------------------------------------------
// Functions with state, on a stepped clock
// ---------------------------------------------------------------------------

// d_dt(t) is 0 in the static steps and 1 in every transient step; with a
// varying dt, d_dt(t^2) follows (t_k^2 - t_{k-1}^2) / dt_k (the reference is
// that recurrence; 1e-12 for round-off).
TEST_F(BuiltinFunctions, DerivativeInTime) {
  parsed_expression rate("d_dt(bt_t)");
  parsed_expression rate_of_square("d_dt(bt_t^2)");
  begin_run();
  for (int k = 0; k < 3; ++k) {
    enter_static_step();
    EXPECT_EQ(rate(), 0);
    EXPECT_EQ(rate_of_square(), 0);
  }
  const double steps[] = {0.1, 0.1, 0.05, 0.2, 0.125};
  for (double dt : steps) {
    double previous_t = t();
    enter_transient_step(dt);
    EXPECT_NEAR(rate(), 1, 1e-12) << "t = " << t();
    EXPECT_NEAR(rate_of_square(), (t() * t() - previous_t * previous_t) / dt, 1e-12) << "t = " << t();
  }
}

// A second evaluation in the same step reuses the state: the integral is
// not counted twice and the derivative does not see the new input.
TEST_F(BuiltinFunctions, SecondEvaluationInAStepReusesTheState) {
  parsed_expression rate("d_dt(bt_x)");
  parsed_expression integral("integral_dt(bt_x)");
  parsed_expression euler("integral_euler_dt(bt_x)");
  begin_run();
  enter_static_step();
  set_x(1);
  rate();
  integral();
  euler();
  enter_transient_step(0.5);
  set_x(3);
  double first[] = {rate(), integral(), euler()};
  EXPECT_DOUBLE_EQ(first[0], 4);    // (3 - 1) / 0.5
  EXPECT_DOUBLE_EQ(first[1], 1);    // (3 + 1) / 2 * 0.5
  EXPECT_DOUBLE_EQ(first[2], 1.5);  // 3 * 0.5
  set_x(7);
  EXPECT_EQ(rate(), first[0]);
  EXPECT_EQ(integral(), first[1]);
  EXPECT_EQ(euler(), first[2]);
}

// integral_dt(1) is n dt after n steps; the trapezoid rule is exact for a
// linear integrand, so integral_dt(t) is t^2 / 2; the Euler sum is the sum
// of t_k dt_k (closed forms and recurrence; 1e-12 for round-off).
TEST_F(BuiltinFunctions, IntegralsInTime) {
  parsed_expression integral_of_one("integral_dt(1)");
  parsed_expression integral_of_t("integral_dt(bt_t)");
  parsed_expression euler_of_t("integral_euler_dt(bt_t)");
  begin_run();
  enter_static_step();
  EXPECT_EQ(integral_of_one(), 0);
  EXPECT_EQ(integral_of_t(), 0);
  EXPECT_EQ(euler_of_t(), 0);
  double euler_sum = 0;
  const double dt = 0.1;
  for (int n = 1; n <= 20; ++n) {
    enter_transient_step(n % 3 == 0 ? dt / 2 : dt);
    euler_sum += t() * *dt_->value;
    EXPECT_NEAR(integral_of_t(), t() * t() / 2, 1e-12) << n;
    EXPECT_NEAR(euler_of_t(), euler_sum, 1e-12) << n;
    EXPECT_NEAR(integral_of_one(), t(), 1e-12) << n;
  }
  parsed_expression constant_dt("integral_dt(1)");
  begin_run();
  enter_static_step();
  constant_dt();
  for (int n = 1; n <= 16; ++n) {
    enter_transient_step(1.0 / 16);
    EXPECT_DOUBLE_EQ(constant_dt(), n / 16.0);
  }
}

// A unit step at t = 0: the exact lag gives 1 - exp(-t / tau); the Euler
// and bilinear lags follow their recurrences (computed here, 1e-14).
TEST_F(BuiltinFunctions, FirstOrderLags) {
  const double tau = 0.3;
  parsed_expression exact("lag(bt_x,0.3)");
  parsed_expression euler("lag_euler(bt_x,0.3)");
  parsed_expression bilinear("lag_bilinear(bt_x,0.3)");
  begin_run();
  enter_static_step();
  set_x(0);
  EXPECT_EQ(exact(), 0);
  EXPECT_EQ(euler(), 0);
  EXPECT_EQ(bilinear(), 0);
  double y_euler = 0, y_bilinear = 0, x_previous = 0;
  const double dt = 0.05;
  for (int n = 1; n <= 40; ++n) {
    enter_transient_step(dt);
    double x = n < 25 ? 1 : 0.5;  // a second step down half-way
    set_x(x);
    y_euler += dt / tau * (x - y_euler);
    double h = dt / (2 * tau);
    y_bilinear = ((x + x_previous) * h + (1 - h) * y_bilinear) / (1 + h);
    x_previous = x;
    double y_exact = exact();
    if (n < 25) {
      EXPECT_NEAR(y_exact, 1 - std::exp(-t() / tau), 1e-14) << n;
    }
    EXPECT_NEAR(euler(), y_euler, 1e-14) << n;
    EXPECT_NEAR(bilinear(), y_bilinear, 1e-14) << n;
  }
  // After the step down at t_24 the exact lag relaxes towards 0.5.
  double y24 = 1 - std::exp(-24 * dt / tau);
  EXPECT_NEAR(exact(), 0.5 + (y24 - 0.5) * std::exp(-16 * dt / tau), 1e-14);
}

// A vanishing (or negative) time constant passes the input through; for
// lag_euler and lag_bilinear that guards a division by zero.
TEST_F(BuiltinFunctions, LagsWithZeroTimeConstantPassTheInput) {
  parsed_expression exact("lag(bt_x,0)");
  parsed_expression euler("lag_euler(bt_x,0)");
  parsed_expression bilinear("lag_bilinear(bt_x,0)");
  parsed_expression negative("lag_bilinear(bt_x,-1)");
  begin_run();
  enter_static_step();
  for (int n = 1; n <= 4; ++n) {
    enter_transient_step(0.1);
    set_x(n * n);
    EXPECT_EQ(exact(), n * n);
    EXPECT_EQ(euler(), n * n);
    EXPECT_EQ(bilinear(), n * n);
    EXPECT_EQ(negative(), n * n);
  }
  EXPECT_TRUE(zorvan.error.empty());
}

// limit_dt keeps the rate of change within [a, b] measured against the
// previous unlimited input.
TEST_F(BuiltinFunctions, RateLimiter) {
  parsed_expression fast("limit_dt(2*bt_t,-1,1)");
  parsed_expression slow("limit_dt(0.5*bt_t,-1,1)");
  parsed_expression falling("limit_dt(0-3*bt_t,-1,1)");
  begin_run();
  enter_static_step();
  EXPECT_EQ(fast(), 0);
  EXPECT_EQ(slow(), 0);
  EXPECT_EQ(falling(), 0);
  for (int n = 1; n <= 5; ++n) {
    double previous_t = t();
    enter_transient_step(0.1);
    EXPECT_NEAR(fast(), 2 * previous_t + 0.1, 1e-14) << n;
    EXPECT_NEAR(slow(), 0.5 * t(), 1e-14) << n;
    EXPECT_NEAR(falling(), -3 * previous_t - 0.1, 1e-14) << n;
  }
}

TEST_F(BuiltinFunctions, ZeroTimeStepIsADomainError) {
  parsed_expression rate("d_dt(bt_x)");
  parsed_expression limited("limit_dt(bt_x,0,1)");
  begin_run();
  enter_static_step();
  *dt_->value = 0;
  continue_on_nan();
  EXPECT_EQ(rate(), 0);
  EXPECT_EQ(zorvan.error.back(), "time step dt is zero in function d_dt");
  EXPECT_EQ(limited(), 0);
  EXPECT_EQ(zorvan.error.back(), "time step dt is zero in function limit_dt");
  *on_nan_->value = 0;
  EXPECT_EXIT(rate(), ::testing::ExitedWithCode(255), "^error: NaN found\nerror: time step dt is zero in function d_dt");
}

// last(x) is the value of the previous step, static or transient. With one
// static step, static step 1 and transient step 1 share their number but are
// different steps: the value of transient step 1 must not be lost.
TEST_F(BuiltinFunctions, LastGivesThePreviousStep) {
  parsed_expression previous("last(bt_x)");
  parsed_expression current("last(bt_x,1)");
  begin_run();
  enter_static_step();
  set_x(10);
  EXPECT_EQ(previous(), 10);  // the very first evaluation: both values are x
  EXPECT_EQ(current(), 10);
  enter_static_step();
  set_x(20);
  EXPECT_EQ(previous(), 10);
  set_x(25);
  EXPECT_EQ(previous(), 10);  // same step: no advance
  EXPECT_EQ(current(), 25);

  begin_run();
  enter_static_step();
  set_x(1);
  EXPECT_EQ(previous(), 1);  // a new run starts afresh
  const double inputs[] = {2, 3, 4, 5};
  double expected_previous = 1;
  for (double x : inputs) {
    enter_transient_step(0.1);
    set_x(x);
    EXPECT_EQ(previous(), expected_previous) << "x = " << x;
    expected_previous = x;
  }
}

TEST_F(BuiltinFunctions, HysteresisSwitches) {
  parsed_expression upper("threshold_max(bt_x,10,2)");
  parsed_expression lower("threshold_min(bt_x,10,2)");
  parsed_expression sharp("threshold_max(bt_x,10)");
  begin_run();
  enter_static_step();
  const double rising[] = {5, 11, 9, 7};
  const double rising_expected[] = {0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    set_x(rising[k]);
    EXPECT_EQ(upper(), rising_expected[k]) << rising[k];
  }
  const double falling[] = {15, 9, 11, 13};
  const double falling_expected[] = {0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    set_x(falling[k]);
    EXPECT_EQ(lower(), falling_expected[k]) << falling[k];
  }
  const double sharp_inputs[] = {11, 10, 9.99, 10};
  const double sharp_expected[] = {1, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    set_x(sharp_inputs[k]);
    EXPECT_EQ(sharp(), sharp_expected[k]) << sharp_inputs[k];
  }
}

// The state survives evaluations made while done is set (a study evaluates
// the last step again) and starts afresh in the next run.
TEST_F(BuiltinFunctions, StateSurvivesDoneAndResetsInTheNextRun) {
  parsed_expression integral("integral_dt(1)");
  parsed_expression previous("last(bt_x)");
  parsed_expression upper("threshold_max(bt_x,10,2)");
  begin_run();
  enter_static_step();
  set_x(11);
  integral();
  previous();
  upper();
  for (int n = 1; n <= 4; ++n) {
    enter_transient_step(0.25);
    set_x(9);
    integral();
  previous();
  upper();
  }
  *done_->value = 1;
  EXPECT_DOUBLE_EQ(integral(), 1);
  EXPECT_DOUBLE_EQ(integral(), 1);
  EXPECT_EQ(upper(), 1);
  // A new run that goes straight into its first transient step.
  begin_run();
  *step_transient_->value = 0;
  enter_transient_step(0.25);
  set_x(9);
  EXPECT_DOUBLE_EQ(integral(), 0.25);
  EXPECT_EQ(previous(), 9);
  EXPECT_EQ(upper(), 0);  // made again at 9 < 10: off
}

// The generator is GSL's knuthran2002; with a seed the sequence is that of
// the same generator called directly. random starts again in every run,
// random_gauss goes on.
TEST_F(BuiltinFunctions, SeededRandomSequences) {
  gsl_rng *uniform_reference = gsl_rng_alloc(gsl_rng_knuthran2002);
  gsl_rng *gauss_reference = gsl_rng_alloc(gsl_rng_knuthran2002);
  gsl_rng_set(uniform_reference, 42);
  gsl_rng_set(gauss_reference, 42);
  std::vector<double> uniform_sequence, gauss_sequence;
  for (int k = 0; k < 10; ++k) {
    uniform_sequence.push_back(2 + 3 * gsl_rng_uniform(uniform_reference));
    gauss_sequence.push_back(1 + gsl_ran_gaussian(gauss_reference, 0.5));
  }
  for (int k = 0; k < 5; ++k)
    gauss_sequence.push_back(1 + gsl_ran_gaussian(gauss_reference, 0.5));
  gsl_rng_free(uniform_reference);
  gsl_rng_free(gauss_reference);

  parsed_expression uniform("random(2,5,42)");
  parsed_expression gauss("random_gauss(1,0.5,42)");
  begin_run();
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(uniform(), uniform_sequence[k]) << k;
    EXPECT_EQ(gauss(), gauss_sequence[k]) << k;
  }
  *done_->value = 1;
  EXPECT_EQ(uniform(), uniform_sequence[5]);
  EXPECT_EQ(gauss(), gauss_sequence[5]);
  begin_run();
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(uniform(), uniform_sequence[k]) << k;
    EXPECT_EQ(gauss(), gauss_sequence[6 + k]) << k;
  }
}

TEST_F(BuiltinFunctions, UnseededRandomStaysInRangeAndDiffersPerOccurrence) {
  parsed_expression first("random(2,5)");
  parsed_expression second("random(2,5)");
  begin_run();
  bool all_equal = true;
  for (int k = 0; k < 100; ++k) {
    double a = first();
    double b = second();
    EXPECT_GE(a, 2);
    EXPECT_LT(a, 5);
    all_equal = all_equal && a == b;
  }
  EXPECT_FALSE(all_equal);
}

// A seed with no unsigned 64-bit value is refused before any conversion.
TEST_F(BuiltinFunctions, SeedsOutsideTheUnsignedRangeAreFatal) {
  EXPECT_EXIT(evaluate("random(0,1,-1)"), ::testing::ExitedWithCode(255),
              "^error: seed -1 out of range in function random");
  EXPECT_EXIT(evaluate("random_gauss(0,1,18446744073709551616)"), ::testing::ExitedWithCode(255),
              "^error: seed 1.84467e\\+19 out of range in function random_gauss");
  continue_on_nan();
  EXPECT_EXIT(evaluate("random(0,1,sqrt(-1)/0)"), ::testing::ExitedWithCode(255),
              "error: seed -?nan out of range in function random");
  EXPECT_GE(evaluate("random(0,1,1.8e19)"), 0);
}

}  // namespace
