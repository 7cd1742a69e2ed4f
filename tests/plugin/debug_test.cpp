// The debug report: SNG pictures of small matrices worked out by hand, the
// dense text forms, every dump format of a static and a modal problem (the
// binary ones read back with PETSc's own loader and compared with the
// matrices and vectors the step assembled), the report's sections in a
// static, a modal and a three-step transient run of the built program,
// the input transcribed byte for byte (also from standard input), and the
// refusals.
#include "plugin_test_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. run_vexa copies the list from here to build the
// environment of the child process.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is on disk, which the exact comparisons of reports and
// transcriptions rely on. A file that cannot be opened gives an empty string instead of an error,
// so a missing dump shows up as a failed comparison in the caller.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The stream is flushed and closed when it goes out of scope at
// the return, so a child process started afterwards reads the complete text.
void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh directory of this test's own under TMPDIR, removed with it.
class scratch_directory {
 public:
  // mkdtemp writes the generated name over the six X in place, hence the writable buffer of a
  // std::string. An unset TMPDIR and an empty one both fall back to /tmp. When no directory can be
  // made path_ stays empty.
  scratch_directory() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vexa-debug-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~scratch_directory() {
    // The overload that takes an error code does not report failures by throwing, which matters in
    // a destructor that may run while a failed test is being unwound.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  // Gives a plain string rather than an fs::path because callers go on to append suffixes with +,
  // as in report + "-K.bin".
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Newlines are dropped and a final one adds no empty line: "Ke0\neK0\n" gives two lines. Blank
// lines in the middle are kept, so indexes into the result match the line positions in the file.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A sequential AIJ matrix with the given dense rows (zeros not stored).
void dense_matrix(owned_mat &A, const std::vector<std::vector<double>> &rows) {
  // An empty list of rows gives a 0 by 0 matrix. Otherwise the first row sets the number of
  // columns, and every other row must have at least as many entries because the loop below indexes
  // up to n.
  const auto m = static_cast<PetscInt>(rows.size()), n = static_cast<PetscInt>(rows.empty() ? 0 : rows[0].size());
  // Room for n entries is reserved in each row, the most a row can hold, so no insertion below has
  // to grow the storage.
  EXPECT_EQ(MatCreateSeqAIJ(PETSC_COMM_SELF, m, n, n, nullptr, A.out()), 0);
  for (PetscInt i = 0; i < m; i++)
    for (PetscInt j = 0; j < n; j++)
      if (rows[i][j] != 0) {
        // NaN compares unequal to zero and is therefore stored like any other entry. The dense
        // text test depends on this to see both "nan" and a "#" at that position.
        EXPECT_EQ(MatSetValue(A.get(), i, j, rows[i][j], INSERT_VALUES), 0);
      }
  // PETSc accepts no reading of the matrix until the inserted values have been assembled, so both
  // calls come before the matrix is handed to a test.
  EXPECT_EQ(MatAssemblyBegin(A.get(), MAT_FINAL_ASSEMBLY), 0);
  EXPECT_EQ(MatAssemblyEnd(A.get(), MAT_FINAL_ASSEMBLY), 0);
}

// Fixture for the tests that call the plugin inside the test process. read() parses a small
// problem and prepares it, the test then calls the step and debug routines by hand with the
// arguments found in the instruction list, and the results are read back from files in scratch.
// picture() and pixels() serve the tests of mat2sng alone, which need no problem at all.
class Debug : public PluginTest {
 protected:
  // Tests that go through several problems call reset() and then this again for each one, so it
  // has to leave the same starting state every time: in the static phase, at static step 1, with
  // no transient step taken.
  void SetUp() override {
    PluginTest::SetUp();
    // The run loop's counters the report reads (the framework's own
    // definitions are made once per process, before the first test).
    define_special_counters({{"in_static", &zorvan_special_vars_t::in_static, 1},
                             {"step_static", &zorvan_special_vars_t::step_static, 1},
                             {"step_transient", &zorvan_special_vars_t::step_transient, 0},
                             {"t", &zorvan_special_vars_t::t, 0},
                             {"dt", &zorvan_special_vars_t::dt, 1.0 / 16},
                             {"end_time", &zorvan_special_vars_t::end_time, 0},
                             {"static_steps", &zorvan_special_vars_t::static_steps, 1},
                             {"done_transient", &zorvan_special_vars_t::done_transient, 0}});
  }

  // mat2sng of A into a file, and the file's text.
  std::string picture(Mat A, int size, int stride, int structure, int *result = nullptr) {
    // Every picture of a test goes to this one path, which is why the text is read and returned
    // before the next call can overwrite it.
    const std::string path = scratch / "picture.sng";
    owned_viewer viewer;
    EXPECT_EQ(PetscViewerASCIIOpen(PETSC_COMM_WORLD, path.c_str(), viewer.out()), 0);
    // With a null result the conversion has to succeed and a failure is reported here with the
    // plugin's message. The refusal tests pass a pointer instead and judge the code themselves.
    int code = mat2sng(A, size, stride, structure, viewer.get());
    if (result != nullptr)
      *result = code;
    else
      EXPECT_EQ(code, 0) << errors();
    // Destroying the viewer flushes and closes the file. Read before this, the text could be cut
    // short or empty.
    viewer.reset();
    return read_file(path);
  }

  // The rows of pixels of a picture, and its declared width and height.
  static std::vector<std::string> pixels(const std::string &text, int *width, int *height) {
    std::vector<std::string> rows;
    // The order of the tests in the loop keeps both delimiters out of the result: a closing brace
    // switches collecting off before the line would be added, and the "pixels base64" line
    // switches it on only after that point. The braces that close other chunks find it already
    // off.
    bool inside = false;
    for (const std::string &line : lines_of(text)) {
      // sscanf leaves the target untouched on a line that does not match, so the values found
      // earlier survive the rest of the file. They also survive from an earlier call if a picture
      // declares no size.
      std::sscanf(line.c_str(), "  width: %d;", width);
      std::sscanf(line.c_str(), "  height: %d;", height);
      if (line == "}")
        inside = false;
      if (inside)
        rows.push_back(line);
      if (line == "  pixels base64")
        inside = true;
    }
    return rows;
  }

  // The two-hexahedra fixture up to the step and a VEXA_DEBUG line, parsed
  // and set up for a run; returns the step's record.
  void *read(const std::string &problem, const std::string &debug_line) {
    // The lines are parsed in the order an input file would have them. Null stands for any failure
    // on the way, so callers assert on the pointer and print errors() to see which line or
    // initialisation was refused.
    const std::string mesh = std::string(VEXA_TEST_DATA_DIR) + "/e2e/meshes/two_hexahedra.msh";
    const std::string lines[] = {"MESH FILE_PATH " + mesh, "VEXA_PROBLEM " + problem, "PHYSICAL_GROUP left BC fixed",
                                 "VEXA_STEP", debug_line};
    for (const std::string &line : lines)
      if (parse(line) != 0)
        return nullptr;
    const struct {
      const char *name;
      double value;
    } values[] = {{"E", 1000}, {"nu", 0.3}, {"rho", 1}, {"fx", 1}};
    // The material data and the load are set before the initialisation below, in place of the
    // assignments an input file would contain.
    for (const auto &v : values)
      *zorvan_define_variable(v.name)->value = v.value;
    // The second initialisation runs only if the first succeeded, so the message left behind
    // belongs to the first failure.
    if (plugin_init_after_parser() != 0 || plugin_init_before_run() != 0)
      return nullptr;
    return instruction_argument(&vexa_instruction_step);
  }

  // Returns the argument of the first instruction with this routine, or null if there is none.
  // With one VEXA_STEP and one VEXA_DEBUG in the input, the routine alone identifies the record,
  // and a test can call the two in order without the framework's run loop.
  static void *instruction_argument(int (*routine)(void *)) {
    for (const auto &node : zorvan.instruction_nodes)
      if (node->routine == routine)
        return node->argument;
    return nullptr;
  }

  // Lives as long as the test object. Loops that call reset() and SetUp() keep the same directory,
  // so each case needs its own file names.
  scratch_directory scratch;
};

// ---------------------------------------------------------------------------
// SNG pictures
// ---------------------------------------------------------------------------

TEST_F(Debug, PictureOfTheTwoByTwoStiffness) {
  owned_mat A;
  dense_matrix(A, {{1, -1}, {-1, 1}});
  const std::string text = picture(A.get(), 640, 0, 0);
  int width = 0, height = 0;
  // One entry a pixel plus an empty last row and column; |sum| / v_max = 1
  // is level 10, capped at 9: full red (index 20, "K") and full blue (40, "e").
  EXPECT_EQ(pixels(text, &width, &height), (std::vector<std::string>{"Ke0", "eK0", "000"}));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 3);
  // The palette: white, 20 reds, 20 blues, the last of each pure.
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_EQ(lines[0], "#SNG: PETSc matrix");
  std::size_t plte = 0;
  while (plte < lines.size() && lines[plte] != "PLTE: {")
    plte++;
  // Colour i stands on line plte + 1 + i: white at plte + 1, the pure red of index 20 at plte + 21
  // and the pure blue of index 40 at plte + 41, with the closing brace after it. This check makes
  // all of those indexes valid before they are used.
  ASSERT_LT(plte + 42, lines.size());
  EXPECT_EQ(lines[plte + 1], "  (255, 255, 255)");
  EXPECT_EQ(lines[plte + 2], "  (255, 242, 242)");  // (1 - 1/20) 255 = 242.25
  EXPECT_EQ(lines[plte + 21], "  (255, 0, 0)");
  EXPECT_EQ(lines[plte + 41], "  (0, 0, 255)");
  EXPECT_EQ(lines[plte + 42], "}");
  // The structure flag gives the same colours for this matrix.
  EXPECT_EQ(pixels(picture(A.get(), 640, 0, 1), &width, &height), (std::vector<std::string>{"Ke0", "eK0", "000"}));
}

TEST_F(Debug, PictureLevelsSizesAndStrides) {
  // Levels 10 |sum| / v_max: 1 -> 9 (capped) "K", 0.5 -> 5 "G", 0.25 -> 2
  // "D"; -0.5 -> 31 + 5 = 36, "a".
  owned_mat levels;
  // Levels are cut, not rounded: 0.25 gives 2.5 and so 2. Positive sums start at index 11, so 11 +
  // 5 = 16 is "G" and 11 + 2 = 13 is "D", counting on from "A" as 10. Negative sums start at 31.
  dense_matrix(levels, {{1, 0.5}, {0.25, -0.5}});
  int width = 0, height = 0;
  EXPECT_EQ(pixels(picture(levels.get(), 640, 0, 0), &width, &height),
            (std::vector<std::string>{"KG0", "Da0", "000"}));

  std::vector<std::vector<double>> rows(10, std::vector<double>(10, 0.0));
  for (int i = 0; i < 10; i++)
    rows[i][i] = 1;
  owned_mat ten;
  dense_matrix(ten, rows);
  struct size_case {
    int size, stride, width, height;
  };
  // size s: bin n/s + 1; size 0: the stride, else one entry a pixel.
  const size_case cases[] = {{640, 0, 11, 11}, {4, 0, 4, 4}, {0, 0, 11, 11}, {0, 5, 3, 3}, {4, 5, 4, 4}, {1, 0, 1, 1}};
  // All divisions are of integers with n = 10. Size 640 gives bins of 10/640 + 1 = 1 and a width
  // of 10/1 + 1 = 11. Size 4 gives bins of 10/4 + 1 = 3 and a width of 10/3 + 1 = 4. Size 1 gives
  // a bin of 11 and a width of 1. Stride 5 gives 10/5 + 1 = 3, but with size 4 beside it the size
  // decides and the width is 4 again.
  for (const size_case &c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " stride " + std::to_string(c.stride));
    const std::vector<std::string> p = pixels(picture(ten.get(), c.size, c.stride, 0), &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    ASSERT_EQ(static_cast<int>(p.size()), c.height);
    for (const std::string &row : p)
      EXPECT_EQ(static_cast<int>(row.size()), c.width);
  }
  // Bins of 3 (size 4): the first bin holds three ones of the diagonal.
  EXPECT_EQ(pixels(picture(ten.get(), 4, 0, 0), &width, &height)[0], "K000");
}

TEST_F(Debug, PictureOfZeroOrNegativeMatricesAndRefusedSizes) {
  int width = 0, height = 0;
  owned_mat zero;
  // dense_matrix skips zeros, so this matrix has a size but no stored entry. With no largest value
  // to scale by, each pixel must still come out white.
  dense_matrix(zero, {{0, 0}, {0, 0}});
  EXPECT_EQ(pixels(picture(zero.get(), 640, 0, 0), &width, &height), (std::vector<std::string>{"000", "000", "000"}));
  // No sum is ever positive: v_max stays 0 and every negative pixel is at
  // the top level.
  owned_mat negative;
  dense_matrix(negative, {{-2, 0}, {0, -1e-3}});
  EXPECT_EQ(pixels(picture(negative.get(), 640, 0, 0), &width, &height), (std::vector<std::string>{"e00", "0e0", "000"}));

  struct refusal {
    int size, stride;
    const char *message;
  };
  const refusal refusals[] = {
      {-1, 0, "MATRICES_SIZE should be at least 1 (or 0 for one pixel per entry) instead of '-1'"},
      {0, -3, "MATRICES_STRIDE should be at least 1 (or 0 for one pixel per entry) instead of '-3'"}};
  // The matrix itself is acceptable, so only the size or the stride can be the cause of the
  // refusal. The bad stride comes with size 0 because a positive size takes its place.
  for (const refusal &r : refusals) {
    int result = 0;
    picture(zero.get(), r.size, r.stride, 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errors(), r.message);
  }
  owned_mat dense;
  ASSERT_EQ(MatCreateSeqDense(PETSC_COMM_SELF, 2, 2, nullptr, dense.out()), 0);
  // Assembled like the others, so that its storage type is the one thing left to object to.
  ASSERT_EQ(MatAssemblyBegin(dense.get(), MAT_FINAL_ASSEMBLY), 0);
  ASSERT_EQ(MatAssemblyEnd(dense.get(), MAT_FINAL_ASSEMBLY), 0);
  int result = 0;
  picture(dense.get(), 640, 0, 0, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errors(), "mat2sng only works with seqaij matrices");
}

// ---------------------------------------------------------------------------
// Dense text forms
// ---------------------------------------------------------------------------

TEST_F(Debug, DenseTextOfVectorsAndMatrices) {
  owned_mat A;
  dense_matrix(A, {{1, 0}, {-2.5e-7, NAN}});
  owned_vec v;
  ASSERT_EQ(VecCreateSeq(PETSC_COMM_SELF, 3, v.out()), 0);
  const PetscInt index[] = {0, 1, 2};
  const double value[] = {12345, 0, -0.5};
  ASSERT_EQ(VecSetValues(v.get(), 3, index, value, INSERT_VALUES), 0);
  ASSERT_EQ(VecAssemblyBegin(v.get()), 0);
  ASSERT_EQ(VecAssemblyEnd(v.get()), 0);

  // The three writers have different signatures. Lambdas without captures convert to plain
  // function pointers, which lets one table hold them all, each taking the object it needs and
  // ignoring the other.
  struct dump_case {
    const char *name;
    int (*write)(PetscViewer viewer, Mat A, Vec v);
    const char *expected;
  };
  const dump_case cases[] = {
      {"vector", [](PetscViewer viewer, Mat, Vec v) { return vexa_print_petsc_vector(v, viewer); },
       " 1.2e+04 \n    0    \n-5.0e-01 \n"},
      {"matrix", [](PetscViewer viewer, Mat A, Vec) { return vexa_print_petsc_matrix(A, viewer); },
       " 1.0e+00     0    \n-2.5e-07  nan \n"},
      {"structure", [](PetscViewer viewer, Mat A, Vec) { return vexa_print_petsc_matrix_struct(A, viewer); },
       "# \n##\n"},
  };
  // A finite number takes nine characters, a sign or blank, two significant digits with exponent
  // and a trailing blank: 12345 becomes " 1.2e+04 ". A zero is a bare 0 centred in the same width.
  // The structure form has one character per entry and no separator.
  for (const dump_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch / c.name;
    owned_viewer viewer;
    ASSERT_EQ(PetscViewerASCIIOpen(PETSC_COMM_WORLD, path.c_str(), viewer.out()), 0);
    ASSERT_EQ(c.write(viewer.get(), A.get(), v.get()), 0) << errors();
    viewer.reset();
    EXPECT_EQ(read_file(path), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Dumps of a step, read back
// ---------------------------------------------------------------------------

// PETSc reads a compressed binary file by uncompressing it into the
// working directory under its name without ".gz", and reuses a file of that
// name if one is there: a copy left by an earlier run would be read in
// place of the dump. The copy goes before the read and after it.
class uncompressed_copy {
 public:
  // For "/tmp/x/mecha.md-K.gz" the copy to delete is "mecha.md-K" in the current directory. For a
  // path without ".gz" copy_ stays empty and both removals do nothing, so the loaders can use this
  // for plain files too.
  explicit uncompressed_copy(const std::string &path) {
    const fs::path name = fs::path(path).filename();
    if (name.extension() == ".gz")
      copy_ = fs::current_path() / name.stem();
    remove();
  }
  ~uncompressed_copy() { remove(); }

 private:
  void remove() {
    std::error_code ignored;
    if (!copy_.empty())
      fs::remove(copy_, ignored);
  }
  fs::path copy_;
};

// A matrix or vector as PETSc's loader reads it from a binary file.
struct loaded_matrix {
  owned_mat A;
  explicit loaded_matrix(const std::string &path) {
    // Declared before the viewer and so destroyed after it: the viewer has closed the file by the
    // time the uncompressed copy is deleted.
    uncompressed_copy copy(path);
    owned_viewer viewer;
    EXPECT_EQ(PetscViewerBinaryOpen(PETSC_COMM_WORLD, path.c_str(), FILE_MODE_READ, viewer.out()), 0) << path;
    EXPECT_EQ(MatCreate(PETSC_COMM_WORLD, A.out()), 0);
    // Only the type is set. The sizes are left open and MatLoad takes them from the file, so a
    // dump of the wrong size shows up later, in the comparison.
    EXPECT_EQ(MatSetType(A.get(), MATAIJ), 0);
    EXPECT_EQ(MatLoad(A.get(), viewer.get()), 0) << path;
  }
  Mat get() const { return A.get(); }
};

struct loaded_vector {
  owned_vec v;
  explicit loaded_vector(const std::string &path) {
    uncompressed_copy copy(path);
    owned_viewer viewer;
    EXPECT_EQ(PetscViewerBinaryOpen(PETSC_COMM_WORLD, path.c_str(), FILE_MODE_READ, viewer.out()), 0) << path;
    EXPECT_EQ(VecCreate(PETSC_COMM_WORLD, v.out()), 0);
    EXPECT_EQ(VecLoad(v.get(), viewer.get()), 0) << path;
  }
  Vec get() const { return v.get(); }
};

// The Frobenius norm of loaded - assembled, whatever their storage: a
// matrix stored by its upper triangle is taken whole.
double matrix_difference(Mat loaded, Mat assembled) {
  // The conversion makes a new matrix and leaves the assembled one as it was, which matters
  // because the same matrix is compared several times with different dumps.
  owned_mat general;
  EXPECT_EQ(MatConvert(assembled, MATAIJ, MAT_INITIAL_MATRIX, general.out()), 0);
  return difference(loaded, general.get());
}

double vector_difference(Vec loaded, Vec assembled) {
  owned_vec d;
  EXPECT_EQ(VecDuplicate(assembled, d.out()), 0);
  // Computes assembled - loaded. The sign is of no consequence since only the norm is used.
  EXPECT_EQ(VecWAXPY(d.get(), -1.0, loaded, assembled), 0);
  PetscReal norm = 0;
  EXPECT_EQ(VecNorm(d.get(), NORM_2, &norm), 0);
  return norm;
}

// Begins with a blank because it is joined directly to the report path. MATRICES_X is not in it,
// as it draws on a display and writes no dump file.
constexpr const char *every_dump =
    " MATRICES_ASCII MATRICES_ASCII_STRUCTURE MATRICES_PETSC_BINARY MATRICES_PETSC_COMPRESSED_BINARY"
    " MATRICES_PETSC_ASCII MATRICES_PETSC_OCTAVE MATRICES_PETSC_DENSE MATRICES_SNG MATRICES_SNG_STRUCT";

TEST_F(Debug, EveryDumpOfStaticAndModalStepsReadsBackAsTheAssembledObjects) {
  struct problem_case {
    const char *problem;
    std::vector<std::string> written, absent;
  };
  const problem_case problems[] = {
      {"mechanical",
       {"-K.txt", "-K-nobc.txt", "-b.txt", "-phi.txt", "-K.str", "-K.bin", "-K-nobc.bin", "-b.bin", "-phi.bin",
        "-K.gz", "-K-nobc.gz", "-b.gz", "-phi.gz", "-K.asc", "-K-nobc.asc", "-b.asc", "-phi.asc", "-K.m",
        "-K-nobc.m", "-b.m", "-phi.m", "-K.den", "-K_nobc.den", "-b.den", "-phi.den", "-K.sng", "-str-K.sng"},
       {"-M.txt", "-M.bin", "-K-nobc.den", "-K-nobc.str"}},
      {"modal N_MODES 3",
       {"-K.txt", "-K-nobc.txt", "-M.txt", "-K.str", "-M.str", "-K.bin", "-K-nobc.bin", "-M.bin", "-K.gz",
        "-K-nobc.gz", "-M.gz", "-K.asc", "-M.asc", "-K.m", "-M.m", "-K.den", "-K_nobc.den", "-M.den", "-K.sng",
        "-str-K.sng"},
       {"-b.txt", "-phi.txt", "-b.bin", "-phi.bin", "-b.gz", "-phi.gz", "-phi.m"}},
  };
  for (const problem_case &p : problems) {
    SCOPED_TRACE(p.problem);
    reset();
    SetUp();
    // Gives "mecha.md" and "modal.md". The two problems share the scratch directory, so the names
    // must differ, or a file from the first run could satisfy a check on the second. Cutting at
    // five characters also keeps out the blanks of "modal N_MODES 3", which a compressed dump
    // would refuse in its path.
    const std::string report = scratch / (std::string(p.problem).substr(0, 5) + ".md");
    void *step = read(p.problem, "VEXA_DEBUG FILE_PATH " + report + every_dump);
    ASSERT_NE(step, nullptr) << errors();
    // The step comes first because the debug instruction dumps the matrices and vectors that it
    // assembled. Closing the reports comes last, before anything is read.
    ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
    ASSERT_EQ(vexa_instruction_debug(instruction_argument(&vexa_instruction_debug)), 0) << errors();
    ASSERT_EQ(vexa_debug_close_reports(), 0) << errors();
    for (const std::string &suffix : p.written)
      EXPECT_TRUE(fs::exists(report + suffix)) << suffix;
    for (const std::string &suffix : p.absent)
      EXPECT_FALSE(fs::exists(report + suffix)) << suffix;
    // PETSc's binary files, plain and compressed, as PETSc reads them.
    for (const char *extension : {".bin", ".gz"}) {
      SCOPED_TRACE(extension);
      // The differences are compared with exactly 0. PETSc's binary format stores the full double,
      // so reading it back loses no digit and a tolerance would only hide an error.
      EXPECT_EQ(matrix_difference(loaded_matrix(report + "-K" + extension).get(), vexa.K.get()), 0);
      EXPECT_EQ(matrix_difference(loaded_matrix(report + "-K-nobc" + extension).get(), vexa.K_nobc.get()), 0);
      // A modal step assembles a mass matrix and has neither load nor solution vector to dump, a
      // static one the reverse. The lists of written and absent files above follow the same split.
      if (vexa.math_type == math_eigen) {
        EXPECT_EQ(matrix_difference(loaded_matrix(report + "-M" + extension).get(), vexa.M.get()), 0);
      } else {
        EXPECT_EQ(vector_difference(loaded_vector(report + "-b" + extension).get(), vexa.b.get()), 0);
        EXPECT_EQ(vector_difference(loaded_vector(report + "-phi" + extension).get(), vexa.phi.get()), 0);
      }
    }
    // K before the conditions is not K after them: the clamped rows differ.
    EXPECT_GT(matrix_difference(loaded_matrix(report + "-K-nobc.bin").get(), vexa.K.get()), 1);
    // The text forms: one line a row of all 36 unknowns, and MATLAB's.
    const std::vector<std::string> table = lines_of(read_file(report + "-K.txt"));
    ASSERT_EQ(table.size(), 36u);
    // Nine characters for each of the 36 entries, 324 in all, the cell width that the test of the
    // dense text forms fixes. The structure file below has one character per entry.
    EXPECT_EQ(table[0].size(), 36u * 9);
    EXPECT_EQ(lines_of(read_file(report + "-K.str"))[0].size(), 36u);
    // Asking rfind to start at position 0 tests whether the text begins with the given string
    // without searching the rest. The result is 0 for a match and npos otherwise.
    EXPECT_EQ(read_file(report + "-K.m").rfind("%Mat Object: K", 0), 0u);
    // The report lists each file with what it holds.
    const std::string text = read_file(report);
    EXPECT_NE(text.find("- `" + report + "-K.bin`: K as assembled, with the essential conditions imposed"),
              std::string::npos);
    EXPECT_NE(text.find("- `" + report + "-K-nobc.bin`: K as assembled, before the essential conditions"),
              std::string::npos);
  }
}

TEST_F(Debug, CompressedDumpsRefuseReportPathsTheShellWouldInterpret) {
  // Each name holds at least one character outside the permitted set: a semicolon and a blank, a
  // blank, a dollar sign, a quote.
  const std::string names[] = {"a;touch injected.md", "with blank.md", "dollar$HOME.md", "quote'.md"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    reset();
    SetUp();
    const std::string report = scratch / name;
    // The quotation marks make the parser take a path with blanks as one word, so the name gets
    // past the parser and is refused by the debug instruction itself.
    void *step = read("mechanical", "VEXA_DEBUG FILE_PATH \"" + report + "\" MATRICES_PETSC_COMPRESSED_BINARY");
    ASSERT_NE(step, nullptr) << errors();
    ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
    EXPECT_EQ(vexa_instruction_debug(instruction_argument(&vexa_instruction_debug)), -1);
    EXPECT_NE(errors().find("compressed matrix dumps need a report path of letters, digits and \"._-/\" only"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(report + "-K.gz"));
    // A relative path, so this looks in the test's working directory, where a command run by a
    // shell from this process would have left the file.
    EXPECT_FALSE(fs::exists("injected.md"));
    ASSERT_EQ(vexa_debug_close_reports(), 0) << errors();
  }
}

TEST_F(Debug, StaticStepReportInOrderAndTheXOutputSkippedWithoutDisplay) {
  const std::string report = scratch / "static.md";
  void *step = read("mechanical", "VEXA_DEBUG FILE_PATH " + report + " MATRICES_X");
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  const char *display = std::getenv("DISPLAY");
  // Copied before unsetenv, after which the pointer from getenv need no longer be valid.
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  const int result = vexa_instruction_debug(instruction_argument(&vexa_instruction_debug));
  // The variable is put back before the result is asserted, since a failed ASSERT leaves the test
  // at once and later tests in the process would run without a display.
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_EQ(result, 0) << errors();
  EXPECT_GT(*vexa.vars[var_memory_petsc]->value, 0);
  EXPECT_GT(*vexa.vars[var_flops_petsc]->value, 0);
  ASSERT_EQ(vexa_debug_close_reports(), 0) << errors();

  const std::string text = read_file(report);
  // getlogin() has no terminal to answer from in a batch run: the user
  // name of the process stands in.
  const char *login = getlogin();
  // Follows the same fallback as the report, so the expected header agrees whether or not there is
  // a terminal. The name is the second line of the file.
  const std::string user = login != nullptr ? login : getpwuid(geteuid())->pw_name;
  EXPECT_EQ(text.rfind("% vexa debugging and benchmarking output\n% " + user + "\n% ", 0), 0u);
  const char *const sections[] = {"# Vexa debugging and benchmarking output\n",
                                  "## Code invocation\n\n",
                                  "## Code version\n\n",
                                  "and linked against  \n",
                                  "\n\n## Static step 1\n\n",
                                  "\n\n### PETSc's KSPView output\n\n~~~~\nKSP Object",
                                  "### System resource usage\n\n\n",
                                  "time insumed to                        cpu [secs]         wall [secs]\n",
                                  "MATRICES_X: no display (DISPLAY is not set), the matrices are not drawn.\n",
                                  "## PETSc's LogView output\n\n~~~~\n",
                                  "\n\n*  *  *  *\n\nVexa "};
  // Each search starts where the previous section was found, so the loop checks the order as well
  // as the presence. It starts at the match and not after it, which lets two neighbouring patterns
  // share the blank lines between them.
  std::size_t at = 0;
  for (const char *section : sections) {
    SCOPED_TRACE(section);
    const std::size_t found = text.find(section, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  // The eigenvalue solver appears only in modal runs and the transcription only with
  // INCLUDE_INPUT, neither of which applies here.
  EXPECT_EQ(text.find("EPSView"), std::string::npos);
  EXPECT_EQ(text.find("Transcription"), std::string::npos);
}

TEST_F(Debug, WithoutAFileNothingIsWrittenButTheCountersAreFilled) {
  // Dumps take their names from the report's path. With no FILE_PATH there is none, and the
  // request for binary matrices must be accepted without effect.
  void *step = read("mechanical", "VEXA_DEBUG MATRICES_PETSC_BINARY");
  ASSERT_NE(step, nullptr) << errors();
  ASSERT_EQ(vexa_instruction_step(step), 0) << errors();
  ASSERT_EQ(vexa_instruction_debug(instruction_argument(&vexa_instruction_debug)), 0) << errors();
  EXPECT_GT(*vexa.vars[var_memory_petsc]->value, 0);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(Debug, ParseErrors) {
  struct parse_case {
    const char *line;
    const char *message;
  };
  const parse_case cases[] = {
      {"VEXA_DEBUG FILE_PATH x.md MATRICES_PICTURE", "unknown keyword 'MATRICES_PICTURE'"},
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse(c.line), -1);
    EXPECT_EQ(errors(), c.message);
  }
}

// ---------------------------------------------------------------------------
// Whole runs of the built program
// ---------------------------------------------------------------------------

struct run_result {
  // Stays -1 if the program cannot be started, and is set to -1 if a signal ends it, so a check
  // for status 0 fails in both cases.
  int status = -1;
  std::string out, err;
};

// Runs vexa in dir with the arguments, standard input from stdin_path (or
// /dev/null), no display and TMPDIR in dir.
run_result run_vexa(const std::string &dir, const std::vector<std::string> &arguments,
                    const std::string &stdin_path = "/dev/null") {
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; e++)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
      environment.emplace_back(*e);
  environment.push_back("TMPDIR=" + dir);
  // These hold pointers into the strings of environment and words. Both lists must be complete
  // before the first pointer is taken, because a growing vector may move its strings and leave the
  // pointers dangling.
  std::vector<char *> envp, argv;
  for (std::string &e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is also the path that is executed, with no search along PATH. It should be absolute,
  // since the child has changed to dir by the time it is looked up.
  std::vector<std::string> words = {VEXA_EXECUTABLE};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions take effect in the order they are added. The change of directory comes first, so
  // relative paths in the input and a relative stdin_path are resolved from dir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  run_result result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // Waiting here ensures that the child has finished writing both output files before they are
    // read.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out);
  result.err = read_file(err);
  // Removes the captured streams so that dir holds only the input and what the program wrote. A
  // file that was never created is not an error.
  fs::remove(out);
  fs::remove(err);
  return result;
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  // Advances by one character, so overlapping matches count too. A pattern beginning with "## "
  // also matches inside a "### " heading, so the text after the marks must tell them apart.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// What the report transcribes between the fences of its input section.
std::string transcription(const std::string &report) {
  const std::string start = "## Transcription of input file\n\n";
  std::size_t at = report.find(start);
  if (at == std::string::npos)
    return "(no transcription)";
  // Moves past the opening fence, four tildes and a newline, to the first byte of the input.
  at = report.find("~~~~\n", at) + 5;
  // The closing fence is searched together with the blank lines and the rule that follow it in the
  // report, so that tildes in the input itself do not end the text early.
  const std::size_t end = report.find("~~~~\n\n\n\n\n*  *  *  *", at);
  // The failures return a readable phrase rather than an empty string, so a failed comparison says
  // which fence was missing.
  return end == std::string::npos ? "(no end)" : report.substr(at, end - at);
}

// The full path goes into the input text because run_vexa starts the program in a scratch
// directory, where a relative mesh name would not be found.
std::string data(const std::string &name) { return std::string(VEXA_TEST_DATA_DIR) + "/e2e/meshes/" + name; }

TEST(DebugRun, ThreeTransientStepsKeepTheirSectionsInOneReport) {
  scratch_directory dir;
  const std::string input = "MESH FILE_PATH " + data("thermal_slab.msh") +
                            " DIMENSIONS 2\n"
                            "VEXA_PROBLEM thermal\n"
                            "k = 1\nrho = 1\ncp = 1\nend_time = 0.3\ndt = 0.1\nT_0(x,y) := 1\n"
                            "PHYSICAL_GROUP left BC T=0\nPHYSICAL_GROUP right BC T=0\n"
                            "VEXA_STEP\nVEXA_DEBUG FILE_PATH t.md INCLUDE_INPUT\n";
  write_file(dir / "t.vex", input);
  // Adaptive control could change the time step. Without it dt stays 0.1 and an end time of 0.3
  // gives exactly the three steps whose times the headings are checked for.
  const run_result run = run_vexa(dir.path(), {"t.vex", "--petsc", "ts_adapt_type=none"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report = read_file(dir / "t.md");
  EXPECT_EQ(count(report, "# Vexa debugging and benchmarking output\n"), 1);
  const char *const sections[] = {"## Static step 1\n", "## Transient step 1 (t = 0.1)\n",
                                  "## Transient step 2 (t = 0.2)\n", "## Transient step 3 (t = 0.3)\n",
                                  "## PETSc's LogView output\n", "## Transcription of input file\n"};
  std::size_t at = 0;
  for (const char *section : sections) {
    SCOPED_TRACE(section);
    const std::size_t found = report.find(section, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  // The integrator's linear solver is described at each transient step.
  EXPECT_EQ(count(report, "### PETSc's KSPView output"), 3);
  // One for the static step and one for each of the three transient steps. The static step
  // contributes no KSPView section, which is why that count is 3.
  EXPECT_EQ(count(report, "### System resource usage"), 4);
  EXPECT_EQ(count(report, "## PETSc's LogView output"), 1);
  EXPECT_EQ(transcription(report), input);
}

TEST(DebugRun, ModalRunListsEachPairWithTheSolversOwnErrors) {
  scratch_directory dir;
  const std::string input = "MESH FILE_PATH " + data("two_hexahedra.msh") +
                            "\n"
                            "VEXA_PROBLEM modal N_MODES 4\nE = 1000\nnu = 0.3\nrho = 1\n"
                            "PHYSICAL_GROUP left BC fixed\nVEXA_STEP\nVEXA_DEBUG FILE_PATH m.md\n"
                            "PRINT %.10e 1/(2*pi*f(1))^2 1/(2*pi*f(2))^2 1/(2*pi*f(3))^2 1/(2*pi*f(4))^2\n";
  write_file(dir / "m.vex", input);
  const run_result run = run_vexa(dir.path(), {"m.vex"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream printed(run.out);
  // The input prints 1/(2 pi f)^2 for each of the four modes, the form in which the report lists
  // its eigenvalues, so the two can be divided directly.
  std::vector<double> lambda(4);
  for (double &l : lambda)
    printed >> l;
  const std::string report = read_file(dir / "m.md");
  EXPECT_NE(report.find("### SLEPc's EPSView output\n\n~~~~\nEPS Object"), std::string::npos);
  EXPECT_EQ(report.find("KSPView"), std::string::npos);
  std::size_t at = report.find("### Eigenvalue problem result\n\n");
  ASSERT_NE(at, std::string::npos);
  const std::vector<std::string> lines = lines_of(report.substr(at));
  int pairs = 0;
  for (const std::string &line : lines) {
    int mode = 0;
    double value = 0, residual = -1, estimate = -1;
    // A line counts as a table row only if it begins with an integer and three numbers. Headings,
    // fences and the solver's description fail this and are skipped.
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &mode, &value, &residual, &estimate) != 4)
      continue;
    // Modes must be numbered from 1 without gaps, which also ties each row to the frequency of the
    // same position.
    ASSERT_EQ(mode, pairs + 1);
    // lambda = 1/omega^2 as the frequencies give it (printed to 10 digits).
    EXPECT_NEAR(value / lambda[pairs], 1, 1e-9);
    // SLEPc's residual norm and error estimate of a converged pair.
    EXPECT_TRUE(std::isfinite(residual) && residual >= 0 && residual < 1e-10) << line;
    EXPECT_TRUE(std::isfinite(estimate) && estimate >= 0 && estimate < 1e-8) << line;
    pairs++;
  }
  // Without this count a report with an empty table would pass, since every other check on the
  // values sits inside the loop.
  EXPECT_EQ(pairs, 4);
}

TEST(DebugRun, InputFromStandardInputIsTranscribedByteForByte) {
  scratch_directory dir;
  // Tabs, trailing blanks, percent signs and a line without a newline at
  // the end of the file.
  const std::string input = "# a comment with 100% of \"quotes\" and %d %s\n"
                            "a = 1\t\t# tab   \n\n"
                            "VEXA_DEBUG FILE_PATH " + dir.path() + "/in.md INCLUDE_INPUT\n"
                            "PRINT a";
  // The same file serves both cases, once named as an argument and once opened as standard input
  // with "-", so the two transcriptions are held to the same bytes.
  write_file(dir / "in.vex", input);
  struct source {
    const char *name;
    std::vector<std::string> arguments;
    std::string stdin_path;
    bool says_stdin;
  };
  const source sources[] = {{"file", {"in.vex"}, "/dev/null", false}, {"stdin", {"-"}, dir / "in.vex", true}};
  for (const source &s : sources) {
    SCOPED_TRACE(s.name);
    const run_result run = run_vexa(dir.path(), s.arguments, s.stdin_path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    const std::string report = read_file(dir / "in.md");
    // Only the leading part is compared. The input ends without a newline while the closing fence
    // starts a line of its own, so the text between the fences may be longer than the input.
    EXPECT_EQ(transcription(report).substr(0, input.size()), input);
    EXPECT_EQ(report.find("The input was read from standard input.") != std::string::npos, s.says_stdin);
    // A report without a step has no step's solver.
    EXPECT_EQ(report.find("KSPView"), std::string::npos);
  }
}

// With multi-freedom constraints eliminated, the solver works on a reduced
// system: the report says that K is the assembled matrix, not that one.
TEST(DebugRun, DumpsOfAConstrainedProblemSayWhichMatrixTheyHold) {
  scratch_directory dir;
  // The two implicit conditions tie u to v on the symmetry sides, u = -v on xsym and u = v on
  // ysym. They couple unknowns instead of prescribing values, and that is what makes the solver
  // work on a reduced system.
  const std::string input = "MESH FILE_PATH " + data("elasticity_annulus_rotated.msh") +
                            "\n"
                            "VEXA_PROBLEM PLANE_STRAIN\nE = 200e3\nnu = 0.3\n"
                            "PHYSICAL_GROUP xsym BC implicit=u+v\nPHYSICAL_GROUP ysym BC implicit=u-v\n"
                            "PHYSICAL_GROUP bore BC P=100\nVEXA_STEP\nVEXA_DEBUG FILE_PATH c.md MATRICES_PETSC_BINARY\n";
  write_file(dir / "c.vex", input);
  const run_result run = run_vexa(dir.path(), {"c.vex"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report = read_file(dir / "c.md");
  // The report names the dump as "c.md-K.bin", relative like the FILE_PATH it was given, while the
  // test has to look for the file under dir.
  EXPECT_NE(report.find("- `c.md-K.bin`: K as assembled; the essential conditions were imposed on the system reduced "
                        "by the multi-freedom constraints, which the solver worked on and which is not dumped"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "c.md-K.bin"));
}

}  // namespace
