#!/bin/sh
# The stress recovery on several processes: the cantilever of
# bench/elastic_parallel_bench.sh (10 x 1 x 1, clamped at x = 0 under its
# own weight, ten-node tetrahedra, default element size 0.075: 497,031
# unknowns) run by `mpirun -np N` for N = 1, 2, 4, 8. Per N: the best and
# the median of $REPEATS runs (default 3) of the recovery's wall time on
# the first process (time_wall_stress: the strain energy, the nodal
# gradients, stresses, invariants and maxima, which the first process
# ends), the whole run's best wall time, and the largest von Mises stress.
# With OTHER=path/to/another/vexa the two executables run by turns, so
# that both meet the same load (a before and an after). Asserts nothing.
#
# usage: [OTHER=vexa2] bench/stress_parallel_bench.sh [path/to/vexa] [element size] [process counts...]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.075}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
counts=${*:-1 2 4 8}
repeats=${REPEATS:-3}
other=${OTHER:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
launch="mpirun -q --oversubscribe"
[ "$(id -u)" -eq 0 ] && launch="$launch --allow-run-as-root"

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1
# The benchmarks' cantilever input, printing the recovery's own time.
sed 's/^PRINT .*/PRINT nodes*3 %.6f time_wall_stress time_wall_total %.10e sigma_max/' \
  "$(dirname "$0")/cantilever_weight.vex" > "$work/cantilever.vex"

printf 'lc %s, load average at the start %s\n' "$lc" "$(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/table"
for n in $counts; do
  run=0
  while [ "$run" -lt "$repeats" ]; do
    for executable in "$vexa" $other; do
      printf '%s %s %s\n' "$executable" "$n" "$($launch -np "$n" "$executable" "$work/cantilever.vex" "$msh")" \
        >> "$work/table"
    done
    run=$((run + 1))
  done
done
printf 'load average at the end %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %5s %9s %10s %10s %8s %18s\n' executable procs unknowns "stress s" "median s" "wall s" sigma_max
sort -k1,1 -k2,2n -k4,4g "$work/table" | awk '
  { key = $1 " " $2; count[key]++; stress[key, count[key]] = $4
    if (!(key in wall) || $5 < wall[key]) wall[key] = $5
    unknowns[key] = $3; value[key] = $6; if (!(key in seen)) { order[++keys] = key; seen[key] = 1 } }
  END {
    for (k = 1; k <= keys; k++) {
      key = order[k]; split(key, part, " "); c = count[key]
      printf "%-28s %5d %9d %10.3f %10.3f %8.2f %18.10e\n", part[1], part[2], unknowns[key], stress[key, 1],
             stress[key, int((c + 1) / 2)], wall[key], value[key]
    }
  }'
