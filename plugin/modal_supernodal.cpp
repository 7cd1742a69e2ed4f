// K^-1 for the eigen-solve's transformation on one process by CHOLMOD's
// supernodal Cholesky factorisation, in an elimination order made
// elsewhere (MUMPS's analysis, see modal_factor.cpp).
//
// Why CHOLMOD for the factors: the eigen-solve applies K^-1 to one vector
// at a time, a few dozen times. Its supernodal solve takes one vector
// through matrix-vector products, at the speed memory streams the factors,
// where a solve that goes through matrix-matrix products packs every panel
// of the factors first; and its left-looking factorisation keeps no stack
// of update matrices beside the factors.
//
// Memory: K's own values are the largest thing held beside the factors.
// While CHOLMOD works from its permuted copy of them, K's pages go back to
// the system, and the copy writes them again once the factors are made.
#include "modal_supernodal.h"

#ifdef VEXA_HAVE_CHOLMOD

#include "petsc_helpers.h"
#include "vexa.h"

#include <dlfcn.h>

#include <cholmod.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

struct vexa_supernodal_t {
  cholmod_common common{};
  bool started = false;
  cholmod_factor *L = nullptr;
  // The solve's result and working arrays, kept from one solve to the next.
  cholmod_dense *X = nullptr, *Y = nullptr, *E = nullptr;
  size_t size = 0;
  // The view's figures: supernodes, entries of L, reals stored.
  size_t supernodes = 0, stored = 0;
  double entries = 0;

  vexa_supernodal_t() = default;
  vexa_supernodal_t(const vexa_supernodal_t &) = delete;
  vexa_supernodal_t &operator=(const vexa_supernodal_t &) = delete;
  ~vexa_supernodal_t() { release(); }
  void release() {
    if (!started)
      return;
    cholmod_free_factor(&L, &common);
    cholmod_free_dense(&X, &common);
    cholmod_free_dense(&Y, &common);
    cholmod_free_dense(&E, &common);
    cholmod_finish(&common);
    started = false;
  }
};

namespace {

// CHOLMOD's factorisation opens parallel regions of a fixed number of
// threads, whatever OpenMP's own setting says. Where that setting is one
// thread (vexa's unless the user asks for more), every parallel region
// opened within the scope runs on the thread that opens it. OpenMP's
// functions are looked up where the program has them: a CHOLMOD built
// without OpenMP starts no threads.
class one_thread_where_asked {
 public:
  one_thread_where_asked() {
    static const auto max_threads = reinterpret_cast<int (*)(void)>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
    static const auto get_levels = reinterpret_cast<int (*)(void)>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
    set_levels_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (max_threads == nullptr || get_levels == nullptr || set_levels_ == nullptr || max_threads() != 1) {
      set_levels_ = nullptr;
      return;
    }
    levels_ = get_levels();
    set_levels_(0);
  }
  one_thread_where_asked(const one_thread_where_asked &) = delete;
  one_thread_where_asked &operator=(const one_thread_where_asked &) = delete;
  ~one_thread_where_asked() {
    if (set_levels_ != nullptr)
      set_levels_(levels_);
  }

