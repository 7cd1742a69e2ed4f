// Natural conditions of elasticity on boundary elements: tractions per unit
// area, total forces spread over a group, pressures along the normal and
// moments about the group's centre.
#include "vexa.h"

#include <cmath>
#include <unordered_map>

namespace {

// Integrals over a whole group that a condition needs, with what they were
// computed from: a group is only re-integrated when its geometry changed
// (another mesh read, SCALE, OFFSET), not once per boundary element.
struct group_integrals_t {
  const mesh_t *mesh = nullptr;
  const node_t *nodes = nullptr;
  int n_elements = -1;
  double volume = 0, cog[3] = {0, 0, 0};
  double centre[3] = {0, 0, 0};
  int kind = 0;
  double r_area = 0;                // integral of r dA (r = 1 but in the axisymmetric kind)
  double second[3] = {0, 0, 0};     // integral of r (x_i - pivot_i)^2 dA
  // The point a moment's traction is linear about: the centre, or in the
  // axisymmetric kind the centre of r dA, about which the linear traction
  // of a ring moment has no resultant force.
  double pivot[3] = {0, 0, 0};
};
std::unordered_map<const bc_t *, group_integrals_t> group_integrals;

bool same_geometry(const group_integrals_t &g, const physical_entity_t *group, const double centre[3]) {
  if (g.mesh != vexa.mesh || g.nodes != vexa.mesh->node || g.n_elements != group->n_elements ||
      g.volume != group->volume || g.kind != vexa.problem_kind)
    return false;
  for (int m = 0; m < 3; m++)
    if (g.cog[m] != group->cog[m] || g.centre[m] != centre[m])
      return false;
  return true;
}

int integrate_group(const bc_t *bc, const physical_entity_t *group, const double centre[3],
                    const group_integrals_t **out) {
  group_integrals_t &g = group_integrals[bc];
  if (!same_geometry(g, group, centre)) {
    g = group_integrals_t{};
    double first[3] = {0, 0, 0};  // integral of r (x_i - centre_i) dA
    for (int e = 0; e < group->n_elements; e++) {
      const int index = group->element[e];
      if (index < 0 || index >= vexa.mesh->n_elements)
        return zorvan_push_error_message("physical group '%s' lists element %d that the mesh does not have",
                                         group->name, index);
      // At the points the loads are applied at, so that what is spread
      // over the group adds up to the requested force or moment exactly.
      element_t *element = &vexa.mesh->element[index];
      const double no_side[3] = {0, 0, 0};
      for (int q = 0; q < mesh_load_points(element); q++) {
        mesh_load_point_t point;
        mesh_compute_load_point(element, q, no_side, &point);
        const double r = vexa_compute_r_at(point.x);
        if (r < 0)
          return -1;
        const double wr = point.w * r;
        g.r_area += wr;
        for (int m = 0; m < 3; m++) {
          const double d = point.x[m] - centre[m];
          first[m] += wr * d;
          g.second[m] += wr * d * d;
        }
      }
    }
    for (int m = 0; m < 3; m++)
      g.pivot[m] = centre[m];
    if (vexa.problem_kind == kind_axisymmetric && g.r_area > 0)
      // About the centre of r dA, by the parallel-axis theorem.
      for (int m = 0; m < 3; m++) {
        g.pivot[m] = centre[m] + first[m] / g.r_area;
        g.second[m] -= first[m] * first[m] / g.r_area;
      }
    g.mesh = vexa.mesh;
    g.nodes = vexa.mesh->node;
    g.n_elements = group->n_elements;
    g.volume = group->volume;
    g.kind = vexa.problem_kind;
    for (int m = 0; m < 3; m++) {
      g.cog[m] = group->cog[m];
      g.centre[m] = centre[m];
    }
  }
  *out = &g;
  return 0;
}

bool given(const bc_t *bc, int slot) { return bc->expr != nullptr && bc->expr[slot].n_factors > 0; }

// Traction of a moment M about axis a at offset d from the centre: the
// tangential field (M e_a x d) / S, with S the second moment of the group
// about that axis through the centre, whose resultant moment is exactly M.
void add_moment_traction(int axis, double M, const double d[3], const double second[3], double *t) {
  const int b = (axis + 1) % 3, c = (axis + 2) % 3;
  const double S = second[b] + second[c];
  if (S == 0)
    return;
  t[b] -= M * d[c] / S;
  t[c] += M * d[b] / S;
}

}  // namespace

