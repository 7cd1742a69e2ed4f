// The frd reader against files that CalculiX itself writes: a box of
// twenty-node bricks and one of ten-node tetrahedra, whose boundary nodes
// are moved by a linear displacement field. A linear field is the exact
// solution inside (no body force), and quadratic elements hold it exactly,
// so the displacements read, the ones CalculiX prints in its .dat file and
// the field itself must agree everywhere, interpolated points included; the
// elements must keep a positive Jacobian and fill the box's volume. Damaged
// files are refused with a message naming the line.
#include "gmsh_reader_support.h"
#include "language_fixture.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// The box and the displacement field imposed on its boundary.
constexpr double box[3] = {2.0, 1.0, 1.5};
std::array<double, 3> field(const double x[3]) {
  return {1e-3 * x[0] + 2e-4 * x[1], -3e-4 * x[1] + 1e-4 * x[2], 5e-4 * x[2] - 2e-4 * x[0]};
}

// A model on a lattice of (2n+1)^3 points of the box, numbered i + 1 + ...;
// quadratic elements with straight edges have all their nodes on it.
struct lattice_model {
  int n = 2;
  std::set<int> used;
  std::vector<std::vector<int>> elements;

  int points() const { return 2 * n + 1; }
  int id(int i, int j, int k) const { return 1 + i + points() * (j + points() * k); }
  std::array<double, 3> position(int id) const {
    const int p = points(), m = id - 1;
    const int i = m % p, j = (m / p) % p, k = m / (p * p);
    return {box[0] * i / (2.0 * n), box[1] * j / (2.0 * n), box[2] * k / (2.0 * n)};
  }
  int mid(int a, int b) const {
    const int p = points();
    const int ia = (a - 1) % p, ja = ((a - 1) / p) % p, ka = (a - 1) / (p * p);
    const int ib = (b - 1) % p, jb = ((b - 1) / p) % p, kb = (b - 1) / (p * p);
    return id((ia + ib) / 2, (ja + jb) / 2, (ka + kb) / 2);
  }
  void add(std::vector<int> nodes) {
    used.insert(nodes.begin(), nodes.end());
    elements.push_back(std::move(nodes));
  }
  // Corner c (0..7, bottom face first, counter-clockwise) of cell (a, b, c).
  int corner(int a, int b, int c, int k) const {
    static const int offset[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                                     {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    return id(2 * a + offset[k][0], 2 * b + offset[k][1], 2 * c + offset[k][2]);
  }

  // CalculiX's C3D20: corners, bottom edges, top edges, vertical edges.
  static lattice_model bricks() {
    lattice_model m;
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int c = 0; c < m.n; c++)
      for (int b = 0; b < m.n; b++)
        for (int a = 0; a < m.n; a++) {
          std::vector<int> nodes;
          for (int k = 0; k < 8; k++)
            nodes.push_back(m.corner(a, b, c, k));
          for (const auto &e : edges)
            nodes.push_back(m.mid(nodes[e[0]], nodes[e[1]]));
          m.add(nodes);
        }
    return m;
  }
  // Six C3D10 per cell around its diagonal from corner 0 to 6: vertices,
  // then the edges 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
  static lattice_model tetrahedra() {
    lattice_model m;
    static const int tets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
    static const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (int c = 0; c < m.n; c++)
      for (int b = 0; b < m.n; b++)
        for (int a = 0; a < m.n; a++)
          for (const auto &t : tets) {
            std::vector<int> nodes;
            for (int k : t)
              nodes.push_back(m.corner(a, b, c, k));
            for (const auto &e : edges)
              nodes.push_back(m.mid(nodes[e[0]], nodes[e[1]]));
            m.add(nodes);
          }
    return m;
  }

  bool on_boundary(int node) const {
    const auto x = position(node);
    for (int a = 0; a < 3; a++)
      if (std::fabs(x[a]) < 1e-12 || std::fabs(x[a] - box[a]) < 1e-12)
        return true;
    return false;
  }

  // The displacements of the boundary nodes: the field times a factor.
  void boundary(std::ostream &out, double factor) const {
    out << "*BOUNDARY\n";
    for (int node : used)
      if (on_boundary(node)) {
        const auto x = position(node);
        const auto u = field(x.data());
        for (int g = 0; g < 3; g++)
          out << node << ", " << g + 1 << ", " << g + 1 << ", " << factor * u[g] << "\n";
      }
  }

  // The model in one linear step, or (steps_in_increments) in a first
  // non-linear step taken in two increments, 0.5 and 1, to the field, and
  // a second step to twice the field.
  std::string input(const char *type, bool steps_in_increments = false) const {
    std::ostringstream out;
    out.precision(12);
    out << "*NODE, NSET=NALL\n";
    for (int node : used) {
      const auto x = position(node);
      out << node << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
    }
    out << "*ELEMENT, TYPE=" << type << ", ELSET=EALL\n";
    for (std::size_t e = 0; e < elements.size(); e++) {
      out << e + 1;
      for (std::size_t k = 0; k < elements[e].size(); k++)
        out << "," << (k == 15 ? "\n" : " ") << elements[e][k];
      out << "\n";
    }
    out << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000, 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n";
    if (!steps_in_increments) {
      boundary(out, 1);
      out << "*STEP\n*STATIC\n*NODE FILE\nU\n*NODE PRINT, NSET=NALL\nU\n*END STEP\n";
    } else {
      out << "*STEP, NLGEOM\n*STATIC, DIRECT\n0.5, 1.0\n";
      boundary(out, 1);
      out << "*NODE FILE\nU\n*END STEP\n*STEP, NLGEOM\n*STATIC, DIRECT\n1.0, 1.0\n";
      boundary(out, 2);
      out << "*NODE FILE\nU\n*END STEP\n";
    }
    return out.str();
  }
};

// Runs CalculiX on the model in a directory of its own; the paths of the
// .frd and .dat files it wrote.
std::pair<std::string, std::string> run_calculix(const lattice_model &model, const char *type,
                                                 bool steps_in_increments = false) {
  std::string pattern = testing::TempDir() + "frd_" + type + "_XXXXXX";
  const std::string directory = mkdtemp(pattern.data()) != nullptr ? pattern : testing::TempDir();
  std::ofstream(directory + "/model.inp") << model.input(type, steps_in_increments);
  const std::string command = "cd '" + directory + "' && ccx -i model > ccx.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "ccx failed, see " << directory << "/ccx.log";
  return {directory + "/model.frd", directory + "/model.dat"};
}

// The displacements CalculiX prints: node number to (vx, vy, vz).
std::map<int, std::array<double, 3>> printed_displacements(const std::string &dat) {
  std::map<int, std::array<double, 3>> values;
  std::ifstream in(dat);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int node;
    std::array<double, 3> u;
    if (fields >> node >> u[0] >> u[1] >> u[2])
      values[node] = u;
  }
  return values;
}

