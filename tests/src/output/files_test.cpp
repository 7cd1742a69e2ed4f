// Named files: path templates, opening with the fallback to the input's
// directory, the FILE keywords, CLOSE and the treatment of the standard
// streams.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "output_fixture.h"

namespace {

class FilesTest : public OutputTest {
 protected:
  // Parses the expressions into a new[] array that zorvan_evaluate_string
  // or zorvan_define_file may take.
  static expr_t *expressions(const std::vector<const char *> &texts) {
    auto *args = new expr_t[texts.size()];
    for (std::size_t k = 0; k < texts.size(); k++)
      EXPECT_EQ(zorvan_parse_expression(texts[k], &args[k]), 0) << texts[k];
    return args;
  }

  static void destroy(expr_t *args, std::size_t n) {
    for (std::size_t k = 0; k < n; k++)
      zorvan_destroy_expression(&args[k]);
    delete[] args;
  }

  // The evaluated string, or "error: " and the newest message.
  static std::string evaluate(const char *format, const std::vector<const char *> &texts, int n_args = -1) {
    expr_t *args = expressions(texts);
    std::string result;
    int n = n_args >= 0 ? n_args : static_cast<int>(texts.size());
    int status = zorvan_evaluate_string(format, n, args, result);
    destroy(args, texts.size());
    return status == 0 ? result : "error: " + take_error();
  }
};

TEST_F(FilesTest, EvaluateStringFormatsExpressionValues) {
  define("x", 0.0625);
  struct {
    const char *format;
    std::vector<const char *> args;
    std::string expected;
  } cases[] = {
      {"out-%g.dat", {"x"}, "out-0.0625.dat"},
      {"%g-%g-%g-%g-%g-%g-%g-%g", {"1", "2", "3", "4", "5", "6", "7", "8"}, "1-2-3-4-5-6-7-8"},
      {"%.0f%%", {"99.6"}, "100%"},
      // Without arguments the template is copied, not formatted.
      {"100%% of %g", {}, "100%% of %g"},
      // Fewer conversions than values: the extra values are unused.
      {"fixed.dat", {"1"}, "fixed.dat"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(evaluate(c.format, c.args), c.expected) << c.format;
}

TEST_F(FilesTest, EvaluateStringIsNotCutAtAnyLength) {
  // strlen("%.100f") + 32 is far shorter than the 102 characters printed.
  std::string result = evaluate("%.100f", {"1"});
  EXPECT_EQ(result, "1." + std::string(100, '0'));
  std::string long_prefix(5000, 'a');
  EXPECT_EQ(evaluate((long_prefix + "%g").c_str(), {"7"}), long_prefix + "7");
}

TEST_F(FilesTest, EvaluateStringRefusesWhatPrintfCannotTakeSafely) {
  std::vector<const char *> nine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  EXPECT_EQ(evaluate("%g%g%g%g%g%g%g%g%g", nine), "error: more than eight arguments for string");
  // Templates that do not come through the FILE parser are checked too.
  EXPECT_EQ(evaluate("%s", {"1"}).rfind("error: invalid conversion '%s'", 0), 0u);
  EXPECT_EQ(evaluate("%g %g", {"1"}), "error: string '%g %g' has 2 conversions but 1 arguments");
  // printf has no escapes, so a backslash does not hide a conversion.
  EXPECT_EQ(evaluate("%g\\%s", {"1"}).rfind("error: invalid conversion '%s'", 0), 0u);
  EXPECT_EQ(evaluate("%g\\%g", {"1"}), "error: string '%g\\%g' has 2 conversions but 1 arguments");
}

TEST_F(FilesTest, FileKeywordsSetModeOpeningAndArguments) {
  struct {
    const char *line;
    const char *mode;
    int do_not_open;
    int n_args;
  } cases[] = {
      {"OUTPUT_FILE f out.dat", "w", 0, 0},
      {"INPUT_FILE f in.dat", "r", 0, 0},
      // Without a mode the FILE instruction never opens it, OPEN or not.
      {"FILE f x.dat", "", 1, 0},
      {"FILE f x.dat OPEN", "", 1, 0},
      {"file f x.dat mode a", "a", 0, 0},
      {"FILE f x.dat MODE a DO_NOT_OPEN", "a", 1, 0},
      {"FILE f x.dat DO_NOT_OPEN OPEN OUTPUT", "w", 0, 0},
      {"INPUT_FILE f x.dat OUTPUT", "w", 0, 0},
      {"OUTPUT_FILE f x.dat INPUT", "r", 0, 0},
      {"OUTPUT_FILE f \"out %g %g.dat\" 1 2+3", "w", 0, 2},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(parse(c.line), 0) << c.line << ": " << take_errors();
    file_t *file = zorvan_get_file_ptr("f");
    ASSERT_NE(file, nullptr) << c.line;
    EXPECT_EQ(file->mode, c.mode) << c.line;
    EXPECT_EQ(file->do_not_open, c.do_not_open) << c.line;
    EXPECT_EQ(file->n_format_args, c.n_args) << c.line;
    EXPECT_EQ(file->pointer, nullptr) << c.line;
    EXPECT_EQ(instruction_count(), 1) << c.line;
    reset_output();
    ASSERT_EQ(zorvan_define_special_files(), 0);
  }
}

TEST_F(FilesTest, FileKeywordErrors) {
  struct {
    const char *line;
    std::string message;
  } cases[] = {
      {"FILE", "expected string"},
      {"FILE f", "expected a string with optional printf format data"},
      {"FILE f out-%g.dat", "expected expression"},
      {"FILE f out-%g-%d.dat 1", "expected expression"},
      {"FILE f x.dat MODE", "expected a mode"},
      {"FILE f x.dat WRITE", "unknown keyword 'WRITE'"},
      {"OUTPUT_FILE stdout x.dat", "there already exists a file named 'stdout'"},
      {"FILE f x-%s.dat 1",
       "invalid conversion '%s' in format 'x-%s.dat' (only a, e, f, g and d or i, which print as g, are allowed)"},
      {"CLOSE", "expected file identifier"},
      {"CLOSE nothing", "undefined file identifier 'nothing'"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse(c.line), -1) << c.line;
    EXPECT_EQ(take_error(), c.message) << c.line;
    EXPECT_EQ(instruction_count(), 0) << c.line;
  }
  ASSERT_EQ(parse("FILE f a.dat"), 0);
  EXPECT_EQ(parse("FILE f b.dat"), -1);
  EXPECT_EQ(take_error(), "there already exists a file named 'f'");
}

TEST_F(FilesTest, PercentDTemplateBecomesAGeneralNumber) {
  ASSERT_EQ(parse("OUTPUT_FILE f " + path("a%d.txt") + " 1"), 0) << take_errors();
  ASSERT_EQ(run_instructions(), 0) << take_errors();
  file_t *file = zorvan_get_file_ptr("f");
  EXPECT_EQ(file->path, path("a1.txt"));
  EXPECT_TRUE(std::filesystem::exists(path("a1.txt")));
}

TEST_F(FilesTest, FileInstructionReopensOnlyWhenThePathChanges) {
  var_t *t = zorvan.special_vars.t;
  ASSERT_EQ(parse("OUTPUT_FILE f " + path("out-%g.dat") + " t"), 0) << take_errors();
  file_t *file = zorvan_get_file_ptr("f");

  ASSERT_EQ(run_instructions(), 0) << take_errors();
  std::fputs("first\n", file->pointer);
  FILE *first_stream = file->pointer;
  ASSERT_EQ(run_instructions(), 0);
  EXPECT_EQ(file->pointer, first_stream);  // same path: same stream, nothing truncated
  std::fputs("second\n", file->pointer);

  set(t, 0.0625);
  ASSERT_EQ(run_instructions(), 0) << take_errors();
  EXPECT_EQ(file->path, path("out-0.0625.dat"));
  std::fputs("third\n", file->pointer);
  zorvan_instruction_close_file(file);
  EXPECT_EQ(file->pointer, nullptr);
  EXPECT_EQ(file->path, path("out-0.0625.dat"));  // the path stays recorded

  EXPECT_EQ(read_file(path("out-0.dat")), "first\nsecond\n");
  EXPECT_EQ(read_file(path("out-0.0625.dat")), "third\n");

  // Reopening in "w" mode starts the file anew.
  ASSERT_EQ(run_instructions(), 0);
  zorvan_instruction_close_file(file);
  EXPECT_EQ(read_file(path("out-0.0625.dat")), "");
}

TEST_F(FilesTest, OpeningFailures) {
  ASSERT_EQ(parse("FILE nomode x.dat"), 0);
  ASSERT_EQ(run_instructions(), 0);  // its FILE instruction leaves it alone
  file_t *nomode = zorvan_get_file_ptr("nomode");
  EXPECT_EQ(zorvan_instruction_open_file(nomode), -1);
  EXPECT_EQ(take_error(), "unknown open mode for file 'nomode' ('x.dat')");

  std::string missing = path("missing.dat");
  ASSERT_EQ(parse("INPUT_FILE in " + missing), 0);
  EXPECT_EQ(run_instructions(), -1);
  EXPECT_EQ(take_error(), "'No such file or directory' when opening file '" + missing + "' with mode 'r'");
  EXPECT_EQ(zorvan_get_file_ptr("in")->pointer, nullptr);

  ASSERT_EQ(parse("OUTPUT_FILE nine %g%g%g%g%g%g%g%g%g 1 2 3 4 5 6 7 8 9"), 0) << take_errors();
  EXPECT_EQ(zorvan_instruction_open_file(zorvan_get_file_ptr("nine")), -1);
  EXPECT_EQ(take_error(), "more than eight arguments for string");
}

TEST_F(FilesTest, RelativePathsFallBackToTheInputDirectory) {
  std::filesystem::create_directories(dir_ / "input" / "sub");
  std::ofstream(path("input/data.txt")) << "42\n";
  zorvan.main_input_dirname = path("input");

  // The working directory has neither data.txt nor sub/.
  FILE *found = zorvan_fopen("data.txt", "r");
  ASSERT_NE(found, nullptr);
  std::fclose(found);

  // Also for output: sub/ exists only beside the input.
  ASSERT_EQ(parse("OUTPUT_FILE out sub/vexa-files-test-out.txt"), 0);
  ASSERT_EQ(run_instructions(), 0) << take_errors();
  zorvan_instruction_close_file(zorvan_get_file_ptr("out"));
  EXPECT_TRUE(std::filesystem::exists(path("input/sub/vexa-files-test-out.txt")));

  // An absolute path means that path only.
  EXPECT_EQ(zorvan_fopen(path("nowhere/data.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(zorvan_fopen("/data.txt", "r"), nullptr);
}

TEST_F(FilesTest, StandardStreamsAreNeverClosedNorReplaced) {
  ASSERT_EQ(parse("CLOSE stdout"), 0);
  ASSERT_EQ(parse("CLOSE stderr"), 0);
  ASSERT_EQ(run_instructions(), 0);
  EXPECT_EQ(zorvan.file_stdout->pointer, stdout);
  EXPECT_EQ(zorvan.file_stderr->pointer, stderr);

  // Opening stdout again must not create a file named "stdout" here.
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  EXPECT_EQ(zorvan_instruction_open_file(zorvan.file_stdout), 0);
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stdout"));

  // The per-run reset closes only files of the input, and teardown keeps
  // the three streams usable for whoever writes after it.
  ASSERT_EQ(parse("OUTPUT_FILE f " + path("f.dat")), 0);
  ASSERT_EQ(run_instructions(), 0);
  ASSERT_NE(zorvan_get_file_ptr("f")->pointer, nullptr);
  zorvan_close_files_for_run();
  EXPECT_EQ(zorvan_get_file_ptr("f")->pointer, nullptr);
  EXPECT_EQ(zorvan.file_stdin->pointer, stdin);
  EXPECT_EQ(zorvan.file_stdout->pointer, stdout);

  zorvan_free_files();
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
  EXPECT_GE(std::fputs("", stderr), 0);
  EXPECT_EQ(zorvan.file_stdout, nullptr);
  EXPECT_EQ(zorvan.files.size(), 0u);
}

TEST_F(FilesTest, ParserHelpers) {
  file_t *file = nullptr;
  start_line("X stdin");
  ASSERT_EQ(zorvan_parser_file(&file), 0);
  EXPECT_EQ(file, zorvan.file_stdin);
  EXPECT_EQ(zorvan.debug_mode, 1);

  start_line("X out-%g.dat");
  ASSERT_EQ(zorvan_parser_file_path(&file, "w"), 0);
  EXPECT_EQ(file->name, "out-%g.dat");
  EXPECT_EQ(file->format, "out-%g.dat");
  EXPECT_EQ(file->n_format_args, 0);
  EXPECT_EQ(file->mode, "w");
  EXPECT_EQ(file->do_not_open, 0);

  // The same path twice, or the name of an existing file.
  start_line("X out-%g.dat");
  EXPECT_EQ(zorvan_parser_file_path(&file, "w"), -1);
  EXPECT_EQ(take_error(), "there already exists a file named 'out-%g.dat'");
  start_line("X stderr");
  EXPECT_EQ(zorvan_parser_file_path(&file, "w"), -1);
  EXPECT_EQ(take_error(), "there already exists a file named 'stderr'");
  start_line("X");
  EXPECT_EQ(zorvan_parser_file_path(&file, "w"), -1);
  EXPECT_EQ(take_error(), "expected string");
}

}  // namespace
