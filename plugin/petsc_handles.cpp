// The destroy calls of the owning handles, and the one place that checks
// the handles' typedefs against the library's own.
#include "petsc_helpers.h"

// A PETSc configured with 64-bit indices has a PetscInt wider than int, so the build stops here.
static_assert(sizeof(PetscInt) == sizeof(int) && sizeof(PetscObjectState) == sizeof(int64_t),
              "petsc_handles.h repeats the library's integer types");

// The holders' destructor asks this and merely drops its handle once PETSc is finalized; reset()
// does not ask, so a full holder must be reset before then.
bool vexa_petsc_alive(void) { return PetscInitializeCalled && !PetscFinalizeCalled; }

// Drops one reference and nulls the handle: vexa_problem_free can reset K before the solver that
// still refers to it.
template <> PetscErrorCode petsc_owned<Mat>::destroy(Mat *handle) { return MatDestroy(handle); }
template <> PetscErrorCode petsc_owned<Vec>::destroy(Vec *handle) { return VecDestroy(handle); }
template <> PetscErrorCode petsc_owned<IS>::destroy(IS *handle) { return ISDestroy(handle); }
// VecScatter is a typedef of PetscSF, so this also serves petsc_owned<PetscSF>; a second
// specialization for that would be a redefinition.
template <> PetscErrorCode petsc_owned<VecScatter>::destroy(VecScatter *handle) { return VecScatterDestroy(handle); }
template <> PetscErrorCode petsc_owned<KSP>::destroy(KSP *handle) { return KSPDestroy(handle); }
template <> PetscErrorCode petsc_owned<SNES>::destroy(SNES *handle) { return SNESDestroy(handle); }
template <> PetscErrorCode petsc_owned<TS>::destroy(TS *handle) { return TSDestroy(handle); }
template <> PetscErrorCode petsc_owned<EPS>::destroy(EPS *handle) { return EPSDestroy(handle); }
template <> PetscErrorCode petsc_owned<PetscViewer>::destroy(PetscViewer *handle) {
  return PetscViewerDestroy(handle);
}