 private:
  void (*set_levels_)(int) = nullptr;
  int levels_ = 0;
};

// The upper triangle of K, scalar entry by scalar entry, from its block
// storage: block row I, its blocks k (block column J >= I), each block's
// bs x bs values by columns. The part of a diagonal block below the
// diagonal is skipped.
template <typename Visit>
void for_upper_entries(PetscInt block_rows, PetscInt bs, const PetscInt *first, const PetscInt *block_column,
                       Visit visit) {
  const PetscInt bs2 = bs * bs;
  for (PetscInt I = 0; I < block_rows; I++)
    for (PetscInt r = 0; r < bs; r++)
      for (PetscInt k = first[I]; k < first[I + 1]; k++) {
        const PetscInt J = block_column[k];
        for (PetscInt c = J == I ? r : 0; c < bs; c++)
          visit(I * bs + r, J * bs + c, k * bs2 + c * bs + r);
      }
}

size_t count_upper_entries(PetscInt block_rows, PetscInt bs, const PetscInt *first, const PetscInt *block_column) {
  size_t count = 0;
  for_upper_entries(block_rows, bs, first, block_column, [&count](PetscInt, PetscInt, PetscInt) { count++; });
  return count;
}

int cholmod_failed(const cholmod_common &common, const char *phase) {
  if (common.status == CHOLMOD_OUT_OF_MEMORY)
    return zorvan_push_error_message("the supernodal %s of K failed: not enough memory for the factors", phase);
  return zorvan_push_error_message("the supernodal %s of K failed with status %d", phase, common.status);
}

// The symbolic factors of K in the given order (CHOLMOD follows it with a
// postorder of its elimination tree, which keeps the fill), from the
// pattern of K's upper triangle read as the lower triangle by columns.
int analyse(vexa_supernodal_t *factor, const vexa_pattern_view_t &pattern, PetscInt bs,
            const std::vector<int> &order) {
  cholmod_common &common = factor->common;
  const size_t n = factor->size;
  const size_t entries = count_upper_entries(pattern.rows, bs, pattern.first, pattern.column);
  cholmod_sparse *A = cholmod_allocate_sparse(n, n, entries, 1, 1, -1, CHOLMOD_PATTERN, &common);
  if (A == nullptr)
    return cholmod_failed(common, "analysis");
  auto *start = static_cast<int *>(A->p);
  auto *row = static_cast<int *>(A->i);
  size_t at = 0;
  PetscInt last = -1;
  for_upper_entries(pattern.rows, bs, pattern.first, pattern.column, [&](PetscInt i, PetscInt j, PetscInt) {
    while (last < i)
      start[++last] = static_cast<int>(at);
    row[at++] = static_cast<int>(j);
  });
  while (last < static_cast<PetscInt>(n))
    start[++last] = static_cast<int>(at);
  factor->L = cholmod_analyze_p(A, const_cast<int *>(order.data()), nullptr, 0, &common);
  cholmod_free_sparse(&A, &common);
  if (factor->L == nullptr)
    return cholmod_failed(common, "analysis");
  return 0;
}

// tril(P K P^T) by columns, P the factors' order, which the numeric
// factorisation reads.
cholmod_sparse *permuted_lower(vexa_supernodal_t *factor, const vexa_pattern_view_t &pattern, PetscInt bs,
                               const PetscScalar *values) {
  cholmod_common &common = factor->common;
  const size_t n = factor->size;
  const int *order = static_cast<const int *>(factor->L->Perm);
  std::vector<int> position(n);
  for (size_t k = 0; k < n; k++)
    position[static_cast<size_t>(order[k])] = static_cast<int>(k);
  const size_t entries = count_upper_entries(pattern.rows, bs, pattern.first, pattern.column);
  cholmod_sparse *S = cholmod_allocate_sparse(n, n, entries, 0, 1, -1, CHOLMOD_REAL, &common);
  if (S == nullptr)
    return nullptr;
  auto *start = static_cast<int *>(S->p);
  auto *row = static_cast<int *>(S->i);
  auto *value = static_cast<double *>(S->x);
  std::fill(start, start + n + 1, 0);
  for_upper_entries(pattern.rows, bs, pattern.first, pattern.column, [&](PetscInt i, PetscInt j, PetscInt) {
    start[std::min(position[i], position[j]) + 1]++;
  });
  for (size_t k = 0; k < n; k++)
    start[k + 1] += start[k];
  std::vector<int> next(start, start + n);
  for_upper_entries(pattern.rows, bs, pattern.first, pattern.column, [&](PetscInt i, PetscInt j, PetscInt at) {
    const int a = position[i], b = position[j];
    const int at_column = next[std::min(a, b)]++;
    row[at_column] = std::max(a, b);
    value[at_column] = values[at];
  });
  return S;
}

// The part of each diagonal block below its diagonal, which the copy does
// not hold, in the order of the blocks.
std::vector<PetscScalar> lower_of_diagonal_blocks(const vexa_pattern_view_t &pattern, PetscInt bs,
                                                  const PetscScalar *values) {
  std::vector<PetscScalar> lower;
  lower.reserve(static_cast<size_t>(pattern.rows) * static_cast<size_t>(bs * (bs - 1) / 2));
  const PetscInt bs2 = bs * bs;
  for (PetscInt I = 0; I < pattern.rows; I++)
    for (PetscInt k = pattern.first[I]; k < pattern.first[I + 1]; k++)
      if (pattern.column[k] == I)
        for (PetscInt c = 0; c < bs; c++)
          for (PetscInt r = c + 1; r < bs; r++)
            lower.push_back(values[k * bs2 + c * bs + r]);
  return lower;
}

// K's values written back as they were: the upper triangle from the
// permuted copy, by the same walk that filled it, so that each entry is
// found where the copy put it, and the rest of the diagonal blocks from
// what was kept of them.
void restore_values(const vexa_supernodal_t *factor, const vexa_pattern_view_t &pattern, PetscInt bs,
                    const cholmod_sparse *S, const std::vector<PetscScalar> &lower, PetscScalar *values) {
  const size_t n = factor->size;
  const int *order = static_cast<const int *>(factor->L->Perm);
  std::vector<int> position(n);
  for (size_t k = 0; k < n; k++)
    position[static_cast<size_t>(order[k])] = static_cast<int>(k);
  const auto *start = static_cast<const int *>(S->p);
  const auto *value = static_cast<const double *>(S->x);
  std::vector<int> next(start, start + n);
  for_upper_entries(pattern.rows, bs, pattern.first, pattern.column, [&](PetscInt i, PetscInt j, PetscInt at) {
    values[at] = value[next[std::min(position[i], position[j])]++];
  });
  const PetscInt bs2 = bs * bs;
  size_t kept = 0;
  for (PetscInt I = 0; I < pattern.rows; I++)
    for (PetscInt k = pattern.first[I]; k < pattern.first[I + 1]; k++)
      if (pattern.column[k] == I)
        for (PetscInt c = 0; c < bs; c++)
          for (PetscInt r = c + 1; r < bs; r++)
            values[k * bs2 + c * bs + r] = lower[kept++];
}

int factorise(vexa_supernodal_t *factor, Mat K, const std::vector<int> &order) {
  cholmod_common &common = factor->common;
  if (cholmod_start(&common) == 0)
    return zorvan_push_error_message("CHOLMOD cannot start");
  factor->started = true;
  // Errors are reported here, not printed by CHOLMOD.
  common.print = 0;
  common.supernodal = CHOLMOD_SUPERNODAL;
  common.final_super = 1;
  common.final_ll = 1;
  common.nmethods = 1;
  common.method[0].ordering = CHOLMOD_GIVEN;
  common.postorder = 1;

  PetscInt bs = 1, rows = 0;
  VEXA_PETSC(MatGetBlockSize(K, &bs));
  VEXA_PETSC(MatGetSize(K, &rows, nullptr));
  factor->size = static_cast<size_t>(rows);
  if (order.size() != factor->size)
    return zorvan_push_error_message("the elimination order has %zu unknowns instead of %d", order.size(),
                                     static_cast<int>(rows));
  vexa_pattern_view_t pattern;
  if (int result = pattern.open_required(K, PETSC_TRUE, "its factorisation"); result != 0)
    return result;
  if (int result = analyse(factor, pattern, bs, order); result != 0)
    return result;
  vexa_give_free_memory_back();

  PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqSBAIJGetArray(K, &values));
  cholmod_sparse *S = permuted_lower(factor, pattern, bs, values);
  if (S == nullptr) {
    VEXA_PETSC(MatSeqSBAIJRestoreArray(K, &values));
    return cholmod_failed(common, "factorisation");
  }
  const std::vector<PetscScalar> lower = lower_of_diagonal_blocks(pattern, bs, values);
  const size_t stored = static_cast<size_t>(pattern.first[pattern.rows]) * static_cast<size_t>(bs * bs);
  vexa_release_pages(values, values + stored);
  double no_shift[2] = {0, 0};
  {
    one_thread_where_asked threads;
    cholmod_super_numeric(S, nullptr, no_shift, factor->L, &common);
  }
  const int status = common.status;
  restore_values(factor, pattern, bs, S, lower, values);
  cholmod_free_sparse(&S, &common);
  VEXA_PETSC(MatSeqSBAIJRestoreArray(K, &values));
  if (status == CHOLMOD_NOT_POSDEF)
    return zorvan_push_error_message("the supernodal factorisation of K failed: K is not positive definite (is the "
                                     "model held against every rigid motion?)");
  if (status != CHOLMOD_OK)
    return cholmod_failed(common, "factorisation");
  factor->supernodes = factor->L->nsuper;
  factor->stored = factor->L->xsize;
  factor->entries = common.lnz;
  return 0;
}

}  // namespace

