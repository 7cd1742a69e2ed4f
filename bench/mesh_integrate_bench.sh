#!/bin/sh
# MESH_INTEGRATE over the middle mesh of the cantilever benchmark (the
# 10 x 1 x 1 beam clamped at x = 0 under its own weight, ten-node
# tetrahedra of size 0.1), next to one pass of the stress recovery of the
# same run. Prints, best of REPEATS runs (the machine may be shared), the
# nodes, the stress recovery's wall time (time_wall_stress) and the wall
# times of four integrals: the von Mises stress (a result function: its
# nodal values times the shape functions), an expression of x, y, z, the
# measure of the bulk, and the normal over the clamped face. Then the
# volume and the face's normal integral, which must be 10 and -1. Asserts
# nothing.
#
# usage: bench/mesh_integrate_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"

cat > "$work/integrate.vex" <<'VEX'
MESH FILE_PATH $1
VEXA_PROBLEM mechanical
E = 200e3
nu = 0.3
fz = -1
PHYSICAL_GROUP left BC fixed
VEXA_STEP
t0 = clock()
MESH_INTEGRATE FUNCTION sigma RESULT sigma_total
t1 = clock()
MESH_INTEGRATE EXPR x*y+z^2 RESULT moment
t2 = clock()
MESH_INTEGRATE EXPR 1 RESULT volume
t3 = clock()
MESH_INTEGRATE EXPR nx OVER left RESULT normal
t4 = clock()
PRINT %.6g nodes time_wall_stress t1-t0 t2-t1 t3-t2 t4-t3 volume normal
VEX

msh="$work/cantilever-$lc.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" -o "$msh" \
  > /dev/null 2>&1
repeats=${REPEATS:-3}
: > "$work/runs"
run=0
while [ "$run" -lt "$repeats" ]; do
  "$vexa" "$work/integrate.vex" "$msh" >> "$work/runs"
  run=$((run + 1))
done
printf '%-6s %8s %8s %8s %8s %8s %8s %8s %8s\n' lc nodes stress sigma expr volume face "V" "int nx"
awk -v lc="$lc" '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  { for (c = 2; c <= 6; c++) least(c, $c); nodes = $1; volume = $7; normal = $8 }
  END {
    printf "%-6s %8d %8.3f %8.3f %8.3f %8.3f %8.4f %8.6g %8.6g\n", lc, nodes, best[2], best[3], best[4], best[5],
           best[6], volume, normal
  }' "$work/runs"
