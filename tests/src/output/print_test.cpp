// PRINT and PRINT_VECTOR: the text they write, their skipping and header
// rules over the steps of a run, and their parse and run-time errors.
#include <vector>

#include "output_fixture.h"

namespace {

class PrintTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    out_ = path("out.txt");
    ASSERT_EQ(parse("OUTPUT_FILE out " + out_), 0) << take_errors();
    ASSERT_EQ(parse("VECTOR v SIZE 3 DATA 1 2 3"), 0) << take_errors();
    ASSERT_EQ(parse("VECTOR w SIZE 3 DATA 4 5 6"), 0) << take_errors();
    ASSERT_EQ(parse("VECTOR six SIZE 6 DATA 1 2 3 4 5 6"), 0) << take_errors();
    ASSERT_EQ(parse("MATRIX m ROWS 2 COLS 3 DATA 1 2 3 4 5 6"), 0) << take_errors();
    // The FILE instruction of "out" is not part of the lines under test.
    zorvan.instruction_nodes.clear();
    zorvan.instructions = nullptr;
    zorvan.last_defined_instruction = nullptr;
  }

  // Everything written to the test's file so far.
  std::string written() const { return read_file(out_); }

  // What one run of the line writes in a static step.
  std::string print_once(const std::string &line) {
    reset_output();
    EXPECT_EQ(zorvan_define_special_files(), 0);
    std::filesystem::remove(out_);
    EXPECT_EQ(parse("OUTPUT_FILE out " + out_), 0);
    EXPECT_EQ(parse(line), 0) << line << ": " << take_errors();
    EXPECT_EQ(run_instructions(), 0) << line << ": " << take_errors();
    return written();
  }

  // A run of one static step and transient steps 1..n at t = k dt, the
  // instructions run in every step; returns what was written.
  std::string run_steps(int n, double dt) {
    zorvan_reset_prints_for_run();
    set(zorvan.special_vars.in_static, 1);
    set(zorvan.special_vars.step_static, 1);
    set(zorvan.special_vars.step_transient, 0);
    set(zorvan.special_vars.t, 0);
    EXPECT_EQ(run_instructions(), 0) << take_errors();
    set(zorvan.special_vars.in_static, 0);
    set(zorvan.special_vars.step_static, 0);
    for (int k = 1; k <= n; k++) {
      set(zorvan.special_vars.step_transient, k);
      set(zorvan.special_vars.t, k * dt);
      EXPECT_EQ(run_instructions(), 0) << take_errors();
    }
    return written();
  }

  std::string out_;
};

TEST_F(PrintTest, LineLayout) {
  struct {
    const char *line;  // " FILE out" is added
    std::string expected;
  } cases[] = {
      {"PRINT 1 2 3", "1\t2\t3\n"},
      {"PRINT 1 2 SEP ,", "1,2\n"},
      {"PRINT 1 2 SEPARATOR \" | \"", "1 | 2\n"},
      {"PRINT NOSEP 1 2", "12\n"},
      {"PRINT %.3e pi %g 2", "3.142e+00\t2\n"},
      {"PRINT %d 2.5", "2.5\n"},
      {"PRINT %.2f%% 0.5", "0.50%\n"},
      // A token that is no expression is a text; texts end with the
      // separator, also at the end of the line.
      {"PRINT x= 1", "x=\t1\n"},
      {"PRINT 1 \"the end\"", "1\tthe end\t\n"},
      {"PRINT TEXT 2 3", "2\t3\n"},
      {"PRINT STRING pi", "pi\t\n"},
      {"PRINT NONEWLINE 1 2", "1\t2"},
      {"PRINT", "\n"},
      {"PRINT v 4", "1\t2\t3\t4\n"},
      {"PRINT 4 v", "4\t1\t2\t3\n"},
      {"PRINT %.1f v", "1.0\t2.0\t3.0\n"},
      // A matrix that opens the line is a block of rows; elsewhere its rows
      // follow one another. It never ends the line itself.
      {"PRINT m", "1\t2\t3\n4\t5\t6\t\n"},
      {"PRINT %g m", "1\t2\t3\n4\t5\t6\t\n"},
      {"PRINT 0 m", "0\t1\t2\t3\t4\t5\t6\t\n"},
      {"PRINT m 7", "1\t2\t3\n4\t5\t6\t7\n"},
  };
  for (const auto &c : cases) {
    std::string line = std::string(c.line) + " FILE out";
    EXPECT_EQ(print_once(line), c.expected) << c.line;
  }
}

