// Cost of the element kernels on ten-node tetrahedra and the memory their
// caches take on a mesh of about 50,000 of them.
//
// The mesh is built in memory: a box of nx x ny x nz cubes, each split into
// six tetrahedra around its main diagonal (the same split in every cube, so
// the mesh is conforming), with mid-edge nodes on the lattice of half the
// spacing. Usage: element_kernels_bench [nx ny nz]
#include "mesh.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in kB (VmRSS: current, VmHWM: peak).
long status_kb(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0)
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

struct box_mesh {
  int nx, ny, nz;
  std::vector<node_t> nodes;
  std::vector<element_t> elements;

  int lattice_index(int i, int j, int k) const { return (k * (2 * ny + 1) + j) * (2 * nx + 1) + i; }

  box_mesh(int nx_, int ny_, int nz_) : nx(nx_), ny(ny_), nz(nz_) {
    const int lx = 2 * nx + 1, ly = 2 * ny + 1, lz = 2 * nz + 1;
    nodes.resize(static_cast<std::size_t>(lx) * ly * lz);
    for (int k = 0; k < lz; k++)
      for (int j = 0; j < ly; j++)
        for (int i = 0; i < lx; i++) {
          node_t &n = nodes[lattice_index(i, j, k)];
          n.index = lattice_index(i, j, k);
          n.tag = n.index + 1;
          n.x[0] = 0.5 * i;
          n.x[1] = 0.5 * j;
          n.x[2] = 0.5 * k;
        }
    // The six tetrahedra of a cube: one per order in which the path from
    // corner (0,0,0) to (1,1,1) walks the three axes.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const bool odd[6] = {false, true, true, false, false, true};
    // tet10's mid-edge nodes 4 to 9 lie between these vertices.
    const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {2, 3}, {3, 1}};
    elements.resize(static_cast<std::size_t>(6) * nx * ny * nz);
    int index = 0;
    for (int k = 0; k < nz; k++)
      for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++)
          for (int t = 0; t < 6; t++) {
            int corner[4][3];
            int c[3] = {2 * i, 2 * j, 2 * k};
            for (int v = 0; v < 4; v++) {
              if (v > 0)
                c[orders[t][v - 1]] += 2;
              std::memcpy(corner[v], c, sizeof c);
            }
            if (odd[t])  // keep every tetrahedron positively oriented
              std::swap(corner[1], corner[2]);
            element_t &e = elements[index];
            mesh_create_element(&e, index, index + 1, ELEMENT_TYPE_TETRAHEDRON10, nullptr);
            for (int v = 0; v < 4; v++)
              e.node[v] = &nodes[lattice_index(corner[v][0], corner[v][1], corner[v][2])];
            for (int m = 0; m < 6; m++) {
              const int *a = corner[edges[m][0]], *b = corner[edges[m][1]];
              e.node[4 + m] = &nodes[lattice_index((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2)];
            }
            for (int v = 0; v < 10; v++)
              mesh_add_element_to_list(&e.node[v]->associated_elements, &e);
            index++;
          }
  }

  ~box_mesh() {
    for (element_t &e : elements)
      mesh_free_element(&e);
    for (node_t &n : nodes)
      mesh_free_element_list(&n.associated_elements);
  }

  // Nonzeros of a stiffness matrix with three unknowns per node: nine per
  // pair of nodes that share an element.
  long long stiffness_nonzeros() const {
    long long pairs = 0;
    std::vector<const node_t *> coupled;
    for (const node_t &n : nodes) {
      coupled.clear();
      for (const element_list_t *item = n.associated_elements; item != nullptr; item = item->next)
        for (int v = 0; v < 10; v++)
          coupled.push_back(item->element->node[v]);
      std::sort(coupled.begin(), coupled.end());
      pairs += std::unique(coupled.begin(), coupled.end()) - coupled.begin();
    }
    return 9 * pairs;
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sum of a few entries so that the compiler keeps the work.
double checksum(const element_t &e, int v) { return gsl_matrix_get(e.B[v], 8, 29) + e.w[v]; }

}  // namespace

