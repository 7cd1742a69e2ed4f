// The Gmsh reader: the three versions read alike, sparse tags, automatic
// groups, nodal data sets, re-reads, and damaged files that must fail
// cleanly (the exact messages of the whole table are in tests/e2e/mesh.cases).
#include "gmsh_reader_support.h"
#include "language_fixture.h"

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

// Each test sets up a mesh on a fixture or a text it writes itself, calls mesh_gmsh_readmesh, and
// inspects the arrays and tables left in the mesh. Comparisons between files go through summarize,
// which turns a mesh into maps keyed by tag or name, so that storage order does not matter.
// Requests for nodal data and groups set by the input must be in the mesh before the read.
// Messages gather on the global stack zorvan.error, so a test that provokes a failure empties it
// before the next read.
class GmshReader : public LanguageTest {};

// What a read leaves, in a form that does not depend on the version: nodes
// by tag, elements by tag with their type, group and node tags, and groups
// by name with tag, dimension and element count.
struct mesh_summary {
  // A tag used twice would overwrite its first entry and shrink the map, so the size checks also
  // notice duplicates.
  std::map<int, std::array<double, 3>> nodes;
  std::map<int, std::tuple<int, std::string, std::vector<int>>> elements;
  std::map<std::string, std::tuple<int, int, int>> groups;
};

// Needs a mesh whose elements have their type and all their node pointers set, since it follows
// them without a check. A mesh left empty by a failed read gives three empty maps.
mesh_summary summarize(mesh_t *mesh) {
  mesh_summary s;
  for (int i = 0; i < mesh->n_nodes; i++) {
    EXPECT_EQ(mesh->node[i].index, i);
    s.nodes[mesh->node[i].tag] = {mesh->node[i].x[0], mesh->node[i].x[1], mesh->node[i].x[2]};
  }
  for (int i = 0; i < mesh->n_elements; i++) {
    const element_t &e = mesh->element[i];
    EXPECT_EQ(e.index, i);
    std::vector<int> tags;
    // Node tags keep their order within the element, so two files that list the same nodes of an
    // element in a different order compare as different.
    for (int j = 0; j < e.type->nodes; j++)
      tags.push_back(e.node[j]->tag);
    // An element without a group is recorded under an empty name, which keeps it in the
    // comparison.
    s.elements[e.tag] = {e.type->id, e.physical_entity != nullptr ? e.physical_entity->name : "", tags};
  }
  for (const auto &g : mesh->physical_entities)
    s.groups[g->name] = {g->tag, g->dimension, g->n_elements};
  return s;
}

// The mesh is freed on return; the summary stays valid because it holds copies of numbers and
// strings and no pointers into the mesh.
mesh_summary read_summary(const std::string &file) {
  file_mesh m(fixture_path(file));
  // The streamed part runs only when the check fails, so take_errors empties the stack only then.
  EXPECT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << file << ": " << take_errors();
  return summarize(m.mesh());
}

TEST_F(GmshReader, TheThreeVersionsReadIdentically) {
  for (const char *shape : {"square", "cube"}) {
    const mesh_summary reference = read_summary(std::string(shape) + "22.msh");
    // Fixed counts are needed besides the comparison: three reads that all came back empty would
    // agree with each other. The first letter picks the shape, 12 nodes and 22 elements for the
    // square, 14 and 28 for the cube.
    EXPECT_EQ(reference.nodes.size(), shape[0] == 's' ? 12u : 14u);
    EXPECT_EQ(reference.elements.size(), shape[0] == 's' ? 22u : 28u);
    for (const char *version : {"40", "41"}) {
      const mesh_summary other = read_summary(std::string(shape) + version + ".msh");
      EXPECT_EQ(other.nodes, reference.nodes) << shape << version;
      EXPECT_EQ(other.elements, reference.elements) << shape << version;
      EXPECT_EQ(other.groups, reference.groups) << shape << version;
    }
  }
  const mesh_summary square = read_summary("square41.msh");
  // The tuple is tag, dimension, element count: "domain" has tag 5, dimension 2 and 14 elements.
  EXPECT_EQ(square.groups.at("domain"), std::make_tuple(5, 2, 14));
  EXPECT_EQ(square.groups.at("left"), std::make_tuple(4, 1, 2));
}

