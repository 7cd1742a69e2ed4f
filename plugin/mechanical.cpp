// Isotropic linear elasticity at element level: the constitutive matrix of
// each problem kind, the stiffness, mass, body-force and thermal loads of one
// Gauss point of a bulk element, and the stresses at one node from the
// displacement gradient there.
#include "vexa.h"

#include <gsl/gsl_blas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

int uniform_properties = 0;
double T0 = 0;
int stress_strain_size = 0;

namespace {

struct gsl_matrix_deleter {
  void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
};
struct gsl_vector_deleter {
  void operator()(gsl_vector *v) const { gsl_vector_free(v); }
};
using matrix_ptr = std::unique_ptr<gsl_matrix, gsl_matrix_deleter>;
using vector_ptr = std::unique_ptr<gsl_vector, gsl_vector_deleter>;

// One non-zero of a column of B.
struct b_entry {
  int row;
  double value;
};
inline constexpr int max_b_entries = 3;  // no kind puts more in one column

// Working storage of the element build, kept for the whole process and
// resized only when the node count or the problem kind changes.
struct elastic_work_t {
  int material_ready = 0;  // bindings and C settled for the current build
  double E = 0, nu = 0;    // the uniform values, when uniform_properties
  matrix_ptr C, CB;
  vector_ptr et, Cet;
  int B_nodes = 0;
  // B is kept as the non-zeros of each of its columns only, which is all
  // the products read.
  std::vector<int> column_count;
  std::vector<b_entry> column_entries;
};
elastic_work_t work;

int strain_size_of_kind(int kind) {
  switch (kind) {
    case kind_full: return 6;
    case kind_axisymmetric: return 4;
    default: return 3;
  }
}

// The range of Poisson's ratio accepted: from 0 to just short of 1/2, where
// lambda = nu E / ((1 - 2 nu)(1 + nu)) grows without bound.
constexpr double nu_largest = 0.499;

int pointwise_check(element_t *element, double E, double nu) {
  // A group without its material would take 0 for either.
  if (vexa_distribution_check_material(&distribution_E, element) != 0 ||
      vexa_distribution_check_material(&distribution_nu, element) != 0)
    return -1;
  const char *group = element->physical_entity != nullptr ? element->physical_entity->name : nullptr;
  return vexa_check_isotropic(E, nu, group);
}

material_t *material_of(const element_t *element) {
  return element->physical_entity != nullptr ? element->physical_entity->material : nullptr;
}

// The reference temperature of the thermal strain at a point, given like T
// itself: a variable, a property of the materials or a function of the
// coordinates; 0 when the input gives none.
double reference_temperature(material_t *material, const double *x) {
  return distribution_T0.defined ? vexa_distribution_evaluate(&distribution_T0, material, x) : 0;
}

int bind_material(element_t *element) {
  struct binding {
    vexa_distribution_t *distribution;
    const char *name;
  };
  const binding bindings[] = {{&distribution_E, "E"},   {&distribution_nu, "nu"}, {&distribution_rho, "rho"},
                              {&distribution_fx, "fx"}, {&distribution_fy, "fy"}, {&distribution_fz, "fz"},
                              {&distribution_alpha, "alpha"}, {&distribution_T, "T"}, {&distribution_T0, "T0"}};
  for (const binding &b : bindings)
    if (vexa_distribution_init(b.distribution, b.name) != 0)
      return -1;
  T0 = distribution_T0.variable != nullptr ? *distribution_T0.variable->value : 0;
  if (!distribution_E.defined)
    return zorvan_push_error_message("cannot find Young modulus 'E'");
  if (!distribution_nu.defined)
    return zorvan_push_error_message("cannot find Poisson coefficient 'nu'");
  if (vexa.math_type == math_eigen && !distribution_rho.defined)
    return zorvan_push_error_message("cannot find density 'rho'");

  const int size = strain_size_of_kind(vexa.problem_kind);
  if (!work.C || static_cast<int>(work.C->size1) != size) {
    work.C.reset(gsl_matrix_calloc(size, size));
    work.et.reset(gsl_vector_calloc(size));
    work.CB.reset();
    work.Cet.reset();
    work.B_nodes = 0;
  } else {
    gsl_matrix_set_zero(work.C.get());
    gsl_vector_set_zero(work.et.get());
  }
  stress_strain_size = size;

  uniform_properties = distribution_E.variable != nullptr && distribution_nu.variable != nullptr;
  if (uniform_properties) {
    work.E = vexa_distribution_evaluate(&distribution_E, material_of(element), nullptr);
    work.nu = vexa_distribution_evaluate(&distribution_nu, material_of(element), nullptr);
    if (vexa_check_isotropic(work.E, work.nu, nullptr) != 0)
      return -1;
    vexa_break_compute_C(work.C.get(), work.E, work.nu);
  }
  work.material_ready = 1;
  return 0;
}

void ensure_B(int nodes) {
  if (work.CB && work.B_nodes == nodes)
    return;
  const int size = stress_strain_size, columns = vexa.dofs * nodes;
  work.CB.reset(gsl_matrix_calloc(size, columns));
  work.Cet.reset(gsl_vector_calloc(size));
  work.column_count.assign(columns, 0);
  work.column_entries.assign(static_cast<std::size_t>(columns) * max_b_entries, b_entry{0, 0});
  work.B_nodes = nodes;
}

void put_B(int row, int column, double value) {
  int &count = work.column_count[column];
  work.column_entries[static_cast<std::size_t>(column) * max_b_entries + count++] = {row, value};
}

// The strain-displacement matrix at the point, with the derivatives of the
// shape functions (n x dimensions, row-major with stride tda) and, for the
// axisymmetric hoop strain, the shape functions and the radius.
void fill_B(int n, const double *dhdx, std::size_t tda, const double *h, double r) {
  std::fill(work.column_count.begin(), work.column_count.end(), 0);
  for (int i = 0; i < n; i++) {
    const double *d = dhdx + i * tda;
    switch (vexa.problem_kind) {
      case kind_full:
        put_B(0, 3 * i, d[0]);
        put_B(3, 3 * i, d[1]);
        put_B(5, 3 * i, d[2]);
        put_B(1, 3 * i + 1, d[1]);
        put_B(3, 3 * i + 1, d[0]);
        put_B(4, 3 * i + 1, d[2]);
        put_B(2, 3 * i + 2, d[2]);
        put_B(4, 3 * i + 2, d[1]);
        put_B(5, 3 * i + 2, d[0]);
        break;
      case kind_axisymmetric:
        put_B(0, 2 * i, d[0]);
        put_B(3, 2 * i, d[1]);
        put_B(1, 2 * i + 1, d[1]);
        put_B(3, 2 * i + 1, d[0]);
        put_B(2, vexa.symmetry_axis == 1 ? 2 * i + 1 : 2 * i, h[i] / r);
        break;
      default:
        put_B(0, 2 * i, d[0]);
        put_B(2, 2 * i, d[1]);
        put_B(1, 2 * i + 1, d[1]);
        put_B(2, 2 * i + 1, d[0]);
        break;
    }
  }
}

// Two doubles side by side, at any alignment: the lanes of one SSE2
// register, which every x86-64 processor has.
typedef double double_pair __attribute__((vector_size(16), aligned(8)));

// row[b] += s0 r0[b] + s1 r1[b] (+ s2 r2[b] with three terms), two columns
// at a time: each lane does the scalar loop's operations in its order, so
// the sums are the same to the last bit.
template <int terms>
void add_scaled_rows(int columns, double *__restrict row, double s0, const double *__restrict r0, double s1,
                     const double *__restrict r1, double s2, const double *__restrict r2) {
  const double_pair t0 = {s0, s0}, t1 = {s1, s1}, t2 = {s2, s2};
  int b = 0;
  for (; b + 1 < columns; b += 2) {
    double_pair sum = t0 * *reinterpret_cast<const double_pair *>(r0 + b) +
                      t1 * *reinterpret_cast<const double_pair *>(r1 + b);
    if constexpr (terms == 3)
      sum += t2 * *reinterpret_cast<const double_pair *>(r2 + b);
    *reinterpret_cast<double_pair *>(row + b) += sum;
  }
  for (; b < columns; b++)
    row[b] += terms == 3 ? s0 * r0[b] + s1 * r1[b] + s2 * r2[b] : s0 * r0[b] + s1 * r1[b];
}

// Ki += factor B^T C B, through CB = C B, visiting only B's non-zeros.
void add_stiffness(double factor) {
  const gsl_matrix *C = work.C.get();
  gsl_matrix *CB = work.CB.get();
  gsl_matrix *Ki = vexa.Ki;
  const int size = stress_strain_size, columns = static_cast<int>(CB->size2);
  for (int c = 0; c < columns; c++) {
    const b_entry *entries = &work.column_entries[static_cast<std::size_t>(c) * max_b_entries];
    for (int row = 0; row < size; row++) {
      double sum = 0;
      for (int k = 0; k < work.column_count[c]; k++)
        sum += C->data[row * C->tda + entries[k].row] * entries[k].value;
      CB->data[row * CB->tda + c] = sum;
    }
  }
  for (int a = 0; a < columns; a++) {
    const b_entry *entries = &work.column_entries[static_cast<std::size_t>(a) * max_b_entries];
    double *__restrict Ki_row = Ki->data + a * Ki->tda;
    // Columns of B hold two or three non-zeros: one fused pass over the row
    // of Ki instead of one pass per non-zero.
    const int count = work.column_count[a];
    const double s0 = count > 0 ? factor * entries[0].value : 0;
    const double s1 = count > 1 ? factor * entries[1].value : 0;
    const double s2 = count > 2 ? factor * entries[2].value : 0;
    const double *__restrict r0 = CB->data + (count > 0 ? entries[0].row : 0) * CB->tda;
    const double *__restrict r1 = CB->data + (count > 1 ? entries[1].row : 0) * CB->tda;
    const double *__restrict r2 = CB->data + (count > 2 ? entries[2].row : 0) * CB->tda;
    if (count == 3)
      add_scaled_rows<3>(columns, Ki_row, s0, r0, s1, r1, s2, r2);
    else
      add_scaled_rows<2>(columns, Ki_row, s0, r0, s1, r1, s2, r2);
  }
}

// bi += factor B^T v for a vector v of strain size.
void add_B_transpose_times(double factor, const gsl_vector *v) {
  const int columns = static_cast<int>(work.CB->size2);
  for (int c = 0; c < columns; c++) {
    const b_entry *entries = &work.column_entries[static_cast<std::size_t>(c) * max_b_entries];
    double sum = 0;
    for (int k = 0; k < work.column_count[c]; k++)
      sum += entries[k].value * gsl_vector_get(v, entries[k].row);
    vexa.bi->data[c * vexa.bi->stride] += factor * sum;
  }
}

void add_body_forces(const element_t *element, const vexa_point_t *point, double factor) {
  const double *h = point->h;
  const double *x = point->x;
  vexa_distribution_t *const components[3] = {&distribution_fx, &distribution_fy, &distribution_fz};
  for (int g = 0; g < vexa.dofs && g < 3; g++) {
    if (!components[g]->defined)
      continue;
    const double f = vexa_distribution_evaluate(components[g], material_of(element), x) * factor;
    for (int i = 0; i < element->type->nodes; i++)
      vexa.bi->data[(vexa.dofs * i + g) * vexa.bi->stride] += f * h[i];
  }
}

// The load of a free thermal expansion: bi += w B^T (r C^T et). In plane
// strain the plate cannot expand along z, which stiffens the in-plane
// expansion by (1 + nu): C (1 + nu) a dT (1, 1, 0) = E a dT / (1 - 2 nu).
void add_thermal_load(const element_t *element, const vexa_point_t *point, double r, double nu) {
  const double *x = point->x;
  const double w = point->w;
  const double a = vexa_distribution_evaluate(&distribution_alpha, material_of(element), x);
  if (a == 0)
    return;
  const double dT = vexa_distribution_evaluate(&distribution_T, material_of(element), x) -
                    reference_temperature(material_of(element), x);
  double strain = a * dT;
  if (vexa.problem_kind == kind_plane_strain)
    strain *= 1 + nu;
  gsl_vector *et = work.et.get();
  gsl_vector_set_zero(et);
  const int normals = (vexa.problem_kind == kind_full || vexa.problem_kind == kind_axisymmetric) ? 3 : 2;
  for (int k = 0; k < normals; k++)
    gsl_vector_set(et, k, strain);
  gsl_blas_dgemv(CblasTrans, r, work.C.get(), et, 0.0, work.Cet.get());
  add_B_transpose_times(w, work.Cet.get());
}

// A density that is zero or negative anywhere leaves M without the
// positive definiteness every natural frequency needs: it is an error of
// the input, named as such, not an eigen-solver's failure.
int add_mass(const element_t *element, const vexa_point_t *point, double factor) {
  const double rho = vexa_distribution_evaluate(&distribution_rho, material_of(element), point->x);
  if (!(rho > 0))
    return zorvan_push_error_message("rho is not positive (%g) in physical group '%s'", rho,
                                     element->physical_entity != nullptr ? element->physical_entity->name : "");
  const double *h = point->h;
  const int n = element->type->nodes, G = vexa.dofs;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const double m = factor * rho * h[i] * h[j];
      for (int g = 0; g < G; g++)
        vexa.Mi->data[(G * i + g) * vexa.Mi->tda + G * j + g] += m;
    }
  return 0;
}

}  // namespace

