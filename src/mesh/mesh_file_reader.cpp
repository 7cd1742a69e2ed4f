// The pieces every mesh-file reader shares (see mesh_file_reader.h).
#include "mesh_file_reader.h"
#include "zorvan_internal.h"
#include "kdtree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

void node_number_map::reserve(long long largest, int n_nodes, const std::string &path) {
  clear();
  if (largest < 0 || largest > INT_MAX)
    mesh_read_fail("invalid largest node number %lld in mesh file '%s'", largest, path.c_str());
  if (largest <= 8LL * n_nodes + 1024) {
    dense_map_.assign(static_cast<std::size_t>(largest) + 1, -1);
    dense_ = true;
  } else {
    dense_ = false;
    sparse_map_.reserve(static_cast<std::size_t>(n_nodes));
  }
}

void node_number_map::add(long long number, int index, const std::string &path) {
  if (dense_) {
    if (number < 0 || number >= static_cast<long long>(dense_map_.size()))
      mesh_read_fail("node tag %lld is above the largest tag declared in mesh file '%s'", number, path.c_str());
    if (dense_map_[number] != -1)
      mesh_read_fail("node tag %lld appears twice in mesh file '%s'", number, path.c_str());
    dense_map_[number] = index;
  } else if (number < 0 || number > INT_MAX || !sparse_map_.emplace(static_cast<int>(number), index).second) {
    mesh_read_fail("node tag %lld appears twice in mesh file '%s'", number, path.c_str());
  }
}

void node_number_map::clear() {
  dense_ = true;
  std::vector<int>().swap(dense_map_);
  std::unordered_map<int, int>().swap(sparse_map_);
}

node_t **element_node_slots::take(int n) {
  if (used_ + static_cast<std::size_t>(n) > slots_per_block) {
    mesh_->element_node_blocks.emplace_back(new (std::nothrow) node_t *[slots_per_block]());
    if (mesh_->element_node_blocks.back() == nullptr)
      mesh_read_fail("cannot allocate the nodes of the elements of mesh '%s'", zorvan_mesh_label(mesh_));
    used_ = 0;
  }
  node_t **slots = mesh_->element_node_blocks.back().get() + used_;
  used_ += static_cast<std::size_t>(n);
  return slots;
}

void mesh_bind_node_data(mesh_t *mesh, function_t *function, std::unique_ptr<double[]> data) {
  if (function->data_value_allocated)
    delete[] function->data_value;
  function->type = ZORVAN_FUNCTION_MESH_NODES;
  function->mesh = mesh;
  function->data_size = mesh->n_nodes;
  function->data_value = data.release();
  function->data_value_allocated = 1;
  function->data_argument = mesh->nodes_argument;
  function->data_argument_allocated = 0;
  function->initialized = 0;
}

std::unique_ptr<double[]> mesh_new_node_data(const mesh_t *mesh, const function_t *function) {
  std::unique_ptr<double[]> data(new (std::nothrow) double[mesh->n_nodes > 0 ? mesh->n_nodes : 1]());
  if (data == nullptr)
    mesh_read_fail("cannot allocate the data of function '%s'", function->name.c_str());
  return data;
}

// Walking the elements from the last one and putting each entry at the head
// of its node's list leaves every list in element order, and writes the
// entries one after the other: appending at a tail instead touches the tail
// entry of a node met long before, a memory access that misses the cache
// for almost every one.
void mesh_link_element_lists(mesh_t *mesh) {
  std::size_t total = 0;
  for (int e = 0; e < mesh->n_elements; e++)
    total += static_cast<std::size_t>(mesh->element[e].type->nodes);
  mesh->element_list_blocks.clear();
  mesh->element_list_blocks.emplace_back(new (std::nothrow) element_list_t[total > 0 ? total : 1]);
  element_list_t *block = mesh->element_list_blocks.back().get();
  if (block == nullptr)
    mesh_read_fail("cannot allocate the element lists of %d nodes", mesh->n_nodes);
  std::vector<element_list_t *> head(static_cast<std::size_t>(mesh->n_nodes), nullptr);
  std::size_t k = total;
  for (int e = mesh->n_elements - 1; e >= 0; e--) {
    element_t *element = &mesh->element[e];
    for (int j = element->type->nodes - 1; j >= 0; j--) {
      element_list_t *entry = &block[--k];
      // The node's position from its address: no load from the node itself.
      const std::size_t index = static_cast<std::size_t>(element->node[j] - mesh->node);
      entry->element = element;
      entry->next = head[index];
      head[index] = entry;
    }
  }
  for (int i = 0; i < mesh->n_nodes; i++)
    mesh->node[i].associated_elements = head[static_cast<std::size_t>(i)];
}

