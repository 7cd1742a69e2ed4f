// K^-1 for the eigen-solve's transformation on one process: a Cholesky
// factorisation of K, driven here rather than through PETSc's interface to
// MUMPS. That interface hands MUMPS a list of K's entries of its own: the
// row and column numbers, and for a matrix stored by blocks a copy of the
// values too, all kept beside the factors for as long as they live. Here
// MUMPS reads the values where K's symmetric block storage holds them, and
// the row and column numbers go once they have been read, so that K is
// held in one form beside the factors at the factorisation's peak.
//
// MUMPS's analysis chooses the elimination order (its fill-reducing
// ordering does best on these meshes). Where this build has CHOLMOD and no
// MUMPS option is given, CHOLMOD's supernodal factorisation then makes the
// factors in that order (see modal_supernodal.cpp: its one-vector solves
// are much faster); otherwise MUMPS goes on to factorise.
#include "modal_factor.h"

#include "petsc_helpers.h"
#include "vexa.h"
#ifdef VEXA_HAVE_CHOLMOD
#include "modal_supernodal.h"
#endif

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#ifdef VEXA_HAVE_DMUMPS
#include <dmumps_c.h>
#endif

namespace {

constexpr const char *factor_name = "MUMPS's Cholesky factorisation of K, read in place";

#ifdef VEXA_HAVE_DMUMPS

// MUMPS's jobs and its marker of a communicator given in Fortran's terms.
enum mumps_job { job_start = -1, job_end = -2, job_analyse = 1, job_factorise = 2, job_solve = 3 };

// ICNTL(i) and INFOG(i) as MUMPS numbers them, from 1.
MUMPS_INT &icntl(DMUMPS_STRUC_C &id, int i) { return id.icntl[i - 1]; }
MUMPS_INT infog(const DMUMPS_STRUC_C &id, int i) { return id.infog[i - 1]; }

struct cholesky_factor {
  DMUMPS_STRUC_C id{};
  bool started = false;
  PetscInt size = 0;
  // What the view prints, kept when the factors go: the ordering MUMPS's
  // analysis used, and MUMPS's own figures of its factors (INFOG(7), (9),
  // (16), (22)).
  int ordering = 0, fill = 0, estimate = 0, used = 0;
#ifdef VEXA_HAVE_CHOLMOD
  // The factors, when CHOLMOD made them; MUMPS has ended then.
  vexa_supernodal_t *supernodal = nullptr;
#endif

