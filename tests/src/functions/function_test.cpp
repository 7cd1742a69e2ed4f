// User functions: the FUNCTION and ":=" lines, inline and file data, data
// in vectors, evaluation and its errors, and PRINT_FUNCTION.
#include <gsl/gsl_errno.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "function_internal.h"
#include "function_fixture.h"

namespace {

// Feeds single definition lines to the function parsers, then checks the resulting objects, the
// numbers they evaluate to, or the message of a refused line. A line goes through parse_function,
// the function object is fetched by its name, and at() evaluates it. Preparing the data for
// interpolation is a separate stage: tests that want its return code call zorvan_function_init
// themselves, the others let the first evaluation do it. PRINT_FUNCTION lines are parsed first and
// produce output when the instructions run, which table() does in one go. Parsed functions,
// variables and vectors stay in the program's global state, so later lines of a test see what
// earlier ones defined.
class FunctionTest : public FunctionFixture {
 protected:
  // Parses a FUNCTION line, or a line of the ":=" shape, as the dispatcher
  // hands them over.
  int parse_function(const std::string &line) {
    // With start position 0, rfind can match at the beginning alone, so this is a prefix test. The
    // FUNCTION parser reads from the line set up by start_line, while the other parser takes the
    // text itself.
    if (line.rfind("FUNCTION", 0) == 0) {
      start_line(line.c_str());
      return zorvan_parse_function();
    }
    return zorvan_parse_function_definition(line.c_str());
  }

  // The name is found by text: nine characters ("FUNCTION" and one blank) are dropped, then
  // everything from the parenthesis on. "FUNCTION f(x) = 2*x" gives "f(x) = 2*x" and then "f", so
  // lines passed here need exactly one blank after the keyword. A failed parse is recorded without
  // stopping the test, hence the null checks in the callers.
  function_t *function(const std::string &line) {
    EXPECT_EQ(parse_function(line), 0) << line << ": " << take_errors();
    std::string token = line.rfind("FUNCTION", 0) == 0 ? line.substr(9) : line;
    return zorvan_get_function_ptr(token.substr(0, token.find('(')).c_str());
  }

  // For lines that must be refused: the result has to be -1, and the message is taken off the
  // error stack so that it does not reach the next check.
  std::string function_error(const std::string &line) {
    EXPECT_EQ(parse_function(line), -1) << line;
    return take_error();
  }

  // The address of x serves as an argument array of one element, so f must take a single argument.
  static double at(function_t *f, double x) { return zorvan_evaluate_function(f, &x); }

  // The temporary stream is destroyed at the end of its statement, which closes the file before
  // the path is handed to a parser. Writing to a name again replaces the old contents.
  std::string write_data(const std::string &name, const std::string &text) {
    std::string file_path = path(name);
    std::ofstream(file_path) << text;
    return file_path;
  }

  // Parsing does not print anything yet. Keeping it apart from running lets tests tell errors of
  // the line from errors of the run.
  int parse_print_function(const std::string &line) {
    start_line(line.c_str());
    return zorvan_parse_print_function();
  }

  // What one PRINT_FUNCTION line writes when run once.
  std::string table(const std::string &line) {
    // The counter gives every call its own file object and path, so one test can compare several
    // tables.
    std::string name = "table" + std::to_string(++tables_);
    std::string out = path(name + ".txt");
    EXPECT_EQ(parse("OUTPUT_FILE " + name + " " + out), 0) << take_errors();
    // Instructions from earlier lines of the test would run again and write along. The two
    // pointers are reset together with the list so that they do not refer to removed nodes.
    zorvan.instruction_nodes.clear();
    zorvan.instructions = nullptr;
    zorvan.last_defined_instruction = nullptr;
    // The FILE keyword is added here, so the lines passed in must not carry one.
    EXPECT_EQ(parse_print_function(line + " FILE " + name), 0) << line << ": " << take_errors();
    EXPECT_EQ(run_instructions(), 0) << line << ": " << take_errors();
    return read_file(out);
  }

