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
#
# Then ten natural modes of the middle mesh (MODAL_SIZE, 0.1: 220,674
# unknowns; rho = 7.85e-9) with the default modal set-up: the wall time of
# the build, of the eigen-solve (SLEPc's set-up and solve, the
# factorisation included), of the post-processing (modal quantities and
# mode functions) and of the whole run, the eigensolver's iterations, the
# peak resident memory and the first three frequencies (for reference,
# another program gave 8127.7, 8127.7 and 48742 Hz on this mesh). MODAL=0
# skips it; options after -- go to vexa (-mat_type aij, -st_pc_type lu...).
# Asserts nothing.
#
# usage: bench/cantilever_bench.sh [path/to/vexa] [element sizes...] [-- vexa options]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
sizes=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sizes="$sizes $1"
  shift
done
[ $# -gt 0 ] && shift
sizes=${sizes:-0.15 0.1 0.075}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"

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

[ "${MODAL:-1}" = 0 ] && exit 0

cat > "$work/modal.vex" <<'VEX'
t0 = clock()
MESH FILE_PATH $1
VEXA_PROBLEM modal
E = 200e3
nu = 0.3
rho = 7.85e-9
PHYSICAL_GROUP left BC fixed
VEXA_STEP
PRINT nodes*3 time_wall_build time_wall_solve vexa_iterations %.6g f(1) f(2) f(3)
VEX

lc=${MODAL_SIZE:-0.1}
msh="$work/cantilever-$lc.msh"
[ -f "$msh" ] || gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 \
  "$work/cantilever.geo" -o "$msh" > /dev/null 2>&1
: > "$work/runs"
run=0
while [ "$run" -lt "$repeats" ]; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/modal.vex" "$msh" -log_view ":$work/log" "$@" \
    > "$work/out"
  # The eigen-solve as PETSc logs it (SLEPc's solve, its set-up and the
  # factorisation within); the rest of the step's solve phase is
  # post-processing.
  eigen=$(awk '$1 == "EPSSolve" { t += $4 } END { print t }' "$work/log")
  printf '%s %s %s\n' "$(cat "$work/out")" "$eigen" "$(cat "$work/time")" >> "$work/runs"
  run=$((run + 1))
done
printf '\nten modes, lc %s, load average %s\n' "$lc" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%9s %6s %7s %6s %7s %4s %6s %9s %9s %9s\n' unknowns build eigen post total its MB f1 f2 f3
awk '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  {
    least("build", $2); least("eigen", $8); least("post", $3 - $8); least("total", $9)
    unknowns = $1; its = $4; f1 = $5; f2 = $6; f3 = $7
    if ($10 > kb) kb = $10
  }
  END {
    printf "%9d %6.2f %7.2f %6.2f %7.2f %4d %6.0f %9s %9s %9s\n",
           unknowns, best["build"], best["eigen"], best["post"], best["total"], its, kb / 1024, f1, f2, f3
  }' "$work/runs"
