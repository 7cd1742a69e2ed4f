#!/bin/sh
# Installs what is missing, builds vexa and runs the whole test suite twice:
# in the normal build (build/) and in a sanitizer build (build-asan/, with
# AddressSanitizer and UndefinedBehaviorSanitizer).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs="$(nproc)"
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

scripts/build.sh build-asan -DVEXA_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS="abort_on_error=0:halt_on_error=1" LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ctest --output-on-failure -j"$jobs")
