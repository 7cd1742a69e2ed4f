// Boundary conditions: the texts of the physical groups turned into typed
// conditions once after parsing, and the essential conditions imposed on
// the assembled system at every build.
//
// Prescribed values are eliminated (rows and columns zeroed, values moved
// into b, K stays symmetric). Implicit, inclined-symmetry, radial and mimic
// constraints enter K as penalty terms whose weight is vexa_penalty_weight
// times the largest absolute diagonal entry of K, so that they hold in any
// unit system. Where several groups prescribe a value on the same row, the
// group defined later in the input wins (and within a group, the later
// text), whatever order the mesh keeps its elements in.
#include "vexa.h"

#include <gsl/gsl_deriv.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------

int parse_expressions(bc_t *bc, int count) {
  bc->expr = new expr_t[count];
  return 0;
}

int parse_one_value(bc_t *bc, const char *value) {
  parse_expressions(bc, 1);
  return zorvan_parse_expression(value, &bc->expr[0]);
}

// Every whole identifier u, v or w becomes U, V or W, the layer's working
// variables of the constraint; other names (mu, round, w0) stay as written.
std::string rename_unknowns(const char *text) {
  std::string out;
  const std::size_t n = std::strlen(text);
  for (std::size_t k = 0; k < n;) {
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    if (!is_word(text[k])) {
      out += text[k++];
      continue;
    }
    std::size_t end = k;
    while (end < n && is_word(text[end]))
      end++;
    std::string word(text + k, end - k);
    if (word == "u" || word == "v" || word == "w")
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    out += word;
    k = end;
  }
  return out;
}

int axis_of(char letter) {
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    default: return -1;
  }
}

int process_mimic(bc_t *bc, const char *name) {
  bc->type = bc_essential;
  bc->kind = bc_kind_mimic;
  const char *bracket = name + 5;  // "mimic(" is six characters
  switch (name[6]) {
    case 'u': bc->dof = 0; break;
    case 'v': bc->dof = 1; break;
    case 'w': bc->dof = 2; break;
    default:
      return zorvan_push_error_message("expected either 'u_', 'v_' or 'w_' instead of '%s' in mimic()", bracket);
  }
  if (name[7] != '_')
    return zorvan_push_error_message("expected underscore after '%c' instead of '%s' in mimic()", name[6], bracket);
  const char *close = std::strchr(name + 8, ')');
  if (close == nullptr)
    return zorvan_push_error_message("cannot find closing bracket in '%s'", bracket);
  std::string group(name + 8, close - (name + 8));
  if ((bc->mimic_entity = zorvan_get_physical_entity_ptr(group.c_str(), vexa.mesh)) == nullptr)
    return zorvan_push_error_message("unknown phyisical entity '%s'", group.c_str());
  return 0;
}

// A value is required after every name but those that take none.
int require_value(const char *name, const char *value) {
  if (value == nullptr || value[0] == '\0')
    return zorvan_push_error_message("boundary condition '%s' needs a value ('%s=...')", name, name);
  return 0;
}

// Convection: the first of its texts makes the record, and it takes h
// (slot 0) and the reference temperature (slot 1) from itself and every
// later text of the group, in either order. The texts it took are marked
// as merged (type and kind 0) and impose nothing of their own.
int process_convection(bc_t *bc) {
  bc->type = bc_robin;
  bc->kind = bc_kind_convection;
  parse_expressions(bc, 2);
  for (bc_t *text = bc; text != nullptr; text = text->next) {
    std::string whole = text->string != nullptr ? text->string : "";
    if (std::size_t arrow = whole.find("=>"); arrow != std::string::npos)
      whole = whole.substr(arrow + 2);
    std::size_t equal = whole.find('=');
    std::string name = whole.substr(0, equal);
    int slot = name.empty() ? -1 : name[0] == 'h' ? 0 : name[0] == 'T' ? 1 : -1;
    if (slot < 0)
      return zorvan_push_error_message("expecting 'h' or 'Tref' instead of '%s'", name.c_str());
    if (equal == std::string::npos)
      return require_value(name.c_str(), nullptr);
    zorvan_destroy_expression(&bc->expr[slot]);
    if (zorvan_parse_expression(whole.c_str() + equal + 1, &bc->expr[slot]) != 0)
      return -1;
    if (text != bc)
      text->type = text->kind = 0;
  }
  return 0;
}

bool group_is_thermal(void) { return vexa.problem_family == family_thermal; }