  // Number of tables made so far in this test; it is raised before use, so the first is "table1".
  int tables_ = 0;
};

// The three spellings must give the same kind of function. In h the body goes on after a blank,
// and 2*3 + 1 = 7 shows that the part after it is not dropped.
TEST_F(FunctionTest, AlgebraicDefinitionsAgree) {
  // The FUNCTION line with "=", the ":=" line with blanks and without.
  function_t *f = function("FUNCTION f(x) = 2*x");
  function_t *g = function("g(x) := 2*x");
  function_t *h = function("h(x):=2*x + 1");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f->type, ZORVAN_FUNCTION_ALGEBRAIC);
  EXPECT_DOUBLE_EQ(at(f, 3), 6);
  EXPECT_DOUBLE_EQ(at(g, 3), 6);
  EXPECT_DOUBLE_EQ(at(h, 3), 7);
}

// The arguments are ordinary variables that existed before the function. Evaluation writes the
// point into them, computes 2^2 + 3 = 7 and must put 10 and 20 back, or a call would change
// variables used elsewhere in the input.
TEST_F(FunctionTest, AlgebraicEvaluationRestoresTheArguments) {
  var_t *x = define("x", 10);
  var_t *y = define("y", 20);
  function_t *f = function("f(x,y) := x^2 + y");
  ASSERT_NE(f, nullptr);
  double point[] = {2, 3};
  EXPECT_DOUBLE_EQ(zorvan_evaluate_function(f, point), 7);
  EXPECT_DOUBLE_EQ(*x->value, 10);
  EXPECT_DOUBLE_EQ(*y->value, 20);
  // Unlike evaluation, setting the arguments is meant to last: x and y keep the values of the
  // point.
  zorvan_set_function_args(f, point);
  EXPECT_DOUBLE_EQ(*x->value, 2);
  EXPECT_DOUBLE_EQ(*y->value, 3);
}

// The factors 10 and 100 make a swapped or overwritten argument visible in the digits. g(1,2) is
// 21, so f(g(1,2),3) is 100*21 + 3 = 2103.
TEST_F(FunctionTest, CallsFromExpressionsNest) {
  function("g(x,y) := x + 10*y");
  function("f(a,b) := 100*a + b");
  function("FUNCTION d(x) DATA 0 0 1 1 2 4");
  // Each call keeps its arguments in its own factor: the inner call does
  // not overwrite the outer one's.
  EXPECT_DOUBLE_EQ(eval("f(g(1,2),3)"), 2103);
  // The nested call now stands last: 100*3 + 21 = 321. The outer 3 must survive the evaluation of
  // g.
  EXPECT_DOUBLE_EQ(eval("f(3,g(1,2))"), 321);
  EXPECT_DOUBLE_EQ(eval("g(g(1,1),g(2,2))"), 11 + 220);
  // d(1.5) is 2.5, and d(2.5) continues the last interval with slope 3 to 4 + 1.5 = 5.5. The term
  // d(-x) adds nothing because x reads 0 again once the earlier calls are over.
  EXPECT_DOUBLE_EQ(eval("d(d(1.5)) + d(-x)"), 5.5);
  EXPECT_EQ(parse_error("g(1)"), "function 'g' takes exactly 2 arguments instead of 1");
  EXPECT_EQ(parse_error("d(1,2)"), "function 'd' takes exactly 1 argument instead of 2");
  EXPECT_EQ(parse_error("d"), "expected parenthesis after 'd'");
}

TEST_F(FunctionTest, ExpressionsCallingAFunctionOutliveIt) {
  // Teardown frees functions before vectors, whose DATA may call them.
  function("f(x) := 3*x");
  // The inner call gives 3 and the outer one 9, so the vector's data holds expressions that refer
  // to f.
  ASSERT_EQ(parse("VECTOR v SIZE 2 DATA f(1) f(f(1))"), 0) << take_errors();
  EXPECT_DOUBLE_EQ(eval("v(2)"), 9);
  // The order matters: the vector's expressions still refer to f when f goes, and freeing them
  // afterwards must not need it.
  zorvan_free_functions();
  zorvan_free_vectors();
}

