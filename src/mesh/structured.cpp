// Structured grids: a uniform tensor-product grid of lines, quadrangles or
// hexahedra on the box from the origin to the lengths along each axis,
// built in memory as an ordinary mesh, with its finite-volume view (cells,
// face neighbours, face centres, normals and sizes) and boundary elements
// in the six side groups left, right, front, rear, bottom and top.
#include "mesh.h"
#include "kdtree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Builds a box-shaped grid as an ordinary mesh and later rescales or releases its tables. The
// builder first settles cell count, length and width per axis, then gives cells to groups, and
// from that assignment counts the boundary elements before it allocates anything. Elements are
// stored in a fixed order: one point, then a bulk element per cell, then the boundary elements
// made while the faces are visited. Cells and nodes are numbered with x running fastest, and the
// faces of a cell follow one table whose order the rescaling code also relies on. The axis tables
// belong to the mesh, and the cell lookup used for group boxes reads them.
const char *const axis_name = "XYZ";

// One axis of the grid. Absent axes have one cell of width 1 and the
// single node and centre coordinate 0.
struct grid_axis {
  // One cell is the neutral value: an absent axis can take part in the products and index formulas
  // without changing them.
  int n = 1;
  double length = 0;
  double delta = 0;
};

// An expression without factors was never filled in by the input, which is different from one that
// evaluates to zero.
bool given(const expr_t *expr) { return expr != nullptr && expr->n_factors != 0; }

double value_of(expr_t *expr) { return given(expr) ? zorvan_evaluate_expression(expr) : 0; }

expr_t *ncells_expr(mesh_t *mesh, int a) {
  expr_t *const e[3] = {mesh->expr_ncells_x, mesh->expr_ncells_y, mesh->expr_ncells_z};
  return e[a];
}
expr_t *length_expr(mesh_t *mesh, int a) {
  expr_t *const e[3] = {mesh->expr_length_x, mesh->expr_length_y, mesh->expr_length_z};
  return e[a];
}
expr_t *delta_expr(mesh_t *mesh, int a) {
  expr_t *const e[3] = {mesh->expr_delta_x, mesh->expr_delta_y, mesh->expr_delta_z};
  return e[a];
}

int two_out_of_three(const mesh_t *mesh, int a) {
  const char c = axis_name[a];
  return zorvan_push_error_message("structured mesh '%s' needs two out of three of NCELLS_%c, LENGTH_%c and DELTA_%c",
                                   zorvan_mesh_label(mesh), c, c, c);
}

// n, L and D of one axis from the two or three of them that are given (a
// zero value counts as not given). A count is truncated, after checking it
// in double; lengths and widths must be positive.
int solve_axis(mesh_t *mesh, int a, grid_axis *axis) {
  // Leaves count, length and width all set and positive in *axis, or returns an error without
  // touching it. If all three are given they are only stored here, and fill_axis finds out whether
  // they agree.
  const char c = axis_name[a];
  const double n_value = value_of(ncells_expr(mesh, a));
  double L = value_of(length_expr(mesh, a));
  double D = value_of(delta_expr(mesh, a));
  // The range is tested before the cast, since converting a double that does not fit in an int is
  // undefined. NaN and infinity are stopped here too.
  if (!std::isfinite(n_value) || n_value < 0 || n_value >= INT_MAX)
    return zorvan_push_error_message("NCELLS_%c (%g) of structured mesh '%s' is not a valid number of cells", c,
                                     n_value, zorvan_mesh_label(mesh));
  if (!std::isfinite(L) || L < 0)
    return zorvan_push_error_message("LENGTH_%c (%g) of structured mesh '%s' must be positive", c, L, zorvan_mesh_label(mesh));
  if (!std::isfinite(D) || D < 0)
    return zorvan_push_error_message("DELTA_%c (%g) of structured mesh '%s' must be positive", c, D, zorvan_mesh_label(mesh));
  int n = static_cast<int>(n_value);
  // A count such as 0.5 would truncate to 0 and then pass for "not given", so it is refused.
  if (n_value > 0 && n == 0)
    return zorvan_push_error_message("NCELLS_%c (%g) of structured mesh '%s' is not a valid number of cells", c,
                                     n_value, zorvan_mesh_label(mesh));

  // With 4 cells, a length of 2 gives the width 0.5, and a width of 0.5 gives the length 2.
  if (n != 0) {
    if (L != 0 && D == 0)
      D = L / n;
    else if (L == 0) {
      if (D == 0)
        return two_out_of_three(mesh, a);
      L = n * D;
    }
  } else {
    if (L == 0 || D == 0)
      return two_out_of_three(mesh, a);
    // Rounded, not truncated: 0.3 / 0.1 is 2.9999999999999996.
    const double q = L / D;
    const double nearest = std::round(q);
    // Written as a negated comparison so that a quotient that overflowed to infinity, whose
    // difference is NaN, is refused as well. The lower limit rejects a length so far below the
    // width that it rounds to no cell at all.
    if (!(std::fabs(q - nearest) <= mesh_eps() / 2) || nearest < 1 || nearest >= INT_MAX)
      return zorvan_push_error_message("LENGTH_%c (%g) is not a multiple of DELTA_%c (%g)", c, L, c, D);
    n = static_cast<int>(nearest);
  }
  axis->n = n;
  axis->length = L;
  axis->delta = D;
  return 0;
}

