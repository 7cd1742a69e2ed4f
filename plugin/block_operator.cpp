// The operators the multigrid iterations multiply by, in blocks of a node's
// unknowns. PETSc's multigrid set-up needs scalar rows (its graph and its
// Galerkin products are built from them); once it is done the levels only
// multiply, and a product by blocks reads one column index per block
// instead of one per entry: about twice as fast on an elastic stiffness
// matrix. A scalar matrix whose pattern is made of whole blocks holds
// exactly as many values as its block form, and the reordering of a node's
// rows into a block row stays within those rows: the block form is made in
// the scalar matrix's own arrays (a block row's values through a buffer of
// that row, the block column indices packed at the front of the scalar
// ones, whose rest is given back to the system), so it takes no new pages;
// it is moved back the same way. PETSc's block matrices cannot be made on
// arrays of their own (this PETSc refuses blocks of more than one unknown
// there), and on several processes would be a second copy: the block form
// multiplies as a shell matrix, on one process or several.
#include "block_operator.h"

#include "petsc_helpers.h"
#include "vexa.h"


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The block row starts of a scalar matrix whose rows come in groups of bs
// with one column set per group, made of whole groups of bs columns, and
// the most blocks in a block row: false when it is not one.
bool block_pattern(PetscInt rows, PetscInt bs, const PetscInt *ia, const PetscInt *ja, std::vector<PetscInt> *block_i,
                   PetscInt *longest) {
  if (rows % bs != 0)
    return false;
  const PetscInt block_rows = rows / bs;
  block_i->assign(1, 0);
  block_i->reserve(static_cast<size_t>(block_rows) + 1);
  *longest = 0;
  for (PetscInt I = 0; I < block_rows; I++) {
    const PetscInt first = I * bs, length = ia[first + 1] - ia[first];
    if (length % bs != 0)
      return false;
    const PetscInt *columns = ja + ia[first];
    for (PetscInt r = first + 1; r < first + bs; r++)
      if (ia[r + 1] - ia[r] != length ||
          std::memcmp(ja + ia[r], columns, static_cast<size_t>(length) * sizeof(PetscInt)) != 0)
        return false;
    for (PetscInt k = 0; k < length; k += bs) {
      if (columns[k] % bs != 0)
        return false;
      for (PetscInt t = 1; t < bs; t++)
        if (columns[k + t] != columns[k] + t)
          return false;
    }
    block_i->push_back(block_i->back() + length / bs);
    *longest = std::max(*longest, length / bs);
  }
  return true;
}

// Whether the ghost columns of a distributed matrix's off-diagonal part
// come in whole blocks: each block's bs global columns in a row, the first
// a multiple of bs.
bool whole_ghost_blocks(const PetscInt *global, PetscInt ghosts, PetscInt bs) {
  if (ghosts % bs != 0)
    return false;
  for (PetscInt g = 0; g < ghosts; g += bs) {
    if (global[g] % bs != 0)
      return false;
    for (PetscInt t = 1; t < bs; t++)
      if (global[g + t] != global[g] + t)
        return false;
  }
  return true;
}

