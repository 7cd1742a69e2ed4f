#!/bin/sh
# The elastic solve against a second program: the cantilever of
# bench/cantilever_bench.sh (10 x 1 x 1, clamped at x = 0 under its own
# weight, E = 200e3, nu = 0.3, ten-node tetrahedra) at three sizes, solved
# on the same Gmsh file by vexa with its defaults (no options) and by
# dolfinx (bench/peer/elastic_cantilever.py: the same GAMG threshold, the
# rigid-body near-null space, rtol 1e-6, PETSc's defaults otherwise; its
# just-in-time compilation is warmed up first). Both run by turns, $REPEATS
# times (default 3); the table shows the best wall time of the whole process
# and the largest peak resident memory of each, their ratios vexa / dolfinx,
# the iterations, and each program's largest displacement relative to a
# direct solve (vexa --mumps) on the same mesh. With RUNS_LOG=file every
# run's line (program, output, seconds, peak KB) is appended to that file.
# Needs python3-dolfinx (a benchmark tool, no dependency of vexa).
# Asserts nothing.
#
# usage: bench/elastic_peer_bench.sh [path/to/vexa] [element sizes...]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
sizes=${*:-0.15 0.1 0.075}
repeats=${REPEATS:-3}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One thread per process for both, as vexa runs by default.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
cp "$(dirname "$0")/cantilever_weight.vex" "$work/cantilever.vex"

printf '%-6s %9s %8s %8s %6s %7s %7s %6s %5s %5s %9s %9s\n' \
  lc unknowns "vexa s" "peer s" "time x" "vexa MB" "peer MB" "mem x" its "peer" "vexa err" "peer err"
for lc in $sizes; do
  msh="$work/cantilever-$lc.msh"
  gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
    -o "$msh" > /dev/null 2>&1
  "$vexa" "$work/cantilever.vex" "$msh" --mumps > "$work/direct"
  "$python" "$here/peer/elastic_cantilever.py" "$msh" > /dev/null 2>&1 || true
  : > "$work/runs"
  run=0
  while [ "$run" -lt "$repeats" ]; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/cantilever.vex" "$msh" > "$work/out"
    printf 'vexa %s %s\n' "$(cat "$work/out")" "$(cat "$work/time")" >> "$work/runs"
    /usr/bin/time -f '%e %M' -o "$work/time" "$python" "$here/peer/elastic_cantilever.py" "$msh" \
      > "$work/out" 2> "$work/err"
    printf 'peer %s %s\n' "$(cat "$work/out")" "$(cat "$work/time")" >> "$work/runs"
    run=$((run + 1))
  done
  awk -v lc="$lc" -v direct="$(cut -f3 "$work/direct")" '
    function rel(x) { d = x / direct - 1; return d < 0 ? -d : d }
    $1 == "vexa" { unknowns = $2; its = $3; verr = rel($4)
                   if (!("v" in t) || $5 < t["v"]) t["v"] = $5; if ($6 > m["v"]) m["v"] = $6 }
    $1 == "peer" { pits = $6; perr = rel($7)
                   if (!("p" in t) || $9 < t["p"]) t["p"] = $9; if ($10 > m["p"]) m["p"] = $10 }
    END {
      printf "%-6s %9d %8.2f %8.2f %6.2f %7.0f %7.0f %6.2f %5d %5d %9.1e %9.1e\n", lc, unknowns, t["v"], t["p"],
             t["v"] / t["p"], m["v"] / 1024, m["p"] / 1024, m["v"] / m["p"], its, pits, verr, perr
    }' "$work/runs"
  if [ -n "${RUNS_LOG:-}" ]; then sed "s/^/$lc /" "$work/runs" >> "$RUNS_LOG"; fi
done
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
