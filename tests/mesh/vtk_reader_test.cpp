// The VTK reader: every cell type the VTK writer writes reads back as
// itself (coordinates, types, node order, point data, cell data left
// alone), a mesh read again starts from the top of its file, and damaged
// files are refused with one message naming the line. Files of an
// independent writer (meshio) are read in tests/mesh/roundtrip.
#include "gmsh_reader_support.h"
#include "language_fixture.h"
#include "mesh_grid_support.h"
#include "mesh_post_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests share two static helpers. Because they are members, the TEST_F bodies, which are
// classes derived from this one, can call them although they are protected.
class VtkReader : public LanguageTest {
 protected:
  // A request has to be made before the mesh is read, since the read itself fills data_value. The
  // name in the file may end in a component suffix, as in T1 or Ty, while function_name is what
  // the function is called in the program.
  static function_t *request(mesh_t *mesh, const char *name_in_file, const char *function_name) {
    return add_read_request(mesh, name_in_file, function_name);
  }
  // Reads path into a fresh mesh and compares it with written. The name serves failure messages
  // only. A failed ASSERT leaves just this helper, so the caller still removes the file and goes
  // on with the next type.
  static void check_read_back(const std::string &path, mesh_t *written, int type, const std::string &name,
                              const std::vector<double> &t, const std::vector<double> &u, const std::vector<double> &v,
                              const std::vector<double> &w);
};

// A file name of this process's own in the shared temporary directory.
std::string unique(const std::string &name) { return "vtk_reader_" + std::to_string(getpid()) + "_" + name; }

// Coordinates that need all 17 digits to read back.
point3 warp(const point3 &p) {
  // The factors give values without a short decimal form, and the 1e-9 terms mix in a second
  // coordinate, so nodes of one grid plane differ in the ninth decimal. For p = (1, 1, 1) the
  // first coordinate is 0.448798950... + 0.000000001. A writer or reader that dropped late digits
  // would lose that term.
  return {p[0] * M_PI / 7 + 1e-9 * p[1], p[1] * std::sqrt(2.0) + 1e-9 * p[2], p[2] / 3 + 1e-9 * p[0]};
}

TEST_F(VtkReader, EveryTypeTheWriterWritesReadsBackAsItself) {
  const int types[] = {ELEMENT_TYPE_LINE2,       ELEMENT_TYPE_LINE3,        ELEMENT_TYPE_TRIANGLE3,
                       ELEMENT_TYPE_TRIANGLE6,   ELEMENT_TYPE_QUADRANGLE4,  ELEMENT_TYPE_QUADRANGLE8,
                       ELEMENT_TYPE_QUADRANGLE9, ELEMENT_TYPE_TETRAHEDRON4, ELEMENT_TYPE_TETRAHEDRON10,
                       ELEMENT_TYPE_HEXAHEDRON8, ELEMENT_TYPE_HEXAHEDRON20, ELEMENT_TYPE_HEXAHEDRON27,
                       ELEMENT_TYPE_PRISM6,      ELEMENT_TYPE_PRISM15};
  // The table of element types has to be filled before the loop reads names from it.
  ASSERT_EQ(zorvan_mesh_element_types_init(), 0);
  for (int type : types) {
    const std::string name = zorvan_mesh.element_type[type].name != nullptr ? zorvan_mesh.element_type[type].name : "";
    grid_mesh grid(type, 2, warp);
    mesh_t *written = grid.mesh();
    ASSERT_EQ(mesh_element2cell(written), 0) << take_errors();
    std::vector<double> t(written->n_nodes), u(written->n_nodes), v(written->n_nodes), w(written->n_nodes);
    for (int i = 0; i < written->n_nodes; i++) {
      const double *x = written->node[i].x;
      // The term in i sets apart nodes whose x would give nearly the same value, so data attached
      // to the wrong node shows up.
      t[i] = 1.0 / 3 + x[0] * M_PI + 1e-9 * i;
      u[i] = std::cos(x[0]) / 7, v[i] = -x[1] * x[0] / 3, w[i] = (x[2] + 0.1) / 11;
    }
    // A cell field named like a requested point field must not be taken
    // for it.
    std::vector<double> cell_values(written->n_cells, 1e6);
    // The cell functions reuse the names u, v and w on purpose. Their 1e6 is far from the point
    // values, u for instance never exceeding 1/7 in size, so a mix-up cannot pass the comparison.
    test_function tf("T", written, ZORVAN_FUNCTION_MESH_NODES, t), uf("u", written, ZORVAN_FUNCTION_MESH_NODES, u),
        vf("v", written, ZORVAN_FUNCTION_MESH_NODES, v), wf("w", written, ZORVAN_FUNCTION_MESH_NODES, w),
        cf("C", written, ZORVAN_FUNCTION_MESH_CELLS, cell_values), cu("u", written, ZORVAN_FUNCTION_MESH_CELLS, cell_values),
        cv("v", written, ZORVAN_FUNCTION_MESH_CELLS, cell_values), cw("w", written, ZORVAN_FUNCTION_MESH_CELLS, cell_values);
    // The file is created empty just to obtain its path; the record below then writes the mesh and
    // fields there.
    const std::string path = write_temporary(unique("roundtrip_") + name + ".vtk", "");
    {
      // The inner block ends the record's lifetime before check_read_back opens the same path.
      post_record record(written, format_vtk, path);
      record.add(mesh_post_centering_cells, &cf.function);
      record.add_vector(mesh_post_centering_cells, &cu.function, &cv.function, &cw.function);
      record.add(mesh_post_centering_nodes, &tf.function);
      // The three components go out as one vector named after them, joined by underscores, which
      // is why the reading side asks for u_v_w plus a suffix.
      record.add_vector(mesh_post_centering_nodes, &uf.function, &vf.function, &wf.function);
      ASSERT_EQ(record.run(), 0) << name << ": " << take_errors();
    }

    check_read_back(path, written, type, name, t, u, v, w);
    std::remove(path.c_str());
    // The next type requests T, U, V, W and C again, so the functions of this pass are dropped
    // first.
    zorvan_free_functions();
  }
}