int classify(physical_entity_t *group, bc_t *bc) {
  std::string text = bc->string != nullptr ? bc->string : "";
  std::size_t arrow = text.find("=>");
  if (arrow != std::string::npos) {
    if (zorvan_parse_expression(text.substr(0, arrow).c_str(), &bc->condition) != 0)
      return -1;
    text = text.substr(arrow + 2);
  }
  std::size_t equal = text.find('=');
  std::string name = text.substr(0, equal);
  const char *value = equal == std::string::npos ? nullptr : text.c_str() + equal + 1;

  if (group_is_thermal()) {
    if (name == "h" || name == "Tref" || name == "Tinf")
      return process_convection(bc);
    return vexa_bc_process_thermal(bc, name.c_str(), value);
  }
  if (name == "fixed") {
    bc->type = bc_essential;
    bc->kind = bc_kind_fixed;
    return 0;
  }
  if (vexa_bc_process_mechanical(bc, name.c_str(), value) != 0)
    return -1;
  // An unknown that the problem lacks would index past its rows.
  const bool acts_on_unknown = bc->kind == bc_kind_displacement || bc->kind == bc_kind_mimic ||
                               bc->kind == bc_kind_load_per_area || bc->kind == bc_kind_total_load;
  if (acts_on_unknown && bc->dof >= vexa.dofs)
    return zorvan_push_error_message("boundary condition '%s' of physical group '%s' acts on an unknown that a "
                                     "problem with %d unknowns does not have",
                                     bc->string, group->name, vexa.dofs);
  return 0;
}

}  // namespace

int vexa_bc_process_mechanical(bc_t *bc, const char *name, const char *value) {
  const std::string n = name;
  if (n.rfind("mimic(", 0) == 0)
    return process_mimic(bc, name);
  if (n == "u" || n == "v" || n == "w") {
    bc->type = bc_essential;
    bc->kind = bc_kind_displacement;
    bc->dof = n[0] - 'u';
    return require_value(name, value) != 0 ? -1 : parse_one_value(bc, value);
  }
  if (n == "symmetry" || n == "tangential") {
    bc->type = bc_essential;
    bc->kind = bc_kind_symmetry;
    return 0;
  }
  if (n == "radial") {
    bc->type = bc_essential;
    bc->kind = bc_kind_radial;
    return parse_expressions(bc, 3);
  }
  if (n == "0" || n == "implicit") {
    bc->type = bc_essential;
    bc->kind = bc_kind_implicit;
    if (require_value(name, value) != 0)
      return -1;
    parse_expressions(bc, 1);
    return zorvan_parse_expression(rename_unknowns(value).c_str(), &bc->expr[0]);
  }
  if (n.size() == 2 && std::strchr("tTfF", n[0]) != nullptr && axis_of(n[1]) >= 0) {
    bc->type = bc_natural;
    bc->kind = std::islower(static_cast<unsigned char>(n[0])) ? bc_kind_load_per_area : bc_kind_total_load;
    bc->dof = axis_of(n[1]);
    return require_value(name, value) != 0 ? -1 : parse_one_value(bc, value);
  }
  if (n == "traction" || n == "p" || n == "compression" || n == "P") {
    bc->type = bc_natural;
    bc->kind = (n == "traction" || n == "p") ? bc_kind_pressure : bc_kind_compression;
    return require_value(name, value) != 0 ? -1 : parse_one_value(bc, value);
  }
  if (n == "Mx" || n == "My" || n == "Mz") {
    bc->type = bc_natural;
    bc->kind = bc_kind_moment;
    bc->dof = axis_of(n[1]);
    parse_expressions(bc, 6);
    return require_value(name, value) != 0 ? -1 : zorvan_parse_expression(value, &bc->expr[bc->dof]);
  }
  return zorvan_push_error_message("unknown boundary condition type '%s'", name);
}

int vexa_bc_process_thermal(bc_t *bc, const char *name, const char *value) {
  const std::string n = name;
  if (n == "T" || n == "q" || n == "Q") {
    bc->type = n == "T" ? bc_essential : bc_natural;
    bc->kind = n == "T" ? bc_kind_temperature : n == "q" ? bc_kind_heat_flux : bc_kind_total_power;
    return require_value(name, value) != 0 ? -1 : parse_one_value(bc, value);
  }
  if (n == "h" || n == "Tref" || n == "Tinf")
    return process_convection(bc);
  return zorvan_push_error_message("unknown boundary condition type '%s'", name);
}

