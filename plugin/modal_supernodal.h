// K's supernodal Cholesky factorisation by CHOLMOD for the eigen-solve on
// one process, in a fill-reducing order given from outside (see
// modal_supernodal.cpp).
#pragma once

#include <petscmat.h>
#include <petscviewer.h>

#include <vector>

struct vexa_supernodal_t;

// Factorises K (symmetric block storage, one process) with its unknowns
// eliminated in the given order (order[k] is the unknown eliminated k-th,
// from 0). On success *factor owns the factors.
int vexa_supernodal_factorise(Mat K, const std::vector<int> &order, vexa_supernodal_t **factor);

// y = K^-1 x by the factors.
PetscErrorCode vexa_supernodal_solve(vexa_supernodal_t *factor, Vec x, Vec y);

// The figures of the factorisation, for the eigen-solver's view.
PetscErrorCode vexa_supernodal_view(const vexa_supernodal_t *factor, PetscViewer viewer);

// The factors go; the figures the view prints stay. A solve after it fails.
void vexa_supernodal_release(vexa_supernodal_t *factor);

void vexa_supernodal_free(vexa_supernodal_t *factor);
