// Boundary conditions: the texts of the physical groups turned into typed
// conditions once after parsing, and the essential conditions imposed on
// the assembled system at every build.
//
// Prescribed values are eliminated (rows and columns zeroed, values moved
// into b, K stays symmetric). Implicit, inclined-symmetry, radial and mimic
// conditions become linear constraints among a node's unknowns (or two
// nodes' for mimic), eliminated exactly (constraints.cpp). Where several
// groups prescribe a value on the same row, the group defined later in the
// input wins (and within a group, the later text), whatever order the mesh
// keeps its elements in.
#include "petsc_helpers.h"
#include "shared_loop.h"
#include "vexa.h"

#include <gsl/gsl_deriv.h>
#include <strings.h>

#include <algorithm>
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

// A text's condition (before "=>", empty without one) and its name (before
// "=").
std::string text_condition(const bc_t *text) {
  std::string whole = text->string != nullptr ? text->string : "";
  std::size_t arrow = whole.find("=>");
  return arrow == std::string::npos ? std::string() : whole.substr(0, arrow);
}

std::string text_after_condition(const bc_t *text) {
  std::string whole = text->string != nullptr ? text->string : "";
  std::size_t arrow = whole.find("=>");
  return arrow == std::string::npos ? whole : whole.substr(arrow + 2);
}

bool is_convection_name(const std::string &name) { return name == "h" || name == "Tref" || name == "Tinf"; }

std::string text_name(const bc_t *text) {
  const std::string after = text_after_condition(text);
  return after.substr(0, after.find('='));
}

// Convection: the first of its texts makes the one record of the group,
// and it takes h (slot 0) and the reference temperature (slot 1, Tref or
// Tinf) from itself and every later text of the group, in either order. The texts it took are marked as merged (type and kind 0)
// and impose nothing of their own. Both values are needed, once each: a
// missing reference temperature is not taken as 0, nor does a second h
// silently replace the first. The record applies where its first text's
// condition holds: a later text with a condition of its own (other than
// that one) would be applied where it does not hold, so it is refused.
int process_convection(physical_entity_t *group, bc_t *bc) {
  bc->type = bc_robin;
  bc->kind = bc_kind_convection;
  parse_expressions(bc, 2);
  bool given[2] = {false, false};
  const std::string condition = text_condition(bc);
  for (bc_t *text = bc; text != nullptr; text = text->next) {
    const std::string name = text_name(text);
    if (!is_convection_name(name))
      return zorvan_push_error_message("expecting 'h' or 'Tref' instead of '%s'", name.c_str());
    if (text != bc && !text_condition(text).empty() && text_condition(text) != condition)
      return zorvan_push_error_message(
          "physical group '%s' gives '%s' a condition of its own: a convection condition applies where the "
          "condition of its first text ('%s') holds, write it there",
          group->name, text->string, bc->string);
    const std::string whole = text_after_condition(text);
    std::size_t equal = whole.find('=');
    const int slot = name == "h" ? 0 : 1;
    if (equal == std::string::npos)
      return require_value(name.c_str(), nullptr);
    if (given[slot])
      return zorvan_push_error_message("physical group '%s' gives %s twice for its convection condition",
                                       group->name, slot == 0 ? "h" : "Tref");
    given[slot] = true;
    if (zorvan_parse_expression(whole.c_str() + equal + 1, &bc->expr[slot]) != 0)
      return -1;
    if (text != bc)
      text->type = text->kind = 0;
  }
  if (!given[0] || !given[1])
    return zorvan_push_error_message("the convection condition of physical group '%s' needs both h and Tref",
                                     group->name);
  return 0;
}

}  // namespace

