// Heat conduction: the conduction, capacity and source of one Gauss point
// of a bulk element, heat fluxes and convection on boundary elements, and
// the nodal results (T_max, T_min and the temperature gradient). The
// steady solve is in thermal_solve.cpp, the transient one in
// thermal_transient.cpp.
#include "vexa.h"

#include <cmath>
#include <cstring>

namespace {

// Bindings of the current problem and what its last build saw.
struct thermal_state_t {
  int conduction_ready = 0;  // k and Q bound
  int capacity_ready = 0;    // kappa, or rho and cp, bound
  // Whether the last build added any convection (h != 0) to K: without it
  // and without a prescribed temperature a steady problem is singular.
  int convection_applied = 0;
};
thermal_state_t state;

material_t *material_of(const element_t *element) {
  return element->physical_entity != nullptr ? element->physical_entity->material : nullptr;
}

const char *group_name(const element_t *element) {
  return element->physical_entity != nullptr ? element->physical_entity->name : "";
}

// Whether an expression reads the function target, directly or through
// the algebraic functions it calls.
bool expression_reads(const expr_t *expression, const function_t *target) {
  return vexa_expression_reads(expression, [target](const factor_t &factor) {
    return (factor.type & ZORVAN_FACTOR_KIND_MASK) == ZORVAN_FACTOR_USER_FUNCTION && factor.function == target;
  });
}

// Whether a property reads the temperature: its function's expression, or
// its expression in any material.
bool depends_on_temperature(const vexa_distribution_t *distribution) {
  const function_t *temperature = vexa.solution.empty() ? nullptr : vexa.solution[0];
  if (temperature == nullptr)
    return false;
  if (distribution->function != nullptr && distribution->function->type == ZORVAN_FUNCTION_ALGEBRAIC &&
      expression_reads(&distribution->function->algebraic_expression, temperature))
    return true;
  if (distribution->property != nullptr)
    for (const auto &material : zorvan_mesh.materials)
      if (const property_data_t *datum = material->property_datums.find(distribution->property->name);
          datum != nullptr && expression_reads(&datum->expr, temperature))
        return true;
  return false;
}

int bind_conduction(void) {
  if (vexa_distribution_init(&distribution_k, "k") != 0 || vexa_distribution_init(&distribution_Q, "Q") != 0)
    return -1;
  if (!distribution_k.defined)
    return zorvan_push_error_message("cannot find thermal conductivity 'k'");
  // A linear problem is built once, at T = 0: a property of T would be
  // evaluated there and give a temperature that solves nothing.
  if (vexa.math_type == math_linear)
    for (const vexa_distribution_t *property : {&distribution_k, &distribution_Q})
      if (property->defined && depends_on_temperature(property))
        return zorvan_push_error_message(
            "'%s' depends on the temperature T, which a linear problem cannot take: solve it as a non-linear "
            "one (VEXA_PROBLEM thermal NON_LINEAR)",
            property->name);
  state.conduction_ready = 1;
  return 0;
}

// The capacity per unit volume is k / kappa when a diffusivity is given,
// else rho cp.
int bind_capacity(void) {
  if (vexa_distribution_init(&distribution_kappa, "kappa") != 0)
    return -1;
  if (!distribution_kappa.defined) {
    if (vexa_distribution_init(&distribution_rho, "rho") != 0 || vexa_distribution_init(&distribution_cp, "cp") != 0)
      return -1;
    if (!distribution_cp.defined)
      return zorvan_push_error_message("cannot find neither thermal diffusivity 'kappa' nor heat capacity 'cp'");
    if (!distribution_rho.defined)
      return zorvan_push_error_message("cannot find neither thermal diffusivity 'kappa' nor density 'rho'");
  }
  state.capacity_ready = 1;
  return 0;
}

// A conductivity that is not positive makes K singular or indefinite: the
// solve would print numbers that mean nothing.
int check_conductivity(const element_t *element, double k) {
  if (distribution_k.variable != nullptr && k < 0)
    return zorvan_push_error_message("k is negative");
  if (!(k > 0) && vexa_distribution_check_material(&distribution_k, element) != 0)
    return -1;
  if (!(k > 0))
    return zorvan_push_error_message("thermal conductivity k is not positive (%g) in physical group '%s'", k,
                                     group_name(element));
  return 0;
}

// Ki += factor B^T B, with dhdx the nodes x dim shape-function gradients
// (row stride tda).
void add_conduction(int n, int dim, const double *dhdx, int tda, double factor) {
  gsl_matrix *Ki = vexa.Ki;
  for (int i = 0; i < n; i++) {
    const double *di = dhdx + i * tda;
    double *row = Ki->data + i * Ki->tda;
    for (int j = 0; j < n; j++) {
      const double *dj = dhdx + j * tda;
      double dot = 0;
      for (int d = 0; d < dim; d++)
        dot += di[d] * dj[d];
      row[j] += factor * dot;
    }
  }
}

// m += factor h h^T.
void add_h_outer_h(gsl_matrix *m, int n, const double *h, double factor) {
  for (int i = 0; i < n; i++) {
    double *row = m->data + i * m->tda;
    const double fi = factor * h[i];
    for (int j = 0; j < n; j++)
      row[j] += fi * h[j];
  }
}

// bi += factor h.
void add_h(int n, const double *h, double factor) {
  for (int i = 0; i < n; i++)
    vexa.bi->data[i * vexa.bi->stride] += factor * h[i];
}

// A capacity that is not a positive number leaves the transient without
// its time derivative somewhere, or with one of the wrong sign: the
// integrator would fail or print numbers that mean nothing.
int capacity_per_volume(const element_t *element, const double *x, double k, double *capacity) {
  material_t *material = material_of(element);
  if (distribution_kappa.defined) {
    const double kappa = vexa_distribution_evaluate(&distribution_kappa, material, x);
    *capacity = k / kappa;
    if (!(kappa > 0) || !std::isfinite(*capacity) || !(*capacity > 0))
      return zorvan_push_error_message("the thermal diffusivity kappa is not positive (%g) in physical group '%s'",
                                       kappa, group_name(element));
    return 0;
  }
  const double rho = vexa_distribution_evaluate(&distribution_rho, material, x);
  const double cp = vexa_distribution_evaluate(&distribution_cp, material, x);
  *capacity = rho * cp;
  if (!(*capacity > 0) || !std::isfinite(*capacity))
    return zorvan_push_error_message(
        "the heat capacity per unit volume rho cp is not positive (rho = %g, cp = %g) in physical group '%s'", rho, cp,
        group_name(element));
  return 0;
}

// Point q of a boundary element's load rule (exact for h_i h_j on a flat
// second-order face, where the full rule leaves the convection matrix
// rank-deficient): its weight times the radius into *wr, its shape
// functions into *h, and its coordinates in x, y, z for the condition's
// expressions.
int boundary_point(element_t *element, int q, const double *outward, double *wr, const double **h) {
  const double no_side[3] = {0, 0, 0};
  mesh_load_point_t point;
  mesh_compute_load_point(element, q, outward != nullptr ? outward : no_side, &point);
  mesh_update_coord_vars(point.x);
  if (outward != nullptr)
    mesh_update_normal_vars(point.n);
  const double r = vexa_compute_r_at(point.x);
  if (r < 0)
    return -1;
  *wr = point.w * r;
  *h = point.h;
  return 0;
}

// Fluxes and convection act through the boundary's area: on a point of a
// plane or a solid, or a line of a solid, that area is zero, and the
// point's unit weight would turn a flux into a point power.
int check_boundary_measure(const element_t *element) {
  if (element->type->dim >= vexa.dimensions - 1)
    return 0;
  return zorvan_push_error_message("physical group '%s' has zero volume", group_name(element));
}

// The outward normal of a boundary element for a condition that reads
// nx, ny or nz (null for one that does not; a point has none to give).
int condition_normal(element_t *element, const bc_t *bc, double outward[3], const double **side) {
  *side = nullptr;
  if (!vexa_bc_reads_normal(bc))
    return 0;
  if (mesh_compute_outward_normal(element, outward) != 0)
    return zorvan_push_error_message("cannot compute the outward normal of element %d of physical group '%s' for '%s'",
                                     element->tag, group_name(element), bc->string);
  *side = outward;
  return 0;
}

}  // namespace

