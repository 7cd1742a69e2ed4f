// Post-processing of a mechanical solution: the strain energy, nodal
// displacement gradients averaged over the elements that share each node
// with their spread (the same recovery gives the temperature gradient of a
// thermal solution), nodal stresses, principal, von Mises and Tresca
// stresses with an uncertainty estimate, and the maxima of displacement and
// von Mises stress with their locations.
#include "petsc_helpers.h"
#include "shared_loop.h"
#include "vexa.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Material values in force while an element or a node is processed.
struct material_values {
  double E = 0, nu = 0, alpha = 0;
  double lambda = 0, mu = 0;
  void update_lame() {
    lambda = nu * E / ((1 - 2 * nu) * (1 + nu));
    mu = 0.5 * E / (1 + nu);
  }
};

// One "=" every `every` items, 100 in all on one process. On several the
// processes tick their own shares of the items, about 100 together.
struct progress_bar {
  bool active = false;
  long every = 1, items = 0;
  int written = 0;
  void start(long total) {
    active = vexa.progress_ascii != 0;
    every = std::max(1L, static_cast<long>(std::ceil(static_cast<double>(total) / 100.0)));
  }
  void tick() {
    if (!active || ++items % every != 0)
      return;
    std::fputc('=', stdout);
    std::fflush(stdout);
    written++;
  }
  void finish() {
    if (!active)
      return;
    if (zorvan.nprocs == 1)
      for (; written < 100; written++)
        std::fputc('=', stdout);
    if (zorvan.rank == 0)
      std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

bool is_bulk(const element_t &element) { return element.type != nullptr && element.type->dim == vexa.dimensions; }

// Whether this process works element e of the mesh the results live on:
// the problem mesh's elements as the build shares them, the rough copy of
// an element with the element it copies (rough element r copies the
// problem-mesh element at position tag - 1).
bool works_element(const mesh_t *result, int e) {
  if (zorvan.nprocs == 1)
    return true;
  const mesh_t *mesh = vexa.mesh;
  if (result == mesh)
    return vexa_owns_element(mesh, mesh->element[e]);
  const int source = result->element[e].tag - 1;
  return source >= 0 && source < mesh->n_elements && vexa_owns_element(mesh, mesh->element[source]);
}

// Whether the recovery running now computes stresses (mechanical problems)
// or the gradient of the solution alone (thermal problems).
bool with_stresses = true;

double &value_of(int slot) { return *vexa.vars[slot]->value; }

void set_var(int slot, double value) {
  if (vexa.vars[slot] != nullptr)
    *vexa.vars[slot]->value = value;
}

int give_result_storage(mesh_t *mesh) {
  for (int g = 0; g < vexa.dofs; g++)
    for (int d = 0; d < vexa.dimensions; d++)
      if (vexa_give_nodal_storage(vexa.gradient[g][d], mesh) != 0 || vexa_give_nodal_storage(vexa.delta_gradient[g][d], mesh) != 0)
        return -1;
  for (function_t *f : {vexa.sigmax, vexa.sigmay, vexa.tauxy, vexa.tauyz, vexa.tauzx, vexa.sigmaz, vexa.sigma1,
                        vexa.sigma2, vexa.sigma3, vexa.sigma, vexa.delta_sigma, vexa.tresca})
    if (vexa_give_nodal_storage(f, mesh) != 0)
      return -1;
  return 0;
}

// The values of plain variables, which hold everywhere.
int uniform_values(material_values &m) {
  if (distribution_nu.variable != nullptr) {
    m.nu = *distribution_nu.variable->value;
    if (vexa_check_poisson_ratio(m.nu, nullptr) != 0)
      return -1;
  }
  if (distribution_E.variable != nullptr) {
    m.E = *distribution_E.variable->value;
    if (vexa_check_young_modulus(m.E, nullptr) != 0)
      return -1;
  }
  m.alpha = distribution_alpha.variable != nullptr ? *distribution_alpha.variable->value : 0;
  if (uniform_properties)
    m.update_lame();
  return 0;
}

bool alpha_varies(void) { return distribution_alpha.function != nullptr || distribution_alpha.property != nullptr; }

// A dofs x dimensions matrix, kept when it has that shape already.
gsl_matrix *ensure_matrix(gsl_matrix *&matrix) {
  const std::size_t rows = vexa.dofs, columns = vexa.dimensions;
  if (matrix != nullptr && (matrix->size1 != rows || matrix->size2 != columns)) {
    gsl_matrix_free(matrix);
    matrix = nullptr;
  }
  if (matrix == nullptr)
    matrix = gsl_matrix_alloc(rows, columns);
  if (matrix != nullptr)
    gsl_matrix_set_zero(matrix);
  return matrix;
}

// The nodal gradients and properties of the element being worked. They
// live here, in the caller's frame, and are handed to the nodal stress
// routine directly: no element field ever points at them, so a fatal exit
// in the middle of an element (a NaN in a material property) leaves the
// teardown nothing that is not its own to free, and the stresses of a
// large mesh need only per-node storage.
struct element_scratch {
  gsl_matrix views[MESH_MAX_NODES_PER_ELEMENT];
  gsl_matrix *pointers[MESH_MAX_NODES_PER_ELEMENT];
  double data[MESH_MAX_NODES_PER_ELEMENT][9];
  double property[MESH_MAX_NODES_PER_ELEMENT][3];  // lambda, mu, alpha
  double u[MESH_MAX_NODES_PER_ELEMENT * 3];        // nodal displacements

  void shape_for(const element_t *e) {
    const std::size_t rows = vexa.dofs, columns = vexa.dimensions;
    for (int k = 0; k < e->type->nodes; k++) {
      gsl_matrix &m = views[k];
      m.size1 = rows;
      m.size2 = columns;
      m.tda = columns;
      m.data = data[k];
      m.block = nullptr;
      m.owner = 0;
      pointers[k] = &m;
    }
  }
};

// g(a, b) = sum_j dh_j/dx_b u_a(node j), with dhdx row-major nodes x dim
// and u the element's nodal displacements, dofs per node.
// The sizes are fixed at compile time where they are small, so that the
// loops unroll and g stays in registers; the sums keep their order.
template <int G, int D>
void gradient_of_size(int n, const double *u, const double *dhdx, std::size_t tda, double *g) {
  double sum[G * D] = {};
  for (int j = 0; j < n; j++)
    for (int a = 0; a < G; a++)
      for (int b = 0; b < D; b++)
        sum[a * D + b] += dhdx[j * tda + b] * u[j * G + a];
  std::copy(sum, sum + G * D, g);
}

void gradient_from_dhdx(int n, const double *u, const double *dhdx, std::size_t tda, double *g) {
  const int G = vexa.dofs, D = vexa.dimensions;
  if (G == 3 && D == 3)
    return gradient_of_size<3, 3>(n, u, dhdx, tda, g);
  if (G == 2 && D == 2)
    return gradient_of_size<2, 2>(n, u, dhdx, tda, g);
  std::fill(g, g + G * D, 0.0);
  for (int j = 0; j < n; j++)
    for (int a = 0; a < G; a++)
      for (int b = 0; b < D; b++)
        g[a * D + b] += dhdx[j * tda + b] * u[j * G + a];
}

// m is one of the scratch's dofs x dimensions views (see attach).
void store_gradient(gsl_matrix *m, const double *g) {
  const int G = vexa.dofs, D = vexa.dimensions;
  for (int a = 0; a < G; a++)
    for (int b = 0; b < D; b++)
      m->data[a * m->tda + b] = g[a * D + b];
}

double element_weight(mesh_t *mesh, element_t *element) {
  switch (vexa.gradient_element_weight) {
    case 1:
      mesh_compute_quality(mesh, element);
      return element->quality;
    case 2: {
      const double volume = element->type->element_volume(element);
      mesh_compute_quality(mesh, element);
      return element->quality > 1 ? volume * element->quality : volume;
    }
    case 3:
      return 1;
    default:
      return element->type->element_volume(element);
  }
}

const char *group_name(const element_t *element) {
  return element->physical_entity != nullptr ? element->physical_entity->name : nullptr;
}

// Material values at local node k: E, nu and alpha where they vary, the
// uniform ones elsewhere.
int node_properties(element_t *element, int k, material_values &m) {
  const double *x = element->node[k]->x;
  mesh_update_coord_vars(x);
  material_t *material = element->physical_entity != nullptr ? element->physical_entity->material : nullptr;
  if (distribution_E.variable == nullptr) {
    m.E = vexa_distribution_evaluate(&distribution_E, material, x);
    if (vexa_check_young_modulus(m.E, group_name(element)) != 0)
      return -1;
  }
  if (distribution_nu.variable == nullptr) {
    m.nu = vexa_distribution_evaluate(&distribution_nu, material, x);
    if (vexa_check_poisson_ratio(m.nu, group_name(element)) != 0)
      return -1;
  }
  m.update_lame();
  if (alpha_varies())
    m.alpha = vexa_distribution_evaluate(&distribution_alpha, material, x);
  return 0;
}

int set_node_stress(node_t *node, const double s[6]) {
  if (node->stress == nullptr && (node->stress = static_cast<double *>(std::calloc(6, sizeof(double)))) == nullptr)
    return zorvan_push_error_message("cannot allocate the stresses of node %d", node->tag);
  std::copy(s, s + 6, node->stress);
  return 0;
}

int nodal_stresses(element_t *element, int k, const gsl_matrix *gradient, const material_values &m, double s[6]) {
  return vexa_break_nodal_stresses_of_gradient(element, k, gradient, m.lambda, m.mu, m.alpha, &s[0], &s[1], &s[2],
                                               &s[3], &s[4], &s[5]);
}

// Steps per element: gradients at the Gauss points, their extrapolation or
// evaluation at the nodes, and its nodal properties.
int element_gradients(element_t *element, const std::vector<double> &displacement, material_values &m,
                      bool with_properties, element_scratch &scratch) {
  scratch.shape_for(element);
  const int n = element->type->nodes, G = vexa.dofs, D = vexa.dimensions;
  for (int j = 0; j < n; j++)
    for (int a = 0; a < G; a++)
      scratch.u[j * G + a] = displacement[static_cast<std::size_t>(element->node[j]->index) * G + a];
  const gauss_t &rule = element->type->gauss[integration_full];
  const int V = rule.n_points;
  const bool from_gauss = vexa.gradient_evaluation == 0 && rule.extrap != nullptr;

  // Gradients at the Gauss points live only while their element is worked.
  double at_gauss[MESH_MAX_GAUSS_POINTS][9];
  if (from_gauss)
    for (int q = 0; q < V; q++) {
      mesh_compute_dhdx_at_gauss(element, q);
      const gsl_matrix *dhdx = element->dhdx[q];
      gradient_from_dhdx(n, scratch.u, dhdx->data, dhdx->tda, at_gauss[q]);
    }

  double g[9];
  double dhdx_data[MESH_MAX_NODES_PER_ELEMENT * 3];
  gsl_matrix_view dhdx = gsl_matrix_view_array(dhdx_data, n, element->type->dim > 0 ? element->type->dim : 1);
  for (int k = 0; k < n; k++) {
    gsl_matrix *target = scratch.pointers[k];
    if (from_gauss && k < V) {
      std::fill(g, g + G * D, 0.0);
      for (int q = 0; q < V; q++) {
        const double X = gsl_matrix_get(rule.extrap, k, q);
        for (int c = 0; c < G * D; c++)
          g[c] += X * at_gauss[q][c];
      }
      store_gradient(target, g);
    } else if (element->type->node_parents != nullptr && element->type->node_parents[k] != nullptr &&
               vexa.gradient_highorder_nodes == 0) {
      int parents = 0;
      gsl_matrix_set_zero(target);
      for (const node_parent_t *p = element->type->node_parents[k]; p != nullptr; p = p->next, parents++)
        gsl_matrix_add(target, scratch.pointers[p->index]);
      if (parents > 0)
        gsl_matrix_scale(target, 1.0 / parents);
    } else {
      mesh_compute_dhdx(element, element->type->node_coords[k], nullptr, &dhdx.matrix);
      gradient_from_dhdx(n, scratch.u, dhdx_data, dhdx.matrix.tda, g);
      store_gradient(target, g);
    }

    if (with_properties) {
      if (node_properties(element, k, m) != 0)
        return -1;
      double *p = scratch.property[k];
      p[0] = m.lambda;
      p[1] = m.mu;
      p[2] = m.alpha;
    }
    if (vexa.rough) {
      // Each rough node belongs to this element alone.
      node_t *node = element->node[k];
      if (ensure_matrix(node->dphidx) == nullptr)
        return zorvan_push_error_message("cannot allocate the gradient of node %d", node->tag);
      gsl_matrix_memcpy(node->dphidx, target);
      double s[6] = {0, 0, 0, 0, 0, 0};
      if (with_stresses && (nodal_stresses(element, k, target, m, s) != 0 || set_node_stress(node, s) != 0))
        return -1;
    }
  }
  return 0;
}

// The rough mesh's nodes hold no solution of their own: give each a copy
// of the values its source node has (published in the solution functions),
// which the gradients, the hoop strain and the maxima read.
int rough_node_solutions(mesh_t *rough) {
  for (int i = 0; i < rough->n_nodes; i++) {
    node_t *node = &rough->node[i];
    if (node->phi == nullptr && (node->phi = static_cast<double *>(std::calloc(vexa.dofs, sizeof(double)))) == nullptr)
      return zorvan_push_error_message("cannot allocate the solution of node %d", node->tag);
    for (int g = 0; g < vexa.dofs; g++) {
      const function_t *f = vexa.solution[g];
      node->phi[g] = f != nullptr && f->data_value != nullptr && i < f->data_size ? f->data_value[i] : 0;
    }
  }
  return 0;
}

// SMOOTH material: the rough copies of a node within one physical group
// share the mean of their gradients and stresses.
int roughish_average(void) {
  mesh_t *mesh = vexa.mesh;
  mesh_t *rough = vexa.mesh_rough;
  // The rough copy of problem-mesh element p carries the tag p + 1; map
  // positions through those tags, whatever the file's element tags are.
  std::vector<int> copy_of(mesh->n_elements, -1);
  for (int r = 0; r < rough->n_elements; r++) {
    const int p = rough->element[r].tag - 1;
    if (p < 0 || p >= mesh->n_elements)
      return zorvan_push_error_message("numbering mismatch when computing roughish derivatives");
    copy_of[p] = r;
  }
  const int G = vexa.dofs, D = vexa.dimensions;
  // All six components: in a plane the third is the out-of-plane stress
  // (plane strain) or the hoop stress (axisymmetric), which the principal
  // and von Mises stresses take together with the averaged in-plane ones.
  const int n_stresses = 6;
  std::vector<node_t *> copies;
  std::vector<physical_entity_t *> groups;
  for (int i = 0; i < mesh->n_nodes; i++) {
    node_t *node = &mesh->node[i];
    groups.clear();
    for (element_list_t *item = node->associated_elements; item != nullptr; item = item->next)
      if (is_bulk(*item->element) && item->element->physical_entity != nullptr &&
          std::find(groups.begin(), groups.end(), item->element->physical_entity) == groups.end())
        groups.push_back(item->element->physical_entity);
    for (physical_entity_t *group : groups) {
      copies.clear();
      for (element_list_t *item = node->associated_elements; item != nullptr; item = item->next) {
        element_t *element = item->element;
        if (!is_bulk(*element) || element->physical_entity != group)
          continue;
        const int r = copy_of[element->index];
        if (r < 0)
          return zorvan_push_error_message("numbering mismatch when computing roughish derivatives");
        const int k = mesh_compute_local_node_index(element, node->index);
        if (k < 0 || k >= rough->element[r].type->nodes)
          return zorvan_push_error_message("numbering mismatch when computing roughish derivatives");
        node_t *copy = rough->element[r].node[k];
        if (copy->dphidx == nullptr || (with_stresses && copy->stress == nullptr))
          return zorvan_push_error_message("numbering mismatch when computing roughish derivatives");
        copies.push_back(copy);
      }
      if (copies.empty())
        continue;
      const double share = 1.0 / static_cast<double>(copies.size());
      for (int a = 0; a < G; a++)
        for (int b = 0; b < D; b++) {
          double mean = 0;
          for (node_t *c : copies)
            mean += share * gsl_matrix_get(c->dphidx, a, b);
          for (node_t *c : copies)
            gsl_matrix_set(c->dphidx, a, b, mean);
        }
      for (int s = 0; with_stresses && s < n_stresses; s++) {
        double mean = 0;
        for (node_t *c : copies)
          mean += share * c->stress[s];
        for (node_t *c : copies)
          c->stress[s] = mean;
      }
    }
  }
  return 0;
}

struct node_average {
  double lambda_max = 0, mu_max = 0;
};

// Running weighted mean and spread of a node's gradients and stresses over
// the bulk elements that contain it, fed element by element in element
// order, which is the order of each node's element list: the sums are
// those of a walk over the node's elements.
struct node_statistics {
  double W = 0;
  double mean[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double stress[6] = {0, 0, 0, 0, 0, 0};
  node_average average;
  // The weight an element has in the node's averages. Weights that are
  // not positive (a degenerate element's quality) would make the running
  // mean divide by zero: they do not count while a positive one exists,
  // and a node whose elements all lack one averages them equally.
  bool weighted = false;
};

bool positive_weight(const element_t &element) { return element.weight > 0 && std::isfinite(element.weight); }

// The running sums of the nodes this process works: every node, by index,
// on one process; on several, the nodes whose unknowns it owns (first, in
// equation order) and then the others its elements reach.
struct nodal_sums {
  std::vector<node_statistics> node;
  std::vector<int> slot;  // by node index, -1 for none; empty: the index
  int owned = 0;
  node_statistics &of(int i) { return node[slot.empty() ? i : slot[i]]; }
  // Null for a node this process has no sums of.
  const node_statistics *find(int i) const {
    const int k = slot.empty() ? i : slot[i];
    return k >= 0 && k < static_cast<int>(node.size()) ? &node[k] : nullptr;
  }
};

// Storage for every node's stresses (every process holds the results):
// made before the elements are worked, in one run of allocations that the
// element loop's have not yet scattered.
int give_node_stresses(mesh_t *mesh) {
  if (!with_stresses)
    return 0;
  const double zero[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < mesh->n_nodes; i++)
    if (set_node_stress(&mesh->node[i], zero) != 0)
      return -1;
  return 0;
}

// Weights of the bulk elements and which nodes average with weights. The
// nodal gradients go from the averages straight into the result functions,
// through no storage per node.
int start_averages(mesh_t *mesh, nodal_sums &sums) {
  if (give_node_stresses(mesh) != 0)
    return -1;
  if (zorvan.nprocs == 1) {
    sums.node.assign(mesh->n_nodes, node_statistics{});
    for (int e = 0; e < mesh->n_elements; e++) {
      element_t *element = &mesh->element[e];
      if (!is_bulk(*element))
        continue;
      element->weight = element_weight(mesh, element);
      if (positive_weight(*element))
        for (int k = 0; k < element->type->nodes; k++)
          sums.node[element->node[k]->index].weighted = true;
    }
    return 0;
  }
  sums.slot.assign(mesh->n_nodes, -1);
  sums.owned = vexa.last_node - vexa.first_node;
  for (int p = vexa.first_node; p < vexa.last_node; p++)
    sums.slot[mesh_node_at_position(mesh, p)] = p - vexa.first_node;
  int count = sums.owned;
  // Each process weighs its own elements; whether a node averages with
  // weights depends on all of its elements, wherever they are worked.
  std::vector<signed char> weighted(mesh->n_nodes, 0);
  for (int e = 0; e < mesh->n_elements; e++) {
    element_t *element = &mesh->element[e];
    if (!is_bulk(*element) || !works_element(mesh, e))
      continue;
    element->weight = element_weight(mesh, element);
    for (int k = 0; k < element->type->nodes; k++) {
      const int i = element->node[k]->index;
      if (sums.slot[i] < 0)
        sums.slot[i] = count++;
      if (positive_weight(*element))
        weighted[i] = 1;
    }
  }
  VEXA_PETSC(MPI_Allreduce(MPI_IN_PLACE, weighted.data(), mesh->n_nodes, MPI_SIGNED_CHAR, MPI_MAX, PETSC_COMM_WORLD));
  sums.node.assign(static_cast<std::size_t>(count), node_statistics{});
  for (int i = 0; i < mesh->n_nodes; i++)
    if (sums.slot[i] >= 0)
      sums.node[sums.slot[i]].weighted = weighted[i] != 0;
  return 0;
}

// The averages of an element's nodes lie far apart in a large mesh (the
// elements come in file order): they are asked for one element ahead. A
// function of prefetches alone looks free of effects to the optimiser,
// which would drop its call: noipa keeps it.
// The nodes of the element after it are asked for too, as their indices
// are read here next time.
__attribute__((noipa)) void prefetch_statistics(const element_t &element, const element_t *after,
                                                const nodal_sums &sums) {
  if (after != nullptr)
    for (int k = 0; k < after->type->nodes; k++)
      __builtin_prefetch(after->node[k]);
  if (!is_bulk(element))
    return;
  for (int k = 0; k < element.type->nodes; k++) {
    const node_statistics *st = sums.find(element.node[k]->index);
    if (st == nullptr)
      continue;
    __builtin_prefetch(&st->W);
    __builtin_prefetch(&st->S[4]);
    __builtin_prefetch(&st->stress[2]);
    __builtin_prefetch(&st->weighted);
  }
}

// Adds the worked element's values at its local nodes to their averages
// (a node listed twice in an element counts once, as in its element list).
int add_to_averages(element_t *element, const element_scratch &scratch, const material_values &uniform,
                    bool with_properties, nodal_sums &sums) {
  const int G = vexa.dofs, D = vexa.dimensions, n = element->type->nodes;
  for (int k = 0; k < n; k++) {
    node_t *node = element->node[k];
    bool repeated = false;
    for (int j = 0; j < k && !repeated; j++)
      repeated = element->node[j] == node;
    if (repeated)
      continue;
    node_statistics &st = sums.of(node->index);
    const double w = st.weighted ? element->weight : 1.0;
    if (!(w > 0) || !std::isfinite(w))
      continue;
    st.W += w;
    const double rho = w / st.W;
    for (int c = 0; c < G * D; c++) {
      double m = st.mean[c];
      const double value = scratch.data[k][c];
      const double d = value - m;
      m += rho * d;
      st.S[c] += d * w * (value - m);
      st.mean[c] = m;
    }
    if (!with_stresses)
      continue;
    material_values m = uniform;
    if (with_properties) {
      m.lambda = scratch.property[k][0];
      m.mu = scratch.property[k][1];
      m.alpha = scratch.property[k][2];
    }
    double s[6] = {0, 0, 0, 0, 0, 0};
    if (nodal_stresses(element, k, scratch.pointers[k], m, s) != 0)
      return -1;
    for (int c = 0; c < 6; c++)
      st.stress[c] += rho * (s[c] - st.stress[c]);
    st.average.lambda_max = std::max(st.average.lambda_max, m.lambda);
    st.average.mu_max = std::max(st.average.mu_max, m.mu);
  }
  return 0;
}

// A node's mean gradient and its spread, dofs x dimensions each.
struct nodal_gradient {
  double data[2][9];
  gsl_matrix mean, spread;
  nodal_gradient() {
    for (int k = 0; k < 2; k++) {
      gsl_matrix &m = k == 0 ? mean : spread;
      m.size1 = static_cast<std::size_t>(vexa.dofs);
      m.size2 = m.tda = static_cast<std::size_t>(vexa.dimensions);
      m.data = data[k];
      m.block = nullptr;
      m.owner = 0;
    }
  }
};

// The node's stresses are kept in its own storage, made here on the first
// process, which alone makes the results.
void mean_and_spread(const node_statistics &st, nodal_gradient &gradient) {
  const int GD = vexa.dofs * vexa.dimensions;
  for (int c = 0; c < GD; c++) {
    gradient.data[0][c] = st.mean[c];
    gradient.data[1][c] = st.W > 0 ? std::sqrt(std::max(0.0, st.S[c] / st.W)) : 0.0;
  }
}

// The node's stresses go to its own storage (give_node_stresses).
int finish_average(node_t *node, const node_statistics &st, nodal_gradient &gradient) {
  mean_and_spread(st, gradient);
  return with_stresses ? set_node_stress(node, st.stress) : 0;
}

void set_value(function_t *f, int i, double value) {
  if (f != nullptr && f->data_value != nullptr)
    f->data_value[i] = value;
}

struct displacement_max {
  double squared = 0;
};

void track_maxima(const node_t *node, double vonmises, double uncertainty, displacement_max &displ) {
  const int G = vexa.dofs;
  const double *phi = node->phi;
  auto solution = [phi](int g) { return phi != nullptr ? phi[g] : 0.0; };
  if (vexa.vars[var_sigma_max] != nullptr && vonmises > value_of(var_sigma_max)) {
    value_of(var_sigma_max) = vonmises;
    set_var(var_delta_sigma_max, uncertainty);
    set_var(var_sigma_max_x, node->x[0]);
    set_var(var_sigma_max_y, node->x[1]);
    set_var(var_sigma_max_z, node->x[2]);
    set_var(var_u_at_sigma_max, solution(0));
    set_var(var_v_at_sigma_max, G > 1 ? solution(1) : 0);
    if (vexa.dimensions == 3)
      set_var(var_w_at_sigma_max, G > 2 ? solution(2) : 0);
  }
  double squared = 0;
  for (int g = 0; g < G; g++)
    squared += solution(g) * solution(g);
  if (squared >= displ.squared) {
    displ.squared = squared;
    set_var(var_displ_max, std::sqrt(squared));
    set_var(var_displ_max_x, node->x[0]);
    set_var(var_displ_max_y, node->x[1]);
    set_var(var_u_at_displ_max, solution(0));
    set_var(var_v_at_displ_max, G > 1 ? solution(1) : 0);
    if (vexa.dimensions == 3) {
      set_var(var_displ_max_z, node->x[2]);
      set_var(var_w_at_displ_max, G > 2 ? solution(2) : 0);
    }
  }
}

// What a node's results are made of: its gradient with its spread (each
// dofs x dimensions, row-major), its stress, the stress's invariants and
// the uncertainty of its von Mises stress.
struct node_results {
  double gradient[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double spread[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double stress[6] = {0, 0, 0, 0, 0, 0};
  double principal[3] = {0, 0, 0};
  double tresca = 0, vonmises = 0, uncertainty = 0;
};

// The invariants of the stress, and the uncertainty when the gradient has
// a spread (not on the rough mesh).
void derive_results(node_results &r, const gsl_matrix *gradient, const gsl_matrix *spread,
                    const material_values &uniform, const node_average &average) {
  const double *s = r.stress;
  const double tyz = vexa.dimensions == 3 ? s[4] : 0, tzx = vexa.dimensions == 3 ? s[5] : 0;
  vexa_compute_principal_stress(s[0], s[1], s[2], s[3], tyz, tzx, &r.principal[0], &r.principal[1], &r.principal[2]);
  r.tresca = vexa_compute_tresca_from_principal(r.principal[0], r.principal[1], r.principal[2]);
  r.vonmises = vexa_compute_vonmises_from_stress_tensor(s[0], s[1], s[2], s[3], tyz, tzx);
  r.uncertainty = 0;
  if (gradient != nullptr && spread != nullptr) {
    const double lambda = uniform_properties ? uniform.lambda : average.lambda_max;
    const double mu = uniform_properties ? uniform.mu : average.mu_max;
    r.uncertainty = vexa_compute_vonmises_uncertainty(gradient, spread, lambda, mu);
  }
}

// Node i's results into the result functions: the gradient when there is
// one, its spread and the uncertainty when the gradient has a spread.
void store_results(int i, const node_results &r, bool with_gradient, bool with_spread) {
  const int G = vexa.dofs, D = vexa.dimensions;
  if (with_gradient)
    for (int g = 0; g < G; g++)
      for (int d = 0; d < D; d++) {
        set_value(vexa.gradient[g][d], i, r.gradient[g * D + d]);
        if (with_spread)
          set_value(vexa.delta_gradient[g][d], i, r.spread[g * D + d]);
      }
  if (!with_stresses)
    return;
  const double *s = r.stress;
  set_value(vexa.sigmax, i, s[0]);
  set_value(vexa.sigmay, i, s[1]);
  set_value(vexa.tauxy, i, s[3]);
  if (D == 3) {
    set_value(vexa.sigmaz, i, s[2]);
    set_value(vexa.tauyz, i, s[4]);
    set_value(vexa.tauzx, i, s[5]);
  }
  set_value(vexa.sigma1, i, r.principal[0]);
  set_value(vexa.sigma2, i, r.principal[1]);
  set_value(vexa.sigma3, i, r.principal[2]);
  set_value(vexa.tresca, i, r.tresca);
  set_value(vexa.sigma, i, r.vonmises);
  if (with_spread)
    set_value(vexa.delta_sigma, i, r.uncertainty);
}

void copy_gradient(const gsl_matrix *m, double *to) {
  const int G = vexa.dofs, D = vexa.dimensions;
  for (int g = 0; g < G; g++)
    for (int d = 0; d < D; d++)
      to[g * D + d] = gsl_matrix_get(m, g, d);
}

// Gradient (with its spread, null on the rough mesh), stress, invariants
// and maxima of node i of the result mesh.
int publish_node(node_t *node, int i, const gsl_matrix *gradient, const gsl_matrix *spread,
                 const material_values &uniform, const node_average &average, displacement_max &displ) {
  node_results r;
  if (gradient != nullptr)
    copy_gradient(gradient, r.gradient);
  if (gradient != nullptr && spread != nullptr)
    copy_gradient(spread, r.spread);
  if (with_stresses && node->stress != nullptr)
    std::copy(node->stress, node->stress + 6, r.stress);
  if (with_stresses)
    derive_results(r, gradient, spread, uniform, average);
  store_results(i, r, gradient != nullptr, gradient != nullptr && spread != nullptr);
  if (with_stresses)
    track_maxima(node, r.vonmises, r.uncertainty, displ);
  return 0;
}

// The solution at the next element's unknowns, asked for while this one
// is worked (noipa: see prefetch_statistics).
__attribute__((noipa)) void prefetch_unknowns(const element_t &element, const double *phi) {
  if (element.l == nullptr || element.type->dim != vexa.dimensions)
    return;
  for (int k = 0; k < element.type->nodes; k++) {
    __builtin_prefetch(element.node[k]);
    __builtin_prefetch(phi + element.l[k * vexa.dofs]);
  }
}

}  // namespace

// phi . K phi / 2 element by element (K before essential conditions),
// which needs no copy of the unconstrained matrix. Each process adds its
// own elements' shares, from the whole solution.
int vexa_compute_strain_energy(void) {
  if (!vexa.phi)
    return zorvan_push_error_message("the strain energy needs a built and solved problem");
  vexa_gathered_t phi;
  if (int result = vexa_gather_on_all(vexa.phi.get(), &phi); result != 0)
    return result;
  mesh_t *mesh = vexa.mesh;
  double energy = 0;
  double share = 0;
  const auto element_share = [&phi, &share](element_t *element) {
    const mesh_transient_caches caches(element);
    return vexa_break_element_strain_energy(element, phi.value, &share);
  };
  {
    vexa_shared_loop loop;
    for (int e = 0; e < mesh->n_elements; e++) {
      element_t *element = &mesh->element[e];
      if (e + 1 < mesh->n_elements)
        prefetch_unknowns(mesh->element[e + 1], phi.value);
      if (element->type->dim != vexa.dimensions || element->physical_entity == nullptr || !works_element(mesh, e))
        continue;
      loop.working(e);
      if (loop.failed(e, element_share(element))) {
        if (zorvan.nprocs == 1)
          return -1;
        break;
      }
      energy += share;
    }
    bool go_on = true;
    if (zorvan.nprocs > 1)
      if (int code = vexa_after_shared_element_loop(loop, mesh, element_share, &go_on); code != 0 || !go_on)
        return code != 0 ? code : -1;
  }
  if (zorvan.nprocs > 1)
    VEXA_PETSC(MPI_Allreduce(MPI_IN_PLACE, &energy, 1, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD));
  if (vexa.problem_kind == kind_axisymmetric)
    energy *= 2 * M_PI;
  var_t *variable = vexa.vars[var_strain_energy];
  if (variable == nullptr)
    return 0;
  *variable->value = energy;
  var_t *in_static = zorvan.special_vars.in_static;
  if (in_static != nullptr && zorvan_special(in_static) != 0) {
    if (variable->initial_transient != nullptr)
      *variable->initial_transient = energy;
    var_t *step = zorvan.special_vars.step_static;
    if (step != nullptr && zorvan_special(step) == 1 && variable->initial_static != nullptr)
      *variable->initial_static = energy;
  }
  return 0;
}

namespace {

// What one process's elements give a node, sent to the node's owner:
// the node, then its running sums (weight, means and spreads, with
// stresses the mean stress and the largest Lame constants).
int record_size(void) { return 2 + 2 * vexa.dofs * vexa.dimensions + (with_stresses ? 8 : 0); }

void pack_statistics(int i, const node_statistics &st, std::vector<double> &records) {
  const int GD = vexa.dofs * vexa.dimensions;
  records.push_back(i);
  records.push_back(st.W);
  records.insert(records.end(), st.mean, st.mean + GD);
  records.insert(records.end(), st.S, st.S + GD);
  if (!with_stresses)
    return;
  records.insert(records.end(), st.stress, st.stress + 6);
  records.push_back(st.average.lambda_max);
  records.push_back(st.average.mu_max);
}

// Joins the sums of another process's elements into a node's: the weighted
// means and the spreads of the union of the two sets of elements (the
// pairwise form of the running update, exact to round-off).
void merge_statistics(node_statistics &st, const double *record) {
  const int GD = vexa.dofs * vexa.dimensions;
  const double W = record[1];
  const double *mean = record + 2, *S = mean + GD, *stress = S + GD;
  if (!(W > 0))
    return;
  const double total = st.W + W;
  const double share = W / total;
  for (int c = 0; c < GD; c++) {
    const double d = mean[c] - st.mean[c];
    st.S[c] += S[c] + d * d * st.W * share;
    st.mean[c] += d * share;
  }
  if (with_stresses) {
    for (int c = 0; c < 6; c++)
      st.stress[c] += share * (stress[c] - st.stress[c]);
    st.average.lambda_max = std::max(st.average.lambda_max, stress[6]);
    st.average.mu_max = std::max(st.average.mu_max, stress[7]);
  }
  st.W = total;
}

// The gradients and stresses of a rough node (each belongs to one element,
// worked by one process).
void pack_rough_node(const node_t *node, std::vector<double> &records) {
  const int G = vexa.dofs, D = vexa.dimensions;
  records.push_back(node->index);
  for (int a = 0; a < G; a++)
    for (int b = 0; b < D; b++)
      records.push_back(node->dphidx != nullptr ? gsl_matrix_get(node->dphidx, a, b) : 0.0);
  for (int c = 0; c < 6; c++)
    records.push_back(node->stress != nullptr ? node->stress[c] : 0.0);
}

int rough_record_size(void) { return 1 + vexa.dofs * vexa.dimensions + 6; }

int unpack_rough_node(mesh_t *rough, const double *record) {
  const int G = vexa.dofs, D = vexa.dimensions;
  node_t *node = &rough->node[static_cast<int>(record[0])];
  if (ensure_matrix(node->dphidx) == nullptr)
    return zorvan_push_error_message("cannot allocate the gradient of node %d", node->tag);
  for (int a = 0; a < G; a++)
    for (int b = 0; b < D; b++)
      gsl_matrix_set(node->dphidx, a, b, record[1 + a * D + b]);
  return with_stresses ? set_node_stress(node, record + 1 + G * D) : 0;
}

// Every process's records reach every process, which hands each to take
// in the order of the processes (its own among them); kept, when given,
// holds them afterwards.
template <typename Take>
int share_records(const std::vector<double> &records, int size, Take take, std::vector<double> *kept = nullptr) {
  const int n = zorvan.nprocs;
  std::vector<int> count(n), at(n + 1, 0);
  const int mine = static_cast<int>(records.size());
  VEXA_PETSC(MPI_Allgather(&mine, 1, MPI_INT, count.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  for (int r = 0; r < n; r++) {
    if (static_cast<long long>(at[r]) + count[r] > INT_MAX)
      return zorvan_push_error_message("the stress recovery has too many results to share");
    at[r + 1] = at[r] + count[r];
  }
  std::vector<double> local;
  std::vector<double> &all = kept != nullptr ? *kept : local;
  all.assign(static_cast<std::size_t>(at[n]), 0.0);
  VEXA_PETSC(MPI_Allgatherv(records.data(), mine, MPI_DOUBLE, all.data(), count.data(), at.data(), MPI_DOUBLE,
                            PETSC_COMM_WORLD));
  int taken = 0;
  for (int k = 0; taken == 0 && k + size <= at[n]; k += size)
    taken = take(all.data() + k);
  return taken;
}

// The process that owns each equation position: the processes own
// consecutive ranges of positions in rank order, from first[rank] on.
int owner_of(const std::vector<int> &first, int p) {
  return static_cast<int>(std::upper_bound(first.begin(), first.end(), p) - first.begin()) - 1;
}

// The sums of the nodes that this process's elements reach and another
// process owns go to their owners, which join them to their own (in the
// order of the processes that sent them).
int join_borders(mesh_t *mesh, nodal_sums &sums, const std::vector<int> &first) {
  const int n = zorvan.nprocs, size = record_size();
  std::vector<std::vector<double>> bucket(static_cast<std::size_t>(n));
  for (int i = 0; i < mesh->n_nodes; i++)
    if (const int k = sums.slot[i]; k >= sums.owned && sums.node[k].W > 0)
      pack_statistics(i, sums.node[k], bucket[owner_of(first, mesh_position_of_node(mesh, i))]);
  std::vector<int> send_count(n), send_at(n + 1, 0), receive_count(n), receive_at(n + 1, 0);
  std::vector<double> send;
  for (int r = 0; r < n; r++) {
    send_count[r] = static_cast<int>(bucket[r].size());
    send_at[r + 1] = send_at[r] + send_count[r];
    send.insert(send.end(), bucket[r].begin(), bucket[r].end());
  }
  VEXA_PETSC(MPI_Alltoall(send_count.data(), 1, MPI_INT, receive_count.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  for (int r = 0; r < n; r++)
    receive_at[r + 1] = receive_at[r] + receive_count[r];
  std::vector<double> received(static_cast<std::size_t>(receive_at[n]));
  VEXA_PETSC(MPI_Alltoallv(send.data(), send_count.data(), send_at.data(), MPI_DOUBLE, received.data(),
                           receive_count.data(), receive_at.data(), MPI_DOUBLE, PETSC_COMM_WORLD));
  for (int k = 0; k + size <= receive_at[n]; k += size) {
    const double *record = received.data() + k;
    const int i = static_cast<int>(record[0]);
    if (i >= 0 && i < mesh->n_nodes && sums.slot[i] >= 0 && sums.slot[i] < sums.owned)
      merge_statistics(sums.node[sums.slot[i]], record);
  }
  return 0;
}

// A node's results as its owner sends them to every process: the
// node, its gradient and spread, with stresses the stress, its invariants
// and the uncertainty.
int results_size(void) { return 1 + 2 * vexa.dofs * vexa.dimensions + (with_stresses ? 12 : 0); }

void pack_results(int i, const node_results &r, double *to) {
  const int GD = vexa.dofs * vexa.dimensions;
  *to++ = i;
  to = std::copy(r.gradient, r.gradient + GD, to);
  to = std::copy(r.spread, r.spread + GD, to);
  if (!with_stresses)
    return;
  to = std::copy(r.stress, r.stress + 6, to);
  to = std::copy(r.principal, r.principal + 3, to);
  to[0] = r.tresca;
  to[1] = r.vonmises;
  to[2] = r.uncertainty;
}

void unpack_results(const double *record, node_results &r) {
  const int GD = vexa.dofs * vexa.dimensions;
  const double *at = record + 1;
  std::copy(at, at + GD, r.gradient);
  std::copy(at + GD, at + 2 * GD, r.spread);
  if (!with_stresses)
    return;
  at += 2 * GD;
  std::copy(at, at + 6, r.stress);
  std::copy(at + 6, at + 9, r.principal);
  r.tresca = at[9];
  r.vonmises = at[10];
  r.uncertainty = at[11];
}

// On several processes: each process finishes the nodes it owns (their
// sums complete once the borders are joined); the results of all reach
// every process, which stores them and finds the maxima in node order, as
// on one process.
int publish_owned(mesh_t *mesh, nodal_sums &sums, const material_values &uniform, progress_bar &bar) {
  std::vector<int> first(static_cast<std::size_t>(zorvan.nprocs));
  VEXA_PETSC(MPI_Allgather(&vexa.first_node, 1, MPI_INT, first.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  if (int code = join_borders(mesh, sums, first); code != 0)
    return code;
  const std::size_t size = static_cast<std::size_t>(results_size());
  std::vector<double> records(size * static_cast<std::size_t>(sums.owned));
  nodal_gradient gradient;
  for (int p = vexa.first_node; p < vexa.last_node; p++) {
    bar.tick();
    const node_statistics &st = sums.node[p - vexa.first_node];
    node_results r;
    mean_and_spread(st, gradient);
    copy_gradient(&gradient.mean, r.gradient);
    copy_gradient(&gradient.spread, r.spread);
    if (with_stresses) {
      std::copy(st.stress, st.stress + 6, r.stress);
      derive_results(r, &gradient.mean, &gradient.spread, uniform, st.average);
    }
    pack_results(mesh_node_at_position(mesh, p), r, records.data() + size * static_cast<std::size_t>(p - vexa.first_node));
  }
  // Where each node's results come among all of them, to be stored in node
  // order.
  std::vector<const double *> of_node(static_cast<std::size_t>(mesh->n_nodes), nullptr);
  std::vector<double> all;
  const int shared = share_records(records, static_cast<int>(size), [mesh, &of_node](const double *record) {
    const int i = static_cast<int>(record[0]);
    if (i < 0 || i >= mesh->n_nodes)
      return zorvan_push_error_message("the results of a node that does not exist arrived");
    of_node[i] = record;
    return 0;
  }, &all);
  if (shared != 0)
    return shared;
  displacement_max displ;
  node_results r;
  // Node order visits the records out of their order: a record a few
  // nodes ahead is asked for while this one is stored.
  constexpr int ahead = 8;
  const std::size_t record_bytes = size * sizeof(double);
  for (int i = 0; i < mesh->n_nodes; i++) {
    if (i + ahead < mesh->n_nodes && of_node[i + ahead] != nullptr)
      for (std::size_t byte = 0; byte < record_bytes; byte += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(of_node[i + ahead]) + byte);
    if (of_node[i] == nullptr)
      return zorvan_push_error_message("no process made the results of node %d", mesh->node[i].tag);
    unpack_results(of_node[i], r);
    if (with_stresses && set_node_stress(&mesh->node[i], r.stress) != 0)
      return -1;
    store_results(i, r, true, true);
    if (with_stresses)
      track_maxima(&mesh->node[i], r.vonmises, r.uncertainty, displ);
  }
  return 0;
}

int combine_rough(mesh_t *rough) {
  std::vector<double> records;
  for (int e = 0; e < rough->n_elements; e++)
    if (is_bulk(rough->element[e]) && works_element(rough, e))
      for (int k = 0; k < rough->element[e].type->nodes; k++)
        pack_rough_node(rough->element[e].node[k], records);
  return share_records(records, rough_record_size(),
                       [rough](const double *record) { return unpack_rough_node(rough, record); });
}

// Whether every process made its results: a process that failed fails
// with its message, the others with this one.
int agree_on_results(int status) {
  int failed = status != 0 ? 1 : 0;
  VEXA_PETSC(MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD));
  if (status != 0)
    return status;
  return failed != 0 ? zorvan_push_error_message("another process failed to make the stress results") : 0;
}

// Rank 0's share: the averages of the rough copies within a group, then
// each node's gradients, stresses, invariants and maxima into the result
// functions.
int publish_results(mesh_t *result, const nodal_sums &sums, const material_values &uniform, progress_bar &bar) {
  if (vexa.roughish && roughish_average() != 0)
    return -1;
  displacement_max displ;
  nodal_gradient gradient;
  for (int i = 0; i < result->n_nodes; i++) {
    // Every process makes every node's results; the first one counts them.
    if (zorvan.rank == 0)
      bar.tick();
    node_t *node = &result->node[i];
    if (vexa.rough) {
      if (publish_node(node, i, node->dphidx, nullptr, uniform, node_average{}, displ) != 0)
        return -1;
      continue;
    }
    if (finish_average(node, sums.node[i], gradient) != 0)
      return -1;
    if (publish_node(node, i, &gradient.mean, &gradient.spread, uniform, sums.node[i].average, displ) != 0)
      return -1;
  }
  return 0;
}

// The nodal solution in one array (base solutions added, on the rough
// mesh the copies of its source nodes), which the element loop reads
// without chasing every node's own storage. Every process holds it whole.
void nodal_solution(mesh_t *result, std::vector<double> &displacement) {
  const int G = vexa.dofs;
  displacement.assign(static_cast<std::size_t>(result->n_nodes) * G, 0.0);
  for (int i = 0; i < result->n_nodes; i++)
    if (const double *phi = result->node[i].phi; phi != nullptr)
      std::copy(phi, phi + G, displacement.begin() + static_cast<std::ptrdiff_t>(i) * G);
}

// Gradients at the nodes from each element, averaged over the elements of
// every node with their spread, then (with stresses) the nodal stresses,
// their invariants and the maxima. Each process works its own elements;
// on several, the owners of the nodes join the sums and finish them, and
// every process stores all the results and finds the maxima.
int recover_nodal_results(void) {
  mesh_t *mesh = vexa.mesh;
  mesh_t *result = vexa.rough ? vexa.mesh_rough : mesh;
  if (mesh == nullptr || result == nullptr || vexa.dofs > 3 || vexa.dimensions > 3 || vexa.dimensions < 1 ||
      vexa.gradient.empty() || vexa.gradient[0].empty())
    return zorvan_push_error_message("nodal gradients need a problem with a mesh and gradient functions");
  // Node indexes travel as doubles, whole records in one message.
  if (static_cast<long long>(result->n_nodes) * std::max(record_size(), rough_record_size()) > INT_MAX)
    return zorvan_push_error_message("the mesh has too many nodes for the stress recovery");

  progress_bar bar;
  const long elements = result->n_elements;
  bar.start(result->n_nodes + (vexa.gradient_evaluation == 0 ? 2 : 1) * elements);

  if (vexa.gradient[0][0]->data_value == nullptr && give_result_storage(result) != 0)
    return -1;

  if (vexa.rough && rough_node_solutions(result) != 0)
    return -1;

  material_values uniform;
  if (with_stresses && uniform_values(uniform) != 0)
    return -1;
  const bool with_properties = with_stresses && (!uniform_properties || alpha_varies());

  nodal_sums sums;
  if (!vexa.rough && start_averages(result, sums) != 0)
    return -1;
  std::vector<double> displacement;
  nodal_solution(result, displacement);
  const auto work = [&](element_t *element) {
    material_values m = uniform;
    const mesh_transient_caches caches(element);
    element_scratch scratch;
    if (element_gradients(element, displacement, m, with_properties, scratch) != 0)
      return -1;
    if (!vexa.rough && add_to_averages(element, scratch, uniform, with_properties, sums) != 0)
      return -1;
    return 0;
  };
  {
    vexa_shared_loop loop;
    for (int e = 0; e < result->n_elements; e++) {
      // Nothing of PETSc is held here: a caught signal ends the run at
      // once (on several processes through the agreement, from the
      // teardown).
      zorvan_check_signal();
      element_t *element = &result->element[e];
      if (e + 1 < result->n_elements && !vexa.rough)
        prefetch_statistics(result->element[e + 1], e + 2 < result->n_elements ? &result->element[e + 2] : nullptr,
                            sums);
      if (!works_element(result, e))
        continue;
      if (vexa.gradient_evaluation == 0)
        bar.tick();
      bar.tick();
      if (!is_bulk(*element))
        continue;
      loop.working(e);
      if (loop.failed(e, work(element))) {
        if (zorvan.nprocs == 1)
          return -1;
        break;
      }
    }
    bool go_on = true;
    if (zorvan.nprocs > 1)
      if (int code = vexa_after_shared_element_loop(loop, result, work, &go_on); code != 0 || !go_on)
        return code != 0 ? code : -1;
  }

  // Every process makes the results; what fails on one from here on
  // reaches the others through agree_on_results.
  int published = 0;
  if (zorvan.nprocs > 1 && !vexa.rough) {
    published = publish_owned(result, sums, uniform, bar);
  } else {
    if (zorvan.nprocs > 1)
      published = combine_rough(result);
    if (published == 0)
      published = publish_results(result, sums, uniform, bar);
  }
  if (zorvan.nprocs == 1 && published != 0)
    return published;
  if (zorvan.nprocs > 1)
    if (int code = agree_on_results(published); code != 0)
      return code;
  bar.finish();
  return 0;
}

}  // namespace

int vexa_break_compute_stresses(void) {
  if (vexa.sigma == nullptr)
    return zorvan_push_error_message("stresses need a mechanical problem with a mesh");
  with_stresses = true;
  return recover_nodal_results();
}

int vexa_compute_gradients(void) {
  with_stresses = false;
  const int result = recover_nodal_results();
  with_stresses = true;
  return result;
}

vexa_nodal_field_t vexa_result_field(const function_t *function) {
  vexa_nodal_field_t field;
  if (function == nullptr || function->mesh == nullptr || function->data_value == nullptr ||
      function->data_size < function->mesh->n_nodes)
    return field;
  field.mesh = function->mesh;
  field.value = function->data_value;
  return field;
}

vexa_nodal_field_t vexa_out_of_plane_stress_field(std::vector<double> &storage) {
  vexa_nodal_field_t field;
  mesh_t *mesh = vexa.rough ? vexa.mesh_rough : vexa.mesh;
  if (mesh == nullptr || vexa_result_field(vexa.sigmax).mesh != mesh)
    return field;
  storage.assign(static_cast<std::size_t>(mesh->n_nodes), 0.0);
  for (int i = 0; i < mesh->n_nodes; i++)
    if (const double *s = mesh->node[i].stress; s != nullptr)
      storage[i] = s[2];
  field.mesh = mesh;
  field.value = storage.data();
  return field;
}
