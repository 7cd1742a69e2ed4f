// libFuzzer target for the frd reader (see reader_fuzz.h).
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
  return fuzz_mesh_reader(data, size, format_frd, "fuzz.frd", mesh_frd_readmesh);
}