class FrdReader : public LanguageTest {
 protected:
  static function_t *request(mesh_t *mesh, const char *name_in_file, const char *function_name) {
    return add_read_request(mesh, name_in_file, function_name);
  }

  // Reads a CalculiX model's results and checks them against the .dat
  // file and the field.
  void check_model(const lattice_model &model, const char *ccx_type, int gmsh_type) {
    const auto [frd, dat] = run_calculix(model, ccx_type);
    file_mesh m(frd);
    m->format = format_frd;
    m->bulk_dimensions = m->spatial_dimensions = 3;
    function_t *u[3] = {request(m.mesh(), "D1", "u"), request(m.mesh(), "D2", "v"), request(m.mesh(), "D3", "w")};
    ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
    ASSERT_EQ(m->n_nodes, static_cast<int>(model.used.size()));
    ASSERT_EQ(m->n_elements, static_cast<int>(model.elements.size()));

    // Every node's displacement as CalculiX prints it (7 digits; the frd
    // file keeps 6).
    const auto printed = printed_displacements(dat);
    ASSERT_EQ(printed.size(), model.used.size());
    for (int i = 0; i < m->n_nodes; i++) {
      const auto &expected = printed.at(m->node[i].tag);
      for (int g = 0; g < 3; g++)
        EXPECT_NEAR(u[g]->data_value[i], expected[g], 1e-5 * std::fabs(expected[g]) + 1e-12)
            << "node " << m->node[i].tag;
    }

    // Positive Jacobians at every Gauss point; the volumes fill the box.
    double volume = 0;
    gsl_matrix *J = gsl_matrix_alloc(3, 3);
    for (int e = 0; e < m->n_elements; e++) {
      element_t *element = &m->element[e];
      EXPECT_EQ(element->type->id, gmsh_type);
      const gauss_t &rule = element->type->gauss[integration_full];
      for (int q = 0; q < rule.n_points; q++) {
        gsl_matrix_set_zero(J);
        mesh_compute_dxdr(element, rule.r[q], J);
        const double det = mesh_determinant(J);
        EXPECT_GT(det, 0) << "element " << element->tag << " point " << q;
        volume += rule.w[q] * det;
      }
    }
    gsl_matrix_free(J);
    EXPECT_NEAR(volume, box[0] * box[1] * box[2], 1e-12);
    std::filesystem::remove_all(std::filesystem::path(frd).parent_path());

    // Inside the elements, off the nodes, the field comes back.
    for (const auto &p : {std::array<double, 3>{0.31, 0.47, 0.73}, std::array<double, 3>{1.62, 0.21, 1.18},
                          std::array<double, 3>{1.05, 0.88, 0.33}}) {
      const auto expected = field(p.data());
      for (int g = 0; g < 3; g++)
        EXPECT_NEAR(zorvan_evaluate_function(u[g], p.data()), expected[g], 1e-8) << g;
    }
  }
};

