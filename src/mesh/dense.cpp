// Small dense matrices (sizes 0 to 3) and vectors of three doubles.
#include "mesh.h"

#include <cmath>

namespace {

// Does the arithmetic for matrices up to 3 x 3 and short vectors of doubles. A gsl_matrix is read
// through its row stride tda, while the mesh_small functions take packed rows, with entry (i, j)
// at i * n + j. mesh_inverse copies the first layout into the second, lets mesh_small_inverse do
// the work and copies the result back. Nothing here reports an error: an unsupported size gives a
// determinant of 0 or leaves the output untouched.
inline double at(const gsl_matrix *m, std::size_t i, std::size_t j) { return m->data[i * m->tda + j]; }

}  // namespace

// A matrix that is not square gives 0, just as a singular one does, so the result alone cannot
// tell them apart.
double mesh_determinant(const gsl_matrix *matrix) {
  if (matrix->size1 != matrix->size2)
    return 0;
  switch (matrix->size1) {
    case 0: return 1;
    case 1: return at(matrix, 0, 0);
    case 2: return at(matrix, 0, 0) * at(matrix, 1, 1) - at(matrix, 0, 1) * at(matrix, 1, 0);
    case 3:
      return at(matrix, 0, 0) * at(matrix, 1, 1) * at(matrix, 2, 2) +
             at(matrix, 0, 1) * at(matrix, 1, 2) * at(matrix, 2, 0) +
             at(matrix, 0, 2) * at(matrix, 1, 0) * at(matrix, 2, 1) -
             at(matrix, 0, 2) * at(matrix, 1, 1) * at(matrix, 2, 0) -
             at(matrix, 0, 1) * at(matrix, 1, 0) * at(matrix, 2, 2) -
             at(matrix, 0, 0) * at(matrix, 1, 2) * at(matrix, 2, 1);
  }
  return 0;
}

// The input is copied out before anything is written, so matrix and inverse may be the same
// object.
void mesh_inverse(const gsl_matrix *matrix, gsl_matrix *inverse) {
  std::size_t n = matrix->size1;
  if (n < 1 || n > 3 || matrix->size2 != n || inverse->size1 != n || inverse->size2 != n)
    return;
  double a[9], b[9];
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      a[i * n + j] = at(matrix, i, j);
  mesh_small_inverse(static_cast<int>(n), a, b);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      inverse->data[i * inverse->tda + j] = b[i * n + j];
}

double mesh_small_determinant(int n, const double *a) {
  switch (n) {
    case 0: return 1;
    case 1: return a[0];
    case 2: return a[0] * a[3] - a[1] * a[2];
    case 3:
      return a[0] * a[4] * a[8] + a[1] * a[5] * a[6] + a[2] * a[3] * a[7] - a[2] * a[4] * a[6] -
             a[1] * a[3] * a[8] - a[0] * a[5] * a[7];
  }
  return 0;
}

// Adjugate over determinant; a singular matrix gives infinite or NaN
// entries, which the callers' results then show.
void mesh_small_inverse(int n, const double *a, double *inverse) {
  // The output must not overlap a, whose entries are still read after the first results are
  // written. Rows (1, 2) and (3, 4) have determinant -2 and give the rows (-2, 1) and (1.5, -0.5).
  double det = mesh_small_determinant(n, a);
  switch (n) {
    case 1: inverse[0] = 1 / det; break;
    case 2:
      inverse[0] = a[3] / det;
      inverse[1] = -a[1] / det;
      inverse[2] = -a[2] / det;
      inverse[3] = a[0] / det;
      break;
    case 3:
      // The cofactors are transposed, with their signs folded in: entry 1 is the cofactor of a[3].
      inverse[0] = (a[4] * a[8] - a[5] * a[7]) / det;
      inverse[1] = (a[2] * a[7] - a[1] * a[8]) / det;
      inverse[2] = (a[1] * a[5] - a[2] * a[4]) / det;
      inverse[3] = (a[5] * a[6] - a[3] * a[8]) / det;
      inverse[4] = (a[0] * a[8] - a[2] * a[6]) / det;
      inverse[5] = (a[2] * a[3] - a[0] * a[5]) / det;
      inverse[6] = (a[3] * a[7] - a[4] * a[6]) / det;
      inverse[7] = (a[1] * a[6] - a[0] * a[7]) / det;
      inverse[8] = (a[0] * a[4] - a[1] * a[3]) / det;
      break;
  }
}

// Gives b - a, the vector from a to b, whereas mesh_subtract_dot uses a - b.
void mesh_subtract(const double *a, const double *b, double *out) {
  out[0] = b[0] - a[0];
  out[1] = b[1] - a[1];
  out[2] = b[2] - a[2];
}

// out must be separate from a and b, which are read again after out[0] is set.
void mesh_cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double mesh_normalized_cross(const double *a, const double *b, double *out) {
  mesh_cross(a, b, out);
  double length = std::hypot(out[0], out[1], out[2]);
  // Parallel or zero vectors leave out at zero, and the returned 0 tells the caller there is no
  // direction.
  if (length != 0)
    for (int i = 0; i < 3; i++)
      out[i] /= length;
  return length;
}

double mesh_cross_dot(const double *a, const double *b, const double *p) {
  double c[3];
  mesh_cross(a, b, c);
  return mesh_dot(c, p);
}

// Twice the signed area of the triangle a, b, p in the xy plane, positive when counterclockwise:
// (0, 0), (1, 0), (0, 1) gives 1.
double mesh_subtract_cross_2d(const double *a, const double *b, const double *p) {
  return a[0] * (b[1] - p[1]) + b[0] * (p[1] - a[1]) + p[0] * (a[1] - b[1]);
}

double mesh_dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double mesh_subtract_dot(const double *a, const double *b, const double *p) {
  return (a[0] - b[0]) * p[0] + (a[1] - b[1]) * p[1] + (a[2] - b[2]) * p[2];
}

double mesh_subtract_module(const double *a, const double *b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

double mesh_subtract_squared_module(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

double mesh_subtract_squared_module2d(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}