  cholesky_factor() = default;
  cholesky_factor(const cholesky_factor &) = delete;
  cholesky_factor &operator=(const cholesky_factor &) = delete;
  ~cholesky_factor() {
    end_mumps();
#ifdef VEXA_HAVE_CHOLMOD
    vexa_supernodal_free(supernodal);
#endif
  }
  // The factors go, the figures stay.
  void release() {
    end_mumps();
#ifdef VEXA_HAVE_CHOLMOD
    vexa_supernodal_release(supernodal);
#endif
  }
  void end_mumps() {
    if (started) {
      id.job = job_end;
      dmumps_c(&id);
      started = false;
    }
  }
};

// What a failed phase of MUMPS means to the user.
int mumps_failed(const DMUMPS_STRUC_C &id, const char *phase) {
  const int code = infog(id, 1), detail = infog(id, 2);
  const char *why = "";
  if (code == -10 || code == -40)
    why = ": K is not positive definite (is the model held against every rigid motion?)";
  else if (code == -8 || code == -9 || code == -13 || code == -19 || code == -20)
    why = ": not enough memory for the factors";
  return zorvan_push_error_message("MUMPS's %s of K failed with INFOG(1) = %d, INFOG(2) = %d%s", phase, code,
                                   detail, why);
}

// MUMPS's parameters as the options database sets them for PETSc's own
// interface (-mat_mumps_icntl_<i>, -mat_mumps_cntl_<i>, with or without
// the transformation's prefix), so that they keep their effect here;
// *given tells whether any is set.
int read_options(DMUMPS_STRUC_C &id, bool *given) {
  *given = false;
  char name[32];
  for (const char *prefix : {static_cast<const char *>(nullptr), "st_"}) {
    for (int i = 1; i <= 60; i++) {
      std::snprintf(name, sizeof name, "-mat_mumps_icntl_%d", i);
      PetscInt value = 0;
      PetscBool set = PETSC_FALSE;
      VEXA_PETSC(PetscOptionsGetInt(nullptr, prefix, name, &value, &set));
      if (set == PETSC_TRUE) {
        icntl(id, i) = static_cast<MUMPS_INT>(value);
        *given = true;
      }
    }
    for (int i = 1; i <= 15; i++) {
      std::snprintf(name, sizeof name, "-mat_mumps_cntl_%d", i);
      PetscReal value = 0;
      PetscBool set = PETSC_FALSE;
      VEXA_PETSC(PetscOptionsGetReal(nullptr, prefix, name, &value, &set));
      if (set == PETSC_TRUE) {
        id.cntl[i - 1] = value;
        *given = true;
      }
    }
  }
  return 0;
}

// The parameters that say how the matrix, the right-hand side and the
// solution are handed over keep the forms used here: the assembled matrix
// on this process, no block description, a dense right-hand side that the
// solution overwrites. Another value would have MUMPS read what is not
// there.
int check_interface(DMUMPS_STRUC_C &id) {
  for (int i : {5, 15, 18, 20, 21})
    if (icntl(id, i) != 0 && !(i == 15 && icntl(id, i) < 0))
      return zorvan_push_error_message("MUMPS's ICNTL(%d) = %d changes how K, the right-hand side or the solution "
                                       "are handed over in the eigen-solve's factorisation: leave it out",
                                       i, static_cast<int>(icntl(id, i)));
  return 0;
}

// The upper triangle of K, entry by entry, in the order of K's stored
// values: block after block of bs x bs values, each block by columns. The
// part of a diagonal block below the diagonal, which the block storage
// holds too, gets row 0, out of MUMPS's range, which MUMPS skips (with a
// warning, INFOG(1) = 1): given twice, a symmetric entry would be summed.
struct entry_numbers {
  std::vector<MUMPS_INT> row, column;
};

int number_entries(Mat K, entry_numbers *numbers) {
  PetscInt bs = 1;
  VEXA_PETSC(MatGetBlockSize(K, &bs));
  vexa_pattern_view_t pattern;
  if (int result = pattern.open_required(K, PETSC_TRUE, "its factorisation"); result != 0)
    return result;
  const PetscInt block_rows = pattern.rows;
  const PetscInt *first = pattern.first, *block_column = pattern.column;
  const PetscInt bs2 = bs * bs;
  const size_t count = static_cast<size_t>(first[block_rows]) * static_cast<size_t>(bs2);
  numbers->row.resize(count);
  numbers->column.resize(count);
  for (PetscInt I = 0; I < block_rows; I++)
    for (PetscInt k = first[I]; k < first[I + 1]; k++) {
      const PetscInt J = block_column[k];
      for (PetscInt c = 0; c < bs; c++)
        for (PetscInt r = 0; r < bs; r++) {
          const size_t at = static_cast<size_t>(k) * static_cast<size_t>(bs2) + static_cast<size_t>(c * bs + r);
          const bool below = J == I && r > c;
          numbers->row[at] = below ? 0 : static_cast<MUMPS_INT>(I * bs + r + 1);
          numbers->column[at] = static_cast<MUMPS_INT>(J * bs + c + 1);
        }
    }
  return 0;
}

#ifdef VEXA_HAVE_CHOLMOD
// CHOLMOD is built here with 32-bit indices, which also number the values
// of its factors: factors whose entries MUMPS's analysis estimates
// (INFOG(20), in millions when negative) at more than half that range,
// with room for the supernodes' dense blocks, are left to MUMPS.
bool fits_supernodal_indices(const DMUMPS_STRUC_C &id) {
  const MUMPS_INT estimate = infog(id, 20);
  const double entries = estimate >= 0 ? static_cast<double>(estimate) : -1e6 * static_cast<double>(estimate);
  return entries < 0.5 * static_cast<double>(INT_MAX);
}

// CHOLMOD's factors in the order of MUMPS's analysis: SYM_PERM(i) is the
// place of unknown i (from 1) in that order. MUMPS and the entries' numbers
// go first, and the memory they held goes back to the system, before the
// factors take theirs.
int factorise_in_order(cholesky_factor *factor, Mat K, entry_numbers *numbers) {
  const size_t size = static_cast<size_t>(factor->size);
  std::vector<int> order(size, -1);
  for (size_t i = 0; i < size; i++) {
    const MUMPS_INT place = factor->id.sym_perm != nullptr ? factor->id.sym_perm[i] : 0;
    if (place < 1 || static_cast<size_t>(place) > size || order[static_cast<size_t>(place - 1)] != -1)
      return zorvan_push_error_message("MUMPS's analysis of K gave no elimination order");
    order[static_cast<size_t>(place - 1)] = static_cast<int>(i);
  }
  factor->end_mumps();
  *numbers = entry_numbers{};
  vexa_give_free_memory_back();
  return vexa_supernodal_factorise(K, order, &factor->supernodal);
}
#endif

int factorise(cholesky_factor *factor, Mat K) {
  DMUMPS_STRUC_C &id = factor->id;
  id.job = job_start;
  id.par = 1;
  id.sym = 1;  // positive definite: L L^T
  id.comm_fortran = static_cast<MUMPS_INT>(MPI_Comm_c2f(PETSC_COMM_SELF));
  dmumps_c(&id);
  if (infog(id, 1) < 0)
    return mumps_failed(id, "start");
  factor->started = true;
  // Silent, as PETSc's interface leaves it; asked for statistics
  // (ICNTL(4)), MUMPS writes them to standard output, as there.
  icntl(id, 1) = -1;
  icntl(id, 2) = -1;
  icntl(id, 3) = -1;
  icntl(id, 4) = 0;
  bool options_given = false;
  if (int result = read_options(id, &options_given); result != 0)
    return result;
  if (icntl(id, 4) != 0 && icntl(id, 3) == -1)
    icntl(id, 3) = 6;
  if (int result = check_interface(id); result != 0)
    return result;

  entry_numbers numbers;
  if (int result = number_entries(K, &numbers); result != 0)
    return result;
  PetscInt rows = 0;
  VEXA_PETSC(MatGetSize(K, &rows, nullptr));
  factor->size = rows;
  PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqSBAIJGetArray(K, &values));
  id.n = static_cast<MUMPS_INT>(rows);
  id.nnz = static_cast<MUMPS_INT8>(numbers.row.size());
  id.irn = numbers.row.data();
  id.jcn = numbers.column.data();
  id.a = values;
  id.job = job_analyse;
  dmumps_c(&id);
  factor->ordering = static_cast<int>(infog(id, 7));
#ifdef VEXA_HAVE_CHOLMOD
  if (infog(id, 1) >= 0 && !options_given && fits_supernodal_indices(id)) {
    id.irn = id.jcn = nullptr;
    id.a = nullptr;
    VEXA_PETSC(MatSeqSBAIJRestoreArray(K, &values));
    return factorise_in_order(factor, K, &numbers);
  }
#else
  (void)options_given;
#endif
  if (infog(id, 1) >= 0) {
    id.job = job_factorise;
    dmumps_c(&id);
  }
  factor->fill = static_cast<int>(infog(id, 9));
  factor->estimate = static_cast<int>(infog(id, 16));
  factor->used = static_cast<int>(infog(id, 22));
  // MUMPS holds the factors now, and needs the entries no more.
  id.irn = id.jcn = nullptr;
  id.a = nullptr;
  VEXA_PETSC(MatSeqSBAIJRestoreArray(K, &values));
  if (infog(id, 1) < 0)
    return mumps_failed(id, id.job == job_analyse ? "analysis" : "factorisation");
  return 0;
}

