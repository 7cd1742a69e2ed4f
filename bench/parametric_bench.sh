#!/bin/sh
# A PARAMETRIC sweep of eight cantilever solves (E from 100e3 to 800e3; the
# 10 x 1 x 1 beam of cantilever_bench.sh at its smallest size, 0.15, in
# ten-node tetrahedra, clamped at x = 0 under its own weight), run in this
# process and with MAX_DAUGHTERS 4. Prints the wall time of each sweep, the
# ratio of the parallel to the serial one, the parent's peak resident
# memory (read from /proc while it runs, so the daughters are not counted)
# and whether both sweeps printed the same lines once sorted. Asserts
# nothing.
#
# usage: bench/parametric_bench.sh [path/to/vexa] [element size] [daughters]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.15}
daughters=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$work/cantilever.msh" > /dev/null 2>&1

# $1: the MAX_DAUGHTERS clause (empty for the serial sweep).
write_input() {
  cat > "$work/sweep.vex" <<VEX
PARAMETRIC E MIN 100e3 MAX 800e3 STEP 100e3 $1
MESH FILE_PATH $work/cantilever.msh
VEXA_PROBLEM mechanical
nu = 0.3
fz = -1
PHYSICAL_GROUP left BC fixed
VEXA_STEP
PRINT %.0f E nodes*3 %.6e w(10,0.5,0.5)
VEX
}

# Runs the sweep; prints "seconds peak_kB" of the parent.
run_sweep() {
  start=$(date +%s.%N)
  "$vexa" "$work/sweep.vex" > "$work/out.$2" &
  pid=$!
  peak=0
  while kill -0 "$pid" 2> /dev/null; do
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.05
  done
  wait "$pid"
  end=$(date +%s.%N)
  echo "$start $end $peak" | awk '{ printf "%.2f %d\n", $2 - $1, $3 }'
}

write_input ""
serial=$(run_sweep "" serial)
write_input "MAX_DAUGHTERS $daughters"
parallel=$(run_sweep "MAX_DAUGHTERS $daughters" parallel)
same=no
sort "$work/out.serial" > "$work/sorted.serial"
sort "$work/out.parallel" > "$work/sorted.parallel"
cmp -s "$work/sorted.serial" "$work/sorted.parallel" && same=yes

unknowns=$(awk 'NR == 1 { print $2 }' "$work/out.serial")
printf 'lc %s, %s unknowns, 8 solves, %s cores, load average %s\n' "$lc" "$unknowns" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %8s %14s\n' sweep wall_s parent_peak_MB
echo "$serial" | awk '{ printf "%-22s %8.2f %14.1f\n", "serial", $1, $2 / 1024 }'
echo "$parallel" | awk -v d="$daughters" '{ printf "%-22s %8.2f %14.1f\n", "MAX_DAUGHTERS " d, $1, $2 / 1024 }'
echo "$serial $parallel" | awk '{ printf "parallel / serial      %8.2f\n", $3 / $1 }'
printf 'same sorted output     %8s\n' "$same"
