// Vectors and matrices: lazy sizes, DATA, subscripts with their rounding
// rules, fatal getters, re-pointing and VECTOR_SORT.
#include <gtest/gtest.h>

#include <gsl/gsl_vector.h>

#include <string>
#include <vector>

#include "language_fixture.h"
#include "zorvan_internal.h"

// Keeps a block that a test takes away from its vector reachable, for the
// leak checker of the sanitizer build.
gsl_block *vector_matrix_test_kept_block = nullptr;

namespace {

class VectorMatrixTest : public LanguageTest {
 protected:
  // Runs a VECTOR or MATRIX line (after its keyword) and expects success.
  void line_ok(const char *line) {
    // start_line hands back the keyword, which picks the parser, so a test can mix both kinds of
    // line. Anything but "VECTOR" goes to the matrix parser.
    std::string keyword = start_line(line);
    int result = keyword == "VECTOR" ? zorvan_parse_vector_line() : zorvan_parse_matrix_line();
    // The streamed part is evaluated only when the check fails, so messages left by a line that
    // succeeds stay in the list.
    EXPECT_EQ(result, 0) << line << ": " << take_errors();
  }
  std::string line_error(const char *line) {
    std::string keyword = start_line(line);
    int result = keyword == "VECTOR" ? zorvan_parse_vector_line() : zorvan_parse_matrix_line();
    EXPECT_EQ(result, -1) << line;
    return take_errors();
  }
  static std::vector<double> elements(vector_t *vector) {
    std::vector<double> values;
    // Initialisation must come before the loop, because a size given by an expression is not known
    // until then.
    EXPECT_EQ(zorvan_vector_init(vector), 0) << vector->name;
    for (int k = 0; k < vector->size; k++)
      values.push_back(zorvan_vector_get(vector, k));
    return values;
  }
  // Sizes are checked when storage is made: first use.
  static std::string init_error(vector_t *vector) {
    EXPECT_EQ(zorvan_vector_init(vector), -1) << vector->name;
    // A failed attempt has to leave the flag at 0, or later code would take the vector for ready
    // and use storage that was not made.
    EXPECT_EQ(vector->initialized, 0);
    return take_errors();
  }
  static std::string init_error(matrix_t *matrix) {
    EXPECT_EQ(zorvan_matrix_init(matrix), -1) << matrix->name;
    EXPECT_EQ(matrix->initialized, 0);
    return take_errors();
  }
};

TEST_F(VectorMatrixTest, VectorSizesAreMadeOnFirstUse) {
  // With n = 2.5 the sizes of e and f come to 0 and -1, and that of c to 2*2.5+1 = 6.
  var_t *n = define("n", 2.5);
  line_ok("VECTOR a SIZE 3 DATA 1 2");
  line_ok("VECTOR b SIZE n");
  line_ok("VECTOR c SIZE 2*n+1 DATA n n^2");
  line_ok("VECTOR d DATA 1 2 3");
  line_ok("VECTOR e SIZE n-2.5");
  line_ok("VECTOR f SIZE n-3.5");

  vector_t *a = zorvan_get_vector_ptr("a");
  EXPECT_EQ(a->initialized, 0);  // nothing is made at parse time
  // DATA may be shorter than SIZE; the elements without a value are 0.
  EXPECT_EQ(elements(a), (std::vector<double>{1, 2, 0}));

  // The size expression is read at first use, rounded half away from zero.
  *n->value = 2.5;
  vector_t *b = zorvan_get_vector_ptr("b");
  EXPECT_EQ(zorvan_vector_init(b), 0);
  // 2.5 becomes 3 here. Rounding ties to even, as vector subscripts do, would give 2.
  EXPECT_EQ(b->size, 3);
  vector_t *c = zorvan_get_vector_ptr("c");
  EXPECT_EQ(elements(c), (std::vector<double>{2.5, 6.25, 0, 0, 0, 0}));
  // Fixed from then on.
  *n->value = 10;
  EXPECT_EQ(zorvan_vector_init(b), 0);
  // n is now 10, but the second initialisation leaves the size alone, so the storage and pointers
  // to it keep matching.
  EXPECT_EQ(b->size, 3);

  EXPECT_EQ(init_error(zorvan_get_vector_ptr("d")), "vector 'd' has zero size");  // DATA does not size it
  *n->value = 2.5;
  // n must be back at 2.5 by now: with 10 the sizes would be 7.5 and 6.5, and neither vector would
  // fail.
  EXPECT_EQ(init_error(zorvan_get_vector_ptr("e")), "vector 'e' has zero size");
  EXPECT_EQ(init_error(zorvan_get_vector_ptr("f")), "vector 'f' has negative size -1");
}

TEST_F(VectorMatrixTest, VectorLineErrorsAndNames) {
  EXPECT_EQ(line_error("VECTOR v SIZE"), "expected expression");
  EXPECT_EQ(line_error("VECTOR v SIZE 1+"), "missing argument for operator '+'");
  EXPECT_EQ(line_error("VECTOR v FUNCTION_DATA"), "expected function name");
  // The function is looked up while the line is parsed, unlike the size, which waits for first
  // use. It must therefore be defined before the vector.
  EXPECT_EQ(line_error("VECTOR v FUNCTION_DATA g"), "unknown function 'g'");
  EXPECT_EQ(line_error("VECTOR v DATA 1 2*"), "missing argument for operator '*'");
  EXPECT_EQ(line_error("VECTOR sin SIZE 2"), "there already exists a built-in function named 'sin'");
  // With no token left the name is null, and the refusal is the one zorvan_check_name gives for a
  // null name.
  EXPECT_EQ(line_error("VECTOR"), "(name is null)");
  // The lines above fail at different points, some after the name was read, yet none leaves a v
  // behind. The next line relies on this to define it.
  EXPECT_EQ(zorvan_get_vector_ptr("v"), nullptr);  // nothing half-defined

  line_ok("VECTOR v size 2 FOO");  // keywords without case; other tokens ignored
  EXPECT_EQ(zorvan_vector_init(zorvan_get_vector_ptr("v")), 0);

  // Names given by other subsystems may hold blanks.
  vector_t *spaced = zorvan_define_vector("my vec", 2, nullptr, nullptr);
  ASSERT_NE(spaced, nullptr);
  // zorvan_check_name refuses a blank, but the definer replaces it with an underscore. Lookups
  // must use the stored spelling.
  EXPECT_EQ(spaced->name, "my_vec");
  EXPECT_EQ(zorvan_get_vector_ptr("my_vec"), spaced);
}

TEST_F(VectorMatrixTest, MatrixSizesAndData) {
  define("r", 1.5);
  line_ok("MATRIX m ROWS 2 COLS 3 DATA 1 2 3 4 5 6");
  // One value for a two by two matrix: 1.5 rows round to 2, and the three elements without data
  // are 0.
  line_ok("MATRIX p ROWS r cols r+0.5 DATA 7");
  line_ok("MATRIX q ROWS 2");
  line_ok("MATRIX s COLS 2");
  line_ok("MATRIX t ROWS -2 COLS 1");
  line_ok("MATRIX u ROWS 1 COLS 0-r");
  // A MATRIX line refuses a token it does not know, whereas a VECTOR line skips it.
  EXPECT_EQ(line_error("MATRIX w ROWS 2 FOO"), "unknown keyword 'FOO'");
  EXPECT_EQ(line_error("MATRIX w COLS"), "expected expression");
  EXPECT_EQ(zorvan_get_matrix_ptr("w"), nullptr);

  matrix_t *m = zorvan_get_matrix_ptr("m");
  EXPECT_EQ(m->initialized, 0);
  // The weights keep the four elements apart in one sum, 6431. It comes out right only if DATA
  // fills the matrix row by row, with 4 as the first element of row 2.
  EXPECT_EQ(eval("m(1,1)+10*m(1,3)+100*m(2,1)+1000*m(2,3)"), 1 + 30 + 400 + 6000);

  matrix_t *p = zorvan_get_matrix_ptr("p");  // 1.5 -> 2 and 2 -> 2
  EXPECT_EQ(zorvan_matrix_init(p), 0);
  EXPECT_EQ(p->rows, 2);
  EXPECT_EQ(p->cols, 2);
  // The getters count from 0, while subscripts in expressions count from 1.
  EXPECT_EQ(zorvan_matrix_get(p, 0, 0), 7);
  EXPECT_EQ(zorvan_matrix_get(p, 1, 1), 0);

  // A size that was not given counts as zero and is reported at first use, not when the line is
  // parsed.
  EXPECT_EQ(init_error(zorvan_get_matrix_ptr("q")), "matrix 'q' has zero cols");
  EXPECT_EQ(init_error(zorvan_get_matrix_ptr("s")), "matrix 's' has zero rows");
  EXPECT_EQ(init_error(zorvan_get_matrix_ptr("t")), "matrix 't' has negative rows -2");
  // 0-1.5 is rounded away from zero to -2 before the sign is checked, so the message shows the
  // rounded size.
  EXPECT_EQ(init_error(zorvan_get_matrix_ptr("u")), "matrix 'u' has negative cols -2");

  // Definers that know both sizes get zeroed storage at once.
  matrix_t *known = zorvan_define_matrix("known", 2, nullptr, 2, nullptr, nullptr);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->initialized, 1);
  EXPECT_EQ(zorvan_matrix_get(known, 1, 1), 0);
}