// The width, node and centre arrays of one axis; the length must be the
// sum of the widths.
int fill_axis(mesh_t *mesh, int a, const grid_axis &axis, bool real) {
  const int n = axis.n;
  // The mesh owns these arrays and mesh_free_structured deletes them. That has to happen before
  // this runs again, because the pointers are simply overwritten.
  mesh->structured_delta[a] = new double[n];
  mesh->structured_node_coord[a] = new double[real ? n + 1 : 1];
  mesh->structured_cell_center[a] = new double[n];
  if (!real) {
    // The width is 1, not 0, so that a cell's volume as a product of three widths becomes an area
    // in two dimensions and a length in one.
    mesh->structured_delta[a][0] = 1;
    mesh->structured_node_coord[a][0] = 0;
    mesh->structured_cell_center[a][0] = 0;
    return 0;
  }
  double *node = mesh->structured_node_coord[a];
  node[0] = 0;
  for (int i = 0; i < n; i++) {
    mesh->structured_delta[a][i] = axis.delta;
    // Four cells of width 0.5 give the nodes 0, 0.5, 1, 1.5, 2 and the centres 0.25, 0.75, 1.25,
    // 1.75.
    node[i + 1] = node[i] + axis.delta;
    mesh->structured_cell_center[a][i] = node[i + 1] - axis.delta / 2;
  }
  // Adding up widths gathers rounding: ten times 0.1 ends at 0.9999999999999999, so an exact
  // comparison with the length would fail.
  const double tolerance = a == 0 ? mesh_eps() / 2 : 1e-6;
  // This is where three given values that contradict each other are caught: 4 cells of width 0.4
  // end at 1.6, not at a length of 2.
  if (std::fabs(axis.length - node[n]) > tolerance)
    return zorvan_push_error_message("mismatch in delta_%c", "xyz"[a]);
  return 0;
}

// The mesh keeps 1 cell, length 0 and width 0 for an absent axis, although its width array holds
// 1.
void store_axis(mesh_t *mesh, int a, const grid_axis &axis) {
  int *const n[3] = {&mesh->ncells_x, &mesh->ncells_y, &mesh->ncells_z};
  double *const L[3] = {&mesh->length_x, &mesh->length_y, &mesh->length_z};
  double *const D[3] = {&mesh->delta_x, &mesh->delta_y, &mesh->delta_z};
  *n[a] = axis.n;
  *L[a] = axis.length;
  *D[a] = axis.delta;
}

// The grid position of cell q, x fastest.
struct grid_index {
  int i, j, k;
};

// Faces of a cell: outward axis and side, the side group's number, and the
// local nodes of the cell's element that make the boundary element.
struct face_row {
  int axis;
  int side;  // -1 or +1
  int nodes_1d[1];
  int nodes_2d[2];
  int nodes_3d[4];
};
// Rows come in pairs per axis, negative side first, so row f belongs to axis f / 2 and the first 2
// * d rows serve a grid of dimension d. The same order numbers the side groups from left to top.
// In a quadrangle, row 1 is the +x side and takes local nodes 1 and 2.
const face_row face_rows[6] = {
    {0, -1, {0}, {0, 3}, {0, 3, 7, 4}}, {0, 1, {1}, {1, 2}, {1, 2, 6, 5}},  {1, -1, {0}, {0, 1}, {0, 1, 5, 4}},
    {1, 1, {0}, {2, 3}, {2, 3, 7, 6}},  {2, -1, {0}, {0, 1}, {0, 1, 2, 3}}, {2, 1, {0}, {0, 1}, {4, 5, 6, 7}},
};