// k rises by 0.1 per unit, so k(5) = 1.5 and k(4) = 1.4. Then p(4) = e(5) - e(4) = 7.5 - 5.6 =
// 1.9, through three levels of functions and a mix of data and algebra.
TEST_F(FunctionTest, BodiesUseEarlierFunctions) {
  function("FUNCTION k(t) DATA 0 1 10 2");
  function("e(x) := k(x) * x");
  function("p(x) := e(x+1) - e(x)");
  EXPECT_DOUBLE_EQ(eval("p(4)"), 1.5 * 5 - 1.4 * 4);
}

// Both parsers have to recognise the name being defined inside its own body, also when the call is
// nested in a built-in function as in the second line.
TEST_F(FunctionTest, AFunctionCannotCallItself) {
  EXPECT_EQ(function_error("f(x) := 1 + f(x)"), "function 'f' cannot call itself");
  EXPECT_EQ(function_error("FUNCTION g(x) = sin(g(x-1))"), "function 'g' cannot call itself");
}

// The first interval has slope 1, so x = -1 gives -1; the last has slope 3, so x = 3 gives 4 + 3 =
// 7.
TEST_F(FunctionTest, InlineDataInterpolatesAndExtrapolates) {
  function_t *f = function("FUNCTION f(x) DATA 0 0  1 1  2 4");
  ASSERT_NE(f, nullptr);
  // Straight lines through the end intervals outside the data.
  EXPECT_DOUBLE_EQ(at(f, -1), -1);
  EXPECT_DOUBLE_EQ(at(f, 3), 7);
  EXPECT_DOUBLE_EQ(at(f, 1.5), 2.5);
  // A function with data also defines variables derived from its name: here the first abscissa,
  // the last one and the number of points.
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("f_a")->value, 0);
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("f_b")->value, 2);
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("f_n")->value, 3);
}

// With a = 2 the second point is (2, 4), and halfway to it the line gives 2.
TEST_F(FunctionTest, InlineDataTokensAreExpressions) {
  define("a", 2);
  function_t *f = function("FUNCTION f(x) DATA 0 0 a 2*a");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(at(f, 1), 2);
}

// A repeat at the second point has no previous interval to take a shift from, so the abscissa is
// left at 1. Parsing accepts this; the refusal comes when the interpolation is prepared.
TEST_F(FunctionTest, InlineRepeatAtTheSecondPointStaysAndCannotBeInterpolated) {
  function_t *f = function("FUNCTION f(x) DATA 1 0  1 1  2 4");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(f->data_argument[0][1], 1);
  EXPECT_EQ(zorvan_function_init(f), -1);
  EXPECT_EQ(take_error(), "cannot interpolate the data of function 'f'");
}

TEST_F(FunctionTest, InlineLaterRepeatsMoveForward) {
  // 0, 1, 1, 1 must stay strictly increasing: 1.005, then 1.005 + 0.005 * 0.005.
  function_t *f = function("FUNCTION f(x) DATA 0 0  1 1  1 2  1 3");
  ASSERT_NE(f, nullptr);
  const double *x = f->data_argument[0];
  EXPECT_DOUBLE_EQ(x[2], 1.005);
  EXPECT_DOUBLE_EQ(x[3], 1.005 + 0.005 * 0.005);
  // The preparation refuses repeated abscissas, as the test above shows, so its success confirms
  // that the shifts were enough.
  ASSERT_EQ(zorvan_function_init(f), 0) << take_errors();
  // The step from 1 to 2 survives: just after the repeat the value is 2.
  EXPECT_DOUBLE_EQ(at(f, 1.005), 2);
}

