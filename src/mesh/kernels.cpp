// Finite-element kernels: Jacobians, shape-function derivatives in physical
// coordinates, integration weights, Gauss-point coordinates, the H and B
// matrices, outward normals and quality.
//
// Every per-point quantity refers to the full Gauss rule of the element's
// type. Lines and surfaces are measured in their own line or plane: their
// node coordinates are first expressed in a frame of the element (see
// element_frame), so that a line along y or a triangle in the xz plane gets
// its true length or area. A second-order line or surface may be curved,
// which no frame follows: its weights are the measure of its own map at
// each point (|dx/dr|, |dx/dr x dx/ds|), and loads on it are integrated at
// the points of its type's load rule with the normal of each point.
//
// Memory: w, x and dhdx are what assembly, post-processing and integrals
// read again, so they are cached per element in one block, computed for all
// points at once the first time any of them is asked for. The Jacobian and
// its inverse are cached only when asked for by name (the weight and dhdx
// are computed from a Jacobian on the stack). H and B are cheap to build
// from h and dhdx but large (a ten-node tetrahedron with three unknowns has
// a 9 x 30 B per point), so they live in storage shared by all elements,
// one matrix per Gauss point index.
#include "mesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct mesh_gauss_cache_t {
  int n_points = 0;
  int nodes = 0;
  int dim = 0;
  int geometry_done = 0;
  std::size_t block_size = 0;  // the whole block, header included
  double *x_data = nullptr;          // 3 per point, inside the block
  gsl_matrix *dhdx_views = nullptr;  // one per point, inside the block
  // Jacobian and inverse views and data, allocated when first asked for.
  gsl_matrix *jacobian_views = nullptr;
  double *jacobian_data = nullptr;
};

