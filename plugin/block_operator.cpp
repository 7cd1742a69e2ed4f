// The operators the multigrid iterations multiply by, in blocks of a node's
// unknowns. PETSc's multigrid set-up needs scalar rows (its graph and its
// Galerkin products are built from them); once it is done the levels only
// multiply, and a product by blocks reads one column index per block
// instead of one per entry: about twice as fast on an elastic stiffness
// matrix. While the iterations run the scalar matrix's values and column
// indices are given back to the system as they are copied, and written
// again afterwards, so the block form adds almost nothing to the memory.
#include "block_operator.h"

#include "petsc_helpers.h"
#include "vexa.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The block pattern of a scalar matrix whose rows come in groups of bs with
// one column set per group, made of whole groups of bs columns (a node's
// unknowns against a node's unknowns): false when it is not one.
bool block_pattern(PetscInt rows, PetscInt bs, const PetscInt *ia, const PetscInt *ja, std::vector<PetscInt> *block_i,
                   std::vector<PetscInt> *block_j) {
  if (rows % bs != 0)
    return false;
  const PetscInt block_rows = rows / bs;
  block_i->assign(1, 0);
  block_i->reserve(static_cast<size_t>(block_rows) + 1);
  block_j->clear();
  block_j->reserve(static_cast<size_t>(ia[rows] / (bs * bs)));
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
      block_j->push_back(columns[k] / bs);
    }
    block_i->push_back(static_cast<PetscInt>(block_j->size()));
  }
  return true;
}


// Gives the whole pages inside [begin, end) back to the system: on Linux
// they read as zeros until written again. Every byte given back is written
// again before it is read, so a system that ignores the advice only keeps
// the memory.
void release_pages(const void *begin, const void *end) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) / page * page;
  if (last > first)
    madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

// Copies run in order through an array and give back what they have read
// in steps of a few megabytes, so that the copy's pages are taken as fast
// as the source's are given back.
class releasing_reader {
 public:
  explicit releasing_reader(const char *begin) : released_(begin) {}
  void read_up_to(const void *end) {
    const char *to = static_cast<const char *>(end);
    if (to - released_ >= step) {
      release_pages(released_, to);
      released_ = to;
    }
  }
  void finish(const void *end) { release_pages(released_, end); }

 private:
  static constexpr std::ptrdiff_t step = 8 << 20;
  const char *released_;
};

}  // namespace

