// Reader of CalculiX frd result files (ASCII): the node and element blocks
// make the mesh, and the nodal results of the first static step (its last
// increment, where it has several) fill the functions that the mesh's READ
// requests name after a component (D1, D2, D3 of DISP, ...).
//
// The file is read line by line; its records hold fixed-width fields that
// may touch ("2-2.45817E-06"), so numbers are scanned the way a formatted
// read does, and a number running into the next field that is not a sign
// is refused instead of being read as something else. Node numbers go
// through a map sized by the declared node count; everything else read is
// checked before it is used.
#include "mesh_file_reader.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The Gmsh type of each frd element type 0 to 13 (0: none).
const int frdfromgmsh_types[14] = {
    ELEMENT_TYPE_UNDEFINED,     ELEMENT_TYPE_HEXAHEDRON8,  ELEMENT_TYPE_PRISM6,      ELEMENT_TYPE_TETRAHEDRON4,
    ELEMENT_TYPE_HEXAHEDRON20,  ELEMENT_TYPE_UNDEFINED,    ELEMENT_TYPE_TETRAHEDRON10, ELEMENT_TYPE_TRIANGLE3,
    ELEMENT_TYPE_TRIANGLE6,     ELEMENT_TYPE_QUADRANGLE4,  ELEMENT_TYPE_QUADRANGLE8, ELEMENT_TYPE_LINE2,
    ELEMENT_TYPE_LINE3,         ELEMENT_TYPE_POINT1,
};

namespace {

// frd lists a ten-node tetrahedron's last two edge nodes the other way
// round, and a twenty-node brick's vertical edges before its top edges:
// entry k is the local node of the k-th node listed.
const int tet10_from_frd[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};
const int hexa20_from_frd[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 9, 10, 12, 14, 15, 16, 18, 19, 17};

const int *local_order(int gmsh_type) {
  switch (gmsh_type) {
    case ELEMENT_TYPE_TETRAHEDRON10: return tet10_from_frd;
    case ELEMENT_TYPE_HEXAHEDRON20: return hexa20_from_frd;
    default: return nullptr;
  }
}

// Numbers of one line, read as a formatted read does: blanks skipped, each
// number as long as it goes.
class line_scanner {
 public:
  explicit line_scanner(std::string_view line) : line_(line) {}

  bool integer(long long &value) {
    skip_blanks();
    const char *begin = line_.data() + pos_, *end = line_.data() + line_.size();
    if (begin < end && *begin == '+')
      begin++;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || !ends_field(stop, end))
      return false;
    pos_ = static_cast<std::size_t>(stop - line_.data());
    return true;
  }
  bool real(double &value) {
    skip_blanks();
    const char *begin = line_.data() + pos_, *end = line_.data() + line_.size();
    if (begin < end && *begin == '+')
      begin++;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || !std::isfinite(value) || !ends_field(stop, end))
      return false;
    pos_ = static_cast<std::size_t>(stop - line_.data());
    return true;
  }
  std::string_view word() {
    skip_blanks();
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !text_cursor::is_blank(line_[pos_]))
      pos_++;
    return line_.substr(start, pos_ - start);
  }
  bool at_end() {
    skip_blanks();
    return pos_ >= line_.size();
  }

 private:
  // A field ends at a blank, at the end of the line, or where the sign of
  // the next one begins.
  static bool ends_field(const char *stop, const char *end) {
    return stop == end || text_cursor::is_blank(*stop) || *stop == '-' || *stop == '+';
  }
  void skip_blanks() {
    while (pos_ < line_.size() && text_cursor::is_blank(line_[pos_]))
      pos_++;
  }
  std::string_view line_;
  std::size_t pos_ = 0;
};

// A line shown in a message: at most 80 characters.
std::string shown(std::string_view line) { return std::string(line.substr(0, 80)); }

class frd_reader {
 public:
  frd_reader(mesh_t *mesh, text_cursor &in, const std::string &path)
      : mesh_(mesh), in_(in), path_(path), slots_(mesh) {}

