#!/bin/sh
# The elastic road at three sizes: a 10 x 1 x 1 cantilever clamped at
# x = 0 under its own weight (E = 200e3, nu = 0.3), meshed by gmsh in
# ten-node tetrahedra, solved with the default solver (GAMG with the
# rigid-body near-null space). Prints, per size, the unknowns and the wall
# time in seconds of mesh reading, problem set-up, build (essential
# conditions included), solve and stresses, the whole run as the system
# measured it (start-up and teardown included), the time outside the solve
# and its share of the whole, the iterations and the peak resident memory
# (the largest of the runs).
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

# The machine may be shared: every size runs $repeats times and each column
# shows its best (smallest) value; "other" is the best of total - solve and
# "phases" the best sum of reading, set-up, build and stresses.
repeats=${REPEATS:-3}
printf '%-6s %9s %6s %6s %6s %7s %6s %7s %7s %6s %6s %4s %6s\n' \
  lc unknowns "read" set-up build solve stress total other other% phases its MB
for lc in $sizes; do
  msh="$work/cantilever-$lc.msh"
  gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
    -o "$msh" > /dev/null 2>&1
  : > "$work/runs"
  run=0
  while [ "$run" -lt "$repeats" ]; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/cantilever.vex" "$msh" > "$work/out"
    printf '%s %s\n' "$(cat "$work/out")" "$(cat "$work/time")" >> "$work/runs"
    run=$((run + 1))
  done
  awk -v lc="$lc" '
    function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
    {
      for (c = 2; c <= 6; c++) least(c, $c)
      least("total", $8)
      other = $8 - $5
      if (!("other" in best) || other < best["other"]) { best["other"] = other; share = 100 * other / $8 }
      least("phases", $2 + $3 + $4 + $6)
      unknowns = $1; its = $7
      if ($9 > kb) kb = $9
    }
    END {
      printf "%-6s %9d %6.2f %6.2f %6.2f %7.2f %6.2f %7.2f %7.2f %6.1f %6.2f %4d %6.0f\n",
             lc, unknowns, best[2], best[3], best[4], best[5], best[6], best["total"], best["other"], share,
             best["phases"], its, kb / 1024
    }' "$work/runs"
done