void vexa_break_reset(void) {
  work.material_ready = 0;
  uniform_properties = 0;
}

// Every build settles the material data again at its first element: a
// step after an assignment to E, nu or T0 builds with the values they
// have now, as the stresses it recovers do.
void vexa_break_start_build(void) { work.material_ready = 0; }

int vexa_break_compute_C(gsl_matrix *C, double E, double nu) {
  const double lambda = E * nu / ((1 - 2 * nu) * (1 + nu));
  const double mu = 0.5 * E / (1 + nu);
  switch (vexa.problem_kind) {
    case kind_full:
    case kind_axisymmetric:
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          gsl_matrix_set(C, i, j, i == j ? lambda + 2 * mu : lambda);
      for (int i = 3; i < (vexa.problem_kind == kind_full ? 6 : 4); i++)
        gsl_matrix_set(C, i, i, mu);
      break;
    case kind_plane_strain:
      gsl_matrix_set(C, 0, 0, lambda + 2 * mu);
      gsl_matrix_set(C, 1, 1, lambda + 2 * mu);
      gsl_matrix_set(C, 0, 1, lambda);
      gsl_matrix_set(C, 1, 0, lambda);
      gsl_matrix_set(C, 2, 2, mu);
      break;
    case kind_plane_stress: {
      const double Ep = E / (1 - nu * nu);
      gsl_matrix_set(C, 0, 0, Ep);
      gsl_matrix_set(C, 1, 1, Ep);
      gsl_matrix_set(C, 0, 1, nu * Ep);
      gsl_matrix_set(C, 1, 0, nu * Ep);
      gsl_matrix_set(C, 2, 2, 0.5 * Ep * (1 - nu));
      break;
    }
    default:
      break;
  }
  return 0;
}

