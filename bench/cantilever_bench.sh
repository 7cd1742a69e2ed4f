#!/bin/sh
# The elastic road at three sizes: a 10 x 1 x 1 cantilever clamped at
# x = 0 under its own weight (E = 200e3, nu = 0.3), meshed by gmsh in
# ten-node tetrahedra, solved with the default solver (GAMG with the
# rigid-body near-null space). Prints, per size, the unknowns, the wall
# time of mesh reading, build (essential conditions included), solve and
# stresses, the share of everything outside the solve, the iterations and
# the peak resident memory. Asserts nothing.
#
# usage: bench/cantilever_bench.sh [path/to/vexa] [element sizes...]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
sizes=${*:-0.15 0.1 0.075}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/cantilever.geo" <<'GEO'
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 10, 1, 1};
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
GEO

cat > "$work/cantilever.vex" <<'VEX'
t0 = clock()
MESH FILE_PATH $1
t1 = clock()
VEXA_PROBLEM mechanical
E = 200e3
nu = 0.3
fz = -1
PHYSICAL_GROUP left BC fixed
VEXA_STEP
PRINT nodes*3 t1-t0 time_wall_build time_wall_solve time_wall_stress vexa_iterations
VEX

printf '%-6s %9s %8s %8s %8s %8s %8s %6s %6s\n' lc unknowns "read" build solve stress "other%" its "MB"
for lc in $sizes; do
  msh="$work/cantilever-$lc.msh"
  gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
    -o "$msh" > /dev/null 2>&1
  /usr/bin/time -v "$vexa" "$work/cantilever.vex" "$msh" > "$work/out" 2> "$work/time"
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  awk -v lc="$lc" -v kb="$kb" '{
    other = $2 + $3 + $5; total = other + $4;
    printf "%-6s %9d %8.2f %8.2f %8.2f %8.2f %8.1f %6d %6.0f\n", lc, $1, $2, $3, $4, $5, 100 * other / total, $6, kb / 1024
  }' "$work/out"
done