TEST_F(PrintTest, HeaderLabelsEveryTokenButFormats) {
  EXPECT_EQ(print_once("PRINT HEADER FILE out t %.2f 1 \"x\""), "# t\t1\tx\n0\t1.00\tx\t\n");
  EXPECT_EQ(print_once("PRINT HEADER FILE out SEP , v m"), "# v,m\n1,2,3,1,2,3,4,5,6,\n");
}

TEST_F(PrintTest, SkipStepWritesEveryNthTransientStep) {
  ASSERT_EQ(parse("PRINT FILE out step_transient SKIP_STEP 10"), 0) << take_errors();
  EXPECT_EQ(run_steps(30, 0.1), "0\n10\n20\n30\n");
}

TEST_F(PrintTest, SkipTimeWinsOverSkipStep) {
  // dt = 1/8 keeps every t exact, so the distances compare exactly.
  ASSERT_EQ(parse("PRINT FILE out t SKIP_TIME 0.5 SKIP_STEP 1"), 0) << take_errors();
  EXPECT_EQ(run_steps(12, 0.125), "0\n0.5\n1\n1.5\n");
}

TEST_F(PrintTest, SkipStaticStep) {
  ASSERT_EQ(parse("PRINT FILE out step_static SKIP_STATIC_STEP 2"), 0) << take_errors();
  for (int step = 1; step <= 5; step++) {
    set(zorvan.special_vars.step_static, step);
    ASSERT_EQ(run_instructions(), 0);
  }
  EXPECT_EQ(written(), "1\n3\n5\n");
}

TEST_F(PrintTest, HeaderOncePerRunAndAgainAfterTheReset) {
  ASSERT_EQ(parse("PRINT FILE out HEADER t"), 0) << take_errors();
  EXPECT_EQ(run_steps(2, 0.5), "# t\n0\n0.5\n1\n");
  // The next run of a study starts its header and skipping afresh.
  EXPECT_EQ(run_steps(1, 0.5), "# t\n0\n0.5\n1\n# t\n0\n0.5\n");
}

TEST_F(PrintTest, SkipHeaderStep) {
  // n = 1: once per run; n >= 2: on every line printed each step.
  ASSERT_EQ(parse("PRINT FILE out HEADER SKIP_HEADER_STEP 1 step_transient"), 0) << take_errors();
  EXPECT_EQ(run_steps(3, 1), "# step_transient\n0\n1\n2\n3\n");
  reset_output();
  ASSERT_EQ(zorvan_define_special_files(), 0);
  std::filesystem::remove(out_);
  ASSERT_EQ(parse("OUTPUT_FILE out " + out_), 0);
  zorvan.instruction_nodes.clear();
  zorvan.instructions = zorvan.last_defined_instruction = nullptr;
  ASSERT_EQ(parse("PRINT FILE out HEADER SKIP_HEADER_STEP 2 step_transient"), 0) << take_errors();
  EXPECT_EQ(run_steps(2, 1), "# step_transient\n0\n# step_transient\n1\n# step_transient\n2\n");
}

TEST_F(PrintTest, ParametricHeaderOnlyInTheFirstOuterStep) {
  ASSERT_EQ(parse("PRINT FILE out HEADER 1"), 0) << take_errors();
  zorvan.parametric_mode = 1;
  set(zorvan.special_vars.step_outer, 1);
  run_steps(0, 1);
  set(zorvan.special_vars.step_outer, 2);
  EXPECT_EQ(run_steps(0, 1), "# 1\n1\n1\n");
}

TEST_F(PrintTest, OnlyRankZeroWrites) {
  ASSERT_EQ(parse("PRINT FILE out 1"), 0);
  zorvan.rank = 1;
  ASSERT_EQ(run_instructions(), 0);
  EXPECT_EQ(written(), "");
}

