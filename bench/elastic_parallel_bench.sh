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
# resident peak counts the shared libraries' pages it touched (about 35 MB
# of a vexa process), which the processes share: the resident peaks summed
# count those pages once per process. One more run per N, untimed, samples
# every process's proportional set size (PSS: a shared page counted as
# its share among the processes that map it) every 20 ms; its columns,
# the largest process's sampled PSS peak, the peaks summed and that sum
# over the one-process PSS peak, are the truer sum over processes. On a
# busy machine other processes that map the same libraries lower both
# the one-process and the several-process PSS.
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
# The untimed run: each process leaves its pid for the sampler.
printf '%s\n' '#!/bin/sh' 'echo $$ > "$PEAKS/pid.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}"' 'exec "$@"' \
  > "$work/pss_rank.sh"
chmod +x "$work/pss_rank.sh"

# The largest PSS, in kB, of every process that left its pid in $1 while
# the process $2 runs, into $1/pss.<rank>: the shell's own reads only, no
# program started per sample but sleep.
sample_pss() {
  while kill -0 "$2" 2>/dev/null; do
    for f in "$1"/pid.*; do
      [ -f "$f" ] || continue
      read -r pid < "$f" || continue
      rank=${f##*.}
      pss=0
      # (A test, so that a process gone since does not end the script.)
      if { while read -r key value rest; do
             if [ "$key" = Pss: ]; then pss=$value; break; fi
           done; } 2>/dev/null < "/proc/$pid/smaps_rollup"; then :; fi
      eval "top=\${top_$rank:-0}"
      if [ "$pss" -gt "$top" ]; then
        eval "top_$rank=$pss"
        echo "$pss" > "$1/pss.$rank"
      fi
    done
    sleep 0.02
  done
}

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
cp "$(dirname "$0")/cantilever_weight.vex" "$work/cantilever.vex"
msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1

printf 'lc %s, load average at the start %s\n' "$lc" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%5s %9s %8s %8s %5s %7s %9s %7s %8s %9s %7s %18s %9s\n' procs unknowns "wall s" speed-up its "MB/proc" \
  "MB summed" "sum/one" "PSS/proc" "PSS summed" "sum/one" displ_max difference
: > "$work/table"
: > "$work/pss"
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
  rm -rf "$work/peaks" && mkdir "$work/peaks"
  PEAKS="$work/peaks" $launch -x PEAKS -np "$n" "$work/pss_rank.sh" "$vexa" "$work/cantilever.vex" "$msh" \
    > /dev/null &
  job=$!
  (sample_pss "$work/peaks" "$job")
  wait "$job"
  # (No sample, as where the kernel has no smaps_rollup, reads as 0.)
  largest=$(cat "$work/peaks"/pss.* 2>/dev/null | sort -n | tail -n 1)
  summed=$(cat "$work/peaks"/pss.* 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  printf '%s %s %s\n' "$n" "${largest:-0}" "$summed" >> "$work/pss"
done
# time(1) reports the largest peak among mpirun and the processes it
# waited for: the largest process's.
awk '
  FILENAME == ARGV[1] { pss_kb[$1] = $2; pss_sum[$1] = $3; next }
  { n = $1; if (!(n in best) || $5 < best[n]) best[n] = $5; unknowns = $2; its[n] = $3; value[n] = $4
    if ($6 > kb[n]) kb[n] = $6; if ($7 > sum[n]) sum[n] = $7; if (!(n in seen)) { order[++count] = n; seen[n] = 1 } }
  END {
    one = best[order[1]]; reference = value[order[1]]
    for (k = 1; k <= count; k++) {
      n = order[k]; d = value[n] / reference - 1; if (d < 0) d = -d
      printf "%5d %9d %8.2f %8.2f %5d %7.0f %9.0f %7.2f %8.0f %9.0f %7.2f %18.12e %9.1e\n", n, unknowns, best[n],
             one / best[n], its[n], kb[n] / 1024, sum[n] / 1024, sum[n] / sum[order[1]], pss_kb[n] / 1024,
             pss_sum[n] / 1024, (pss_sum[order[1]] > 0 ? pss_sum[n] / pss_sum[order[1]] : 0), value[n], d
    }
  }' "$work/pss" "$work/table"