  void read() {
    std::string_view line;
    while (in_.next_line(line)) {
      if (mesh_starts_with(line, "    2C"))
        read_nodes(line);
      else if (mesh_starts_with(line, "    3C"))
        read_elements(line);
      else if (mesh_starts_with(line, "    1PSTEP"))
        read_step_header(line);
      else if (mesh_starts_with(line, "  100C"))
        read_results(line);
    }
    if (mesh_->n_nodes == 0)
      mesh_read_fail("no nodes found in mesh '%s'", path_.c_str());
    if (mesh_->n_elements == 0)
      mesh_read_fail("no elements found in mesh '%s'", path_.c_str());
  }

 private:
  // The next line, or fails with message.
  std::string_view line(const char *message) {
    std::string_view text;
    if (!in_.next_line(text))
      mesh_read_fail("%s", message);
    return text;
  }
  // A count of records of at least `lines` lines each: it cannot exceed
  // what is left of the file, which bounds every allocation by its size.
  int count(long long n, int lines, const char *what) {
    if (n < 0 || n > INT_MAX || static_cast<unsigned long long>(n) * static_cast<unsigned>(lines) * 4 > in_.remaining() + 4)
      mesh_read_fail("number of %s (%lld) does not fit in mesh file '%s'", what, n, path_.c_str());
    return static_cast<int>(n);
  }
  // A record's leading key (-1, -2, -3): none read fails with missing,
  // another value with wrong.
  void expect_key(line_scanner &scan, long long key, const char *missing, const char *wrong) {
    long long value = 0;
    if (!scan.integer(value))
      mesh_read_fail("%s", missing);
    if (value != key)
      mesh_read_fail("%s", wrong);
  }
  void end_of_block(const char *missing) {
    line_scanner scan(line(missing));
    expect_key(scan, -3, missing, "expected minus three as line starter");
  }
  // The position of a node number, or -1.
  int node_position(long long number) const {
    if (!sparse_)
      return number >= 1 && number <= mesh_->n_nodes ? static_cast<int>(number - 1) : -1;
    return numbers_.index(number);
  }
  // The count of the block header "word count format", which must not be
  // zero, in a format of 0 (short) or 1 (long).
  long long block_count(std::string_view text, const char *what, const char *format_message) {
    line_scanner scan(text);
    scan.word();
    long long n = 0, format = 0;
    if (!scan.integer(n) || !scan.integer(format))
      mesh_read_fail("error parsing number of %ss '%s'", what, shown(text).c_str());
    if (n == 0)
      mesh_read_fail("no %ss found in mesh '%s'", what, path_.c_str());
    if (format < 0 || format > 1)
      mesh_read_fail(format_message, format);
    return n;
  }

  void read_nodes(std::string_view header);
  void read_elements(std::string_view header);
  void read_element_nodes(element_t *element, int element_number);
  void read_step_header(std::string_view header);
  void read_results(std::string_view header);

  mesh_t *mesh_;
  text_cursor &in_;
  const std::string &path_;
  element_node_slots slots_;
  bool sparse_ = false;
  node_number_map numbers_;
  int last_element_number_ = 0;
  // The step that the last "1PSTEP" line named, 0 while none did.
  long long step_ = 0;
};

void frd_reader::read_nodes(std::string_view header) {
  const long long n = block_count(header, "node", "node format %lld not supported'");
  if (mesh_->node != nullptr)
    mesh_read_fail("more than one node block in mesh file '%s'", path_.c_str());
  const int n_nodes = count(n, 1, "nodes");
  mesh_->node = new node_t[n_nodes]();
  mesh_->n_nodes = n_nodes;
  const char *message = "error parsing nodes";
  long long largest = 0;
  for (int i = 0; i < n_nodes; i++) {
    line_scanner scan(line(message));
    expect_key(scan, -1, message, "expected minus one as line starter");
    long long number = 0;
    if (!scan.integer(number))
      mesh_read_fail("%s", message);
    if (number < 1 || number > INT_MAX)
      mesh_read_fail("invalid node number %lld", number);
    node_t *node = &mesh_->node[i];
    node->tag = static_cast<int>(number);
    node->index = i;
    for (double &x : node->x)
      if (!scan.real(x))
        mesh_read_fail("%s", message);
    if (mesh_->degrees_of_freedom > 0)
      node->phi = static_cast<double *>(std::calloc(mesh_->degrees_of_freedom, sizeof(double)));
    sparse_ = sparse_ || number != i + 1;
    largest = std::max(largest, number);
  }
  end_of_block(message);
  if (sparse_) {
    numbers_.reserve(largest, n_nodes, path_);
    for (int i = 0; i < n_nodes; i++)
      numbers_.add(mesh_->node[i].tag, i, path_);
  }
}