// Holds the working state of one build. The steps in build() depend on each other's results and
// must keep their order.
class grid_builder {
 public:
  explicit grid_builder(mesh_t *mesh) : mesh_(mesh), d_(mesh->bulk_dimensions) {}

  int build() {
    if (d_ == 0)
      return zorvan_push_error_message("structured mesh needs number of dimensions");
    if (d_ < 0 || d_ > 3)
      return zorvan_push_error_message("invalidad number of dimensions '%d'", d_);
    // Releases the axis arrays of an earlier build before fill_axis stores new pointers over them.
    mesh_free_structured(mesh_);
    mesh_->order = 1;
    for (int a = 0; a < 3; a++) {
      const bool real = a < d_;
      if (real && solve_axis(mesh_, a, &axis_[a]) != 0)
        return -1;
      if (fill_axis(mesh_, a, axis_[a], real) != 0)
        return -1;
      store_axis(mesh_, a, axis_[a]);
      nodes_per_axis_[a] = real ? axis_[a].n + 1 : 1;
    }
    // Computed in 64 bits because the product of counts that each fit in an int may not fit in
    // one.
    const std::int64_t cells = static_cast<std::int64_t>(axis_[0].n) * axis_[1].n * axis_[2].n;
    const std::int64_t nodes = static_cast<std::int64_t>(nodes_per_axis_[0]) * nodes_per_axis_[1] * nodes_per_axis_[2];
    // Each cell may make one boundary element per face.
    if (nodes > INT_MAX || cells * (1 + 2 * d_) + 1 > INT_MAX)
      return zorvan_push_error_message("structured mesh '%s' is too large (%lld cells)", zorvan_mesh_label(mesh_),
                                       static_cast<long long>(cells));
    n_cells_ = static_cast<int>(cells);

    // Side groups come first because assign_groups recognises them by their side number and passes
    // over them.
    if (define_side_groups() != 0 || assign_groups() != 0)
      return -1;
    number_groups();
    // Needs the finished cell assignment, since the number of boundary elements follows from which
    // neighbouring cells have a group.
    if (allocate(static_cast<int>(nodes)) != 0)
      return -1;
    make_nodes();
    make_bulk_elements();
    if (mesh_build_kd_nodes(mesh_, d_) != 0)
      return -1;
    // At this point only the point and the bulk elements exist. The count is set to them for the
    // conversion to cells, and make_faces raises it once the boundary elements are there.
    mesh_->n_elements = 1 + n_cells_;
    // Has to come before make_faces, which reads each cell's centre and its element.
    if (mesh_element2cell(mesh_) != 0)
      return -1;
    if (make_faces() != 0)
      return -1;
    count_group_elements();
    // Indexed by dimension minus one. The neighbour limit counts a node together with those around
    // it, 3 along each axis: 3, 9 and 27.
    const int max_nodes[3] = {2, 4, 8}, max_faces[3] = {2, 4, 6}, max_neighbors[3] = {3, 9, 27};
    mesh_->max_nodes_per_element = max_nodes[d_ - 1];
    mesh_->max_faces_per_element = max_faces[d_ - 1];
    mesh_->max_first_neighbor_nodes = max_neighbors[d_ - 1];
    return 0;
  }

 private:
  // The inverse of cell_at. With 4 by 3 cells per layer, q = 17 gives i = 1, j = 4 % 3 = 1 and k =
  // 17 / 12 = 1, and back 1 + 4 * (1 + 3 * 1) = 17.
  grid_index position(int q) const {
    const int nx = axis_[0].n, ny = axis_[1].n;
    return {q % nx, (q / nx) % ny, q / (nx * ny)};
  }
  int cell_at(int i, int j, int k) const { return i + axis_[0].n * (j + axis_[1].n * k); }
  // The same formula as for cells but with the node counts, which are one larger on the axes the
  // grid has.
  int node_at(int i, int j, int k) const { return i + nodes_per_axis_[0] * (j + nodes_per_axis_[1] * k); }

  int define_side_groups() {
    const char *const names[6] = {"left", "right", "front", "rear", "bottom", "top"};
    physical_entity_t **const fields[6] = {&mesh_->left, &mesh_->right, &mesh_->front,
                                           &mesh_->rear, &mesh_->bottom, &mesh_->top};
    for (int s = 0; s < 2 * d_; s++) {
      // Takes over a group of this name if the input already defined one, and fails if that one
      // has a different nonzero dimension than a side of this grid.
      physical_entity_t *group = zorvan_define_physical_entity(names[s], mesh_, d_ - 1);
      if (group == nullptr)
        return -1;
      // Counted from 1 so that 0 can mean "not a side"; assign_groups tests for that.
      group->structured_side = s + 1;
      *fields[s] = group;
      side_[s] = group;
    }
    return 0;
  }