void vexa_thermal_reset(void) { state = thermal_state_t{}; }

void vexa_thermal_start_build(void) { state.convection_applied = 0; }

int vexa_thermal_convection_applied(void) { return state.convection_applied; }

int vexa_thermal_build_element(element_t *element, int q) {
  const vexa_point_t point = vexa_full_rule_point(element, q);
  return vexa_thermal_build_point(element, &point, vexa_terms_all);
}

int vexa_thermal_build_point(element_t *element, const vexa_point_t *point, int terms) {
  if (!state.conduction_ready && bind_conduction() != 0)
    return -1;
  if (vexa.has_mass && !state.capacity_ready && bind_capacity() != 0)
    return -1;
  const double r = vexa_compute_r_at(point->x);
  if (r < 0)
    return -1;
  const double *x = point->x;
  const double wr = point->w * r;
  const double *h = point->h;
  const int n = element->type->nodes;
  material_t *material = material_of(element);

  const double k = vexa_distribution_evaluate(&distribution_k, material, x);
  if ((terms & vexa_terms_stiffness) != 0) {
    if (distribution_Q.defined)
      add_h(n, h, wr * vexa_distribution_evaluate(&distribution_Q, material, x));
    if (check_conductivity(element, k) != 0)
      return -1;
    add_conduction(n, vexa.dimensions, point->dhdx, point->tda, wr * k);
  }
  if ((terms & vexa_terms_mass) != 0 && vexa.has_mass && vexa.Mi != nullptr) {
    double capacity = 0;
    if (capacity_per_volume(element, x, k, &capacity) != 0)
      return -1;
    add_h_outer_h(vexa.Mi, n, h, wr * capacity);
  }
  return 0;
}

