#!/bin/sh
# How soon a run of the cantilever (bench/cantilever.geo, ten-node
# tetrahedra, the elastic road of bench/cantilever_bench.sh) ends after
# SIGINT or SIGTERM. The signal goes at several delays after the start, so
# that it meets each phase in turn (start-up, reading, build, the
# preconditioner's set-up, the solve, the stresses); each row prints the
# delay, the signal, the seconds from the signal to the end of the process
# and the exit status. The first line is the run left alone, with its
# phases as the program measured them, to tell which phase a delay meets. Asserts nothing: the figures depend on the machine and its
# load, printed at the end.
#
# usage: bench/signal_stop_bench.sh [path/to/vexa] [element size] [delays...] [-- vexa options]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
lc=${1:-0.1}
[ $# -gt 0 ] && shift
delays=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  delays="$delays $1"
  shift
done
[ $# -gt 0 ] && shift
delays=${delays:-0.5 1 2 3 4 5 6 8 10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1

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
PRINT nodes*3 t1-t0 time_wall_build time_wall_solve time_wall_stress
VEX

now() { date +%s.%N; }

start=$(now)
"$vexa" "$work/cantilever.vex" "$msh" "$@" > "$work/out" 2> "$work/err"
end=$(now)
printf 'unknowns, read, build, solve, stress: %s; whole run %.2f s\n' "$(cat "$work/out")" \
  "$(echo "$end - $start" | bc)"
printf '%6s %6s %8s %6s\n' delay signal stop-s status
for delay in $delays; do
  for signal in INT TERM; do
    "$vexa" "$work/cantilever.vex" "$msh" "$@" > "$work/out" 2> "$work/err" &
    pid=$!
    sleep "$delay"
    sent=$(now)
    kill -s "$signal" "$pid" 2> /dev/null || true
    status=0
    wait "$pid" || status=$?
    ended=$(now)
    printf '%6s %6s %8.2f %6s\n' "$delay" "$signal" "$(echo "$ended - $sent" | bc)" "$status"
  done
done
printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
