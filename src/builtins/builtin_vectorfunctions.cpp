// Built-in vector functions: size, sum, norm, dot product, extrema and
// their positions of whole vectors. Each argument vector gets its storage on
// first use, as vector elements in expressions do.
#include "builtin_functions.h"

#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_vector.h>

namespace {

// The vector, initialised; a vector whose storage cannot be made is fatal.
const gsl_vector *values_of(vector_t *vector) {
  if (!vector->initialized && zorvan_vector_init(vector) != 0) {
    zorvan_push_error_message("initialization of vector %s failed", vector->name.c_str());
    zorvan_runtime_error();
  }
  return vector->value;
}

std::size_t size_of(const gsl_vector *values) { return values != nullptr ? values->size : 0; }

// Extrema have no value on an empty vector: that is fatal, not a number.
const gsl_vector *nonempty_values_of(vector_t *vector) {
  const gsl_vector *values = values_of(vector);
  if (size_of(values) == 0) {
    zorvan_push_error_message("vector '%s' is empty", vector->name.c_str());
    zorvan_runtime_error();
  }
  return values;
}

}  // namespace

double builtin_vecsize(vector_t **vectors) { return static_cast<double>(size_of(values_of(vectors[0]))); }

double builtin_vecsum(vector_t **vectors) {
  const gsl_vector *values = values_of(vectors[0]);
  double sum = 0;
  for (std::size_t i = 0; i < size_of(values); i++)
    sum += gsl_vector_get(values, i);
  return sum;
}

double builtin_vecnorm(vector_t **vectors) {
  const gsl_vector *values = values_of(vectors[0]);
  return size_of(values) == 0 ? 0 : gsl_blas_dnrm2(values);
}

double builtin_vecmin(vector_t **vectors) { return gsl_vector_min(nonempty_values_of(vectors[0])); }

double builtin_vecmax(vector_t **vectors) { return gsl_vector_max(nonempty_values_of(vectors[0])); }

double builtin_vecminindex(vector_t **vectors) {
  return static_cast<double>(gsl_vector_min_index(nonempty_values_of(vectors[0])) + 1);
}

double builtin_vecmaxindex(vector_t **vectors) {
  return static_cast<double>(gsl_vector_max_index(nonempty_values_of(vectors[0])) + 1);
}

double builtin_vecdot(vector_t **vectors) {
  const gsl_vector *a = values_of(vectors[0]), *b = values_of(vectors[1]);
  if (size_of(a) != size_of(b)) {
    zorvan_push_error_message("when attempting to compute dot product, vector '%s' has size %d and '%s' has size %d",
                              vectors[0]->name.c_str(), static_cast<int>(size_of(a)), vectors[1]->name.c_str(),
                              static_cast<int>(size_of(b)));
    zorvan_runtime_error();
  }
  if (size_of(a) == 0)
    return 0;
  double dot = 0;
  gsl_blas_ddot(a, b, &dot);
  return dot;
}
