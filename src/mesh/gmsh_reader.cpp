// Reader of ASCII Gmsh meshes, versions 2.2, 4.0 and 4.1.
//
// The whole file is read into memory at once and tokenized in place: no
// fixed line buffers, no scanf. Everything taken from the file (counts,
// tags, types, dimensions, node references) is checked before it is used,
// so that a damaged or hostile file gives one message naming the file and
// the line instead of a crash, a wild write or a huge allocation. On any
// failure the mesh is emptied again.
#include "mesh_file_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// Builds one mesh_t from the text of a Gmsh file: nodes, elements, physical groups, requested node
// data and neighbour cells. read() dispatches on the section headings, and the section readers
// pull words from the shared cursor through the checked helpers number(), count() and tag(). Order
// matters: $MeshFormat sets major_ and minor_, on which the entity, node and element readers
// branch; $Nodes must precede $Elements, whose elements point into the node array; and version 4
// element blocks look up their entity in the tables $Entities filled. Once the nodes are in, later
// sections turn node tags into positions with node_index(). Failures go through mesh_read_fail,
// and the code following such a call counts on control not coming back.
class gmsh_reader {
 public:
  // The cursor and the path are held by reference, so both must outlive the reader.
  gmsh_reader(mesh_t *mesh, text_cursor &in, const std::string &path)
      : mesh_(mesh), in_(in), path_(path), slots_(mesh) {}

  // Expects a mesh whose node and element pointers are null: a non-null pointer is taken as proof
  // that the section has been read, and the first $Nodes would be refused as a second one.
  void read();

 private:
  // Numbers; a missing or malformed one fails with message (or with none).
  template <typename T>
  T number(bool (*parse)(std::string_view, T &), const char *expected, const char *message) {
    T value{};
    std::string_view word = in_.next_word();
    if (!parse(word, value)) {
      // A caller's own message replaces both texts below, so end of file and a malformed word are
      // then reported alike.
      if (message != nullptr)
        mesh_read_fail("%s", message);
      // An empty word means that the text has run out; it is told apart first so that the message
      // below has a word to quote.
      if (word.empty())
        mesh_read_fail("unexpected end of mesh file '%s'", path_.c_str());
      // The word is a view into the file text with no terminating null, hence the explicit length,
      // cut at 40 characters so that a long run without blanks does not flood the message.
      mesh_read_fail("expected %s instead of '%.*s' in mesh file '%s'", expected,
           static_cast<int>(word.size() > 40 ? 40 : word.size()), word.data(), path_.c_str());
    }
    return value;
  }
  // Read as long long so that a value too large for int reaches the caller's range check whole and
  // can be quoted in its message.
  long long integer(const char *message = nullptr) { return number<long long>(mesh_parse_integer, "an integer", message); }
  double real(const char *message = nullptr) { return number<double>(mesh_parse_real, "a number", message); }
  // A count of items of at least `min_words` words each: it cannot exceed
  // what is left of the file, which bounds every allocation by the file size.
  int count(const char *what, int min_words, const char *message = nullptr) {
    long long n = integer(message);
    // Must come before the cast to unsigned below, which would turn a negative count into a huge
    // one.
    if (n < 0)
      mesh_read_fail("negative number of %s (%lld) in mesh file '%s'", what, n, path_.c_str());
    // A word takes at least one character and one separator, hence the factor 2; the 2 added on
    // the right is slack for the end of the file. With 100 nodes of 4 words, 100 * 4 * 2 = 800, so
    // fewer than 798 remaining characters fail. Testing INT_MAX first keeps the product far from
    // overflowing 64 bits.
    if (n > INT_MAX || static_cast<unsigned long long>(n) * static_cast<unsigned>(min_words) * 2 > in_.remaining() + 2)
      mesh_read_fail("number of %s (%lld) does not fit in mesh file '%s'", what, n, path_.c_str());
    return static_cast<int>(n);
  }
  // Tags start at 1 unless the caller lowers the minimum: element blocks pass 0 for their entity
  // tag and the neighbours section passes 0 for face nodes. The upper bound makes the cast to int
  // lossless.
  int tag(const char *what, long long minimum = 1) {
    long long value = integer();
    if (value < minimum || value > INT_MAX)
      mesh_read_fail("invalid %s tag %lld in mesh file '%s'", what, value, path_.c_str());
    return static_cast<int>(value);
  }
  int dimension_of_entity() {
    long long d = integer();
    // The result indexes the per-dimension tables of entities and groups, so nothing outside 0 to
    // 3 may get through.
    if (d < 0 || d > 3)
      mesh_read_fail("invalid entity dimension %lld in mesh file '%s'", d, path_.c_str());
    return static_cast<int>(d);
  }
  element_type_t *element_type(long long type) {
    // The range is checked before the table is indexed. There is no row to take a name from yet,
    // so this message quotes the number and the next one the name.
    if (type < 0 || type >= MESH_ELEMENT_TYPES)
      mesh_read_fail("elements of type '%lld' are not supported in this version :-(", type);
    element_type_t *row = &zorvan_mesh.element_type[type];
    // A row with zero nodes marks a type that the table lists without support; accepting it would
    // give elements without nodes.
    if (row->nodes == 0)
      mesh_read_fail("elements of type '%s' are not supported in this version :-(", row->name != nullptr ? row->name : "?");
    // The row belongs to the global table; callers use it without owning it.
    return row;
  }

  // The closing line of a section, after the rest of the current line.
  void expect_end(const char *closing, const char *message) {
    // After the last number the cursor still stands on that number's line; without this the
    // remainder of that line would be taken for the closing line.
    in_.rest_of_line();
    expect_closing_line(closing, message);
  }
  // The next line that is not blank must start the closing keyword.
  void expect_closing_line(const char *closing, const char *message) {
    std::string_view text;
    do {
      // Running out of lines here means that the file was cut short inside the section.
      if (!in_.next_line(text))
        mesh_read_fail("corrupted mesh file '%s'", path_.c_str());
    } while (text.find_first_not_of(" \t") == std::string_view::npos);
    // The message is itself the format string, so a caller must pass one with a single %s, which
    // receives the path.
    if (!mesh_starts_with(text, closing))
      mesh_read_fail(message, path_.c_str());
  }
  // Moves past the next line that starts with $End, whatever name follows it. read() uses it for
  // headings it does not know, and read_node_data() to leave a data set it does not want, even
  // halfway through its header.
  void skip_section() {
    std::string_view text;
    while (in_.next_line(text))
      if (mesh_starts_with(text, "$End"))
        return;
    mesh_read_fail("corrupted mesh file '%s'", path_.c_str());
  }
  void need_format(const char *section) {
    // major_ stays 0 until read_format() has run. Without this check such a file would fall into
    // the version 4 branches with minor_ 0 and be read as 4.0.
    if (major_ == 0)
      mesh_read_fail("section %s comes before $MeshFormat in mesh file '%s'", section, path_.c_str());
  }