void frd_reader::read_elements(std::string_view header) {
  const long long n = block_count(header, "element", "element format %lld not supported'");
  if (mesh_->node == nullptr)
    mesh_read_fail("element block before the node block in mesh file '%s'", path_.c_str());
  if (mesh_->element != nullptr)
    mesh_read_fail("more than one element block in mesh file '%s'", path_.c_str());
  const int n_elements = count(n, 2, "elements");
  mesh_->element = new element_t[n_elements]();
  mesh_->n_elements = n_elements;
  for (int i = 0; i < n_elements; i++) {
    line_scanner scan(line("error parsing elements"));
    expect_key(scan, -1, "error parsing nodes", "expected minus one as line starter");
    long long number = 0, frd_type = 0, group = 0, material = 0;
    if (!scan.integer(number) || !scan.integer(frd_type))
      mesh_read_fail("error parsing elements");
    if (number < 1 || number > INT_MAX)
      mesh_read_fail("invalid element number %lld", number);
    if (frd_type < 0 || frd_type > 13)
      mesh_read_fail("element type '%lld' shold be less than 14", frd_type);
    const int id = frdfromgmsh_types[frd_type];
    const element_type_t *type = &zorvan_mesh.element_type[id];
    if (type->nodes == 0)
      mesh_read_fail("elements of type '%s' are not supported in this version :-(",
                     type->name != nullptr ? type->name : "undefined");
    if (!scan.integer(group) || !scan.integer(material))
      mesh_read_fail("error parsing elements");
    element_t *element = &mesh_->element[i];
    if (mesh_create_element_on(element, i, static_cast<int>(number), id, nullptr, slots_.take(type->nodes)) != 0)
      mesh_read_fail();
    last_element_number_ = static_cast<int>(number);
    read_element_nodes(element, static_cast<int>(number));
  }
  end_of_block("error parsing nodes");
}

// The node lines of one element, each beginning with -2.
void frd_reader::read_element_nodes(element_t *element, int element_number) {
  const int needed = element->type->nodes;
  const int *order = local_order(element->type->id);
  int listed = 0;
  while (listed < needed) {
    line_scanner scan(line("error parsing elements"));
    expect_key(scan, -2, "error parsing elements", "expected minus two as line starter");
    long long number = 0;
    while (!scan.at_end()) {
      if (!scan.integer(number))
        mesh_read_fail("error parsing elements");
      if (listed == needed)
        mesh_read_fail("element %d lists more than the %d nodes of type '%s'", element_number, needed,
                       element->type->name);
      const int position = node_position(number);
      if (position < 0)
        mesh_read_fail("node %lld in element %d does not exist", number, element_number);
      element->node[order != nullptr ? order[listed] : listed] = &mesh_->node[position];
      listed++;
    }
  }
}

// "1PSTEP", then the output count, the increment and the step of the
// results blocks that follow.
void frd_reader::read_step_header(std::string_view header) {
  line_scanner scan(header);
  scan.word();
  long long output = 0, increment = 0, step = 0;
  if (!scan.integer(output) || !scan.integer(increment) || !scan.integer(step) || step < 1)
    mesh_read_fail("error parsing 1PSTEP '%s'", shown(header).c_str());
  step_ = step;
}