TEST_F(FunctionTest, RepeatedAbscissasStayStrictlyIncreasing) {
  struct repeat_case {
    std::vector<double> in, out;
  };
  const repeat_case cases[] = {
      {{0, 1, 2}, {0, 1, 2}},
      {{0, 1, 1}, {0, 1, 1.005}},
      {{0, 2, 2, 3}, {0, 2, 2.01, 3}},
      // The shift never reaches the next abscissa: 0.005 of what is left.
      {{0, 10, 10, 10.01}, {0, 10, 10 + 0.005 * 0.01, 10.01}},
  };
  for (const repeat_case &c : cases) {
    std::vector<double> x = c.in;
    // Equality is passed in by the caller. Here it is exact; data files use a tolerance, see
    // FileRepeats.
    zorvan_function_fix_repeated_abscissas(x, [](double a, double b) { return a == b; });
    ASSERT_EQ(x.size(), c.out.size());
    for (std::size_t k = 0; k < x.size(); k++)
      EXPECT_NEAR(x[k], c.out[k], 1e-12) << "point " << k;
    // Checked apart from the expected values, since strict increase is what the interpolation
    // depends on.
    for (std::size_t k = 1; k < x.size(); k++)
      EXPECT_LT(x[k - 1], x[k]);
  }
}

// The variable q and the vector v3 are there for the name clash and for the VECTORS cases, so they
// must exist before the table is run.
TEST_F(FunctionTest, ParseErrors) {
  define("q", 0);
  ASSERT_EQ(parse("VECTOR v3 SIZE 3"), 0);
  struct error_case {
    const char *line;
    const char *message;
  };
  const error_case cases[] = {
      {"FUNCTION", "expected function name"},
      {"FUNCTION f", "expected opening parenthesis '(' after function name 'f' (no spaces allowed)"},
      {"FUNCTION f(x", "argument list needs to be closed with ')'"},
      {"FUNCTION f(x,) = 1", "empty argument 2 of function 'f'"},
      {"FUNCTION f(x,y,x) = 1", "argument 'x' of function 'f' is given twice"},
      {"FUNCTION q(x) = 1", "there already exists a variable named 'q'"},
      {"FUNCTION sin(x) = 1", "there already exists a built-in function named 'sin'"},
      {"FUNCTION f(x)", "function 'f' needs a definition (an expression, DATA, FILE_PATH, VECTORS or MESH)"},
      {"FUNCTION f(x) =", "empty right-hand side of function 'f'"},
      {"FUNCTION f(x) = x +", "missing argument for operator '+'"},
      {"FUNCTION f(x) BOGUS", "unknown keyword 'BOGUS'"},
      {"FUNCTION f(x) INTERPOLATION", "expected interpolation method"},
      {"FUNCTION f(x) INTERPOLATION cubic DATA 0 0 1 1", "undefined interpolation method 'cubic'"},
      {"FUNCTION f(x) COLUMNS 1", "expected 2 columns specifications"},
      {"FUNCTION f(x) COLUMNS 0 2 DATA 0 0 1 1", "column numbers start at 1, '0' is not a column of function 'f'"},
      {"FUNCTION f(x) COLUMNS 1 -3 DATA 0 0 1 1", "column numbers start at 1, '-3' is not a column of function 'f'"},
      {"FUNCTION f(x) DATA 0 0 1", "data mismatch for function 'f'"},
      {"FUNCTION f(x,y) DATA 0 0 1 1", "data mismatch for function 'f'"},
      {"FUNCTION f(x) DATA", "no data for function 'f'"},
      {"FUNCTION f(x) FILE_PATH a.dat DATA 0 0 1 1", "function 'f' is defined by both FILE_PATH and DATA"},
      {"FUNCTION f(x) VECTORS v3 nothing", "undefined vector identifier 'nothing'"},
      {"FUNCTION f(x) VECTORS v3", "expected vector name"},
      {"FUNCTION f(x) ROUTINE r", "undefined routine 'r'"},
      {"FUNCTION f(x) ROUTINE", "expected routine name"},
      {"FUNCTION f(x,y,z) MESH m DATA d NODES", "undefined mesh 'm'"},
  };
  for (const error_case &c : cases) {
    EXPECT_EQ(function_error(c.line), c.message) << c.line;
    // Nearly all cases use the name f, so whatever a refused line left behind is removed before
    // the next one. Variables are kept because q must last through the loop.
    zorvan_free_functions();
  }
}

// The name f itself is free, but the data would define the variable f_b, which a vector already
// holds. The whole definition has to fail.
TEST_F(FunctionTest, AuxiliaryVariableNamesFollowTheNameRules) {
  ASSERT_EQ(parse("VECTOR f_b SIZE 2"), 0);
  EXPECT_EQ(function_error("FUNCTION f(x) DATA 0 0 1 1"), "there already exists a vector named 'f_b'");
}

