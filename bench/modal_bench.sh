#!/bin/sh
# Natural vibration of the benchmarks' cantilever (bench/cantilever.geo:
# 10 x 1 x 1, clamped at x = 0, ten-node tetrahedra, E = 200e3, nu = 0.3,
# rho = 7.85e-9) with the default set-up (10 modes, Krylov-Schur on K^-1 M,
# K factorised once by MUMPS), at one element size (default 0.1: 220,674
# unknowns). Per run: the wall time of the build and of the eigen-solve as
# the system measured them, the whole process's wall time and peak resident
# memory, MUMPS's own estimate of its factorisation's memory (INFOG(16)), the
# fill of the factor (INFOG(9), real entries) and the ordering it used
# (INFOG(7)), and the first and tenth frequencies. The table shows the best
# time and the largest peak of $REPEATS runs (default 3): the machine may be
# shared. Asserts nothing.
#
# usage: bench/modal_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.1}
repeats=${REPEATS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One thread per process, as vexa runs by default.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
cat > "$work/modal.vex" <<'VEX'
MESH FILE_PATH $1
VEXA_PROBLEM modal
E = 200e3
nu = 0.3
rho = 7.85e-9
PHYSICAL_GROUP left BC fixed
VEXA_STEP
PRINT "modal" nodes*3 time_wall_build time_wall_solve %.9e f(1) f(10)
VEX

msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1

printf 'load average at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/runs"
run=0
while [ "$run" -lt "$repeats" ]; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/modal.vex" "$msh" -eps_view > "$work/out"
  awk -v time="$(cat "$work/time")" '
    /^modal/ { line = $2 " " $3 " " $4 " " $5 " " $6 }
    /INFOG\(16\)/ { estimate = $NF }
    /INFOG\(9\)/ { fill = $NF }
    /INFOG\(7\)/ { ordering = $NF }
    END { print line, time, estimate, fill, ordering }' "$work/out" >> "$work/runs"
  run=$((run + 1))
done

printf '%9s %7s %7s %7s %7s %9s %11s %8s %12s %12s\n' \
  unknowns build solve total "peak MB" "MUMPS MB" "factor" ordering f1 f10
awk '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  {
    least("build", $2); least("solve", $3); least("total", $6)
    if ($7 > kb) kb = $7
    unknowns = $1; f1 = $4; f10 = $5; estimate = $8; fill = $9; ordering = $10
  }
  END {
    printf "%9d %7.2f %7.2f %7.2f %7.0f %9d %11.3e %8d %12.6e %12.6e\n", unknowns, best["build"], best["solve"],
           best["total"], kb / 1024, estimate, fill, ordering, f1, f10
  }' "$work/runs"
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