  // The section readers start just after the heading line, which read() has consumed, and finish
  // with their closing line consumed, so that read() meets the next heading.
  void read_format();
  void read_physical_names();
  void read_entities();
  void read_nodes();
  void read_elements();
  void read_node_data();
  void read_neighbors();

  // Node tags to indexes, through the map when the tags need one.
  void reserve_tags(long long largest) { tag_map_.reserve(largest, mesh_->n_nodes, path_); }
  // The paths that build a map call reserve_tags() with the largest tag before the first call of
  // this.
  void map_tag(int node_tag, int index) { tag_map_.add(node_tag, index, path_); }
  // The index of a node tag, or -1.
  int node_index(long long node_tag) const {
    // Without a map, tag t is position t - 1: among 5 nodes, tag 5 gives 4, while 0 and 6 give -1.
    // The comparison is made in long long, so a huge tag is refused and not truncated into a valid
    // one.
    if (!have_map_)
      return node_tag >= 1 && node_tag <= mesh_->n_nodes ? static_cast<int>(node_tag - 1) : -1;
    return tag_map_.index(node_tag);
  }

  void allocate_nodes(int n) {
    // The node pointer doubles as the mark that a $Nodes section has been seen.
    if (mesh_->node != nullptr)
      mesh_read_fail("more than one $Nodes section in mesh file '%s'", path_.c_str());
    if (n == 0)
      mesh_read_fail("no nodes found in mesh '%s'", path_.c_str());
    mesh_->node = new (std::nothrow) node_t[n]();
    if (mesh_->node == nullptr)
      mesh_read_fail("cannot allocate %d nodes", n);
    // Set after the allocation has succeeded, so that the count does not claim nodes that do not
    // exist.
    mesh_->n_nodes = n;
  }
  // Fills one slot of the array made by allocate_nodes(). The position becomes the node's index,
  // which node_index() must later return for this tag.
  void set_node(int index, int node_tag, const double x[3]) {
    node_t *node = &mesh_->node[index];
    node->tag = node_tag;
    node->index = index;
    for (int a = 0; a < 3; a++)
      node->x[a] = x[a];
    // The solution values get one zero per degree of freedom, provided the mesh already knows its
    // degrees of freedom when the file is read.
    if (mesh_->degrees_of_freedom > 0)
      node->phi = static_cast<double *>(std::calloc(mesh_->degrees_of_freedom, sizeof(double)));
  }
  void allocate_elements(int n) {
    if (mesh_->element != nullptr)
      mesh_read_fail("more than one $Elements section in mesh file '%s'", path_.c_str());
    if (n == 0)
      mesh_read_fail("no elements found in mesh file '%s'", path_.c_str());
    // read_element_nodes() stores pointers into the node array, so that array has to exist, at its
    // final size, before the first element.
    if (mesh_->node == nullptr)
      mesh_read_fail("$Elements before $Nodes in mesh file '%s'", path_.c_str());
    mesh_->element = new (std::nothrow) element_t[n]();
    if (mesh_->element == nullptr)
      mesh_read_fail("cannot allocate %d elements", n);
    // The declared count; merge_repeated_bulk_elements() may lower it and place_shared_blocks()
    // may raise it.
    mesh_->n_elements = n;
  }
  physical_entity_t *group_of(int dimension, int physical_tag, int group_dimension);
  void read_element_nodes(element_t *element, int element_tag);
  node_t **node_slots(int n) { return slots_.take(n); }
  void check_unique_element_tags();
  int highest_element_dimension() const;
  void merge_repeated_bulk_elements();
  // Version 2.2: the physical tag of each elementary entity (dimension and
  // tag) met so far, to find an entity whose elements are listed in two
  // groups. The last entity met is kept aside: elements come entity by
  // entity, and the table is looked at only where the entity changes.
  void note_entity_group(int dim, long long entity, long long physical) {
    // Consecutive elements of one entity and group stop here without a table lookup.
    if (dim == last_entity_[0] && entity == last_entity_[1] && physical == last_entity_[2])
      return;
    last_entity_[0] = dim, last_entity_[1] = entity, last_entity_[2] = physical;
    // emplace keeps the entry already there, so the comparison is with the first group seen for
    // the entity. If entity 5 of dimension 2 comes with group 1 and later with group 2, the second
    // call adds nothing, finds 1 != 2 and raises the flag.
    const auto [where, added] = entity_groups_.emplace(std::make_pair(dim, entity), physical);
    if (!added && where->second != physical)
      entity_in_several_groups_ = true;
  }
  struct entity_hash {
    // The dimension, 0 to 3, fills the two low bits that the factor 4 leaves free: dimension 2 and
    // entity 5 give 22. A negative entity number wraps in unsigned arithmetic, which is well
    // defined; equality is still decided on the pair itself.
    std::size_t operator()(const std::pair<int, long long> &key) const {
      return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.second) * 4u +
                                             static_cast<unsigned>(key.first));
    }
  };
  std::unordered_map<std::pair<int, long long>, long long, entity_hash> entity_groups_;
  // Starts at a dimension no element has, so the first call of note_entity_group() goes through to
  // the table.
  long long last_entity_[3] = {-1, -1, -1};
  // Once set it stays set, and makes read_elements() run the merge of repeated elements at the end
  // of a version 2.2 section.
  bool entity_in_several_groups_ = false;
  void add_other_group_member(int index, physical_entity_t *group);
  void finish_other_group_members();
  // A version 4 block whose entity has more physical tags than the first.
  struct shared_block {
    // Positions in the element array, not pointers, so they stay valid when place_shared_blocks()
    // moves the array. dim is the dimension of the entity, under which its groups are looked up;
    // the dimension of the elements is type->dim.
    int first, count, dim;
    element_type_t *type;
    // The entity's physical tags from the second on; the first is already the group of the block's
    // elements.
    std::vector<int> other_tags;
  };
  void place_shared_blocks(const std::vector<shared_block> &blocks);

  mesh_t *mesh_;
  text_cursor &in_;
  const std::string &path_;
  // Zero means that no $MeshFormat has been read, which need_format() tests.
  int major_ = 0, minor_ = 0;
  // False means that a node tag is its position plus one; true sends node_index() to tag_map_. The
  // two must change together.
  bool have_map_ = false;
  node_number_map tag_map_;
  // Kept for the error text of read_node_data() alone.
  int last_element_tag_ = 0;
  element_node_slots slots_;
};

