// The MESH_POST instruction and its writers on meshes built in memory: the
// header once per file also on a pipe, the Gmsh element lines, the VTK
// sections of a transient file, and failures that must not pass for
// success (a full disk, unsorted nodes, node data that do not fit the
// mesh). Round trips through real readers are in tests/mesh/roundtrip.
#include "mesh_grid_support.h"
#include "mesh_post_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string take_errors() {
  std::string text;
  for (auto k = zorvan.error.size(); k-- > 0;)
    text += zorvan.error[k] + (k > 0 ? " " : "");
  zorvan.error.clear();
  return text;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

double x_plus_third(const double *x) { return x[0] + 1.0 / 3; }

class MeshPost : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvan.error.clear();
    directory_ = std::filesystem::temp_directory_path() /
                 ("vexa-mesh-post-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    zorvan.error.clear();
    zorvan.rank = 0;
  }
  std::string path(const char *name) const { return (directory_ / name).string(); }

  std::filesystem::path directory_;
};

TEST_F(MeshPost, HeaderAndMeshOncePerFileOnAPipe) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 2);
  test_function f("f", x_plus_third);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  post_record record(grid.mesh(), format_gmsh, "pipe");
  record.add(mesh_post_centering_nodes, &f.function);
  record.file().pointer = fdopen(fds[1], "w");
  ASSERT_NE(record.file().pointer, nullptr);
  ASSERT_EQ(std::ftell(record.file().pointer), -1);  // the fault: a pipe tells no position

  ASSERT_EQ(record.run(), 0) << take_errors();
  ASSERT_EQ(record.run(), 0) << take_errors();
  record.close();
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(count(text, "$MeshFormat"), 1);
  EXPECT_EQ(count(text, "$Nodes"), 1);
  EXPECT_EQ(count(text, "$NodeData"), 2);
  EXPECT_EQ(text.rfind("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n", 0), 0u);
}

TEST_F(MeshPost, AFileBegunAgainGetsItsHeaderAgain) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 1);
  test_function f("f", x_plus_third);
  post_record record(grid.mesh(), format_vtk, path("again.vtk"));
  record.add(mesh_post_centering_nodes, &f.function);
  ASSERT_EQ(record.run(), 0) << take_errors();
  // The framework closes the file between runs; the next run opens it anew
  // with mode "w" (the stream may come back at the same address).
  record.close();
  ASSERT_EQ(record.run(), 0) << take_errors();
  record.close();
  const std::string text = read_file(path("again.vtk"));
  EXPECT_EQ(count(text, "# vtk DataFile"), 1);
  EXPECT_EQ(count(text, "POINT_DATA"), 1);
  EXPECT_EQ(count(text, "SCALARS f double"), 1);
}

// Both tags are the group's: a reader puts the elements of one dimension
// and one elementary tag on one entity, so each group needs its own.
TEST_F(MeshPost, GmshElementLinesCarryTheGroupTagOrZero) {
  // Triangle 7 of group 3 on nodes 1, 5, 4, and one without a group.
  grid_mesh grid(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
                 {{ELEMENT_TYPE_TRIANGLE3, {0, 4, 3}}, {ELEMENT_TYPE_TRIANGLE3, {1, 2, 3}}});
  mesh_t *mesh = grid.mesh();
  const int tags[5] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 5; i++)
    mesh->node[i].tag = tags[i];
  mesh->element[0].tag = 7;
  physical_entity_t group;
  group.tag = 3;
  mesh->element[0].physical_entity = &group;
  post_record record(mesh, format_gmsh, path("tags.msh"));
  ASSERT_EQ(record.run(), 0) << take_errors();
  record.close();
  mesh->element[0].physical_entity = nullptr;
  const std::string text = read_file(path("tags.msh"));
  EXPECT_NE(text.find("\n7 2 2 3 3 1 5 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2 2 2 0 0 2 3 4\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("$PhysicalNames"), std::string::npos);  // the mesh has no groups
}

// A transient run into one VTK file with node and cell items: every node
// block lands in the one POINT_DATA section, every cell block in the one
// CELL_DATA section, each with the count of its section.
TEST_F(MeshPost, TransientVtkFileKeepsOneSectionOfEachKind) {
  grid_mesh grid(ELEMENT_TYPE_QUADRANGLE4, 2);
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  test_function nodes("T", x_plus_third), cells("k", x_plus_third);
  post_record record(grid.mesh(), format_vtk, path("transient.vtk"));
  record.add(mesh_post_centering_nodes, &nodes.function);
  record.add(mesh_post_centering_cells, &cells.function);
  record.add_vector(mesh_post_centering_default, &nodes.function, &nodes.function, &cells.function);
  for (int step = 0; step < 3; step++)
    ASSERT_EQ(record.run(), 0) << take_errors();
  record.close();

  const std::string text = read_file(path("transient.vtk"));
  ASSERT_EQ(count(text, "POINT_DATA"), 1);
  ASSERT_EQ(count(text, "CELL_DATA"), 1);
  const std::size_t point_data = text.find("POINT_DATA 9\n"), cell_data = text.find("CELL_DATA 4\n");
  ASSERT_NE(point_data, std::string::npos);
  ASSERT_NE(cell_data, std::string::npos);
  EXPECT_LT(point_data, cell_data);
  // Each section holds its three steps, and each block as many lines as its
  // section's count.
  const std::string point_section = text.substr(point_data, cell_data - point_data);
  const std::string cell_section = text.substr(cell_data);
  EXPECT_EQ(count(point_section, "SCALARS T double"), 3);
  EXPECT_EQ(count(point_section, "VECTORS T_T_k double"), 3);
  EXPECT_EQ(count(cell_section, "SCALARS k double"), 3);
  EXPECT_EQ(count(point_section, "\n"), 1 + 3 * (2 + 9) + 3 * (1 + 9));
  EXPECT_EQ(count(cell_section, "\n"), 1 + 3 * (2 + 4));
}

TEST_F(MeshPost, DataOfAClosedSectionOnAPipeAreAnError) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 1);
  ASSERT_EQ(mesh_element2cell(grid.mesh()), 0);
  test_function f("f", x_plus_third);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  post_record record(grid.mesh(), format_vtk, "pipe");
  record.add(mesh_post_centering_cells, &f.function);
  record.add(mesh_post_centering_nodes, &f.function);
  record.file().pointer = fdopen(fds[1], "w");
  // The first step opens the cell section, then the point section after
  // it; the second step's cell block has nowhere to go.
  EXPECT_EQ(record.run(), 0) << take_errors();
  EXPECT_EQ(record.run(), -1);
  EXPECT_EQ(take_errors(),
            "writing file 'pipe' cannot put cell data after the POINT_DATA section on a stream that cannot seek "
            "(write node and cell data to separate files)");
  record.close();
  ::close(fds[0]);
}

