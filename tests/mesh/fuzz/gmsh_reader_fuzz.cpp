// libFuzzer target for the Gmsh reader (see reader_fuzz.h).
//
// Built only with clang (tests/mesh/fuzz/CMakeLists.txt); the test runs it
// for a bounded time from the fixture meshes.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
  return fuzz_mesh_reader(data, size, format_gmsh, "fuzz.msh", mesh_gmsh_readmesh);
}
