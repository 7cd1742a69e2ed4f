// Element matrices straight into a scalar sparse matrix. Its pattern is
// laid down once from the mesh's node neighbour lists, so every entry an
// element adds already has its place; each build then walks the rows it
// touches and adds in place, which is several times faster than inserting
// value by value through the generic interface. On several processes the
// same holds for this process's rows, split between the diagonal part
// (the columns it owns) and the off-diagonal one; the rows of an element's
// nodes that another process owns go through the generic insertion, which
// sends them to their owner.
#include "petsc_helpers.h"
#include "vexa.h"


#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool is_sequential_scalar(Mat matrix) {
  if (zorvan.nprocs != 1)
    return false;
  PetscBool same = PETSC_FALSE;
  return PetscObjectTypeCompare(reinterpret_cast<PetscObject>(matrix), MATSEQAIJ, &same) == 0 && same;
}

// A matrix of several processes whose rows come a node at a time (every
// unknown of a node in one process's rows).
bool is_distributed_scalar(Mat matrix) {
  if (zorvan.nprocs == 1 || vexa.mesh->ordering == ordering_unknown)
    return false;
  if (vexa.first_row % vexa.dofs != 0 || vexa.size_local % vexa.dofs != 0)
    return false;
  PetscBool same = PETSC_FALSE;
  return PetscObjectTypeCompare(reinterpret_cast<PetscObject>(matrix), MATMPIAIJ, &same) == 0 && same;
}

// The columns of a node's rows in node-major numbering: every unknown of
// each neighbour, in the neighbours' order.
PetscInt *node_columns(const mesh_t *mesh, int node, int dofs, PetscInt *out) {
  const int *neighbour = mesh->node_neighbours.data() + mesh->node_neighbour_start[node];
  const int count = mesh_node_neighbour_count(mesh, node);
  for (int k = 0; k < count; k++)
    for (int h = 0; h < dofs; h++)
      *out++ = mesh_dof_number(mesh, neighbour[k], h, dofs);
  return out;
}

// The values and column indices of a sequential matrix just preallocated
// for the given number of entries, before anything touches them.
int ask_for_large_pages(Mat matrix, const PetscScalar *values, PetscInt entries) {
  vexa_advise_large_pages(values, values + entries);
  vexa_pattern_view_t pattern;
  bool available = false;
  if (int result = pattern.open(matrix, PETSC_FALSE, &available); result != 0)
    return result;
  if (available)
    vexa_advise_large_pages(pattern.column, pattern.column + entries);
  return 0;
}

// The columns of one part of a matrix on several processes just
// preallocated with the given number of entries, handed to it as its
// column indices: written into the part's own value storage, which holds
// nothing yet and is zeroed once they are copied out of it (as on one
// process). `columns_of` writes a row's columns and returns the end.
template <typename Columns>
int lay_part(Mat part, PetscInt entries, PetscInt rows, Columns columns_of) {
  PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqAIJGetArrayWrite(part, &values));
  if (int result = ask_for_large_pages(part, values, entries); result != 0)
    return result;
  auto *const columns = reinterpret_cast<PetscInt *>(values);
  PetscInt *out = columns;
  for (PetscInt r = 0; r < rows; r++)
    out = columns_of(r, out);
  VEXA_PETSC(MatSeqAIJSetColumnIndices(part, columns));
  std::fill(values, values + entries, 0.0);
  VEXA_PETSC(MatSeqAIJRestoreArrayWrite(part, &values));
  return 0;
}