// Reads round ties to even for vector subscripts and matrix rows, half away
// from zero for matrix columns.
TEST_F(VectorMatrixTest, SubscriptsWithRounding) {
  line_ok("VECTOR v SIZE 3 DATA 10 20 30");
  line_ok("MATRIX m ROWS 3 COLS 3 DATA 11 12 13 21 22 23 31 32 33");
  // 1.5 goes to 2 under both rounding rules, so the subscripts of 2.5 are the ones that tell them
  // apart: v(2.5) and m(2.5,1) use 2, m(1,2.5) uses column 3. In the nested row, v(1)/10+1 = 2
  // selects 20.
  const struct {
    const char *text;
    double expected;
  } cases[] = {
      {"v(1)", 10},       {"v(1.5)", 20},     {"v(2.5)", 20},     {"v(2.6)", 30},   {"v(0.5001)", 10},
      {"v(3)", 30},       {"m(1.5,1)", 21},   {"m(2.5,1)", 21},   {"m(1,1.5)", 12}, {"m(1,2.5)", 13},
      {"m(3,3)", 33},     {"v(v(1)/10+1)", 20},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.text), c.expected) << c.text;

  vector_t *v = zorvan_get_vector_ptr("v");
  matrix_t *m = zorvan_get_matrix_ptr("m");
  // Copies never written read as zero, and cost nothing until then.
  EXPECT_EQ(v->initial_static, nullptr);
  EXPECT_EQ(m->initial_transient, nullptr);
  EXPECT_EQ(eval("v_init(1)+v_0(2)+m_init(1,2)+m_0(2,2)"), 0);
  // The copies are null until this call, so it must come before the direct gsl writes below.
  ASSERT_EQ(zorvan_vector_init_copies(v), 0);
  ASSERT_EQ(zorvan_matrix_init_copies(m), 0);
  // Each copy gets a value of its own, so a mix-up between _init and _0, or between vector and
  // matrix, would show. Index 0 here is subscript 1 in an expression.
  gsl_vector_set(v->initial_static, 0, -1);
  gsl_vector_set(v->initial_transient, 0, -2);
  gsl_matrix_set(m->initial_static, 0, 1, -3);
  gsl_matrix_set(m->initial_transient, 0, 1, -4);
  EXPECT_EQ(eval("v_init(1)"), -1);
  EXPECT_EQ(eval("v_0(1)"), -2);
  EXPECT_EQ(eval("m_init(1,2)"), -3);
  EXPECT_EQ(eval("m_0(1,2)"), -4);
  // The current values, 10 and 12, are untouched by the writes to the copies.
  EXPECT_EQ(eval("v(1)+m(1,2)"), 22);
}