// The braces join two lines into the single row 1 11 1, comments and blank lines count for
// nothing, and a carriage return is treated as white space. Column numbers may be expressions and
// may stand before or after the path.
TEST_F(FunctionTest, FileDataWithCommentsBracesAndColumns) {
  std::string data = write_data("table.dat",
                                "# x  y  z\n"
                                "\n"
                                "0 10 0  # first point\n"
                                "{ 1 11\n"
                                "  1 }\r\n"
                                "2 12 4\n");
  function_t *f = function("FUNCTION f(x) FILE_PATH " + data);
  function_t *g = function("FUNCTION g(x) FILE_PATH " + data + " COLUMNS 1 3");
  function_t *h = function("FUNCTION h(x) COLUMNS 2 1+2 FILE_PATH " + data);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(h, nullptr);
  // Four lines carry numbers, but the joined pair is one point.
  EXPECT_EQ(f->data_size, 3);
  EXPECT_DOUBLE_EQ(at(f, 1.5), 11.5);
  EXPECT_DOUBLE_EQ(at(g, 1.5), 2.5);
  // h takes its abscissas 10, 11, 12 from the second column and its values 0, 1, 4 from the third.
  // At 10.5 that gives 0.5, and h_b is 12, not the 2 of the first column.
  EXPECT_DOUBLE_EQ(at(h, 10.5), 0.5);
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("h_b")->value, 12);
}

TEST_F(FunctionTest, FileRelativeToTheInputDirectory) {
  write_data("near.dat", "0 0\n1 2\n");
  // The file was written to the test's own directory. A bare name can be found there once that
  // directory is declared to be the one of the main input.
  zorvan.main_input_dirname = dir_.string();
  function_t *f = function("FUNCTION f(x) FILE_PATH near.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(at(f, 0.25), 0.5);
}

TEST_F(FunctionTest, FileRepeats) {
  // Equal first abscissas keep the second point; a later repeat moves by
  // 0.005 of the previous interval; abscissas within 1e-12 are equal.
  std::string data = write_data("repeats.dat", "0 5\n0 0\n1 1\n1.0000000000001 3\n3 3\n");
  function_t *f = function("FUNCTION f(x) FILE_PATH " + data);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->data_size, 4);
  EXPECT_DOUBLE_EQ(f->data_value[0], 0);
  EXPECT_DOUBLE_EQ(f->data_argument[0][2], 1.005);
  EXPECT_DOUBLE_EQ(at(f, 0.5), 0.5);
  // Halfway between the last two points both neighbours are 3, so the jump stays close to x = 1.
  EXPECT_DOUBLE_EQ(at(f, 2), 3);
}

TEST_F(FunctionTest, FileErrorsNameFileAndLine) {
  struct file_case {
    const char *text;
    const char *settings;
    const char *message;  // %s is the path
  };
  const file_case cases[] = {
      {"1\n2\n", "", "at least 2 columns expected but 1 were given in  file '%s'"},
      {"0 0 0\n1 1\n", " COLUMNS 3 1", "wrong-formatted file '%s' at line 2"},
      {"0 0\n1\n", "", "not enough columns in file '%s' at line 2"},
      {"0 0 0\n1 1\n", " COLUMNS 1 3", "not enough columns in file '%s' at line 2"},
      {"# header\n0 0\n1 abc\n", "", "'abc' is not a number in file '%s' at line 3"},
      {"0 0\n0x10 1\n", "", "'0x10' is not a number in file '%s' at line 2"},
      {"0 nan\n", "", "'nan' is not a number in file '%s' at line 1"},
      {"0 inf\n", "", "'inf' is not a number in file '%s' at line 1"},
      {"0 1e999\n", "", "'1e999' is not a number in file '%s' at line 1"},
      {"0 1,5\n", "", "'1,5' is not a number in file '%s' at line 1"},
      {"0 1.5.\n", "", "'1.5.' is not a number in file '%s' at line 1"},
      {"# nothing\n\n", "", "no data in file '%s'"},
  };
  for (const file_case &c : cases) {
    std::string data = write_data("bad.dat", c.text);
    std::string line = "FUNCTION f(x) FILE_PATH " + data + c.settings;
    char expected[512];
    // The table's messages are formats because the path is not known until the test runs.
    std::snprintf(expected, sizeof expected, c.message, data.c_str());
    EXPECT_EQ(function_error(line), expected) << c.text;
    zorvan_free_functions();
    // No variable has to outlive a case here, so each file is read against an empty set of names.
    zorvan_free_vars();
  }
  std::string missing = path("missing.dat");
  // The quoted part is the system's own text for a file that does not exist.
  EXPECT_EQ(function_error("FUNCTION f(x) FILE_PATH " + missing),
            "\"No such file or directory\" opening file '" + missing + "'");
}