void VtkReader::check_read_back(const std::string &path, mesh_t *written, int type, const std::string &name,
                                const std::vector<double> &t, const std::vector<double> &u,
                                const std::vector<double> &v, const std::vector<double> &w) {
  {
    file_mesh m(path);
    m->format = format_vtk;
    function_t *T = request(m.mesh(), "T", "T");
    // Number and letter suffixes are both tried: 1 selects the first component, y the second and 3
    // the third, so numbers count from one.
    function_t *U[3] = {request(m.mesh(), "u_v_w1", "U"), request(m.mesh(), "u_v_wy", "V"),
                        request(m.mesh(), "u_v_w3", "W")};
    // C exists in the file as cell data only, so this request must stay unanswered without making
    // the read fail.
    function_t *C = request(m.mesh(), "C", "C");
    ASSERT_EQ(mesh_vtk_readmesh(m.mesh()), 0) << name << ": " << take_errors();
    ASSERT_EQ(m->n_nodes, written->n_nodes) << name;
    // The tolerance is absolute near zero and relative for large values: 1.45e-12 at 0.45. That is
    // well below the 1e-9 terms of warp, so losing those would fail here.
    for (int i = 0; i < m->n_nodes; i++)
      for (int a = 0; a < 3; a++)
        EXPECT_NEAR(m->node[i].x[a], written->node[i].x[a], 1e-12 * (1 + std::fabs(written->node[i].x[a]))) << name;
    // Only the bulk elements are written, in order, with no group.
    int e = 0;
    // k runs over all written elements and e over those read. Elements below the bulk dimension
    // advance k alone, which keeps the two in step.
    for (int k = 0; k < written->n_elements; k++) {
      const element_t &original = written->element[k];
      if (original.type->dim != written->bulk_dimensions)
        continue;
      // Stops before element[e] is read past the end when the file gave too few elements.
      ASSERT_LT(e, m->n_elements) << name;
      const element_t &read = m->element[e++];
      EXPECT_EQ(read.type->id, type) << name;
      EXPECT_EQ(read.physical_entity, nullptr);
      for (int j = 0; j < read.type->nodes; j++)
        EXPECT_EQ(read.node[j]->tag, original.node[j]->tag) << name << " local node " << j;
    }
    // The loop catches missing elements; this catches surplus ones.
    EXPECT_EQ(e, m->n_elements) << name;
    ASSERT_EQ(T->data_size, m->n_nodes) << name;
    for (int i = 0; i < m->n_nodes; i++) {
      // Field values are compared exactly, unlike the coordinates: the decimal text must give back
      // the same double.
      EXPECT_EQ(T->data_value[i], t[i]) << name;
      EXPECT_EQ(U[0]->data_value[i], u[i]) << name;
      EXPECT_EQ(U[1]->data_value[i], v[i]) << name;
      EXPECT_EQ(U[2]->data_value[i], w[i]) << name;
    }
    EXPECT_EQ(C->mesh, nullptr) << name << ": cell data read as point data";
  }
}

