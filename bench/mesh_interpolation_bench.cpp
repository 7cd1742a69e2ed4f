// Cost of evaluating mesh functions at scattered points, against the size
// of the mesh: node data and cell data on linear and quadratic tetrahedra
// filling the unit cube, 10^5 random points each. A search that scales with
// the number of elements would show as a cost per point growing with the
// mesh; the k-d tree and the walk across faces keep it flat.
//
// The mesh is built in memory: n^3 cubes, each cut into Kuhn's six
// tetrahedra (the same cut in every cube, so faces match), mid-edge nodes
// on the lattice of half the spacing for ten-node tetrahedra. For the
// smallest mesh a brute-force scan of all elements is timed on a few
// points for comparison. Usage: mesh_interpolation_bench [points]
#include "mesh.h"
#include "kdtree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct box_mesh {
  mesh_t mesh;
  int lattice = 0;  // nodes per axis: vertices, and mid-edge nodes when quadratic

  int at(int i, int j, int k) const { return (k * lattice + j) * lattice + i; }

  box_mesh(int n, int type) {
    zorvan_mesh_element_types_init();
    const bool quadratic = type == ELEMENT_TYPE_TETRAHEDRON10;
    const int step = quadratic ? 2 : 1;
    lattice = step * n + 1;
    mesh.name = strdup("box");
    mesh.bulk_dimensions = mesh.spatial_dimensions = 3;
    mesh.n_nodes = lattice * lattice * lattice;
    mesh.node = new node_t[mesh.n_nodes]();
    for (int k = 0; k < lattice; k++)
      for (int j = 0; j < lattice; j++)
        for (int i = 0; i < lattice; i++) {
          node_t &node = mesh.node[at(i, j, k)];
          node.index = at(i, j, k);
          node.tag = node.index + 1;
          node.x[0] = static_cast<double>(i) / (lattice - 1);
          node.x[1] = static_cast<double>(j) / (lattice - 1);
          node.x[2] = static_cast<double>(k) / (lattice - 1);
        }
    mesh.n_elements = 6 * n * n * n;
    mesh.element = new element_t[mesh.n_elements]();
    // Edges of a ten-node tetrahedron after its vertices, Gmsh order.
    const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {2, 3}, {3, 1}};
    int e = 0;
    for (int k = 0; k < n; k++)
      for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
          int axes[3] = {0, 1, 2};
          do {
            int p[3] = {step * i, step * j, step * k};
            int v[4][3];
            std::memcpy(v[0], p, sizeof(p));
            for (int s = 0; s < 3; s++) {
              p[axes[s]] += step;
              std::memcpy(v[s + 1], p, sizeof(p));
            }
            element_t *element = &mesh.element[e];
            mesh_create_element(element, e, e + 1, type, nullptr);
            for (int l = 0; l < 4; l++)
              element->node[l] = &mesh.node[at(v[l][0], v[l][1], v[l][2])];
            if (quadratic)
              for (int l = 0; l < 6; l++) {
                const int *a = v[edges[l][0]], *b = v[edges[l][1]];
                element->node[4 + l] = &mesh.node[at((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2)];
              }
            for (int l = 0; l < element->type->nodes; l++)
              mesh_add_element_to_list(&element->node[l]->associated_elements, element);
            e++;
          } while (std::next_permutation(axes, axes + 3));
        }
    mesh_build_kd_nodes(&mesh, 3);
    mesh_element2cell(&mesh);
  }

  ~box_mesh() {
    mesh_free_cells(&mesh);
    for (int i = 0; i < mesh.n_nodes; i++)
      mesh_free_element_list(&mesh.node[i].associated_elements);
    for (int i = 0; i < mesh.n_elements; i++)
      mesh_free_element(&mesh.element[i]);
    delete[] mesh.element;
    delete[] mesh.node;
    kd_free(mesh.kd_nodes);
  }
};

// Counts the inside tests the searches make, around the type's own test.
long inside_tests = 0;
int (*original_test)(element_t *, const double *) = nullptr;
int counting_test(element_t *element, const double *x) {
  inside_tests++;
  return original_test(element, x);
}

