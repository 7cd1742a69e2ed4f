// The functions and variables through which the layer publishes its
// results: the unknowns, their gradients, modes and stresses, and the modal
// variables and vectors. Defined once at parse time; their nodal values are
// made by each run's set-up. Their mesh is bound at set-up too, because the
// mesh "rough" may not exist while the input is read.
#include "vexa.h"

#include <string>

namespace {

// Common start of define_solution and vexa_define_result_function. It leaves var_argument unset,
// so each caller must either allocate that array or borrow one.
function_t *new_node_function(const char *name) {
  function_t *function = zorvan_define_function(name, vexa.dimensions);
  if (function == nullptr)
    return nullptr;
  function->type = ZORVAN_FUNCTION_MESH_NODES;
  function->mesh = vexa.mesh;
  function->result_of_step = 1;
  return function;
}

// The solution function of one unknown owns the argument array x, y, z that
// every other result function shares.
function_t *define_solution(const std::string &name) {
  function_t *function = new_node_function(name.c_str());
  if (function == nullptr)
    return nullptr;
  function->var_argument = new var_t *[vexa.dimensions];
  // Marks this function as the owner of its array. Borrowers set the flag to 0, so the array must
  // outlive them.
  function->var_argument_allocated = 1;
  for (int d = 0; d < vexa.dimensions; d++)
    function->var_argument[d] = zorvan_mesh.xyz_args[d];
  return function;
}

// Uses the coordinate variable's own name when there is one, so that derivative names follow it,
// and x, y or z otherwise. The fallback table limits d to 0, 1 and 2.
const char *coordinate_name(int d) {
  var_t *coordinate = zorvan_mesh.xyz_args[d];
  static const char *const fallback[] = {"x", "y", "z"};
  return coordinate != nullptr ? coordinate->name.c_str() : fallback[d];
}

int define_unknown(int g) {
  const std::string &unknown = vexa.unknown_name[g];
  if ((vexa.solution[g] = define_solution(unknown)) == nullptr)
    return -1;
  // A modal problem gets one function per mode and returns before the gradients: unknown "u" with
  // nev = 3 gives u1, u2 and u3.
  if (vexa.nev > 0) {
    vexa.mode[g].assign(vexa.nev, nullptr);
    for (int k = 0; k < vexa.nev; k++)
      if (vexa_define_result_function((unknown + std::to_string(k + 1)).c_str(), &vexa.mode[g][k]) != 0)
        return -1;
    return 0;
  }
  // Sized before the loop because the addresses of the elements are passed on as slots; growing
  // the vectors later would move them.
  vexa.gradient[g].assign(vexa.dimensions, nullptr);
  vexa.delta_gradient[g].assign(vexa.dimensions, nullptr);
  for (int d = 0; d < vexa.dimensions; d++) {
    // For unknown "u" and coordinate "y" this gives "dudy", and "delta_dudy" for its companion.
    std::string name = "d" + unknown + "d" + coordinate_name(d);
    if (vexa_define_result_function(name.c_str(), &vexa.gradient[g][d]) != 0 ||
        vexa_define_result_function(("delta_" + name).c_str(), &vexa.delta_gradient[g][d]) != 0)
      return -1;
    // Only the gradient is linked to its solution and direction; the delta function is not.
    vexa.gradient[g][d]->spatial_derivative_of = vexa.solution[g];
    vexa.gradient[g][d]->spatial_derivative_with_respect_to = d;
  }
  return 0;
}

int define_stress_functions(void) {
  struct named {
    const char *name;
    function_t **slot;
    bool three_d_only;
  };
  const named stresses[] = {
      {"sigmax", &vexa.sigmax, false}, {"sigmay", &vexa.sigmay, false}, {"tauxy", &vexa.tauxy, false},
      {"sigmaz", &vexa.sigmaz, true},  {"tauyz", &vexa.tauyz, true},    {"tauzx", &vexa.tauzx, true},
      {"sigma1", &vexa.sigma1, false}, {"sigma2", &vexa.sigma2, false}, {"sigma3", &vexa.sigma3, false},
      {"sigma", &vexa.sigma, false},   {"delta_sigma", &vexa.delta_sigma, false},
      {"tresca", &vexa.tresca, false}};
  // In fewer than three dimensions sigmaz, tauyz and tauzx are skipped and their slots are left
  // untouched.
  for (const named &s : stresses)
    if ((!s.three_d_only || vexa.dimensions == 3) && vexa_define_result_function(s.name, s.slot) != 0)
      return -1;
  return 0;
}

int define_modal_objects(void) {
  if ((vexa.vars[var_M_T] = zorvan_define_variable("M_T")) == nullptr)
    return -1;
  // The position of a name is its index in vexa.modal_vectors, so reordering the list changes
  // which vector each index reaches.
  const char *const names[vexa_n_modal_vectors] = {"f", "omega", "m", "L", "Gamma", "mu", "Mu"};
  for (int k = 0; k < vexa_n_modal_vectors; k++)
    if ((vexa.modal_vectors[k] = zorvan_define_vector(names[k], vexa.nev, nullptr, nullptr)) == nullptr)
      return zorvan_push_error_message("cannot define vector %s", names[k]);
  vexa.mode_vectors.assign(vexa.nev, nullptr);
  for (int k = 0; k < vexa.nev; k++) {
    std::string name = "phi" + std::to_string(k + 1);
    // Created with size 0, unlike the vectors above, which have one entry per mode.
    if ((vexa.mode_vectors[k] = zorvan_define_vector(name.c_str(), 0, nullptr, nullptr)) == nullptr)
      return zorvan_push_error_message("cannot define vector %s", name.c_str());
  }
  return 0;
}

}  // namespace