int block_view::find_pattern(Mat scalar, bool *blocked) {
  *blocked = false;
  PetscBool sequential = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(scalar), MATSEQAIJ, &sequential));
  PetscInt bs = 1;
  VEXA_PETSC(MatGetBlockSize(scalar, &bs));
  if (!sequential || bs < 2)
    return 0;
  PetscInt rows = 0;
  const PetscInt *ia = nullptr, *ja = nullptr;
  PetscBool done = PETSC_FALSE;
  VEXA_PETSC(MatGetRowIJ(scalar, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
  if (!done)
    return 0;
  *blocked = block_pattern(rows, bs, ia, ja, &block_i_, &block_j_);
  rows_ = rows;
  bs_ = bs;
  // (Giving the pattern back clears the counts it was handed with.)
  VEXA_PETSC(MatRestoreRowIJ(scalar, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
  if (!*blocked)
    return 0;
  std::vector<PetscInt> blocks_per_row(block_i_.size() - 1);
  for (size_t I = 0; I + 1 < block_i_.size(); I++)
    blocks_per_row[I] = block_i_[I + 1] - block_i_[I];
  PetscInt columns = 0;
  VEXA_PETSC(MatGetSize(scalar, nullptr, &columns));
  VEXA_PETSC(MatCreateSeqBAIJ(PetscObjectComm(reinterpret_cast<PetscObject>(scalar)), bs, rows_, columns, 0,
                              blocks_per_row.data(), blocks_.out()));
  // The whole pattern at once: the values are then written in place.
  VEXA_PETSC(MatSeqBAIJSetColumnIndices(blocks_.get(), block_j_.data()));
  scalar_ = scalar;
  return 0;
}

int block_view::prepare(Mat scalar) {
  if (int result = drop(); result != 0)
    return result;
  bool blocked = false;
  if (int result = find_pattern(scalar, &blocked); result != 0 || !blocked)
    return result;
  // The block form's values are zeros until filled: their pages go back.
  PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqBAIJGetArray(blocks_.get(), &values));
  release_pages(values, values + bs_ * bs_ * block_i_.back());
  VEXA_PETSC(MatSeqBAIJRestoreArray(blocks_.get(), &values));
  return 0;
}

int block_view::open(Mat scalar) {
  if (scalar != scalar_ || !blocks_) {
    if (int result = drop(); result != 0)
      return result;
    bool blocked = false;
    if (int result = find_pattern(scalar, &blocked); result != 0 || !blocked)
      return result;
  }
  PetscInt rows = 0;
  PetscBool done = PETSC_FALSE;
  VEXA_PETSC(MatGetRowIJ(scalar, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia_, &ja_, &done));
  // The pattern found when prepared is the matrix's as long as it has the
  // same row starts (the set-up does not change its pattern).
  if (!done || rows != rows_ || ia_[rows] != bs_ * bs_ * block_i_.back()) {
    if (done)
      VEXA_PETSC(MatRestoreRowIJ(scalar, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia_, &ja_, &done));
    ia_ = ja_ = nullptr;
    return drop();
  }
  // Held until close: the solver that owns a coarse level's matrix may go
  // first.
  VEXA_PETSC(PetscObjectReference(reinterpret_cast<PetscObject>(scalar)));
  held_ = true;
  const PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqAIJGetArrayRead(scalar, &values));
  // Written again by close; the state is left alone so that nothing set up
  // from the scalar matrix is set up again.
  values_ = const_cast<PetscScalar *>(values);
  open_ = true;
  return fill_blocks();
}

// Row r, block k, column c of a block row: at r * bs * blocks + bs * k + c
// in the scalar rows, at bs * bs * k + bs * c + r in the blocks (each
// stored by columns).
int block_view::fill_blocks() {
  filled_rows_ = 0;
  PetscScalar *blocks = nullptr;
  VEXA_PETSC(MatSeqBAIJGetArray(blocks_.get(), &blocks));
  releasing_reader values(reinterpret_cast<const char *>(values_));
  const PetscInt bs = bs_, block_rows = static_cast<PetscInt>(block_i_.size()) - 1;
  for (PetscInt I = 0; I < block_rows; I++) {
    const PetscInt n = block_i_[I + 1] - block_i_[I];
    PetscScalar *to = blocks + bs * bs * block_i_[I];
    for (PetscInt r = 0; r < bs; r++) {
      const PetscScalar *row = values_ + ia_[I * bs + r];
      for (PetscInt k = 0; k < n; k++)
        for (PetscInt c = 0; c < bs; c++)
          to[bs * bs * k + bs * c + r] = row[bs * k + c];
    }
    filled_rows_ = I + 1;
    values.read_up_to(values_ + ia_[(I + 1) * bs]);
  }
  values.finish(values_ + ia_[rows_]);
  VEXA_PETSC(MatSeqBAIJRestoreArray(blocks_.get(), &blocks));
  release_pages(ja_, ja_ + ia_[rows_]);
  VEXA_PETSC(MatAssemblyBegin(blocks_.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(blocks_.get(), MAT_FINAL_ASSEMBLY));
  return 0;
}

// The layout of fill_blocks, the other way. Only the block rows the block
// form received are written back (all of them unless its filling failed):
// the others were never given back.
int block_view::fill_scalar() {
  PetscInt *columns = const_cast<PetscInt *>(ja_);
  PetscScalar *blocks = nullptr;
  VEXA_PETSC(MatSeqBAIJGetArray(blocks_.get(), &blocks));
  releasing_reader read(reinterpret_cast<const char *>(blocks));
  const PetscInt bs = bs_;
  for (PetscInt I = 0; I < filled_rows_; I++) {
    const PetscInt n = block_i_[I + 1] - block_i_[I], length = bs * n;
    const PetscScalar *from = blocks + bs * bs * block_i_[I];
    for (PetscInt r = 0; r < bs; r++) {
      const PetscInt row = ia_[I * bs + r];
      for (PetscInt k = 0; k < n; k++)
        for (PetscInt c = 0; c < bs; c++) {
          columns[row + bs * k + c] = bs * block_j_[block_i_[I] + k] + c;
          values_[row + bs * k + c] = from[bs * bs * k + bs * c + r];
        }
    }
    read.read_up_to(from + bs * length);
  }
  VEXA_PETSC(MatSeqBAIJRestoreArray(blocks_.get(), &blocks));
  return 0;
}

int block_view::close() { return finish(true); }

int block_view::discard() { return finish(false); }

int block_view::finish(bool write_back) {
  if (!open_)
    return drop();
  open_ = false;
  // A matrix no one else holds any more is not written back, only dropped.
  PetscInt holders = 0;
  VEXA_PETSC(PetscObjectGetReference(reinterpret_cast<PetscObject>(scalar_), &holders));
  const int filled = write_back && holders > 1 ? fill_scalar() : 0;
  const PetscScalar *values = values_;
  values_ = nullptr;
  VEXA_PETSC(MatSeqAIJRestoreArrayRead(scalar_, &values));
  PetscInt rows = 0;
  PetscBool done = PETSC_FALSE;
  VEXA_PETSC(MatRestoreRowIJ(scalar_, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia_, &ja_, &done));
  ia_ = ja_ = nullptr;
  VEXA_PETSC(filled);
  return drop();
}

int block_view::drop() {
  if (held_) {
    held_ = false;
    VEXA_PETSC(MatDestroy(&scalar_));
  }
  scalar_ = nullptr;
  block_i_.clear();
  block_j_.clear();
  VEXA_PETSC(blocks_.reset());
  return 0;
}

block_view::~block_view() { close(); }
