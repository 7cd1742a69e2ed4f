// Conforming meshes of the unit segment, square or cube built in memory
// from any element type: the box is cut into n cells per axis, each cell
// into elements of the type (two triangles per square, six tetrahedra or
// two prisms per cube), and every node, high-order ones included, is put
// where the type's reference coordinates map it. Nodes at one position are
// shared, so neighbouring elements share faces as in a mesh file.
#pragma once

#include "mesh_test_support.h"
#include "kdtree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

class grid_mesh {
 public:
  // A grid of n cells per axis of elements of one type. warp, when given,
  // moves every node afterwards (same position, same new position).
  grid_mesh(int type, int n, const std::function<point3(const point3 &)> &warp = nullptr) {
    zorvan_mesh_element_types_init();
    const element_type_t *t = &zorvan_mesh.element_type[type];
    dim_ = t->dim;
    mesh_.name = strdup("grid");
    mesh_.bulk_dimensions = dim_;
    mesh_.spatial_dimensions = dim_;
    const int ny = dim_ >= 2 ? n : 1, nz = dim_ >= 3 ? n : 1;
    const double h = 1.0 / n;
    for (int k = 0; k < nz; k++)
      for (int j = 0; j < ny; j++)
        for (int i = 0; i < n; i++) {
          point3 lo = {i * h, dim_ >= 2 ? j * h : 0, dim_ >= 3 ? k * h : 0};
          add_cell(t, lo, h);
        }
    build(warp);
  }

  // A mesh of explicit nodes and elements (type, node indexes), for small
  // fixtures that mix dimensions.
  grid_mesh(int bulk_dimensions, const std::vector<point3> &nodes,
            const std::vector<std::pair<int, std::vector<int>>> &elements) {
    zorvan_mesh_element_types_init();
    dim_ = bulk_dimensions;
    mesh_.name = strdup("grid");
    mesh_.bulk_dimensions = dim_;
    mesh_.spatial_dimensions = 3;
    coordinates_ = nodes;
    for (const auto &[type, connectivity] : elements) {
      types_.push_back(type);
      connectivity_.push_back(connectivity);
    }
    build(nullptr);
  }

  grid_mesh(const grid_mesh &) = delete;
  grid_mesh &operator=(const grid_mesh &) = delete;

  ~grid_mesh() {
    mesh_free_cells(&mesh_);
    for (int i = 0; i < mesh_.n_elements; i++)
      mesh_free_element(&mesh_.element[i]);
    for (int i = 0; i < mesh_.n_nodes; i++)
      mesh_free_element_list(&mesh_.node[i].associated_elements);
    delete[] mesh_.element;
    delete[] mesh_.node;
    if (mesh_.kd_nodes != nullptr)
      kd_free(mesh_.kd_nodes);
  }

  mesh_t *mesh() { return &mesh_; }
  int dim() const { return dim_; }

  // Node values of f, indexed by node index.
  std::vector<double> sample(const std::function<double(const point3 &)> &f) const {
    std::vector<double> values(mesh_.n_nodes);
    for (int i = 0; i < mesh_.n_nodes; i++)
      values[i] = f({mesh_.node[i].x[0], mesh_.node[i].x[1], mesh_.node[i].x[2]});
    return values;
  }