// Reproduced exactly by each type: linear for four nodes, quadratic for ten.
double field(int type, const double *x) {
  double linear = 1 + 2 * x[0] - x[1] + 3 * x[2];
  return type == ELEMENT_TYPE_TETRAHEDRON10 ? linear + x[0] * x[1] - 0.5 * x[2] * x[2] : linear;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  const int points = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  std::vector<double> xyz(3 * static_cast<std::size_t>(points));
  unsigned long long state = 12345;
  for (double &c : xyz) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<double>(state >> 11) * 0x1p-53;
  }

  std::printf("%-6s %4s %10s %10s %14s %12s %14s %12s\n", "type", "n", "elements", "nodes", "node us/point",
              "tests/point", "cell us/point", "max error");
  for (int type : {ELEMENT_TYPE_TETRAHEDRON4, ELEMENT_TYPE_TETRAHEDRON10}) {
    for (int n : {4, 8, 16, 32, 48}) {
      if (type == ELEMENT_TYPE_TETRAHEDRON10 && n > 32)
        continue;
      box_mesh box(n, type);
      mesh_t *mesh = &box.mesh;
      std::vector<double> nodal(mesh->n_nodes), cellwise(mesh->n_cells);
      for (int i = 0; i < mesh->n_nodes; i++)
        nodal[i] = field(type, mesh->node[i].x);
      for (int c = 0; c < mesh->n_cells; c++)
        cellwise[c] = c + 1;
      function_t f;
      f.name = "f";
      f.type = ZORVAN_FUNCTION_MESH_NODES;
      f.n_arguments = 3;
      f.mesh = mesh;
      f.initialized = 1;
      f.multidim_threshold = 0x1p-20;
      f.data_size = mesh->n_nodes;
      f.data_value = nodal.data();
      function_t g;
      g.name = "g";
      g.type = ZORVAN_FUNCTION_MESH_CELLS;
      g.n_arguments = 3;
      g.mesh = mesh;
      g.initialized = 1;
      g.data_size = mesh->n_cells;
      g.data_value = cellwise.data();

      element_type_t *row = &zorvan_mesh.element_type[type];
      original_test = row->point_in_element;
      row->point_in_element = counting_test;
      inside_tests = 0;
      double error = 0;
      auto start = std::chrono::steady_clock::now();
      for (int q = 0; q < points; q++) {
        const double *x = &xyz[3 * static_cast<std::size_t>(q)];
        double value = mesh_interpolate_function_node(&f, x);
        error = std::max(error, std::fabs(value - field(type, x)));
      }
      const double node_time = seconds_since(start);
      const double tests_per_point = static_cast<double>(inside_tests) / points;
      row->point_in_element = original_test;
      start = std::chrono::steady_clock::now();
      double checksum = 0;
      for (int q = 0; q < points; q++)
        checksum += mesh_interpolate_function_cell(&g, &xyz[3 * static_cast<std::size_t>(q)]);
      const double cell_time = seconds_since(start);
      std::printf("%-6s %4d %10d %10d %14.3f %12.2f %14.3f %12.3g\n", mesh->element[0].type->name, n,
                  mesh->n_elements, mesh->n_nodes, 1e6 * node_time / points, tests_per_point, 1e6 * cell_time / points,
                  error);
      if (checksum == 0)
        std::printf("no cell found\n");

      if (n == 4 || n == 16) {
        // Reference: test every element for each point.
        const int few = std::min(points, 2000);
        start = std::chrono::steady_clock::now();
        int found = 0;
        for (int q = 0; q < few; q++)
          for (int e = 0; e < mesh->n_elements; e++)
            if (mesh->element[e].type->point_in_element(&mesh->element[e], &xyz[3 * static_cast<std::size_t>(q)])) {
              found++;
              break;
            }
        std::printf("       brute-force scan: %.3f us/point (%d of %d found)\n", 1e6 * seconds_since(start) / few,
                    found, few);
      }
    }
  }
  return 0;
}