int vexa_bc_expression_count(const bc_t *bc) {
  if (bc->expr == nullptr)
    return 0;
  switch (bc->kind) {
    case bc_kind_radial: return 3;
    case bc_kind_moment: return 6;
    case bc_kind_convection: return 2;
    default: return 1;
  }
}

void vexa_bc_free_parsed(mesh_t *mesh) {
  for (const auto &group : mesh->physical_entities)
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      // Merged convection texts hold no expressions of their own.
      const int count = vexa_bc_expression_count(bc);
      for (int k = 0; k < count; k++)
        zorvan_destroy_expression(&bc->expr[k]);
      delete[] bc->expr;
      bc->expr = nullptr;
      zorvan_destroy_expression(&bc->condition);
      bc->type = bc->kind = bc->dof = 0;
      bc->mimic_entity = nullptr;
    }
}

int vexa_bc_string2parsed(void) {
  if (vexa.mesh == nullptr)
    return 0;
  for (const auto &group : vexa.mesh->physical_entities)
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      if (classify(group.get(), bc) != 0)
        return -1;
      // A convection record takes every later text of its group.
      if (bc->kind == bc_kind_convection)
        break;
    }
  return 0;
}

double vexa_gsl_function_of_uvw(double t, void *parameters) {
  auto *p = static_cast<std::pair<expr_t *, int> *>(parameters);
  for (int g = 0; g < 3; g++)
    if (vexa.vars[var_U + g] != nullptr)
      *vexa.vars[var_U + g]->value = g == p->second ? t : 0;
  double value = zorvan_evaluate_expression(p->first);
  if (!std::isfinite(value))
    zorvan_nan_error();
  return value;
}

double vexa_bc_natural_value(bc_t *bc, int slot) {
  if (bc->expr == nullptr || slot < 0 || slot >= vexa_bc_expression_count(bc))
    return 0;
  return zorvan_evaluate_expression(&bc->expr[slot]);
}

int vexa_penalty_scale(double *weight) {
  PetscBool assembled = PETSC_FALSE;
  VEXA_PETSC(MatAssembled(vexa.K.get(), &assembled));
  if (!assembled) {
    VEXA_PETSC(MatAssemblyBegin(vexa.K.get(), MAT_FINAL_ASSEMBLY));
    VEXA_PETSC(MatAssemblyEnd(vexa.K.get(), MAT_FINAL_ASSEMBLY));
  }
  owned_vec diagonal;
  VEXA_PETSC(MatCreateVecs(vexa.K.get(), nullptr, diagonal.out()));
  VEXA_PETSC(MatGetDiagonal(vexa.K.get(), diagonal.get()));
  PetscReal largest = 0;
  VEXA_PETSC(VecNorm(diagonal.get(), NORM_INFINITY, &largest));
  VEXA_PETSC(diagonal.reset());
  const double relative = vexa.penalty_weight != nullptr ? *vexa.penalty_weight->value : 1e8;
  *weight = relative * (largest > 0 ? largest : 1.0);
  return 0;
}

namespace {

// ---------------------------------------------------------------------------
// Imposing essential conditions
// ---------------------------------------------------------------------------

struct essential_builder {
  double weight = 0;
  // Position of each global row among the collected rows, -1 when none.
  std::vector<int> slot_of_row;