namespace {

// A rule's stored dhdr(k, m) at point q.
inline double table_dhdr(const gsl_matrix *dhdr, int k, int m) { return dhdr->data[k * dhdr->tda + m]; }

// A GSL matrix header over storage owned elsewhere. Zero-sized matrices are
// legal here (the Jacobian of a point element is 0 x 0).
gsl_matrix matrix_view(double *data, std::size_t rows, std::size_t cols) {
  gsl_matrix m;
  m.size1 = rows;
  m.size2 = cols;
  m.tda = cols;
  m.data = data;
  m.block = nullptr;
  m.owner = 0;
  return m;
}

// The kernels have no failure path for memory: running out is reported and
// ends the process rather than leaving an element half built.
void *checked_calloc(std::size_t count, std::size_t size) {
  void *p = std::calloc(count, size);
  if (p == nullptr)
    zorvan_out_of_memory("computing element caches");
  return p;
}

std::size_t round_up(std::size_t bytes) { return (bytes + 15) & ~static_cast<std::size_t>(15); }

// The last cache block released, kept for the next element that needs one
// of the same size: a pass that makes and releases one element's caches
// at a time (the build, the stress recovery, the integrals) then allocates
// nothing per element.
struct spare_block {
  char *block = nullptr;
  std::size_t size = 0;
};
spare_block spare;

char *take_block(std::size_t size) {
  if (spare.block != nullptr && spare.size == size) {
    char *block = spare.block;
    spare = spare_block{};
    std::memset(block, 0, size);
    return block;
  }
  return static_cast<char *>(checked_calloc(1, size));
}

void give_block(char *block, std::size_t size) {
  if (spare.block != nullptr)
    std::free(spare.block);
  spare.block = block;
  spare.size = size;
}

// One block per element: the header, then w, x (data and pointers), the dhdx
// headers and data, and the pointer arrays that the element's fields point
// to.
mesh_gauss_cache_t *ensure_cache(element_t *e) {
  if (e->gauss_cache != nullptr)
    return e->gauss_cache;
  const gauss_t *rule = &e->type->gauss[integration_full];
  const int V = rule->n_points, n = e->type->nodes, d = e->type->dim;
  std::size_t header = round_up(sizeof(mesh_gauss_cache_t));
  std::size_t w_bytes = V * sizeof(double);
  std::size_t x_bytes = 3 * V * sizeof(double);
  std::size_t x_pointer_bytes = V * sizeof(double *);
  std::size_t view_bytes = V * sizeof(gsl_matrix);
  std::size_t dhdx_bytes = static_cast<std::size_t>(V) * n * d * sizeof(double);
  std::size_t pointer_array_bytes = V * sizeof(gsl_matrix *);
  std::size_t total =
      header + w_bytes + x_bytes + x_pointer_bytes + view_bytes + dhdx_bytes + 3 * pointer_array_bytes;
  char *block = take_block(total);
  mesh_gauss_cache_t *cache = new (block) mesh_gauss_cache_t();
  cache->block_size = total;
  cache->n_points = V;
  cache->nodes = n;
  cache->dim = d;
  char *p = block + header;
  e->w = reinterpret_cast<double *>(p);
  p += w_bytes;
  double *x_data = reinterpret_cast<double *>(p);
  p += x_bytes;
  e->x = reinterpret_cast<double **>(p);
  p += x_pointer_bytes;
  gsl_matrix *views = reinterpret_cast<gsl_matrix *>(p);
  p += view_bytes;
  double *dhdx_data = reinterpret_cast<double *>(p);
  p += dhdx_bytes;
  e->dhdx = reinterpret_cast<gsl_matrix **>(p);
  p += pointer_array_bytes;
  e->H = reinterpret_cast<gsl_matrix **>(p);
  p += pointer_array_bytes;
  e->B = reinterpret_cast<gsl_matrix **>(p);
  for (int v = 0; v < V; v++)
    views[v] = matrix_view(dhdx_data + static_cast<std::size_t>(v) * n * d, n, d);
  // The element's entries stay null until the geometry is computed.
  cache->x_data = x_data;
  cache->dhdx_views = views;
  e->gauss_cache = cache;
  return cache;
}

// The coordinates the kernels differentiate: lines along their own
// direction, surfaces rotated into the xy plane, everything else as is.
struct element_frame {
  // 0: global coordinates; 1: line, x' = x . t; 2: surface, x' = R x.
  int kind = 0;
  double t[3] = {0, 0, 0};
  double R[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// Flips v so that its first component clearly away from zero is positive,
// looking at the axes in the given order. Elements of one straight line or
// one plane then share one frame whatever their node order, so derivatives
// of neighbouring elements are taken along the same direction.
void canonical_sign(double *v, const int order[3], double eps) {
  for (int i = 0; i < 3; i++) {
    double c = v[order[i]];
    if (std::fabs(c) > eps) {
      if (c < 0)
        for (int m = 0; m < 3; m++)
          v[m] = -v[m];
      return;
    }
  }
}

element_frame frame_of(const element_t *e) {
  element_frame frame;
  const int d = e->type->dim;
  const double eps = mesh_eps();
  node_t *const *node = e->node;
  if (d == 1) {
    const double *a = node[0]->x, *b = node[1]->x;
    if (a[1] == 0 && a[2] == 0 && b[1] == 0 && b[2] == 0)
      return frame;
    double length = mesh_subtract_module(a, b);
    if (length == 0)
      return frame;
    frame.kind = 1;
    for (int m = 0; m < 3; m++)
      frame.t[m] = (b[m] - a[m]) / length;
    const int order[3] = {0, 1, 2};
    canonical_sign(frame.t, order, eps);
  } else if (d == 2) {
    const double *a = node[0]->x, *b = node[1]->x, *c = node[2]->x;
    if (a[2] == 0 && b[2] == 0 && c[2] == 0)
      return frame;
    double e1[3], e2[3], n[3];
    mesh_subtract(a, b, e1);
    mesh_subtract(a, c, e2);
    if (mesh_normalized_cross(e1, e2, n) == 0)
      return frame;
    const int order[3] = {2, 1, 0};
    canonical_sign(n, order, eps);
    // s = n x k; R = I + [s]x + [s]x^2 / (1 + n.k) turns n onto k. With
    // n_z >= 0 after the sign choice the denominator stays near 1 or 2.
    const double s[3] = {n[1], -n[0], 0};
    double s_length = std::hypot(s[0], s[1]);
    if (s_length < eps)
      return frame;
    const double c_k = n[2];
    const double f = 1 / (1 + c_k);
    // [s]x for s_z = 0: rows (0, 0, s_y), (0, 0, -s_x), (-s_y, s_x, 0).
    // [s]x^2 = s s^T - |s|^2 I.
    const double s2 = s[0] * s[0] + s[1] * s[1];
    frame.kind = 2;
    frame.R[0][0] = 1 + f * (s[0] * s[0] - s2);
    frame.R[0][1] = f * s[0] * s[1];
    frame.R[0][2] = s[1];
    frame.R[1][0] = f * s[1] * s[0];
    frame.R[1][1] = 1 + f * (s[1] * s[1] - s2);
    frame.R[1][2] = -s[0];
  }
  return frame;
}

// Coordinates of every node in the element's frame, d per node.
void frame_coordinates(const element_t *e, const element_frame &frame, double (*xl)[3]) {
  const int n = e->type->nodes, d = e->type->dim;
  for (int k = 0; k < n; k++) {
    const double *x = e->node[k]->x;
    switch (frame.kind) {
      case 1: xl[k][0] = mesh_dot(x, frame.t); break;
      case 2:
        xl[k][0] = mesh_dot(x, frame.R[0]);
        xl[k][1] = mesh_dot(x, frame.R[1]);
        break;
      default:
        for (int m = 0; m < d; m++)
          xl[k][m] = x[m];
    }
  }
}

// J(i, j) = sum_k xl_k[i] dh_k/dr_j, row-major d x d, with the derivatives
// from a rule's table at point q.
void jacobian_from_table(int n, int d, double (*xl)[3], const gsl_matrix *dhdr, double *J) {
  for (int i = 0; i < d; i++)
    for (int j = 0; j < d; j++) {
      double sum = 0;
      for (int k = 0; k < n; k++)
        sum += xl[k][i] * table_dhdr(dhdr, k, j);
      J[i * d + j] = sum;
    }
}

// The same with the derivatives evaluated at an arbitrary reference point.
void jacobian_at(const element_type_t *type, double (*xl)[3], const double *r, double *J) {
  const int n = type->nodes, d = type->dim;
  for (int i = 0; i < d * d; i++)
    J[i] = 0;
  for (int k = 0; k < n; k++)
    for (int j = 0; j < d; j++) {
      double dh = type->dhdr(k, j, r);
      for (int i = 0; i < d; i++)
        J[i * d + j] += xl[k][i] * dh;
    }
}

// The Jacobian at point v of a rule and the point's weight, with the
// dimension fixed at compile time so that the small loops unroll.
template <int D>
double jacobian_and_weight(const element_t *e, const gauss_t *rule, int v, const double (*xl)[3], double *J) {
  const int n = e->type->nodes;
  const gsl_matrix *table = rule->dhdr[v];
  const double *dhdr = table->data;
  const std::size_t tda = table->tda;
  for (int i = 0; i < (D * D > 0 ? D * D : 1); i++)
    J[i] = 0;
  for (int k = 0; k < n; k++)
    for (int i = 0; i < D; i++)
      for (int j = 0; j < D; j++)
        J[i * D + j] += xl[k][i] * dhdr[k * tda + j];
  return rule->w[v] * std::fabs(mesh_small_determinant(D, J));
}

// w, x and dhdx at point v.
template <int D>
void geometry_at_point(element_t *e, const gauss_t *rule, int v, const double (*xl)[3], double *w, double *x,
                       double *dhdx) {
  const int n = e->type->nodes;
  const gsl_matrix *table = rule->dhdr[v];
  const double *dhdr = table->data;
  const std::size_t tda = table->tda;
  double J[D * D > 0 ? D * D : 1];
  *w = jacobian_and_weight<D>(e, rule, v, xl, J);

  const double *h = rule->h[v];
  double x0 = 0, x1 = 0, x2 = 0;
  for (int k = 0; k < n; k++) {
    const double *node_x = e->node[k]->x;
    x0 += h[k] * node_x[0];
    x1 += h[k] * node_x[1];
    x2 += h[k] * node_x[2];
  }
  x[0] = x0;
  x[1] = x1;
  x[2] = x2;

  if constexpr (D > 0) {
    double inverse[D * D];
    mesh_small_inverse(D, J, inverse);
    for (int k = 0; k < n; k++)
      for (int m = 0; m < D; m++) {
        double sum = 0;
        for (int j = 0; j < D; j++)
          sum += dhdr[k * tda + j] * inverse[j * D + m];
        dhdx[k * D + m] = sum;
      }
  }
}

// dx/dr (and dx/ds) in global coordinates from a rule's table at one point.
void global_tangents(const element_t *e, const gsl_matrix *dhdr, double tangent[2][3]) {
  const int n = e->type->nodes, d = e->type->dim;
  for (int j = 0; j < d; j++)
    for (int m = 0; m < 3; m++) {
      double sum = 0;
      for (int k = 0; k < n; k++)
        sum += e->node[k]->x[m] * table_dhdr(dhdr, k, j);
      tangent[j][m] = sum;
    }
}

// The measure of the map at one point of a line or surface: |dx/dr|, or
// |dx/dr x dx/ds|, with cross the (unnormalised) normal of a surface.
double tangent_measure(const element_t *e, const double tangent[2][3], double cross[3]) {
  if (e->type->dim == 1)
    return std::hypot(tangent[0][0], tangent[0][1], tangent[0][2]);
  mesh_cross(tangent[0], tangent[1], cross);
  return std::hypot(cross[0], cross[1], cross[2]);
}

// The unit normal of a line or surface where its tangents are these: for a
// line the outward direction without its part along the tangent (in the
// plane of the body it bounds), for a surface the normal of its tangent
// plane on the outward side; the outward direction itself where the
// tangents vanish.
void normal_from_tangents(int dim, const double tangent[2][3], double measure, const double cross[3],
                          const double outward[3], double normal[3]) {
  double n[3];
  if (dim == 1) {
    const double along = measure > 0 ? mesh_dot(outward, tangent[0]) / (measure * measure) : 0;
    for (int m = 0; m < 3; m++)
      n[m] = outward[m] - along * tangent[0][m];
  } else {
    const double side = mesh_dot(cross, outward) < 0 ? -1 : 1;
    for (int m = 0; m < 3; m++)
      n[m] = side * cross[m];
  }
  const double size = std::hypot(n[0], n[1], n[2]);
  for (int m = 0; m < 3; m++)
    normal[m] = size > 0 ? n[m] / size : outward[m];
}

// A second-order line or surface that leaves the axis or plane of the plain
// coordinates may be curved, and no single frame measures it: its weights
// come from the map's own tangents at each point. A line on the x axis or a
// surface in z = 0 is measured exactly by the plain Jacobian already, and
// first-order elements are straight or flat, so they keep the frame.
bool measured_by_tangents(const element_t *e) {
  const element_type_t *type = e->type;
  if (type->order != 2 || (type->dim != 1 && type->dim != 2))
    return false;
  for (int k = 0; k < type->nodes; k++) {
    const double *x = e->node[k]->x;
    if (x[2] != 0 || (type->dim == 1 && x[1] != 0))
      return true;
  }
  return false;
}

// w, x and dhdx at every point of the full rule.
void compute_geometry(element_t *e) {
  mesh_gauss_cache_t *cache = ensure_cache(e);
  if (cache->geometry_done)
    return;
  const element_type_t *type = e->type;
  const gauss_t *rule = &type->gauss[integration_full];
  const int V = rule->n_points, d = type->dim;
  double xl[MESH_MAX_NODES_PER_ELEMENT][3];
  frame_coordinates(e, frame_of(e), xl);
  double *x_data = cache->x_data;
  gsl_matrix *views = cache->dhdx_views;
  for (int v = 0; v < V; v++) {
    double *x = x_data + 3 * v;
    switch (d) {
      case 0: geometry_at_point<0>(e, rule, v, xl, &e->w[v], x, views[v].data); break;
      case 1: geometry_at_point<1>(e, rule, v, xl, &e->w[v], x, views[v].data); break;
      case 2: geometry_at_point<2>(e, rule, v, xl, &e->w[v], x, views[v].data); break;
      default: geometry_at_point<3>(e, rule, v, xl, &e->w[v], x, views[v].data); break;
    }
    e->x[v] = x;
    e->dhdx[v] = &views[v];
  }
  if (measured_by_tangents(e))
    for (int v = 0; v < V; v++) {
      double tangent[2][3], cross[3];
      global_tangents(e, rule->dhdr[v], tangent);
      e->w[v] = rule->w[v] * tangent_measure(e, tangent, cross);
    }
  cache->geometry_done = 1;
}

// The weights alone, as compute_geometry gives them.
void full_rule_weights(const element_t *e, double *w) {
  const element_type_t *type = e->type;
  const gauss_t *rule = &type->gauss[integration_full];
  const int V = rule->n_points, d = type->dim;
  if (measured_by_tangents(e)) {
    for (int v = 0; v < V; v++) {
      double tangent[2][3], cross[3];
      global_tangents(e, rule->dhdr[v], tangent);
      w[v] = rule->w[v] * tangent_measure(e, tangent, cross);
    }
    return;
  }
  double xl[MESH_MAX_NODES_PER_ELEMENT][3];
  frame_coordinates(e, frame_of(e), xl);
  double J[9];
  for (int v = 0; v < V; v++)
    switch (d) {
      case 0: w[v] = jacobian_and_weight<0>(e, rule, v, xl, J); break;
      case 1: w[v] = jacobian_and_weight<1>(e, rule, v, xl, J); break;
      case 2: w[v] = jacobian_and_weight<2>(e, rule, v, xl, J); break;
      default: w[v] = jacobian_and_weight<3>(e, rule, v, xl, J); break;
    }
}

void ensure_jacobian_storage(element_t *e) {
  mesh_gauss_cache_t *cache = ensure_cache(e);
  if (cache->jacobian_views != nullptr)
    return;
  const int V = cache->n_points, d = cache->dim;
  // Views for dxdr then drdx, their data, and the two pointer arrays.
  cache->jacobian_views = static_cast<gsl_matrix *>(checked_calloc(2 * V, sizeof(gsl_matrix)));
  cache->jacobian_data = static_cast<double *>(checked_calloc(2 * V * d * d + 1, sizeof(double)));
  e->dxdr = static_cast<gsl_matrix **>(checked_calloc(V, sizeof(gsl_matrix *)));
  e->drdx = static_cast<gsl_matrix **>(checked_calloc(V, sizeof(gsl_matrix *)));
  for (int v = 0; v < 2 * V; v++)
    cache->jacobian_views[v] = matrix_view(cache->jacobian_data + static_cast<std::size_t>(v) * d * d, d, d);
}

// Storage for H or B shared by all elements: one matrix per Gauss point
// index, with the element whose entry points at it. A new owner resets the
// previous owner's entry, so no element keeps a pointer to another's
// values. The data vector only grows, so steady-state assembly allocates
// nothing.
struct shared_matrix {
  std::vector<double> data;
  gsl_matrix view = matrix_view(nullptr, 0, 0);
  element_t *owner = nullptr;
  int G = 0;
};

// Never destroyed, so that elements released during teardown (after static
// destructors may have run) still find them.
shared_matrix *shared_storage(bool for_B) {
  static shared_matrix *const storage = new shared_matrix[2 * MESH_MAX_GAUSS_POINTS];
  return storage + (for_B ? MESH_MAX_GAUSS_POINTS : 0);
}

// Hands the slot to element e as a rows x cols matrix. Its zero entries are
// those of the previous owner when the layout is the same (same size and
// number of unknowns, hence the same pattern of non-zeros), so only then
// the caller's overwrite of the pattern is enough and nothing is cleared.
gsl_matrix *claim(shared_matrix &slot, gsl_matrix **element_t::*field, element_t *e, int v, int G,
                  std::size_t rows, std::size_t cols) {
  if (slot.owner != nullptr && slot.owner != e)
    (slot.owner->*field)[v] = nullptr;
  bool same_layout = slot.view.data != nullptr && slot.G == G && slot.view.size1 == rows && slot.view.size2 == cols;
  if (!same_layout) {
    if (slot.data.size() < rows * cols)
      slot.data.resize(rows * cols);
    std::memset(slot.data.data(), 0, rows * cols * sizeof(double));
    slot.view = matrix_view(slot.data.data(), rows, cols);
  }
  slot.owner = e;
  slot.G = G;
  return &slot.view;
}

void release_shared(shared_matrix &slot, const element_t *e) {
  if (slot.owner == e)
    slot.owner = nullptr;
}

}  // namespace

namespace {
double eps_in_force = 0;  // 0: the value of eps
}  // namespace

mesh_eps_scope::mesh_eps_scope(double eps) : previous_(eps_in_force) { eps_in_force = eps; }
mesh_eps_scope::~mesh_eps_scope() { eps_in_force = previous_; }

double mesh_eps(void) {
  if (eps_in_force > 0)
    return eps_in_force;
  if (zorvan_mesh.var_eps != nullptr && zorvan_mesh.var_eps->value != nullptr)
    return *zorvan_mesh.var_eps->value;
  return 1e-6;
}

void mesh_compute_dxdr(element_t *element, const double *r, gsl_matrix *dxdr) {
  const element_type_t *type = element->type;
  const int d = type->dim;
  for (int k = 0; k < type->nodes; k++)
    for (int j = 0; j < d; j++) {
      double dh = type->dhdr(k, j, r);
      for (int i = 0; i < d; i++)
        dxdr->data[i * dxdr->tda + j] += element->node[k]->x[i] * dh;
    }
}

void mesh_compute_dhdx(element_t *element, const double *r, const gsl_matrix *drdx, gsl_matrix *dhdx) {
  const element_type_t *type = element->type;
  const int n = type->nodes, d = type->dim;
  double inverse[9];
  if (drdx == nullptr) {
    double xl[MESH_MAX_NODES_PER_ELEMENT][3], J[9];
    frame_coordinates(element, frame_of(element), xl);
    jacobian_at(type, xl, r, J);
    mesh_small_inverse(d, J, inverse);
  } else {
    for (int i = 0; i < d; i++)
      for (int j = 0; j < d; j++)
        inverse[i * d + j] = drdx->data[i * drdx->tda + j];
  }
  for (int k = 0; k < n; k++)
    for (int m = 0; m < d; m++) {
      double sum = 0;
      for (int j = 0; j < d; j++)
        sum += type->dhdr(k, j, r) * inverse[j * d + m];
      dhdx->data[k * dhdx->tda + m] = sum;
    }
}

void mesh_compute_dxdr_at_gauss(element_t *element, int v) {
  ensure_jacobian_storage(element);
  if (element->dxdr[v] != nullptr)
    return;
  const element_type_t *type = element->type;
  const int n = type->nodes, d = type->dim;
  gsl_matrix *view = &element->gauss_cache->jacobian_views[v];
  if (d > 0) {
    double xl[MESH_MAX_NODES_PER_ELEMENT][3], J[9];
    frame_coordinates(element, frame_of(element), xl);
    jacobian_from_table(n, d, xl, type->gauss[integration_full].dhdr[v], J);
    for (int i = 0; i < d * d; i++)
      view->data[i] = J[i];
  }
  element->dxdr[v] = view;
}

void mesh_compute_drdx_at_gauss(element_t *element, int v) {
  mesh_compute_dxdr_at_gauss(element, v);
  if (element->drdx[v] != nullptr)
    return;
  const int d = element->type->dim;
  gsl_matrix *view = &element->gauss_cache->jacobian_views[element->gauss_cache->n_points + v];
  if (d > 0)
    mesh_small_inverse(d, element->dxdr[v]->data, view->data);
  element->drdx[v] = view;
}

void mesh_compute_dhdx_at_gauss(element_t *element, int) { compute_geometry(element); }

void mesh_compute_integration_weight_at_gauss(element_t *element, int) { compute_geometry(element); }

void mesh_compute_full_rule_weights(const element_t *element, double *w) {
  const mesh_gauss_cache_t *cache = element->gauss_cache;
  if (cache != nullptr && cache->geometry_done) {
    std::copy(element->w, element->w + element->type->gauss[integration_full].n_points, w);
    return;
  }
  full_rule_weights(element, w);
}

void mesh_compute_x_at_gauss(element_t *element, int) { compute_geometry(element); }

void mesh_compute_H_at_gauss(element_t *element, int v, int G) {
  ensure_cache(element);
  shared_matrix &slot = shared_storage(false)[v];
  if (element->H[v] != nullptr && slot.owner == element && slot.G == G)
    return;
  const int n = element->type->nodes;
  const double *h = element->type->gauss[integration_full].h[v];
  gsl_matrix *H = claim(slot, &element_t::H, element, v, G, G, static_cast<std::size_t>(G) * n);
  for (int k = 0; k < n; k++)
    for (int g = 0; g < G; g++)
      H->data[g * H->tda + G * k + g] = h[k];
  element->H[v] = H;
}

namespace {

// B(G m + g, G k + g) = dhdx(k, m): the non-zero pattern of B, written
// with the number of unknowns and the dimension fixed at compile time where
// they are small so that the inner loops unroll.
template <int G, int D>
void fill_B(int n, const double *dhdx, double *B, std::size_t tda) {
  for (int k = 0; k < n; k++)
    for (int m = 0; m < D; m++) {
      const double value = dhdx[k * D + m];
      for (int g = 0; g < G; g++)
        B[(G * m + g) * tda + G * k + g] = value;
    }
}

void fill_B_any(int G, int D, int n, const double *dhdx, double *B, std::size_t tda) {
  for (int k = 0; k < n; k++)
    for (int m = 0; m < D; m++) {
      const double value = dhdx[k * D + m];
      for (int g = 0; g < G; g++)
        B[(G * m + g) * tda + G * k + g] = value;
    }
}

template <int G>
void fill_B_for(int D, int n, const double *dhdx, double *B, std::size_t tda) {
  switch (D) {
    case 1: fill_B<G, 1>(n, dhdx, B, tda); break;
    case 2: fill_B<G, 2>(n, dhdx, B, tda); break;
    case 3: fill_B<G, 3>(n, dhdx, B, tda); break;
  }
}

}  // namespace

void mesh_compute_B_at_gauss(element_t *element, int v, int G) {
  compute_geometry(element);
  shared_matrix &slot = shared_storage(true)[v];
  if (element->B[v] != nullptr && slot.owner == element && slot.G == G)
    return;
  const int n = element->type->nodes, d = element->type->dim;
  const double *dhdx = element->dhdx[v]->data;  // n x d, contiguous
  gsl_matrix *B = claim(slot, &element_t::B, element, v, G, static_cast<std::size_t>(G) * d,
                        static_cast<std::size_t>(G) * n);
  switch (G) {
    case 1: fill_B_for<1>(d, n, dhdx, B->data, B->tda); break;
    case 2: fill_B_for<2>(d, n, dhdx, B->data, B->tda); break;
    case 3: fill_B_for<3>(d, n, dhdx, B->data, B->tda); break;
    default: fill_B_any(G, d, n, dhdx, B->data, B->tda); break;
  }
  element->B[v] = B;
}

void mesh_free_element_caches(element_t *element) {
  mesh_gauss_cache_t *cache = element->gauss_cache;
  if (cache == nullptr)
    return;
  for (int v = 0; v < cache->n_points; v++) {
    release_shared(shared_storage(false)[v], element);
    release_shared(shared_storage(true)[v], element);
  }
  std::free(cache->jacobian_views);
  std::free(cache->jacobian_data);
  std::free(element->dxdr);
  std::free(element->drdx);
  const std::size_t size = cache->block_size;
  cache->~mesh_gauss_cache_t();
  give_block(reinterpret_cast<char *>(cache), size);
  element->gauss_cache = nullptr;
  element->w = nullptr;
  element->x = nullptr;
  element->H = nullptr;
  element->B = nullptr;
  element->dxdr = nullptr;
  element->drdx = nullptr;
  element->dhdx = nullptr;
}

int mesh_update_coord_vars(const double x[3]) {
  var_t *const vars[3] = {zorvan_mesh.var_x, zorvan_mesh.var_y, zorvan_mesh.var_z};
  for (int m = 0; m < 3; m++)
    if (vars[m] != nullptr && vars[m]->value != nullptr)
      *vars[m]->value = x[m];
  return 0;
}

element_t *mesh_find_boundary_owner(element_t *element) {
  if (element->node == nullptr || element->type->nodes == 0 || element->node[0] == nullptr)
    return nullptr;
  const int n = element->type->nodes, owner_dim = element->type->dim + 1;
  for (element_list_t *item = element->node[0]->associated_elements; item != nullptr; item = item->next) {
    element_t *candidate = item->element;
    if (candidate == element || candidate->type->dim != owner_dim)
      continue;
    int shared = 0;
    for (int k = 0; k < n; k++)
      for (int j = 0; j < candidate->type->nodes; j++)
        if (candidate->node[j] == element->node[k]) {
          shared++;
          break;
        }
    if (shared == n)
      return candidate;
  }
  return nullptr;
}

int mesh_compute_outward_normal_from_owner(element_t *element, element_t *owner, double n[3]) {
  const int d = element->type->dim;
  if (d == 0)
    return zorvan_push_error_message("trying to compute the outward normal of a point (element %d)", element->tag);
  if (d == 3)
    return zorvan_push_error_message("trying to compute the outward normal of a volume (element %d)", element->tag);
  if (owner == nullptr || owner->type->dim != d + 1)
    return zorvan_push_error_message("cannot find any volumetric neighbor for surface element %d", element->tag);

  double c_element[3], c_owner[3], towards_owner[3];
  mesh_compute_element_barycenter(element, c_element);
  mesh_compute_element_barycenter(owner, c_owner);
  mesh_subtract(c_element, c_owner, towards_owner);
  const double *x0 = element->node[0]->x, *x1 = element->node[1]->x;
  const double eps = mesh_eps();

  if (d == 1) {
    double t[3];
    mesh_subtract(x0, x1, t);
    double length = std::hypot(t[0], t[1], t[2]);
    if (length == 0)
      return zorvan_push_error_message("cannot compute the outward normal of degenerate element %d", element->tag);
    for (int m = 0; m < 3; m++)
      t[m] /= length;
    double offset = std::hypot(towards_owner[0], towards_owner[1], towards_owner[2]);
    if (std::fabs(t[2]) <= eps && std::fabs(towards_owner[2]) <= eps * offset) {
      // A line bounding a surface in a plane parallel to xy.
      n[0] = -t[1];
      n[1] = t[0];
      n[2] = 0;
    } else {
      // In the owner's plane: the component of the way to the owner that
      // is perpendicular to the line.
      double along = mesh_dot(towards_owner, t);
      for (int m = 0; m < 3; m++)
        n[m] = towards_owner[m] - along * t[m];
      double size = std::hypot(n[0], n[1], n[2]);
      if (size == 0)
        return zorvan_push_error_message("cannot compute the outward normal of element %d", element->tag);
      for (int m = 0; m < 3; m++)
        n[m] /= size;
    }
  } else {
    double e1[3], e2[3];
    mesh_subtract(x0, x1, e1);
    mesh_subtract(x0, element->node[2]->x, e2);
    if (mesh_normalized_cross(e1, e2, n) == 0)
      return zorvan_push_error_message("cannot compute the outward normal of degenerate element %d", element->tag);
  }
  if (mesh_dot(towards_owner, n) > 0)
    for (int m = 0; m < 3; m++)
      n[m] = -n[m];
  return 0;
}

int mesh_compute_outward_normal(element_t *element, double n[3]) {
  const int d = element->type->dim;
  if (d == 0 || d == 3)
    return mesh_compute_outward_normal_from_owner(element, nullptr, n);
  return mesh_compute_outward_normal_from_owner(element, mesh_find_boundary_owner(element), n);
}

void mesh_update_normal_vars(const double n[3]) {
  var_t *const vars[3] = {zorvan_mesh.var_nx, zorvan_mesh.var_ny, zorvan_mesh.var_nz};
  for (int m = 0; m < 3; m++)
    if (vars[m] != nullptr && vars[m]->value != nullptr)
      *vars[m]->value = n[m];
}

int mesh_compute_normal(element_t *element) {
  double n[3];
  if (mesh_compute_outward_normal(element, n) != 0)
    return -1;
  mesh_update_normal_vars(n);
  return 0;
}

void mesh_compute_rule_point(element_t *element, int index, int q, mesh_rule_point_t *point) {
  const element_type_t *type = element->type;
  const gauss_t *rule = &type->gauss[index];
  double xl[MESH_MAX_NODES_PER_ELEMENT][3];
  frame_coordinates(element, frame_of(element), xl);
  switch (type->dim) {
    case 0: geometry_at_point<0>(element, rule, q, xl, &point->w, point->x, point->dhdx); break;
    case 1: geometry_at_point<1>(element, rule, q, xl, &point->w, point->x, point->dhdx); break;
    case 2: geometry_at_point<2>(element, rule, q, xl, &point->w, point->x, point->dhdx); break;
    default: geometry_at_point<3>(element, rule, q, xl, &point->w, point->x, point->dhdx); break;
  }
  if (measured_by_tangents(element)) {
    double tangent[2][3], cross[3];
    global_tangents(element, rule->dhdr[q], tangent);
    point->w = rule->w[q] * tangent_measure(element, tangent, cross);
  }
  point->h = rule->h[q];
}

int mesh_load_points(const element_t *element) {
  const gauss_t *load = &element->type->gauss[integration_load];
  return load->n_points > 0 ? load->n_points : element->type->gauss[integration_full].n_points;
}

void mesh_compute_load_point(element_t *element, int q, const double outward[3], mesh_load_point_t *point) {
  const element_type_t *type = element->type;
  const gauss_t *load = &type->gauss[integration_load];
  if (load->n_points == 0) {
    // A first-order face is straight or flat: the cached full-rule
    // geometry and the element's one normal.
    compute_geometry(element);
    point->w = element->w[q];
    for (int m = 0; m < 3; m++) {
      point->x[m] = element->x[q][m];
      point->n[m] = outward[m];
    }
    point->h = type->gauss[integration_full].h[q];
    return;
  }
  const double *h = load->h[q];
  for (int m = 0; m < 3; m++) {
    double sum = 0;
    for (int k = 0; k < type->nodes; k++)
      sum += h[k] * element->node[k]->x[m];
    point->x[m] = sum;
  }
  double tangent[2][3], cross[3] = {0, 0, 0};
  global_tangents(element, load->dhdr[q], tangent);
  const double measure = tangent_measure(element, tangent, cross);
  point->w = load->w[q] * measure;
  point->h = h;
  normal_from_tangents(type->dim, tangent, measure, cross, outward, point->n);
}

int mesh_compute_outward_normal_at_node(element_t *element, const node_t *node, double n[3]) {
  if (mesh_compute_outward_normal(element, n) != 0)
    return -1;
  const element_type_t *type = element->type;
  const int j = mesh_compute_local_node_index(element, node->index);
  if (type->order != 2 || j < 0)
    return 0;
  // The tangents of the element's own map at the node.
  const double *r = type->node_coords[j];
  double tangent[2][3], cross[3] = {0, 0, 0};
  for (int i = 0; i < type->dim; i++)
    for (int m = 0; m < 3; m++) {
      double sum = 0;
      for (int k = 0; k < type->nodes; k++)
        sum += element->node[k]->x[m] * type->dhdr(k, i, r);
      tangent[i][m] = sum;
    }
  const double outward[3] = {n[0], n[1], n[2]};
  const double measure = tangent_measure(element, tangent, cross);
  normal_from_tangents(type->dim, tangent, measure, cross, outward, n);
  return 0;
}

// Quality: the smallest Jacobian determinant over the Gauss points divided
// by the one at the reference barycentre, both in the element's own frame
// and with the barycentre's orientation taken as positive. A ratio of
// determinants is scale-free, and the own frame and the sign make it
// independent of the element's orientation and node order: every affine
// element scores 1, distortion lowers it, and an element that folds over
// between the barycentre and some Gauss point scores below 0. A degenerate
// element scores 0.
int mesh_compute_quality(mesh_t *, element_t *element) {
  if (element->quality != 0)
    return 0;
  const element_type_t *type = element->type;
  const int n = type->nodes, d = type->dim;
  if (d == 0) {
    element->quality = 1;
    return 0;
  }
  double xl[MESH_MAX_NODES_PER_ELEMENT][3], J[9];
  frame_coordinates(element, frame_of(element), xl);
  jacobian_at(type, xl, type->barycenter, J);
  const double D0 = mesh_small_determinant(d, J);
  if (!std::isfinite(D0) || D0 == 0) {
    element->quality = 0;
    return 0;
  }
  const double orientation = D0 > 0 ? 1 : -1;
  const gauss_t *rule = &type->gauss[integration_full];
  double q = INFINITY;
  for (int v = 0; v < rule->n_points; v++) {
    jacobian_from_table(n, d, xl, rule->dhdr[v], J);
    double det = orientation * mesh_small_determinant(d, J);
    if (det < q)
      q = det;
  }
  element->quality = std::isfinite(q) ? q / std::fabs(D0) : 0;
  return 0;
}
