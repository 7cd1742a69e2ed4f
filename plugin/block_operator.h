// A sequential scalar matrix seen in blocks of its block size, sharing its
// values (block_operator.cpp).
#pragma once

#include <vector>

#include "petsc_helpers.h"

class block_view {
 public:
  block_view() = default;
  block_view(const block_view &) = delete;
  block_view &operator=(const block_view &) = delete;
  ~block_view();

  // Makes the block form when the matrix is sequential, of block size 2 or
  // more and its pattern made of whole blocks (a node's unknowns against a
  // node's); otherwise leaves the view empty. While the view is open the
  // scalar matrix must not be read: its values are in the block order.
  int open(Mat scalar);
  // Puts the values back in scalar order. Whoever was handed the block form
  // lets go of it first.
  int close();

  Mat blocks() const { return blocks_.get(); }
  Mat scalar() const { return scalar_; }

 private:
  int fill(Mat scalar, PetscInt bs, const std::vector<PetscInt> &block_i, const std::vector<PetscInt> &block_j,
           const PetscInt *ia);

  Mat scalar_ = nullptr;
  owned_mat blocks_;
};