TEST_F(VectorMatrixTest, SubscriptsOutOfRangeAreFatal) {
  line_ok("VECTOR v SIZE 3");
  line_ok("MATRIX m ROWS 2 COLS 2");
  // The texts are matched as regular expressions, hence the escaped plus sign. The subscript in a
  // message is the rounded one: m(1,2.5) complains about column 3.
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"v(0)", "subindex 0 out of range for vector v"},
      {"v(4)", "subindex 4 out of range for vector v"},
      {"v(0.5)", "subindex 0 out of range for vector v"},  // ties to even
      {"v(1e10)", "subindex 1e\\+10 out of range for vector v"},
      {"m(3,1)", "row subindex 3 out of range for matrix m"},
      {"m(1,0)", "column subindex 0 out of range for matrix m"},
      {"m(1,2.5)", "column subindex 3 out of range for matrix m"},  // away from zero
  };
  // The expression runs in a child process, so its exit ends neither this test nor the rows that
  // follow.
  for (const auto &c : cases)
    EXPECT_EXIT(eval(c.text), testing::ExitedWithCode(255), std::string("error: ") + c.message) << c.text;
}

// A failed initialisation never yields a value that looks like data.
TEST_F(VectorMatrixTest, FailedInitialisationIsFatal) {
  line_ok("VECTOR v DATA 1");
  line_ok("MATRIX m ROWS 2");
  vector_t *v = zorvan_get_vector_ptr("v");
  matrix_t *m = zorvan_get_matrix_ptr("m");
  // The message has two parts: which object failed to initialise, and the reason, worded as in a
  // plain initialisation error.
  const char *vector_failed = "error: initialization of vector v failed vector 'v' has zero size";
  const char *matrix_failed = "error: initialization of matrix m failed matrix 'm' has zero cols";
  EXPECT_EXIT(eval("v(1)"), testing::ExitedWithCode(255), vector_failed);
  EXPECT_EXIT(eval("m(1,1)"), testing::ExitedWithCode(255), matrix_failed);
  // The getters return a plain double and have no way to signal failure, so those for the value
  // and for both copies end the program in the same way.
  EXPECT_EXIT(zorvan_vector_get(v, 0), testing::ExitedWithCode(255), vector_failed);
  EXPECT_EXIT(zorvan_vector_get_initial_static(v, 0), testing::ExitedWithCode(255), vector_failed);
  EXPECT_EXIT(zorvan_vector_get_initial_transient(v, 0), testing::ExitedWithCode(255), vector_failed);
  EXPECT_EXIT(zorvan_matrix_get(m, 0, 0), testing::ExitedWithCode(255), matrix_failed);
  EXPECT_EXIT(zorvan_matrix_get_initial_static(m, 0, 0), testing::ExitedWithCode(255), matrix_failed);
  EXPECT_EXIT(zorvan_matrix_get_initial_transient(m, 0, 0), testing::ExitedWithCode(255), matrix_failed);

  // The setter reports instead, and initialises on demand when it can.
  EXPECT_EQ(zorvan_vector_set(v, 0, 1), -1);
  EXPECT_EQ(take_errors(), "vector 'v' has zero size");
  line_ok("VECTOR w SIZE 2");
  vector_t *w = zorvan_get_vector_ptr("w");
  // No initialisation comes before this call: the setter makes the storage itself, and index 1 is
  // then read as w(2).
  EXPECT_EQ(zorvan_vector_set(w, 1, 5), 0);
  EXPECT_EQ(eval("w(2)"), 5);
}

