// How the finite-element layer calls PETSc and SLEPc: one check for every
// call, and one owning handle per object type so that who destroys an
// object is visible in its type.
#pragma once

#include <petscksp.h>
#include <petscsnes.h>
#include <petscts.h>
#include <slepceps.h>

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

// An object this holder created and destroys. Handles borrowed from another
// object (a solver's inner preconditioner) are plain handles, never these.
template <typename Handle, PetscErrorCode (*Destroy)(Handle *)>
class petsc_owned {
 public:
  petsc_owned() = default;
  petsc_owned(const petsc_owned &) = delete;
  petsc_owned &operator=(const petsc_owned &) = delete;
  // At process exit the library may be gone already: then there is nothing
  // left to destroy.
  ~petsc_owned() {
    if (handle_ != nullptr && PetscInitializeCalled && !PetscFinalizeCalled)
      Destroy(&handle_);
  }

  Handle get() const { return handle_; }
  // Where a creation call writes the new handle; the holder must be empty.
  Handle *out() { return &handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Destroys the object (the library nulls the handle); 0 when empty.
  PetscErrorCode reset() { return handle_ != nullptr ? Destroy(&handle_) : 0; }
  // Hands the object over to the caller, who destroys it.
  Handle release() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  Handle handle_ = nullptr;
};

using owned_mat = petsc_owned<Mat, MatDestroy>;
using owned_vec = petsc_owned<Vec, VecDestroy>;
using owned_ksp = petsc_owned<KSP, KSPDestroy>;
using owned_snes = petsc_owned<SNES, SNESDestroy>;
using owned_ts = petsc_owned<TS, TSDestroy>;
using owned_eps = petsc_owned<EPS, EPSDestroy>;
using owned_scatter = petsc_owned<VecScatter, VecScatterDestroy>;
using owned_viewer = petsc_owned<PetscViewer, PetscViewerDestroy>;
