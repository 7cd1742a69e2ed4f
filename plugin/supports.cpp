// Rigid-body modes of the elastic problem and the check that the essential
// conditions fix all of them: a body left free to translate or rotate has a
// singular stiffness, and a solver would print displacements of round-off
// size divided by zero.
#include "petsc_helpers.h"
#include "vexa.h"

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int max_modes = 6;

// The unknown an axisymmetric body can translate along: its axis.
int axial_unknown(void) { return vexa.symmetry_axis == 1 ? 0 : 1; }

const char *mode_name(int k) {
  if (vexa.problem_kind == kind_axisymmetric)
    return axial_unknown() == 0 ? "translation along x" : "translation along y";
  static const char *const three[] = {"translation along x", "translation along y", "translation along z",
                                      "rotation about x",    "rotation about y",    "rotation about z"};
  static const char *const two[] = {"translation along x", "translation along y", "rotation about z"};
  return vexa.dofs == 3 ? three[k] : two[k];
}

void node_and_unknown(PetscInt row, int *node, int *g) {
  mesh_node_and_unknown_of_row(vexa.mesh, row, vexa.dofs, node, g);
}

// Adds w wᵀ to the Gram matrix, w being how much each mode moves the
// constrained combination sum of c[j] u[rows[j]].
void add_constraint(gsl_matrix *gram, int modes, const vexa_rigid_frame_t &frame, const PetscInt *rows,
                    const double *c, int n) {
  double w[max_modes] = {0, 0, 0, 0, 0, 0};
  for (int j = 0; j < n; j++) {
    int node = 0, g = 0;
    node_and_unknown(rows[j], &node, &g);
    for (int k = 0; k < modes; k++)
      w[k] += c[j] * vexa_rigid_mode_value(k, vexa.mesh->node[node].x, g, frame);
  }
  for (int a = 0; a < modes; a++)
    for (int b = 0; b < modes; b++)
      *gsl_matrix_ptr(gram, a, b) += w[a] * w[b];
}

// The names of the free motions: for each vector of the free space, the
// mode it moves most that is not named yet.
std::string free_motion_names(const gsl_matrix *vectors, const std::vector<int> &free, int modes) {
  std::vector<bool> named(modes, false);
  std::string names;
  for (int column : free) {
    std::vector<int> order(modes);
    for (int k = 0; k < modes; k++)
      order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return std::fabs(gsl_matrix_get(vectors, a, column)) > std::fabs(gsl_matrix_get(vectors, b, column));
    });
    for (int k : order)
      if (!named[k]) {
        named[k] = true;
        if (!names.empty())
          names += ", ";
        names += mode_name(k);
        break;
      }
  }
  return names;
}

}  // namespace

vexa_rigid_frame_t vexa_rigid_frame(const mesh_t *mesh) {
  vexa_rigid_frame_t frame;
  if (mesh->n_nodes == 0)
    return frame;
  double low[3], high[3];
  for (int m = 0; m < 3; m++)
    low[m] = high[m] = mesh->node[0].x[m];
  for (int i = 1; i < mesh->n_nodes; i++)
    for (int m = 0; m < 3; m++) {
      low[m] = std::min(low[m], mesh->node[i].x[m]);
      high[m] = std::max(high[m], mesh->node[i].x[m]);
    }
  double size = 0;
  for (int m = 0; m < 3; m++) {
    frame.centre[m] = 0.5 * (low[m] + high[m]);
    size = std::max(size, high[m] - low[m]);
  }
  frame.size = size > 0 ? size : 1;
  return frame;
}

int vexa_rigid_mode_count(void) {
  if (vexa.problem_kind == kind_axisymmetric)
    return 1;
  return vexa.dofs == 3 ? 6 : 3;
}

double vexa_rigid_mode_value(int k, const double *x, int g, const vexa_rigid_frame_t &f) {
  if (vexa.problem_kind == kind_axisymmetric)
    return g == axial_unknown() ? 1 : 0;
  const int translations = vexa.dofs;
  if (k < translations)
    return g == k ? 1 : 0;
  const double d[3] = {(x[0] - f.centre[0]) / f.size, (x[1] - f.centre[1]) / f.size, (x[2] - f.centre[2]) / f.size};
  // The displacement of a unit rotation about axis a is e_a × d.
  const int axis = vexa.dofs == 3 ? k - 3 : 2;
  const int next = (axis + 1) % 3, after = (axis + 2) % 3;
  if (g == next)
    return -d[after];
  if (g == after)
    return d[next];
  return 0;
}

int vexa_check_supports(void) {
  const int modes = vexa_rigid_mode_count();
  const vexa_rigid_frame_t frame = vexa_rigid_frame(vexa.mesh);
  gsl_matrix *gram = gsl_matrix_calloc(modes, modes);
  gsl_matrix *vectors = gsl_matrix_alloc(modes, modes);
  gsl_vector *values = gsl_vector_alloc(modes);
  gsl_eigen_symmv_workspace *workspace = gsl_eigen_symmv_alloc(modes);
  const auto release = [&]() {
    gsl_eigen_symmv_free(workspace);
    gsl_vector_free(values);
    gsl_matrix_free(vectors);
    gsl_matrix_free(gram);
  };

  for (int r = 0; r < vexa.n_dirichlet_rows; r++) {
    const double one = 1;
    add_constraint(gram, modes, frame, &vexa.dirichlet_indexes[r], &one, 1);
  }
  for (const vexa_constraint_t &c : vexa.constraints)
    add_constraint(gram, modes, frame, c.row, c.coefficient, c.n);
  if (zorvan.nprocs > 1 &&
      MPI_Allreduce(MPI_IN_PLACE, gram->data, modes * modes, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD) != MPI_SUCCESS) {
    release();
    return zorvan_push_error_message("cannot add up the supports of the processes");
  }

  gsl_eigen_symmv(gram, values, vectors, workspace);
  double largest = 0;
  for (int k = 0; k < modes; k++)
    largest = std::max(largest, gsl_vector_get(values, k));
  // A mode the supports hold gives an eigenvalue of the order of the
  // number of constrained unknowns; a free one gives round-off.
  std::vector<int> free;
  for (int k = 0; k < modes; k++)
    if (gsl_vector_get(values, k) <= 1e-10 * largest || largest == 0)
      free.push_back(k);
  std::string names = free.empty() ? "" : free_motion_names(vectors, free, modes);
  release();
  if (free.empty())
    return 0;
  return zorvan_push_error_message("the boundary conditions leave the body free to move (%s): fix %s with "
                                   "essential conditions on groups of boundary elements",
                                   names.c_str(), free.size() == 1 ? "it" : "them");
}