  void prescribe(PetscInt row, double value, physical_entity_t *group, int dof) {
    int &slot = slot_of_row[row];
    if (slot < 0) {
      slot = static_cast<int>(vexa.dirichlet_indexes.size());
      vexa.dirichlet_indexes.push_back(row);
      vexa.dirichlet_values.push_back(value);
      vexa.dirichlet_rows.push_back({group, dof});
      return;
    }
    // A later group (or text) overrides what an earlier one prescribed.
    vexa.dirichlet_values[slot] = value;
    vexa.dirichlet_rows[slot] = {group, dof};
  }
};

// Adds weight c c^T on the rows, and weight f0 c on b, for the constraint
// -c.u + f0 = 0 (zero on rows whose c vanishes).
int add_penalty(const PetscInt *rows, const double *c, int n, double weight, double constant) {
  double block[9];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      block[i * n + j] = weight * c[i] * c[j];
  VEXA_PETSC(MatSetValues(vexa.K.get(), n, rows, n, rows, block, ADD_VALUES));
  if (constant != 0 && vexa.b) {
    double load[3];
    for (int i = 0; i < n; i++)
      load[i] = weight * constant * c[i];
    VEXA_PETSC(VecSetValues(vexa.b.get(), n, rows, load, ADD_VALUES));
  }
  return 0;
}

int impose_implicit(bc_t *bc, const node_t *node, double weight) {
  const int dofs = vexa.dofs;
  double c[3] = {0, 0, 0};
  for (int j = 0; j < dofs && j < 3; j++) {
    std::pair<expr_t *, int> parameters{&bc->expr[0], j};
    gsl_function f{vexa_gsl_function_of_uvw, &parameters};
    double derivative = 0, error = 0;
    if (gsl_deriv_central(&f, 0, 1e-5, &derivative, &error) != 0)
      return zorvan_push_error_message("cannot linearise the implicit condition '%s'", bc->string);
    c[j] = -derivative;
  }
  std::pair<expr_t *, int> at_zero{&bc->expr[0], -1};
  const double constant = vexa_gsl_function_of_uvw(0, &at_zero);
  return add_penalty(node->index_dof, c, dofs, weight, constant);
}

int impose_symmetry(bc_t *bc, physical_entity_t *group, element_t *element, const node_t *node,
                    essential_builder &builder) {
  // Only a face (an edge in two dimensions) has a normal to be symmetric about.
  if (element->type->dim + 1 != vexa.dimensions)
    return 0;
  double n[3] = {0, 0, 0};
  if (mesh_compute_outward_normal_at_node(element, node, n) != 0)
    return zorvan_push_error_message("cannot compute the normal of an element of physical group '%s' for '%s'",
                                     group->name, bc->string);
  int axis = -1;
  if (std::fabs(n[1]) > 0.9999)
    axis = 1;
  else if (std::fabs(n[2]) > 0.9999)
    axis = 2;
  else if (std::fabs(n[0]) > 0.9999)
    axis = 0;
  if (axis >= 0 && axis < vexa.dofs) {
    builder.prescribe(node->index_dof[axis], 0, group, axis);
    return 0;
  }
  return add_penalty(node->index_dof, n, vexa.dofs, builder.weight, 0);
}

int impose_radial(physical_entity_t *group, const node_t *node, double weight) {
  static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double d[3];
  for (int m = 0; m < 3; m++)
    d[m] = node->x[m] - group->cog[m];
  for (const auto &pair : pairs) {
    const int a = pair[0], b = pair[1];
    if (b >= vexa.dofs || std::fabs(d[a]) <= 0.01 || std::fabs(d[b]) <= 0.01)
      continue;
    const PetscInt rows[2] = {node->index_dof[a], node->index_dof[b]};
    const double c[2] = {d[b], -d[a]};
    if (add_penalty(rows, c, 2, weight, 0) != 0)
      return petsc_err != 0 ? petsc_err : -1;
  }
  return 0;
}

int impose_mimic(bc_t *bc, const node_t *node, double weight) {
  mesh_t *mesh = vexa.mesh;
  const node_t *target = nullptr;
  for (int e = 0; e < mesh->n_elements && target == nullptr; e++)
    if (mesh->element[e].physical_entity == bc->mimic_entity && mesh->element[e].node != nullptr)
      target = mesh->element[e].node[0];
  if (target == nullptr || target->index_dof == nullptr)
    return zorvan_push_error_message("cannot find who to mimic");
  const PetscInt rows[2] = {node->index_dof[bc->dof], target->index_dof[bc->dof]};
  if (rows[0] == rows[1])
    return 0;
  const double block[4] = {weight, -weight, -weight, weight};
  // The coupling joins nodes that share no element: outside the pattern.
  VEXA_PETSC(MatSetOption(vexa.K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  VEXA_PETSC(MatSetValues(vexa.K.get(), 2, rows, 2, rows, block, ADD_VALUES));
  VEXA_PETSC(MatSetOption(vexa.K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE));
  return 0;
}

bool condition_holds(bc_t *bc) {
  if (bc->condition.n_factors == 0)
    return true;
  return std::fabs(zorvan_evaluate_expression(&bc->condition)) > 1e-3;
}

int impose_at_node(bc_t *bc, physical_entity_t *group, element_t *element, node_t *node,
                   essential_builder &builder) {
  mesh_update_coord_vars(node->x);
  if (!condition_holds(bc))
    return 0;
  switch (bc->kind) {
    case bc_kind_fixed:
      for (int g = 0; g < vexa.dofs; g++)
        builder.prescribe(node->index_dof[g], 0, group, g);
      return 0;
    case bc_kind_displacement:
    case bc_kind_temperature: {
      // Modes are shapes: a prescribed value is always zero there.
      double value = vexa.problem_family == family_modal ? 0 : zorvan_evaluate_expression(&bc->expr[0]);
      builder.prescribe(node->index_dof[bc->dof], value, group, bc->dof);
      return 0;
    }
    case bc_kind_implicit: return impose_implicit(bc, node, builder.weight);
    case bc_kind_symmetry: return impose_symmetry(bc, group, element, node, builder);
    case bc_kind_radial: return impose_radial(group, node, builder.weight);
    case bc_kind_mimic: return impose_mimic(bc, node, builder.weight);
    default: return 0;
  }
}

int collect(essential_builder &builder) {
  mesh_t *mesh = vexa.mesh;
  for (const auto &group : mesh->physical_entities)
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      if (bc->type != bc_essential)
        continue;
      for (int k = 0; k < group->n_elements; k++) {
        element_t *element = &mesh->element[group->element[k]];
        if (element->type->dim >= vexa.dimensions)
          continue;
        for (int j = 0; j < element->type->nodes; j++) {
          node_t *node = element->node[j];
          if (node->index < vexa.first_node || node->index >= vexa.last_node)
            continue;
          if (int result = impose_at_node(bc, group.get(), element, node, builder); result != 0)
            return result;
        }
      }
    }
  return 0;
}

int assemble(Mat matrix) {
  VEXA_PETSC(MatAssemblyBegin(matrix, MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(matrix, MAT_FINAL_ASSEMBLY));
  return 0;
}

// An unknown that nothing couples (a node of no element) gets 1 on its
// diagonal, so that K stays regular.
int fix_zero_diagonals(void) {
  owned_vec diagonal;
  VEXA_PETSC(MatCreateVecs(vexa.K.get(), nullptr, diagonal.out()));
  VEXA_PETSC(MatGetDiagonal(vexa.K.get(), diagonal.get()));
  const PetscScalar *d = nullptr;
  VEXA_PETSC(VecGetArrayRead(diagonal.get(), &d));
  std::vector<PetscInt> zero;
  for (int r = 0; r < vexa.last_row - vexa.first_row; r++)
    if (d[r] == 0)
      zero.push_back(vexa.first_row + r);
  VEXA_PETSC(VecRestoreArrayRead(diagonal.get(), &d));
  if (zero.empty())
    return 0;
  // Nothing was ever put there, so the final assembly dropped the slot.
  VEXA_PETSC(MatSetOption(vexa.K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  for (PetscInt row : zero)
    VEXA_PETSC(MatSetValue(vexa.K.get(), row, row, 1.0, INSERT_VALUES));
  VEXA_PETSC(MatSetOption(vexa.K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE));
  return assemble(vexa.K.get());
}

}  // namespace

int vexa_set_essential_bc(void) {
  essential_builder builder;
  if (int result = vexa_penalty_scale(&builder.weight); result != 0)
    return result;
  builder.slot_of_row.assign(vexa.global_size, -1);
  vexa.dirichlet_indexes.clear();
  vexa.dirichlet_values.clear();
  vexa.dirichlet_rows.clear();

  if (int result = collect(builder); result != 0)
    return result;
  vexa.n_dirichlet_rows = static_cast<int>(vexa.dirichlet_indexes.size());

  if (int result = assemble(vexa.K.get()); result != 0)
    return result;
  if (vexa.b) {
    VEXA_PETSC(VecAssemblyBegin(vexa.b.get()));
    VEXA_PETSC(VecAssemblyEnd(vexa.b.get()));
  }
  if (int result = fix_zero_diagonals(); result != 0)
    return result;

  const PetscInt n = vexa.n_dirichlet_rows;
  if (vexa.b) {
    owned_vec x;
    VEXA_PETSC(MatCreateVecs(vexa.K.get(), nullptr, x.out()));
    VEXA_PETSC(VecSetValues(x.get(), n, vexa.dirichlet_indexes.data(), vexa.dirichlet_values.data(), INSERT_VALUES));
    VEXA_PETSC(VecAssemblyBegin(x.get()));
    VEXA_PETSC(VecAssemblyEnd(x.get()));
    VEXA_PETSC(MatZeroRowsColumns(vexa.K.get(), n, vexa.dirichlet_indexes.data(), 1.0, x.get(), vexa.b.get()));
  } else {
    VEXA_PETSC(MatZeroRowsColumns(vexa.K.get(), n, vexa.dirichlet_indexes.data(), 1.0, nullptr, nullptr));
  }
  if (vexa.M)
    VEXA_PETSC(MatZeroRowsColumns(vexa.M.get(), n, vexa.dirichlet_indexes.data(), 0.0, nullptr, nullptr));
  return assemble(vexa.K.get());
}