// Sections are taken in file order, so what one needs from an earlier one is checked by its own
// reader. The test for $PartitionedEntities has to stand before the general '$' branch, which
// would otherwise skip that section silently.
void gmsh_reader::read() {
  std::string_view text;
  while (in_.next_line(text)) {
    // Besides skipping blank lines, this guarantees that text[0] below exists.
    if (text.find_first_not_of(" \t") == std::string_view::npos)
      continue;
    if (mesh_starts_with(text, "$MeshFormat"))
      read_format();
    else if (mesh_starts_with(text, "$PhysicalNames"))
      read_physical_names();
    else if (mesh_starts_with(text, "$Entities"))
      read_entities();
    else if (mesh_starts_with(text, "$Nodes"))
      read_nodes();
    else if (mesh_starts_with(text, "$Elements"))
      read_elements();
    else if (mesh_starts_with(text, "$NodeData"))
      read_node_data();
    else if (mesh_starts_with(text, "$Neighbors") || mesh_starts_with(text, "$Neighbours"))
      read_neighbors();
    else if (mesh_starts_with(text, "$PartitionedEntities"))
      mesh_read_fail("mesh file '%s' is partitioned, and partitioned files are not read (write the mesh in one part)",
           path_.c_str());
    else if (text[0] == '$')
      skip_section();
    else
      mesh_read_fail("unexpected text outside any section in mesh file '%s'", path_.c_str());
  }
  // An empty file, a header alone or a file cut short is not an empty mesh.
  if (mesh_->n_nodes == 0)
    mesh_read_fail("no nodes found in mesh '%s'", path_.c_str());
  if (mesh_->n_elements == 0)
    mesh_read_fail("no elements found in mesh file '%s'", path_.c_str());
}

void gmsh_reader::read_format() {
  std::string_view version = in_.next_word();
  if (version.empty())
    mesh_read_fail("corrupted mesh '%s'", path_.c_str());
  // The version is compared as text, not as a number; 4.0 files carry the word "4".
  if (version == "2.2") {
    major_ = 2, minor_ = 2;
  } else if (version == "4") {
    major_ = 4, minor_ = 0;
  } else if (version == "4.1") {
    major_ = 4, minor_ = 1;
  } else {
    // The view has no terminating null, so it is copied for the %s below, at most 32 characters of
    // it.
    std::string word(version.substr(0, 32));
    mesh_read_fail("mesh '%s' has an incompatible version '%s', only versions 2.2, 4.0 and 4.1 are supported", path_.c_str(),
         word.c_str());
  }
  std::string_view file_type = in_.next_word();
  if (file_type.empty())
    mesh_read_fail("corrupted mesh '%s'", path_.c_str());
  // Refused here, before a binary section could be read as words.
  if (file_type != "0")
    mesh_read_fail("mesh '%s' is binary, only ASCII files are supported", path_.c_str());
  // The third word of the header, the data size, has to be present but its value is not used.
  if (in_.next_word().empty())
    mesh_read_fail("corrupted mesh '%s'", path_.c_str());
  in_.rest_of_line();
  std::string_view closing;
  // The closing keyword must be on the very next line; unlike expect_closing_line(), this does not
  // pass over blank lines.
  if (!in_.next_line(closing))
    mesh_read_fail("corrupted mesh '%s'", path_.c_str());
  if (!mesh_starts_with(closing, "$EndMeshFormat"))
    mesh_read_fail("$EndMeshFormat not found in mesh '%s'", path_.c_str());
}

void gmsh_reader::read_physical_names() {
  // A named group takes at least three words: dimension, tag and quoted name.
  mesh_->n_physical_names = count("physical names", 3);
  for (int k = 0; k < mesh_->n_physical_names; k++) {
    long long dimension = integer();
    long long file_tag = integer();
    // The dimension selects a table further down, so it is checked before it is narrowed to int.
    if (dimension < 0 || dimension > 3)
      mesh_read_fail("invalid dimension %lld for physical group %lld in mesh file '%s'", dimension, file_tag, path_.c_str());
    if (file_tag < 0 || file_tag > INT_MAX)
      mesh_read_fail("invalid physical tag %lld in mesh file '%s'", file_tag, path_.c_str());
    const int dim = static_cast<int>(dimension), ptag = static_cast<int>(file_tag);
    // The name is what lies between the first and the last quote of the line, so blanks inside it
    // survive: 2 5 "left wall" gives the name left wall.
    std::string_view rest = in_.rest_of_line();
    const std::size_t first = rest.find('"'), last = rest.rfind('"');
    if (first == std::string_view::npos)
      mesh_read_fail("end quote not found in physical name %d in '%s'", ptag, path_.c_str());
    // Both searches found the same character, so the line holds a single quote.
    if (first == last)
      mesh_read_fail("beginning quote not found in physical name %d in '%s'", ptag, path_.c_str());
    const std::string name(rest.substr(first + 1, last - first - 1));

    // The group may already exist, defined by the input before the mesh is read; it is then
    // matched by name and completed, not defined again.
    physical_entity_t *group = mesh_->physical_entities.find(name);
    if (group == nullptr) {
      if ((group = zorvan_define_physical_entity(name.c_str(), mesh_, dim)) == nullptr)
        mesh_read_fail();
      group->tag = ptag;
    } else {
      // A tag of 0 counts as not set and takes the value from the file; a tag already set must
      // agree. A group given tag 3 in the input fails if the file says 7.
      if (group->tag == 0)
        group->tag = ptag;
      else if (group->tag != ptag)
        mesh_read_fail("physical group '%s' has tag %d in input and %d in mesh '%s'", name.c_str(), group->tag, ptag,
             zorvan_mesh_label(mesh_));
      // The same rule for the dimension: 0 is filled in from the file, another value has to match.
      if (group->dimension == 0)
        group->dimension = dim;
      else if (group->dimension != dim)
        mesh_read_fail("physical group '%s' has dimension %d in input and %d in mesh '%s'", name.c_str(), group->dimension,
             dim, zorvan_mesh_label(mesh_));
    }
    auto &table = mesh_->physical_entities_by_tag[dim];
    // emplace leaves an existing entry alone, so where->second is the earlier group. The same name
    // listed twice with the same tag passes; two names sharing a tag and dimension fail, because
    // elements refer to groups by these two numbers.
    auto [where, added] = table.emplace(ptag, group);
    if (!added && where->second != group)
      mesh_read_fail("physical tag %d of dimension %d names both '%s' and '%s' in mesh file '%s'", ptag, dim,
           where->second->name, group->name, path_.c_str());
    // A group without a material gets the one looked up under the group's own name; a material
    // already assigned is kept.
    if (group->material == nullptr)
      group->material = zorvan_get_material_ptr(group->name);
  }
  // The count's line was consumed with the last name; with no names the
  // rest of the count's line is still there.
  if (mesh_->n_physical_names == 0)
    in_.rest_of_line();
  expect_closing_line("$EndPhysicalNames", "$EndPhysicalNames not found in mesh file '%s'");
}