TEST_F(FrdReader, TwentyNodeBricksWrittenByCalculix) {
  // The bricks leave the lattice's face and cell centres unused: the node
  // numbers have gaps.
  check_model(lattice_model::bricks(), "C3D20", ELEMENT_TYPE_HEXAHEDRON20);
}

TEST_F(FrdReader, TenNodeTetrahedraWrittenByCalculix) {
  check_model(lattice_model::tetrahedra(), "C3D10", ELEMENT_TYPE_TETRAHEDRON10);
}

// A first step in two increments (half the field, then the field) and a
// second step (twice the field): what is read is the first step's last
// increment, the field itself. A homogeneous deformation is in equilibrium
// with large displacements too, so the field is exact at every increment;
// 1e-5 relative is the six digits the frd file keeps.
TEST_F(FrdReader, TheFirstStepsLastIncrementIsRead) {
  const lattice_model model = lattice_model::bricks();
  const auto [frd, dat] = run_calculix(model, "C3D20", true);
  file_mesh m(frd);
  m->format = format_frd;
  m->bulk_dimensions = m->spatial_dimensions = 3;
  function_t *u[3] = {request(m.mesh(), "D1", "u"), request(m.mesh(), "D2", "v"), request(m.mesh(), "D3", "w")};
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  for (int i = 0; i < m->n_nodes; i++) {
    const auto expected = field(m->node[i].x);
    for (int g = 0; g < 3; g++)
      EXPECT_NEAR(u[g]->data_value[i], expected[g], 1e-5 * std::fabs(expected[g]) + 1e-12)
          << "node " << m->node[i].tag << " component " << g;
  }
  std::filesystem::remove_all(std::filesystem::path(frd).parent_path());
}
}  // namespace

