// The order of the unknowns in the equations: reverse Cuthill-McKee over
// the node adjacency. A mesh generator numbers vertices first and edge and
// face nodes after them, so the nodes of one element lie far apart in the
// matrix; banded, the products that build the multigrid hierarchy and the
// smoothers touch memory in order (a fifth faster on a tet10 cantilever),
// and contiguous row ranges become compact pieces of the body for parallel
// runs. Only the equations change: nodes, files and printed values keep
// the mesh's own order.
#include "vexa.h"

#include <vector>

using owned_is = petsc_owned<IS, ISDestroy>;

int vexa_order_equations(mesh_t *mesh) {
  const int n = mesh->n_nodes;
  if (!mesh->position_of_node.empty() || n < 2 ||
      mesh->node_neighbour_start.size() != static_cast<std::size_t>(n) + 1)
    return 0;
  // The adjacency as a pattern PETSc orders; every process computes the
  // same permutation from the same mesh.
  std::vector<PetscInt> row_start(mesh->node_neighbour_start.begin(), mesh->node_neighbour_start.end());
  std::vector<PetscInt> column(mesh->node_neighbours.begin(), mesh->node_neighbours.end());
  std::vector<PetscScalar> value(column.size(), 1.0);
  owned_mat graph;
  VEXA_PETSC(MatCreateSeqAIJWithArrays(PETSC_COMM_SELF, n, n, row_start.data(), column.data(), value.data(),
                                       graph.out()));
  owned_is rows, columns;
  VEXA_PETSC(MatGetOrdering(graph.get(), MATORDERINGRCM, rows.out(), columns.out()));
  const PetscInt *old_of_new = nullptr;
  VEXA_PETSC(ISGetIndices(rows.get(), &old_of_new));
  std::vector<int> node_at_position(old_of_new, old_of_new + n);
  VEXA_PETSC(ISRestoreIndices(rows.get(), &old_of_new));
  return mesh_set_equation_order(mesh, node_at_position);
}