  // A grid has no file to number its groups: each group without a tag gets
  // the next one after the largest, in definition order, so that a file
  // written from the grid keeps its groups apart and named.
  void number_groups() {
    int largest = 0;
    for (const auto &group : mesh_->physical_entities)
      largest = std::max(largest, group->tag);
    // Tags already given are kept: groups tagged 0, 5, 0 end up as 6, 5, 7.
    for (const auto &group : mesh_->physical_entities) {
      if (group->tag == 0)
        group->tag = ++largest;
      // The lookup by tag has one table per dimension from 0 to 3, so a group outside that range
      // is left out of it.
      if (group->dimension >= 0 && group->dimension <= 3)
        mesh_->physical_entities_by_tag[group->dimension].emplace(group->tag, group.get());
    }
  }

  // The first and last cell of one axis that a group's box covers.
  bool has_box(const physical_entity_t *group) const {
    for (const expr_t *bound : {&group->x_min, &group->x_max, &group->y_min, &group->y_max, &group->z_min, &group->z_max})
      if (given(bound))
        return true;
    return false;
  }

  int box_range(physical_entity_t *group, int a, int *first, int *last) {
    expr_t *const min[3] = {&group->x_min, &group->y_min, &group->z_min};
    expr_t *const max[3] = {&group->x_max, &group->y_max, &group->z_max};
    *first = 0;
    *last = axis_[a].n - 1;
    // An axis without bounds does not restrict the box, so the group covers all its cells there.
    if (!given(min[a]) && !given(max[a]))
      return 0;
    const double eps = mesh_eps();
    // A bound not given is the grid's own edge on that side.
    const double lo = given(min[a]) ? zorvan_evaluate_expression(min[a]) : 0;
    const double hi = given(max[a]) ? zorvan_evaluate_expression(max[a]) : axis_[a].length;
    const double bounds[2] = {lo, hi};
    int *const cell[2] = {first, last};
    for (int b = 0; b < 2; b++) {
      // A border is equally far from the centres on both sides of it, so the bound is moved
      // slightly into the box to settle which cell is meant. With cells of width 0.5, a lower
      // bound of 1 picks cell 2, which starts there, and an upper bound of 1 picks cell 1, which
      // ends there.
      const double x = bounds[b] + (b == 0 ? eps / 2 : -eps / 2);
      *cell[b] = zorvan_mesh_struct_find_cell(axis_[a].n, mesh_->structured_cell_center[a],
                                              mesh_->structured_delta[a], x);
      if (*cell[b] < 0)
        return zorvan_push_error_message("plane %c = %g of entity %d '%s' does not coincide with a cell border",
                                         "xyz"[a], bounds[b], group->tag, group->name);
    }
    return 0;
  }

  // Bulk groups, in definition order, claim the cells of their boxes (later
  // ones overwrite earlier ones). The side groups hold boundary elements
  // only and claim no cell.
  int assign_groups() {
    // Cells that no group claims stay null; they still get an element, but no face records and no
    // boundary elements.
    cell_group_.assign(n_cells_, nullptr);
    for (const auto &group_record : mesh_->physical_entities) {
      physical_entity_t *group = group_record.get();
      if (group->structured_side != 0)
        continue;
      // A box selects cells whatever bounds it names: the dimension that
      // its bounds imply when the line is read (1 for an X bound alone) is
      // the grid's own.
      if (group->dimension == 0 || (group->dimension < d_ && has_box(group)))
        group->dimension = d_;
      // Groups of a lower dimension without a box, such as named points or lines, claim no cells.
      if (group->dimension != d_)
        continue;
      int first[3] = {0, 0, 0}, last[3] = {0, 0, 0};
      for (int a = 0; a < d_; a++)
        if (box_range(group, a, &first[a], &last[a]) != 0)
          return -1;
      // If the bounds leave the first cell after the last one, the loops do not run and the group
      // claims nothing.
      for (int k = first[2]; k <= last[2]; k++)
        for (int j = first[1]; j <= last[1]; j++)
          for (int i = first[0]; i <= last[0]; i++)
            cell_group_[cell_at(i, j, k)] = group;
    }
    return 0;
  }