void gmsh_reader::read_entities() {
  need_format("$Entities");
  int n[4];
  // The four counts come first, in order of dimension, and drive the loops below; they are also
  // kept in the mesh.
  n[0] = mesh_->n_points = count("points", 2);
  n[1] = mesh_->n_curves = count("curves", 2);
  n[2] = mesh_->n_surfaces = count("surfaces", 2);
  n[3] = mesh_->n_volumes = count("volumes", 2);
  // A mesh read again replaces its entities instead of adding to them.
  for (auto &table : mesh_->geometrical_entities)
    table.clear();
  const char *short_message = "not enough data in physical entities";
  for (int dim = 0; dim < 4; dim++) {
    for (int k = 0; k < n[dim]; k++) {
      auto entity = std::make_unique<geometrical_entity_t>();
      entity->tag = tag("entity");
      // A 4.1 point is stored as three coordinates, while 4.0 points and the higher dimensions
      // have a box of six numbers. Reading three too many or too few would shift the rest of the
      // section.
      const bool point_41 = dim == 0 && minor_ == 1;
      for (int a = 0; a < 3; a++)
        entity->box_min[a] = real(short_message);
      if (!point_41)
        for (int a = 0; a < 3; a++)
          entity->box_max[a] = real(short_message);
      const int n_physicals = count("physical tags", 1, short_message);
      // The size has passed count(), so a damaged number cannot ask for more memory than the file
      // length warrants.
      entity->physical.resize(n_physicals);
      for (int &p : entity->physical) {
        long long value = integer(short_message);
        if (value < 0 || value > INT_MAX)
          mesh_read_fail("invalid physical tag %lld of entity %d in mesh file '%s'", value, entity->tag, path_.c_str());
        p = static_cast<int>(value);
      }
      // Points have no list of bounding entities in the file, so looking for a count here would
      // eat the next entity's tag.
      if (dim > 0) {
        const int n_bounding = count("bounding entities", 1, short_message);
        entity->bounding.resize(n_bounding);
        for (int &b : entity->bounding) {
          long long value = integer(short_message);
          // Bounding tags carry a sign for the orientation. The range is symmetric, leaving out
          // INT_MIN, so the value can be negated within int.
          if (value < -INT_MAX || value > INT_MAX)
            mesh_read_fail("invalid bounding entity %lld of entity %d in mesh file '%s'", value, entity->tag, path_.c_str());
          b = static_cast<int>(value);
        }
      }
      // Copied out first because the entity may have been moved away by the time the message needs
      // its tag.
      const int entity_tag = entity->tag;
      if (!mesh_->geometrical_entities[dim].emplace(entity_tag, std::move(entity)).second)
        mesh_read_fail("entity %d of dimension %d appears twice in mesh file '%s'", entity_tag, dim, path_.c_str());
    }
  }
  expect_end("$EndEntities", "$EndEntities not found in mesh file '%s'");
}

