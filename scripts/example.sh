#!/bin/sh
# Installs what is missing, builds vexa and runs the example input end to end.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
build/vexa examples/tank.vex