void mesh_release_lookups(mesh_t *mesh) {
  // Lists made entry by entry (mesh_add_element_to_list) may be in any
  // order, and a structured grid builds its own tree: only what a reader
  // and the completion of the mesh made, which the same walks make again,
  // goes.
  if (mesh->element_list_blocks.empty())
    return;
  for (int i = 0; i < mesh->n_nodes; i++)
    mesh->node[i].associated_elements = nullptr;
  std::vector<std::unique_ptr<element_list_t[]>>().swap(mesh->element_list_blocks);
  if (mesh->kd_nodes != nullptr) {
    kd_free(mesh->kd_nodes);
    mesh->kd_nodes = nullptr;
    mesh->node_tree_due = true;
  }
  mesh->lookups_released = true;
}

int mesh_ensure_lookups(mesh_t *mesh) {
  if (!mesh->lookups_released)
    return 0;
  try {
    mesh_link_element_lists(mesh);
  } catch (const mesh_read_failure &) {
    return zorvan_push_error_message("mesh '%s'", zorvan_mesh_label(mesh));
  }
  mesh->lookups_released = false;
  return 0;
}

int mesh_ensure_node_tree(mesh_t *mesh) {
  if (mesh_ensure_lookups(mesh) != 0)
    return -1;
  if (!mesh->node_tree_due)
    return 0;
  if (mesh->kd_nodes == nullptr && mesh_build_kd_nodes(mesh, mesh->spatial_dimensions) != 0)
    return -1;
  mesh->node_tree_due = false;
  return 0;
}

namespace {

// The whole file, or false with a message.
bool slurp(FILE *stream, const std::string &path, std::string &text) {
  // The file's size, when the stream can tell it, sizes the text once: a
  // text grown by doubling holds up to twice the file while it is read.
  struct stat status;
  if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[1 << 16];
  for (;;) {
    // A signal stops the read at once; a blocking read it interrupts (the
    // handlers do not restart calls) comes back here to see it.
    zorvan_check_signal();
    errno = 0;
    const std::size_t got = std::fread(buffer, 1, sizeof(buffer), stream);
    if (got == 0 && std::ferror(stream) && errno == EINTR) {
      std::clearerr(stream);
      continue;
    }
    if (got == 0)
      break;
    // A stream without end (a device, a pipe) grows the text until memory
    // runs short: each growth is checked before it is asked for.
    if (text.size() + got > text.capacity() &&
        zorvan_check_memory(2.0 * static_cast<double>(text.size() + got),
                            ("the text of mesh file '" + path + "'").c_str()) != 0)
      return false;
    text.append(buffer, got);
  }
  if (std::ferror(stream)) {
    zorvan_push_error_message("cannot read mesh file '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int mesh_read_file(mesh_t *mesh, const std::function<void(text_cursor &, const std::string &path)> &reader) {
  if (mesh->file == nullptr)
    return zorvan_push_error_message("mesh '%s' has no file", zorvan_mesh_label(mesh));
  if (zorvan_mesh.element_type == nullptr && zorvan_mesh_element_types_init() != 0)
    return -1;
  if (mesh->file->pointer == nullptr) {
    const std::size_t depth = zorvan_error_depth();
    if (zorvan_open_file_on_every_process(mesh->file) != 0) {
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

  text_cursor in(text);
  try {
    reader(in, path);
    // The lists take about as much memory as the text: not both at once.
    std::string().swap(text);
    mesh_link_element_lists(mesh);
  } catch (const mesh_read_failure &) {
    if (zorvan_signal_pending()) {
      mesh_free(mesh);
      zorvan_check_signal();
    }
    zorvan_push_error_message("%s: %d:", path.c_str(), in.line());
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