// Three layouts end in the same array: 2.2 has one flat list of tag and coordinates, 4.0 has
// blocks of such entries, and 4.1 has blocks listing their tags first and the coordinates after.
// Each path also decides whether tags need a map.
void gmsh_reader::read_nodes() {
  need_format("$Nodes");
  if (major_ == 2) {
    allocate_nodes(count("nodes", 4));
    bool sparse = false;
    long long largest = 0;
    for (int i = 0; i < mesh_->n_nodes; i++) {
      const int node_tag = tag("node");
      double x[3];
      for (double &c : x)
        c = real();
      set_node(i, node_tag, x);
      // Tags 1, 2, 4 make the list sparse at the third node, since 4 != 3; tags 1, 2, 3 leave it
      // false and no map is built.
      sparse = sparse || node_tag != i + 1;
      if (node_tag > largest)
        largest = node_tag;
    }
    if (sparse) {
      reserve_tags(largest);
      for (int i = 0; i < mesh_->n_nodes; i++)
        map_tag(mesh_->node[i].tag, i);
      have_map_ = true;
    }
  } else {
    const char *blocks_message = "error reading node blocks";
    const int n_blocks = count("node blocks", 4, blocks_message);
    const int n_nodes = count("nodes", 4, blocks_message);
    long long largest = 0;
    if (minor_ == 1) {
      // The smallest tag is read just to move the cursor on to the largest one.
      integer(blocks_message);  // minNodeTag
      largest = integer(blocks_message);
      // With zero nodes the check is passed over, so that allocate_nodes() reports the empty
      // section with its own message.
      if (n_nodes > 0 && (largest < 1 || largest > INT_MAX))
        mesh_read_fail("invalid largest node tag %lld in mesh file '%s'", largest, path_.c_str());
    }
    allocate_nodes(n_nodes);
    // The 4.1 header states the largest tag, so the map can be prepared now and filled block by
    // block. For 4.0 the largest tag is known after the last block, and the map is built there.
    if (minor_ == 1) {
      reserve_tags(largest);
      have_map_ = true;
    }
    // Number of nodes placed by the blocks read so far, hence also the position of the next one.
    int index = 0;
    const char *block_message = "not enough data in node block";
    for (int b = 0; b < n_blocks; b++) {
      // Versions 4.1 and 4.0 write the entity's dimension and tag in opposite orders.
      if (minor_ == 1) {
        dimension_of_entity();
        integer(block_message);  // entity tag, not needed
      } else {
        integer(block_message);
        dimension_of_entity();
      }
      if (integer(block_message) != 0)
        mesh_read_fail("mesh '%s' contains parametric data, which is unsupported yet", path_.c_str());
      const long long in_block = integer(block_message);
      // Compared with the room left, not by adding to index, which could overflow for a huge
      // count. With 10 nodes declared and 7 placed, a block of 4 fails because 4 > 3. This is what
      // keeps the writes below inside the array.
      if (in_block < 0 || in_block > mesh_->n_nodes - index)
        mesh_read_fail("node block %d holds %lld nodes, more than the %d declared in mesh file '%s'", b + 1, in_block,
             mesh_->n_nodes, path_.c_str());
      const int first = index;
      if (minor_ == 1) {
        for (long long k = 0; k < in_block; k++) {
          const long long value = integer("reading node tag");
          // Tags above the header's maximum are refused, as the map was reserved for tags up to
          // it.
          if (value < 1 || value > largest)
            mesh_read_fail("invalid node tag %lld in mesh file '%s'", value, path_.c_str());
          // The tag is parked in the node itself until its coordinates arrive in the second pass,
          // which saves a separate list.
          mesh_->node[first + k].tag = static_cast<int>(value);
        }
        for (long long k = 0; k < in_block; k++) {
          double x[3];
          for (double &c : x)
            c = real("reading node coordinates");
          const int i = static_cast<int>(first + k);
          set_node(i, mesh_->node[i].tag, x);
          map_tag(mesh_->node[i].tag, i);
        }
      } else {
        for (long long k = 0; k < in_block; k++) {
          const long long value = integer("reading node data");
          if (value < 1 || value > INT_MAX)
            mesh_read_fail("invalid node tag %lld in mesh file '%s'", value, path_.c_str());
          double x[3];
          for (double &c : x)
            c = real("reading node data");
          set_node(static_cast<int>(first + k), static_cast<int>(value), x);
          if (value > largest)
            largest = value;
        }
      }
      index += static_cast<int>(in_block);
    }
    // The check on each block stops an excess; this one catches blocks that together hold fewer
    // nodes than declared and would leave slots unfilled.
    if (index != mesh_->n_nodes)
      mesh_read_fail("node blocks hold %d nodes but %d are declared in mesh file '%s'", index, mesh_->n_nodes, path_.c_str());
    if (minor_ == 0) {
      reserve_tags(largest);
      for (int i = 0; i < mesh_->n_nodes; i++)
        map_tag(mesh_->node[i].tag, i);
      have_map_ = true;
    }
    // Tags 1, 2, ... n in order, as Gmsh writes them, need no map: a node
    // tag is its index plus one.
    bool in_order = true;
    for (int i = 0; i < mesh_->n_nodes && in_order; i++)
      in_order = mesh_->node[i].tag == i + 1;
    if (in_order) {
      // Has to go with the clearing of the map, or node_index() would search an empty one.
      have_map_ = false;
      tag_map_.clear();
    }
  }
  expect_end("$EndNodes", "$EndNodes not found in mesh file '%s'");
}

// The group of a physical tag of a given dimension, made automatically
// ("mesh_dimension_tag") when the file did not name it.
physical_entity_t *gmsh_reader::group_of(int dimension, int physical_tag, int group_dimension) {
  // Groups are kept per dimension, as the same tag may be used once in each. A group found here is
  // returned as it is; group_dimension matters just when a new one is defined.
  auto &table = mesh_->physical_entities_by_tag[dimension];
  auto found = table.find(physical_tag);
  if (found != table.end())
    return found->second;
  // For a mesh named beam, tag 7 of dimension 2 becomes beam_2_7.
  const std::string name =
      std::string(mesh_->name) + "_" + std::to_string(dimension) + "_" + std::to_string(physical_tag);
  physical_entity_t *group = zorvan_define_physical_entity(name.c_str(), mesh_, group_dimension);
  if (group == nullptr)
    mesh_read_fail();
  group->tag = physical_tag;
  // Registered at once, so the next element with this tag finds the group instead of defining it a
  // second time.
  table.emplace(physical_tag, group);
  return group;
}

void gmsh_reader::read_element_nodes(element_t *element, int element_tag) {
  // The number of nodes comes from the element's type, so the element must have been created
  // before this is called.
  for (int j = 0; j < element->type->nodes; j++) {
    const long long node_tag = integer();
    const int index = node_index(node_tag);
    if (index < 0)
      mesh_read_fail("node %lld in element %d does not exist", node_tag, element_tag);
    // A pointer into the mesh's node array, which the reader does not move after allocating it.
    element->node[j] = &mesh_->node[index];
  }
}

// Version 4 element tags are free numbers: two elements with one tag would
// be one element to every program that reads the file by tags.
void gmsh_reader::check_unique_element_tags() {
  const int n = mesh_->n_elements;
  int largest = 0;
  for (int i = 0; i < n; i++)
    largest = std::max(largest, mesh_->element[i].tag);
  auto duplicate = [this](int element_tag) {
    mesh_read_fail("element tag %d appears twice in mesh file '%s'", element_tag, path_.c_str());
  };
  // Dense tags are marked in one byte each, sparse ones sorted. For 1000 elements the limit is
  // 9024: a largest tag up to that costs at most 9025 bytes, while a single tag near INT_MAX would
  // otherwise ask for 2 GB. 8LL keeps the product out of int.
  if (largest <= 8LL * n + 1024) {
    std::vector<unsigned char> seen(static_cast<std::size_t>(largest) + 1, 0);
    for (int i = 0; i < n; i++) {
      unsigned char &mark = seen[static_cast<std::size_t>(mesh_->element[i].tag)];
      if (mark != 0)
        duplicate(mesh_->element[i].tag);
      mark = 1;
    }
    return;
  }
  std::vector<int> tags(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++)
    tags[static_cast<std::size_t>(i)] = mesh_->element[i].tag;
  // Sorting brings equal tags together, so comparing neighbours is enough. The copy is sorted
  // because the elements must keep their positions.
  std::sort(tags.begin(), tags.end());
  auto twice = std::adjacent_find(tags.begin(), tags.end());
  if (twice != tags.end())
    duplicate(*twice);
}