TEST_F(FunctionTest, FileNumbersFollowTheLanguage) {
  // File columns are read by the expressions' number scanner; a column is a
  // number only when the number fills the whole token.
  struct number_case {
    const char *text;
    std::size_t length;
    double value;
  };
  const number_case numbers[] = {
      {"-1.5e-3", 7, -1.5e-3}, {"+.5", 3, 0.5}, {"3.", 2, 3},
      {"1e-999", 6, 0},  // below the smallest double: zero
      {"1e", 1, 1},      // an exponent needs digits
      {"1d3", 1, 1},
  };
  // The length tells how many characters were used. "1d3" yields 1 with length 1, so as a column
  // of a file it would be refused because "d3" is left over.
  for (const number_case &c : numbers) {
    double value = -1;
    std::size_t length = 0;
    EXPECT_EQ(zorvan_scan_number(c.text, &length, &value), 0) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
  // Text without a number is not an error for the scanner: it returns 0 with length 0 and leaves
  // the value alone. The starting values 9 and -1 show that the length was written and the value
  // was not.
  for (const char *none : {"", "-", ".", "e5", "infinity", "nan"}) {
    double value = -1;
    std::size_t length = 9;
    EXPECT_EQ(zorvan_scan_number(none, &length, &value), 0) << none;
    EXPECT_EQ(length, 0u) << none;
    EXPECT_EQ(value, -1) << none;
  }
  double value = 0;
  std::size_t length = 0;
  // Too large a number is a real error with its own message, while one too small became 0 above.
  EXPECT_EQ(zorvan_scan_number("1e999", &length, &value), -1);
  EXPECT_EQ(take_error(), "number '1e999' is out of range");
}

// The keyword FILE names a file object defined earlier, where FILE_PATH takes the path directly.
TEST_F(FunctionTest, FunctionOfFileObject) {
  std::string data = write_data("via_file.dat", "0 0\n1 4\n");
  ASSERT_EQ(parse("FILE source " + data + " MODE r"), 0) << take_errors();
  function_t *f = function("FUNCTION f(x) FILE source");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(at(f, 0.5), 2);
}

TEST_F(FunctionTest, VectorDataIsReadAtEveryEvaluation) {
  ASSERT_EQ(parse("VECTOR vx SIZE 3 DATA 0 1 2"), 0);
  ASSERT_EQ(parse("VECTOR vy SIZE 3 DATA 0 1 4"), 0);
  function_t *f = function("FUNCTION f(x) VECTORS vx vy");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(at(f, 1.5), 2.5);
  EXPECT_DOUBLE_EQ(at(f, 3), 7);
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("f_b")->value, 2);
  EXPECT_DOUBLE_EQ(*zorvan_get_variable_ptr("f_n")->value, 3);
  // Indices start at 0, so this changes the third value from 4 to 6. The last slope becomes 5,
  // giving 1 + 2.5 = 3.5 at 1.5 and 6 + 5 = 11 at 3, without defining the function again.
  zorvan_vector_set(zorvan_get_vector_ptr("vy"), 2, 6);
  EXPECT_DOUBLE_EQ(at(f, 1.5), 3.5);
  EXPECT_DOUBLE_EQ(at(f, 3), 11);
}