extern "C" PetscErrorCode apply_factor(PC pc, Vec x, Vec y) {
  void *context = nullptr;
  PetscCall(PCShellGetContext(pc, &context));
  auto *factor = static_cast<cholesky_factor *>(context);
#ifdef VEXA_HAVE_CHOLMOD
  if (factor->supernodal != nullptr)
    return vexa_supernodal_solve(factor->supernodal, x, y);
#endif
  PetscCheck(factor->started, PETSC_COMM_SELF, PETSC_ERR_ORDER, "the factors of K are released");
  DMUMPS_STRUC_C &id = factor->id;
  PetscCall(VecCopy(x, y));
  PetscScalar *value = nullptr;
  PetscCall(VecGetArray(y, &value));
  id.rhs = value;
  id.nrhs = 1;
  id.lrhs = static_cast<MUMPS_INT>(factor->size);
  id.job = job_solve;
  dmumps_c(&id);
  id.rhs = nullptr;
  PetscCall(VecRestoreArray(y, &value));
  PetscCheck(infog(id, 1) >= 0, PETSC_COMM_SELF, PETSC_ERR_LIB, "MUMPS's solve with the factors of K failed with "
             "INFOG(1) = %d, INFOG(2) = %d", static_cast<int>(infog(id, 1)), static_cast<int>(infog(id, 2)));
  return 0;
}