TEST_F(PrintTest, ParseErrors) {
  struct {
    const char *line;
    std::string message;
  } cases[] = {
      {"PRINT %s 1",
       "invalid conversion '%s' in format '%s' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"PRINT %g%g 1", "format '%g%g' must hold exactly one conversion for a number"},
      {"PRINT %% 1", "format '%%' must hold exactly one conversion for a number"},
      {"PRINT FILE nothing 1", "undefined file identifier 'nothing'"},
      {"PRINT FILE", "expected file identifier"},
      {"PRINT 1 SEP", "expected string"},
      {"PRINT 1 TEXT", "expected string"},
      {"PRINT 1 SKIP_STEP", "expected expression"},
      {"PRINT_VECTOR FORMAT %d%d v", "format '%d%d' must hold exactly one conversion for a number"},
      {"PRINT_VECTOR v unknown_thing", "unknown symbol 'unknown_thing'"},
      {"PRINT_VECTOR v ELEMS_PER_LINE", "expected expression"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse(c.line), -1) << c.line;
    EXPECT_EQ(take_error(), c.message) << c.line;
  }
  EXPECT_EQ(instruction_count(), 0);
}

TEST_F(PrintTest, ImplicitNoneRefusesTokensThatAreNoExpression) {
  zorvan.implicit_none = 1;
  EXPECT_EQ(parse("PRINT FILE out 1 undefined_name"), -1);
  EXPECT_EQ(take_error(), "implicit definition is not allowed");
  // Texts can still be written on purpose.
  EXPECT_EQ(parse("PRINT FILE out 1 TEXT undefined_name"), 0) << take_errors();
}

TEST_F(PrintTest, FileWithoutModeFailsWhenPrinted) {
  ASSERT_EQ(parse("FILE g x.dat"), 0);
  ASSERT_EQ(parse("PRINT FILE g 1"), 0);
  EXPECT_EQ(run_instructions(), -1);
  EXPECT_EQ(take_error(), "unknown open mode for file 'g' ('x.dat')");
}

TEST_F(PrintTest, FilePathAndTemplatedFilesPerStep) {
  std::string once = path("once.txt");
  ASSERT_EQ(parse("PRINT FILE_PATH " + once + " 1"), 0) << take_errors();
  ASSERT_EQ(parse("OUTPUT_FILE step " + path("step-%g.dat") + " t"), 0) << take_errors();
  ASSERT_EQ(parse("PRINT FILE step t 2*t"), 0) << take_errors();
  run_steps(2, 0.5);
  EXPECT_EQ(read_file(once), "1\n1\n1\n");
  EXPECT_EQ(read_file(path("step-0.dat")), "0\t0\n");
  EXPECT_EQ(read_file(path("step-0.5.dat")), "0.5\t1\n");
  EXPECT_EQ(read_file(path("step-1.dat")), "1\t2\n");
}

TEST_F(PrintTest, PrintToStdoutAfterCloseStaysOnStdout) {
  ASSERT_EQ(parse("CLOSE stdout"), 0);
  ASSERT_EQ(parse("PRINT NONEWLINE"), 0);
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  int status = run_instructions();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, 0) << take_errors();
  EXPECT_EQ(zorvan.file_stdout->pointer, stdout);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stdout"));
}

TEST_F(PrintTest, PrintVectorLayouts) {
  struct {
    const char *line;  // " FILE out" is added
    std::string expected;
  } cases[] = {
      {"PRINT_VECTOR v w", "1\t4\n2\t5\n3\t6\n"},
      {"PRINT_VECTOR v 10*i", "1\t10\n2\t20\n3\t30\n"},
      {"PRINT_VECTOR 10*i v", "10\t1\n20\t2\n30\t3\n"},
      {"PRINT_VECTOR FORMAT %.1f v", "1.0\n2.0\n3.0\n"},
      {"PRINT_VECTOR HORIZONTAL v 2*i", "1\t2\t3\t\n2\t4\t6\t\n"},
      {"PRINT_VECTOR HORIZONTAL VERTICAL v", "1\n2\n3\n"},
      {"PRINT_VECTOR six ELEMS_PER_LINE 3", "1\t2\t3\n4\t5\t6\n\n"},
      {"PRINT_VECTOR six ELEMS_PER_LINE 4", "1\t2\t3\t4\n5\t6\t\n"},
      {"PRINT_VECTOR six ELEMS_PER_LINE 2.9", "1\t2\n3\t4\n5\t6\n\n"},
      // Without a vector there is nothing to count elements by.
      {"PRINT_VECTOR 1", ""},
  };
  for (const auto &c : cases) {
    std::string line = std::string(c.line) + " FILE out";
    EXPECT_EQ(print_once(line), c.expected) << c.line;
  }
}

TEST_F(PrintTest, PrintVectorRunTimeErrors) {
  ASSERT_EQ(parse("PRINT_VECTOR FILE out w six"), 0);
  EXPECT_EQ(run_instructions(), -1);
  EXPECT_EQ(take_error(), "vectors six and w do not have the same size");
  EXPECT_EQ(written(), "");

  reset_output();
  ASSERT_EQ(zorvan_define_special_files(), 0);
  ASSERT_EQ(parse("OUTPUT_FILE out " + out_), 0);
  zorvan.instruction_nodes.clear();
  zorvan.instructions = zorvan.last_defined_instruction = nullptr;
  ASSERT_EQ(parse("PRINT_VECTOR FILE out v ELEMS_PER_LINE 1e300"), 0);
  EXPECT_EQ(run_instructions(), -1);
  EXPECT_EQ(take_error(), "ELEMS_PER_LINE must be an integer, it is 1e+300");
}

}  // namespace