// This process's rows of a matrix on several processes, laid straight into
// PETSc's diagonal part (the columns of this process's nodes, numbered from
// its first row) and off-diagonal part (the others, by their global numbers,
// which the assembly compacts). Each node's neighbours are sorted by
// position, so its own ones are one stretch between the others' two.
int lay_distributed_pattern(Mat matrix) {
  const mesh_t *mesh = vexa.mesh;
  const int dofs = vexa.dofs;
  const PetscInt rows = vexa.size_local;
  const int first_node = vexa.first_row / dofs, end_node = first_node + static_cast<int>(rows / dofs);
  const int nodes = end_node - first_node;
  // Per node of this process: where its own neighbours start and end in
  // its list.
  std::vector<int> own_begin(static_cast<std::size_t>(nodes)), own_end(static_cast<std::size_t>(nodes));
  std::vector<PetscInt> own(static_cast<std::size_t>(rows)), other(static_cast<std::size_t>(rows));
  PetscInt own_entries = 0, other_entries = 0;
  const auto before = [mesh](int node, int p) { return mesh_position_of_node(mesh, node) < p; };
  for (int p = 0; p < nodes; p++) {
    const int node = mesh_node_at_position(mesh, first_node + p);
    const int *begin = mesh->node_neighbours.data() + mesh->node_neighbour_start[node];
    const int *end = begin + mesh_node_neighbour_count(mesh, node);
    own_begin[p] = static_cast<int>(std::lower_bound(begin, end, first_node, before) - begin);
    own_end[p] = static_cast<int>(std::lower_bound(begin + own_begin[p], end, end_node, before) - begin);
    for (int g = 0; g < dofs; g++) {
      own[p * dofs + g] = dofs * (own_end[p] - own_begin[p]);
      other[p * dofs + g] = dofs * static_cast<PetscInt>(end - begin) - own[p * dofs + g];
    }
    own_entries += dofs * own[p * dofs];
    other_entries += dofs * other[p * dofs];
  }
  VEXA_PETSC(MatMPIAIJSetPreallocation(matrix, 0, own.data(), 0, other.data()));
  Mat diagonal = nullptr, off_diagonal = nullptr;
  VEXA_PETSC(MatMPIAIJGetSeqAIJ(matrix, &diagonal, &off_diagonal, nullptr));
  // The columns of one part for the node of row r: every unknown of the
  // neighbours in [from, to) of its list, numbered from `base` on; a node's
  // rows follow one another and have the same columns.
  const auto part_columns = [&](bool own_part) {
    return [&, own_part](PetscInt r, PetscInt *out) {
      const int p = static_cast<int>(r / dofs);
      const PetscInt length = own_part ? own[r] : other[r];
      if (r % dofs > 0)
        return std::copy(out - length, out, out);
      const int node = mesh_node_at_position(mesh, first_node + p);
      const int *list = mesh->node_neighbours.data() + mesh->node_neighbour_start[node];
      const int count = mesh_node_neighbour_count(mesh, node);
      const PetscInt base = own_part ? static_cast<PetscInt>(first_node) * dofs : 0;
      const auto write = [&](int from, int to) {
        for (int k = from; k < to; k++)
          for (int h = 0; h < dofs; h++)
            *out++ = mesh_dof_number(mesh, list[k], h, dofs) - base;
      };
      if (own_part) {
        write(own_begin[p], own_end[p]);
      } else {
        write(0, own_begin[p]);
        write(own_end[p], count);
      }
      return out;
    };
  };
  if (int result = lay_part(diagonal, own_entries, rows, part_columns(true)); result != 0)
    return result;
  if (int result = lay_part(off_diagonal, other_entries, rows, part_columns(false)); result != 0)
    return result;
  VEXA_PETSC(MatAssemblyBegin(matrix, MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(matrix, MAT_FINAL_ASSEMBLY));
  // Rows sent to their owner may bring couplings beyond the mesh's (a
  // boundary element off every bulk one): they extend the pattern rather
  // than fail.
  VEXA_PETSC(MatSetOption(matrix, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  return 0;
}

}  // namespace

vexa_sorted_unknowns_t::vexa_sorted_unknowns_t(int size, const int *unknowns) : n(size) {
  for (int k = 0; k < n; k++)
    order[k] = k;
  std::sort(order, order + n, [unknowns](int a, int b) { return unknowns[a] < unknowns[b]; });
  for (int k = 0; k < n; k++)
    l[k] = unknowns[order[k]];
}

const double *vexa_sorted_unknowns_t::permute(const gsl_matrix *m) {
  for (int a = 0; a < n; a++) {
    const double *row = m->data + static_cast<std::size_t>(order[a]) * m->tda;
    double *out = values + a * n;
    for (int b = 0; b < n; b++)
      out[b] = row[order[b]];
  }
  return values;
}

int vexa_direct_lay_pattern(Mat matrix, bool *laid) {
  *laid = false;
  const bool sequential = is_sequential_scalar(matrix);
  if (!sequential && !is_distributed_scalar(matrix))
    return 0;
  const mesh_t *mesh = vexa.mesh;
  const int dofs = vexa.dofs, n = mesh->n_nodes;
  if (mesh->node_neighbour_start.size() != static_cast<std::size_t>(n) + 1)
    return 0;
  if (!sequential) {
    if (int result = lay_distributed_pattern(matrix); result != 0)
      return result;
    *laid = true;
    return 0;
  }

  // Row r of unknown g of node i couples with every unknown of i's
  // neighbours: exact lengths, then every row's columns in one array, row
  // after row, in increasing order (the neighbour lists are sorted, so they
  // come out sorted), handed to the matrix as its column indices.
  const PetscInt rows = vexa.global_size;
  std::vector<PetscInt> length(static_cast<std::size_t>(rows), 0);
  for (PetscInt r = 0; r < rows; r++) {
    int node = 0, g = 0;
    mesh_node_and_unknown_of_row(mesh, r, dofs, &node, &g);
    length[r] = dofs * mesh_node_neighbour_count(mesh, node);
  }
  VEXA_PETSC(MatSeqAIJSetPreallocation(matrix, 0, length.data()));
  // That array is the matrix's own value storage, which holds nothing yet
  // and is zeroed once the indices are copied out of it: a separate array
  // would be as large, its pages touched only to be copied and freed.
  PetscScalar *values = nullptr;
  VEXA_PETSC(MatSeqAIJGetArrayWrite(matrix, &values));
  PetscInt entries = 0;
  for (PetscInt row_length : length)
    entries += row_length;
  if (int result = ask_for_large_pages(matrix, values, entries); result != 0)
    return result;
  static_assert(sizeof(PetscInt) <= sizeof(PetscScalar));
  auto *const columns = reinterpret_cast<PetscInt *>(values);
  const bool node_major = mesh->ordering != ordering_unknown;
  PetscInt *out = columns;
  for (PetscInt r = 0; r < rows; r++) {
    int node = 0, g = 0;
    mesh_node_and_unknown_of_row(mesh, r, dofs, &node, &g);
    // A node's rows follow one another and have the same columns.
    if (node_major && g > 0) {
      out = std::copy(out - length[r], out, out);
      continue;
    }
    const int *neighbour = mesh->node_neighbours.data() + mesh->node_neighbour_start[node];
    const int count = mesh_node_neighbour_count(mesh, node);
    if (node_major) {
      out = node_columns(mesh, node, dofs, out);
    } else {
      for (int h = 0; h < dofs; h++)
        for (int k = 0; k < count; k++)
          *out++ = mesh_dof_number(mesh, neighbour[k], h, dofs);
    }
  }
  VEXA_PETSC(MatSeqAIJSetColumnIndices(matrix, columns));
  VEXA_PETSC(MatSeqAIJRestoreArrayWrite(matrix, &values));
  VEXA_PETSC(MatAssemblyBegin(matrix, MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(matrix, MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatZeroEntries(matrix));
  *laid = true;
  return 0;
}

namespace {

// Whether every row still has exactly the pattern laid from the mesh: a
// pattern only grows (zeroing keeps it), so equal lengths mean equal rows.
bool pattern_is_the_laid_one(const vexa_direct_t *direct) {
  const mesh_t *mesh = vexa.mesh;
  const int dofs = vexa.dofs, n = mesh->n_nodes;
  if (mesh->node_neighbour_start.size() != static_cast<std::size_t>(n) + 1 ||
      direct->rows != static_cast<PetscInt>(n) * dofs)
    return false;
  for (int i = 0; i < n; i++)
    for (int g = 0; g < dofs; g++) {
      const int r = mesh_dof_number(mesh, i, g, dofs);
      if (direct->row_start[r + 1] - direct->row_start[r] != dofs * mesh_node_neighbour_count(mesh, i))
        return false;
    }
  return true;
}

// The same on several processes: each of this process's rows has the
// neighbours it owns in the diagonal part and the others in the
// off-diagonal one.
bool distributed_pattern_is_the_laid_one(const vexa_direct_t *direct, PetscInt off_rows) {
  const mesh_t *mesh = vexa.mesh;
  const int dofs = vexa.dofs, nodes = direct->last_node - direct->first_node;
  if (mesh->node_neighbour_start.size() != static_cast<std::size_t>(mesh->n_nodes) + 1 ||
      direct->rows != static_cast<PetscInt>(nodes) * dofs || off_rows != direct->rows)
    return false;
  for (int p = 0; p < nodes; p++) {
    const int node = mesh_node_at_position(mesh, direct->first_node + p);
    const int *list = mesh->node_neighbours.data() + mesh->node_neighbour_start[node];
    const int count = mesh_node_neighbour_count(mesh, node);
    int own = 0;
    for (int k = 0; k < count; k++) {
      const int position = mesh_position_of_node(mesh, list[k]);
      own += position >= direct->first_node && position < direct->last_node;
    }
    for (int g = 0; g < dofs; g++) {
      const PetscInt r = static_cast<PetscInt>(p) * dofs + g;
      if (direct->row_start[r + 1] - direct->row_start[r] != dofs * own ||
          direct->off_row_start[r + 1] - direct->off_row_start[r] != dofs * (count - own))
        return false;
    }
  }
  return true;
}

typedef int int_quad __attribute__((vector_size(16), aligned(4)));

// How many of the 4 * groups values are below the limit, four at a time.
int count_below(const int *values, int groups, int limit) {
  const int_quad bound = {limit, limit, limit, limit};
  int_quad below = {0, 0, 0, 0};
  for (int q = 0; q < groups; q++)
    below += *reinterpret_cast<const int_quad *>(values + 4 * q) < bound;  // -1 where true
  return -(below[0] + below[1] + below[2] + below[3]);
}

// With the laid pattern, the place of (unknown g of node i, unknown h of
// node j) follows from the position k of j in i's neighbour list: the row
// lists the unknowns of the neighbours node by node (node-major numbering)
// or unknown by unknown (unknown-major). The list is sorted by equation
// position, so k is the number of its entries that come before j: counted
// without branches over the list's positions, read once per node, which
// is cheaper than a merge walk whose every step is a guess of the branch
// predictor.
bool add_by_node(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke) {
  const mesh_t *mesh = vexa.mesh;
  const int n = element->type->nodes, G = vexa.dofs;
  const bool node_major = mesh->ordering != ordering_unknown;
  int node_position[MESH_MAX_NODES_PER_ELEMENT];
  for (int b = 0; b < n; b++)
    node_position[b] = mesh_position_of_node(mesh, element->node[b]->index);
  // Every position first, so that nothing is added to an element whose
  // coupling the pattern lacks. On several processes a node's neighbours
  // come in three runs: those before this process's nodes and those after
  // them in the off-diagonal part's row, its own in the diagonal part's.
  int *position = direct->place;
  bool local[MESH_MAX_NODES_PER_ELEMENT];
  direct->n_remote = 0;
  for (int a = 0; a < n; a++) {
    local[a] = !direct->distributed ||
               (node_position[a] >= direct->first_node && node_position[a] < direct->last_node);
    if (!local[a]) {
      direct->remote[direct->n_remote++] = a;
      continue;
    }
    const int i = element->node[a]->index;
    const int *list = mesh->node_neighbours.data() + mesh->node_neighbour_start[i];
    const int count = mesh_node_neighbour_count(mesh, i);
    if (count > vexa_direct_t::max_neighbours)
      return false;
    // Padded to whole groups of four with positions after every node.
    int *list_position = direct->list_position;
    const int groups = (count + 3) / 4;
    for (int p = 0; p < count; p++)
      list_position[p] = mesh_position_of_node(mesh, list[p]);
    for (int p = count; p < 4 * groups; p++)
      list_position[p] = std::numeric_limits<int>::max();
    for (int b = 0; b < n; b++) {
      const int k = count_below(list_position, groups, node_position[b]);
      if (k == count || list[k] != element->node[b]->index)
        return false;
      position[a * n + b] = k;
    }
    if (direct->distributed) {
      direct->before[a] = count_below(list_position, groups, direct->first_node);
      direct->own[a] = count_below(list_position, groups, direct->last_node) - direct->before[a];
    }
  }
  for (int a = 0; a < n; a++) {
    if (!local[a])
      continue;
    const int i = element->node[a]->index;
    const int count = mesh_node_neighbour_count(mesh, i);
    for (int g = 0; g < G; g++) {
      const PetscInt row = mesh_dof_number(mesh, i, g, G) - direct->first_row;
      PetscScalar *row_values = direct->value + direct->row_start[row];
      const double *Ke_row = Ke->data + static_cast<std::size_t>(G * a + g) * Ke->tda;
      if (direct->distributed) {
        PetscScalar *off_values = direct->off_value + direct->off_row_start[row];
        const int before = direct->before[a], own = direct->own[a];
        for (int b = 0; b < n; b++) {
          const int k = position[a * n + b];
          PetscScalar *to = k < before ? off_values + G * k
                            : k < before + own ? row_values + G * (k - before)
                                               : off_values + G * (k - own);
          for (int h = 0; h < G; h++)
            to[h] += Ke_row[G * b + h];
        }
        continue;
      }
      for (int b = 0; b < n; b++) {
        const int k = position[a * n + b];
        for (int h = 0; h < G; h++)
          row_values[node_major ? G * k + h : h * count + k] += Ke_row[G * b + h];
      }
    }
  }
  return true;
}

// Any other pattern: walk each row from its start to the sorted columns.
bool add_by_search(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke) {
  const vexa_sorted_unknowns_t unknowns(element->type->nodes * vexa.dofs, element->l);
  const int n = unknowns.n;
  int *place = direct->place;
  for (int a = 0; a < n; a++) {
    const PetscInt row = unknowns.l[a];
    if (row < 0 || row >= direct->rows)
      return false;
    PetscInt p = direct->row_start[row];
    const PetscInt end = direct->row_start[row + 1];
    for (int b = 0; b < n; b++) {
      const PetscInt column = unknowns.l[b];
      while (p < end && direct->column[p] < column)
        p++;
      if (p == end || direct->column[p] != column)
        return false;
      place[a * n + b] = static_cast<int>(p);
    }
  }
  for (int a = 0; a < n; a++) {
    const double *row = Ke->data + static_cast<std::size_t>(unknowns.order[a]) * Ke->tda;
    const int *where = place + a * n;
    for (int b = 0; b < n; b++)
      direct->value[where[b]] += row[unknowns.order[b]];
  }
  return true;
}

}  // namespace

namespace {

// This process's diagonal and off-diagonal parts of a matrix on several
// processes, when they still have the laid pattern.
int begin_distributed(vexa_direct_t *direct, Mat matrix) {
  Mat diagonal = nullptr, off_diagonal = nullptr;
  const PetscInt *ghost_columns = nullptr;
  VEXA_PETSC(MatMPIAIJGetSeqAIJ(matrix, &diagonal, &off_diagonal, &ghost_columns));
  PetscInt rows = 0, off_rows = 0;
  PetscBool done = PETSC_FALSE, off_done = PETSC_FALSE;
  VEXA_PETSC(MatGetRowIJ(diagonal, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->row_start, &direct->column, &done));
  VEXA_PETSC(MatGetRowIJ(off_diagonal, 0, PETSC_FALSE, PETSC_FALSE, &off_rows, &direct->off_row_start,
                         &direct->off_column, &off_done));
  direct->rows = rows;
  direct->first_row = vexa.first_row;
  direct->first_node = vexa.first_node;
  direct->last_node = vexa.last_node;
  if (!done || !off_done || !distributed_pattern_is_the_laid_one(direct, off_rows)) {
    if (done)
      VEXA_PETSC(MatRestoreRowIJ(diagonal, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->row_start, &direct->column,
                                 &done));
    if (off_done)
      VEXA_PETSC(MatRestoreRowIJ(off_diagonal, 0, PETSC_FALSE, PETSC_FALSE, &off_rows, &direct->off_row_start,
                                 &direct->off_column, &off_done));
    *direct = vexa_direct_t{};
    return 0;
  }
  direct->matrix = matrix;
  direct->distributed = true;
  direct->by_node = true;
  direct->diagonal_part = diagonal;
  direct->off_part = off_diagonal;
  VEXA_PETSC(MatSeqAIJGetArray(diagonal, &direct->value));
  VEXA_PETSC(MatSeqAIJGetArray(off_diagonal, &direct->off_value));
  return 0;
}

}  // namespace

int vexa_direct_begin(vexa_direct_t *direct, Mat matrix) {
  *direct = vexa_direct_t{};
  if (matrix == nullptr)
    return 0;
  const bool sequential = is_sequential_scalar(matrix);
  if (!sequential && !is_distributed_scalar(matrix))
    return 0;
  PetscBool assembled = PETSC_FALSE;
  VEXA_PETSC(MatAssembled(matrix, &assembled));
  if (!assembled)
    return 0;
  if (!sequential)
    return begin_distributed(direct, matrix);
  PetscInt rows = 0;
  PetscBool done = PETSC_FALSE;
  VEXA_PETSC(MatGetRowIJ(matrix, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->row_start, &direct->column, &done));
  if (!done)
    return 0;
  direct->matrix = matrix;
  direct->rows = rows;
  direct->by_node = pattern_is_the_laid_one(direct);
  VEXA_PETSC(MatSeqAIJGetArray(matrix, &direct->value));
  return 0;
}

int vexa_direct_end(vexa_direct_t *direct) {
  if (direct->matrix == nullptr)
    return 0;
  Mat matrix = direct->matrix;
  direct->matrix = nullptr;
  PetscInt rows = 0;
  PetscBool done = PETSC_FALSE;
  if (direct->distributed) {
    VEXA_PETSC(MatSeqAIJRestoreArray(direct->diagonal_part, &direct->value));
    VEXA_PETSC(MatSeqAIJRestoreArray(direct->off_part, &direct->off_value));
    VEXA_PETSC(MatRestoreRowIJ(direct->diagonal_part, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->row_start,
                               &direct->column, &done));
    VEXA_PETSC(MatRestoreRowIJ(direct->off_part, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->off_row_start,
                               &direct->off_column, &done));
    return 0;
  }
  VEXA_PETSC(MatSeqAIJRestoreArray(matrix, &direct->value));
  VEXA_PETSC(MatRestoreRowIJ(matrix, 0, PETSC_FALSE, PETSC_FALSE, &rows, &direct->row_start, &direct->column, &done));
  return 0;
}

void vexa_direct_prefetch(const vexa_direct_t *direct, const element_t *element) {
  if (direct->matrix == nullptr || !direct->by_node || element->type->nodes > MESH_MAX_NODES_PER_ELEMENT)
    return;
  const mesh_t *mesh = vexa.mesh;
  const int G = vexa.dofs;
  const bool node_major = mesh->ordering != ordering_unknown;
  constexpr int line = 64 / sizeof(PetscScalar);
  for (int a = 0; a < element->type->nodes; a++) {
    const int i = element->node[a]->index;
    __builtin_prefetch(mesh->node_neighbours.data() + mesh->node_neighbour_start[i]);
    if (direct->distributed) {
      const int p = mesh_position_of_node(mesh, i);
      if (p < direct->first_node || p >= direct->last_node)
        continue;
      const PetscInt row = static_cast<PetscInt>(p - direct->first_node) * G;
      for (const PetscScalar *part : {direct->value, direct->off_value}) {
        const PetscInt *start = part == direct->value ? direct->row_start : direct->off_row_start;
        const PetscScalar *first = part + start[row], *last = part + start[row + G];
        for (const PetscScalar *q = first; q < last; q += line)
          __builtin_prefetch(q, 1);
        if (last > first)
          __builtin_prefetch(last - 1, 1);
      }
      continue;
    }
    // A node's rows follow one another in node-major numbering: one span.
    for (int g = 0; g < (node_major ? 1 : G); g++) {
      const PetscInt row = mesh_dof_number(mesh, i, g, G);
      const PetscScalar *first = direct->value + direct->row_start[row];
      const PetscScalar *last = direct->value + direct->row_start[row + (node_major ? G : 1)];
      for (const PetscScalar *p = first; p < last; p += line)
        __builtin_prefetch(p, 1);
      __builtin_prefetch(last - 1, 1);
    }
  }
}

bool vexa_direct_add(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke) {
  if (element->type->nodes > MESH_MAX_NODES_PER_ELEMENT ||
      element->type->nodes * vexa.dofs > vexa_sorted_unknowns_t::max_size)
    return false;
  return direct->by_node ? add_by_node(direct, element, Ke) : add_by_search(direct, element, Ke);
}

int vexa_direct_add_remote(vexa_direct_t *direct, const element_t *element, const gsl_matrix *Ke) {
  if (direct->n_remote == 0)
    return 0;
  const mesh_t *mesh = vexa.mesh;
  const int n = element->type->nodes, G = vexa.dofs, size = n * G;
  constexpr int most = vexa_sorted_unknowns_t::max_size;
  if (size > most || G > 3)
    return zorvan_push_error_message("element %d has too many unknowns", element->tag);
  PetscInt columns[most], rows[3];
  PetscScalar values[3 * most];
  for (int b = 0; b < n; b++)
    for (int h = 0; h < G; h++)
      columns[G * b + h] = mesh_dof_number(mesh, element->node[b]->index, h, G);
  for (int r = 0; r < direct->n_remote; r++) {
    const int a = direct->remote[r];
    for (int g = 0; g < G; g++) {
      rows[g] = mesh_dof_number(mesh, element->node[a]->index, g, G);
      const double *Ke_row = Ke->data + static_cast<std::size_t>(G * a + g) * Ke->tda;
      std::copy(Ke_row, Ke_row + size, values + g * size);
    }
    VEXA_PETSC(MatSetValues(direct->matrix, G, rows, size, columns, values, ADD_VALUES));
  }
  direct->n_remote = 0;
  return 0;
}