// y = A x, or y += A x, by rows of blocks of bs x bs (each stored by
// columns); the common block sizes have their loops unrolled.
template <PetscInt bs>
void multiply_fixed(PetscInt block_rows, const PetscInt *__restrict block_i, const PetscInt *__restrict block_j,
                    const PetscScalar *__restrict a, const PetscScalar *__restrict x, PetscScalar *__restrict y,
                    bool add) {
  for (PetscInt I = 0; I < block_rows; I++) {
    PetscScalar sum[bs];
#pragma GCC unroll 6
    for (PetscInt r = 0; r < bs; r++)
      sum[r] = add ? y[bs * I + r] : 0;
    const PetscScalar *block = a + bs * bs * block_i[I];
    // The next row's values and columns are on their way meanwhile (taken
    // as long as this one's): the product waits on memory, not on flops.
    const PetscInt n = block_i[I + 1] - block_i[I];
    const char *next_values = reinterpret_cast<const char *>(block + bs * bs * n);
    for (PetscInt byte = 0; byte < static_cast<PetscInt>(bs * bs * n * sizeof(PetscScalar)); byte += 64)
      __builtin_prefetch(next_values + byte, 0, 0);
    const char *next_columns = reinterpret_cast<const char *>(block_j + block_i[I + 1]);
    for (PetscInt byte = 0; byte < static_cast<PetscInt>(n * sizeof(PetscInt)); byte += 64)
      __builtin_prefetch(next_columns + byte, 0, 0);
    for (PetscInt k = block_i[I]; k < block_i[I + 1]; k++, block += bs * bs) {
      const PetscScalar *from = x + bs * block_j[k];
      // A block's own sums first: one addition into the row's sums per
      // block, not one per column.
      PetscScalar part[bs];
#pragma GCC unroll 6
      for (PetscInt r = 0; r < bs; r++)
        part[r] = block[r] * from[0];
#pragma GCC unroll 6
      for (PetscInt c = 1; c < bs; c++)
#pragma GCC unroll 6
        for (PetscInt r = 0; r < bs; r++)
          part[r] += block[bs * c + r] * from[c];
#pragma GCC unroll 6
      for (PetscInt r = 0; r < bs; r++)
        sum[r] += part[r];
    }
#pragma GCC unroll 6
    for (PetscInt r = 0; r < bs; r++)
      y[bs * I + r] = sum[r];
  }
}

void multiply_any(PetscInt bs, PetscInt block_rows, const PetscInt *block_i, const PetscInt *block_j,
                  const PetscScalar *a, const PetscScalar *x, PetscScalar *y, bool add) {
  for (PetscInt I = 0; I < block_rows; I++) {
    PetscScalar *to = y + bs * I;
    if (!add)
      std::fill(to, to + bs, 0.0);
    for (PetscInt k = block_i[I]; k < block_i[I + 1]; k++) {
      const PetscScalar *block = a + bs * bs * k, *from = x + bs * block_j[k];
      for (PetscInt c = 0; c < bs; c++)
        for (PetscInt r = 0; r < bs; r++)
          to[r] += block[bs * c + r] * from[c];
    }
  }
}

// y = A x by the blocks: the diagonal part's product runs while the ghost
// values arrive, as in PETSc's own product of a distributed matrix.
PetscErrorCode block_product(Mat shell, Vec x, Vec y) {
  block_view::product *product = nullptr;
  VEXA_PETSC(MatShellGetContext(shell, &product));
  VecScatter gather = product->gather.get();
  if (gather != nullptr)
    VEXA_PETSC(VecScatterBegin(gather, x, product->ghosts.get(), INSERT_VALUES, SCATTER_FORWARD));
  const PetscScalar *from = nullptr;
  PetscScalar *to = nullptr;
  VEXA_PETSC(VecGetArrayRead(x, &from));
  VEXA_PETSC(VecGetArrayWrite(y, &to));
  product->diagonal.multiply(from, to, false);
  VEXA_PETSC(VecRestoreArrayRead(x, &from));
  if (gather != nullptr) {
    VEXA_PETSC(VecScatterEnd(gather, x, product->ghosts.get(), INSERT_VALUES, SCATTER_FORWARD));
    if (product->off_diagonal.moved()) {
      const PetscScalar *ghosts = nullptr;
      VEXA_PETSC(VecGetArrayRead(product->ghosts.get(), &ghosts));
      product->off_diagonal.multiply(ghosts, to, true);
      VEXA_PETSC(VecRestoreArrayRead(product->ghosts.get(), &ghosts));
    }
  }
  VEXA_PETSC(VecRestoreArrayWrite(y, &to));
  VEXA_PETSC(PetscLogFlops(2.0 * (product->diagonal.entries() + product->off_diagonal.entries())));
  return 0;
}

}  // namespace

