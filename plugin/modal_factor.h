// K's Cholesky factorisation by MUMPS for the eigen-solve on one process,
// read in place from K's symmetric block storage (see modal_factor.cpp).
#pragma once

#include <petscpc.h>

// Whether K can be factorised in place: one process, K in symmetric block
// storage, and this build linked with MUMPS.
int vexa_modal_factor_in_place(Mat K, bool *possible);

// Factorises K now and makes pc apply K^-1 by the factors.
int vexa_modal_factorise_in_place(PC pc, Mat K);

// Whether pc applies such a factorisation.
bool vexa_modal_is_factor_in_place(PC pc);