namespace {

// What every pass over a Gauss point needs: the geometry there, B, the
// radius (1 unless axisymmetric) and C with the point's nu (the uniform one
// when the properties do not vary).
// The strain B u of a solid straight from the shape-function derivatives
// (n x 3, stride tda) and the nodal displacements: each component's sum
// takes its terms in the order of fill_B's columns, so it is the same to
// the last bit as the product with B.
void solid_strain(int n, const double *dhdx, std::size_t tda, const double *u, double strain[6]) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0;
  for (int i = 0; i < n; i++) {
    const double *d = dhdx + i * tda;
    const double ux = u[3 * i], uy = u[3 * i + 1], uz = u[3 * i + 2];
    s0 += d[0] * ux;
    s3 += d[1] * ux;
    s5 += d[2] * ux;
    s1 += d[1] * uy;
    s3 += d[0] * uy;
    s4 += d[2] * uy;
    s2 += d[2] * uz;
    s4 += d[1] * uz;
    s5 += d[0] * uz;
  }
  strain[0] = s0;
  strain[1] = s1;
  strain[2] = s2;
  strain[3] = s3;
  strain[4] = s4;
  strain[5] = s5;
}

int prepare_point(element_t *element, const vexa_point_t *point, double *r, double *nu, bool with_B = true) {
  if ((*r = vexa_compute_r_at(point->x)) < 0)
    return -1;
  if (with_B) {
    const int n = element->type->nodes;
    ensure_B(n);
    fill_B(n, point->dhdx, point->tda, point->h, *r);
  }
  *nu = work.nu;
  if (!uniform_properties) {
    const double *x = point->x;
    *nu = vexa_distribution_evaluate(&distribution_nu, material_of(element), x);
    const double E = vexa_distribution_evaluate(&distribution_E, material_of(element), x);
    if (pointwise_check(element, E, *nu) != 0)
      return -1;
    vexa_break_compute_C(work.C.get(), E, *nu);
  }
  return 0;
}

}  // namespace

