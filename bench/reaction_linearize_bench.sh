#!/bin/sh
# What reactions and stress linearization cost: the cantilever of
# cantilever_bench.sh (10 x 1 x 1, clamped at x = 0 under its own weight,
# ten-node tetrahedra) solved three ways: plain; with a VEXA_REACTION on the
# clamp (the unconstrained copies of K and b are kept for it); with a
# VEXA_LINEARIZE through the thickness at x = 0.5 between two points (the
# adaptive path) and its report. Prints per run the unknowns, the wall time
# of the build, of the solve and of the instruction (reaction or
# linearization), the whole run, the peak resident memory, and the
# result: the reaction's relative error against the weight 10, or the
# membrane-plus-bending value. Asserts nothing.
#
# usage: bench/reaction_linearize_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$work/cantilever.msh" > /dev/null 2>&1

common='MESH FILE_PATH $1
VEXA_PROBLEM mechanical
E = 200e3
nu = 0.3
fz = -1
PHYSICAL_GROUP left BC fixed
VEXA_STEP
t0 = clock()'
printf '%s\nt1 = clock()\nPRINT nodes*3 time_wall_build time_wall_solve t1-t0 0\n' "$common" > "$work/plain.vex"
printf '%s\nVEXA_REACTION PHYSICAL_GROUP left RESULT R\nt1 = clock()\nPRINT nodes*3 time_wall_build time_wall_solve t1-t0 abs(R(3)/10-1)\n' \
  "$common" > "$work/reaction.vex"
printf '%s\nVEXA_LINEARIZE START_POINT 0.5 0.5 0 END_POINT 0.5 0.5 1 FILE_PATH %s/report.txt\nt1 = clock()\nPRINT nodes*3 time_wall_build time_wall_solve t1-t0 MB_1\n' \
  "$common" "$work" > "$work/linearize.vex"

printf 'lc %s, load average %s\n' "$lc" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %9s %6s %6s %11s %6s %6s %12s\n' run unknowns build solve instruction total MB result
for run in plain reaction linearize; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/$run.vex" "$work/cantilever.msh" > "$work/out"
  printf '%s %s %s\n' "$run" "$(cat "$work/out")" "$(cat "$work/time")" |
    awk '{ printf "%-10s %9d %6.2f %6.2f %11.4f %6.2f %6.0f %12.6g\n", $1, $2, $3, $4, $5, $7, $8 / 1024, $6 }'
done
