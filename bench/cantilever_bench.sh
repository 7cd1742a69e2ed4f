#!/bin/sh
# The elastic road at three sizes: a 10 x 1 x 1 cantilever clamped at
# x = 0 under its own weight (E = 200e3, nu = 0.3), meshed by gmsh in
# ten-node tetrahedra, solved with the default solver (GAMG with the
# rigid-body near-null space). Prints, per size, the unknowns and the wall
# time in seconds of mesh reading, problem set-up, build (essential
# conditions included), solve and stresses, the whole run as the system
# measured it (start-up and teardown included), the time outside the solve
# and its share of the whole, the iterations and the peak resident memory.
# Asserts nothing.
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
t2 = clock()
PRINT nodes*3 t1-t0 t2-t1-time_wall_total time_wall_build time_wall_solve time_wall_stress vexa_iterations
VEX

printf '%-6s %9s %6s %6s %6s %7s %6s %7s %7s %6s %4s %6s\n' \
  lc unknowns "read" set-up build solve stress total other other% its MB
for lc in $sizes; do
  msh="$work/cantilever-$lc.msh"
  gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
    -o "$msh" > /dev/null 2>&1
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/cantilever.vex" "$msh" > "$work/out"
  read -r total kb < "$work/time"
  awk -v lc="$lc" -v total="$total" -v kb="$kb" '{
    other = total - $5;
    printf "%-6s %9d %6.2f %6.2f %6.2f %7.2f %6.2f %7.2f %7.2f %6.1f %4d %6.0f\n",
           lc, $1, $2, $3, $4, $5, $6, total, other, 100 * other / total, $7, kb / 1024
  }' "$work/out"
done