TEST_F(VectorMatrixTest, RepointedVectorSharesForeignStorage) {
  line_ok("VECTOR v SIZE 3 DATA 1 2 3");
  vector_t *v = zorvan_get_vector_ptr("v");
  ASSERT_EQ(zorvan_vector_init(v), 0);
  double first[3] = {0, 0, 0};
  double second[3] = {7, 8, 9};
  // The last argument of 1 carries the three elements over before the vector switches to the new
  // array.
  EXPECT_EQ(zorvan_realloc_vector_ptr(v, first, 1), 0);
  EXPECT_EQ(first[2], 3);  // copied
  // From here on the array is the vector's storage, so a set shows in the caller's array, and -1+3
  // gives the 2 read below.
  ASSERT_EQ(zorvan_vector_set(v, 0, -1), 0);
  EXPECT_EQ(first[0], -1);
  EXPECT_EQ(eval("v(1)+v(3)"), 2);
  EXPECT_EQ(zorvan_realloc_vector_ptr(v, second, 0), 0);
  // 7+9 = 16 comes from the second array as it was filled; a copy would have given 2 again.
  EXPECT_EQ(eval("v(1)+v(3)"), 16);
  EXPECT_EQ(v->reallocated, 1);
  // Teardown frees the view and the copies but neither array: a double
  // free or a leak shows in the sanitizer build.
}

