#!/bin/sh
# Reading a large mesh, vexa against meshio: a unit cube of four-node
# tetrahedra made by gmsh (about 950,000 elements at the default element
# size), in Gmsh 2.2 and 4.1, with physical groups (a volume and its
# faces) and without (gmsh then saves every element). vexa runs an input
# that reads the mesh and prints its counts (groups, volumes and centres,
# the node k-d tree; start-up and teardown included); meshio runs
# meshio.read on the same file in Debian's Python (import included). The
# two run by turns, $REPEATS times each per file; the table shows the best
# wall time and the largest peak resident memory, and the ratios
# vexa / meshio.
# Asserts nothing.
#
# usage: bench/mesh_read_meshio_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.017}
repeats=${REPEATS:-3}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/groups.geo" <<'GEO'
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Physical Volume("bulk", 1) = {1};
Physical Surface("faces", 2) = {1, 2, 3, 4, 5, 6};
GEO
cat > "$work/plain.geo" <<'GEO'
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
GEO

for kind in groups plain; do
  gmsh -3 -clmax "$lc" -format msh41 "$work/$kind.geo" -o "$work/$kind-41.msh" > /dev/null 2>&1
  gmsh -0 "$work/$kind-41.msh" -format msh22 -o "$work/$kind-22.msh" > /dev/null 2>&1
done

. "$(dirname "$0")/meshio_timing.sh"

printf '%-7s %-6s %9s %9s %9s %9s %8s %8s %8s %8s\n' groups format nodes elements "vexa s" "meshio s" "time x" \
  "vexa MB" "meshio MB" "memory x"
for kind in groups plain; do
  for format in 22 41; do
    msh="$work/$kind-$format.msh"
    printf 'MESH FILE_PATH %s\nPRINT nodes elements\n' "$msh" > "$work/read.vex"
    counts=$("$vexa" "$work/read.vex")
    measure_both "$work/read.vex" "$msh"
    v=$(best vexa)
    m=$(best meshio)
    echo "$kind $format $counts $v $m" | awk '{
      printf "%-7s %-6s %9d %9d %9.2f %9.2f %8.2f %8.0f %9.0f %8.2f\n",
             $1, $2, $3, $4, $5, $7, $5 / $7, $6, $8, $6 / $8 }'
  done
done