// Differing sizes pass the parser and are found during preparation. With one argument the message
// does not name the function; with two it does.
TEST_F(FunctionTest, VectorSizesMustMatch) {
  ASSERT_EQ(parse("VECTOR vx SIZE 3"), 0);
  ASSERT_EQ(parse("VECTOR vy SIZE 4"), 0);
  ASSERT_EQ(parse("VECTOR vz SIZE 3"), 0);
  function_t *f = function("FUNCTION f(x) VECTOR_DATA vx vy");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zorvan_function_init(f), -1);
  EXPECT_EQ(take_error(), "vector sizes do not match (3 and 4)");
  function_t *g = function("FUNCTION g(x,y) VECTORS vx vy vz");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(zorvan_function_init(g), -1);
  EXPECT_EQ(take_error(), "vector sizes do not match (3 and 4) in function 'g'");
}

// Akima splines in GSL need five points and get three; g has a single point, which makes no
// interval. The third case has enough points, but the method does not apply to one argument.
TEST_F(FunctionTest, TooFewPointsForTheMethod) {
  function_t *f = function("FUNCTION f(x) INTERPOLATION akima DATA 0 0 1 1 2 4");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zorvan_function_init(f), -1);
  EXPECT_EQ(take_error(), "interpolation method for function 'f' needs more points");
  function_t *g = function("FUNCTION g(x) DATA 0 0");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(zorvan_function_init(g), -1);
  EXPECT_EQ(take_error(), "interpolation method for function 'g' needs more points");
  function_t *h = function("FUNCTION h(x) INTERPOLATION rectangular DATA 0 0 1 1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(zorvan_function_init(h), -1);
  EXPECT_EQ(take_error(), "rectangular interpolation of function 'h' needs a rectangular mesh");
}

using FunctionDeathTest = FunctionTest;

// Evaluation prepares the data on first use and has no way to return an error, so the program
// exits. The statement runs in a child process, which leaves the test itself alive to check the
// status and the text.
TEST_F(FunctionDeathTest, FailedInitialisationIsFatalWhenEvaluated) {
  function_t *f = function("FUNCTION f(x) INTERPOLATION steffen DATA 0 0 1 1");
  ASSERT_NE(f, nullptr);
  EXPECT_EXIT(at(f, 0.5), ::testing::ExitedWithCode(255), "needs more points");
}

// PRINT_FUNCTION

using PrintFunctionTest = FunctionTest;

TEST_F(PrintFunctionTest, RangeWithNsteps) {
  function("f(x) := x^2");
  // Four steps of 0.25 give five lines, both ends included.
  EXPECT_EQ(table("PRINT_FUNCTION f MIN 0 MAX 1 NSTEPS 4"), "0\t0\n0.25\t0.0625\n0.5\t0.25\n0.75\t0.5625\n1\t1\n");
  // The first argument runs while below (1 + zero) times its end: 0 is not.
  EXPECT_EQ(table("PRINT_FUNCTION f MIN -1 MAX 0 NSTEPS 4"), "-1\t1\n-0.75\t0.5625\n-0.5\t0.25\n-0.25\t0.0625\n");
  // NSTEPS 1 alone: the one value MIN.
  EXPECT_EQ(table("PRINT_FUNCTION f MIN 3 MAX 10 NSTEPS 1"), "3\t9\n");
  // STEP wins over NSTEPS for the increment.
  EXPECT_EQ(table("PRINT_FUNCTION f MIN 0 MAX 1 STEP 0.5 NSTEPS 10"), "0\t0\n0.5\t0.25\n1\t1\n");
}

// The second argument runs fastest, and an empty line closes every block of constant x, also the
// last. With x = 1 and y = 2 the row holds g = 21 and the extra expression x*y = 2.
TEST_F(PrintFunctionTest, RangeOfTwoArgumentsWithHeaderAndExpressions) {
  function("g(x,y) := x + 10*y");
  EXPECT_EQ(table("PRINT_FUNCTION g x*y HEADER MIN 0 0 MAX 1 2 STEP 1 2 FORMAT %.1f"),
            "# x\ty\tg\tx*y\n"
            "0.0\t0.0\t0.0\t0.0\n0.0\t2.0\t20.0\t0.0\n\n"
            "1.0\t0.0\t1.0\t0.0\n1.0\t2.0\t21.0\t2.0\n\n");
}