int vexa_thermal_set_heat_flux(element_t *element, bc_t *bc) {
  physical_entity_t *group = element->physical_entity;
  if (check_boundary_measure(element) != 0)
    return -1;
  double divisor = 1;
  if (bc->kind == bc_kind_total_power && vexa_total_load_divisor(bc, group, &divisor) != 0)
    return -1;
  double outward[3] = {0, 0, 0};
  const double *side = nullptr;
  if (condition_normal(element, bc, outward, &side) != 0)
    return -1;
  const int V = mesh_load_points(element), n = element->type->nodes;
  for (int q = 0; q < V; q++) {
    double wr = 0;
    const double *h = nullptr;
    if (boundary_point(element, q, side, &wr, &h) != 0)
      return -1;
    const double flux = vexa_bc_natural_value(bc, 0) / divisor;
    gsl_vector_set(vexa.Nb, 0, flux);
    add_h(n, h, wr * flux);
  }
  return 0;
}

int vexa_thermal_set_convection(element_t *element, bc_t *bc) {
  if (check_boundary_measure(element) != 0)
    return -1;
  gsl_matrix_set_zero(vexa.Ki);
  gsl_vector_set_zero(vexa.bi);
  double outward[3] = {0, 0, 0};
  const double *side = nullptr;
  if (condition_normal(element, bc, outward, &side) != 0)
    return -1;
  const int V = mesh_load_points(element), n = element->type->nodes;
  for (int q = 0; q < V; q++) {
    double wr = 0;
    const double *h = nullptr;
    if (boundary_point(element, q, side, &wr, &h) != 0)
      return -1;
    const double coefficient = vexa_bc_natural_value(bc, 0);
    const double reference = vexa_bc_natural_value(bc, 1);
    // A negative coefficient pumps heat in where the body is hotter than
    // Tref: the system is indefinite and its solve breaks down.
    if (!(coefficient >= 0))
      return zorvan_push_error_message("the convection coefficient h of physical group '%s' is negative (%g)",
                                       group_name(element), coefficient);
    if (coefficient != 0)
      state.convection_applied = 1;
    add_h_outer_h(vexa.Ki, n, h, wr * coefficient);
    gsl_vector_set(vexa.Nb, 0, coefficient * reference);
    add_h(n, h, wr * coefficient * reference);
  }
  return 0;
}

int vexa_thermal_compute_fluxes(void) {
  if (distribution_k.variable != nullptr && *distribution_k.variable->value < 0)
    return zorvan_push_error_message("k is negative");
  mesh_t *mesh = vexa.mesh;
  double highest = -std::ldexp(1.0, 50), lowest = std::ldexp(1.0, 50);
  for (int i = 0; i < mesh->n_nodes; i++) {
    const double *phi = mesh->node[i].phi;
    if (phi == nullptr)
      continue;
    if (phi[0] >= highest)
      highest = phi[0];
    if (phi[0] <= lowest)
      lowest = phi[0];
  }
  *vexa.vars[var_T_max]->value = highest;
  *vexa.vars[var_T_min]->value = lowest;
  if (vexa.gradient_evaluation == 2)
    return 0;
  return vexa_compute_gradients();
}

namespace {

void name_temperature(int) { vexa.unknown_name = {"T"}; }

int solve_heat(void) {
  if (zorvan_special(zorvan.special_vars.end_time) != 0)
    return zorvan_special(zorvan.special_vars.in_static) != 0 ? vexa_thermal_step_initial()
                                                              : vexa_thermal_step_transient();
  if (vexa_thermal_check_regular() != 0)
    return -1;
  return vexa_solve_by_type(vexa_thermal_solve_steady);
}

}  // namespace

extern const vexa_family_t vexa_family_thermal = {
    .name_unknowns = name_temperature,
    .build_element = vexa_build_with_rule<vexa_thermal_build_point>,
    .start_build = vexa_thermal_start_build,
    .build_natural = build_thermal_condition,
    .process_condition = vexa_bc_process_thermal,
    .check_group = check_thermal_group,
    .after_parse = nullptr,
    .solve = solve_heat,
    .recover = vexa_thermal_compute_fluxes,
    .reset = vexa_thermal_reset,
    .checks_supports = false,
    .stress_results = false,
    .mass_always = false,
    .integrates_in_time = true,
    .multigrid_by_default = true,
    .elastic_operator = false,
    .solves_for_shapes = false,
};