int vexa_supernodal_factorise(Mat K, const std::vector<int> &order, vexa_supernodal_t **out) {
  *out = nullptr;
  auto *factor = new vexa_supernodal_t;
  if (int result = factorise(factor, K, order); result != 0) {
    delete factor;
    return result;
  }
  *out = factor;
  return 0;
}

PetscErrorCode vexa_supernodal_solve(vexa_supernodal_t *factor, Vec x, Vec y) {
  PetscCheck(factor->started, PETSC_COMM_SELF, PETSC_ERR_ORDER, "the factors of K are released");
  const PetscScalar *in = nullptr;
  PetscCall(VecGetArrayRead(x, &in));
  cholmod_dense B{};
  B.nrow = B.nzmax = B.d = factor->size;
  B.ncol = 1;
  B.x = const_cast<PetscScalar *>(in);
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  const int solved = cholmod_solve2(CHOLMOD_A, factor->L, &B, nullptr, &factor->X, nullptr, &factor->Y, &factor->E,
                                    &factor->common);
  PetscCall(VecRestoreArrayRead(x, &in));
  PetscCheck(solved != 0 && factor->X != nullptr, PETSC_COMM_SELF, PETSC_ERR_LIB,
             "the solve with the supernodal factors of K failed with status %d", factor->common.status);
  PetscScalar *result = nullptr;
  PetscCall(VecGetArray(y, &result));
  std::memcpy(result, factor->X->x, factor->size * sizeof(PetscScalar));
  PetscCall(VecRestoreArray(y, &result));
  return 0;
}

PetscErrorCode vexa_supernodal_view(const vexa_supernodal_t *factor, PetscViewer viewer) {
  PetscCall(PetscViewerASCIIPrintf(viewer, "  supernodal factor (CHOLMOD): %zu supernodes, %.0f entries, %zu reals "
                                   "stored (%.0f MB)\n", factor->supernodes, factor->entries, factor->stored,
                                   static_cast<double>(factor->stored) * sizeof(double) / 1048576.0));
  return 0;
}

void vexa_supernodal_release(vexa_supernodal_t *factor) {
  if (factor != nullptr)
    factor->release();
}

void vexa_supernodal_free(vexa_supernodal_t *factor) { delete factor; }

#endif