// A temperature prescribed on the whole group overrides every equation of
// its nodes: a heat flux or a convection given beside it would be dropped
// without a word.
int check_thermal_group(physical_entity_t *group) {
  const bc_t *prescribed = nullptr, *natural = nullptr;
  for (const bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
    if (bc->kind == bc_kind_temperature && bc->condition.n_factors == 0)
      prescribed = bc;
    else if (bc->type == bc_natural || bc->type == bc_robin)
      natural = bc;
  }
  if (prescribed != nullptr && natural != nullptr)
    return zorvan_push_error_message(
        "physical group '%s' has both a prescribed temperature ('%s') and '%s', which the temperature would "
        "override: give them to different groups, or split them with conditions (=>)",
        group->name, prescribed->string, natural->string);
  return 0;
}

namespace {

// The condition names each family knows, for the message of a name it
// does not ("mimic(u_group)" stands for all of that form).
const char *const mechanical_names[] = {"fixed", "u", "v", "w", "symmetry", "tangential", "radial", "implicit",
                                        "tx", "ty", "tz", "Tx", "Ty", "Tz", "fx", "fy", "fz", "Fx", "Fy", "Fz",
                                        "p", "traction", "P", "compression", "Mx", "My", "Mz", "mimic(u_group)"};
const char *const thermal_names[] = {"T", "q", "Q", "h", "Tref", "Tinf"};

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); j++)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); i++) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); j++) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names the nearest known name, when one is a near miss, and lists them all.
template <std::size_t n>
int unknown_condition(const char *name, const char *const (&names)[n]) {
  std::string known, nearest;
  std::size_t best = 3;  // a near miss is at most two edits away
  for (const char *candidate : names) {
    known += (known.empty() ? "" : ", ") + std::string(candidate);
    std::size_t d = strcasecmp(name, candidate) == 0 ? 0 : edit_distance(name, candidate);
    if (d < best && d < std::max<std::size_t>(std::strlen(candidate), 1)) {
      best = d;
      nearest = candidate;
    }
  }
  std::string hint = nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
  // Two messages, printed in this order: each has a bounded length.
  zorvan_push_error_message("the names, case-sensitive, are %s", known.c_str());
  return zorvan_push_error_message("unknown boundary condition type '%s'%s;", name, hint.c_str());
}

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

  return vexa_family().process_condition(group, bc, name.c_str(), value);
}

}  // namespace

int vexa_bc_process_elastic(physical_entity_t *group, bc_t *bc, const char *name, const char *value) {
  if (std::strcmp(name, "fixed") == 0) {
    bc->type = bc_essential;
    bc->kind = bc_kind_fixed;
    return 0;
  }
  if (vexa_bc_process_mechanical(bc, name, value) != 0)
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
  return unknown_condition(name, mechanical_names);
}

