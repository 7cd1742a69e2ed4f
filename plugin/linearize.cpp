// VEXA_LINEARIZE: stress linearization along a straight stress
// classification line (SCL) of length L through a wall. Per stress
// component s(t), t the distance from the start:
//
//   membrane  m = (1/L) ∫₀ᴸ s dt
//   bending   b = (6/L²) ∫₀ᴸ (L/2 − t) s dt
//
// b is the value at the start of the linear part of s (a field rising from
// −a to a has m = 0 and b = −a). From the membrane tensor M and the bending
// tensor B, a total-stress measure T (von Mises, Tresca or a principal
// stress) gives the membrane value T(M), the membrane-plus-bending value
// (the worse of T(M + B) and T(M − B)) and the peak, what the total stress
// at the ends of the line adds to that.
#include "petsc_helpers.h"
#include "vexa.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <mpi.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum total_measure : int { total_vonmises, total_tresca, total_principal1, total_principal2, total_principal3 };

struct vexa_linearize_t {
  physical_entity_t *scl = nullptr;
  expr_t start[3], end[3];
  bool start_given = false, end_given = false;
  file_t *file = nullptr;
  int total = total_vonmises;
  var_t *membrane = nullptr, *membrane_bending = nullptr, *peak = nullptr;

  vexa_linearize_t() = default;
  vexa_linearize_t(const vexa_linearize_t &) = delete;
  vexa_linearize_t &operator=(const vexa_linearize_t &) = delete;
  ~vexa_linearize_t() {
    for (int m = 0; m < 3; m++) {
      zorvan_destroy_expression(&start[m]);
      zorvan_destroy_expression(&end[m]);
    }
  }
};

// ---------------------------------------------------------------------------
// The keyword line
// ---------------------------------------------------------------------------

int parse_point(expr_t *point, bool *given, const char *keyword) {
  if (vexa.dimensions == 0)
    return zorvan_push_error_message("need to know the problem dimension before LINEARIZE %s", keyword);
  for (int m = 0; m < vexa.dimensions && m < 3; m++) {
    zorvan_destroy_expression(&point[m]);
    if (zorvan_parser_expression(&point[m]) != 0)
      return -1;
  }
  *given = true;
  return 0;
}

int parse_variable(var_t **slot) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  return (*slot = zorvan_get_or_define_variable_ptr(name.c_str())) != nullptr ? 0 : -1;
}

int parse_token(const char *token, vexa_linearize_t *linearize) {
  auto is = vexa_is_keyword;
  if (is(token, "PHYSICAL_GROUP") || is(token, "PHYSICAL_ENTITY"))
    return vexa_parser_physical_group(1, &linearize->scl);
  if (is(token, "START_POINT"))
    return parse_point(linearize->start, &linearize->start_given, "START_POINT");
  if (is(token, "END_POINT"))
    return parse_point(linearize->end, &linearize->end_given, "END_POINT");
  if (is(token, "FILE"))
    return zorvan_parser_file(&linearize->file);
  if (is(token, "FILE_PATH"))
    return zorvan_parser_file_path(&linearize->file, "w");
  if (is(token, "TOTAL")) {
    static const char *const words[] = {"vonmises", "tresca", "principal1", "principal2", "principal3", ""};
    static const int values[] = {total_vonmises, total_tresca, total_principal1, total_principal2,
                                 total_principal3};
    return zorvan_parser_keywords_ints(words, values, &linearize->total);
  }
  if (is(token, "M"))
    return parse_variable(&linearize->membrane);
  if (is(token, "MB"))
    return parse_variable(&linearize->membrane_bending);
  if (is(token, "PEAK"))
    return parse_variable(&linearize->peak);
  return zorvan_push_error_message("unknown keyword '%s'", token);
}

int define_default(var_t **slot, const char *prefix, const std::string &suffix) {
  if (*slot != nullptr)
    return 0;
  const std::string name = std::string(prefix) + "_" + suffix;
  return (*slot = zorvan_define_variable(name.c_str())) != nullptr ? 0 : -1;
}