TEST_F(VectorMatrixTest, RepointingForeignStorageIsFatal) {
  line_ok("VECTOR v SIZE 2");
  vector_t *v = zorvan_get_vector_ptr("v");
  ASSERT_EQ(zorvan_vector_init(v), 0);
  double storage[2] = {0, 0};
  // A vector whose storage belongs to someone else must not be re-pointed. The block is parked in
  // the global first, since clearing the owner flag means that the vector will no longer free it.
  EXPECT_EXIT(
      {
        vector_matrix_test_kept_block = v->value->block;
        v->value->owner = 0;
        zorvan_realloc_vector_ptr(v, storage, 0);
      },
      testing::ExitedWithCode(255), "error: vector 'v' cannot be realloced: not the data owner");
  // The changes above were made in a child process, so here the vector still owns its data. That
  // is why this block gets as far as the stride check.
  EXPECT_EXIT(
      {
        v->value->stride = 2;
        zorvan_realloc_vector_ptr(v, storage, 0);
      },
      testing::ExitedWithCode(255), "error: vector 'v' cannot be realloced: stride not equal to 1");
}

// A FUNCTION_DATA vector shows the function's data and writes through to it.
TEST_F(VectorMatrixTest, FunctionDataVectorsShareTheFunctionData) {
  function_t *f = zorvan_define_function("f", 1);
  ASSERT_NE(f, nullptr);
  // Stand-in for an initialised point-wise function with three values.
  double data[3] = {1.5, 2.5, 3.5};
  // Set by hand, these fields are what the vectors draw on: the flag, the length and the address
  // of the values.
  f->initialized = 1;
  f->data_size = 3;
  f->data_value = data;
  line_ok("VECTOR v FUNCTION_DATA f");
  line_ok("VECTOR w SIZE 3 FUNCTION_DATA f");
  line_ok("VECTOR bad SIZE 2 FUNCTION_DATA f");
  // v was given no SIZE and takes its length of 3 from the function: 1.5+3.5 = 5.
  EXPECT_EQ(eval("v(1)+v(3)"), 5);
  EXPECT_EQ(zorvan_vector_set(zorvan_get_vector_ptr("w"), 0, 10), 0);
  EXPECT_EQ(data[0], 10);
  // The 10 was written through w, so v, w and the array must all be the same memory.
  EXPECT_EQ(eval("v(1)"), 10);
  // An explicit SIZE has to agree with the function's length. The line itself is accepted, and the
  // mismatch is refused at initialisation.
  EXPECT_EQ(init_error(zorvan_get_vector_ptr("bad")), "vector 'bad' has size mismatch, SIZE = 2 and FUNCTION = 3");
}

class VectorSortTest : public VectorMatrixTest {
 protected:
  // Parsing just fills the sort record; nothing moves until the instruction is run on it. The
  // result is passed on unchecked, because some tests expect a failure.
  int sort_line(const char *line, vector_sort_t *sort) {
    start_line(line);
    return zorvan_parse_vector_sort_line(sort);
  }
};

