// libFuzzer target for the VTK reader (see reader_fuzz.h).
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
  return fuzz_mesh_reader(data, size, format_vtk, "fuzz.vtk", mesh_vtk_readmesh);
}