// Without MIN and MAX the points of the first function, f, set the rows. The columns are x, f, g,
// h and the expression, so at x = 2 they end in 7, 0, 200 and 4.
TEST_F(PrintFunctionTest, DataPoints) {
  function("FUNCTION f(x) DATA 0 1  1 3  2 7");
  function("FUNCTION g(x) DATA 5 0  6 0  7 0");
  function("h(x) := 100*x");
  // g has as many points: its own data; h is evaluated; an expression sees x.
  EXPECT_EQ(table("PRINT_FUNCTION f g h 2*x"), "0\t1\t0\t0\t0\n1\t3\t0\t100\t2\n2\t7\t0\t200\t4\n");
}

// The ranges are expressions checked when the instruction runs, so these lines parse. In the last
// one the step is positive but lost to rounding: neighbouring doubles near 1e20 are thousands
// apart, so 1e20 + 1 is 1e20 again and the loop would not end.
TEST_F(PrintFunctionTest, StepsThatDoNotAdvanceAreRefused) {
  function("f(x) := x");
  const char *lines[] = {
      "PRINT_FUNCTION f MIN 0 MAX 1 STEP 0",
      "PRINT_FUNCTION f MIN 0 MAX 1 STEP -0.1",
      "PRINT_FUNCTION f MIN 0 MAX 1 NSTEPS 0",
      "PRINT_FUNCTION f MIN 1e20 MAX 2e20 STEP 1",
  };
  for (const char *line : lines) {
    ASSERT_EQ(parse_print_function(line), 0) << line << ": " << take_errors();
    EXPECT_EQ(run_instructions(), -1) << line;
    take_errors();
    // Clears the output state after the failed run; the special files have to be defined again
    // before the next line is parsed.
    reset_output();
    ASSERT_EQ(zorvan_define_special_files(), 0);
    zorvan_free_print_functions();
  }
}

// The range keywords take one expression per argument, so a function has to come first to fix
// their number. That is also why g with a single MIN value fails. The function d has its own
// points and needs no range, which lets its lines get as far as the later errors.
TEST_F(PrintFunctionTest, ParseErrors) {
  function("f(x) := x");
  function("g(x,y) := x");
  function("FUNCTION d(x) DATA 0 0 1 1");
  struct error_case {
    const char *line;
    const char *message;
  };
  const error_case cases[] = {
      {"PRINT_FUNCTION", "at least one function expected"},
      {"PRINT_FUNCTION 2*pi", "at least one function expected"},
      {"PRINT_FUNCTION MIN 0 f", "MIN before actual function, cannot determine number of arguments"},
      {"PRINT_FUNCTION MAX 0 f", "MAX before actual function, cannot determine number of arguments"},
      {"PRINT_FUNCTION STEP 0 f", "STEP before actual function, cannot determine number of arguments"},
      {"PRINT_FUNCTION NSTEPS 0 f", "NSTEPS before actual function, cannot determine number of arguments"},
      {"PRINT_FUNCTION f g", "functions do not have the same number of arguments"},
      {"PRINT_FUNCTION f", "need MIN keyword (function f is not point-wise defined)"},
      {"PRINT_FUNCTION f MIN 0", "need MAX keyword (function f is not point-wise defined)"},
      {"PRINT_FUNCTION f MIN 0 MAX 1", "need either STEP or NSTEPS keyword (function f is not point-wise defined)"},
      {"PRINT_FUNCTION g MIN 0", "expected expression"},
      {"PRINT_FUNCTION d unknown_thing", "unknown symbol 'unknown_thing'"},
      {"PRINT_FUNCTION d PHYSICAL_ENTITY left", "unknown physical entity 'left'"},
  };
  for (const error_case &c : cases) {
    EXPECT_EQ(parse_print_function(c.line), -1) << c.line;
    EXPECT_EQ(take_error(), c.message) << c.line;
  }
}

}  // namespace