int vexa_break_build_element(element_t *element, int q) {
  const vexa_point_t point = vexa_full_rule_point(element, q);
  return vexa_break_build_point(element, &point, vexa_terms_all);
}

int vexa_break_build_point(element_t *element, const vexa_point_t *point, int terms) {
  if (!work.material_ready && bind_material(element) != 0)
    return -1;
  const bool stiffness = (terms & vexa_terms_stiffness) != 0;
  double r = 1, nu = 0;
  if (prepare_point(element, point, &r, &nu, stiffness) != 0)
    return -1;
  const double w = point->w;
  if (stiffness) {
    if (vexa.problem_family == family_mechanical &&
        (distribution_fx.defined || distribution_fy.defined || distribution_fz.defined))
      add_body_forces(element, point, w * r);
    add_stiffness(w * r);
    if (distribution_alpha.defined)
      add_thermal_load(element, point, r, nu);
  }
  if ((terms & vexa_terms_mass) != 0 && vexa.has_mass && vexa.Mi != nullptr)
    return add_mass(element, point, r * w);
  return 0;
}

int vexa_break_element_strain_energy(element_t *element, const double *phi, double *energy) {
  *energy = 0;
  if (!work.material_ready && bind_material(element) != 0)
    return -1;
  const int n = element->type->nodes, G = vexa.dofs;
  double u[vexa_sorted_unknowns_t::max_size] = {};
  if (n * G > vexa_sorted_unknowns_t::max_size)
    return zorvan_push_error_message("element %d has too many unknowns", element->tag);
  // The element's unknowns, listed by the build, spare a visit to every node.
  if (element->l != nullptr)
    for (int k = 0; k < n * G; k++)
      u[k] = phi[element->l[k]];
  else
    for (int j = 0; j < n; j++)
      for (int g = 0; g < G; g++)
        u[G * j + g] = phi[element->node[j]->index_dof[g]];
  const int rule = vexa_stiffness_rule(element);
  const int V = element->type->gauss[rule].n_points;
  const int size = stress_strain_size, columns = G * n;
  const bool solid = vexa.problem_kind == kind_full && G == 3;
  mesh_rule_point_t computed;
  for (int q = 0; q < V; q++) {
    const vexa_point_t point = vexa_rule_point(element, rule, q, &computed);
    double r = 1, nu = 0;
    if (prepare_point(element, &point, &r, &nu, !solid) != 0)
      return -1;
    // The strain B u, then its energy density with C.
    double strain[6] = {};
    if (solid) {
      solid_strain(n, point.dhdx, point.tda, u, strain);
    } else {
      for (int c = 0; c < columns; c++) {
        const b_entry *entries = &work.column_entries[static_cast<std::size_t>(c) * max_b_entries];
        for (int k = 0; k < work.column_count[c]; k++)
          strain[entries[k].row] += entries[k].value * u[c];
      }
    }
    const gsl_matrix *C = work.C.get();
    double density = 0;
    for (int a = 0; a < size; a++)
      for (int b = 0; b < size; b++)
        density += strain[a] * C->data[a * C->tda + b] * strain[b];
    *energy += 0.5 * point.w * r * density;
  }
  return 0;
}

