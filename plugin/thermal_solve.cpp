// The steady heat solve: the check that the system fixes T, the solve for
// the difference from the prescribed values, and the prescribed rows held
// exactly afterwards.
#include "petsc_helpers.h"
#include "vexa.h"

int vexa_thermal_check_regular(void) {
  // Each process sees its own rows and elements; the answer is everyone's.
  int fixed_here = vexa.n_dirichlet_rows > 0 || vexa_thermal_convection_applied(), fixed = 0;
  VEXA_PETSC(MPI_Allreduce(&fixed_here, &fixed, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD));
  if (fixed)
    return 0;
  if (vexa.has_mass)
    return zorvan_push_error_message(
        "a transient heat problem without an initial condition T_0 starts from its steady solution, which "
        "neither a prescribed temperature nor a convection condition fixes: define T_0, or give T=... or "
        "h=... Tref=... on some boundary");
  return zorvan_push_error_message(
      "the steady heat problem has neither a prescribed temperature nor a convection condition, so its "
      "temperature is fixed only up to a constant: give T=... or h=... Tref=... on some boundary");
}

int vexa_thermal_hold_prescribed(Vec phi) {
  VEXA_PETSC(VecSetValues(phi, vexa.n_dirichlet_rows, vexa.dirichlet_indexes.data(), vexa.dirichlet_values.data(),
                          INSERT_VALUES));
  VEXA_PETSC(VecAssemblyBegin(phi));
  VEXA_PETSC(VecAssemblyEnd(phi));
  return 0;
}

int vexa_thermal_solve_steady(void) {
  if (!vexa.constraints.empty())
    return vexa_solve_petsc_linear();
  // The solve is for the difference from a guess g: K (T - g) = b - K g.
  double local[2] = {0, static_cast<double>(vexa.n_dirichlet_rows)}, total[2] = {0, 0};
  for (int k = 0; k < vexa.n_dirichlet_rows; k++)
    local[0] += vexa.dirichlet_values[k];
  VEXA_PETSC(MPI_Allreduce(local, total, 2, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD));
  owned_vec guess, K_guess;
  VEXA_PETSC(VecDuplicate(vexa.phi.get(), guess.out()));
  VEXA_PETSC(VecDuplicate(vexa.phi.get(), K_guess.out()));
  VEXA_PETSC(VecSet(guess.get(), total[1] > 0 ? total[0] / total[1] : 0.0));
  if (int result = vexa_thermal_hold_prescribed(guess.get()); result != 0)
    return result;
  Vec b = vexa.b.get();
  VEXA_PETSC(MatMult(vexa.K.get(), guess.get(), K_guess.get()));
  VEXA_PETSC(VecAXPY(b, -1.0, K_guess.get()));
  const int result = vexa_solve_petsc_linear();
  VEXA_PETSC(VecAXPY(b, 1.0, K_guess.get()));
  if (result != 0)
    return result;
  VEXA_PETSC(VecAXPY(vexa.phi.get(), 1.0, guess.get()));
  return vexa_thermal_hold_prescribed(vexa.phi.get());
}