int vexa_bc_process_thermal(physical_entity_t *group, bc_t *bc, const char *name, const char *value) {
  const std::string n = name;
  if (n == "T" || n == "q" || n == "Q") {
    bc->type = n == "T" ? bc_essential : bc_natural;
    bc->kind = n == "T" ? bc_kind_temperature : n == "q" ? bc_kind_heat_flux : bc_kind_total_power;
    return require_value(name, value) != 0 ? -1 : parse_one_value(bc, value);
  }
  if (n == "h" || n == "Tref" || n == "Tinf")
    return process_convection(group, bc);
  return unknown_condition(name, thermal_names);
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
  // Only the problem mesh's groups are built and imposed: conditions on a
  // group of another mesh would apply to nothing.
  for (const auto &mesh : zorvan_mesh.meshes) {
    if (mesh.get() == vexa.mesh || mesh.get() == vexa.mesh_rough)
      continue;
    for (const auto &group : mesh->physical_entities)
      if (const bc_t *first = group->bcs; first != nullptr) {
        const std::string problem = zorvan_mesh_label(vexa.mesh);
        zorvan_push_error_message("physical group '%s' of mesh '%s' has boundary conditions, but the problem is "
                                  "solved on mesh '%s': give the group MESH %s",
                                  group->name, zorvan_mesh_label(mesh.get()), problem.c_str(), problem.c_str());
        if (!first->origin_file.empty())
          zorvan_push_error_message("%s: %d:", first->origin_file.c_str(), first->origin_line);
        return -1;
      }
  }
  for (const auto &group : vexa.mesh->physical_entities) {
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      if (classify(group.get(), bc) != 0) {
        if (!bc->origin_file.empty())
          zorvan_push_error_message("%s: %d:", bc->origin_file.c_str(), bc->origin_line);
        return -1;
      }
      // A convection record takes every later text of its group.
      if (bc->kind == bc_kind_convection)
        break;
    }
    int (*const check_group)(physical_entity_t *) = vexa_family().check_group;
    if (check_group != nullptr && check_group(group.get()) != 0) {
      if (const bc_t *first = group->bcs; first != nullptr && !first->origin_file.empty())
        zorvan_push_error_message("%s: %d:", first->origin_file.c_str(), first->origin_line);
      return -1;
    }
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

namespace {

// Whether an expression reads one of the normal variables, itself or
// through the algebraic functions and the arguments it calls.
bool reads_normal(const expr_t *expression) {
  const var_t *const normal[3] = {zorvan_mesh.var_nx, zorvan_mesh.var_ny, zorvan_mesh.var_nz};
  return vexa_expression_reads(expression, [&normal](const factor_t &factor) {
    if ((factor.type & ZORVAN_FACTOR_KIND_MASK) != ZORVAN_FACTOR_VARIABLE)
      return false;
    for (const var_t *n : normal)
      if (n != nullptr && (factor.variable == n || factor.variable->value == n->value))
        return true;
    return false;
  });
}

bool text_reads_normal(const bc_t *bc) {
  if (reads_normal(&bc->condition))
    return true;
  const int count = bc->expr != nullptr ? vexa_bc_expression_count(bc) : 0;
  for (int k = 0; k < count; k++)
    if (reads_normal(&bc->expr[k]))
      return true;
  return false;
}

}  // namespace

bool vexa_bc_reads_normal(const bc_t *bc) { return text_reads_normal(bc); }

double vexa_bc_natural_value(bc_t *bc, int slot) {
  if (bc->expr == nullptr || slot < 0 || slot >= vexa_bc_expression_count(bc))
    return 0;
  return zorvan_evaluate_expression(&bc->expr[slot]);
}

namespace {

// ---------------------------------------------------------------------------
// Imposing essential conditions
// ---------------------------------------------------------------------------

// Where a condition of the collection comes from, for messages.
struct origin_t {
  int group = -1;
  int text = -1;
};

struct essential_builder {
  // Position of each global row among the collected rows, -1 when none.
  std::vector<int> slot_of_row;
  origin_t origin;
  // Inclined symmetry: the sum of the unit normals of a node's elements in
  // the condition's group, one constraint per node along their mean.
  struct normal_sum_t {
    node_t *node = nullptr;
    origin_t origin;
    double n[3] = {0, 0, 0};
  };
  std::vector<normal_sum_t> normal_sums;
  std::vector<int> normal_slot_of_node;  // for the text being collected
  // The node a mimic text copies (the first node of its group's first element).
  std::vector<std::pair<const bc_t *, const node_t *>> mimic_targets;

  void prescribe(PetscInt row, double value, physical_entity_t *group, int dof, int node) {
    int &slot = slot_of_row[row];
    if (slot < 0) {
      slot = static_cast<int>(vexa.dirichlet_indexes.size());
      vexa.dirichlet_indexes.push_back(row);
      vexa.dirichlet_values.push_back(value);
      vexa.dirichlet_rows.push_back({group, dof, node});
      return;
    }
    // A later group (or text) overrides what an earlier one prescribed.
    vexa.dirichlet_values[slot] = value;
    vexa.dirichlet_rows[slot] = {group, dof, node};
  }

  // The constraint sum of c[j] u[rows[j]] = constant at a node.
  void constrain(const PetscInt *rows, const double *c, int n, double constant, const node_t *node) {
    vexa_constraint_t constraint;
    constraint.n = n;
    for (int j = 0; j < n; j++) {
      constraint.row[j] = rows[j];
      constraint.coefficient[j] = c[j];
    }
    constraint.constant = constant;
    constraint.group = origin.group;
    constraint.text = origin.text;
    constraint.node = node->index;
    vexa.constraints.push_back(constraint);
  }
};

int impose_implicit(bc_t *bc, const node_t *node, essential_builder &builder) {
  // The condition f(u, v, w) = 0 linearised about zero: f(0) + grad f . u = 0.
  const int dofs = vexa.dofs;
  double c[3] = {0, 0, 0};
  for (int j = 0; j < dofs && j < 3; j++) {
    std::pair<expr_t *, int> parameters{&bc->expr[0], j};
    gsl_function f{vexa_gsl_function_of_uvw, &parameters};
    double derivative = 0, error = 0;
    if (gsl_deriv_central(&f, 0, 1e-5, &derivative, &error) != 0)
      return zorvan_push_error_message("cannot linearise the implicit condition '%s'", bc->string);
    c[j] = derivative;
  }
  std::pair<expr_t *, int> at_zero{&bc->expr[0], -1};
  // Modes are shapes: a constraint holds them through zero.
  const double constant = vexa_family().solves_for_shapes ? 0 : -vexa_gsl_function_of_uvw(0, &at_zero);
  if (c[0] == 0 && c[1] == 0 && c[2] == 0)
    return zorvan_push_error_message("the implicit condition '%s' does not depend on u, v or w", bc->string);
  builder.constrain(node->index_dof, c, dofs, constant, node);
  return 0;
}

int impose_symmetry(bc_t *bc, physical_entity_t *group, element_t *element, node_t *node,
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
    builder.prescribe(node->index_dof[axis], 0, group, axis, node->index);
    return 0;
  }
  int &slot = builder.normal_slot_of_node[node->index];
  if (slot < 0) {
    slot = static_cast<int>(builder.normal_sums.size());
    builder.normal_sums.push_back({node, builder.origin, {0, 0, 0}});
  }
  for (int m = 0; m < 3; m++)
    builder.normal_sums[slot].n[m] += n[m];
  return 0;
}

// One constraint per node along the mean normal of its inclined elements.
void emit_symmetry_constraints(essential_builder &builder) {
  for (const auto &sum : builder.normal_sums) {
    const double length = std::sqrt(sum.n[0] * sum.n[0] + sum.n[1] * sum.n[1] + sum.n[2] * sum.n[2]);
    if (length < 1e-6)
      continue;
    double n[3];
    for (int m = 0; m < 3; m++)
      n[m] = sum.n[m] / length;
    builder.origin = sum.origin;
    builder.constrain(sum.node->index_dof, n, vexa.dofs, 0, sum.node);
  }
  builder.normal_sums.clear();
}

int impose_radial(physical_entity_t *group, const node_t *node, essential_builder &builder) {
  // The displacement is parallel to the node's position about the group's
  // centre: d × u = 0, one equation for each pair of axes.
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
    builder.constrain(rows, c, 2, 0, node);
  }
  return 0;
}