TEST_F(MeshPost, AFullDiskIsAnError) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 1);
  test_function f("f", x_plus_third);
  post_record record(grid.mesh(), format_gmsh, "/dev/full");
  record.add(mesh_post_centering_nodes, &f.function);
  EXPECT_EQ(record.run(), -1);
  EXPECT_EQ(take_errors(), "writing file '/dev/full' 'No space left on device' when writing file '/dev/full'");
}

TEST_F(MeshPost, UnsortedNodesStopTheVtkWriterBeforeAnyPoint) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 2);
  std::swap(grid.mesh()->node[0].tag, grid.mesh()->node[1].tag);
  // Even under the policy that continues after GSL errors, a file without
  // its points is not a success.
  var_t *on_gsl_error = zorvan.special_vars.on_gsl_error;
  double dont_quit = ZORVAN_POLICY_DONT_QUIT;
  var_t policy;
  policy.value = &dont_quit;
  zorvan.special_vars.on_gsl_error = &policy;
  post_record record(grid.mesh(), format_vtk, path("unsorted.vtk"));
  EXPECT_EQ(record.run(), -1);
  zorvan.special_vars.on_gsl_error = on_gsl_error;
  EXPECT_EQ(take_errors(), "writing file '" + path("unsorted.vtk") + "' VTK output needs sorted nodes");
  record.close();
  EXPECT_EQ(read_file(path("unsorted.vtk")), "# vtk DataFile Version 2.0\nzorvan vtk output\nASCII\n");
}

TEST_F(MeshPost, NodeDataThatDoNotFitTheMeshAreAnErrorNotZeros) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 2);
  test_function stale("u", grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, {1, 2});  // three nodes
  test_function empty("v", grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, {});
  empty.function.data_size = 3;
  empty.function.data_value = nullptr;
  for (int format : {format_gmsh, format_vtk}) {
    for (test_function *f : {&stale, &empty}) {
      post_record record(grid.mesh(), format, path(format == format_gmsh ? "bad.msh" : "bad.vtk"));
      record.add(mesh_post_centering_nodes, &f->function);
      EXPECT_EQ(record.run(), -1);
      EXPECT_NE(take_errors().find("holds " + std::to_string(f == &stale ? 2 : 0) + " values for the 3 nodes"),
                std::string::npos);
    }
  }
}

TEST_F(MeshPost, NodeDataOfThisMeshAreCopiedAndOthersEvaluated) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 2), other(ELEMENT_TYPE_LINE2, 2);
  // Values no evaluation at x = 0, 0.5, 1 gives: the copy is visible.
  test_function here("a", grid.mesh(), ZORVAN_FUNCTION_MESH_NODES, {0.1, 0.2, 0.30000000000000004});
  test_function routine("b", x_plus_third);
  post_record record(grid.mesh(), format_gmsh, path("copy.msh"));
  record.add(mesh_post_centering_nodes, &here.function);
  record.add(mesh_post_centering_nodes, &routine.function);
  ASSERT_EQ(record.run(), 0) << take_errors();
  record.close();
  const std::string text = read_file(path("copy.msh"));
  EXPECT_NE(text.find("1 0.1\n2 0.2\n3 0.30000000000000004\n"), std::string::npos) << text;
  // x + 1/3 at 0.5 and 1, as the double arithmetic gives them.
  EXPECT_NE(text.find("1 0.3333333333333333\n2 0.8333333333333333\n3 1.3333333333333333\n"), std::string::npos)
      << text;
}

TEST_F(MeshPost, OnlyRankZeroWrites) {
  grid_mesh grid(ELEMENT_TYPE_LINE2, 1);
  post_record record(grid.mesh(), format_gmsh, path("rank.msh"));
  zorvan.rank = 1;
  EXPECT_EQ(record.run(), 0);
  EXPECT_EQ(record.file().pointer, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path("rank.msh")));
}

}  // namespace