// This line's number among the VEXA_LINEARIZE lines, from 1.
int linearize_ordinal(void) {
  int n = 1;
  for (const auto &node : zorvan.instruction_nodes)
    if (node->routine == vexa_instruction_linearize)
      n++;
  return n;
}

// ---------------------------------------------------------------------------
// The line
// ---------------------------------------------------------------------------

struct scl_t {
  double start[3] = {0, 0, 0};
  double end[3] = {0, 0, 0};
  double length = 0;
  double direction[3] = {0, 0, 0};  // unit, from start to end

  double distance_along(const double *x) const {
    double t = 0;
    for (int m = 0; m < 3; m++)
      t += (x[m] - start[m]) * direction[m];
    return t;
  }
  void point_at(double t, double *x) const {
    for (int m = 0; m < 3; m++)
      x[m] = start[m] + direction[m] * t;
  }
};

int set_length(scl_t *scl) {
  scl->length = mesh_subtract_module(scl->start, scl->end);
  if (!(scl->length > 0))
    return zorvan_push_error_message("the SCL from (%g, %g, %g) to (%g, %g, %g) has no length", scl->start[0],
                                     scl->start[1], scl->start[2], scl->end[0], scl->end[1], scl->end[2]);
  for (int m = 0; m < 3; m++)
    scl->direction[m] = (scl->end[m] - scl->start[m]) / scl->length;
  return 0;
}

int line_from_points(vexa_linearize_t *linearize, scl_t *scl) {
  for (int m = 0; m < 3; m++) {
    scl->start[m] = zorvan_evaluate_expression(&linearize->start[m]);
    scl->end[m] = zorvan_evaluate_expression(&linearize->end[m]);
  }
  return set_length(scl);
}