TEST_F(GmshReader, SparseNodeTagsAndAutomaticGroups) {
  file_mesh m(fixture_path("sparse_nodedata.msh"), "first");
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  ASSERT_EQ(m->n_nodes, 4);
  ASSERT_EQ(m->n_elements, 4);
  // Elements refer to nodes 10, 20, 30, 40, which sit at positions 0 to 3.
  const element_t &second = m->element[1];
  EXPECT_EQ(second.node[0]->tag, 10);
  EXPECT_EQ(second.node[1]->tag, 30);
  // Comparing addresses shows that elements point into the mesh's own node array, here at position
  // 3 for tag 40.
  EXPECT_EQ(second.node[2], &m->node[3]);

  // An unnamed group is called after the mesh, its dimension and its tag: mesh "first", dimension
  // 2, tag 7 give "first_2_7".
  physical_entity_t *triangles = m->physical_entities.find("first_2_7");
  ASSERT_NE(triangles, nullptr);
  EXPECT_EQ(triangles->tag, 7);
  EXPECT_EQ(triangles->dimension, 2);
  EXPECT_EQ(triangles->n_elements, 2);  // both triangles share the group
  // The table by dimension and tag must lead to the same object as the lookup by name, not to a
  // second group.
  EXPECT_EQ(m->physical_entities_by_tag[2].at(7), triangles);
  ASSERT_NE(m->physical_entities.find("first_1_5"), nullptr);
  // A single tag gives no group.
  EXPECT_EQ(m->element[3].physical_entity, nullptr);
  EXPECT_EQ(m->physical_entities.size(), 2u);
  // The node's element list is in reading order.
  element_list_t *list = m->node[0].associated_elements;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->element, &m->element[0]);
  EXPECT_EQ(list->next->element, &m->element[1]);
}

TEST_F(GmshReader, NodeDataFillsTheRequestedFunctionOnly) {
  file_mesh m(fixture_path("sparse_nodedata.msh"));
  function_t *t = zorvan_define_function("T", 2);
  function_t *u = zorvan_define_function("u", 2);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(u, nullptr);
  // The name in the file and the name of the function are independent: "temperature" fills T.
  for (auto [name, f] : {std::pair{"temperature", t}, std::pair{"displacement", u}}) {
    auto request = std::make_unique<node_data_t>();
    request->name_in_file = name;
    request->function = f;
    m->node_datas.push_back(std::move(request));
  }
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(t->type, ZORVAN_FUNCTION_MESH_NODES);
  EXPECT_EQ(t->mesh, m.mesh());
  ASSERT_EQ(t->data_size, 4);
  // T = 1 + 2x + 3y at each node, whatever its tag.
  for (int i = 0; i < 4; i++)
    EXPECT_DOUBLE_EQ(t->data_value[i], 1 + 2 * m->node[i].x[0] + 3 * m->node[i].x[1]) << i;
  // Three components: skipped, the function stays unbound.
  EXPECT_EQ(u->mesh, nullptr);
  EXPECT_EQ(u->data_value, nullptr);
}

