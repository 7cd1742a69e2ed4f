// The operators the multigrid iterations multiply by, in blocks of a node's
// unknowns. PETSc's multigrid set-up needs scalar rows (its graph and its
// Galerkin products are built from them); once it is done the levels only
// multiply, and a product by blocks reads one column index per block
// instead of one per entry: about twice as fast on an elastic stiffness
// matrix. The block form takes no memory of its own for the values: they are
// rearranged in place, block by block, inside the scalar matrix's array, and
// put back in scalar order before anything reads the scalar matrix again.
#include "block_operator.h"

#include "vexa.h"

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

}  // namespace

int block_view::open(Mat scalar) {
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
  std::vector<PetscInt> block_i, block_j;
  const bool blocked = block_pattern(rows, bs, ia, ja, &block_i, &block_j);
  const int result = blocked ? fill(scalar, bs, block_i, block_j, ia) : 0;
  VEXA_PETSC(MatRestoreRowIJ(scalar, 0, PETSC_FALSE, PETSC_FALSE, &rows, &ia, &ja, &done));
  if (result == 0 && blocked)
    scalar_ = scalar;
  return result;
}

int block_view::fill(Mat scalar, PetscInt bs, const std::vector<PetscInt> &block_i,
                     const std::vector<PetscInt> &block_j, const PetscInt *ia) {
  PetscInt rows = 0, columns = 0;
  VEXA_PETSC(MatGetSize(scalar, &rows, &columns));
  const PetscInt block_rows = rows / bs;
  std::vector<PetscInt> blocks_per_row(static_cast<size_t>(block_rows));
  for (PetscInt I = 0; I < block_rows; I++)
    blocks_per_row[I] = block_i[I + 1] - block_i[I];
  VEXA_PETSC(MatCreateSeqBAIJ(PetscObjectComm(reinterpret_cast<PetscObject>(scalar)), bs, rows, columns, 0,
                              blocks_per_row.data(), blocks_.out()));
  const PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqAIJGetArrayRead(scalar, &values));
  // The bs scalar rows of a block row lie one after the other, each with
  // the same columns: together they are the bs x (bs * blocks) row-major
  // array that a blocked insertion takes.
  for (PetscInt I = 0; I < block_rows && petsc_err == 0; I++)
    petsc_err = MatSetValuesBlocked(blocks_.get(), 1, &I, blocks_per_row[I], block_j.data() + block_i[I],
                                    values + ia[I * bs], INSERT_VALUES);
  const int inserted = petsc_err;
  VEXA_PETSC(MatSeqAIJRestoreArrayRead(scalar, &values));
  VEXA_PETSC(inserted);
  VEXA_PETSC(MatAssemblyBegin(blocks_.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(blocks_.get(), MAT_FINAL_ASSEMBLY));
  return 0;
}

int block_view::close() {
  scalar_ = nullptr;
  VEXA_PETSC(blocks_.reset());
  return 0;
}

block_view::~block_view() { close(); }