  // A face has a neighbour when the cell across it is inside the grid and
  // belongs to a group; otherwise a grouped cell gets a boundary element
  // there.
  int neighbour_across(int q, int f) const {
    grid_index g = position(q);
    int p[3] = {g.i, g.j, g.k};
    p[face_rows[f].axis] += face_rows[f].side;
    // Must come before the index is formed: a position of -1 in x would otherwise turn into the
    // last cell of the row before.
    for (int a = 0; a < 3; a++)
      if (p[a] < 0 || p[a] >= axis_[a].n)
        return -1;
    int other = cell_at(p[0], p[1], p[2]);
    return cell_group_[other] != nullptr ? other : -1;
  }

  // The count uses the same test as make_faces, so the array has exactly one place for every
  // element created later. Four grouped cells in a 2 by 2 grid have 16 sides, of which 8 meet a
  // neighbour, so the array holds 1 + 4 + 8 = 13 elements. A change to one test has to be made in
  // the other.
  int allocate(int nodes) {
    int boundary = 0;
    for (int q = 0; q < n_cells_; q++)
      if (cell_group_[q] != nullptr)
        for (int f = 0; f < 2 * d_; f++)
          boundary += neighbour_across(q, f) < 0;
    // The non-throwing form lets a failed allocation be reported as an ordinary error, and the
    // empty parentheses start all plain members at zero.
    mesh_->node = new (std::nothrow) node_t[nodes]();
    mesh_->element = new (std::nothrow) element_t[1 + n_cells_ + boundary]();
    if (mesh_->node == nullptr || mesh_->element == nullptr) {
      delete[] mesh_->node;
      delete[] mesh_->element;
      mesh_->node = nullptr;
      mesh_->element = nullptr;
      return zorvan_push_error_message("cannot allocate structured mesh '%s'", zorvan_mesh_label(mesh_));
    }
    mesh_->n_nodes = nodes;
    return 0;
  }

  void make_nodes() {
    const int dofs = mesh_->degrees_of_freedom;
    for (int k = 0; k < nodes_per_axis_[2]; k++)
      for (int j = 0; j < nodes_per_axis_[1]; j++)
        for (int i = 0; i < nodes_per_axis_[0]; i++) {
          node_t *node = &mesh_->node[node_at(i, j, k)];
          // Index and array position are the same number; the tag counts from 1.
          node->index = node_at(i, j, k);
          node->tag = node->index + 1;
          const int at[3] = {i, j, k};
          for (int a = 0; a < 3; a++)
            node->x[a] = mesh_->structured_node_coord[a][at[a]];
          // One zeroed value per degree of freedom, made only when the mesh has unknowns.
          if (dofs > 0)
            node->phi = static_cast<double *>(std::calloc(dofs, sizeof(double)));
        }
  }

  element_t *new_element(int type, physical_entity_t *group) {
    // The running counter alone decides where an element goes, so the order of calls to this
    // method fixes the layout of the element array.
    const int index = created_++;
    element_t *element = &mesh_->element[index];
    mesh_create_element(element, index, index + 1, type, group);
    return element;
  }

  // Links both ways: the element knows its node, and the node's list, which searches by node walk
  // through, gets the element.
  void attach(element_t *element, int local, node_t *node) {
    element->node[local] = node;
    mesh_add_element_to_list(&node->associated_elements, element);
  }

