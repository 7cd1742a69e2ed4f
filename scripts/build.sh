#!/bin/sh
# Configures and builds vexa in build/ (or in the directory given, with any
# further CMake options).
set -eu
cd "$(dirname "$0")/.."
directory="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$directory" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$directory" -j"$(nproc)"