int block_arrays::check(Mat seq, PetscInt bs, bool *blocked) {
  *blocked = false;
  if (int result = move_out(false); result != 0)
    return result;
  PetscInt rows = 0, columns = 0;
  const PetscInt *ia = nullptr, *ja = nullptr;
  PetscBool done = PETSC_FALSE;
  VEXA_PETSC(MatGetSize(seq, nullptr, &columns));
  VEXA_PETSC(MatGetRowIJ(seq, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
  if (!done)
    return 0;
  if (bs < 2 || columns % bs != 0 || !block_pattern(rows, bs, ia, ja, &block_i_, &longest_row_)) {
    block_i_.clear();
    // (Giving the pattern back clears the counts it was handed with.)
    VEXA_PETSC(MatRestoreRowIJ(seq, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
    return 0;
  }
  seq_ = seq;
  bs_ = bs;
  rows_ = rows;
  columns_ = columns;
  ia_ = ia;
  // The unshifted pattern of a sequential AIJ matrix is its own arrays.
  ja_ = const_cast<PetscInt *>(ja);
  const PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqAIJGetArrayRead(seq, &values));
  // Written again by move_out; the state is left alone so that nothing set
  // up from the scalar matrix is set up again.
  values_ = const_cast<PetscScalar *>(values);
  *blocked = true;
  return 0;
}

// Row r, block k, column c of a block row of n blocks: at r * bs * n +
// bs * k + c in the scalar rows, at bs * bs * k + bs * c + r in the blocks
// (each stored by columns); both start at bs * bs times the blocks before
// the row. A block row's block columns go to the front of the column
// indices, which they never overtake (the row's first scalar index is bs *
// bs times theirs).
void block_arrays::to_blocks() {
  const PetscInt bs = bs_, block_rows = static_cast<PetscInt>(block_i_.size()) - 1;
  std::vector<PetscScalar> row(static_cast<size_t>(bs * bs * longest_row_));
  for (PetscInt I = 0; I < block_rows; I++) {
    const PetscInt first = block_i_[I], n = block_i_[I + 1] - first;
    PetscScalar *values = values_ + bs * bs * first;
    std::copy(values, values + bs * bs * n, row.data());
    for (PetscInt r = 0; r < bs; r++)
      for (PetscInt k = 0; k < n; k++)
        for (PetscInt c = 0; c < bs; c++)
          values[bs * bs * k + bs * c + r] = row[r * bs * n + bs * k + c];
    const PetscInt *columns = ja_ + bs * bs * first;
    for (PetscInt k = 0; k < n; k++)
      ja_[first + k] = columns[bs * k] / bs;
  }
}

// The layout of to_blocks, the other way, from the last block row to the
// first: a row's scalar column indices never reach the block columns of
// the rows before it.
void block_arrays::to_scalar() {
  const PetscInt bs = bs_, block_rows = static_cast<PetscInt>(block_i_.size()) - 1;
  std::vector<PetscScalar> row(static_cast<size_t>(bs * bs * longest_row_));
  std::vector<PetscInt> blocks(static_cast<size_t>(longest_row_));
  for (PetscInt I = block_rows - 1; I >= 0; I--) {
    const PetscInt first = block_i_[I], n = block_i_[I + 1] - first;
    std::copy(ja_ + first, ja_ + first + n, blocks.data());
    PetscInt *columns = ja_ + bs * bs * first;
    PetscScalar *values = values_ + bs * bs * first;
    std::copy(values, values + bs * bs * n, row.data());
    for (PetscInt r = 0; r < bs; r++)
      for (PetscInt k = 0; k < n; k++)
        for (PetscInt c = 0; c < bs; c++) {
          columns[r * bs * n + bs * k + c] = bs * blocks[k] + c;
          values[r * bs * n + bs * k + c] = row[bs * bs * k + bs * c + r];
        }
  }
}

void block_arrays::move_in() {
  if (seq_ == nullptr || moved_)
    return;
  to_blocks();
  moved_ = true;
  vexa_release_pages(ja_ + block_i_.back(), ja_ + ia_[rows_]);
}

int block_arrays::move_out(bool write_back) {
  if (moved_) {
    moved_ = false;
    if (write_back)
      to_scalar();
  }
  return let_go();
}

void block_arrays::multiply(const PetscScalar *x, PetscScalar *y, bool add) const {
  const PetscInt block_rows = static_cast<PetscInt>(block_i_.size()) - 1;
  const PetscInt *i = block_i_.data();
  switch (bs_) {
  case 3:
    multiply_fixed<3>(block_rows, i, ja_, values_, x, y, add);
    break;
  case 6:
    multiply_fixed<6>(block_rows, i, ja_, values_, x, y, add);
    break;
  default:
    multiply_any(bs_, block_rows, i, ja_, values_, x, y, add);
  }
}

int block_arrays::let_go() {
  if (seq_ == nullptr)
    return 0;
  Mat seq = seq_;
  seq_ = nullptr;
  block_i_.clear();
  if (values_ != nullptr) {
    const PetscScalar *values = values_;
    values_ = nullptr;
    VEXA_PETSC(MatSeqAIJRestoreArrayRead(seq, &values));
  }
  PetscInt rows = 0;
  PetscBool done = PETSC_FALSE;
  const PetscInt *ia = ia_, *ja = ja_;
  ia_ = nullptr;
  ja_ = nullptr;
  VEXA_PETSC(MatRestoreRowIJ(seq, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
  return 0;
}

int block_view::open(Mat scalar) {
  if (int result = finish(true); result != 0)
    return result;
  PetscInt bs = 1;
  VEXA_PETSC(MatGetBlockSize(scalar, &bs));
  PetscBool sequential = PETSC_FALSE, distributed = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(scalar), MATSEQAIJ, &sequential));
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(scalar), MATMPIAIJ, &distributed));
  if (bs < 2)
    return 0;
  if (sequential)
    return open_sequential(scalar, bs);
  if (distributed)
    return open_distributed(scalar, bs);
  return 0;
}

// Held until close: the solver that owns a coarse level's matrix may go
// first.
int block_view::hold(Mat scalar) {
  VEXA_PETSC(PetscObjectReference(reinterpret_cast<PetscObject>(scalar)));
  scalar_ = scalar;
  held_ = true;
  return 0;
}

int block_view::open_sequential(Mat scalar, PetscInt bs) {
  auto blocks = std::make_unique<product>();
  bool blocked = false;
  if (int result = blocks->diagonal.check(scalar, bs, &blocked); result != 0 || !blocked)
    return result;
  if (int result = hold(scalar); result != 0)
    return result;
  product_ = std::move(blocks);
  open_ = true;
  product_->diagonal.move_in();
  return make_operator(scalar);
}

int block_view::open_distributed(Mat scalar, PetscInt bs) {
  auto blocks = std::make_unique<product>();
  Mat diagonal = nullptr, off_diagonal = nullptr;
  const PetscInt *ghost_columns = nullptr;
  VEXA_PETSC(MatMPIAIJGetSeqAIJ(scalar, &diagonal, &off_diagonal, &ghost_columns));
  PetscInt ghosts = 0;
  VEXA_PETSC(MatGetSize(off_diagonal, nullptr, &ghosts));
  bool diagonal_blocked = false, off_diagonal_blocked = ghosts == 0;
  if (int result = blocks->diagonal.check(diagonal, bs, &diagonal_blocked); result != 0)
    return result;
  if (ghosts > 0 && whole_ghost_blocks(ghost_columns, ghosts, bs))
    if (int result = blocks->off_diagonal.check(off_diagonal, bs, &off_diagonal_blocked); result != 0)
      return result;
  // Every process multiplies by blocks, or none does.
  int local = diagonal_blocked && off_diagonal_blocked ? 1 : 0, all = 0;
  VEXA_PETSC(MPI_Allreduce(&local, &all, 1, MPI_INT, MPI_MIN, PetscObjectComm(reinterpret_cast<PetscObject>(scalar))));
  if (all == 0)
    return 0;
  if (int result = hold(scalar); result != 0)
    return result;
  product_ = std::move(blocks);
  open_ = true;
  product_->diagonal.move_in();
  product_->off_diagonal.move_in();

  // The ghost values in the order of the off-diagonal part's columns, a
  // block at a time.
  std::vector<PetscInt> ghost_blocks(static_cast<size_t>(ghosts / bs));
  for (size_t g = 0; g < ghost_blocks.size(); g++)
    ghost_blocks[g] = ghost_columns[static_cast<PetscInt>(g) * bs] / bs;
  owned_is from;
  VEXA_PETSC(ISCreateBlock(PETSC_COMM_SELF, bs, static_cast<PetscInt>(ghost_blocks.size()), ghost_blocks.data(),
                           PETSC_COPY_VALUES, from.out()));
  VEXA_PETSC(VecCreateSeq(PETSC_COMM_SELF, ghosts, product_->ghosts.out()));
  owned_vec x;
  VEXA_PETSC(MatCreateVecs(scalar, x.out(), nullptr));
  VEXA_PETSC(VecScatterCreate(x.get(), from.get(), product_->ghosts.get(), nullptr, product_->gather.out()));
  return make_operator(scalar);
}

int block_view::make_operator(Mat scalar) {
  PetscInt m = 0, n = 0, M = 0, N = 0;
  VEXA_PETSC(MatGetLocalSize(scalar, &m, &n));
  VEXA_PETSC(MatGetSize(scalar, &M, &N));
  PetscInt bs = 1;
  VEXA_PETSC(MatGetBlockSize(scalar, &bs));
  // Made step by step, so that it knows its block size (which a view of
  // the solver shows).
  VEXA_PETSC(MatCreate(PetscObjectComm(reinterpret_cast<PetscObject>(scalar)), shell_.out()));
  VEXA_PETSC(MatSetSizes(shell_.get(), m, n, M, N));
  VEXA_PETSC(MatSetBlockSizes(shell_.get(), bs, bs));
  VEXA_PETSC(MatSetType(shell_.get(), MATSHELL));
  VEXA_PETSC(MatShellSetContext(shell_.get(), product_.get()));
  VEXA_PETSC(MatSetUp(shell_.get()));
  VEXA_PETSC(MatShellSetOperation(shell_.get(), MATOP_MULT, reinterpret_cast<void (*)(void)>(block_product)));
  // Vectors made from the operator are of the scalar matrix's kind.
  VecType type = nullptr;
  VEXA_PETSC(MatGetVecType(scalar, &type));
  VEXA_PETSC(MatSetVecType(shell_.get(), type));
  operator_ = shell_.get();
  return 0;
}

int block_view::close() { return finish(true); }

int block_view::discard() { return finish(false); }

int block_view::finish(bool write_back) {
  if (!open_)
    return drop();
  open_ = false;
  operator_ = nullptr;
  VEXA_PETSC(shell_.reset());
  // A matrix no one else holds any more is not written back, only dropped.
  PetscInt holders = 0;
  VEXA_PETSC(PetscObjectGetReference(reinterpret_cast<PetscObject>(scalar_), &holders));
  const bool write = write_back && holders > 1;
  const int off_diagonal = product_->off_diagonal.move_out(write);
  const int diagonal = product_->diagonal.move_out(write);
  const int dropped = drop();
  return off_diagonal != 0 ? off_diagonal : diagonal != 0 ? diagonal : dropped;
}

int block_view::drop() {
  operator_ = nullptr;
  VEXA_PETSC(shell_.reset());
  product_.reset();
  if (held_) {
    held_ = false;
    VEXA_PETSC(MatDestroy(&scalar_));
  }
  scalar_ = nullptr;
  return 0;
}

block_view::~block_view() { close(); }