int vexa_define_result_function(const char *name, function_t **slot) {
  if (zorvan_get_function_ptr(name) != nullptr)
    return zorvan_push_error_message("result function '%s' defined twice", name);
  function_t *function = new_node_function(name);
  if (function == nullptr)
    return -1;
  // Borrows the array of unknown 0, whichever unknown the result belongs to, so solution[0] must
  // be defined first.
  function->var_argument = vexa.solution[0]->var_argument;
  function->var_argument_allocated = 0;
  *slot = function;
  return 0;
}

int vexa_define_functions(void) {
  if (vexa.dimensions == 0 || vexa.dofs == 0)
    return zorvan_push_error_message(
        "do not know how many dimensions the problem has, tell me with DIMENSIONS in either VEXA_PROBLEM or MESH");
  // A repeated call stops here; going on would reset the slots and define the same names again.
  if (!vexa.solution.empty())
    return 0;
  // A list of the wrong length is replaced whole: with two unknowns the names become phi1 and
  // phi2.
  if (vexa.unknown_name.size() != static_cast<std::size_t>(vexa.dofs)) {
    vexa.unknown_name.clear();
    for (int g = 0; g < vexa.dofs; g++)
      vexa.unknown_name.push_back("phi" + std::to_string(g + 1));
  }
  // define_unknown writes into these lists by index, so they need one entry per unknown before the
  // loop.
  vexa.solution.assign(vexa.dofs, nullptr);
  vexa.gradient.assign(vexa.dofs, {});
  vexa.delta_gradient.assign(vexa.dofs, {});
  if (vexa.nev > 0)
    vexa.mode.assign(vexa.dofs, {});
  // Ascending order matters: unknown 0 creates the argument array that the derivatives and modes
  // of all unknowns borrow.
  for (int g = 0; g < vexa.dofs; g++)
    if (define_unknown(g) != 0)
      return -1;
  if (vexa_family().stress_results)
    if (define_stress_functions() != 0)
      return -1;
  if (vexa.nev > 0 && define_modal_objects() != 0)
    return -1;
  return 0;
}