  void make_bulk_elements() {
    // Takes place 0 in the array, so the bulk element of cell q is at 1 + q.
    attach(new_element(ELEMENT_TYPE_POINT1, nullptr), 0, &mesh_->node[0]);
    const int types[3] = {ELEMENT_TYPE_LINE2, ELEMENT_TYPE_QUADRANGLE4, ELEMENT_TYPE_HEXAHEDRON8};
    // Gmsh's local order: the offsets of local node l from the cell's
    // first corner.
    const int dx[8] = {0, 1, 1, 0, 0, 1, 1, 0}, dy[8] = {0, 0, 1, 1, 0, 0, 1, 1}, dz[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    // 2, 4 or 8 corners. The offset tables serve all three cases because their first 2 entries
    // describe a line and their first 4 a quadrangle, with no step along the missing axes.
    const int corners = 1 << d_;
    for (int q = 0; q < n_cells_; q++) {
      grid_index g = position(q);
      element_t *element = new_element(types[d_ - 1], cell_group_[q]);
      for (int l = 0; l < corners; l++)
        attach(element, l, &mesh_->node[node_at(g.i + dx[l], g.j + dy[l], g.k + dz[l])]);
    }
  }

  // Fills volumes and face records and creates the boundary elements in cell order, then builds
  // the search tree of the cells. The centres are packed with d_ coordinates per cell, as the tree
  // expects.
  int make_faces() {
    const double *const width[3] = {mesh_->structured_delta[0], mesh_->structured_delta[1], mesh_->structured_delta[2]};
    const int boundary_types[3] = {ELEMENT_TYPE_POINT1, ELEMENT_TYPE_LINE2, ELEMENT_TYPE_QUADRANGLE4};
    const int faces = 2 * d_;
    std::vector<double> centres(static_cast<std::size_t>(n_cells_) * d_);
    for (int q = 0; q < n_cells_; q++) {
      cell_t *cell = &mesh_->cell[q];
      grid_index g = position(q);
      const double h[3] = {width[0][g.i], width[1][g.j], width[2][g.k]};
      for (int a = 0; a < d_; a++)
        centres[static_cast<std::size_t>(q) * d_ + a] = cell->x[a];
      cell->volume = h[0] * h[1] * h[2];
      // The volume and the centre above are still set for a cell without a group.
      if (cell_group_[q] == nullptr)
        continue;  // no face records, so no neighbour count either
      cell->n_neighbors = faces;
      cell->neighbor = new neighbor_t[faces]();
      for (int f = 0; f < faces; f++) {
        const face_row &row = face_rows[f];
        neighbor_t *face = &cell->neighbor[f];
        // The face centre is the cell centre moved by half a width along the face's axis,
        // outwards.
        for (int a = 0; a < 3; a++)
          face->x_ij[a] = cell->x[a];
        face->x_ij[row.axis] += row.side * h[row.axis] / 2;
        face->n_ij[row.axis] = row.side;
        // The product of the widths across the face: for a cell of 0.5 by 0.25, the x faces
        // measure 0.25 and the y faces 0.5. In one dimension nothing is multiplied and it stays 1.
        face->S_ij = 1;
        for (int a = 0; a < d_; a++)
          if (a != row.axis)
            face->S_ij *= h[a];
        const int other = neighbour_across(q, f);
        // Between two grouped cells no element is made; the record points at the other cell and
        // its bulk element instead.
        if (other >= 0) {
          face->cell = &mesh_->cell[other];
          face->element = face->cell->element;
          continue;
        }
        // The group follows from the direction the face looks in, not from its position. A face
        // inside the grid that borders an ungrouped cell on the +x side therefore joins "right"
        // too.
        element_t *boundary = new_element(boundary_types[d_ - 1], side_[f]);
        // Picks nodes of the cell's own element, so boundary and bulk elements share them.
        const int *local = d_ == 1 ? row.nodes_1d : d_ == 2 ? row.nodes_2d : row.nodes_3d;
        for (int l = 0; l < boundary->type->nodes; l++)
          attach(boundary, l, cell->element->node[local[l]]);
      }
    }
    mesh_->n_elements = created_;
    mesh_->kd_cells = kd_create(d_);
    // The data pointers are in the same order as the packed centres: entry q of both belongs to
    // cell q.
    if (mesh_->kd_cells == nullptr ||
        (n_cells_ > 0 && kd_build(mesh_->kd_cells, n_cells_, centres.data(), cell_pointers().data()) != 0))
      return zorvan_push_error_message("cannot build the k-d tree of the cells of mesh '%s'", zorvan_mesh_label(mesh_));
    return 0;
  }

  std::vector<void *> cell_pointers() const {
    std::vector<void *> data(n_cells_);
    for (int q = 0; q < n_cells_; q++)
      data[q] = &mesh_->cell[q];
    return data;
  }

  void count_group_elements() {
    // Starts from zero, since a count from before would be added to. Only an element's main group
    // is counted.
    for (const auto &group : mesh_->physical_entities)
      group->n_elements = 0;
    for (int e = 0; e < mesh_->n_elements; e++)
      if (mesh_->element[e].physical_entity != nullptr)
        mesh_->element[e].physical_entity->n_elements++;
  }

  mesh_t *mesh_;
  int d_;
  grid_axis axis_[3];
  // Stays 1 on absent axes, which keeps node_at and the node loops valid in fewer than three
  // dimensions.
  int nodes_per_axis_[3] = {1, 1, 1};
  int n_cells_ = 0;
  // The next free place in the element array, and at the end the number of elements.
  int created_ = 0;
  physical_entity_t *side_[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // One entry per cell, null for a cell without a group.
  std::vector<physical_entity_t *> cell_group_;
};

// x -> x scale - offset on the axes where either is not zero.
struct axis_map {
  double factor[3] = {1, 1, 1};
  double shift[3] = {0, 0, 0};

  axis_map(double scale, const double offset[3]) {
    for (int a = 0; a < 3; a++)
      if (scale != 0 || offset[a] != 0) {
        factor[a] = scale;
        shift[a] = offset[a];
      }
  }
  // Exact comparisons are enough: an axis that was left alone still has the constants 1 and 0.
  bool identity() const {
    for (int a = 0; a < 3; a++)
      if (factor[a] != 1 || shift[a] != 0)
        return false;
    return true;
  }
  double apply(int a, double x) const { return x * factor[a] - shift[a]; }
  double sign(int a) const { return factor[a] < 0 ? -1 : 1; }
};

}  // namespace

// Finds the cell that has x on one of its two borders, not the cell that contains x. The centres
// must be in ascending order. A negative result means there is no cell or x is on no border of the
// nearest one.
int zorvan_mesh_struct_find_cell(int n, const double *cell_center, const double *cell_width, double x) {
  if (n < 1)
    return -1;
  int i = 0;
  // Halves the range until two neighbouring centres enclose x, then takes the nearer. For one or
  // two cells the comparison below does the work alone, and on a tie it keeps the lower index.
  if (n > 2) {
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      int mid = (lo + hi) / 2;
      if (x < cell_center[mid])
        hi = mid;
      else
        lo = mid;
    }
    i = std::fabs(x - cell_center[lo]) <= std::fabs(x - cell_center[hi]) ? lo : hi;
  }
  if (i + 1 < n && std::fabs(x - cell_center[i + 1]) < std::fabs(x - cell_center[i]))
    i++;
  const double eps = mesh_eps();
  const double h = cell_width[i] / 2;
  const double left = cell_center[i] - h, right = cell_center[i] + h;
  // With borders every 0.5, x = 0.6 is nearest to cell 1, from 0.5 to 1, but lies 0.1 and 0.4 away
  // from its borders, so with a finer tolerance it is refused. The message names the two values
  // that would have been accepted.
  if (std::fabs(x - left) > eps && std::fabs(x - right) > eps)
    return zorvan_push_error_message("(should be either %g or %g)", left, right);
  return i;
}