// The file is closed after each read: a mesh emptied and read again (the
// next run of a study) starts from the top, with its data set.
TEST_F(VtkReader, AMeshReadAgainStartsFromTheTop) {
  // The lines end in carriage return and line feed, so this also checks that the reader copes with
  // such endings in keywords and numbers.
  const std::string path = write_temporary(unique("again.vtk"),
                                           "# vtk DataFile Version 2.0\r\nt\r\nASCII\r\nDATASET UNSTRUCTURED_GRID\r\n"
                                           "POINTS 3 float\r\n0 0 0 1 0 0 0 1 0\r\nCELLS 1 4\r\n3 0 1 2\r\n"
                                           "CELL_TYPES 1\r\n5\r\nPOINT_DATA 3\r\nSCALARS T double 1\r\n"
                                           "LOOKUP_TABLE default\r\n1 2 3\r\n");
  file_mesh m(path);
  m->format = format_vtk;
  m->bulk_dimensions = m->spatial_dimensions = 2;
  function_t *T = request(m.mesh(), "T", "T");
  for (int run = 0; run < 2; run++) {
    // This runs the whole mesh instruction instead of the bare VTK reader, as evaluating T at a
    // point needs more than the raw data.
    ASSERT_EQ(zorvan_instruction_mesh(m.mesh()), 0) << run << ": " << take_errors();
    EXPECT_EQ(m->file->pointer, nullptr);
    const double x[3] = {0.25, 0.5, 0};
    // T is 1, 2 and 3 at (0,0), (1,0) and (0,1), hence 1 + x + 2y inside the triangle, and 2.25 at
    // this point.
    EXPECT_NEAR(zorvan_evaluate_function(T, x), 1 + 0.25 * 1 + 0.5 * 2, 1e-12);
    // Empties the mesh but keeps T, which the second pass must fill again from the same file.
    mesh_free(m.mesh());
  }
}

