#!/bin/sh
# Times the MESH instruction on meshes of growing size: unit cubes of
# ten-node tetrahedra made by gmsh, in Gmsh 2.2 and 4.1, each read by vexa
# (groups, volumes and the node k-d tree included; cells and the node adjacency
# of a solver's matrices are not made by reading).
# Prints one line per mesh; asserts nothing.
#
# usage: bench/mesh_read_bench.sh [path/to/vexa] [element sizes...]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
sizes=${*:-0.1 0.07 0.055 0.045}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/cube.geo" <<'GEO'
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Physical Volume("bulk", 1) = {1};
Physical Surface("faces", 2) = {1, 2, 3, 4, 5, 6};
GEO

# The MESH instruction is timed inside vexa with the monotonic clock; best
# of three runs, in seconds.
best_of_three() {
  best=""
  for _ in 1 2 3; do
    t=$("$vexa" "$1" | cut -f3)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-8s %-7s %10s %10s %12s %12s\n' size format nodes elements "read (s)" "us/node"
for lc in $sizes; do
  for format in 22 41; do
    msh="$work/cube-$lc-$format.msh"
    gmsh -3 -order 2 -clmax "$lc" -format "msh$format" "$work/cube.geo" -o "$msh" > /dev/null 2>&1
    printf 't0 = clock()\nMESH FILE_PATH %s\nt1 = clock()\nPRINT nodes elements t1-t0\n' "$msh" > "$work/read.vex"
    counts=$("$vexa" "$work/read.vex")
    read_time=$(best_of_three "$work/read.vex")
    nodes=$(echo "$counts" | cut -f1)
    elements=$(echo "$counts" | cut -f2)
    printf '%-8s %-7s %10s %10s %12.4f %12.3f\n' "$lc" "$format" "$nodes" "$elements" "$read_time" \
      "$(echo "$read_time * 1000000 / $nodes" | bc -l)"
  done
done
