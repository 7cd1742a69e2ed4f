// VEXA_REACTION: the resultant of the nodal forces over the nodes of a
// physical group, one component per unknown. At supported nodes the
// stiffness forces of the solution exceed the applied loads by what the
// support exerts on the body, so the reaction is the sum over the group's
// rows of K u − b, both taken before the essential conditions changed them:
// the reactions of all supports then balance every applied load (body
// forces and loads on the supports themselves included).
#include "petsc_helpers.h"
#include "vexa.h"

#include <mpi.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

struct vexa_reaction_t {
  physical_entity_t *physical_entity = nullptr;
  vector_t *result_vector = nullptr;
};

// A vector of one component per unknown (an elastic problem has two or
// three, never the single one a variable could hold).
int parse_result(vexa_reaction_t *reaction) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  if (zorvan_get_variable_ptr(name.c_str()) != nullptr)
    return zorvan_push_error_message("RESULT should pass a vector of size %d not a variable", vexa.dofs);
  vector_t *vector = zorvan_get_vector_ptr(name.c_str());
  if (vector != nullptr) {
    if (vector->size_expr == nullptr && vector->size != vexa.dofs)
      return zorvan_push_error_message("RESULT should pass a vecetor of size %d not of size %d", vexa.dofs,
                                       vector->size);
  } else if ((vector = zorvan_define_vector(name.c_str(), vexa.dofs, nullptr, nullptr)) == nullptr) {
    return -1;
  }
  reaction->result_vector = vector;
  return 0;
}

// Sums the entries of force (this process's rows) over the unknowns of
// the group's nodes, each node once however many of the group's elements
// share it.
int sum_over_group(const physical_entity_t *group, Vec force, std::vector<double> &sum) {
  const mesh_t *mesh = vexa.mesh;
  std::vector<char> in_group(static_cast<std::size_t>(mesh->n_nodes), 0);
  for (int k = 0; k < group->n_elements; k++) {
    const element_t &element = mesh->element[group->element[k]];
    for (int j = 0; j < element.type->nodes; j++)
      in_group[element.node[j]->index] = 1;
  }
  std::vector<double> local(static_cast<std::size_t>(vexa.dofs), 0.0);
  const PetscScalar *f = nullptr;
  VEXA_PETSC(VecGetArrayRead(force, &f));
  for (int i = 0; i < mesh->n_nodes; i++) {
    if (!in_group[i])
      continue;
    for (int g = 0; g < vexa.dofs; g++) {
      const int row = mesh->node[i].index_dof[g];
      if (row >= vexa.first_row && row < vexa.last_row)
        local[g] += f[row - vexa.first_row];
    }
  }
  VEXA_PETSC(VecRestoreArrayRead(force, &f));
  sum.assign(local.size(), 0.0);
  VEXA_PETSC(MPI_Allreduce(local.data(), sum.data(), vexa.dofs, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD));
  return 0;
}

}  // namespace

int vexa_parse_reaction(void) {
  if (vexa_require_elastic("VEXA_REACTION") != 0)
    return -1;
  auto reaction = std::make_unique<vexa_reaction_t>();
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    int result = 0;
    // Its dimension comes from the mesh file.
    if (vexa_is_keyword(token, "PHYSICAL_GROUP") || vexa_is_keyword(token, "PHYSICAL_ENTITY"))
      result = vexa_parser_physical_group(0, &reaction->physical_entity);
    else if (vexa_is_keyword(token, "RESULT"))
      result = parse_result(reaction.get());
    if (result != 0)
      return -1;
  }
  if (reaction->physical_entity == nullptr)
    return zorvan_push_error_message("VEXA_REACTION needs the PHYSICAL_GROUP whose reaction it computes");
  if (reaction->result_vector == nullptr)
    return zorvan_push_error_message("VEXA_REACTION needs a RESULT vector to store the reaction in");
  // The build keeps the unconstrained stiffness and loads for it.
  vexa.unconstrained_readers++;
  return vexa_define_owned_instruction(vexa_instruction_reaction, std::move(reaction));
}

int vexa_instruction_reaction(void *argument) {
  const auto *reaction = static_cast<const vexa_reaction_t *>(argument);
  // Before the first step the library has not started (it starts there).
  if (int code = vexa_start_shared_instruction(); code != 0)
    return code;
  const physical_entity_t *group = reaction->physical_entity;
  vector_t *result = reaction->result_vector;
  // A size given by an expression is known only now.
  if (!result->initialized && zorvan_vector_init(result) != 0)
    return -1;
  if (result->value == nullptr || static_cast<int>(result->value->size) != vexa.dofs)
    return zorvan_push_error_message("RESULT should pass a vecetor of size %d not of size %d", vexa.dofs,
                                     result->value != nullptr ? static_cast<int>(result->value->size) : 0);
  if (!vexa.K_nobc || !vexa.b_nobc || !vexa.phi || vexa.mesh == nullptr)
    return zorvan_push_error_message("the reaction on physical group '%s' needs a solved VEXA_STEP before it",
                                     group->name);

  owned_vec force;
  VEXA_PETSC(VecDuplicate(vexa.phi.get(), force.out()));
  VEXA_PETSC(MatMult(vexa.K_nobc.get(), vexa.phi.get(), force.get()));
  VEXA_PETSC(VecAXPY(force.get(), -1.0, vexa.b_nobc.get()));
  std::vector<double> R;
  if (int code = sum_over_group(group, force.get(), R); code != 0)
    return code;

  // The axisymmetric sums are per radian: the axial resultant of the whole
  // ring is 2π times it, and the radial one vanishes by symmetry.
  if (vexa.problem_kind == kind_axisymmetric) {
    const int radial = vexa.symmetry_axis == 1 ? 1 : 0;
    R[1 - radial] *= 2 * M_PI;
    R[radial] = 0;
  }
  for (int g = 0; g < vexa.dofs; g++)
    if (zorvan_vector_set(result, g, R[g]) != 0)
      return -1;
  return 0;
}
