// How the finite-element layer calls PETSc and SLEPc: one check for every
// call, and one owning handle per object type so that who destroys an
// object is visible in its type.
#pragma once

#include <petscksp.h>
#include <petscsnes.h>
#include <petscts.h>
#include <slepceps.h>

#include "petsc_handles.h"
#include "zorvan.h"

// The return code of the last PETSc or SLEPc call.
extern "C" int petsc_err;

// Hands a failed call's code to PETSc's error reporting as a repeated error
// (so that the installed handler sees it) and returns the code.
int vexa_petsc_failed(int code, const char *function, const char *file, int line);

// Calls PETSc, keeps the code in petsc_err and returns it from the calling
// function when it is not zero.
#define VEXA_PETSC(call)                                                      \
  do {                                                                        \
    petsc_err = static_cast<int>(call);                                       \
    if (petsc_err != 0)                                                       \
      return vexa_petsc_failed(petsc_err, __func__, __FILE__, __LINE__);      \
  } while (0)

// The error handler the layer installs when it starts PETSc.
extern "C" PetscErrorCode vexa_handler(MPI_Comm comm, int line, const char *function, const char *file,
                                       PetscErrorCode code, PetscErrorType type, const char *message,
                                       void *context);

// The whole of a distributed vector on rank 0: value holds it there (null
// on the other ranks) until the holder goes.
struct vexa_gathered_t {
  owned_scatter scatter;
  owned_vec all;
  const PetscScalar *value = nullptr;
  ~vexa_gathered_t() {
    if (value != nullptr)
      VecRestoreArrayRead(all.get(), &value);
  }
};
int vexa_gather_on_zero(Vec v, vexa_gathered_t *gathered);
// The same on every process.
int vexa_gather_on_all(Vec v, vexa_gathered_t *gathered);

// A sequential matrix's pattern in compressed rows (of blocks when by_block
// and the storage has them), read by open and given back when the holder
// goes: row r's columns are column[first[r]] to column[first[r + 1] - 1].
struct vexa_pattern_view_t {
  Mat matrix = nullptr;
  PetscBool by_block = PETSC_FALSE;
  PetscInt rows = 0;
  const PetscInt *first = nullptr, *column = nullptr;
  // *available is false where the storage gives no such pattern.
  int open(Mat of, PetscBool blocks, bool *available) {
    matrix = of;
    by_block = blocks;
    PetscBool done = PETSC_FALSE;
    VEXA_PETSC(MatGetRowIJ(matrix, 0, PETSC_FALSE, by_block, &rows, &first, &column, &done));
    *available = done == PETSC_TRUE;
    if (!*available)
      matrix = nullptr;
    return 0;
  }
  // The pattern, or an error where the storage gives none.
  int open_required(Mat of, PetscBool blocks, const char *purpose) {
    bool available = false;
    if (open(of, blocks, &available) != 0)
      return -1;
    if (!available)
      return zorvan_push_error_message("the pattern of K cannot be read for %s", purpose);
    return 0;
  }
  ~vexa_pattern_view_t() {
    PetscBool done = PETSC_FALSE;
    if (matrix != nullptr)
      MatRestoreRowIJ(matrix, 0, PETSC_FALSE, by_block, &rows, &first, &column, &done);
  }
};