int vexa_check_young_modulus(double E, const char *group) {
  if (E > 0)
    return 0;
  if (group != nullptr && *group != '\0')
    return zorvan_push_error_message("E is not positive (%g) in physical group '%s'", E, group);
  return zorvan_push_error_message("E is not positive (%g)", E);
}

int vexa_check_poisson_ratio(double nu, const char *group) {
  if (nu >= 0 && nu <= nu_largest)
    return 0;
  char what[96];
  if (nu < 0)
    std::snprintf(what, sizeof what, "nu is negative (%g)", nu);
  else if (nu > 0.5)
    std::snprintf(what, sizeof what, "nu is greater than 1/2 (%g)", nu);
  else if (nu == 0.5)
    std::snprintf(what, sizeof what, "nu is 1/2, which is incompressible (at most %g is accepted)", nu_largest);
  else if (nu > nu_largest)
    std::snprintf(what, sizeof what, "nu is too close to 1/2 (%g, at most %g is accepted)", nu, nu_largest);
  else
    std::snprintf(what, sizeof what, "nu is not a number (%g)", nu);
  if (group != nullptr && *group != '\0')
    return zorvan_push_error_message("%s in physical group '%s'", what, group);
  return zorvan_push_error_message("%s", what);
}

int vexa_check_isotropic(double E, double nu, const char *group) {
  return vexa_check_young_modulus(E, group) != 0 || vexa_check_poisson_ratio(nu, group) != 0 ? -1 : 0;
}

int vexa_break_compute_nodal_stresses(element_t *element, int j, double lambda, double mu, double alpha,
                                      double *sigmax, double *sigmay, double *sigmaz, double *tauxy,
                                      double *tauyz, double *tauzx) {
  return vexa_break_nodal_stresses_of_gradient(element, j, element->dphidx_node[j], lambda, mu, alpha, sigmax, sigmay,
                                               sigmaz, tauxy, tauyz, tauzx);
}

