// What the files of user functions share: the interpolation of
// one-argument point-wise functions and the reading of their data.
#pragma once

#include "zorvan_internal.h"

#include <vector>

// INTERPOLATION: sets interp_type (one argument) or multidim_interp (two or
// more) from a method name, compared without regard to case. 0, or -1 with
// a message.
int zorvan_function_set_interpolation(function_t *function, const char *method);

// Allocates and, except for data in vectors, initialises the GSL
// interpolator of a one-argument point-wise function. 0, or -1 with a message.
int zorvan_function_init_interpolation(function_t *function);

// Linear extrapolation outside the data, GSL's interpolation inside. Data in
// vectors is re-read (the vectors may have changed). Never allocates.
double zorvan_function_interpolate(function_t *function, double x);

// Points the data of a function over vectors at the vectors' storage, which
// may have moved since the last evaluation.
void zorvan_function_bind_vector_data(function_t *function);

// FILE_PATH data, read whole at parse time; DATA tokens, read from the
// tokenizer to the end of the line. Both fill the function's own arrays.
int zorvan_function_read_file(function_t *function);
int zorvan_function_read_inline_data(function_t *function);

// Moves later repeats of an abscissa forward so that a step in the data
// survives interpolation and the series stays strictly increasing: a repeat
// x_i of x_(i-1) (from the third point on) becomes
// x'_(i-1) + 0.005 (x'_(i-1) - x'_(i-2)), or less when that would reach the
// next distinct abscissa. Repeats are told by equal(a, b).
void zorvan_function_fix_repeated_abscissas(std::vector<double> &x, bool (*equal)(double, double));

// Functions of two or more arguments. The one-time preparation: SHEPARD_RADIUS
// and SHEPARD_EXPONENT, the grid (detected for two and three arguments,
// declared by SIZES and X_INCREASES_FIRST for more) and, for the nearest
// point and modified Shepard, the k-d tree of the points. 0, or -1 with a
// message; zorvan_function_free_multidim undoes it.
int zorvan_function_init_multidim(function_t *function);
void zorvan_function_free_multidim(function_t *function);
// The value at x by the function's method. Nearest point, Shepard and
// multilinear never allocate; modified Shepard allocates its search result.
// A NaN argument gives NaN, and so does an infinite one except on a grid.
double zorvan_function_interpolate_multidim(function_t *function, const double *x);

// Whether n points (x[j], y[j]) lie on a grid with x varying fastest: 1 with
// the grid's sizes written, or 0. The 3-D form looks at x and y only (z is
// the slowest argument and not examined).
int zorvan_is_structured_grid_2d(const double *x, const double *y, int n, int *n_x, int *n_y);
int zorvan_is_structured_grid_3d(const double *x, const double *y, const double *z, int n, int *n_x, int *n_y,
                                 int *n_z);
