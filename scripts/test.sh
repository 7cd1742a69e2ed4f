#!/bin/sh
# Installs what is missing, builds vexa and runs the whole test suite twice:
# in the normal build (build/) and in a sanitizer build (build-asan/, with
# AddressSanitizer and UndefinedBehaviorSanitizer). Then the fuzz targets,
# built with clang in build-fuzz/, run side by side for a minute each from
# their committed seeds; a crash fails the run.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs="$(nproc)"
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

scripts/build.sh build-asan -DVEXA_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS="abort_on_error=0:halt_on_error=1" LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ctest --output-on-failure -j"$jobs")

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVEXA_FUZZ=ON >/dev/null
fuzz_targets="gmsh_reader_fuzz vtk_reader_fuzz frd_reader_fuzz line_parser_fuzz"
cmake --build build-fuzz -j"$jobs" --target $fuzz_targets
# All targets at once, so that the stage takes as long as one of them.
(cd build-fuzz && ctest --output-on-failure -j"$(echo $fuzz_targets | wc -w)" -R '_fuzz$')
