// The step instruction: set-up on first use in a run, build, essential
// conditions, solve by the problem's mathematical type, post-processing of
// its family, and the wall, CPU and PETSc times and memory of each phase.
#include "petsc_helpers.h"
#include "vexa.h"

#include <mpi.h>
#include <sys/resource.h>

namespace {

struct clock_reading {
  double wall = 0;
  double cpu = 0;
  double petsc = 0;
};

int read_clocks(clock_reading *reading) {
  reading->wall = MPI_Wtime();
  PetscLogDouble petsc = 0;
  VEXA_PETSC(PetscGetCPUTime(&petsc));
  reading->petsc = petsc;
  reading->cpu = vexa_get_cpu_time();
  return 0;
}

void store_phase(int wall_slot, int cpu_slot, int petsc_slot, const clock_reading &start,
                 const clock_reading &end) {
  *vexa.vars[wall_slot]->value = end.wall - start.wall;
  *vexa.vars[cpu_slot]->value = end.cpu - start.cpu;
  *vexa.vars[petsc_slot]->value = end.petsc - start.petsc;
}

double var(int slot) { return *vexa.vars[slot]->value; }

void store_totals(void) {
  *vexa.vars[var_time_wall_total]->value = var(var_time_wall_build) + var(var_time_wall_solve) + var(var_time_wall_stress);
  *vexa.vars[var_time_cpu_total]->value = var(var_time_cpu_build) + var(var_time_cpu_solve) + var(var_time_cpu_stress);
  *vexa.vars[var_time_petsc_total]->value =
      var(var_time_petsc_build) + var(var_time_petsc_solve) + var(var_time_petsc_stress);
}

// A family that integrates in time builds and advances by itself once the
// run has an end time.
bool advances_itself(void) {
  return vexa_family().integrates_in_time && zorvan_special(zorvan.special_vars.end_time) != 0;
}

}  // namespace

int vexa_solve_by_type(int (*solve_linear)(void)) {
  switch (vexa.math_type) {
    case math_linear:
      if (int result = solve_linear(); result != 0)
        return result;
      return vexa_phi_to_solution(vexa.phi.get());
    case math_nonlinear:
      return vexa_solve_nonlinear_petsc();
    default:  // math_eigen: the parse leaves no other type
      if (int result = vexa_solve_eigen_slepc(); result != 0)
        return result;
      if (int result = vexa_eigen_nev(); result != 0)
        return result;
      return vexa_phi_to_solution(vexa.phi.get());
  }
}

int vexa_instruction_step(void *argument) {
  const auto *step = static_cast<const vexa_step_t *>(argument);
  if (int code = vexa_start_shared_instruction(); code != 0)
    return code;
  if (vexa.n_nodes == 0 && vexa_problem_init() != 0)
    return -1;
  if (vexa_system_matrix_whole() != 0)
    return -1;

  clock_reading start, end;
  if (step->just_solve && !advances_itself() && !vexa.system_built)
    return zorvan_push_error_message("VEXA_STEP JUST_SOLVE solves the system an earlier VEXA_STEP built in this "
                                     "run, and none has been built yet");
  if (!step->just_solve && !advances_itself()) {
    if (read_clocks(&start) != 0)
      return petsc_err;
    // The element geometry the build caches (a tenth of a kilobyte per
    // Gauss point) is not needed by a linear solve, whose preconditioner
    // set-up is the peak of the run's memory, nor by an eigen-solve, whose
    // factorisation is: it goes, element by element, and the stress
    // recovery computes it once more, a small fraction of the build.
    const bool solve_reads_no_geometry =
        !step->just_build && (vexa.math_type == math_linear || vexa.math_type == math_eigen);
    vexa.build_drops_geometry = solve_reads_no_geometry;
    // M is not read before the eigen-solve, and K's factorisation, which
    // it would sit beside, is the peak of the run's memory: where the
    // factorisation allows, M is built once K is factorised (see modal.cpp).
    bool defer_mass = false;
    if (!step->just_build && vexa_modal_defers_mass(&defer_mass) != 0)
      return petsc_err != 0 ? petsc_err : -1;
    if (defer_mass) {
      VEXA_PETSC(vexa.M.reset());
      vexa.has_mass = 0;
    }
    const int built = vexa_build_bulk();
    if (defer_mass) {
      vexa.has_mass = 1;
      vexa.mass_deferred = true;
    }
    vexa.build_drops_geometry = false;
    if (built != 0 || vexa_set_essential_bc() != 0)
      return -1;
    vexa.system_built = true;
    // A body its supports leave free has no unique answer, nor a natural
    // frequency for its free motions.
    if (vexa_family().checks_supports && vexa_check_supports() != 0)
      return -1;
    // What the conditions and the checks computed goes too, and so does
    // what every process holds for the whole mesh and the solve does not
    // read: the node neighbours that laid out the matrices (the next build
    // makes them again), the elements' unknowns (the recovery does) and
    // the nodes' element lists and node tree (the lists back at the end of
    // the step, the tree at the next search). On four processes that is a
    // fifth of each one's peak.
    if (solve_reads_no_geometry) {
      vexa_release_element_caches();
      mesh_free_node_neighbours(vexa.mesh);
      mesh_free_element_dof_lists(vexa.mesh);
      mesh_release_lookups(vexa.mesh);
      vexa_give_free_memory_back();
    }
    if (read_clocks(&end) != 0)
      return petsc_err;
    store_phase(var_time_wall_build, var_time_cpu_build, var_time_petsc_build, start, end);
  }

  if (!step->just_build) {
    if (read_clocks(&start) != 0)
      return petsc_err;
    if (vexa_family().solve() != 0)
      return -1;
    if (read_clocks(&end) != 0)
      return petsc_err;
    store_phase(var_time_wall_solve, var_time_cpu_solve, var_time_petsc_solve, start, end);

    if (read_clocks(&start) != 0)
      return petsc_err;
    // The recovery walks the elements' unknowns by their lists (made in one
    // go, below the solve's peak), and the averages of a "roughish" one
    // walk the nodes' element lists.
    if (vexa_ensure_own_element_dof_lists(vexa.mesh) != 0 || (vexa.roughish && mesh_ensure_lookups(vexa.mesh) != 0))
      return -1;
    if (int (*recover)(void) = vexa_family().recover; recover != nullptr && recover() != 0)
      return -1;
    if (read_clocks(&end) != 0)
      return petsc_err;
    store_phase(var_time_wall_stress, var_time_cpu_stress, var_time_petsc_stress, start, end);
  }
  store_totals();
  // What reads the mesh after the step finds all it had before.
  if (mesh_ensure_lookups(vexa.mesh) != 0)
    return -1;

  getrusage(RUSAGE_SELF, &vexa.resource_usage);
  *vexa.vars[var_memory]->value = static_cast<double>(vexa.resource_usage.ru_maxrss) * 1024.0;
  return 0;
}