const node_t *mimic_target(bc_t *bc, essential_builder &builder) {
  for (const auto &[text, node] : builder.mimic_targets)
    if (text == bc)
      return node;
  mesh_t *mesh = vexa.mesh;
  const node_t *target = nullptr;
  for (int e = 0; e < mesh->n_elements && target == nullptr; e++)
    if (mesh->element[e].physical_entity == bc->mimic_entity && mesh->element[e].node != nullptr)
      target = mesh->element[e].node[0];
  builder.mimic_targets.emplace_back(bc, target);
  return target;
}

int impose_mimic(bc_t *bc, const node_t *node, essential_builder &builder) {
  const node_t *target = mimic_target(bc, builder);
  if (target == nullptr || target->index_dof == nullptr)
    return zorvan_push_error_message("cannot find who to mimic");
  const PetscInt rows[2] = {node->index_dof[bc->dof], target->index_dof[bc->dof]};
  if (rows[0] == rows[1])
    return 0;
  const double c[2] = {1, -1};
  builder.constrain(rows, c, 2, 0, node);
  return 0;
}

bool condition_holds(bc_t *bc) {
  if (bc->condition.n_factors == 0)
    return true;
  return std::fabs(zorvan_evaluate_expression(&bc->condition)) > 1e-3;
}

