// The PETSc and SLEPc types the finite-element layer's records and
// declarations name, without PETSc's headers: a file of pure mechanics or
// heat math includes vexa.h and never compiles PETSc. Each typedef repeats
// the library's own, so that a file that includes both (petsc_helpers.h)
// fails to compile if the library's ever differs.
#pragma once

#include <cstdint>

typedef int PetscErrorCode;
typedef int PetscInt;
typedef int64_t PetscInt64;
typedef double PetscReal;
typedef PetscReal PetscScalar;
typedef PetscInt64 PetscObjectState;
typedef int PetscClassId;
typedef int PetscLogStage;
typedef int PetscLogEvent;

typedef struct _p_Mat *Mat;
typedef struct _p_Vec *Vec;
typedef struct _p_IS *IS;
typedef struct _p_PetscSF *PetscSF;
typedef PetscSF VecScatter;
typedef struct _p_KSP *KSP;
typedef struct _p_PC *PC;
typedef struct _p_SNES *SNES;
typedef struct _p_TS *TS;
typedef struct _p_EPS *EPS;
typedef struct _p_ST *ST;
typedef struct _p_PetscViewer *PetscViewer;

// Whether the library is up, so that a handle can still be destroyed: at
// process exit it may be gone already.
bool vexa_petsc_alive(void);

// An object this holder created and destroys. Handles borrowed from another
// object (a solver's inner preconditioner) are plain handles, never these.
template <typename Handle>
class petsc_owned {
 public:
  petsc_owned() = default;
  petsc_owned(const petsc_owned &) = delete;
  petsc_owned &operator=(const petsc_owned &) = delete;
  ~petsc_owned() {
    if (handle_ != nullptr && vexa_petsc_alive())
      destroy(&handle_);
  }

  Handle get() const { return handle_; }
  // Where a creation call writes the new handle; the holder must be empty.
  Handle *out() { return &handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Destroys the object (the library nulls the handle); 0 when empty.
  PetscErrorCode reset() { return handle_ != nullptr ? destroy(&handle_) : 0; }
  // Hands the object over to the caller, who destroys it.
  Handle release() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  // The library's destroy call of the type (petsc_handles.cpp).
  static PetscErrorCode destroy(Handle *handle);
  Handle handle_ = nullptr;
};

template <> PetscErrorCode petsc_owned<Mat>::destroy(Mat *handle);
template <> PetscErrorCode petsc_owned<Vec>::destroy(Vec *handle);
template <> PetscErrorCode petsc_owned<IS>::destroy(IS *handle);
template <> PetscErrorCode petsc_owned<VecScatter>::destroy(VecScatter *handle);
template <> PetscErrorCode petsc_owned<KSP>::destroy(KSP *handle);
template <> PetscErrorCode petsc_owned<SNES>::destroy(SNES *handle);
template <> PetscErrorCode petsc_owned<TS>::destroy(TS *handle);
template <> PetscErrorCode petsc_owned<EPS>::destroy(EPS *handle);
template <> PetscErrorCode petsc_owned<PetscViewer>::destroy(PetscViewer *handle);

using owned_mat = petsc_owned<Mat>;
using owned_vec = petsc_owned<Vec>;
using owned_is = petsc_owned<IS>;
using owned_ksp = petsc_owned<KSP>;
using owned_snes = petsc_owned<SNES>;
using owned_ts = petsc_owned<TS>;
using owned_eps = petsc_owned<EPS>;
using owned_scatter = petsc_owned<VecScatter>;
using owned_viewer = petsc_owned<PetscViewer>;