int main(int argc, char **argv) {
  int nx = 20, ny = 20, nz = 21;
  if (argc == 4) {
    nx = std::atoi(argv[1]);
    ny = std::atoi(argv[2]);
    nz = std::atoi(argv[3]);
  }
  if (nx < 1 || ny < 1 || nz < 1 || nx > 400 || ny > 400 || nz > 400) {
    std::fprintf(stderr, "error: cube counts must be between 1 and 400\n");
    return 1;
  }
  if (zorvan_mesh_element_types_init() != 0) {
    std::fprintf(stderr, "error: element-type table\n");
    return 1;
  }
  const int G = 3;
  const int V = zorvan_mesh.element_type[ELEMENT_TYPE_TETRAHEDRON10].gauss[integration_full].n_points;

  long rss_start = status_kb("VmRSS");
  box_mesh mesh(nx, ny, nz);
  const std::size_t n_elements = mesh.elements.size();
  long rss_mesh = status_kb("VmRSS");

  // First pass, as assembly does it: weight, coordinates, H and B at every
  // point of every element. This fills the per-element caches.
  double sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (element_t &e : mesh.elements)
    for (int v = 0; v < V; v++) {
      mesh_compute_integration_weight_at_gauss(&e, v);
      mesh_compute_x_at_gauss(&e, v);
      mesh_compute_H_at_gauss(&e, v, G);
      mesh_compute_B_at_gauss(&e, v, G);
      sum += checksum(e, v);
    }
  double first_pass = seconds_since(start);
  long rss_cached = status_kb("VmRSS");

  // B alone at one point once the element's derivatives are cached (later
  // passes: stresses, a second assembly), best of five sweeps.
  double warm = 1e30;
  for (int repeat = 0; repeat < 5; repeat++) {
    start = std::chrono::steady_clock::now();
    for (element_t &e : mesh.elements)
      for (int v = 0; v < V; v++) {
        mesh_compute_B_at_gauss(&e, v, G);
        sum += checksum(e, v);
      }
    warm = std::min(warm, seconds_since(start));
  }

  // B from nothing: the Jacobian, its inverse and dh/dx of the element, then
  // B, best of three sweeps with the caches released in between (the
  // release is not timed).
  double cold = 1e30;
  for (int repeat = 0; repeat < 3; repeat++) {
    for (element_t &e : mesh.elements)
      mesh_free_element_caches(&e);
    start = std::chrono::steady_clock::now();
    for (element_t &e : mesh.elements)
      for (int v = 0; v < V; v++) {
        mesh_compute_B_at_gauss(&e, v, G);
        sum += checksum(e, v);
      }
    cold = std::min(cold, seconds_since(start));
  }
  long rss_peak = status_kb("VmHWM");

  // B with everything in cache: two elements taking turns, so that every
  // call hands the shared matrix to the other element and fills it again.
  element_t *pair[2] = {&mesh.elements[0], &mesh.elements[1]};
  const int turns = 1000000;
  start = std::chrono::steady_clock::now();
  for (int turn = 0; turn < turns; turn++) {
    element_t *e = pair[turn & 1];
    int v = (turn >> 1) % V;
    mesh_compute_B_at_gauss(e, v, G);
    sum += checksum(*e, v);
  }
  double hot = seconds_since(start);

  const double points = static_cast<double>(n_elements) * V;
  const long long nonzeros = mesh.stiffness_nonzeros();
  const int n = 10;
  // What keeping H and B in every element would add: V matrices of
  // G x G n and G d x G n doubles, each a separate GSL matrix.
  const double per_element_HB =
      V * ((G * G * n + G * 3 * G * n) * sizeof(double) + 2 * (sizeof(gsl_matrix) + sizeof(gsl_block) + 32));

  std::printf("mesh: %d x %d x %d cubes, %zu tet10 elements, %zu nodes\n", nx, ny, nz, n_elements,
              mesh.nodes.size());
  std::printf("first pass (w, x, H, B for %d unknowns at %d points): %.1f ns per point\n", G, V,
              1e9 * first_pass / points);
  std::printf("B at one Gauss point, element data in the processor cache: %.1f ns\n", 1e9 * hot / turns);
  std::printf("B at one Gauss point, derivatives cached, sweeping the mesh: %.1f ns\n", 1e9 * warm / points);
  std::printf("B at one Gauss point, from the node coordinates: %.1f ns\n", 1e9 * cold / points);
  std::printf("resident memory: start %.1f MiB, mesh %.1f MiB, with caches %.1f MiB, peak %.1f MiB\n",
              rss_start / 1024.0, rss_mesh / 1024.0, rss_cached / 1024.0, rss_peak / 1024.0);
  std::printf("element caches: %.0f bytes per element, %.1f MiB in all\n",
              1024.0 * (rss_cached - rss_mesh) / n_elements, (rss_cached - rss_mesh) / 1024.0);
  std::printf("H and B kept per element would add: %.0f bytes per element, %.1f MiB in all\n", per_element_HB,
              per_element_HB * n_elements / 1048576.0);
  std::printf("stiffness matrix for comparison: %lld nonzeros, about %.1f MiB as AIJ (8-byte values, 4-byte columns)\n",
              nonzeros, nonzeros * 12.0 / 1048576.0);
  std::printf("(checksum %g)\n", sum);
  return 0;
}
