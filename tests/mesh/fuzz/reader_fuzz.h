// The body of the mesh readers' libFuzzer targets: any input must be read
// or refused with a message, never crash, leak or touch memory out of
// bounds. Each target names its format and reader.
#pragma once

#include "mesh.h"
#include "zorvan_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

inline int fuzz_mesh_reader(const unsigned char *data, std::size_t size, int format, const char *path,
                            int (*reader)(mesh_t *)) {
  static bool types = zorvan_mesh_element_types_init() == 0;
  if (!types || size == 0)
    return 0;
  // fmemopen needs a buffer it may read freely.
  char *copy = static_cast<char *>(std::malloc(size));
  std::memcpy(copy, data, size);
  {
    mesh_t mesh;
    file_t file;
    file.name = file.format = file.path = path;
    file.mode = "r";
    file.pointer = fmemopen(copy, size, "r");
    mesh.name = strdup("fuzz");
    mesh.format = format;
    mesh.file = &file;
    // A request of each kind the readers fill, so that their data paths
    // are reached too.
    function_t function;
    function.name = "fuzz";
    for (const char *name : {"T", "u1", "D1"}) {
      auto request = std::make_unique<node_data_t>();
      request->name_in_file = name;
      request->function = &function;
      mesh.node_datas.push_back(std::move(request));
    }
    if (file.pointer != nullptr) {
      const int status = reader(&mesh);
      if (status != 0 && zorvan.error.empty())
        std::abort();  // a failure must say why
    }
    if (file.pointer != nullptr)
      std::fclose(file.pointer);
    mesh_free(&mesh);
  }
  std::free(copy);
  zorvan.error.clear();
  zorvan_free_vars();
  zorvan_free_vectors();
  return 0;
}