 private:
  // x = origin + sum_m r_m axis[m] for simplex references, and
  // lo + (r + 1) h / 2 per axis for the box references of lines,
  // quadrangles and hexahedra; prisms combine a triangle in xy with a box
  // coordinate along z.
  void add_cell(const element_type_t *t, const point3 &lo, double h) {
    const int vertices = t->first_order_nodes;
    auto corner = [&](int a, int b, int c) { return point3{lo[0] + a * h, lo[1] + b * h, lo[2] + c * h}; };
    if (t->dim == 2 && vertices == 3) {
      add_simplex(t, {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)});
      add_simplex(t, {corner(0, 0, 0), corner(1, 1, 0), corner(0, 1, 0)});
    } else if (t->dim == 3 && vertices == 4) {
      // Kuhn's six tetrahedra: paths from (0,0,0) to (1,1,1) one axis at a
      // time, the same in every cube, so the faces match.
      int axes[3] = {0, 1, 2};
      do {
        std::array<int, 3> p = {0, 0, 0};
        std::vector<point3> v = {corner(0, 0, 0)};
        for (int a : axes) {
          p[a] = 1;
          v.push_back(corner(p[0], p[1], p[2]));
        }
        add_simplex(t, v);
      } while (std::next_permutation(axes, axes + 3));
    } else if (t->dim == 3 && vertices == 6) {
      add_prism(t, {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0)}, lo[2], h);
      add_prism(t, {corner(0, 0, 0), corner(1, 1, 0), corner(0, 1, 0)}, lo[2], h);
    } else {
      std::vector<point3> x;
      for (int j = 0; j < t->nodes; j++) {
        point3 p = lo;
        for (int m = 0; m < t->dim; m++)
          p[m] = lo[m] + (t->node_coords[j][m] + 1) * h / 2;
        x.push_back(p);
      }
      add(t, x);
    }
  }

  void add_simplex(const element_type_t *t, const std::vector<point3> &v) {
    std::vector<point3> x;
    for (int j = 0; j < t->nodes; j++) {
      point3 p = v[0];
      for (int m = 0; m < t->dim; m++)
        for (int i = 0; i < 3; i++)
          p[i] += t->node_coords[j][m] * (v[m + 1][i] - v[0][i]);
      x.push_back(p);
    }
    add(t, x);
  }

  void add_prism(const element_type_t *t, const std::vector<point3> &v, double z0, double h) {
    std::vector<point3> x;
    for (int j = 0; j < t->nodes; j++) {
      const double *r = t->node_coords[j];
      point3 p = v[0];
      for (int m = 0; m < 2; m++)
        for (int i = 0; i < 2; i++)
          p[i] += r[m] * (v[m + 1][i] - v[0][i]);
      p[2] = z0 + (r[2] + 1) * h / 2;
      x.push_back(p);
    }
    add(t, x);
  }

  void add(const element_type_t *t, const std::vector<point3> &x) {
    std::vector<int> nodes;
    for (const point3 &p : x) {
      std::array<long long, 3> key;
      for (int m = 0; m < 3; m++)
        key[m] = std::llround(p[m] * 1e9);
      auto it = index_.find(key);
      if (it == index_.end()) {
        it = index_.emplace(key, static_cast<int>(coordinates_.size())).first;
        coordinates_.push_back(p);
      }
      nodes.push_back(it->second);
    }
    types_.push_back(t->id);
    connectivity_.push_back(nodes);
  }

  void build(const std::function<point3(const point3 &)> &warp) {
    mesh_.n_nodes = static_cast<int>(coordinates_.size());
    mesh_.node = new node_t[mesh_.n_nodes]();
    for (int i = 0; i < mesh_.n_nodes; i++) {
      point3 p = warp ? warp(coordinates_[i]) : coordinates_[i];
      mesh_.node[i].index = i;
      mesh_.node[i].tag = i + 1;
      for (int m = 0; m < 3; m++)
        mesh_.node[i].x[m] = p[m];
    }
    mesh_.n_elements = static_cast<int>(types_.size());
    mesh_.element = new element_t[mesh_.n_elements]();
    for (int e = 0; e < mesh_.n_elements; e++) {
      element_t *element = &mesh_.element[e];
      EXPECT_EQ(mesh_create_element(element, e, e + 1, types_[e], nullptr), 0);
      for (std::size_t k = 0; k < connectivity_[e].size(); k++) {
        element->node[k] = &mesh_.node[connectivity_[e][k]];
        mesh_add_element_to_list(&element->node[k]->associated_elements, element);
      }
    }
    EXPECT_EQ(mesh_build_kd_nodes(&mesh_, mesh_.spatial_dimensions), 0);
  }

  mesh_t mesh_;
  int dim_ = 0;
  std::map<std::array<long long, 3>, int> index_;
  std::vector<point3> coordinates_;
  std::vector<int> types_;
  std::vector<std::vector<int>> connectivity_;
};

// A function of the node-data or cell-data kind over a mesh, holding its
// values itself.
struct mesh_function {
  function_t function;
  std::vector<double> values;

  mesh_function(mesh_t *mesh, int type, std::vector<double> data, int n_arguments) : values(std::move(data)) {
    function.name = "f";
    function.type = type;
    function.mesh = mesh;
    function.n_arguments = n_arguments;
    function.initialized = 1;
    function.multidim_threshold = 0x1p-20;
    function.data_size = static_cast<int>(values.size());
    function.data_value = values.data();
  }
};

// A reproducible stream of points in [lo, hi]^d (the rest zero).
class point_stream {
 public:
  explicit point_stream(unsigned seed) : state_(seed) {}
  point3 next(int d, double lo = 0, double hi = 1) {
    point3 p = {0, 0, 0};
    for (int m = 0; m < d; m++)
      p[m] = lo + (hi - lo) * uniform();
    return p;
  }

 private:
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) * 0x1p-53;
  }
  unsigned long long state_;
};