int vexa_break_nodal_stresses_of_gradient(element_t *element, int j, const gsl_matrix *g, double lambda, double mu,
                                          double alpha, double *sigmax, double *sigmay, double *sigmaz,
                                          double *tauxy, double *tauyz, double *tauzx) {
  auto at = [g](int a, int b) { return gsl_matrix_get(g, a, b); };
  const double ex = at(0, 0), ey = at(1, 1), gxy = at(0, 1) + at(1, 0);
  double ez = 0, gyz = 0, gzx = 0;
  const node_t *node = element->node[j];
  const double *x = node->x;
  material_t *material = material_of(element);

  if (vexa.problem_kind == kind_full) {
    ez = at(2, 2);
    gyz = at(1, 2) + at(2, 1);
    gzx = at(0, 2) + at(2, 0);
  } else if (vexa.problem_kind == kind_axisymmetric) {
    // The hoop strain u/r tends to du/dr on the axis.
    if (vexa.symmetry_axis == 1)
      ez = x[1] > 1e-6 && node->phi != nullptr ? node->phi[1] / x[1] : at(1, 1);
    else
      ez = x[0] > 1e-6 && node->phi != nullptr ? node->phi[0] / x[0] : at(0, 0);
  }

  double E = 0, nu = 0;
  const bool needs_E_nu = vexa.problem_kind == kind_plane_stress || alpha != 0;
  if (needs_E_nu) {
    E = vexa_distribution_evaluate(&distribution_E, material, x);
    nu = vexa_distribution_evaluate(&distribution_nu, material, x);
    if (pointwise_check(element, E, nu) != 0)
      return -1;
  }

  if (vexa.problem_kind == kind_plane_stress) {
    const double Ep = E / (1 - nu * nu);
    *sigmax = Ep * ex + nu * Ep * ey;
    *sigmay = nu * Ep * ex + Ep * ey;
    *tauxy = gxy * 0.5 * Ep * (1 - nu);
    *sigmaz = *tauyz = *tauzx = 0;
  } else {
    const double trace = ex + ey + ez;
    *sigmax = 2 * mu * ex + lambda * trace;
    *sigmay = 2 * mu * ey + lambda * trace;
    *sigmaz = 2 * mu * ez + lambda * trace;
    *tauxy = mu * gxy;
    *tauyz = mu * gyz;
    *tauzx = mu * gzx;
  }

  if (alpha != 0) {
    const double dT = vexa_distribution_evaluate(&distribution_T, material, x) - reference_temperature(material, x);
    // The stress of a restrained thermal strain: the plane-stress plate is
    // free along z, the other kinds are restrained along all three normals.
    if (vexa.problem_kind == kind_plane_stress) {
      const double thermal = E * alpha * dT / (1 - nu);
      *sigmax -= thermal;
      *sigmay -= thermal;
    } else {
      const double thermal = E * alpha * dT / (1 - 2 * nu);
      *sigmax -= thermal;
      *sigmay -= thermal;
      *sigmaz -= thermal;
    }
  }
  return 0;
}

void vexa_name_elastic_unknowns(int dofs) {
  if (dofs == 3)
    vexa.unknown_name = {"u", "v", "w"};
  else
    vexa.unknown_name = {"u", "v"};
}

int vexa_solve_elastic(void) { return vexa_solve_by_type(vexa_solve_petsc_linear); }

namespace {

int recover_stresses(void) {
  if (int result = vexa_compute_strain_energy(); result != 0)
    return result;
  if (vexa.gradient_evaluation != 2 && vexa_break_compute_stresses() != 0)
    return -1;
  return 0;
}

}  // namespace

extern const vexa_family_t vexa_family_mechanical = {
    .name_unknowns = vexa_name_elastic_unknowns,
    .build_element = vexa_build_with_rule<vexa_break_build_point>,
    .start_build = vexa_break_start_build,
    .build_natural = vexa_build_elastic_natural,
    .process_condition = vexa_bc_process_elastic,
    .check_group = nullptr,
    .after_parse = bind_base_solutions,
    .solve = vexa_solve_elastic,
    .recover = recover_stresses,
    .reset = vexa_break_reset,
    .checks_supports = true,
    .stress_results = true,
    .mass_always = false,
    .integrates_in_time = false,
    .multigrid_by_default = true,
    .elastic_operator = true,
    .solves_for_shapes = false,
};