// A total is spread uniformly per unit area; in the axisymmetric kind each
// area carries the weight r, so it is spread over the integral of r dA
// instead for what is applied to add up to the requested total.
int vexa_total_load_divisor(const bc_t *bc, physical_entity_t *group, double *divisor) {
  if (group == nullptr)
    return zorvan_push_error_message("a total load or power needs a physical group");
  // The area as the loads are integrated (at the load points of curved
  // faces), with the weight r in the axisymmetric kind, so that what is
  // spread adds up to the requested total.
  if (group->volume == 0)
    return zorvan_push_error_message("physical group '%s' has zero volume", group->name);
  const double centre[3] = {0, 0, 0};
  const group_integrals_t *integrals = nullptr;
  if (integrate_group(bc, group, centre, &integrals) != 0)
    return -1;
  *divisor = integrals->r_area;
  if (*divisor == 0)
    return zorvan_push_error_message("physical group '%s' has zero volume", group->name);
  return 0;
}

int vexa_break_set_neumann(element_t *element, bc_t *bc) {
  physical_entity_t *group = element->physical_entity;
  const int kind = bc->kind;
  const int surface = vexa.dimensions - element->type->dim == 1;
  if ((kind == bc_kind_pressure || kind == bc_kind_compression) && !surface)
    return zorvan_push_error_message("pressure BCs can only be applied to surfaces");
  if (kind == bc_kind_moment && !surface)
    return zorvan_push_error_message("moment BCs can only be applied to surfaces");
  if ((kind == bc_kind_total_load || kind == bc_kind_moment) && group == nullptr)
    return zorvan_push_error_message("boundary element %d does not belong to a physical group", element->tag);
  if (kind == bc_kind_moment && bc->dof != 2 && vexa.dofs < 3)
    return zorvan_push_error_message("moments about x or y need a three-dimensional problem");

  const group_integrals_t *integrals = nullptr;
  double centre[3] = {0, 0, 0};
  if (kind == bc_kind_moment) {
    for (int m = 0; m < 3; m++)
      centre[m] = given(bc, 3 + m) ? zorvan_evaluate_expression(&bc->expr[3 + m]) : group->cog[m];
    if (integrate_group(bc, group, centre, &integrals) != 0)
      return -1;
  }
  double total_divisor = 0;
  if (kind == bc_kind_total_load && vexa_total_load_divisor(bc, group, &total_divisor) != 0)
    return -1;

  // The element's outward normal, left in the normal variables by the
  // caller: the normal of a flat first-order face, and the side that the
  // normal of a curved face is taken on at each point.
  var_t *const normal[3] = {zorvan_mesh.var_nx, zorvan_mesh.var_ny, zorvan_mesh.var_nz};
  double outward[3] = {0, 0, 0};
  for (int m = 0; m < vexa.dimensions && m < 3; m++)
    if (normal[m] != nullptr && normal[m]->value != nullptr)
      outward[m] = *normal[m]->value;
  const bool has_normal = element->type->dim == 1 || element->type->dim == 2;

  const int G = vexa.dofs, nodes = element->type->nodes;
  const int points = mesh_load_points(element);
  double *Nb = vexa.Nb->data;
  const std::size_t Nb_stride = vexa.Nb->stride;
  for (int q = 0; q < points; q++) {
    mesh_load_point_t point;
    mesh_compute_load_point(element, q, outward, &point);
    const double *x = point.x, *n = point.n;
    mesh_update_coord_vars(x);
    if (has_normal)
      mesh_update_normal_vars(n);
    const double r = vexa_compute_r_at(x);
    if (r < 0)
      return -1;

    double t[3] = {0, 0, 0};
    switch (kind) {
      case bc_kind_load_per_area: t[bc->dof] = vexa_bc_natural_value(bc, 0); break;
      case bc_kind_total_load: t[bc->dof] = vexa_bc_natural_value(bc, 0) / total_divisor; break;
      case bc_kind_pressure:
      case bc_kind_compression: {
        const double p = vexa_bc_natural_value(bc, 0) * (kind == bc_kind_pressure ? 1 : -1);
        for (int m = 0; m < G; m++)
          t[m] = p * n[m];
        break;
      }
      case bc_kind_moment: {
        const double *pivot = integrals->pivot;
        const double d[3] = {x[0] - pivot[0], x[1] - pivot[1], x[2] - pivot[2]};
        for (int axis = 0; axis < 3; axis++)
          if (given(bc, axis))
            add_moment_traction(axis, zorvan_evaluate_expression(&bc->expr[axis]), d, integrals->second, t);
        break;
      }
      default: break;
    }
    for (int g = 0; g < G; g++)
      Nb[g * Nb_stride] = t[g];

    const double factor = point.w * r;
    const double *h = point.h;
    for (int k = 0; k < nodes; k++)
      for (int g = 0; g < G; g++)
        vexa.bi->data[(G * k + g) * vexa.bi->stride] += factor * h[k] * Nb[g * Nb_stride];
  }
  return 0;
}
