// A mesh read from a Gmsh file outside the module's table of meshes, for
// tests of the reader and of the MESH instruction.
#pragma once

#include "mesh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

inline std::string fixture_path(const std::string &name) {
  return std::string(VEXA_TEST_DATA_DIR) + "/mesh/fixtures/" + name;
}

class file_mesh {
 public:
  explicit file_mesh(const std::string &path, const char *name = "m") {
    zorvan_mesh_element_types_init();
    mesh_.name = strdup(name);
    mesh_.format = format_gmsh;
    set_path(path);
    mesh_.file = &file_;
  }
  file_mesh(const file_mesh &) = delete;
  file_mesh &operator=(const file_mesh &) = delete;
  ~file_mesh() { mesh_free(&mesh_); }

  void set_path(const std::string &path) {
    file_.name = path;
    file_.format = path;
    file_.mode = "r";
    file_.path.clear();
  }
  mesh_t *mesh() { return &mesh_; }
  mesh_t *operator->() { return &mesh_; }

 private:
  mesh_t mesh_;
  file_t file_;
};

// A READ request of the mesh: the data set name_in_file into a new function
// of the given arguments.
inline function_t *add_read_request(mesh_t *mesh, const char *name_in_file, const char *function_name,
                                    int arguments = 3) {
  function_t *f = zorvan_define_function(function_name, arguments);
  EXPECT_NE(f, nullptr);
  auto r = std::make_unique<node_data_t>();
  r->name_in_file = name_in_file;
  r->function = f;
  mesh->node_datas.push_back(std::move(r));
  return f;
}

// Every message on the stack, newest first, as the program prints them; the
// stack is emptied.
inline std::string take_errors() {
  std::string text;
  for (auto k = zorvan.error.size(); k-- > 0;)
    text += zorvan.error[k] + (k > 0 ? " " : "");
  zorvan.error.clear();
  return text;
}

// Writes a text file in the test's temporary directory and returns its path.
inline std::string write_temporary(const std::string &name, const std::string &text) {
  std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}
