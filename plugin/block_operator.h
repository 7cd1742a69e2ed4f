// A sequential scalar matrix moved into blocks of its block size for a
// while, and back (block_operator.cpp).
#pragma once

#include <vector>

#include "petsc_helpers.h"

class block_view {
 public:
  block_view() = default;
  block_view(const block_view &) = delete;
  block_view &operator=(const block_view &) = delete;
  ~block_view();

  // Makes the empty block form of a matrix before the matrix's peak use
  // (the multigrid set-up), so that its allocation does not add to that
  // peak; its memory is given back until open fills it. Nothing is made
  // when the matrix does not qualify (see open).
  int prepare(Mat scalar);
  // Moves the matrix into its block form when it is sequential, of block
  // size 2 or more and its pattern made of whole blocks (a node's unknowns
  // against a node's); otherwise leaves the view empty. The scalar
  // matrix's values and column indices are given back to the system as
  // they are copied: until close, nothing may read the scalar matrix.
  int open(Mat scalar);
  // Moves the values back into the scalar matrix and destroys the block
  // form. Whoever was handed the block form lets go of it first.
  int close();
  // Destroys the block form without moving anything back: only for a
  // scalar matrix that is destroyed next (its values and column indices
  // read as zeros).
  int discard();

  Mat blocks() const { return open_ ? blocks_.get() : nullptr; }
  Mat scalar() const { return open_ ? scalar_ : nullptr; }

 private:
  int find_pattern(Mat scalar, bool *blocked);
  int fill_blocks();
  int fill_scalar();
  int finish(bool write_back);
  int drop();

  Mat scalar_ = nullptr;
  PetscInt bs_ = 1;
  PetscInt rows_ = 0, filled_rows_ = 0;
  const PetscInt *ia_ = nullptr, *ja_ = nullptr;
  PetscScalar *values_ = nullptr;
  bool open_ = false, held_ = false;
  std::vector<PetscInt> block_i_, block_j_;
  owned_mat blocks_;
};