int mesh_create_structured(mesh_t *mesh) {
  // The builder lives only for this call; what it makes stays in the mesh.
  grid_builder builder(mesh);
  return builder.build();
}

// Copies the node coordinates of each axis into arrays of their own, replacing earlier copies.
// Axes the grid does not have, or that have no coordinates, are left null with size 0.
void zorvan_mesh_struct_init_rectangular_for_nodes(mesh_t *mesh) {
  const int n[3] = {mesh->ncells_x, mesh->ncells_y, mesh->ncells_z};
  for (int a = 0; a < 3; a++) {
    delete[] mesh->rectangular_mesh_point[a];
    mesh->rectangular_mesh_point[a] = nullptr;
    mesh->rectangular_mesh_size[a] = 0;
    if (a >= mesh->bulk_dimensions || mesh->structured_node_coord[a] == nullptr)
      continue;
    mesh->rectangular_mesh_size[a] = n[a] + 1;
    mesh->rectangular_mesh_point[a] = new double[n[a] + 1];
    for (int i = 0; i <= n[a]; i++)
      mesh->rectangular_mesh_point[a][i] = mesh->structured_node_coord[a][i];
  }
}

// Maps the axis tables, cells and faces. It does not move the nodes themselves.
int mesh_structured_scale_offset(mesh_t *mesh, double scale, const double offset[3]) {
  const axis_map map(scale, offset);
  const int d = mesh->bulk_dimensions;
  if (map.identity() || d < 1 || d > 3)
    return 0;
  const int n[3] = {mesh->ncells_x, mesh->ncells_y, mesh->ncells_z};
  double *const length[3] = {&mesh->length_x, &mesh->length_y, &mesh->length_z};
  double *const delta[3] = {&mesh->delta_x, &mesh->delta_y, &mesh->delta_z};
  for (int a = 0; a < 3; a++) {
    const bool real = a < d;
    // An absent axis still has one node and one centre to shift, but its width of 1 is left as it
    // is.
    const int cells = real ? n[a] : 1, nodes = real ? n[a] + 1 : 1;
    if (mesh->structured_node_coord[a] != nullptr)
      for (int i = 0; i < nodes; i++)
        mesh->structured_node_coord[a][i] = map.apply(a, mesh->structured_node_coord[a][i]);
    if (mesh->structured_cell_center[a] != nullptr)
      for (int i = 0; i < cells; i++)
        mesh->structured_cell_center[a][i] = map.apply(a, mesh->structured_cell_center[a][i]);
    if (real && mesh->structured_delta[a] != nullptr)
      for (int i = 0; i < cells; i++)
        mesh->structured_delta[a][i] *= map.factor[a];
    if (real) {
      *length[a] *= map.factor[a];
      *delta[a] *= map.factor[a];
    }
  }

  // Measures scale with the size of the factors along the grid's axes.
  double volume_factor = 1;
  // A factor of 2 in a two-dimensional grid multiplies cell volumes by 4 and face sizes by 2.
  // Absolute values keep a mirrored axis from changing the sign of a measure.
  for (int a = 0; a < d; a++)
    volume_factor *= std::fabs(map.factor[a]);
  std::vector<double> centres(static_cast<std::size_t>(mesh->n_cells) * d);
  for (int q = 0; q < mesh->n_cells; q++) {
    cell_t *cell = &mesh->cell[q];
    for (int a = 0; a < 3; a++)
      cell->x[a] = map.apply(a, cell->x[a]);
    for (int a = 0; a < d; a++)
      centres[static_cast<std::size_t>(q) * d + a] = cell->x[a];
    cell->volume *= volume_factor;
    for (int f = 0; f < cell->n_neighbors && cell->neighbor != nullptr; f++) {
      neighbor_t *face = &cell->neighbor[f];
      // Relies on the pairing in face_rows: faces 0 and 1 are normal to x, 2 and 3 to y, 4 and 5
      // to z.
      const int normal_axis = f / 2;
      for (int a = 0; a < 3; a++) {
        face->x_ij[a] = map.apply(a, face->x_ij[a]);
        // Normals stay unit vectors, so only a negative factor matters: mirroring an axis turns
        // the normals along it round.
        face->n_ij[a] *= map.sign(a);
      }
      for (int a = 0; a < d; a++)
        if (a != normal_axis)
          face->S_ij *= std::fabs(map.factor[a]);
    }
  }
  // Measures cached by the element routines refer to the old coordinates.
  for (int e = 0; e < mesh->n_elements; e++) {
    // Zero clears the cached value.
    mesh->element[e].volume = 0;
    mesh->element[e].quality = 0;
  }

  // The tree was built from the old centres, so it is rebuilt from the mapped ones. A mesh that
  // had no tree does not get one here.
  if (mesh->kd_cells != nullptr) {
    kd_free(mesh->kd_cells);
    mesh->kd_cells = kd_create(d);
    std::vector<void *> data(mesh->n_cells);
    for (int q = 0; q < mesh->n_cells; q++)
      data[q] = &mesh->cell[q];
    if (mesh->kd_cells == nullptr ||
        (mesh->n_cells > 0 && kd_build(mesh->kd_cells, mesh->n_cells, centres.data(), data.data()) != 0))
      return zorvan_push_error_message("cannot build the k-d tree of the cells of mesh '%s'", zorvan_mesh_label(mesh));
  }
  if (mesh->kd_nodes != nullptr) {
    const int dimensions = mesh->spatial_dimensions > d ? mesh->spatial_dimensions : d;
    // The rebuild reads the coordinates stored in the nodes, so they must have been mapped before
    // this function is called.
    if (mesh_build_kd_nodes(mesh, dimensions) != 0)
      return -1;
  }
  return 0;
}

// Can be called on a mesh that was never built or more than once, given null pointers at the
// start: deleting null does nothing, and each pointer is reset after its array is gone.
void mesh_free_structured(mesh_t *mesh) {
  for (int a = 0; a < 3; a++) {
    delete[] mesh->structured_delta[a];
    delete[] mesh->structured_node_coord[a];
    delete[] mesh->structured_cell_center[a];
    delete[] mesh->rectangular_mesh_point[a];
    mesh->structured_delta[a] = nullptr;
    mesh->structured_node_coord[a] = nullptr;
    mesh->structured_cell_center[a] = nullptr;
    mesh->rectangular_mesh_point[a] = nullptr;
    mesh->rectangular_mesh_size[a] = 0;
  }
}