extern "C" PetscErrorCode destroy_factor(PC pc) {
  void *context = nullptr;
  PetscCall(PCShellGetContext(pc, &context));
  delete static_cast<cholesky_factor *>(context);
  PetscCall(PCShellSetContext(pc, nullptr));
  return 0;
}

// The figures the benchmarks read, in the words MUMPS's own view uses.
extern "C" PetscErrorCode view_factor(PC pc, PetscViewer viewer) {
  void *context = nullptr;
  PetscCall(PCShellGetContext(pc, &context));
  const auto *factor = static_cast<cholesky_factor *>(context);
  PetscCall(PetscViewerASCIIPrintf(viewer, "  INFOG(7) (ordering option effectively used after analysis): %d\n",
                                   factor->ordering));
#ifdef VEXA_HAVE_CHOLMOD
  if (factor->supernodal != nullptr)
    return vexa_supernodal_view(factor->supernodal, viewer);
#endif
  PetscCall(PetscViewerASCIIPrintf(viewer, "  INFOG(9) (total real/complex workspace to store the matrix factors "
                                   "after factorization): %d\n", factor->fill));
  PetscCall(PetscViewerASCIIPrintf(viewer, "  INFOG(16) (estimated size (in MB) of all MUMPS internal data for "
                                   "factorization after analysis): %d\n", factor->estimate));
  PetscCall(PetscViewerASCIIPrintf(viewer, "  INFOG(22) (size in MB of memory effectively used during "
                                   "factorization): %d\n", factor->used));
  return 0;
}

#endif

}  // namespace

int vexa_modal_factor_in_place(Mat K, bool *possible) {
  *possible = false;
#ifdef VEXA_HAVE_DMUMPS
  if (zorvan.nprocs != 1)
    return 0;
  PetscBool symmetric_blocks = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(K), MATSEQSBAIJ, &symmetric_blocks));
  *possible = symmetric_blocks == PETSC_TRUE;
#else
  (void)K;
#endif
  return 0;
}

int vexa_modal_factorise_in_place(PC pc, Mat K) {
#ifdef VEXA_HAVE_DMUMPS
  auto factor = std::make_unique<cholesky_factor>();
  if (int result = factorise(factor.get(), K); result != 0)
    return result;
  VEXA_PETSC(PCSetType(pc, PCSHELL));
  VEXA_PETSC(PCShellSetName(pc, factor_name));
  VEXA_PETSC(PCShellSetApply(pc, apply_factor));
  VEXA_PETSC(PCShellSetView(pc, view_factor));
  VEXA_PETSC(PCShellSetDestroy(pc, destroy_factor));
  // The preconditioner owns the factor from here: destroy_factor frees it.
  VEXA_PETSC(PCShellSetContext(pc, factor.get()));
  factor.release();
  return 0;
#else
  (void)pc;
  (void)K;
  return zorvan_push_error_message("this build has no MUMPS of its own to factorise K");
#endif
}

bool vexa_modal_is_factor_in_place(PC pc) {
  PetscBool shell = PETSC_FALSE;
  if (PetscObjectTypeCompare(reinterpret_cast<PetscObject>(pc), PCSHELL, &shell) != 0 || shell != PETSC_TRUE)
    return false;
  const char *name = nullptr;
  return PCShellGetName(pc, &name) == 0 && name != nullptr && std::strcmp(name, factor_name) == 0;
}

void vexa_modal_release_factor(PC pc) {
#ifdef VEXA_HAVE_DMUMPS
  if (!vexa_modal_is_factor_in_place(pc))
    return;
  void *context = nullptr;
  if (PCShellGetContext(pc, &context) != 0 || context == nullptr)
    return;
  static_cast<cholesky_factor *>(context)->release();
  vexa_give_free_memory_back();
#else
  (void)pc;
#endif
}