int impose_at_node(bc_t *bc, physical_entity_t *group, element_t *element, node_t *node,
                   essential_builder &builder, bool with_normal = false) {
  mesh_update_coord_vars(node->x);
  // A value or a condition may read the outward normal of the face at the
  // node, as the loads read it at their points.
  if (with_normal && element->type->dim + 1 == vexa.dimensions) {
    double n[3] = {0, 0, 0};
    if (mesh_compute_outward_normal_at_node(element, node, n) != 0)
      return zorvan_push_error_message("cannot compute the normal of an element of physical group '%s' for '%s'",
                                       group->name, bc->string);
    mesh_update_normal_vars(n);
  }
  if (!condition_holds(bc))
    return 0;
  switch (bc->kind) {
    case bc_kind_fixed:
      for (int g = 0; g < vexa.dofs; g++)
        builder.prescribe(node->index_dof[g], 0, group, g, node->index);
      return 0;
    case bc_kind_displacement:
    case bc_kind_temperature: {
      // Modes are shapes: a prescribed value is always zero there.
      double value = vexa_family().solves_for_shapes ? 0 : zorvan_evaluate_expression(&bc->expr[0]);
      builder.prescribe(node->index_dof[bc->dof], value, group, bc->dof, node->index);
      return 0;
    }
    case bc_kind_implicit: return impose_implicit(bc, node, builder);
    case bc_kind_symmetry: return impose_symmetry(bc, group, element, node, builder);
    case bc_kind_radial: return impose_radial(group, node, builder);
    case bc_kind_mimic: return impose_mimic(bc, node, builder);
    default: return 0;
  }
}

// The texts' boundary elements are the items of a shared loop, numbered
// alike on every process: the essential texts of each group in turn, the
// elements of the group's boundary under each.
bool is_boundary_of(const element_t &element) { return element.type->dim < vexa.dimensions; }

// Every node of a text's boundary elements takes the text once (a node
// shared by several elements of the group would repeat it); on several
// processes, each process takes its own nodes. *item counts the elements.
int collect_text(essential_builder &builder, physical_entity_t *group, bc_t *bc, vexa_shared_loop &loop, int *item) {
  mesh_t *mesh = vexa.mesh;
  std::vector<char> done(static_cast<std::size_t>(mesh->n_nodes), 0);
  if (bc->kind == bc_kind_symmetry)
    builder.normal_slot_of_node.assign(static_cast<std::size_t>(mesh->n_nodes), -1);
  const bool with_normal = vexa_bc_reads_normal(bc);
  for (int k = 0; k < group->n_elements; k++) {
    element_t *element = &mesh->element[group->element[k]];
    if (!is_boundary_of(*element))
      continue;
    const int this_item = (*item)++;
    loop.working(this_item);
    int result = 0;
    for (int j = 0; j < element->type->nodes && result == 0; j++) {
      node_t *node = element->node[j];
      if (const int p = mesh_position_of_node(mesh, node->index); p < vexa.first_node || p >= vexa.last_node)
        continue;
      // Symmetry needs every element's normal at the node.
      if (done[node->index] && bc->kind != bc_kind_symmetry)
        continue;
      done[node->index] = 1;
      result = impose_at_node(bc, group, element, node, builder, with_normal);
    }
    if (loop.failed(this_item, result))
      return result;
  }
  emit_symmetry_constraints(builder);
  return 0;
}

