// The order of the unknowns in the equations: reverse Cuthill-McKee over
// the node adjacency. A mesh generator numbers vertices first and edge and
// face nodes after them, so the nodes of one element lie far apart in the
// matrix; banded, the products that build the multigrid hierarchy and the
// smoothers touch memory in order (a fifth faster on a tet10 cantilever),
// and contiguous row ranges become compact pieces of the body for parallel
// runs. Only the equations change: nodes, files and printed values keep
// the mesh's own order.
#include "petsc_helpers.h"
#include "vexa.h"

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>


namespace {

// One of the mesh's int lists as PETSc's indexes: the list itself when the
// two are one type, else a copy.
class petsc_indexes {
 public:
  explicit petsc_indexes(std::vector<int> &list) {
    if constexpr (std::is_same_v<PetscInt, int>) {
      at_ = list.data();
    } else {
      copy_.assign(list.begin(), list.end());
      at_ = copy_.data();
    }
  }
  PetscInt *get() const { return at_; }

 private:
  std::vector<PetscInt> copy_;
  PetscInt *at_ = nullptr;
};

// The node at each position of the order. Every process computes the same
// permutation from the same mesh. The adjacency is handed to PETSc as a
// pattern whose values it never reads: zero pages fresh from calloc, which
// stay untouched.
int rcm_order(mesh_t *mesh, std::vector<int> &node_at_position) {
  const int n = mesh->n_nodes;
  const petsc_indexes row_start(mesh->node_neighbour_start), column(mesh->node_neighbours);
  const std::size_t entries = mesh->node_neighbours.size();
  const std::unique_ptr<PetscScalar, decltype(&std::free)> value(
      static_cast<PetscScalar *>(std::calloc(entries > 0 ? entries : 1, sizeof(PetscScalar))), &std::free);
  if (value == nullptr)
    return zorvan_push_error_message("cannot allocate the node graph of mesh '%s'", zorvan_mesh_label(mesh));
  owned_mat graph;
  VEXA_PETSC(MatCreateSeqAIJWithArrays(PETSC_COMM_SELF, n, n, row_start.get(), column.get(), value.get(),
                                       graph.out()));
  owned_is rows, columns;
  VEXA_PETSC(MatGetOrdering(graph.get(), MATORDERINGRCM, rows.out(), columns.out()));
  const PetscInt *old_of_new = nullptr;
  VEXA_PETSC(ISGetIndices(rows.get(), &old_of_new));
  node_at_position.assign(old_of_new, old_of_new + n);
  VEXA_PETSC(ISRestoreIndices(rows.get(), &old_of_new));
  return 0;
}

}  // namespace

int vexa_order_equations(mesh_t *mesh) {
  const int n = mesh->n_nodes;
  if (!mesh->position_of_node.empty() || n < 2 ||
      mesh->node_neighbour_start.size() != static_cast<std::size_t>(n) + 1)
    return 0;
  // The graph, which reads the lists in place, is gone before they are
  // sorted anew.
  std::vector<int> node_at_position;
  if (int code = rcm_order(mesh, node_at_position); code != 0)
    return code;
  return mesh_set_equation_order(mesh, node_at_position);
}
