// Expressions: precedence, associativity, numbers, tolerances, parse errors
// and the NaN policy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "language_fixture.h"
#include "zorvan_internal.h"

namespace {

struct value_case {
  const char *text;
  double expected;
};

struct error_case {
  const char *text;
  const char *message;
};

class ExpressionTest : public LanguageTest {};

// Exact values: every case is a small closed form worked out by hand.
TEST_F(ExpressionTest, PrecedenceAndAssociativity) {
  const value_case cases[] = {
      {"2^3^2", 64},       // left-associative power: (2^3)^2
      {"-2^2", -4},        // read as 0-2^2
      {"(-2)^2", 4},       //
      {"(-2^2)", 4},       // the sign belongs to the number -2
      {"2*-3", -6},        // a sign after an operator begins a number
      {"2^-1", 0.5},       //
      {"2--3", 5},         //
      {"2-3-4", -5},       //
      {"8/2/2", 2},        //
      {"1+2*3", 7},        //
      {"(1+2)*3", 9},      //
      {"2*3^2", 18},       //
      {"((2))", 2},        //
      {"1<2=1", 1},        // comparisons bind tighter than equality
      {"2>1+1", 0},        // and looser than sums
      {"1&1", 1},          //
      {"2&1", 0},          // bitwise, not logical
      {"2.9&3", 2},        // operands truncated toward zero
      {"-1.5|0", -1},      //
      {"4|1&2", 0},        // (4|1)&2, not 4|(1&2) = 4
      {"1=1|0", 1},        // "=" above "|"
      {" 1 +\t2 \n", 3},   // white space is dropped
      {"3<2", 0},          //
      {"1!2", 1},          //
      {"2!2", 0},          //
  };
  for (const value_case &c : cases)
    EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

// Long and deeply nested texts: the operators are scheduled in n log n, so
// neither takes more than a moment (depth times length before). Closed
// forms: n ones summed; ((1+1)*1+1)*1 ... nested n deep gives n + 1.
TEST_F(ExpressionTest, LongAndDeepExpressions) {
  const int n = 200000;
  std::string sum = "1";
  for (int k = 1; k < n; k++)
    sum += "+1";
  EXPECT_EQ(eval(sum.c_str()), n);

  const int depth = 50000;
  std::string nested(depth, '(');
  nested += "1";
  for (int k = 0; k < depth; k++)
    nested += "+1)*1";
  EXPECT_EQ(eval(nested.c_str()), depth + 1);
  // Signs after brackets get their zeros in one pass: (0-x) added n times.
  std::string signs;
  for (int k = 0; k < depth; k++)
    signs += "(-x)+";
  signs += "0";
  define("x", 1);
  EXPECT_EQ(eval(signs.c_str()), -depth);
}

TEST_F(ExpressionTest, NumbersAreScannedByTheLanguageRule) {
  const value_case cases[] = {
      {"1.5e3", 1500}, {".5", 0.5},  {"5.", 5},       {"1.e2", 100},    {"2E-2", 0.02},
      {"1e-400", 0},   {"0.1", 0.1}, {"(+3)", 3},     {"(-.5)", -0.5},  {"1e+2", 100},
  };
  for (const value_case &c : cases)
    EXPECT_EQ(eval(c.text), c.expected) << c.text;
  EXPECT_TRUE(std::signbit(eval("(-1e-400)")));
}

TEST_F(ExpressionTest, VariablesAndTheirCopies) {
  var_t *x = define("x", 2);
  *x->initial_static = 5;
  *x->initial_transient = 7;
  EXPECT_EQ(eval("(-x^2)"), -4);  // zero inserted: (0-x^2)
  EXPECT_EQ(eval("-x"), -2);
  EXPECT_EQ(eval("(-x+1)"), -1);
  EXPECT_EQ(eval("abs(-x)"), 2);  // f(-x) is f(0-x)
  EXPECT_EQ(eval("x_init"), 5);
  EXPECT_EQ(eval("x_0"), 7);
  EXPECT_EQ(eval("x_0*x_init+x"), 37);

  // The expression keeps the cell, not the value at parse time.
  expr_t expr;
  ASSERT_EQ(zorvan_parse_expression("x*10", &expr), 0);
  *x->value = 3;
  EXPECT_EQ(zorvan_evaluate_expression(&expr), 30);
  *x->value = 4;
  EXPECT_EQ(zorvan_evaluate_expression(&expr), 40);
  zorvan_destroy_expression(&expr);
}

// The "=" and "!" tolerance is the special variable zero: absolute below 1,
// relative (scaled by the binary exponent, as gsl_fcmp) from 1 on.
TEST_F(ExpressionTest, EqualityUsesZeroTolerance) {
  const value_case defaults[] = {
      {"0.1+0.2=0.3", 1}, {"1e-20=0", 1},      {"1e6=1e6+1e-10", 1}, {"1e6=1e6+1e-6", 0},
      {"0.1=0.2", 0},     {"0.1+0.2!0.3", 0},  {"1e6!1e6+1e-6", 1},
  };
  for (const value_case &c : defaults)
    EXPECT_EQ(eval(c.text), c.expected) << c.text;

  zorvan.special_vars.zero = define("zero", 0.5);
  EXPECT_EQ(eval("0.1=0.5"), 1);  // |0.4| < 0.5
  EXPECT_EQ(eval("0.1=0.7"), 0);
  EXPECT_EQ(eval("1=1.4"), 1);    // 1.4 = 0.7 * 2^1: tolerance 0.5 * 2 = 1
  EXPECT_EQ(eval("4=6.5"), 1);    // 6.5 = 0.8125 * 2^3: tolerance 4, difference 2.5
  EXPECT_EQ(eval("4=13"), 0);     // 13 = 0.8125 * 2^4: tolerance 8, difference 9
}

TEST_F(ExpressionTest, ParseErrors) {
  define("x", 1);
  vector_t *v = zorvan_define_vector("v", 3, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(zorvan_define_matrix("m", 2, nullptr, 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_function("f", 2), nullptr);
  ASSERT_NE(zorvan_define_function("g", 1), nullptr);
  const error_case cases[] = {
      {"2*", "missing argument for operator '*'"},
      {"1+2-", "missing argument for operator '-'"},
      {"2**3", "missing argument for operator '*'"},
      {"*3", "missing argument for operator '*'"},
      {"(1+2", "unmatched bracket"},
      {"1+2)", "unmatched bracket"},
      {")1+2(", "unmatched bracket"},
      {"foo", "unknown symbol 'foo'"},
      {"inf", "unknown symbol 'inf'"},
      {"nan", "unknown symbol 'nan'"},
      {"x(1)", "variable 'x' does not take arguments (it is a variable)"},
      {"x_init_0", "cannot ask for both _0 and _init"},
      {"sin_0(x)", "expected parenthesis after 'sin'"},
      {"sin", "expected parenthesis after 'sin'"},
      {"v", "expected parenthesis after 'v'"},
      {"sin(1", "argument list needs to be closed with ')'"},
      {"sin(2*)", "missing argument for operator '*'"},
      {"atan2(1)", "function 'atan2' takes at least 2 arguments instead of 1"},
      {"sqrt(1,2)", "function 'sqrt' takes at most 1 argument instead of 2"},
      {"max(1,2,3,4,5,6,7,8,9,10,11)", "function 'max' takes at most 10 arguments instead of 11"},
      {"min(1)", "function 'min' takes at least 2 arguments instead of 1"},
      {"v(1,2)", "vector 'v' takes exactly one subindex expression"},
      {"m(1)", "matrix 'm' takes exactly two subindex expressions"},
      {"m(1,2,3)", "matrix 'm' takes exactly two subindex expressions"},
      {"vecdot(v)", "function 'vecdot' takes at least 2 arguments instead of 1"},
      {"vecsum(v,v)", "function 'vecsum' takes at most 1 argument instead of 2"},
      {"integral(x)", "functional 'integral' takes at least 4 arguments instead of 1"},
      {"derivative(x,x,1,1,1,1)", "functional 'derivative' takes at most 5 arguments instead of 6"},
      {"f(1)", "function 'f' takes exactly 2 arguments instead of 1"},
      {"g(1,2)", "function 'g' takes exactly 1 argument instead of 2"},
      // Refused rather than given a meaning the language does not have.
      {"2x", "missing operator before 'x'"},
      {"2(3)", "missing operator before '(3)'"},
      {"0x10", "missing operator before 'x10'"},
      {"1.2.3", "missing operator before '.3'"},
      {"2*-x", "sign '-' after an operator must begin a number (write 2*(-x) for 2*-x)"},
      {"1e999", "number '1e999' is out of range"},
  };
  for (const error_case &c : cases)
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST_F(ExpressionTest, EmptyTextsAreTheEmptyExpression) {
  for (const char *text : {"", "   \t", "()"}) {
    expr_t expr;
    EXPECT_EQ(zorvan_parse_expression(text, &expr), 0) << '"' << text << '"';
    EXPECT_EQ(expr.n_factors, 0);
    EXPECT_EQ(zorvan_evaluate_expression(&expr), 0);
    zorvan_destroy_expression(&expr);
  }
  expr_t untouched;
  EXPECT_EQ(zorvan_parse_expression(nullptr, &untouched), 0);
  EXPECT_EQ(zorvan_evaluate_expression(nullptr), 0);
  zorvan_destroy_expression(nullptr);

  EXPECT_EQ(zorvan_evaluate_expression_in_string(nullptr), 0);
  EXPECT_EQ(zorvan_evaluate_expression_in_string(""), 0);
  EXPECT_EQ(zorvan_evaluate_expression_in_string("1+2"), 3);
  EXPECT_EQ(zorvan_evaluate_expression_in_string("1+"), 0);
  EXPECT_EQ(take_error(), "missing argument for operator '+'");
}

TEST_F(ExpressionTest, BuiltinArgumentsAndEmptyLists) {
  EXPECT_EQ(eval("atan2(1,1)"), std::atan2(1.0, 1.0));  // libm reference
  EXPECT_EQ(eval("max(1,(2+3)*2,7)"), 10);
  EXPECT_EQ(eval("if(0,1/0,2)"), 2);  // the branch not taken is never evaluated
  EXPECT_GT(eval("clock()"), 0);      // "()" is one empty argument
  EXPECT_EQ(eval("sin(0)+2*sqrt(abs(-16))"), 8);
}

// Stand-in routines show that the parser binds the arguments of vector
// functions and functionals and the evaluator calls them; a row without a
// routine is refused by name.
TEST_F(ExpressionTest, VectorFunctionAndFunctionalBinding) {
  builtin_vectorfunction_t *vecdot = zorvan_get_builtin_vectorfunction_ptr("vecdot");
  builtin_functional_t *sum = zorvan_get_builtin_functional_ptr("sum");
  ASSERT_NE(vecdot, nullptr);
  ASSERT_NE(sum, nullptr);
  struct restore_rows {
    builtin_vectorfunction_t *vecdot;
    builtin_functional_t *sum;
    double (*vecdot_routine)(vector_t **) = vecdot->routine;
    double (*sum_routine)(factor_t *, var_t *) = sum->routine;
    ~restore_rows() {
      vecdot->routine = vecdot_routine;
      sum->routine = sum_routine;
    }
  } restore{vecdot, sum};
  vecdot->routine = nullptr;
  sum->routine = nullptr;
  ASSERT_NE(zorvan_define_vector("v1", 2, nullptr, nullptr), nullptr);
  define("x", 7);
  EXPECT_EQ(parse_error("vecdot(v1,v1)"), "vector function 'vecdot' is not available yet");
  EXPECT_EQ(parse_error("sum(x,x,1,2)"), "functional 'sum' is not available yet");
  vecdot->routine = [](vector_t **vectors) { return 10.0 * vectors[0]->size + vectors[1]->size; };
  // Stand-in: f at x = a, plus 100 times b, leaving the dummy as it was.
  sum->routine = [](factor_t *factor, var_t *dummy) {
    double saved = *dummy->value;
    *dummy->value = zorvan_evaluate_expression(&factor->arg[2]);
    double value = zorvan_evaluate_expression(&factor->arg[0]) + 100 * zorvan_evaluate_expression(&factor->arg[3]);
    *dummy->value = saved;
    return value;
  };

  ASSERT_NE(zorvan_define_vector("a", 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_vector("b", 3, nullptr, nullptr), nullptr);
  define("x", 7);
  EXPECT_EQ(eval("vecdot(a,b)+1"), 24);
  EXPECT_EQ(eval("sum(x^2,x,3,1)+x"), 9 + 100 + 7);
  EXPECT_EQ(parse_error("vecdot(a,c)"), "undefined vector 'c'");
  EXPECT_EQ(parse_error("vecdot(a,2*b)"), "undefined vector '2*b'");
  EXPECT_EQ(parse_error("sum(1,y,1,2)"), "second argument of functional 'sum' must be a variable, not 'y'");
  EXPECT_EQ(parse_error("sum(1,x+1,1,2)"), "second argument of functional 'sum' must be a variable, not 'x+1'");
}

TEST_F(ExpressionTest, DeepNestingIsRefusedNotOverflowed) {
  std::string text;
  for (int k = 0; k < 1000; k++)
    text += "abs(";
  text += "1";
  text += std::string(1000, ')');
  EXPECT_EQ(parse_error(text.c_str()), "expression nested too deeply");

  std::string brackets = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(eval(brackets.c_str()), 1);
}

// With on_nan = dont_quit the computation goes on; each policy call prints
// "error: NaN found" (reporting is on).
TEST_F(ExpressionTest, DivisionByZeroAndZeroPowerFollowThePolicy) {
  zorvan.special_vars.on_nan = define("on_nan", ZORVAN_POLICY_DONT_QUIT);
  auto nan_reports = [](const std::string &err) {
    int count = 0;
    for (std::size_t at = err.find("error: NaN found"); at != std::string::npos;
         at = err.find("error: NaN found", at + 1))
      count++;
    return count;
  };

  testing::internal::CaptureStderr();
  double value = eval("5/0");
  EXPECT_EQ(nan_reports(testing::internal::GetCapturedStderr()), 2);  // the division, then the result
  EXPECT_TRUE(std::isinf(value));
  EXPECT_EQ(take_errors(), "in '5/0'");

  testing::internal::CaptureStderr();
  EXPECT_EQ(eval("0^0"), 1);
  EXPECT_EQ(nan_reports(testing::internal::GetCapturedStderr()), 1);
  EXPECT_TRUE(zorvan.error.empty());

  // An operand of "&" that is no 32-bit integer has no bits: NaN, through
  // the policy, never a wild conversion.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(std::isnan(eval("1e300&1")));
  EXPECT_EQ(nan_reports(testing::internal::GetCapturedStderr()), 1);
  EXPECT_EQ(take_errors(), "in '1e300&1'");
}

TEST_F(ExpressionTest, NanPolicyDefaultEndsTheProgram) {
  EXPECT_EXIT(eval("1/0"), testing::ExitedWithCode(255), "error: NaN found");
}

// Every operand is computed before any operator: a zero factor does not
// skip an out-of-range subscript.
TEST_F(ExpressionTest, NoShortCircuit) {
  vector_t *v = zorvan_define_vector("v", 3, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EXIT(eval("0*v(5)"), testing::ExitedWithCode(255), "subindex 5 out of range for vector v");
}

TEST_F(ExpressionTest, DestroyIsSafeAfterFailureAndTwice) {
  expr_t expr;
  EXPECT_EQ(zorvan_parse_expression("sin(1)+", &expr), -1);
  zorvan_destroy_expression(&expr);
  ASSERT_EQ(zorvan_parse_expression("sin(1)+max(1,2)", &expr), 0);
  zorvan_destroy_expression(&expr);
  zorvan_destroy_expression(&expr);
  EXPECT_EQ(expr.n_factors, 0);
  EXPECT_EQ(zorvan_evaluate_expression(&expr), 0);
  zorvan.error.clear();
}

TEST_F(ExpressionTest, TextHelpers) {
  char text[] = " a +\tb\n\r\v\f(c) ";
  zorvan_strip_blanks(text);
  EXPECT_STREQ(text, "a+b(c)");

  std::size_t length = 0;
  EXPECT_EQ(zorvan_count_arguments("(a,(b,c),d)+1", &length), 3);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(zorvan_count_arguments("()", &length), 1);
  EXPECT_EQ(zorvan_count_arguments("a,b", &length), -1);
  EXPECT_EQ(take_error(), "expected arguments for function");
  EXPECT_EQ(zorvan_count_arguments("(a,b", &length), -1);
  EXPECT_EQ(take_error(), "argument list needs to be closed with ')'");
}

}  // namespace