// Takes the text of the given item at every node of its element, as the
// first process to fail did at its own: every process meets that failure
// (what it prescribes on the way goes with the run that ends).
int collect_again(int item) {
  mesh_t *mesh = vexa.mesh;
  int count = 0;
  for (const auto &group : mesh->physical_entities)
    for (bc_t *bc = group->bcs; bc != nullptr; bc = bc->next) {
      if (bc->type != bc_essential)
        continue;
      for (int k = 0; k < group->n_elements; k++) {
        element_t *element = &mesh->element[group->element[k]];
        if (!is_boundary_of(*element) || count++ != item)
          continue;
        essential_builder scratch;
        scratch.slot_of_row.assign(vexa.global_size, -1);
        scratch.normal_slot_of_node.assign(static_cast<std::size_t>(mesh->n_nodes), -1);
        for (int j = 0; j < element->type->nodes; j++)
          if (impose_at_node(bc, group.get(), element, element->node[j], scratch, vexa_bc_reads_normal(bc)) != 0)
            return -1;
        return zorvan_push_error_message("element %d failed on another process but not on this one", element->tag);
      }
    }
  return zorvan_push_error_message("a process failed where this one did not");
}

int collect(essential_builder &builder) {
  mesh_t *mesh = vexa.mesh;
  int ordinal = 0;
  int item = 0;
  int result = 0;
  vexa_shared_loop loop;
  for (const auto &group : mesh->physical_entities) {
    int text = 0;
    for (bc_t *bc = group->bcs; bc != nullptr && result == 0; bc = bc->next, text++) {
      if (bc->type != bc_essential)
        continue;
      builder.origin = {ordinal, text};
      result = collect_text(builder, group.get(), bc, loop, &item);
    }
    if (result != 0)
      break;
    ordinal++;
  }
  if (zorvan.nprocs == 1)
    return result;
  // The processes assemble K next, together.
  bool go_on = true;
  if (int code = vexa_after_shared_loop(loop, collect_again, &go_on); code != 0 || !go_on)
    return code != 0 ? code : -1;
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
  // The assembly after the insertion is collective: every process takes
  // part in it when any one has such a row.
  int any = zero.empty() ? 0 : 1;
  VEXA_PETSC(MPI_Allreduce(MPI_IN_PLACE, &any, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD));
  if (any == 0)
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
  builder.slot_of_row.assign(vexa.global_size, -1);
  vexa.dirichlet_indexes.clear();
  vexa.dirichlet_values.clear();
  vexa.dirichlet_rows.clear();
  vexa.constraints.clear();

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
  if (vexa_constraints_apply() != 0)
    return petsc_err != 0 ? petsc_err : -1;

  // Prescribed rows are eliminated from the system the solver sees (the
  // constrained one when there are constraints).
  Mat K = vexa_system_matrix();
  Vec b = vexa.b ? vexa_system_rhs() : nullptr;
  const PetscInt n = vexa.n_dirichlet_rows;
  if (b != nullptr) {
    owned_vec x;
    VEXA_PETSC(MatCreateVecs(K, nullptr, x.out()));
    VEXA_PETSC(VecSetValues(x.get(), n, vexa.dirichlet_indexes.data(), vexa.dirichlet_values.data(), INSERT_VALUES));
    VEXA_PETSC(VecAssemblyBegin(x.get()));
    VEXA_PETSC(VecAssemblyEnd(x.get()));
    VEXA_PETSC(MatZeroRowsColumns(K, n, vexa.dirichlet_indexes.data(), 1.0, x.get(), b));
  } else {
    VEXA_PETSC(MatZeroRowsColumns(K, n, vexa.dirichlet_indexes.data(), 1.0, nullptr, nullptr));
  }
  // M itself loses the prescribed rows too, whether or not a constrained
  // mass was made from it: the modal quantities are taken with it.
  if (vexa.M)
    VEXA_PETSC(MatZeroRowsColumns(vexa.M.get(), n, vexa.dirichlet_indexes.data(), 0.0, nullptr, nullptr));
  if (vexa.M_constrained)
    VEXA_PETSC(MatZeroRowsColumns(vexa.M_constrained.get(), n, vexa.dirichlet_indexes.data(), 0.0, nullptr, nullptr));
  return assemble(K);
}
