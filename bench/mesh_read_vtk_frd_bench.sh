#!/bin/sh
# Reading a one-million-node mesh in legacy VTK and CalculiX frd form, vexa
# against meshio. The mesh is a unit cube of 99^3 eight-node bricks on a
# lattice of 100^3 nodes, with a scalar and a three-component nodal field.
# The VTK file (version 4.2, ASCII) is written by meshio; vexa reads it with
# READ_DATA of both fields, meshio with meshio.read. meshio does not read
# frd files: the frd file (CalculiX's layout, a DISP block of D1, D2, D3)
# is written here, and meshio reads the same mesh and field from the
# Abaqus input CalculiX itself would take (nodes and elements; the nearest
# file meshio reads). Both programs run by turns, $REPEATS times each; the
# best wall time and the largest peak memory are shown, start-up and
# teardown included.
# Asserts nothing.
#
# usage: bench/mesh_read_vtk_frd_bench.sh [path/to/vexa] [nodes per axis]
set -eu

vexa=${1:-build/vexa}
n=${2:-100}
repeats=${REPEATS:-3}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$work" "$n" <<'PY'
import sys
import meshio
import numpy

work, n = sys.argv[1], int(sys.argv[2])
axis = numpy.linspace(0.0, 1.0, n)
z, y, x = numpy.meshgrid(axis, axis, axis, indexing="ij")
points = numpy.column_stack([x.ravel(), y.ravel(), z.ravel()])
i, j, k = numpy.meshgrid(numpy.arange(n - 1), numpy.arange(n - 1), numpy.arange(n - 1), indexing="ij")
first = (i + n * (j + n * k)).ravel()
corners = [0, 1, 1 + n, n, n * n, 1 + n * n, 1 + n + n * n, n + n * n]
bricks = numpy.column_stack([first + c for c in corners])
temperature = 1 + points[:, 0] - 2 * points[:, 1]
displacement = 1e-3 * points

meshio.write(work + "/cube.vtk", meshio.Mesh(points, [("hexahedron", bricks)],
             point_data={"T": temperature, "u": displacement}), file_format="vtk42", binary=False)
meshio.write(work + "/cube.inp", meshio.Mesh(points, [("hexahedron", bricks)]), file_format="abaqus")

with open(work + "/cube.frd", "w") as f:
    f.write("    1C\n    1UUSER\n")
    f.write("    2C%30d%37d\n" % (len(points), 1))
    numbers = numpy.arange(1, len(points) + 1)
    f.writelines(" -1%10d%12.5E%12.5E%12.5E\n" % (m, p[0], p[1], p[2]) for m, p in zip(numbers, points))
    f.write(" -3\n")
    f.write("    3C%30d%37d\n" % (len(bricks), 1))
    for e, b in enumerate(bricks + 1):
        f.write(" -1%10d%5d%5d%5d\n -2%10d%10d%10d%10d%10d%10d%10d%10d\n" % ((e + 1, 1, 0, 1) + tuple(b)))
    f.write(" -3\n    1PSTEP                         1           1           1\n")
    f.write("  100CL  101 1.000000000%12d                     0    1           1\n" % len(points))
    f.write(" -4  DISP        4    1\n -5  D1          1    2    1    0\n -5  D2          1    2    2    0\n"
            " -5  D3          1    2    3    0\n -5  ALL         1    2    0    0    1ALL\n")
    f.writelines(" -1%10d%12.5E%12.5E%12.5E\n" % (m, d[0], d[1], d[2]) for m, d in zip(numbers, displacement))
    f.write(" -3\n 9999\n")
PY

cat > "$work/vtk.vex" <<EOF
MESH FILE_PATH $work/cube.vtk DIMENSIONS 3 READ_DATA T AS T READ_DATA u1 AS u READ_DATA u2 AS v READ_DATA u3 AS w
PRINT nodes elements T(0.5,0.5,0.5)
EOF
cat > "$work/frd.vex" <<EOF
MESH FILE_PATH $work/cube.frd DIMENSIONS 3 READ_DATA D1 AS u READ_DATA D2 AS v READ_DATA D3 AS w
PRINT nodes elements u(0.5,0.5,0.5)
EOF

. "$(dirname "$0")/meshio_timing.sh"

printf '%-6s %-14s %9s %9s %9s %9s %8s %8s %9s\n' vexa meshio nodes elements "vexa s" "meshio s" "time x" \
  "vexa MB" "meshio MB"
for pair in "vtk cube.vtk" "frd cube.inp"; do
  set -- $pair
  counts=$("$vexa" "$work/$1.vex" | cut -f1,2)
  measure_both "$work/$1.vex" "$work/$2"
  echo "$1 $2 $counts $(best vexa) $(best meshio)" | awk '{
    printf "%-6s %-14s %9d %9d %9.2f %9.2f %8.2f %8.0f %9.0f\n", $1, $2, $3, $4, $5, $7, $5 / $7, $6, $8 }'
done
