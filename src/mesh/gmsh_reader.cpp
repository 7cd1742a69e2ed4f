// Reader of ASCII Gmsh meshes, versions 2.2, 4.0 and 4.1.
//
// The whole file is read into memory at once and tokenized in place: no
// fixed line buffers, no scanf. Everything taken from the file (counts,
// tags, types, dimensions, node references) is checked before it is used,
// so that a damaged or hostile file gives one message naming the file and
// the line instead of a crash, a wild write or a huge allocation. On any
// failure the mesh is emptied again.
#include "mesh.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Raised (inside this file only) once the message is on the error stack.
struct read_failure {};

[[noreturn]] void fail() { throw read_failure{}; }

template <typename... Args>
[[noreturn]] void fail(const char *format, Args... args) {
  zorvan_push_error_message(format, args...);
  throw read_failure{};
}

// A cursor over the file's text that knows its line number.
class text_cursor {
 public:
  explicit text_cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The line where the last word or line read began (1-based).
  int line() const { return token_line_; }
  std::size_t remaining() const { return text_.size() - pos_; }

  // The next line without its end-of-line characters; false at the end.
  bool next_line(std::string_view &out) {
    if (at_end())
      return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos)
      end = text_.size();
    token_line_ = line_ + 1;
    out = text_.substr(pos_, end - pos_);
    if (!out.empty() && out.back() == '\r')
      out.remove_suffix(1);
    pos_ = end < text_.size() ? end + 1 : end;
    line_++;
    return true;
  }

  // The next white-space separated word, across lines; empty at the end.
  std::string_view next_word() {
    skip_blanks(true);
    token_line_ = line_ + 1;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]))
      pos_++;
    return text_.substr(start, pos_ - start);
  }

  // The rest of the current line (consumed).
  std::string_view rest_of_line() {
    std::string_view out;
    const int line = token_line_;
    if (!next_line(out))
      return {};
    token_line_ = line;
    return out;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  void skip_blanks(bool across_lines) {
    while (pos_ < text_.size() && is_blank(text_[pos_])) {
      if (text_[pos_] == '\n') {
        if (!across_lines)
          return;
        line_++;
      }
      pos_++;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;  // end-of-line characters consumed so far
  int token_line_ = 1;
};

// Whole-word conversions; from_chars needs no copy and no locale.
bool parse_integer(std::string_view word, long long &value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  if (word.empty())
    return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

bool parse_real(std::string_view word, double &value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  if (word.empty())
    return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class gmsh_reader {
 public:
  gmsh_reader(mesh_t *mesh, std::string_view text, const std::string &path)
      : mesh_(mesh), in_(text), path_(path) {}

  void read();
  // The nodes' element lists, in element order, once all elements are read
  // (the file's text is no longer needed then).
  void link_element_lists();
  int line() const { return in_.line(); }

 private:
  // Numbers; a missing or malformed one fails with message (or with none).
  template <typename T>
  T number(bool (*parse)(std::string_view, T &), const char *expected, const char *message) {
    T value{};
    std::string_view word = in_.next_word();
    if (!parse(word, value)) {
      if (message != nullptr)
        fail("%s", message);
      if (word.empty())
        fail("unexpected end of mesh file '%s'", path_.c_str());
      fail("expected %s instead of '%.*s' in mesh file '%s'", expected,
           static_cast<int>(word.size() > 40 ? 40 : word.size()), word.data(), path_.c_str());
    }
    return value;
  }
  long long integer(const char *message = nullptr) { return number<long long>(parse_integer, "an integer", message); }
  double real(const char *message = nullptr) { return number<double>(parse_real, "a number", message); }
  // A count of items of at least `min_words` words each: it cannot exceed
  // what is left of the file, which bounds every allocation by the file size.
  int count(const char *what, int min_words, const char *message = nullptr) {
    long long n = integer(message);
    if (n < 0)
      fail("negative number of %s (%lld) in mesh file '%s'", what, n, path_.c_str());
    if (n > INT_MAX || static_cast<unsigned long long>(n) * static_cast<unsigned>(min_words) * 2 > in_.remaining() + 2)
      fail("number of %s (%lld) does not fit in mesh file '%s'", what, n, path_.c_str());
    return static_cast<int>(n);
  }
  int tag(const char *what, long long minimum = 1) {
    long long value = integer();
    if (value < minimum || value > INT_MAX)
      fail("invalid %s tag %lld in mesh file '%s'", what, value, path_.c_str());
    return static_cast<int>(value);
  }
  int dimension_of_entity() {
    long long d = integer();
    if (d < 0 || d > 3)
      fail("invalid entity dimension %lld in mesh file '%s'", d, path_.c_str());
    return static_cast<int>(d);
  }
  element_type_t *element_type(long long type) {
    if (type < 0 || type >= MESH_ELEMENT_TYPES)
      fail("elements of type '%lld' are not supported in this version :-(", type);
    element_type_t *row = &zorvan_mesh.element_type[type];
    if (row->nodes == 0)
      fail("elements of type '%s' are not supported in this version :-(", row->name != nullptr ? row->name : "?");
    return row;
  }

  // The closing line of a section, after the rest of the current line.
  void expect_end(const char *closing, const char *message) {
    in_.rest_of_line();
    expect_closing_line(closing, message);
  }
  // The next line that is not blank must start the closing keyword.
  void expect_closing_line(const char *closing, const char *message) {
    std::string_view text;
    do {
      if (!in_.next_line(text))
        fail("corrupted mesh file '%s'", path_.c_str());
    } while (text.find_first_not_of(" \t") == std::string_view::npos);
    if (!starts_with(text, closing))
      fail(message, path_.c_str());
  }
  void skip_section() {
    std::string_view text;
    while (in_.next_line(text))
      if (starts_with(text, "$End"))
        return;
    fail("corrupted mesh file '%s'", path_.c_str());
  }
  void need_format(const char *section) {
    if (major_ == 0)
      fail("section %s comes before $MeshFormat in mesh file '%s'", section, path_.c_str());
  }

  void read_format();
  void read_physical_names();
  void read_entities();
  void read_nodes();
  void read_elements();
  void read_node_data();
  void read_neighbors();

  // Node tags to indexes: a dense array when the largest tag is not far
  // above the node count, a hash map otherwise (so that a file with one
  // node tagged 2000000000 does not make an 8 GB array).
  void reserve_tags(long long largest) {
    if (largest <= 8LL * mesh_->n_nodes + 1024) {
      dense_map_.assign(static_cast<std::size_t>(largest) + 1, -1);
      use_dense_ = true;
    } else {
      use_dense_ = false;
      sparse_map_.reserve(static_cast<std::size_t>(mesh_->n_nodes));
    }
  }
  void map_tag(int node_tag, int index) {
    if (use_dense_) {
      if (node_tag >= static_cast<long long>(dense_map_.size()))
        fail("node tag %d is above the largest tag declared in mesh file '%s'", node_tag, path_.c_str());
      if (dense_map_[node_tag] != -1)
        fail("node tag %d appears twice in mesh file '%s'", node_tag, path_.c_str());
      dense_map_[node_tag] = index;
    } else if (!sparse_map_.emplace(node_tag, index).second) {
      fail("node tag %d appears twice in mesh file '%s'", node_tag, path_.c_str());
    }
  }
  // The index of a node tag, or -1.
  int node_index(long long node_tag) const {
    if (!have_map_)
      return node_tag >= 1 && node_tag <= mesh_->n_nodes ? static_cast<int>(node_tag - 1) : -1;
    if (use_dense_)
      return node_tag >= 0 && node_tag < static_cast<long long>(dense_map_.size()) ? dense_map_[node_tag] : -1;
    if (node_tag < 0 || node_tag > INT_MAX)
      return -1;
    auto found = sparse_map_.find(static_cast<int>(node_tag));
    return found == sparse_map_.end() ? -1 : found->second;
  }

  void allocate_nodes(int n) {
    if (mesh_->node != nullptr)
      fail("more than one $Nodes section in mesh file '%s'", path_.c_str());
    if (n == 0)
      fail("no nodes found in mesh '%s'", path_.c_str());
    mesh_->node = new (std::nothrow) node_t[n]();
    if (mesh_->node == nullptr)
      fail("cannot allocate %d nodes", n);
    mesh_->n_nodes = n;
  }
  void set_node(int index, int node_tag, const double x[3]) {
    node_t *node = &mesh_->node[index];
    node->tag = node_tag;
    node->index = index;
    for (int a = 0; a < 3; a++)
      node->x[a] = x[a];
    if (mesh_->degrees_of_freedom > 0)
      node->phi = static_cast<double *>(std::calloc(mesh_->degrees_of_freedom, sizeof(double)));
  }
  void allocate_elements(int n) {
    if (mesh_->element != nullptr)
      fail("more than one $Elements section in mesh file '%s'", path_.c_str());
    if (n == 0)
      fail("no elements found in mesh file '%s'", path_.c_str());
    if (mesh_->node == nullptr)
      fail("$Elements before $Nodes in mesh file '%s'", path_.c_str());
    mesh_->element = new (std::nothrow) element_t[n]();
    if (mesh_->element == nullptr)
      fail("cannot allocate %d elements", n);
    mesh_->n_elements = n;
  }
  physical_entity_t *group_of(int dimension, int physical_tag, int group_dimension);
  void read_element_nodes(element_t *element, int element_tag);
  // Room for one element's node pointers in the mesh's blocks: one
  // allocation for many elements instead of one each.
  node_t **node_slots(int n) {
    if (slots_used_ + static_cast<std::size_t>(n) > slots_per_block) {
      mesh_->element_node_blocks.emplace_back(new (std::nothrow) node_t *[slots_per_block]());
      if (mesh_->element_node_blocks.back() == nullptr)
        fail("cannot allocate the nodes of the elements of mesh file '%s'", path_.c_str());
      slots_used_ = 0;
    }
    node_t **slots = mesh_->element_node_blocks.back().get() + slots_used_;
    slots_used_ += static_cast<std::size_t>(n);
    return slots;
  }
  void check_unique_element_tags();

  mesh_t *mesh_;
  text_cursor in_;
  const std::string &path_;
  int major_ = 0, minor_ = 0;
  bool have_map_ = false;
  bool use_dense_ = true;
  std::vector<int> dense_map_;
  std::unordered_map<int, int> sparse_map_;
  int last_element_tag_ = 0;
  static constexpr std::size_t slots_per_block = 1 << 18;
  std::size_t slots_used_ = slots_per_block;
};

void gmsh_reader::read() {
  std::string_view text;
  while (in_.next_line(text)) {
    if (text.find_first_not_of(" \t") == std::string_view::npos)
      continue;
    if (starts_with(text, "$MeshFormat"))
      read_format();
    else if (starts_with(text, "$PhysicalNames"))
      read_physical_names();
    else if (starts_with(text, "$Entities"))
      read_entities();
    else if (starts_with(text, "$Nodes"))
      read_nodes();
    else if (starts_with(text, "$Elements"))
      read_elements();
    else if (starts_with(text, "$NodeData"))
      read_node_data();
    else if (starts_with(text, "$Neighbors") || starts_with(text, "$Neighbours"))
      read_neighbors();
    else if (starts_with(text, "$PartitionedEntities"))
      fail("mesh file '%s' is partitioned, and partitioned files are not read (write the mesh in one part)",
           path_.c_str());
    else if (text[0] == '$')
      skip_section();
    else
      fail("unexpected text outside any section in mesh file '%s'", path_.c_str());
  }
  // An empty file, a header alone or a file cut short is not an empty mesh.
  if (mesh_->n_nodes == 0)
    fail("no nodes found in mesh '%s'", path_.c_str());
  if (mesh_->n_elements == 0)
    fail("no elements found in mesh file '%s'", path_.c_str());
}

void gmsh_reader::read_format() {
  std::string_view version = in_.next_word();
  if (version.empty())
    fail("corrupted mesh '%s'", path_.c_str());
  if (version == "2.2") {
    major_ = 2, minor_ = 2;
  } else if (version == "4") {
    major_ = 4, minor_ = 0;
  } else if (version == "4.1") {
    major_ = 4, minor_ = 1;
  } else {
    std::string word(version.substr(0, 32));
    fail("mesh '%s' has an incompatible version '%s', only versions 2.2, 4.0 and 4.1 are supported", path_.c_str(),
         word.c_str());
  }
  std::string_view file_type = in_.next_word();
  if (file_type.empty())
    fail("corrupted mesh '%s'", path_.c_str());
  if (file_type != "0")
    fail("mesh '%s' is binary, only ASCII files are supported", path_.c_str());
  if (in_.next_word().empty())
    fail("corrupted mesh '%s'", path_.c_str());
  in_.rest_of_line();
  std::string_view closing;
  if (!in_.next_line(closing))
    fail("corrupted mesh '%s'", path_.c_str());
  if (!starts_with(closing, "$EndMeshFormat"))
    fail("$EndMeshFormat not found in mesh '%s'", path_.c_str());
}

void gmsh_reader::read_physical_names() {
  mesh_->n_physical_names = count("physical names", 3);
  for (int k = 0; k < mesh_->n_physical_names; k++) {
    long long dimension = integer();
    long long file_tag = integer();
    if (dimension < 0 || dimension > 3)
      fail("invalid dimension %lld for physical group %lld in mesh file '%s'", dimension, file_tag, path_.c_str());
    if (file_tag < 0 || file_tag > INT_MAX)
      fail("invalid physical tag %lld in mesh file '%s'", file_tag, path_.c_str());
    const int dim = static_cast<int>(dimension), ptag = static_cast<int>(file_tag);
    std::string_view rest = in_.rest_of_line();
    const std::size_t first = rest.find('"'), last = rest.rfind('"');
    if (first == std::string_view::npos)
      fail("end quote not found in physical name %d in '%s'", ptag, path_.c_str());
    if (first == last)
      fail("beginning quote not found in physical name %d in '%s'", ptag, path_.c_str());
    const std::string name(rest.substr(first + 1, last - first - 1));

    physical_entity_t *group = mesh_->physical_entities.find(name);
    if (group == nullptr) {
      if ((group = zorvan_define_physical_entity(name.c_str(), mesh_, dim)) == nullptr)
        fail();
      group->tag = ptag;
    } else {
      if (group->tag == 0)
        group->tag = ptag;
      else if (group->tag != ptag)
        fail("physical group '%s' has tag %d in input and %d in mesh '%s'", name.c_str(), group->tag, ptag,
             zorvan_mesh_label(mesh_));
      if (group->dimension == 0)
        group->dimension = dim;
      else if (group->dimension != dim)
        fail("physical group '%s' has dimension %d in input and %d in mesh '%s'", name.c_str(), group->dimension,
             dim, zorvan_mesh_label(mesh_));
    }
    auto &table = mesh_->physical_entities_by_tag[dim];
    auto [where, added] = table.emplace(ptag, group);
    if (!added && where->second != group)
      fail("physical tag %d of dimension %d names both '%s' and '%s' in mesh file '%s'", ptag, dim,
           where->second->name, group->name, path_.c_str());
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
      const bool point_41 = dim == 0 && minor_ == 1;
      for (int a = 0; a < 3; a++)
        entity->box_min[a] = real(short_message);
      if (!point_41)
        for (int a = 0; a < 3; a++)
          entity->box_max[a] = real(short_message);
      const int n_physicals = count("physical tags", 1, short_message);
      entity->physical.resize(n_physicals);
      for (int &p : entity->physical) {
        long long value = integer(short_message);
        if (value < 0 || value > INT_MAX)
          fail("invalid physical tag %lld of entity %d in mesh file '%s'", value, entity->tag, path_.c_str());
        p = static_cast<int>(value);
      }
      if (dim > 0) {
        const int n_bounding = count("bounding entities", 1, short_message);
        entity->bounding.resize(n_bounding);
        for (int &b : entity->bounding) {
          long long value = integer(short_message);
          if (value < -INT_MAX || value > INT_MAX)
            fail("invalid bounding entity %lld of entity %d in mesh file '%s'", value, entity->tag, path_.c_str());
          b = static_cast<int>(value);
        }
      }
      const int entity_tag = entity->tag;
      if (!mesh_->geometrical_entities[dim].emplace(entity_tag, std::move(entity)).second)
        fail("entity %d of dimension %d appears twice in mesh file '%s'", entity_tag, dim, path_.c_str());
    }
  }
  expect_end("$EndEntities", "$EndEntities not found in mesh file '%s'");
}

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
      integer(blocks_message);  // minNodeTag
      largest = integer(blocks_message);
      if (n_nodes > 0 && (largest < 1 || largest > INT_MAX))
        fail("invalid largest node tag %lld in mesh file '%s'", largest, path_.c_str());
    }
    allocate_nodes(n_nodes);
    if (minor_ == 1) {
      reserve_tags(largest);
      have_map_ = true;
    }
    int index = 0;
    const char *block_message = "not enough data in node block";
    for (int b = 0; b < n_blocks; b++) {
      if (minor_ == 1) {
        dimension_of_entity();
        integer(block_message);  // entity tag, not needed
      } else {
        integer(block_message);
        dimension_of_entity();
      }
      if (integer(block_message) != 0)
        fail("mesh '%s' contains parametric data, which is unsupported yet", path_.c_str());
      const long long in_block = integer(block_message);
      if (in_block < 0 || in_block > mesh_->n_nodes - index)
        fail("node block %d holds %lld nodes, more than the %d declared in mesh file '%s'", b + 1, in_block,
             mesh_->n_nodes, path_.c_str());
      const int first = index;
      if (minor_ == 1) {
        for (long long k = 0; k < in_block; k++) {
          const long long value = integer("reading node tag");
          if (value < 1 || value > largest)
            fail("invalid node tag %lld in mesh file '%s'", value, path_.c_str());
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
            fail("invalid node tag %lld in mesh file '%s'", value, path_.c_str());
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
    if (index != mesh_->n_nodes)
      fail("node blocks hold %d nodes but %d are declared in mesh file '%s'", index, mesh_->n_nodes, path_.c_str());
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
      have_map_ = false;
      dense_map_ = std::vector<int>();
      sparse_map_ = std::unordered_map<int, int>();
    }
  }
  expect_end("$EndNodes", "$EndNodes not found in mesh file '%s'");
}

// The group of a physical tag of a given dimension, made automatically
// ("mesh_dimension_tag") when the file did not name it.
physical_entity_t *gmsh_reader::group_of(int dimension, int physical_tag, int group_dimension) {
  auto &table = mesh_->physical_entities_by_tag[dimension];
  auto found = table.find(physical_tag);
  if (found != table.end())
    return found->second;
  const std::string name =
      std::string(mesh_->name) + "_" + std::to_string(dimension) + "_" + std::to_string(physical_tag);
  physical_entity_t *group = zorvan_define_physical_entity(name.c_str(), mesh_, group_dimension);
  if (group == nullptr)
    fail();
  group->tag = physical_tag;
  table.emplace(physical_tag, group);
  return group;
}

void gmsh_reader::read_element_nodes(element_t *element, int element_tag) {
  for (int j = 0; j < element->type->nodes; j++) {
    const long long node_tag = integer();
    const int index = node_index(node_tag);
    if (index < 0)
      fail("node %lld in element %d does not exist", node_tag, element_tag);
    element->node[j] = &mesh_->node[index];
  }
}

// All entries live in one block that the mesh owns. Walking the elements
// from the last one and putting each entry at the head of its node's list
// leaves every list in element order, and writes the entries one after the
// other: appending at a tail instead touches the tail entry of a node met
// long before, a memory access that misses the cache for almost every one.
void gmsh_reader::link_element_lists() {
  std::size_t total = 0;
  for (int e = 0; e < mesh_->n_elements; e++)
    total += static_cast<std::size_t>(mesh_->element[e].type->nodes);
  mesh_->element_list_blocks.clear();
  mesh_->element_list_blocks.emplace_back(new (std::nothrow) element_list_t[total > 0 ? total : 1]);
  element_list_t *block = mesh_->element_list_blocks.back().get();
  if (block == nullptr)
    fail("cannot allocate the element lists of %d nodes", mesh_->n_nodes);
  std::vector<element_list_t *> head(static_cast<std::size_t>(mesh_->n_nodes), nullptr);
  std::size_t k = total;
  for (int e = mesh_->n_elements - 1; e >= 0; e--) {
    element_t *element = &mesh_->element[e];
    for (int j = element->type->nodes - 1; j >= 0; j--) {
      element_list_t *entry = &block[--k];
      // The node's position from its address: no load from the node itself.
      const std::size_t index = static_cast<std::size_t>(element->node[j] - mesh_->node);
      entry->element = element;
      entry->next = head[index];
      head[index] = entry;
    }
  }
  for (int i = 0; i < mesh_->n_nodes; i++)
    mesh_->node[i].associated_elements = head[static_cast<std::size_t>(i)];
}

// Version 4 element tags are free numbers: two elements with one tag would
// be one element to every program that reads the file by tags.
void gmsh_reader::check_unique_element_tags() {
  const int n = mesh_->n_elements;
  int largest = 0;
  for (int i = 0; i < n; i++)
    largest = std::max(largest, mesh_->element[i].tag);
  auto duplicate = [this](int element_tag) {
    fail("element tag %d appears twice in mesh file '%s'", element_tag, path_.c_str());
  };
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
  std::sort(tags.begin(), tags.end());
  auto twice = std::adjacent_find(tags.begin(), tags.end());
  if (twice != tags.end())
    duplicate(*twice);
}

void gmsh_reader::read_elements() {
  need_format("$Elements");
  if (major_ == 2) {
    allocate_elements(count("elements", 4));
    for (int i = 0; i < mesh_->n_elements; i++) {
      const long long number = integer();
      if (number != i + 1)
        fail("nodes in file '%s' are sparse", path_.c_str());
      element_type_t *type = element_type(integer());
      const long long n_tags = integer();
      if (n_tags < 0 || n_tags > 64)
        fail("invalid number of tags %lld of element %d in mesh file '%s'", n_tags, i + 1, path_.c_str());
      physical_entity_t *group = nullptr;
      for (long long k = 0; k < n_tags; k++) {
        const long long value = integer();
        if (k == 0 && n_tags >= 2) {
          if (value < 0 || value > INT_MAX)
            fail("invalid physical tag %lld of element %d in mesh file '%s'", value, i + 1, path_.c_str());
          group = group_of(type->dim, static_cast<int>(value), type->dim);
        }
      }
      element_t *element = &mesh_->element[i];
      if (mesh_create_element_on(element, i, i + 1, type->id, group, node_slots(type->nodes)) != 0)
        fail();
      if (group != nullptr)
        group->n_elements++;
      last_element_tag_ = i + 1;
      read_element_nodes(element, i + 1);
    }
  } else {
    const char *blocks_message = "error reading element blocks";
    const int n_blocks = count("element blocks", 4, blocks_message);
    allocate_elements(count("elements", 2, blocks_message));
    if (minor_ == 1) {
      integer(blocks_message);
      integer(blocks_message);
    }
    int index = 0;
    for (int b = 0; b < n_blocks; b++) {
      int dim = 0, entity_tag = 0;
      if (minor_ == 1) {
        dim = dimension_of_entity();
        entity_tag = tag("entity", 0);
      } else {
        entity_tag = tag("entity", 0);
        dim = dimension_of_entity();
      }
      element_type_t *type = element_type(integer());
      const long long in_block = integer();
      if (in_block < 0 || in_block > mesh_->n_elements - index)
        fail("element block %d holds %lld elements, more than the %d declared in mesh file '%s'", b + 1, in_block,
             mesh_->n_elements, path_.c_str());
      auto &entities = mesh_->geometrical_entities[dim];
      auto entity = entities.find(entity_tag);
      if (entity == entities.end())
        fail("entity %d of dimension %d is not in the $Entities of mesh file '%s'", entity_tag, dim, path_.c_str());
      physical_entity_t *group = nullptr;
      if (!entity->second->physical.empty())
        group = group_of(dim, entity->second->physical[0], type->dim);
      for (long long k = 0; k < in_block; k++) {
        const int element_tag = tag("element");
        element_t *element = &mesh_->element[index];
        if (mesh_create_element_on(element, index, element_tag, type->id, group, node_slots(type->nodes)) != 0)
          fail();
        if (group != nullptr)
          group->n_elements++;
        last_element_tag_ = element_tag;
        read_element_nodes(element, element_tag);
        index++;
      }
    }
    if (index != mesh_->n_elements)
      fail("element blocks hold %d elements but %d are declared in mesh file '%s'", index, mesh_->n_elements,
           path_.c_str());
    check_unique_element_tags();
  }
  expect_end("$EndElements", "$EndElements not found in mesh file '%s'");
}

void gmsh_reader::read_node_data() {
  const char *message = "error reading file";
  if (integer(message) != 1)
    return skip_section();
  in_.rest_of_line();
  std::string_view name_line;
  if (!in_.next_line(name_line))
    fail("%s", message);
  const std::size_t start = name_line.find_first_not_of("\" \t");
  std::string name;
  if (start != std::string_view::npos) {
    std::size_t end = name_line.find('"', start);
    name = std::string(name_line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
  }
  node_data_t *request = nullptr;
  for (auto &each : mesh_->node_datas)
    if (each->name_in_file == name)
      request = each.get();
  if (request == nullptr)
    return skip_section();
  if (integer(message) != 1)
    return skip_section();
  real(message);
  if (integer(message) != 3)
    return skip_section();
  integer(message);
  const long long components = integer(message);
  const long long values = integer(message);
  if (components != 1 || values != mesh_->n_nodes || mesh_->n_nodes == 0)
    return skip_section();

  function_t *function = request->function;
  double *data = new (std::nothrow) double[mesh_->n_nodes]();
  if (data == nullptr)
    fail("cannot allocate the data of function '%s'", function->name.c_str());
  for (int k = 0; k < mesh_->n_nodes; k++) {
    const long long node_tag = integer(message);
    const double value = real(message);
    const int index = node_index(node_tag);
    if (index < 0) {
      delete[] data;
      fail("node %lld in element %d does not exist", node_tag, last_element_tag_);
    }
    data[index] = value;
  }
  if (function->data_value_allocated)
    delete[] function->data_value;
  function->type = ZORVAN_FUNCTION_MESH_NODES;
  function->mesh = mesh_;
  function->data_size = mesh_->n_nodes;
  function->data_value = data;
  function->data_value_allocated = 1;
  function->data_argument = mesh_->nodes_argument;
  function->data_argument_allocated = 0;
  function->initialized = 0;

  in_.rest_of_line();
  std::string_view closing;
  do {
    if (!in_.next_line(closing))
      fail("corrupted mesh file '%s'", path_.c_str());
  } while (closing.find_first_not_of(" \t") == std::string_view::npos);
  if (!starts_with(closing, "$EndNodeData") && !starts_with(closing, "$EndElementNodeData"))
    fail("$EndElementNodeData not found in mesh file '%s'", path_.c_str());
}

void gmsh_reader::read_neighbors() {
  if (mesh_->element == nullptr)
    fail("$Neighbors before $Elements in mesh file '%s'", path_.c_str());
  if (mesh_->cell != nullptr)
    fail("more than one $Neighbors section in mesh file '%s'", path_.c_str());
  const int n = count("cells", 4);
  if (n == 0)
    fail("no cells found in mesh file '%s'", path_.c_str());
  mesh_->cell = new (std::nothrow) cell_t[n]();
  if (mesh_->cell == nullptr)
    fail("cannot allocate %d cells", n);
  mesh_->n_cells = n;
  for (int i = 0; i < n; i++) {
    cell_t *cell = &mesh_->cell[i];
    if (integer() != i + 1)
      fail("cells in mesh file '%s' are not sorted", path_.c_str());
    cell->id = i + 1;
    const long long element_number = integer();
    if (element_number < 1 || element_number > mesh_->n_elements)
      fail("element %lld of cell %d does not exist in mesh file '%s'", element_number, i + 1, path_.c_str());
    cell->element = &mesh_->element[element_number - 1];
    cell->element->cell = cell;
    const int faces = cell->element->type->faces;
    const long long n_neighbors = integer();
    const long long per_face = integer();
    if (n_neighbors < 0 || n_neighbors > faces || per_face != cell->element->type->nodes_per_face)
      fail("mesh file '%s' has inconsistencies in the neighbors section", path_.c_str());
    cell->n_neighbors = static_cast<int>(n_neighbors);
    cell->ineighbor = static_cast<int *>(std::calloc(faces > 0 ? faces : 1, sizeof(int)));
    cell->ifaces = static_cast<int **>(std::calloc(faces > 0 ? faces : 1, sizeof(int *)));
    if (cell->ineighbor == nullptr || cell->ifaces == nullptr)
      fail("cannot allocate the neighbours of cell %d", i + 1);
    for (int k = 0; k < n_neighbors; k++) {
      const long long neighbor = integer();
      if (neighbor < -1 || neighbor > mesh_->n_elements)
        fail("mesh file '%s' has inconsistencies in the neighbors section", path_.c_str());
      cell->ineighbor[k] = static_cast<int>(neighbor);
      cell->ifaces[k] = static_cast<int *>(std::calloc(per_face > 0 ? per_face : 1, sizeof(int)));
      if (cell->ifaces[k] == nullptr)
        fail("cannot allocate the neighbours of cell %d", i + 1);
      for (long long j = 0; j < per_face; j++)
        cell->ifaces[k][j] = tag("node", 0);
    }
  }
  expect_end("$EndNeighbors", "$EndNeighbors not found in mesh file '%s'");
}

// The whole file, or false with a message.
bool slurp(FILE *stream, const std::string &path, std::string &text) {
  // The file's size, when the stream can tell it, sizes the text once: a
  // text grown by doubling holds up to twice the file while it is read.
  struct stat status;
  if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), stream)) > 0)
    text.append(buffer, got);
  if (std::ferror(stream)) {
    zorvan_push_error_message("cannot read mesh file '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int mesh_gmsh_readmesh(mesh_t *mesh) {
  if (mesh->file == nullptr)
    return zorvan_push_error_message("mesh '%s' has no file", zorvan_mesh_label(mesh));
  if (zorvan_mesh.element_type == nullptr && zorvan_mesh_element_types_init() != 0)
    return -1;
  if (mesh->file->pointer == nullptr) {
    const std::size_t depth = zorvan_error_depth();
    if (zorvan_instruction_open_file(mesh->file) != 0) {
      // A misspelt path is the usual reason: say that first and plainly.
      if (errno == ENOENT) {
        zorvan_restore_error_depth(depth);
        return zorvan_push_error_message("mesh file '%s' not found", mesh->file->path.c_str());
      }
      return zorvan_push_error_message("reading mesh '%s'", zorvan_mesh_label(mesh));
    }
  }
  const std::string path = !mesh->file->path.empty() ? mesh->file->path : mesh->file->format;

  std::string text;
  const bool read_ok = slurp(mesh->file->pointer, path, text);
  std::fclose(mesh->file->pointer);
  mesh->file->pointer = nullptr;
  if (!read_ok)
    return zorvan_push_error_message("reading mesh '%s'", zorvan_mesh_label(mesh));

  gmsh_reader reader(mesh, text, path);
  try {
    reader.read();
    // The lists take about as much memory as the text: not both at once.
    std::string().swap(text);
    reader.link_element_lists();
  } catch (const read_failure &) {
    zorvan_push_error_message("%s: %d:", path.c_str(), reader.line());
    zorvan_push_error_message("reading mesh '%s'", zorvan_mesh_label(mesh));
    mesh_free(mesh);
    return -1;
  } catch (const std::bad_alloc &) {
    zorvan_push_error_message("out of memory");
    zorvan_push_error_message("reading mesh '%s'", zorvan_mesh_label(mesh));
    mesh_free(mesh);
    return -1;
  }
  return 0;
}