// Gives the dimension that counts as bulk; elements of lower dimension are treated as boundary by
// the two functions that place elements in several groups.
int gmsh_reader::highest_element_dimension() const {
  int highest = 0;
  for (int i = 0; i < mesh_->n_elements; i++)
    highest = std::max(highest, mesh_->element[i].type->dim);
  return highest;
}

// Sorted by element, each group once per element (a file may list an
// element in one group twice); a membership dropped is one element less
// in its group.
void gmsh_reader::finish_other_group_members() {
  auto &others = mesh_->other_group_members;
  // Stable, so that the memberships of one element stay in the order in which they were added.
  std::stable_sort(others.begin(), others.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < others.size(); k++) {
    // The element's own first group counts as a repeat too. If element 4 has group A and the list
    // holds B, A, B for it, the A and the second B are dropped, A and B lose one element each, and
    // a single entry (4, B) remains.
    bool repeated = others[k].second == mesh_->element[others[k].first].physical_entity;
    // Walks back over the entries already kept for the same element; sorting guarantees that they
    // are the last ones kept, so the walk stops at the first different element.
    for (std::size_t m = kept; m-- > 0 && others[m].first == others[k].first && !repeated;)
      repeated = others[m].second == others[k].second;
    if (repeated)
      others[k].second->n_elements--;
    else
      others[kept++] = others[k];
  }
  others.resize(kept);
}

// Does not touch the group's element count: the caller has counted the membership or does so
// itself, and finish_other_group_members() takes repeats off again.
void gmsh_reader::add_other_group_member(int index, physical_entity_t *group) {
  element_t &element = mesh_->element[index];
  // An element without a group takes this one as its own, so the list holds further memberships
  // and not first ones.
  if (element.physical_entity == nullptr)
    element.physical_entity = group;
  else
    mesh_->other_group_members.emplace_back(index, group);
}

// Version 2.2 lists an element once per physical group it is in, each time
// with a number of its own. The elements of the highest dimension are the
// body: a repeat of one would count its stiffness, mass and volume twice,
// so it becomes a membership of the first listing in the repeat's group.
// A repeated boundary element stays an element of each of its groups,
// which is how each group's conditions reach it.
void gmsh_reader::merge_repeated_bulk_elements() {
  const int n = mesh_->n_elements, highest = highest_element_dimension();
  // The bulk elements kept so far, chained by their first node: a repeat
  // lists the same nodes in the same order.
  std::vector<int> first_at_node(static_cast<std::size_t>(mesh_->n_nodes), -1), next(static_cast<std::size_t>(n), -1);
  auto same = [](const element_t &a, const element_t &b) {
    // Equal types also mean equal node counts, which makes the loop below valid for both elements.
    if (a.type != b.type)
      return false;
    for (int j = 0; j < a.type->nodes; j++)
      if (a.node[j] != b.node[j])
        return false;
    return true;
  };
  int kept = 0;
  for (int i = 0; i < n; i++) {
    element_t &element = mesh_->element[i];
    if (element.type->dim == highest) {
      // A repeat has the same first node, so only the kept elements starting at this node need
      // comparing, instead of the whole mesh.
      const int head = element.node[0]->index;
      int first = -1;
      for (int k = first_at_node[head]; k != -1 && first < 0; k = next[k])
        if (same(mesh_->element[k], element))
          first = k;
      if (first >= 0) {
        // A repeat without a group leaves nothing behind. One with a group was counted in it while
        // reading, and that count now stands for the membership.
        if (element.physical_entity != nullptr)
          add_other_group_member(first, element.physical_entity);
        // kept is not advanced, so the repeat's slot is taken by the next element that stays.
        continue;
      }
      // Chained under the position the element is about to occupy, not under i; it is moved there
      // before the next element is compared.
      next[kept] = first_at_node[head];
      first_at_node[head] = kept;
    }
    // Numbered by position, as every element of a version 2.2 file is.
    if (kept != i) {
      // Elements only move towards the front, into slots already dealt with. If the third of 5
      // elements repeats the first, the fourth and fifth move to positions 2 and 3 with tags 3 and
      // 4, and 4 remain. Memberships refer to kept positions, which do not move again.
      mesh_->element[kept] = element;
      mesh_->element[kept].index = kept;
      mesh_->element[kept].tag = kept + 1;
    }
    kept++;
  }
  mesh_->n_elements = kept;
  finish_other_group_members();
}

// The elements of a version 4 entity in several physical groups: bulk
// elements are members of every group, and boundary elements get a copy
// per further group (as version 2.2 files hold them), so that each
// group's conditions reach them.
void gmsh_reader::place_shared_blocks(const std::vector<shared_block> &blocks) {
  // Taken before copies are added; copies are of lower dimension and would not change it.
  const int highest = highest_element_dimension();
  long long copies = 0;
  int largest_tag = 0;
  for (int i = 0; i < mesh_->n_elements; i++)
    largest_tag = std::max(largest_tag, mesh_->element[i].tag);
  // Copies are counted in advance so that the array grows once. A boundary block of 10 elements
  // with 2 further tags needs 20.
  for (const shared_block &block : blocks)
    if (block.type->dim != highest)
      copies += static_cast<long long>(block.count) * static_cast<long long>(block.other_tags.size());
  // Both the positions and the new tags have to stay within int, since the copies are numbered
  // from the largest tag upwards.
  if (copies > INT_MAX - mesh_->n_elements || copies > INT_MAX - static_cast<long long>(largest_tag))
    mesh_read_fail("too many elements in more than one physical group in mesh file '%s'", path_.c_str());
  if (copies > 0) {
    const int total = mesh_->n_elements + static_cast<int>(copies);
    auto *grown = new (std::nothrow) element_t[total]();
    if (grown == nullptr)
      mesh_read_fail("cannot allocate %d elements", total);
    // The elements move to a new address. $Neighbors, which keeps pointers to elements, is refused
    // before this section, so none of its cells point into the old array.
    std::copy(mesh_->element, mesh_->element + mesh_->n_elements, grown);
    delete[] mesh_->element;
    mesh_->element = grown;
  }
  // Copies go behind the elements read, with tags above the largest one, so tags found unique stay
  // unique.
  int index = mesh_->n_elements, tag = largest_tag;
  for (const shared_block &block : blocks) {
    for (int other : block.other_tags) {
      physical_entity_t *group = group_of(block.dim, other, block.type->dim);
      for (int k = block.first; k < block.first + block.count; k++) {
        // Bulk elements are not copied, which would count the body twice; they gain a membership
        // and the group one element.
        if (block.type->dim == highest) {
          add_other_group_member(k, group);
          group->n_elements++;
          continue;
        }
        element_t *copy = &mesh_->element[index];
        if (mesh_create_element_on(copy, index, ++tag, block.type->id, group, node_slots(block.type->nodes)) != 0)
          mesh_read_fail();
        // The copy shares the nodes of its original, not new ones, so conditions on either act on
        // the same nodes.
        std::copy(mesh_->element[k].node, mesh_->element[k].node + block.type->nodes, copy->node);
        group->n_elements++;
        index++;
      }
    }
  }
  mesh_->n_elements = index;
  finish_other_group_members();
}