// The group must be one straight open line: its ends are the two vertices
// that a single element holds, every other vertex joins two elements, and
// no node lies off the segment between the ends. The start is the end
// nearer to the first node of the group's first element.
int line_from_group(const physical_entity_t *group, scl_t *scl) {
  if (group->dimension != 1)
    return zorvan_push_error_message("physical group for the SCL has to be one-dimensional, not %d-dimensional",
                                     group->dimension);
  if (group->n_elements == 0)
    return zorvan_push_error_message("physical group '%s' has no elements to act as a SCL", group->name);
  const mesh_t *mesh = vexa.mesh;
  std::unordered_map<const node_t *, int> elements_of_vertex;
  for (int k = 0; k < group->n_elements; k++) {
    const element_t &element = mesh->element[group->element[k]];
    for (int j = 0; j < element.type->first_order_nodes; j++)
      elements_of_vertex[element.node[j]]++;
  }
  std::vector<const node_t *> ends;
  bool branched = false;
  for (const auto &[node, count] : elements_of_vertex) {
    if (count == 1)
      ends.push_back(node);
    branched |= count > 2;
  }
  if (ends.size() != 2 || branched)
    return zorvan_push_error_message("physical group '%s' is not a single line with two ends, so it cannot act as a "
                                     "SCL",
                                     group->name);
  const double *first = mesh->element[group->element[0]].node[0]->x;
  if (mesh_subtract_squared_module(first, ends[1]->x) < mesh_subtract_squared_module(first, ends[0]->x))
    std::swap(ends[0], ends[1]);
  std::copy(ends[0]->x, ends[0]->x + 3, scl->start);
  std::copy(ends[1]->x, ends[1]->x + 3, scl->end);
  if (set_length(scl) != 0)
    return -1;

  const double tolerance = mesh_eps() * scl->length;
  for (int k = 0; k < group->n_elements; k++) {
    const element_t &element = mesh->element[group->element[k]];
    for (int j = 0; j < element.type->nodes; j++) {
      const double *x = element.node[j]->x;
      const double t = scl->distance_along(x);
      double on_line[3];
      scl->point_at(t, on_line);
      if (mesh_subtract_module(x, on_line) > tolerance)
        return zorvan_push_error_message("physical group '%s' is not a straight line (node %d is off the line from "
                                         "its ends), so it cannot act as a SCL",
                                         group->name, element.node[j]->tag);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stress fields along the line
// ---------------------------------------------------------------------------

// The six components in the order σx, σy, σz, τxy, τyz, τzx, and the total.
struct stress_fields_t {
  vexa_nodal_field_t component[6];
  int n_components = 0;  // 6 in three dimensions, 4 in two (τyz = τzx = 0)
  vexa_nodal_field_t total;
  std::vector<double> out_of_plane;  // σz of a two-dimensional problem
};

function_t *total_function(int total) {
  switch (total) {
    case total_tresca: return vexa.tresca;
    case total_principal1: return vexa.sigma1;
    case total_principal2: return vexa.sigma2;
    case total_principal3: return vexa.sigma3;
    default: return vexa.sigma;
  }
}

const char *total_name(int total) {
  static const char *const names[] = {"Von Mises", "Tresca", "Principal 1", "Principal 2", "Principal 3"};
  return names[total >= 0 && total <= total_principal3 ? total : 0];
}

// Point location in the mesh of the stresses (the mesh "rough" has no tree
// of its nodes until something asks).
int ready_for_search(mesh_t *mesh) {
  if (mesh->kd_nodes == nullptr && mesh_build_kd_nodes(mesh, mesh->spatial_dimensions) != 0)
    return -1;
  return 0;
}

int stress_fields(int total, stress_fields_t *fields) {
  const bool three = vexa.dimensions == 3;
  fields->n_components = three ? 6 : 4;
  fields->component[0] = vexa_result_field(vexa.sigmax);
  fields->component[1] = vexa_result_field(vexa.sigmay);
  fields->component[2] = three ? vexa_result_field(vexa.sigmaz) : vexa_out_of_plane_stress_field(fields->out_of_plane);
  fields->component[3] = vexa_result_field(vexa.tauxy);
  if (three) {
    fields->component[4] = vexa_result_field(vexa.tauyz);
    fields->component[5] = vexa_result_field(vexa.tauzx);
  }
  fields->total = vexa_result_field(total_function(total));
  for (int c = 0; c < fields->n_components; c++)
    if (fields->component[c].value == nullptr)
      return zorvan_push_error_message("the stress linearization needs the stresses of a solved VEXA_STEP before it");
  if (fields->total.value == nullptr)
    return zorvan_push_error_message("the stress linearization needs the stresses of a solved VEXA_STEP before it");
  for (int c = 0; c < fields->n_components; c++)
    if (ready_for_search(fields->component[c].mesh) != 0)
      return -1;
  return ready_for_search(fields->total.mesh);
}

// The field at x, interpolated in the element of its mesh that holds x;
// false when none does.
bool field_at(const vexa_nodal_field_t &field, const double *x, double *value) {
  element_t *element = mesh_find_element(field.mesh, x);
  double r[3] = {0, 0, 0};
  if (element == nullptr || mesh_interp_solve_for_r(element, x, r) != 0)
    return false;
  double sum = 0;
  for (int j = 0; j < element->type->nodes; j++)
    sum += element->type->h(j, r) * field.value[element->node[j]->index];
  *value = sum;
  return true;
}

int outside_message(const double *x) {
  return zorvan_push_error_message("point (%g, %g, %g) of the SCL is outside the mesh", x[0], x[1], x[2]);
}

int field_at_or_fail(const vexa_nodal_field_t &field, const double *x, double *value) {
  return field_at(field, x, value) ? 0 : outside_message(x);
}

// ---------------------------------------------------------------------------
// The integrals
// ---------------------------------------------------------------------------

// Sums of w s and w (L/2 − t) s over the Gauss points of the group's
// elements. A field on the problem mesh is interpolated by each element's
// shape functions from its nodes; one on the mesh "rough" where the point
// lies in it.
int integrate_over_group(const physical_entity_t *group, const scl_t &scl, const stress_fields_t &fields,
                         double *membrane, double *bending) {
  mesh_t *mesh = vexa.mesh;
  for (int k = 0; k < group->n_elements; k++) {
    element_t *element = &mesh->element[group->element[k]];
    const gauss_t &rule = element->type->gauss[integration_full];
    mesh_compute_integration_weight_at_gauss(element, 0);
    for (int q = 0; q < rule.n_points; q++) {
      const double w = element->w[q];
      const double arm = scl.length / 2 - scl.distance_along(element->x[q]);
      for (int c = 0; c < fields.n_components; c++) {
        const vexa_nodal_field_t &field = fields.component[c];
        double s = 0;
        if (field.mesh == mesh) {
          for (int j = 0; j < element->type->nodes; j++)
            s += rule.h[q][j] * field.value[element->node[j]->index];
        } else if (field_at_or_fail(field, element->x[q], &s) != 0) {
          return -1;
        }
        membrane[c] += w * s;
        bending[c] += w * arm * s;
      }
    }
  }
  return 0;
}

// The field interpolated in a given element, which holds x up to
// rounding: within a piece of the line that one element holds, the values
// come from that element alone, even where the piece runs along a face it
// shares with others (whose values on the mesh "rough" differ).
double field_in_element(const vexa_nodal_field_t &field, element_t *element, const double *x, bool *found) {
  double r[3] = {0, 0, 0};
  if (mesh_interp_solve_for_r(element, x, r) != 0) {
    *found = false;
    return 0;
  }
  double sum = 0;
  for (int j = 0; j < element->type->nodes; j++)
    sum += element->type->h(j, r) * field.value[element->node[j]->index];
  *found = true;
  return sum;
}

// What the adaptive integration evaluates: one field along the line in the
// element of the piece being integrated, and the first point where the
// line left its mesh.
struct integrand_t {
  const vexa_nodal_field_t *field = nullptr;
  const scl_t *scl = nullptr;
  element_t *element = nullptr;
  bool outside = false;
  double where[3] = {0, 0, 0};
};

double value_along(double t, integrand_t *p) {
  double x[3];
  p->scl->point_at(t, x);
  bool found = false;
  const double value = field_in_element(*p->field, p->element, x, &found);
  if (!found && !p->outside) {
    p->outside = true;
    std::copy(x, x + 3, p->where);
  }
  return value;
}

double vexa_linearization_integrand_membrane(double t, void *parameters) {
  return value_along(t, static_cast<integrand_t *>(parameters));
}

double vexa_linearization_integrand_bending(double t, void *parameters) {
  auto *p = static_cast<integrand_t *>(parameters);
  return (p->scl->length / 2 - t) * value_along(t, p);
}

struct workspace_deleter {
  void operator()(gsl_integration_workspace *w) const { gsl_integration_workspace_free(w); }
};

constexpr std::size_t max_subintervals = 1024;
// Enough for the six significant digits the results are reported with.
constexpr double relative_tolerance = 1e-8;
// A component that is zero up to round-off never meets a relative
// tolerance: absolute tolerances scaled by the largest stress on the line
// (the integrands are at most that times 1 and L/2) let it converge.
constexpr double absolute_tolerance_per_stress = 1e-10;
constexpr int samples = 51;

// The largest |s| of every component at points along the line, all of
// which must lie in the mesh.
int largest_stress(const scl_t &scl, const stress_fields_t &fields, double *largest) {
  *largest = 0;
  for (int i = 0; i < samples; i++) {
    double x[3];
    scl.point_at(scl.length * i / (samples - 1), x);
    for (int c = 0; c < fields.n_components; c++) {
      double s = 0;
      if (field_at_or_fail(fields.component[c], x, &s) != 0)
        return -1;
      *largest = std::max(*largest, std::fabs(s));
    }
  }
  return 0;
}

// Narrower than this, an interval where the element holding the point
// changes is taken as the point of the change.
constexpr double change_resolution = 1e-9;

// A part of the line, from a to b, that one element holds.
struct line_piece {
  double a, b;
  element_t *element;
};

// Appends to pieces the parts of (a, b) that one element of mesh holds,
// the last of them (up to b) left open as *open: the element holding the
// line's point is ea at a and eb at b. An element is convex, so a part of
// the line that begins and ends in one element lies in it.
int bisect_changes(const scl_t &scl, mesh_t *mesh, double a, element_t *ea, double b, element_t *eb,
                   std::vector<line_piece> *pieces, line_piece *open) {
  if (ea == eb)
    return 0;
  if (b - a <= change_resolution * scl.length) {
    open->b = (a + b) / 2;
    pieces->push_back(*open);
    *open = {open->b, open->b, eb};
    return 0;
  }
  const double m = (a + b) / 2;
  double x[3];
  scl.point_at(m, x);
  element_t *em = mesh_find_element(mesh, x);
  if (em == nullptr)
    return outside_message(x);
  if (bisect_changes(scl, mesh, a, ea, m, em, pieces, open) != 0)
    return -1;
  return bisect_changes(scl, mesh, m, em, b, eb, pieces, open);
}

// The line cut where it passes from one element of the stresses' mesh to
// the next, each piece with its element. Within a piece the stresses are
// smooth, whereas those of the mesh "rough" jump from element to element,
// and an adaptive rule never settles on a jump.
int pieces_of_line(const scl_t &scl, mesh_t *mesh, std::vector<line_piece> *pieces) {
  pieces->clear();
  line_piece open = {0, 0, nullptr};
  double previous_t = 0;
  element_t *previous = nullptr;
  for (int i = 0; i < samples; i++) {
    const double t = scl.length * i / (samples - 1);
    double x[3];
    scl.point_at(t, x);
    element_t *element = mesh_find_element(mesh, x);
    if (element == nullptr)
      return outside_message(x);
    if (i == 0)
      open.element = element;
    else if (bisect_changes(scl, mesh, previous_t, previous, t, element, pieces, &open) != 0)
      return -1;
    previous_t = t;
    previous = element;
  }
  open.b = scl.length;
  pieces->push_back(open);
  return 0;
}

// Turns GSL's handler off while it lives, so that an integration that does
// not converge comes back as a status, reported with the line's place.
class gsl_handler_off {
 public:
  gsl_handler_off() : previous_(gsl_set_error_handler_off()) {}
  ~gsl_handler_off() { gsl_set_error_handler(previous_); }
  gsl_handler_off(const gsl_handler_off &) = delete;
  gsl_handler_off &operator=(const gsl_handler_off &) = delete;

 private:
  gsl_error_handler_t *previous_;
};

int integrate_along(const scl_t &scl, const stress_fields_t &fields, double *membrane, double *bending) {
  double largest = 0;
  if (largest_stress(scl, fields, &largest) != 0)
    return -1;
  std::vector<line_piece> pieces;
  if (pieces_of_line(scl, fields.component[0].mesh, &pieces) != 0)
    return -1;
  std::unique_ptr<gsl_integration_workspace, workspace_deleter> workspace(
      gsl_integration_workspace_alloc(max_subintervals));
  if (!workspace)
    return zorvan_push_error_message("cannot allocate the workspace of the stress linearization");
  const double L = scl.length;
  const double scale = std::max(largest, DBL_MIN);
  for (int c = 0; c < fields.n_components; c++) {
    integrand_t p;
    p.field = &fields.component[c];
    p.scl = &scl;
    for (const line_piece &piece : pieces) {
      const double a = piece.a, b = piece.b;
      if (!(b > a))
        continue;
      p.element = piece.element;
      gsl_function f = {vexa_linearization_integrand_membrane, &p};
      double part = 0, error = 0;
      int status = 0;
      {
        gsl_handler_off quiet;
        status = gsl_integration_qags(&f, a, b, absolute_tolerance_per_stress * scale * (b - a), relative_tolerance,
                                      max_subintervals, workspace.get(), &part, &error);
        membrane[c] += part;
        f.function = vexa_linearization_integrand_bending;
        if (status == 0)
          status = gsl_integration_qags(&f, a, b, absolute_tolerance_per_stress * scale * L * (b - a),
                                        relative_tolerance, max_subintervals, workspace.get(), &part, &error);
        bending[c] += part;
      }
      if (p.outside)
        return outside_message(p.where);
      if (status != 0)
        return zorvan_push_error_message("the integral of the stresses along the SCL from t = %g to %g failed: %s", a,
                                         b, gsl_strerror(status));
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Results and report
// ---------------------------------------------------------------------------

double total_of(int total, const double s[6]) {
  switch (total) {
    case total_vonmises: return vexa_compute_vonmises_from_stress_tensor(s[0], s[1], s[2], s[3], s[4], s[5]);
    case total_tresca: return vexa_compute_tresca_from_stress_tensor(s[0], s[1], s[2], s[3], s[4], s[5]);
    default: {
      double principal[3] = {0, 0, 0};
      vexa_compute_principal_stress(s[0], s[1], s[2], s[3], s[4], s[5], &principal[0], &principal[1],
                                    &principal[2]);
      return principal[total - total_principal1];
    }
  }
}

struct linearization_t {
  scl_t scl;
  double membrane[6] = {0, 0, 0, 0, 0, 0};
  double bending[6] = {0, 0, 0, 0, 0, 0};
  double M = 0, MB = 0, P = 0, D = 0;
  double at_start = 0, at_end = 0;  // the total stress at the ends
};

void combine(int total, linearization_t *l) {
  double plus[6], minus[6];
  for (int c = 0; c < 6; c++) {
    plus[c] = l->membrane[c] + l->bending[c];
    minus[c] = l->membrane[c] - l->bending[c];
  }
  l->M = total_of(total, l->membrane);
  const double T_plus = total_of(total, plus), T_minus = total_of(total, minus);
  // The third principal stress is the most compressive: its worst is the
  // smallest.
  if (total == total_principal3) {
    l->MB = std::min(T_plus, T_minus);
    l->P = std::min(l->at_start, l->at_end) - l->MB;
    l->D = l->M - l->MB;
  } else {
    l->MB = std::max(T_plus, T_minus);
    l->P = std::max(l->at_start, l->at_end) - l->MB;
    l->D = l->MB - l->M;
  }
}

// The linearized total at s in [0, 1]: M at the middle, M ± D at the ends,
// on the side where the total stress at that end lies.
double linearized_at(const linearization_t &l, double s) {
  const double at_end_side = s < 0.5 ? l.at_start : l.at_end;
  const double sign = s < 0.5 ? (l.M < at_end_side ? 1 : -1) : (l.M < at_end_side ? -1 : 1);
  return l.M + sign * (1 - 2 * s) * l.D;
}

void write_tensor(FILE *out, const char *title, const double s[6]) {
  std::fprintf(out, "# ## %s\n", title);
  std::fprintf(out, "#\n");
  std::fprintf(out, "#  $\\sigma_{x}$ = %g\n", s[0]);
  std::fprintf(out, "#  $\\sigma_{y}$ = %g\n", s[1]);
  std::fprintf(out, "#  $\\sigma_{z}$ = %g\n", s[2]);
  std::fprintf(out, "#   $\\tau_{xy}$ = %g\n", s[3]);
  std::fprintf(out, "#   $\\tau_{yz}$ = %g\n", s[4]);
  std::fprintf(out, "#   $\\tau_{zx}$ = %g\n", s[5]);
  std::fprintf(out, "#\n");
}

int write_report(file_t *file, int total, const linearization_t &l, const vexa_nodal_field_t &total_field) {
  if (zorvan_instruction_open_file(file) != 0)
    return -1;
  FILE *out = file->pointer;
  const scl_t &scl = l.scl;
  std::fprintf(out, "# # Stress linearization\n");
  std::fprintf(out, "#\n");
  std::fprintf(out, "# Start point: (%g, %g, %g)\n", scl.start[0], scl.start[1], scl.start[2]);
  std::fprintf(out, "#   End point: (%g, %g, %g)\n", scl.end[0], scl.end[1], scl.end[2]);
  std::fprintf(out, "#       Total: %s\n", total_name(total));
  std::fprintf(out, "#\n");
  write_tensor(out, "Membrane stress tensor", l.membrane);
  write_tensor(out, "Bending stress tensor", l.bending);
  std::fprintf(out, "# ## Linearization results\n");
  std::fprintf(out, "#\n");
  std::fprintf(out, "#                Membrane stress $M$ = %g\n", l.M);
  std::fprintf(out, "#  Membrane plus bending stress $MB$ = %g\n", l.MB);
  std::fprintf(out, "#                    Peak stress $P$ = %g\n", l.P);
  std::fprintf(out, "#\n");
  std::fprintf(out, "# t_prime\tM\tMB\tT\n");
  for (int i = 0; i < samples; i++) {
    const double s = static_cast<double>(i) / (samples - 1);
    double x[3], T = 0;
    scl.point_at(s * scl.length, x);
    if (field_at_or_fail(total_field, x, &T) != 0)
      return -1;
    std::fprintf(out, "%.2f\t%e\t%e\t%e\n", s, l.M, linearized_at(l, s), T);
  }
  // The stream stays open: each run of the instruction adds a report.
  return zorvan_file_check_written(file);
}

int linearize(vexa_linearize_t *linearize, linearization_t *l) {
  stress_fields_t fields;
  if (stress_fields(linearize->total, &fields) != 0)
    return -1;
  scl_t &scl = l->scl;
  if (linearize->scl != nullptr) {
    if (line_from_group(linearize->scl, &scl) != 0 ||
        integrate_over_group(linearize->scl, scl, fields, l->membrane, l->bending) != 0)
      return -1;
  } else if (line_from_points(linearize, &scl) != 0 ||
             integrate_along(scl, fields, l->membrane, l->bending) != 0) {
    return -1;
  }
  const double L = scl.length;
  for (int c = 0; c < 6; c++) {
    l->membrane[c] /= L;
    l->bending[c] *= 6 / (L * L);
  }
  if (field_at_or_fail(fields.total, scl.start, &l->at_start) != 0 ||
      field_at_or_fail(fields.total, scl.end, &l->at_end) != 0)
    return -1;
  combine(linearize->total, l);
  if (linearize->file != nullptr && write_report(linearize->file, linearize->total, *l, fields.total) != 0)
    return -1;
  return 0;
}

}  // namespace

int vexa_parse_linearize(void) {
  if (vexa_require_elastic("VEXA_LINEARIZE") != 0)
    return -1;
  auto linearize = std::make_unique<vexa_linearize_t>();
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_token(token, linearize.get()) != 0)
      return -1;
  if (linearize->scl == nullptr && (!linearize->start_given || !linearize->end_given))
    return zorvan_push_error_message(
        "need to know what the SCL is either as a PHYSICAL_GROUP or START_POINT and END_POINT");
  const std::string suffix = linearize->scl != nullptr ? linearize->scl->name : std::to_string(linearize_ordinal());
  if (define_default(&linearize->membrane, "M", suffix) != 0 ||
      define_default(&linearize->membrane_bending, "MB", suffix) != 0 ||
      define_default(&linearize->peak, "P", suffix) != 0)
    return -1;
  return vexa_define_owned_instruction(vexa_instruction_linearize, std::move(linearize));
}

int vexa_instruction_linearize(void *argument) {
  auto *linearize_record = static_cast<vexa_linearize_t *>(argument);
  // Before the first step the library has not started (it starts there).
  if (int code = vexa_start_shared_instruction(); code != 0)
    return code;
  // The solution, and so the stresses, are complete on the first process:
  // it linearizes and hands the results to the others. They wait for it
  // in the processes' agreement, which it joins also when it fails, or
  // when the policies end it inside an expression.
  linearization_t l;
  if (zorvan.rank == 0 && linearize(linearize_record, &l) != 0)
    return -1;
  zorvan_check_other_processes();
  double results[3] = {l.M, l.MB, l.P};
  VEXA_PETSC(MPI_Bcast(results, 3, MPI_DOUBLE, 0, PETSC_COMM_WORLD));
  *linearize_record->membrane->value = results[0];
  *linearize_record->membrane_bending->value = results[1];
  *linearize_record->peak->value = results[2];
  return 0;
}
