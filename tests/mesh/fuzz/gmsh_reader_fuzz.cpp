// libFuzzer target for the Gmsh reader: any input must be read or refused
// with a message, never crash, leak or touch memory out of bounds.
//
// Built only with clang (tests/mesh/fuzz/CMakeLists.txt); the test runs it
// for a bounded time from the fixture meshes.
#include "mesh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
  static bool types = zorvan_mesh_element_types_init() == 0;
  if (!types || size == 0)
    return 0;
  // fmemopen needs a buffer it may read freely.
  char *copy = static_cast<char *>(std::malloc(size));
  std::memcpy(copy, data, size);
  {
    mesh_t mesh;
    file_t file;
    file.name = file.format = file.path = "fuzz.msh";
    file.mode = "r";
    file.pointer = fmemopen(copy, size, "r");
    mesh.name = strdup("fuzz");
    mesh.format = format_gmsh;
    mesh.file = &file;
    if (file.pointer != nullptr) {
      const int status = mesh_gmsh_readmesh(&mesh);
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