void frd_reader::read_results(std::string_view header) {
  // Fixed columns: the node count from column 25, the analysis type and
  // step in columns 38 to 62 (the analysis's name may follow at once, as
  // "2MODAL"), the format at column 74.
  long long n = 0, analysis = 0, step = 0, format = 0;
  bool parsed = header.size() > 38;
  if (parsed) {
    line_scanner count_field(header.substr(25)), step_fields(header.substr(38, 25));
    parsed = count_field.integer(n) && step_fields.integer(analysis) && step_fields.integer(step);
  }
  if (!parsed)
    mesh_read_fail("error parsing 100CL '%s'", shown(header).c_str());
  // The header's count numbers outputs, not steps: the second increment of
  // the first step has 2 there. Where a 1PSTEP line names the step, every
  // increment of the first step is read, each replacing the one before, so
  // that the step's last increment (its converged state) is what is left;
  // without one, the count must be 1. A block of a later step is passed
  // over whatever its kind.
  const bool first_step = step_ != 0 ? step_ == 1 : step == 1;
  if (analysis != 0 || !first_step)
    return;
  if (header.size() <= 74 || !line_scanner(header.substr(74)).integer(format))
    mesh_read_fail("error parsing 100CL '%s'", shown(header).c_str());
  if (n != mesh_->n_nodes || mesh_->n_nodes == 0 || format > 1)
    return;  // not every node: its lines are passed over

  std::string_view text;
  if (!in_.next_line(text))
    mesh_read_fail("error parsing -4");
  line_scanner scan(text);
  long long key = 0, components = 0, result_type = 0;
  const bool keyed = scan.integer(key);
  const std::string_view block_name = scan.word();
  if (!keyed || key != -4 || block_name.empty() || !scan.integer(components) || !scan.integer(result_type))
    mesh_read_fail("error parsing -4 '%s'", shown(text).c_str());
  if (result_type != 1)
    return;
  if (components < 1 || components > 1000)
    mesh_read_fail("invalid number of components %lld in results block '%s'", components,
                   std::string(block_name).c_str());

  // The functions of the components that READ requests name (null where
  // none does).
  std::vector<function_t *> functions;
  for (long long c = 0; c < components; c++) {
    if (!in_.next_line(text))
      mesh_read_fail("error parsing -5");
    line_scanner component(text);
    long long menu = 0;
    const bool component_keyed = component.integer(key);
    const std::string name(component.word());
    if (!component_keyed || key != -5 || name.empty() || !component.integer(menu))
      mesh_read_fail("error parsing -5 '%s'", shown(text).c_str());
    if (menu != 1)
      mesh_read_fail("menu should be 1 '%s'", shown(text).c_str());
    if (name == "ALL")
      break;
    function_t *function = nullptr;
    for (const auto &request : mesh_->node_datas)
      if (request->name_in_file == name)
        function = request->function;
    functions.push_back(function);
  }

  std::vector<std::unique_ptr<double[]>> data(functions.size());
  for (std::size_t c = 0; c < functions.size(); c++)
    if (functions[c] != nullptr)
      data[c] = mesh_new_node_data(mesh_, functions[c]);
  std::vector<char> seen(static_cast<std::size_t>(mesh_->n_nodes), 0);
  const char *message = "error reading file";
  for (int k = 0; k < mesh_->n_nodes; k++) {
    const std::string_view record_line = line(message);
    line_scanner record(record_line);
    long long number = 0;
    if (!record.integer(key) || !record.integer(number))
      mesh_read_fail("%s", message);
    if (key != -1)
      mesh_read_fail("expected -1 '%s'", shown(record_line).c_str());
    const int position = node_position(number);
    if (position < 0) {
      if (!sparse_)
        mesh_read_fail("invalid node number '%lld'", number);
      mesh_read_fail("node %lld in element %d does not exist", number, last_element_number_);
    }
    if (seen[position]++ != 0)
      mesh_read_fail("node %lld appears twice in results block '%s'", number, std::string(block_name).c_str());
    // Records of many components go on over lines that begin with -2.
    for (std::size_t c = 0; c < functions.size(); c++) {
      double value = 0;
      if (record.at_end()) {
        record = line_scanner(line(message));
        expect_key(record, -2, message, "expected minus two as line starter");
      }
      if (!record.real(value))
        mesh_read_fail("%s", message);
      if (data[c] != nullptr)
        data[c][position] = value;
    }
  }
  end_of_block("error parsing -3");
  for (std::size_t c = 0; c < functions.size(); c++)
    if (functions[c] != nullptr)
      mesh_bind_node_data(mesh_, functions[c], std::move(data[c]));
}

}  // namespace

int mesh_frd_readmesh(mesh_t *mesh) {
  return mesh_read_file(mesh, [mesh](text_cursor &in, const std::string &path) { frd_reader(mesh, in, path).read(); });
}
