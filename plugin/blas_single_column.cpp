// A matrix product whose right-hand side is a single column, C = alpha
// op(A) b + beta C, done as the matrix-vector product it is. MUMPS's solve
// with one right-hand side (the eigen-solve's transformation applies K^-1
// so, once per iteration) goes through the BLAS matrix product panel by
// panel of the factors; OpenBLAS (0.3.21 here) then packs every panel into
// its own buffer before the product, which costs more than the product
// itself, where its matrix-vector product reads the panel once (ten modes
// of the 220,674-unknown cantilever: 26 solves 5.2 s -> 3.6 s). The
// executable's dgemm_ comes before the BLAS library's for every library the
// process loaded, and hands every other product to it unchanged.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// The Fortran interfaces, with the hidden lengths of the character
// arguments that gfortran passes last (not every C caller passes them: they
// are only handed on).
using gemm_t = void (*)(const char *, const char *, const int *, const int *, const int *, const double *,
                        const double *, const int *, const double *, const int *, const double *, double *,
                        const int *, std::size_t, std::size_t);
using gemv_t = void (*)(const char *, const int *, const int *, const double *, const double *, const int *,
                        const double *, const int *, const double *, double *, const int *, std::size_t);

struct blas_products {
  gemm_t gemm;
  gemv_t gemv;
};

const blas_products &library_products() {
  static const blas_products products = [] {
    const blas_products found{reinterpret_cast<gemm_t>(dlsym(RTLD_NEXT, "dgemm_")),
                              reinterpret_cast<gemv_t>(dlsym(RTLD_NEXT, "dgemv_"))};
    if (found.gemm == nullptr || found.gemv == nullptr) {
      // No BLAS behind this one: nothing can compute the product.
      std::fputs("error: the BLAS library's dgemm_ and dgemv_ are not found\n", stderr);
      std::abort();
    }
    return found;
  }();
  return products;
}

bool is_plain(const char *trans) { return *trans == 'N' || *trans == 'n'; }

}  // namespace

extern "C" void dgemm_(const char *transa, const char *transb, const int *m, const int *n, const int *k,
                       const double *alpha, const double *a, const int *lda, const double *b, const int *ldb,
                       const double *beta, double *c, const int *ldc, std::size_t transa_length,
                       std::size_t transb_length) {
  const blas_products &blas = library_products();
  // The matrix-vector product returns at once on an empty A, where the
  // matrix product still scales C by beta: those stay with the latter.
  if (*n == 1 && *m > 0 && *k > 0 && is_plain(transb)) {
    const int one = 1;
    if (is_plain(transa))
      blas.gemv("N", m, k, alpha, a, lda, b, &one, beta, c, &one, 1);
    else
      blas.gemv("T", k, m, alpha, a, lda, b, &one, beta, c, &one, 1);
    return;
  }
  blas.gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, transa_length, transb_length);
}
