// The block form of a scalar matrix multiplies exactly as the scalar one,
// and matrices whose pattern is not made of whole node blocks, or whose
// block size is one, get no block form.
#include "plugin_test_support.h"

#include "block_operator.h"

#include <cmath>

namespace {

class PluginBlockOperator : public PluginTest {};

// A scalar matrix of n_blocks x n_blocks blocks of size bs with the given
// block couplings, every entry distinct; a coupling listed with drop set
// leaves out one entry of its block (a pattern that is not whole blocks).
struct coupling {
  int row, column;
  bool drop = false;
};

Mat scalar_matrix(int bs, int n_blocks, const std::vector<coupling> &couplings) {
  const int n = bs * n_blocks;
  std::vector<PetscInt> row_lengths(n, 0);
  for (const coupling &c : couplings)
    for (int r = 0; r < bs; r++)
      row_lengths[c.row * bs + r] += bs;
  Mat A = nullptr;
  EXPECT_EQ(MatCreateSeqAIJ(PETSC_COMM_SELF, n, n, 0, row_lengths.data(), &A), 0);
  EXPECT_EQ(MatSetBlockSize(A, bs), 0);
  for (const coupling &c : couplings)
    for (int r = 0; r < bs; r++)
      for (int s = 0; s < bs; s++) {
        if (c.drop && r == bs - 1 && s == 0)
          continue;
        const PetscInt i = c.row * bs + r, j = c.column * bs + s;
        EXPECT_EQ(MatSetValue(A, i, j, 1.0 + i * 0.37 + j * 1.91 + r * s * 0.013, INSERT_VALUES), 0);
      }
  EXPECT_EQ(MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY), 0);
  EXPECT_EQ(MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY), 0);
  return A;
}

// The largest difference between A x and B x, for x with distinct entries,
// relative to the largest entry of A x.
double product_difference(Mat A, Mat B) {
  Vec x = nullptr, y = nullptr, z = nullptr;
  EXPECT_EQ(MatCreateVecs(A, &x, &y), 0);
  EXPECT_EQ(VecDuplicate(y, &z), 0);
  PetscInt n = 0;
  EXPECT_EQ(VecGetSize(x, &n), 0);
  for (PetscInt i = 0; i < n; i++)
    EXPECT_EQ(VecSetValue(x, i, std::sin(1.0 + i), INSERT_VALUES), 0);
  EXPECT_EQ(VecAssemblyBegin(x), 0);
  EXPECT_EQ(VecAssemblyEnd(x), 0);
  EXPECT_EQ(MatMult(A, x, y), 0);
  EXPECT_EQ(MatMult(B, x, z), 0);
  PetscReal largest = 0, difference = 0;
  EXPECT_EQ(VecNorm(y, NORM_INFINITY, &largest), 0);
  EXPECT_EQ(VecAXPY(z, -1.0, y), 0);
  EXPECT_EQ(VecNorm(z, NORM_INFINITY, &difference), 0);
  VecDestroy(&x);
  VecDestroy(&y);
  VecDestroy(&z);
  return difference / largest;
}

// Every entry of A equals B's, and the patterns are the same.
bool same_entries(Mat A, Mat B) {
  PetscBool equal = PETSC_FALSE;
  EXPECT_EQ(MatEqual(A, B, &equal), 0);
  return equal == PETSC_TRUE;
}

TEST_F(PluginBlockOperator, BlockFormMultipliesAsTheScalarMatrixAndGivesItBack) {
  // Blocks of 3 (a node's displacements) and of 6 (a coarse level's rigid
  // modes); rows with one, two and three blocks, one block row empty; a
  // matrix opened twice in turn.
  for (int bs : {3, 6}) {
    const std::vector<coupling> couplings = {{0, 0}, {0, 2}, {1, 1}, {1, 2}, {1, 3},
                                             {2, 0}, {2, 1}, {2, 2}, {3, 1}, {3, 3}};
    Mat A = scalar_matrix(bs, 4, couplings), original = scalar_matrix(bs, 4, couplings);
    for (int round = 0; round < 2; round++) {
      block_view view;
      ASSERT_EQ(view.open(A), 0) << errors();
      ASSERT_NE(view.blocks(), nullptr) << "bs " << bs;
      EXPECT_EQ(view.scalar(), A);
      EXPECT_LT(product_difference(original, view.blocks()), 1e-15) << "bs " << bs;
      EXPECT_EQ(view.close(), 0);
      EXPECT_EQ(view.blocks(), nullptr);
      EXPECT_TRUE(same_entries(A, original)) << "bs " << bs << ", round " << round;
    }
    MatDestroy(&A);
    MatDestroy(&original);
  }
}

