// Element matrices added straight into the laid pattern must give the
// matrix that the generic insertion gives, under both numberings, in the
// nodes' own equation order and in another, with the laid pattern and with
// one that constraints grew; an element whose coupling the pattern lacks
// adds nothing.
#include "plugin_test_support.h"

#include <cmath>

namespace {

// Assembles the element matrices of a small two-tetrahedron mesh twice, through MatSetValues into
// a reference and through the vexa_direct calls into a laid pattern, and requires the two results
// to be equal to the last bit. The mesh helper must run first, since it fills the global vexa with
// the mesh, the unknowns per node and the global size that both matrix builders read. Element
// matrices are passed as a list indexed by element number. A second test feeds in an element that
// does not fit the pattern and checks that the matrix stays zero.
class PluginDirectAssembly : public PluginTest {};

// Two tetrahedra sharing the face 1-2-3: nodes 0 and 4 are not neighbours.
mesh_t *two_tetrahedra(memory_mesh &mesh, int ordering, int dofs, const std::vector<int> &order = {}) {
  const int n0 = mesh.node(0, 0, 0), n1 = mesh.node(1, 0, 0), n2 = mesh.node(0, 1, 0), n3 = mesh.node(0, 0, 1);
  const int n4 = mesh.node(1, 1, 1);
  mesh.element(ELEMENT_TYPE_TETRAHEDRON4, {n0, n1, n2, n3}, "bulk");
  // Listing n2 before n1 keeps the determinant of the edge vectors positive (2); with n1 first it
  // would be -2, an inverted element.
  mesh.element(ELEMENT_TYPE_TETRAHEDRON4, {n4, n2, n1, n3}, "bulk");
  mesh_t *m = mesh.build();
  m->ordering = ordering;
  vexa.mesh = m;
  vexa.dofs = dofs;
  vexa.n_nodes = m->n_nodes;
  vexa.global_size = m->n_nodes * dofs;
  if (!order.empty()) {
    // The order is set before the node indexes are computed, and the elements' l comes last.
    EXPECT_EQ(mesh_set_equation_order(m, order), 0);
  }
  EXPECT_EQ(mesh_node_indexes(m, dofs), 0);
  for (int e = 0; e < m->n_elements; e++)
    EXPECT_EQ(mesh_compute_l(m, &m->element[e]), 0);
  return m;
}

// A full element matrix with distinct entries, different per element.
struct element_matrix {
  gsl_matrix *m;
  element_matrix(int size, int seed) : m(gsl_matrix_alloc(size, size)) {
    // Every entry is a multiple of 1/8 and at most 31.375, so sums are exact in binary and the
    // tests can demand a difference of 0.0. The terms in a and b differ, so a transposed insertion
    // shows: (1,2) adds 1.25 to the base, (2,1) adds 1.5.
    for (int a = 0; a < size; a++)
      for (int b = 0; b < size; b++)
        gsl_matrix_set(m, a, b, 1 + seed + 0.5 * a + 0.25 * b + 0.125 * a * b);
  }
  ~element_matrix() { gsl_matrix_free(m); }
};

// The reference: the element matrices inserted one by one.
int generic(owned_mat &reference, const mesh_t *m, const std::vector<element_matrix *> &matrices) {
  // Each row gets room for global_size entries, so no insertion can run out of preallocated space.
  VEXA_PETSC(MatCreateSeqAIJ(PETSC_COMM_SELF, vexa.global_size, vexa.global_size, vexa.global_size, nullptr,
                             reference.out()));
  for (int e = 0; e < m->n_elements; e++) {
    const int size = m->element[e].type->nodes * vexa.dofs;
    // ADD_VALUES sums the contributions of both elements at the shared face nodes.
    VEXA_PETSC(MatSetValues(reference.get(), size, m->element[e].l, size, m->element[e].l, matrices[e]->m->data,
                            ADD_VALUES));
  }
  VEXA_PETSC(MatAssemblyBegin(reference.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(reference.get(), MAT_FINAL_ASSEMBLY));
  return 0;
}

int laid_matrix(owned_mat &matrix) {
  VEXA_PETSC(MatCreate(PETSC_COMM_WORLD, matrix.out()));
  VEXA_PETSC(MatSetSizes(matrix.get(), vexa.global_size, vexa.global_size, vexa.global_size, vexa.global_size));
  VEXA_PETSC(MatSetType(matrix.get(), MATSEQAIJ));
  bool laid = false;
  // A call that succeeds without laying a pattern also counts as failure here.
  if (vexa_direct_lay_pattern(matrix.get(), &laid) != 0 || !laid)
    return -1;
  VEXA_PETSC(MatSetOption(matrix.get(), MAT_KEEP_NONZERO_PATTERN, PETSC_TRUE));
  return 0;
}

bool add_all(Mat matrix, const mesh_t *m, const std::vector<element_matrix *> &matrices, bool expect_by_node) {
  vexa_direct_t direct;
  if (vexa_direct_begin(&direct, matrix) != 0 || direct.matrix == nullptr)
    return false;
  bool added = direct.by_node == expect_by_node;
  // The add stands to the left of &&, so later elements are still added after one has failed.
  for (int e = 0; e < m->n_elements; e++)
    added = vexa_direct_add(&direct, &m->element[e], matrices[e]->m) && added;
  // The end call comes first for the same reason: it runs even when an add failed.
  return vexa_direct_end(&direct) == 0 && added;
}

TEST_F(PluginDirectAssembly, MatchesTheGenericInsertionUnderBothNumberings) {
  const std::vector<int> own_order, shuffled = {3, 0, 4, 1, 2};
  for (int ordering : {ordering_node, ordering_unknown})
    for (int dofs : {1, 3})
      for (const std::vector<int> *order : {&own_order, &shuffled}) {
        SCOPED_TRACE("ordering " + std::to_string(ordering) + ", " + std::to_string(dofs) + " unknowns" +
                     (order->empty() ? "" : ", shuffled equations"));
        reset();
        ASSERT_EQ(zorvan_mesh_init_before_parser(), 0) << errors();
        ASSERT_EQ(vexa_define_special_variables(), 0) << errors();
        memory_mesh mesh(3);
        mesh_t *m = two_tetrahedra(mesh, ordering, dofs, *order);
        element_matrix first(4 * dofs, 0), second(4 * dofs, 7);
        const std::vector<element_matrix *> matrices = {&first, &second};
        owned_mat reference, K;
        ASSERT_EQ(generic(reference, m, matrices), 0);
        ASSERT_EQ(laid_matrix(K), 0);

        // The laid pattern: places from the neighbour lists.
        ASSERT_TRUE(add_all(K.get(), m, matrices, true));
        EXPECT_EQ(difference(K.get(), reference.get()), 0.0);

        // A constraint links the two far nodes: rows grow, places are searched.
        const PetscInt far[2] = {m->node[0].index_dof[0], m->node[4].index_dof[0]};
        // Zeros create the missing entries between the two nodes without changing any value.
        const double link[4] = {0, 0, 0, 0};
        MatSetOption(K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE);
        ASSERT_EQ(MatSetValues(K.get(), 2, far, 2, far, link, ADD_VALUES), 0);
        MatAssemblyBegin(K.get(), MAT_FINAL_ASSEMBLY);
        MatAssemblyEnd(K.get(), MAT_FINAL_ASSEMBLY);
        // Clears the first round's sums but keeps the grown pattern; otherwise the second round
        // would give twice the reference.
        MatZeroEntries(K.get());
        ASSERT_TRUE(add_all(K.get(), m, matrices, false));
        EXPECT_EQ(difference(K.get(), reference.get()), 0.0);
      }
}

TEST_F(PluginDirectAssembly, AnElementOutsideThePatternAddsNothing) {
  memory_mesh mesh(3);
  mesh_t *m = two_tetrahedra(mesh, ordering_node, 3);
  owned_mat K;
  ASSERT_EQ(laid_matrix(K), 0);
  // A made-up element coupling nodes 0 and 4, which share no element.
  element_t outsider = m->element[0];
  // Only the pair 0 and 4 is uncoupled; the other pairs do share an element, so a zero norm also
  // rules out a partial add.
  node_t *nodes[4] = {&m->node[0], &m->node[1], &m->node[2], &m->node[4]};
  outsider.node = nodes;
  int l[12];
  for (int j = 0; j < 4; j++)
    for (int g = 0; g < 3; g++)
      l[3 * j + g] = nodes[j]->index_dof[g];
  outsider.l = l;
  element_matrix values(12, 1);
  for (bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "searched places" : "places from the neighbour lists");
    if (grown) {
      const PetscInt first_two[2] = {0, 1};
      const double link[4] = {0, 0, 0, 0};
      MatSetOption(K.get(), MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE);
      ASSERT_EQ(MatSetValues(K.get(), 2, first_two, 2, first_two, link, ADD_VALUES), 0);
      MatAssemblyBegin(K.get(), MAT_FINAL_ASSEMBLY);
      MatAssemblyEnd(K.get(), MAT_FINAL_ASSEMBLY);
    }
    vexa_direct_t direct;
    ASSERT_EQ(vexa_direct_begin(&direct, K.get()), 0);
    ASSERT_NE(direct.matrix, nullptr);
    EXPECT_FALSE(vexa_direct_add(&direct, &outsider, values.m));
    ASSERT_EQ(vexa_direct_end(&direct), 0);
    // Starts at -1 so that a MatNorm that sets nothing cannot pass as zero.
    PetscReal norm = -1;
    MatNorm(K.get(), NORM_FROBENIUS, &norm);
    EXPECT_EQ(norm, 0.0);
  }
  outsider.node = nullptr;
  outsider.l = nullptr;
}

}  // namespace