namespace {

// A one-tetrahedron file as CalculiX lays it out, with a results block.
std::string tetrahedron_frd(const std::string &nodes = "", const std::string &results_header = "") {
  const std::string node_lines = !nodes.empty() ? nodes
                                                : " -1         1 0.00000E+00 0.00000E+00 0.00000E+00\n"
                                                  " -1         2 1.00000E+00 0.00000E+00 0.00000E+00\n"
                                                  " -1         3 0.00000E+00 1.00000E+00 0.00000E+00\n"
                                                  " -1         4 0.00000E+00 0.00000E+00 0.00000E+00\n";
  return "    1C\n    1UUSER\n"
         "    2C                             4                                     1\n" +
         node_lines +
         " -3\n"
         "    3C                             1                                     1\n"
         " -1         1    3    0    1\n"
         " -2         1         2         3         4\n"
         " -3\n" +
         (!results_header.empty() ? results_header
                                  : "  100CL  101 1.000000000           4                     0    1           1\n") +
         " -4  DISP        4    1\n"
         " -5  D1          1    2    1    0\n"
         " -5  D2          1    2    2    0\n"
         " -5  D3          1    2    3    0\n"
         " -5  ALL         1    2    0    0    1ALL\n"
         " -1         1 1.00000E+00-2.00000E+00 3.00000E+00\n"
         " -1         2 4.00000E+00 5.00000E+00-6.00000E+00\n"
         " -1         3-7.00000E+00 8.00000E+00 9.00000E+00\n"
         " -1         4 1.00000E-01 2.00000E-01 3.00000E-01\n"
         " -3\n 9999\n";
}

// Line endings of either kind; the fields that touch are told apart by
// their signs; the results fill the functions the requests name.
TEST_F(FrdReader, ResultsOfAFileWithCarriageReturns) {
  std::string text = tetrahedron_frd();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.insert(at, "\r");
  file_mesh m(write_temporary("frd_reader_" + std::to_string(getpid()) + "_crlf.frd", text));
  m->format = format_frd;
  function_t *u = request(m.mesh(), "D1", "u");
  function_t *w = request(m.mesh(), "D3", "w");
  ASSERT_EQ(mesh_frd_readmesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(m->file->pointer, nullptr);
  ASSERT_EQ(u->data_size, 4);
  const double expected_u[4] = {1, 4, -7, 0.1}, expected_w[4] = {3, -6, 9, 0.3};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(u->data_value[i], expected_u[i]);
    EXPECT_EQ(w->data_value[i], expected_w[i]);
  }
}

// Blocks of a later step, or of only some nodes, are passed over.
TEST_F(FrdReader, OtherStepsAndPartialBlocksArePassedOver) {
  for (const char *header : {"  100CL  101 1.000000000           4                     0    2           1\n",
                             "  100CL  101 1.000000000           3                     0    1           1\n"}) {
    const std::string path = write_temporary("frd_reader_" + std::to_string(getpid()) + "_step.frd",
                                             tetrahedron_frd("", header));
    {
      file_mesh m(path);
      m->format = format_frd;
      function_t *u = request(m.mesh(), "D1", "u");
      ASSERT_EQ(mesh_frd_readmesh(m.mesh()), 0) << take_errors();
      EXPECT_EQ(u->mesh, nullptr) << header;
    }
    zorvan_free_functions();
    std::remove(path.c_str());
  }
}

// The dimensions a MESH line gives are never lowered by what the
// coordinates reach: a flat file read with DIMENSIONS 3 keeps 3.
TEST_F(FrdReader, DimensionsGivenAreKept) {
  file_mesh m(write_temporary("frd_reader_" + std::to_string(getpid()) + "_flat.frd", tetrahedron_frd()));
  m->format = format_frd;
  m->bulk_dimensions = m->spatial_dimensions = 3;
  request(m.mesh(), "D1", "u");
  ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(m->spatial_dimensions, 3);
}

TEST_F(FrdReader, DamagedFilesAreRefusedWithTheirLine) {
  const std::string node = " -1         1 0.00000E+00 0.00000E+00 0.00000E+00\n";
  struct bad_file {
    std::string text, message;
  };
  const bad_file cases[] = {
      {tetrahedron_frd(" -1        -5 0.00000E+00 0.00000E+00 0.00000E+00\n"), ": 4: invalid node number -5"},
      {tetrahedron_frd(node + node + node + node), ": 8: node tag 1 appears twice"},
      // One node numbered near 2^31 makes no table of that size.
      {tetrahedron_frd(node + " -1         2 0.00000E+00 0.00000E+00 0.00000E+00\n"
                              " -1         3 0.00000E+00 0.00000E+00 0.00000E+00\n"
                              " -1 2000000000 0.00000E+00 0.00000E+00 0.00000E+00\n"),
       ": 11: node 4 in element 1 does not exist"},
      {tetrahedron_frd(" -1         1 0.00000E+00 0.00000E+00\n"), ": 4: error parsing nodes"},
      {tetrahedron_frd(" -1         1 1.00000E-991.00000E+00 0.00000E+00\n"), ": 4: error parsing nodes"},
      {tetrahedron_frd(" -2         1 0.00000E+00 0.00000E+00 0.00000E+00\n"), ": 4: expected minus one as line starter"},
      {tetrahedron_frd("", "  100CL  101 1.000000000           4\n"), ": 13: error parsing 100CL '  100CL  101"},
      {tetrahedron_frd("", "    1PSTEP                         1           1\n"), ": 13: error parsing 1PSTEP '    1PSTEP"},
      {"    2C                    2000000000                                     1\n",
       ": 1: number of nodes (2000000000) does not fit"},
      {"    2C                             1                                     2\n", ": 1: node format 2 not supported'"},
      {"    2C\n", ": 1: error parsing number of nodes '    2C'"},
      {"    2C                             1                                     1\n" + node +
           " -3\n    3C                             1                                     1\n"
           " -1         1    5    0    1\n",
       ": 5: elements of type 'undefined' are not supported"},
      {"    2C                             1                                     1\n" + node +
           " -3\n    3C                             1                                     1\n"
           " -1         1   14    0    1\n",
       ": 5: element type '14' shold be less than 14"},
      {"    2C                             1                                     1\n" + node + " -3\n",
       ": 3: no elements found in mesh"},
      {"    1C\n", ": 1: no nodes found in mesh"},
  };
  for (const bad_file &c : cases) {
    const std::string path = write_temporary("frd_reader_" + std::to_string(getpid()) + "_bad.frd", c.text);
    {
      file_mesh m(path);
      m->format = format_frd;
      request(m.mesh(), "D1", "u");
      EXPECT_EQ(mesh_frd_readmesh(m.mesh()), -1) << c.text;
      EXPECT_EQ(m->n_nodes, 0);
      const std::string errors = take_errors();
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors << "\nexpected: " << c.message;
      EXPECT_EQ(errors.rfind("reading mesh 'm' " + path + ":", 0), 0u) << errors;
    }
    zorvan_free_functions();
    std::remove(path.c_str());
  }
}

}  // namespace