TEST_F(VectorSortTest, SortsAndPermutesAlong) {
  line_ok("VECTOR v SIZE 3 DATA 2 3 1");
  line_ok("VECTOR w SIZE 3 DATA 20 30 10");
  vector_t *v = zorvan_get_vector_ptr("v");
  vector_t *w = zorvan_get_vector_ptr("w");

  vector_sort_t sort;
  ASSERT_EQ(sort_line("VECTOR_SORT v w DESCENDING_ORDER", &sort), 0);
  EXPECT_EQ(sort.v1, v);
  EXPECT_EQ(sort.v2, w);
  EXPECT_EQ(sort.descending, 1);
  EXPECT_EQ(zorvan_instruction_vector_sort(&sort), 0);
  EXPECT_EQ(elements(v), (std::vector<double>{3, 2, 1}));
  // w follows the permutation of v, so the pairs stay together: 3 with 30, 2 with 20, 1 with 10.
  EXPECT_EQ(elements(w), (std::vector<double>{30, 20, 10}));
  // Only the values move, not the copies.
  EXPECT_EQ(zorvan_vector_get_initial_static(v, 0), 0);

  vector_sort_t ascending;
  // When both orders appear, the later one wins. Keywords match in any case and may stand on
  // either side of the second vector.
  ASSERT_EQ(sort_line("VECTOR_SORT v descending_order w ASCENDING_ORDER", &ascending), 0);
  EXPECT_EQ(ascending.descending, 0);
  EXPECT_EQ(zorvan_instruction_vector_sort(&ascending), 0);
  EXPECT_EQ(elements(v), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(elements(w), (std::vector<double>{10, 20, 30}));
}

TEST_F(VectorSortTest, SecondVectorLengths) {
  line_ok("VECTOR v SIZE 3 DATA 3 1 2");
  line_ok("VECTOR shorter SIZE 2 DATA 30 10");
  line_ok("VECTOR longer SIZE 4 DATA 30 10 20 99");
  vector_t *v = zorvan_get_vector_ptr("v");

  vector_sort_t refused;
  // The line is accepted although the lengths do not fit; they are compared when the instruction
  // runs.
  ASSERT_EQ(sort_line("VECTOR_SORT v shorter", &refused), 0);
  EXPECT_EQ(zorvan_instruction_vector_sort(&refused), -1);
  EXPECT_EQ(take_errors(), "cannot sort vector 'v' along 'shorter': it has 3 elements and 'shorter' only 2");
  // The length check must come before any element moves, so that a refused sort does not leave v
  // half ordered.
  EXPECT_EQ(elements(v), (std::vector<double>{3, 1, 2}));  // untouched

  vector_sort_t along_longer;
  ASSERT_EQ(sort_line("VECTOR_SORT v longer DESCENDING_ORDER", &along_longer), 0);
  EXPECT_EQ(zorvan_instruction_vector_sort(&along_longer), 0);
  EXPECT_EQ(elements(v), (std::vector<double>{3, 2, 1}));
  // A longer second vector is allowed: the first three elements follow v, and 99, which has no
  // partner, stays where it is.
  EXPECT_EQ(elements(zorvan_get_vector_ptr("longer")), (std::vector<double>{30, 20, 10, 99}));

  line_ok("VECTOR empty DATA 1");
  vector_sort_t failing;
  ASSERT_EQ(sort_line("VECTOR_SORT empty", &failing), 0);
  // Unlike the getters, the instruction returns -1 when a vector cannot be initialised, so the
  // caller can still report the error.
  EXPECT_EQ(zorvan_instruction_vector_sort(&failing), -1);
  EXPECT_EQ(take_errors(), "initialization of vector empty failed vector 'empty' has zero size");
}

TEST_F(VectorSortTest, LineErrors) {
  line_ok("VECTOR v SIZE 1");
  // The first name must be a vector, so q is reported as an undefined one. After it a token may be
  // a keyword or the second vector, and the message for FOO names both.
  const struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"VECTOR_SORT", "expected vector name"},
      {"VECTOR_SORT q", "undefined vector identifier 'q'"},
      {"VECTOR_SORT v FOO", "unknown keyword or vector identifier 'FOO'"},
  };
  for (const auto &c : cases) {
    vector_sort_t sort;
    EXPECT_EQ(sort_line(c.line, &sort), -1) << c.line;
    EXPECT_EQ(take_errors(), c.message) << c.line;
  }
}

}  // namespace