TEST_F(PluginBlockOperator, ALargeMatrixComesBackWhole) {
  // 40,000 block rows of three 3 x 3 blocks: 8.6 MB of values, so that the
  // column indices' pages are given back while in blocks.
  const int n = 40000;
  std::vector<coupling> band;
  for (int i = 0; i < n; i++)
    for (int j = i - 1; j <= i + 1; j++)
      if (j >= 0 && j < n)
        band.push_back({i, j});
  Mat A = scalar_matrix(3, n, band), original = nullptr;
  ASSERT_EQ(MatDuplicate(A, MAT_COPY_VALUES, &original), 0);
  block_view view;
  ASSERT_EQ(view.open(A), 0) << errors();
  ASSERT_NE(view.blocks(), nullptr);
  EXPECT_LT(product_difference(original, view.blocks()), 1e-15);
  EXPECT_EQ(view.close(), 0);
  EXPECT_TRUE(same_entries(A, original));
  MatDestroy(&A);
  MatDestroy(&original);
}

TEST_F(PluginBlockOperator, AMatrixOnlyTheViewHoldsIsDroppedAtClose) {
  // A coarse level's matrix whose solver went first: nothing is written
  // back into it, and it goes with the view.
  Mat A = scalar_matrix(3, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  block_view view;
  ASSERT_EQ(view.open(A), 0) << errors();
  ASSERT_NE(view.blocks(), nullptr);
  MatDestroy(&A);
  EXPECT_EQ(view.close(), 0) << errors();
  EXPECT_EQ(view.scalar(), nullptr);
}

TEST_F(PluginBlockOperator, DiscardingLetsGoOfTheMatrixWithoutWritingBack) {
  // A solved system's matrix destroyed while in blocks: the view lets go of
  // it, so that its owner's destroy frees it.
  Mat A = scalar_matrix(3, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  block_view view;
  ASSERT_EQ(view.open(A), 0) << errors();
  ASSERT_NE(view.blocks(), nullptr);
  PetscInt holders = 0;
  ASSERT_EQ(PetscObjectGetReference(reinterpret_cast<PetscObject>(A), &holders), 0);
  EXPECT_EQ(holders, 2);
  EXPECT_EQ(view.discard(), 0) << errors();
  EXPECT_EQ(view.blocks(), nullptr);
  EXPECT_EQ(view.scalar(), nullptr);
  ASSERT_EQ(PetscObjectGetReference(reinterpret_cast<PetscObject>(A), &holders), 0);
  EXPECT_EQ(holders, 1);
  MatDestroy(&A);
}

TEST_F(PluginBlockOperator, NoBlockFormWithoutWholeBlocks) {
  struct matrix_case {
    const char *what;
    int bs;
    std::vector<coupling> couplings;
  };
  const matrix_case cases[] = {
      {"a block with one entry left out", 3, {{0, 0}, {0, 1, true}, {1, 1}}},
      {"block size one", 1, {{0, 0}, {0, 1}, {1, 1}}},
  };
  for (const matrix_case &c : cases) {
    Mat A = scalar_matrix(c.bs, 2, c.couplings);
    block_view view;
    ASSERT_EQ(view.open(A), 0) << c.what << ": " << errors();
    EXPECT_EQ(view.blocks(), nullptr) << c.what;
    EXPECT_EQ(view.scalar(), nullptr) << c.what;
    MatDestroy(&A);
  }
}

}  // namespace
