// Writing meshes and functions through the MESH_POST instruction in tests:
// functions that hold node or cell values (or evaluate a routine), and one
// record that writes one mesh to one file.
#pragma once

#include "mesh_post.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A function holding values at the nodes or cells of a mesh, or a routine
// evaluated by the writer.
struct test_function {
  function_t function;
  std::vector<double> values;
  test_function(const char *name, mesh_t *mesh, int type, std::vector<double> data) : values(std::move(data)) {
    function.name = name;
    function.type = type;
    function.mesh = mesh;
    function.n_arguments = 3;
    function.initialized = 1;
    function.data_size = static_cast<int>(values.size());
    function.data_value = values.data();
  }
  test_function(const char *name, double (*routine)(const double *)) {
    function.name = name;
    function.type = ZORVAN_FUNCTION_ROUTINE;
    function.n_arguments = 3;
    function.initialized = 1;
    function.routine = routine;
  }
};

// A MESH_POST record writing one mesh to one file, with items added in
// order; the stream is closed and the file's state forgotten at the end.
class post_record {
 public:
  post_record(mesh_t *mesh, int format, const std::string &path) {
    file_.name = path;
    file_.format = path;
    file_.mode = "w";
    post_.mesh = mesh;
    post_.file = &file_;
    post_.format = format;
    const bool gmsh = format == format_gmsh;
    post_.write_header = gmsh ? mesh_gmsh_write_header : mesh_vtk_write_header;
    post_.write_mesh = gmsh ? mesh_gmsh_write_mesh : mesh_vtk_write_mesh;
    post_.write_scalar = gmsh ? mesh_gmsh_write_scalar : mesh_vtk_write_scalar;
    post_.write_vector = gmsh ? mesh_gmsh_write_vector : mesh_vtk_write_vector;
  }
  post_record(const post_record &) = delete;
  post_record &operator=(const post_record &) = delete;
  ~post_record() {
    close();
    *mesh_post_file_state(&file_) = mesh_post_file_state_t{};
  }

  void add(int centering, function_t *function) {
    auto item = std::make_unique<mesh_post_item_t>();
    item->centering = centering;
    item->function = function;
    link(std::move(item));
  }
  void add_vector(int centering, function_t *a, function_t *b, function_t *c) {
    auto item = std::make_unique<mesh_post_item_t>();
    item->centering = centering;
    item->vector_storage[0] = a;
    item->vector_storage[1] = b;
    item->vector_storage[2] = c;
    item->vector = item->vector_storage;
    link(std::move(item));
  }

  int run() { return zorvan_instruction_mesh_post(&post_); }
  void close() {
    if (file_.pointer != nullptr && file_.pointer != stdout)
      std::fclose(file_.pointer);
    file_.pointer = nullptr;
  }
  mesh_post_t &post() { return post_; }
  file_t &file() { return file_; }

 private:
  void link(std::unique_ptr<mesh_post_item_t> item) {
    mesh_post_item_t *raw = item.get();
    if (post_.item_storage.empty())
      post_.items = raw;
    else
      post_.item_storage.back()->next = raw;
    post_.item_storage.push_back(std::move(item));
  }

  file_t file_;
  mesh_post_t post_;
};

