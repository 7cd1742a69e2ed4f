// A scalar matrix moved into blocks of its block size for a while, and
// back (block_operator.cpp).
#pragma once

#include <memory>
#include <vector>

#include "petsc_helpers.h"

// The arrays of one sequential scalar matrix reordered in place into rows
// of bs x bs blocks, which multiply, and back.
class block_arrays {
 public:
  block_arrays() = default;
  block_arrays(const block_arrays &) = delete;
  block_arrays &operator=(const block_arrays &) = delete;
  ~block_arrays() { move_out(false); }

  // Whether the matrix's rows come in groups of bs with one column set per
  // group, made of whole groups of bs columns (a node's unknowns against a
  // node's). Reads only; when true the matrix's arrays are held until
  // move_out.
  int check(Mat seq, PetscInt bs, bool *blocked);
  // Reorders the checked matrix's values and column indices into blocks:
  // until move_out nothing may read the scalar matrix.
  void move_in();
  // With write_back, puts the scalar matrix's arrays back as they were;
  // without, they are left in disorder (only for a matrix destroyed next).
  // Lets go of the arrays.
  int move_out(bool write_back);

  // y = A x, or y += A x with add, once moved in (x by block columns, y by
  // block rows).
  void multiply(const PetscScalar *x, PetscScalar *y, bool add) const;
  bool moved() const { return moved_; }
  // The stored values, two flops each in a product.
  PetscInt entries() const { return moved_ ? bs_ * bs_ * block_i_.back() : 0; }

 private:
  void to_blocks();
  void to_scalar();
  int let_go();

  Mat seq_ = nullptr;
  PetscInt bs_ = 1, rows_ = 0, columns_ = 0, longest_row_ = 0;
  const PetscInt *ia_ = nullptr;
  PetscInt *ja_ = nullptr;
  PetscScalar *values_ = nullptr;
  bool moved_ = false;
  std::vector<PetscInt> block_i_;
};

class block_view {
 public:
  block_view() = default;
  block_view(const block_view &) = delete;
  block_view &operator=(const block_view &) = delete;
  ~block_view();

  // Moves the matrix into its block form when it is AIJ (sequential, or on
  // several processes as PETSc's diagonal and off-diagonal parts), of block
  // size 2 or more and every process's pattern made of whole blocks;
  // otherwise leaves the view empty. The block form lives in the scalar
  // matrix's own arrays: until close, nothing may read the scalar matrix.
  // Collective.
  int open(Mat scalar);
  // Moves the values back into the scalar matrix and destroys the block
  // form. Whoever was handed the block form lets go of it first.
  int close();
  // Destroys the block form without moving anything back: only for a
  // scalar matrix that is destroyed next (its arrays are left in disorder).
  int discard();

  Mat blocks() const { return open_ ? operator_ : nullptr; }
  Mat scalar() const { return open_ ? scalar_ : nullptr; }

  // The product by the blocks: of a sequential matrix, its diagonal part
  // alone; on several processes, the diagonal part's, and the off-diagonal
  // part's by the values of the ghost columns, gathered meanwhile.
  struct product {
    block_arrays diagonal, off_diagonal;
    owned_scatter gather;
    owned_vec ghosts;
  };

 private:
  int hold(Mat scalar);
  int open_sequential(Mat scalar, PetscInt bs);
  int open_distributed(Mat scalar, PetscInt bs);
  int make_operator(Mat scalar);
  int finish(bool write_back);
  int drop();

  Mat scalar_ = nullptr;
  bool open_ = false, held_ = false;
  std::unique_ptr<product> product_;
  owned_mat shell_;
  Mat operator_ = nullptr;
};