TEST_F(VtkReader, DamagedFilesAreRefusedWithTheirLine) {
  const std::string head = "# vtk DataFile Version 4.2\nt\nASCII\nDATASET UNSTRUCTURED_GRID\n";
  const std::string points = "POINTS 4 double\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
  struct bad_file {
    std::string text, message;
  };
  // The second number after CELLS counts the list's entries, including each cell's leading node
  // count: one cell of four nodes uses 1 + 4 = 5, so announcing 6 is an error. A {} in a message
  // stands for the file's path, known only once it is written.
  const bad_file cases[] = {
      {"# vtk DataFile Version 5.1\nt\nASCII\nDATASET UNSTRUCTURED_GRID\n",
       ": 1: VTK file '{}' is of version 5.1, but only legacy versions up to 4.2 are read"},
      {"# vtk Data\n", ": 1: wrong VTK header"},
      {"# vtk DataFile Version 2.0\nt\nBINARY\n", ": 3: only ASCII VTK files are supported, not 'BINARY'"},
      {"# vtk DataFile Version 2.0\nt\nASCII\nDATASET STRUCTURED_POINTS\n",
       ": 4: only UNSTRUCTURED_GRID data is supported in VTK"},
      {head + "POINTS 4 int\n", ": 5: either float or double data expected"},
      {head + "POINTS 2000000000 double\n0 0 0\n", ": 5: number of points (2000000000) does not fit"},
      {head + "POINTS -1 double\n", ": 5: negative number of points (-1)"},
      {head + "POINTS 2 double\n0 0 0\n1 0 x\n", ": 7: error reading file"},
      {head + points + "CELLS 1 5\n4 0 1 2 4\nCELL_TYPES 1\n10\n", ": 11: CELL 0 refers to point 4, but there are 4 points"},
      {head + points + "CELLS 1 5\n4 0 1 -2 3\n", ": 11: invalid CELLS entry -2"},
      {head + points + "CELLS 1 5\n9 0 1 2 3\n", ": 11: CELL 0 gives 9 points, more than its CELLS list holds"},
      {head + points + "CELLS 1 6\n4 0 1 2 3 0\n", ": 11: CELLS list holds 6 entries, but its 1 cells use 5"},
      {head + points + "CELLS 2 4\n3 0 1 2\nCELL_TYPES 2\n5\n5\n", ": 11: CELLS list of 4 entries ends before CELL 1"},
      {head + points + "CELLS 1 5\n4 0 1 2\n", ": 12: run out of CELLS data"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 2\n10\n10\n", ": 12: CELL has 1 and CELL_TYPES has 2"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n0\n", "vtk elements of type '0' are not supported"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n5\n", "CELL 0 gives 4 nodes but type 'triang3' has 3 nodes"},
      {head + points + "CELLS 1 6\n5 0 1 2 3 0\nCELL_TYPES 1\n14\n", "elements of type 'pyramid5' are not supported"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n72\n", "high-order hexahedra are supported up to order two"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 3\n",
       ": 14: expecting 4 POINT_DATA instead of 3"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nSCALARS T double\nLOOKUP_TABLE default\n1 2\n",
       ": 18: ran out of SCALARS data"},
      {head + points + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nFIELD f 1\nT 1 4000000 double\n1\n",
       ": 16: FIELD array 'T' of 1 components and 4000000 tuples does not fit"},
  };
  for (const bad_file &c : cases) {
    const std::string path = write_temporary(unique("bad.vtk"), c.text);
    {
    file_mesh m(path);
    m->format = format_vtk;
    request(m.mesh(), "T", "T");
    EXPECT_EQ(mesh_vtk_readmesh(m.mesh()), -1) << c.text;
    // A refused file must leave no nodes behind, even where its POINTS were read in full before
    // the damage.
    EXPECT_EQ(m->n_nodes, 0);
    std::string expected = c.message;
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, path);
    const std::string errors = take_errors();
    EXPECT_NE(errors.find(expected), std::string::npos) << errors << "\nexpected: " << expected;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the mesh name and path, also in the cases that list no line number.
    EXPECT_EQ(errors.rfind("reading mesh 'm' " + path + ":", 0), 0u) << errors;
    }
    zorvan_free_functions();
  }
}

// Lagrange cells of order two share the quadratic cells' node order; a
// meshio-style file (FIELD arrays, one number a line) gives its point data.
TEST_F(VtkReader, LagrangeCellsAndFieldArrays) {
  // The field T has two components stored tuple by tuple, so node i holds the pair i and 10 + i.
  // Two distractions come before it: a cell array also called T with the value 99, and an integer
  // array id that nobody requests and the reader must step over.
  const std::string path =
      write_temporary(unique("lagrange.vtk"),
                      "# vtk DataFile Version 4.2\nwritten elsewhere\nASCII\nDATASET UNSTRUCTURED_GRID\n"
                      "POINTS 6 double\n0 0 0 2 0 0 0 2 0 1 0 0 1 1 0 0 1 0\nCELLS 1 7\n6\n0\n1\n2\n3\n4\n5\n"
                      "CELL_TYPES 1\n69\nCELL_DATA 1\nFIELD FieldData 1\nT 1 1 double\n99\n"
                      "POINT_DATA 6\nFIELD FieldData 2\nid 1 6 int64\n0 1 2 3 4 5\nT 2 6 double\n"
                      "0 10 1 11 2 12 3 13 4 14 5 15\n");
  file_mesh m(path);
  m->format = format_vtk;
  function_t *first = request(m.mesh(), "T1", "first");
  function_t *second = request(m.mesh(), "Ty", "second");
  ASSERT_EQ(mesh_vtk_readmesh(m.mesh()), 0) << take_errors();
  ASSERT_EQ(m->n_elements, 1);
  EXPECT_EQ(m->element[0].type->id, ELEMENT_TYPE_TRIANGLE6);
  ASSERT_EQ(first->data_size, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(first->data_value[i], i);
    EXPECT_EQ(second->data_value[i], 10 + i);
  }
}

}  // namespace