// Version 2.2 lists the elements one by one with their group among their tags; version 4 lists
// them in blocks that take their groups from the entity. Both fill the array in file order first
// and settle elements in several groups afterwards.
void gmsh_reader::read_elements() {
  need_format("$Elements");
  if (major_ == 2) {
    allocate_elements(count("elements", 4));
    for (int i = 0; i < mesh_->n_elements; i++) {
      const long long number = integer();
      // Numbers must run 1, 2, ... n, so that position and tag follow from each other.
      if (number != i + 1)
        mesh_read_fail("nodes in file '%s' are sparse", path_.c_str());
      element_type_t *type = element_type(integer());
      const long long n_tags = integer();
      if (n_tags < 0 || n_tags > 64)
        mesh_read_fail("invalid number of tags %lld of element %d in mesh file '%s'", n_tags, i + 1, path_.c_str());
      physical_entity_t *group = nullptr;
      long long physical = 0;
      for (long long k = 0; k < n_tags; k++) {
        const long long value = integer();
        // With two or more tags, the first is the physical group and the second the elementary
        // entity: "2 7 3" means group 7, entity 3. Further tags are read and dropped, and a lone
        // tag gives no group.
        if (k == 0 && n_tags >= 2) {
          if (value < 0 || value > INT_MAX)
            mesh_read_fail("invalid physical tag %lld of element %d in mesh file '%s'", value, i + 1, path_.c_str());
          group = group_of(type->dim, static_cast<int>(value), type->dim);
          physical = value;
        } else if (k == 1) {
          // Reaching the second tag implies that the branch above has run, so physical holds this
          // element's group.
          note_entity_group(type->dim, value, physical);
        }
      }
      element_t *element = &mesh_->element[i];
      if (mesh_create_element_on(element, i, i + 1, type->id, group, node_slots(type->nodes)) != 0)
        mesh_read_fail();
      if (group != nullptr)
        group->n_elements++;
      last_element_tag_ = i + 1;
      read_element_nodes(element, i + 1);
    }
    // Only an entity in several groups has its elements listed again.
    if (entity_in_several_groups_)
      merge_repeated_bulk_elements();
  } else {
    const char *blocks_message = "error reading element blocks";
    const int n_blocks = count("element blocks", 4, blocks_message);
    allocate_elements(count("elements", 2, blocks_message));
    if (minor_ == 1) {
      // The smallest and largest element tags are read past; duplicates and the largest tag are
      // worked out from the elements themselves.
      integer(blocks_message);
      integer(blocks_message);
    }
    int index = 0;
    std::vector<shared_block> shared;
    for (int b = 0; b < n_blocks; b++) {
      int dim = 0, entity_tag = 0;
      // As with nodes, the two minor versions swap the entity's dimension and tag.
      if (minor_ == 1) {
        dim = dimension_of_entity();
        entity_tag = tag("entity", 0);
      } else {
        entity_tag = tag("entity", 0);
        dim = dimension_of_entity();
      }
      element_type_t *type = element_type(integer());
      const long long in_block = integer();
      // The same bound as for node blocks: no more elements than the array still has room for.
      if (in_block < 0 || in_block > mesh_->n_elements - index)
        mesh_read_fail("element block %d holds %lld elements, more than the %d declared in mesh file '%s'", b + 1, in_block,
             mesh_->n_elements, path_.c_str());
      auto &entities = mesh_->geometrical_entities[dim];
      // Version 4 elements carry no group of their own, so an entity that is missing from the
      // table leaves no way to tell theirs.
      auto entity = entities.find(entity_tag);
      if (entity == entities.end())
        mesh_read_fail("entity %d of dimension %d is not in the $Entities of mesh file '%s'", entity_tag, dim, path_.c_str());
      physical_entity_t *group = nullptr;
      const std::vector<int> &physical = entity->second->physical;
      // The first physical tag becomes the group of the elements; an entity without physical tags
      // leaves them without one.
      if (!physical.empty())
        group = group_of(dim, physical[0], type->dim);
      // Noted by position and dealt with after the last block, since the highest dimension is not
      // known until then.
      if (physical.size() > 1 && in_block > 0)
        shared.push_back({index, static_cast<int>(in_block), dim, type, std::vector<int>(physical.begin() + 1, physical.end())});
      for (long long k = 0; k < in_block; k++) {
        const int element_tag = tag("element");
        element_t *element = &mesh_->element[index];
        if (mesh_create_element_on(element, index, element_tag, type->id, group, node_slots(type->nodes)) != 0)
          mesh_read_fail();
        if (group != nullptr)
          group->n_elements++;
        last_element_tag_ = element_tag;
        read_element_nodes(element, element_tag);
        index++;
      }
    }
    if (index != mesh_->n_elements)
      mesh_read_fail("element blocks hold %d elements but %d are declared in mesh file '%s'", index, mesh_->n_elements,
           path_.c_str());
    // Has to run before the shared blocks are placed, which number their copies from the largest
    // tag.
    check_unique_element_tags();
    if (!shared.empty())
      place_shared_blocks(shared);
  }
  expect_end("$EndElements", "$EndElements not found in mesh file '%s'");
}

