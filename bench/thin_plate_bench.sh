#!/bin/sh
# Thin cantilever plates of solid elements: 120 x 40 x t (t = 2, 3 and 6),
# ten-node tetrahedra of size 2.5 (tests/e2e/meshes/thin_plate.geo; 12,148
# nodes at t = 2), clamped at x = 0 with Fz = -100 on the end x = 120,
# E = 200e3, nu = 0.3. For each thickness: the iterations and the solve's
# wall time of the default solver, of GMRES with the same preconditioner
# (-ksp_type gmres: the default before CG) and of MUMPS (--mumps), and the
# largest difference of u, v, w at the nodes between the default solve and
# MUMPS's, relative to the largest displacement. Asserts nothing.
#
# usage: bench/thin_plate_bench.sh [path/to/vexa] [thicknesses...]
set -eu
vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
thicknesses=${*:-2 3 6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
geo="$(dirname "$0")/../tests/e2e/meshes/thin_plate.geo"

cat > "$work/plate.vex" <<'VEX'
MESH FILE_PATH $1
VEXA_PROBLEM mechanical
E = 200e3
nu = 0.3
PHYSICAL_GROUP left BC fixed
PHYSICAL_GROUP right BC Fz=-100
VEXA_STEP
PRINT vexa_iterations time_wall_solve
PRINT_FUNCTION u v w FORMAT %.14e FILE_PATH $2
VEX

run() { # mesh, output, options...: "iterations seconds", or "failed seconds"
  msh=$1 out=$2
  shift 2
  if "$vexa" "$work/plate.vex" "$msh" "$out" "$@" > "$work/stdout" 2> "$work/stderr"; then
    head -1 "$work/stdout"
  else
    printf 'failed -\n'
  fi
}

printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%4s %6s %9s %7s %9s %7s %9s %7s %10s\n' t nodes default s gmres s mumps s difference
for t in $thicknesses; do
  msh="$work/plate-$t.msh"
  gmsh -3 -order 2 -setnumber t "$t" -setnumber Mesh.CharacteristicLengthMax 2.5 -format msh22 "$geo" \
    -o "$msh" > /dev/null 2>&1
  nodes=$(sed -n '/^\$Nodes/{n;p;q}' "$msh")
  set -- $(run "$msh" "$work/default.dat")
  its=$1 seconds=$2
  set -- $(run "$msh" "$work/gmres.dat" -ksp_type gmres)
  gmres_its=$1 gmres_seconds=$2
  set -- $(run "$msh" "$work/mumps.dat" --mumps)
  mumps_seconds=$2
  difference=$(paste "$work/default.dat" "$work/mumps.dat" | awk '
    { for (c = 4; c <= 6; c++) { d = $c - $(c + 6); if (d < 0) d = -d; if (d > m) m = d
                                 a = $(c + 6); if (a < 0) a = -a; if (a > s) s = a } }
    END { printf "%.2e", (s > 0) ? m / s : m }')
  printf '%4s %6s %9s %7s %9s %7s %9s %7s %10s\n' "$t" "$nodes" "$its" "$seconds" "$gmres_its" \
    "$gmres_seconds" 1 "$mumps_seconds" "$difference"
done
