// K's Cholesky factorisation for the eigen-solve on one process, in MUMPS's
// order, read in place from K's symmetric block storage (see
// modal_factor.cpp).
#pragma once

#include <petscpc.h>

// Whether K can be factorised in place: one process, K in symmetric block
// storage, and this build linked with MUMPS.
int vexa_modal_factor_in_place(Mat K, bool *possible);

// Factorises K now and makes pc apply K^-1 by the factors.
int vexa_modal_factorise_in_place(PC pc, Mat K);

// Whether pc applies such a factorisation.
bool vexa_modal_is_factor_in_place(PC pc);

// Frees the factors of such a pc once the eigen-solve is done with them,
// before the eigenpairs take their memory; its view still prints their
// figures. Any other pc is left as it is.
void vexa_modal_release_factor(PC pc);