void gmsh_reader::read_node_data() {
  const char *message = "error reading file";
  // The header is expected as one string (the name), one real and three integers; a data set of
  // another shape is passed over, not reported as an error.
  if (integer(message) != 1)
    return skip_section();
  in_.rest_of_line();
  std::string_view name_line;
  if (!in_.next_line(name_line))
    mesh_read_fail("%s", message);
  // Skips the opening quote and blanks. A line with nothing else leaves the name empty.
  const std::size_t start = name_line.find_first_not_of("\" \t");
  std::string name;
  if (start != std::string_view::npos) {
    // Without a closing quote the name runs to the end of the line. Trailing blanks are trimmed,
    // so "T  " matches a request for T.
    std::size_t end = name_line.find('"', start);
    name = std::string(name_line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
  }
  node_data_t *request = nullptr;
  // Data sets are loaded on request: one whose name nobody asked for is skipped.
  for (auto &each : mesh_->node_datas)
    if (each->name_in_file == name)
      request = each.get();
  if (request == nullptr)
    return skip_section();
  if (integer(message) != 1)
    return skip_section();
  // The time value is read past, and so is the step number below.
  real(message);
  if (integer(message) != 3)
    return skip_section();
  integer(message);
  const long long components = integer(message);
  const long long values = integer(message);
  // Accepts scalar data with one value per node. The test for zero nodes also catches a data set
  // placed before $Nodes.
  if (components != 1 || values != mesh_->n_nodes || mesh_->n_nodes == 0)
    return skip_section();

  function_t *function = request->function;
  // Held here until the whole set has been read, so that the function is not bound to half-filled
  // data.
  std::unique_ptr<double[]> data = mesh_new_node_data(mesh_, function);
  // As many values as nodes: a node given twice is another left without.
  std::vector<char> seen(static_cast<std::size_t>(mesh_->n_nodes), 0);
  for (int k = 0; k < mesh_->n_nodes; k++) {
    const long long node_tag = integer(message);
    const double value = real(message);
    const int index = node_index(node_tag);
    if (index < 0)
      mesh_read_fail("node %lld in element %d does not exist", node_tag, last_element_tag_);
    // The old mark is tested and the new one set in one step. As many values as nodes and no node
    // twice means that every position gets a value.
    if (seen[static_cast<std::size_t>(index)]++ != 0)
      mesh_read_fail("node %lld appears twice in data set '%s' of mesh file '%s'", node_tag, name.c_str(), path_.c_str());
    data[index] = value;
  }
  mesh_bind_node_data(mesh_, function, std::move(data));

  in_.rest_of_line();
  std::string_view closing;
  do {
    if (!in_.next_line(closing))
      mesh_read_fail("corrupted mesh file '%s'", path_.c_str());
  } while (closing.find_first_not_of(" \t") == std::string_view::npos);
  // Two closing keywords are accepted, which is why expect_end() is not used here.
  if (!mesh_starts_with(closing, "$EndNodeData") && !mesh_starts_with(closing, "$EndElementNodeData"))
    mesh_read_fail("$EndElementNodeData not found in mesh file '%s'", path_.c_str());
}

void gmsh_reader::read_neighbors() {
  // Cells refer to elements by number and keep pointers to them, so the element array has to be
  // complete.
  if (mesh_->element == nullptr)
    mesh_read_fail("$Neighbors before $Elements in mesh file '%s'", path_.c_str());
  if (mesh_->cell != nullptr)
    mesh_read_fail("more than one $Neighbors section in mesh file '%s'", path_.c_str());
  const int n = count("cells", 4);
  if (n == 0)
    mesh_read_fail("no cells found in mesh file '%s'", path_.c_str());
  mesh_->cell = new (std::nothrow) cell_t[n]();
  if (mesh_->cell == nullptr)
    mesh_read_fail("cannot allocate %d cells", n);
  mesh_->n_cells = n;
  for (int i = 0; i < n; i++) {
    cell_t *cell = &mesh_->cell[i];
    if (integer() != i + 1)
      mesh_read_fail("cells in mesh file '%s' are not sorted", path_.c_str());
    cell->id = i + 1;
    const long long element_number = integer();
    if (element_number < 1 || element_number > mesh_->n_elements)
      mesh_read_fail("element %lld of cell %d does not exist in mesh file '%s'", element_number, i + 1, path_.c_str());
    // The file counts from 1 and the array from 0: element number 1 is slot 0. Cell and element
    // then point at each other.
    cell->element = &mesh_->element[element_number - 1];
    cell->element->cell = cell;
    const int faces = cell->element->type->faces;
    const long long n_neighbors = integer();
    const long long per_face = integer();
    // The neighbour count may be below the number of faces but not above it, because the arrays
    // below are sized by faces; the nodes per face must match the type exactly.
    if (n_neighbors < 0 || n_neighbors > faces || per_face != cell->element->type->nodes_per_face)
      mesh_read_fail("mesh file '%s' has inconsistencies in the neighbors section", path_.c_str());
    cell->n_neighbors = static_cast<int>(n_neighbors);
    // Zeroed and sized by faces, so slots past n_neighbors stay 0 or null. At least one item is
    // asked for, since calloc of zero may return null and would look like a failure.
    cell->ineighbor = static_cast<int *>(std::calloc(faces > 0 ? faces : 1, sizeof(int)));
    cell->ifaces = static_cast<int **>(std::calloc(faces > 0 ? faces : 1, sizeof(int *)));
    if (cell->ineighbor == nullptr || cell->ifaces == nullptr)
      mesh_read_fail("cannot allocate the neighbours of cell %d", i + 1);
    for (int k = 0; k < n_neighbors; k++) {
      const long long neighbor = integer();
      if (neighbor < -1 || neighbor > mesh_->n_elements)
        mesh_read_fail("mesh file '%s' has inconsistencies in the neighbors section", path_.c_str());
      cell->ineighbor[k] = static_cast<int>(neighbor);
      cell->ifaces[k] = static_cast<int *>(std::calloc(per_face > 0 ? per_face : 1, sizeof(int)));
      if (cell->ifaces[k] == nullptr)
        mesh_read_fail("cannot allocate the neighbours of cell %d", i + 1);
      // Face nodes are stored as the tags in the file; they are not turned into positions or
      // checked against the node list.
      for (long long j = 0; j < per_face; j++)
        cell->ifaces[k][j] = tag("node", 0);
    }
  }
  expect_end("$EndNeighbors", "$EndNeighbors not found in mesh file '%s'");
}

}  // namespace

// A new reader is made for each call, so the format, node map and entity table of one file do not
// carry over to the next.
int mesh_gmsh_readmesh(mesh_t *mesh) {
  return mesh_read_file(mesh, [mesh](text_cursor &in, const std::string &path) { gmsh_reader(mesh, in, path).read(); });
}