// In version 4 files node tags always go through the tag map: values given
// in reverse tag order land at the right nodes.
TEST_F(GmshReader, NodeDataOfVersion4GoesThroughTheTagMap) {
  std::ifstream in(fixture_path("square41.msh"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The section is added by hand to a copy of the fixture: one string tag (the data set's name),
  // one real tag (time 0.0), then three integers for step 0, one component and 12 values.
  std::string data = text.str() + "$NodeData\n1\n\"tag\"\n1\n0.0\n3\n0\n1\n12\n";
  // The first line gives 18 to tag 12 and the last 1.5 to tag 1, so values stored in file order
  // would land at the wrong nodes. Multiples of 1.5 survive the six decimals of to_string, which
  // allows an exact comparison below.
  for (int tag = 12; tag >= 1; tag--)
    data += std::to_string(tag) + " " + std::to_string(1.5 * tag) + "\n";
  data += "$EndNodeData\n";
  file_mesh m(write_temporary("square41_data.msh", data));
  function_t *f = zorvan_define_function("f", 2);
  auto request = std::make_unique<node_data_t>();
  request->name_in_file = "tag";
  request->function = f;
  m->node_datas.push_back(std::move(request));
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  ASSERT_EQ(f->data_size, 12);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(f->data_value[i], 1.5 * m->node[i].tag) << i;
}

TEST_F(GmshReader, ReadingAgainAddsNoDuplicates) {
  file_mesh m(fixture_path("cube41.msh"));
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  const mesh_summary first = summarize(m.mesh());
  std::size_t entities[4], tags[4];
  for (int d = 0; d < 4; d++) {
    entities[d] = m->geometrical_entities[d].size();
    tags[d] = m->physical_entities_by_tag[d].size();
  }
  // A cube has one volume and six faces; fixing these numbers shows that the first read filled the
  // tables at all.
  EXPECT_EQ(entities[3], 1u);
  EXPECT_EQ(entities[2], 6u);
  mesh_free(m.mesh());
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  for (int d = 0; d < 4; d++) {
    EXPECT_EQ(m->geometrical_entities[d].size(), entities[d]);
    EXPECT_EQ(m->physical_entities_by_tag[d].size(), tags[d]);
  }
  const mesh_summary second = summarize(m.mesh());
  // The groups carry their element counts, so a count that went on from the first read instead of
  // starting again would show here.
  EXPECT_EQ(second.groups, first.groups);
  EXPECT_EQ(second.nodes, first.nodes);
}

TEST_F(GmshReader, GroupsOfTheInputAreCheckedAgainstTheFile) {
  file_mesh m(fixture_path("square22.msh"), "first");
  physical_entity_t *bottom = zorvan_define_physical_entity("bottom", m.mesh(), 0);
  ASSERT_NE(bottom, nullptr);
  // The file gives this group tag 1, so 9 must be refused.
  bottom->tag = 9;
  EXPECT_EQ(mesh_gmsh_readmesh(m.mesh()), -1);
  EXPECT_NE(take_errors().find("physical group 'bottom' has tag 9 in input and 1 in mesh '" + fixture_path("square22.msh") + "'"),
            std::string::npos);
  // A failed read leaves nothing behind.
  EXPECT_EQ(m->n_nodes, 0);
  EXPECT_EQ(m->node, nullptr);
  EXPECT_EQ(m->element, nullptr);

  // Tag 0 stands for a tag not given: the same mesh can then be read after the failure, and the
  // group takes tag 1 and dimension 1 from the file.
  bottom->tag = 0;
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  EXPECT_EQ(bottom->tag, 1);
  EXPECT_EQ(bottom->dimension, 1);
  EXPECT_EQ(bottom->n_elements, 2);
}

TEST_F(GmshReader, SectionsAreFoundInAnyLayout) {
  // Blank lines, CRLF ends, unknown sections and names with blanks.
  const std::string text =
      "$MeshFormat\r\n2.2 0 8\r\n$EndMeshFormat\r\n\r\n"
      "$PhysicalNames\r\n1\r\n2 3 \"a long name with \"quotes\" inside\"\r\n$EndPhysicalNames\r\n"
      "$ElementData\r\nwhatever 1 2 3\r\n$EndElementData\r\n"
      "$Nodes\r\n3\r\n1 0 0 0\r\n2 1 0 0\r\n3 0 1 0\r\n$EndNodes\r\n"
      "$Elements\r\n1\r\n1 2 2 3 1 1 2 3\r\n$EndElements\r\n";
  file_mesh m(write_temporary("layout.msh", text));
  ASSERT_EQ(mesh_gmsh_readmesh(m.mesh()), 0) << take_errors();
  // The name runs to the last quote of its line, so the inner quotes belong to it and the carriage
  // return after it does not.
  physical_entity_t *group = m->physical_entities.find("a long name with \"quotes\" inside");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->n_elements, 1);
}

TEST_F(GmshReader, DamagedFilesFailWithOneMessageAndLeaveTheMeshEmpty) {
  // The message is only a part of the expected text. Some inputs go just past a limit: node
  // 2147483648 is one more than a 32-bit int holds and must not wrap to a negative tag.
  struct damaged {
    const char *text;
    const char *message;
  } cases[] = {
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$EndNodes\n"
       "$Elements\n1\n1 2 2 1 1 1 2 2147483648\n$EndElements\n",
       "node 2147483648 in element 1 does not exist"},
      {"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 1 1 3000000000\n0 1 0 1\n3000000000\n0 0 0\n$EndNodes\n",
       "invalid largest node tag 3000000000"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n7 0 0 0\n7 1 0 0\n$EndNodes\n", "node tag 7 appears twice"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1\n1 0 0 nan\n$EndNodes\n", "expected a number instead of 'nan'"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n1\n5 1 \"x\"\n$EndPhysicalNames\n",
       "invalid dimension 5 for physical group 1"},
      {"$Nodes\n1\n1 0 0 0\n$EndNodes\n", "section $Nodes comes before $MeshFormat"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Comments\nnever closed\n", "corrupted mesh file"},
      {"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 0 1 0\n1 0 0 0 1 1 0 1 5\n", "not enough data in physical entities"},
      {"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 1 1 1\n0 1 1 1\n1\n0 0 0\n$EndNodes\n",
       "contains parametric data, which is unsupported yet"},
      {"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n", "no nodes found in mesh"},
  };
  int k = 0;
  for (const damaged &c : cases) {
    const std::string path = write_temporary("damaged" + std::to_string(k++) + ".msh", c.text);
    file_mesh m(path);
    EXPECT_EQ(mesh_gmsh_readmesh(m.mesh()), -1) << c.text;
    const std::string errors = take_errors();
    // rfind from position 0 finds the prefix only at the very start. As take_errors puts the
    // newest message first, the line naming mesh and file must have been pushed last.
    EXPECT_EQ(errors.rfind("reading mesh 'm' " + path + ": ", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(m->node, nullptr);
    EXPECT_EQ(m->element, nullptr);
    // The reader must also let go of the file when it fails.
    EXPECT_EQ(m->file->pointer, nullptr);
  }
}

// Bounded random mutation of the fixtures: every variant must be read or
// refused, never crash, leak or write out of bounds (the sanitizer build
// watches). A fixed few thousand variants, the same on any machine: about
// a second, a few under the sanitizers.
TEST_F(GmshReader, MutatedFilesNeverCrash) {
  std::vector<std::string> seeds;
  for (const char *name : {"square22.msh", "square40.msh", "square41.msh", "cube41.msh", "sparse_nodedata.msh"}) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    seeds.push_back(text.str());
  }
  // The standard fixes the sequence of mt19937, and plain remainders are used because the results
  // of the library's distributions may differ between implementations.
  std::mt19937 random(20261221);
  const std::string path = testing::TempDir() + "mutated.msh";
  // Digits, signs, separators and the section mark keep the edits close to the format, so that
  // many get past the first checks of the parser.
  const std::string alphabet = "0123456789-.e $\"\n ";
  int accepted = 0, refused = 0;
  for (int iteration = 0; iteration < 4000; iteration++) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + random() % 4;
    // An erase can empty the text, and the remainder by its size would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); e++) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 16); break;
        case 2: text.insert(at, text.substr(random() % text.size(), 1 + random() % 24)); break;
        // Inserts a number of up to 4294967295, negative about one time in three. The cast to long
        // long keeps the sign, which an unsigned product would lose, and the range goes beyond int
        // on both sides.
        default: text.insert(at, std::to_string(static_cast<long long>(random()) * (random() % 3 == 0 ? -1 : 1)));
      }
    }
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the read.
    std::ofstream(path, std::ios::binary) << text;
    file_mesh m(path);
    const int status = mesh_gmsh_readmesh(m.mesh());
    ASSERT_TRUE(status == 0 || status == -1);
    if (status == 0) {
      accepted++;
      // An accepted file must have every node of every element resolved, because users of the mesh
      // follow these pointers.
      for (int i = 0; i < m->n_elements; i++)
        for (int j = 0; j < m->element[i].type->nodes; j++)
          ASSERT_NE(m->element[i].node[j], nullptr);
    } else {
      refused++;
      ASSERT_FALSE(zorvan.error.empty());
      ASSERT_EQ(m->node, nullptr);
    }
    // Without this, a message from an earlier variant would satisfy the check that a refusal says
    // why.
    zorvan.error.clear();
  }
  // Both outcomes are reached, or the mutations test only one path.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
