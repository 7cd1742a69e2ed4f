#!/bin/sh
# The elastic solve on several processes: the cantilever of
# bench/cantilever_bench.sh (10 x 1 x 1, clamped at x = 0 under its own
# weight, ten-node tetrahedra) at one size (default 0.075, the largest of
# that benchmark), run by `mpirun -np N` for N = 1, 2, 4, 8 with vexa's
# defaults. Per N: the best wall time of $REPEATS runs (default 2) of the
# whole job, the speed-up over one process, the iterations, the peak
# resident memory of the largest process, the peaks of all processes
# summed and that sum over the one-process peak, and the largest
# displacement with its relative difference from the one-process run
# (which the solver tolerance bounds). Asserts nothing. Each process's
# peak counts the shared libraries' pages it touched (about 35 MB of a
# vexa process), which the processes share.
#
# usage: bench/elastic_parallel_bench.sh [path/to/vexa] [element size] [process counts...]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.075}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
counts=${*:-1 2 4 8}
repeats=${REPEATS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
launch="mpirun -q --oversubscribe"
[ "$(id -u)" -eq 0 ] && launch="$launch --allow-run-as-root"

# Every process under time(1), which writes its peak to a file of its rank.
printf '%s\n' '#!/bin/sh' \
  'exec /usr/bin/time -f %M -o "$PEAKS/peak.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}" "$@"' > "$work/rank.sh"
chmod +x "$work/rank.sh"

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
cp "$(dirname "$0")/cantilever_weight.vex" "$work/cantilever.vex"
msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1

printf 'lc %s, load average at the start %s\n' "$lc" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%5s %9s %8s %8s %5s %7s %9s %7s %18s %9s\n' procs unknowns "wall s" speed-up its "MB/proc" "MB summed" \
  "sum/one" displ_max difference
: > "$work/table"
for n in $counts; do
  run=0
  while [ "$run" -lt "$repeats" ]; do
    rm -rf "$work/peaks" && mkdir "$work/peaks"
    PEAKS="$work/peaks" /usr/bin/time -f '%e %M' -o "$work/time" $launch -x PEAKS -np "$n" "$work/rank.sh" \
      "$vexa" "$work/cantilever.vex" "$msh" > "$work/out"
    summed=$(cat "$work/peaks"/peak.* | awk '{ s += $1 } END { print s }')
    printf '%s %s %s %s\n' "$n" "$(cat "$work/out")" "$(cat "$work/time")" "$summed" >> "$work/table"
    run=$((run + 1))
  done
done
# time(1) reports the largest peak among mpirun and the processes it
# waited for: the largest process's.
awk '
  { n = $1; if (!(n in best) || $5 < best[n]) best[n] = $5; unknowns = $2; its[n] = $3; value[n] = $4
    if ($6 > kb[n]) kb[n] = $6; if ($7 > sum[n]) sum[n] = $7; if (!(n in seen)) { order[++count] = n; seen[n] = 1 } }
  END {
    one = best[order[1]]; reference = value[order[1]]
    for (k = 1; k <= count; k++) {
      n = order[k]; d = value[n] / reference - 1; if (d < 0) d = -d
      printf "%5d %9d %8.2f %8.2f %5d %7.0f %9.0f %7.2f %18.12e %9.1e\n", n, unknowns, best[n], one / best[n],
             its[n], kb[n] / 1024, sum[n] / 1024, sum[n] / sum[order[1]], value[n], d
    }
  }' "$work/table"
