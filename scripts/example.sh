#!/bin/sh
# Installs what is missing, builds vexa and runs the examples end to end:
# a steel cantilever solved by finite elements (it prints its maximum
# displacement and von Mises stress with their locations and writes
# examples/cantilever.vtk), its natural frequencies beside beam theory (it
# writes the mode shapes to examples/modal.vtk and examples/modal-modes.msh),
# a steel pipe wall warming up when steam flows in (a transient heat problem
# that ends at its steady state and writes examples/pipe.vtk), then a small
# transient model printed as a table.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
cd examples
../build/vexa cantilever.vex
../build/vexa modal.vex
../build/vexa pipe.vex
../build/vexa tank.vex
