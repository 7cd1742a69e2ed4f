#!/bin/sh
# The heat road on the middle mesh of the cantilever benchmark (the 10 x 1 x
# 1 bar in ten-node tetrahedra, element size 0.1: 73,558 nodes), with the
# default solver (algebraic multigrid):
# - steady conduction (k = 50) with a uniform source (Q = 1000) and the end
#   x = 0 held at 0: the wall time in seconds of mesh reading, problem
#   set-up, build (essential conditions included), solve and nodal
#   gradients, the whole run as the system measured it, the time outside
#   the solve and its share, the linear iterations, the peak resident
#   memory and T_max against the closed form Q L^2 / (2 k) = 1000;
# - a transient of 20 steps of dt = 10 s (rho = 7800, cp = 500, from
#   T_0 = 0) with the default integrator (bdf, adaptive, its step reset to
#   dt by the input at every step): the wall time of the whole run, of the
#   20 steps (each builds and solves by itself), per step and per step over
#   one steady build plus solve, the Newton and linear iterations per step,
#   the steps the integrator rejected and the peak resident memory;
# - the same transient with backward Euler and the fixed dt = 10 s, where
#   the system K + M/dt and its preconditioner can be kept from step to
#   step: the wall time of the first step (which builds them) and the mean
#   of the 19 steps after it, and the linear iterations per step.
# Each figure is the best of $REPEATS runs (default 3): the machine may be
# shared. With PEER=1 the steady case is also solved, by turns with vexa, by
# dolfinx (bench/peer/steady_heat.py: CG with GAMG, the same threshold and
# tolerance, no gradients; needs python3-dolfinx, its just-in-time
# compilation warmed up first): its best whole-process time and peak, and
# vexa's over it. With PEER=1 the fixed-step transient too is solved by turns
# by dolfinx (bench/peer/transient_heat.py: the same backward Euler with the
# matrix assembled once and the preconditioner kept, each step assembling
# its right-hand side): the first step (the matrix assembly included) and
# the later steps of both and vexa's over dolfinx's; the adaptive run's
# steps against as many dolfinx steps (the steps it took, rejected ones
# included, with the same linear solver; its Newton iterations are printed
# beside them, its start may take one more solve);
# the whole processes; and the largest temperature after the last step of
# both, whose relative difference should stay below 1e-5 (both solves stop
# at the relative residual 1e-6). Asserts nothing. KEEP_MESH=path keeps the
# mesh, for a second program's run on the same mesh.
#
# usage: bench/thermal_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repeats=${REPEATS:-3}
here=$(cd "$(dirname "$0")" && pwd)

cp "$(dirname "$0")/cantilever.geo" "$work/bar.geo"

cat > "$work/steady.vex" <<'VEX'
t0 = clock()
MESH FILE_PATH $1 DIMENSIONS 3
t1 = clock()
VEXA_PROBLEM thermal
k = 50
Q = 1000
PHYSICAL_GROUP left BC T=0
VEXA_STEP
t2 = clock()
PRINT nodes t1-t0 t2-t1-time_wall_total time_wall_build time_wall_solve time_wall_stress vexa_iterations T_max
VEX

cat > "$work/transient.vex" <<'VEX'
MESH FILE_PATH $1 DIMENSIONS 3
VEXA_PROBLEM thermal
k = 50
Q = 1000
rho = 7800
cp = 500
end_time = 200
dt = 10
T_0(x,y,z) := 0
PHYSICAL_GROUP left BC T=0
VEXA_STEP
IF in_transient
PRINT "step" time_wall_solve+time_wall_stress vexa_iterations %.10e T_max
ENDIF
VEX

sed -e 's/^VEXA_PROBLEM thermal$/VEXA_PROBLEM thermal\
VEXA_SOLVER TS_TYPE beuler/' -e 's/^dt = 10$/IF in_static\
dt = 10\
ENDIF/' "$work/transient.vex" > "$work/fixed.vex"

msh="$work/bar.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/bar.geo" -o "$msh" > /dev/null 2>&1
if [ -n "${KEEP_MESH:-}" ]; then cp "$msh" "$KEEP_MESH"; fi

: > "$work/steady.runs"
: > "$work/transient.runs"
: > "$work/fixed.runs"
: > "$work/peer.runs"
: > "$work/peer_transient.runs"
if [ "${PEER:-0}" = 1 ]; then
  /usr/bin/python3 "$here/peer/steady_heat.py" "$msh" > /dev/null 2>&1
  /usr/bin/python3 "$here/peer/transient_heat.py" "$msh" 2 > /dev/null 2>&1
fi
run=0
while [ "$run" -lt "$repeats" ]; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/steady.vex" "$msh" > "$work/out"
  printf '%s %s\n' "$(cat "$work/out")" "$(cat "$work/time")" >> "$work/steady.runs"
  printf 'vexa %s\n' "$(cat "$work/time")" >> "$work/peer.runs"
  if [ "${PEER:-0}" = 1 ]; then
    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/time -f '%e %M' -o "$work/time" /usr/bin/python3 \
      "$here/peer/steady_heat.py" "$msh" > /dev/null 2>&1
    printf 'peer %s\n' "$(cat "$work/time")" >> "$work/peer.runs"
  fi
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/transient.vex" "$msh" \
    -snes_converged_reason -ts_adapt_monitor > "$work/out"
  awk -v time="$(cat "$work/time")" '
    /^step/ { steps++; wall += $2; linear += $3 }
    /Nonlinear solve converged/ { newton += $NF }
    /TSAdapt/ && / rejected / { rejected++ }
    END { split(time, t, " "); printf "%d %.4f %d %d %d %s %s\n", steps, wall, newton, linear, rejected, t[1], t[2] }
  ' "$work/out" >> "$work/transient.runs"
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/fixed.vex" "$msh" > "$work/out"
  awk -v time="$(cat "$work/time")" '
    /^step/ { steps++; tmax = $4; if (steps == 1) first = $2; else { wall += $2; linear += $3 } }
    END { printf "%d %.4f %.4f %.1f %s %s\n", steps, first, wall / (steps - 1), linear / (steps - 1), tmax, time }
  ' "$work/out" >> "$work/fixed.runs"
  if [ "${PEER:-0}" = 1 ]; then
    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/time -f '%e %M' -o "$work/time" /usr/bin/python3 \
      "$here/peer/transient_heat.py" "$msh" 20 > "$work/out" 2> /dev/null
    printf '%s %s\n' "$(cat "$work/out")" "$(cat "$work/time")" >> "$work/peer_transient.runs"
  fi
  run=$((run + 1))
done

echo "steady conduction, element size $lc"
printf '%9s %6s %6s %6s %6s %6s %7s %6s %6s %4s %6s %8s\n' \
  unknowns "read" set-up build solve grad total other other% its MB T_max
awk '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  {
    for (c = 2; c <= 6; c++) least(c, $c)
    least("total", $9)
    other = $9 - $5
    if (!("other" in best) || other < best["other"]) { best["other"] = other; share = 100 * other / $9 }
    least("build_solve", $4 + $5)
    unknowns = $1; its = $7; tmax = $8
    if ($10 > kb) kb = $10
  }
  END {
    printf "%9d %6.2f %6.2f %6.2f %6.2f %6.2f %7.2f %6.2f %6.1f %4d %6.0f %8.3f\n",
           unknowns, best[2], best[3], best[4], best[5], best[6], best["total"], best["other"], share, its,
           kb / 1024, tmax
    printf "%.4f\n", best["build_solve"] > "/dev/stderr"
  }' "$work/steady.runs" 2> "$work/build_solve"

if [ "${PEER:-0}" = 1 ]; then
  echo "steady conduction against dolfinx (whole process)"
  printf '%8s %8s %6s %7s %7s %6s\n' "vexa s" "peer s" "time x" "vexa MB" "peer MB" "mem x"
  awk '
    { if (!($1 in t) || $2 < t[$1]) t[$1] = $2; if ($3 > m[$1]) m[$1] = $3 }
    END { printf "%8.2f %8.2f %6.2f %7.0f %7.0f %6.2f\n", t["vexa"], t["peer"], t["vexa"] / t["peer"],
                 m["vexa"] / 1024, m["peer"] / 1024, m["vexa"] / m["peer"] }' "$work/peer.runs"
fi

echo "transient, 20 steps of dt = 10 s"
printf '%6s %7s %7s %7s %9s %7s %7s %8s %6s\n' steps total steps/s per-step /steady newton/s linear/s rejected MB
awk -v steady="$(cat "$work/build_solve")" '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  {
    least("total", $6); least("wall", $2)
    steps = $1; newton = $3; linear = $4; rejected = $5
    if ($7 > kb) kb = $7
  }
  END {
    per_step = best["wall"] / steps
    printf "%6d %7.2f %7.2f %7.3f %9.2f %7.2f %7.1f %8d %6.0f\n", steps, best["total"], best["wall"], per_step,
           per_step / steady, newton / steps, linear / steps, rejected, kb / 1024
  }' "$work/transient.runs"

echo "transient, backward Euler with the fixed dt = 10 s"
printf '%6s %9s %9s %9s\n' steps "first s" "later s" linear/s
awk '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  { least("first", $2); least("later", $3); steps = $1; linear = $4 }
  END { printf "%6d %9.3f %9.3f %9.1f\n", steps, best["first"], best["later"], linear }' "$work/fixed.runs"

if [ "${PEER:-0}" = 1 ]; then
  # peer_transient.runs: unknowns read matrix steps first later linear T_max seconds KB
  echo "transient against dolfinx (backward Euler, dt = 10 s, matrix and preconditioner kept)"
  printf '%9s %9s %8s %9s %9s %8s %8s %8s %7s %9s\n' "vexa 1st" "peer 1st" "1st x" "vexa later" "peer later" \
    "later x" "vexa s" "peer s" "proc x" "T_max rel"
  awk -v fixed="$work/fixed.runs" '
    function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
    FILENAME == fixed { least("vfirst", $2); least("vlater", $3); least("vtotal", $6); vtmax = $5; next }
    { least("pfirst", $3 + $5); least("plater", $6); least("ptotal", $9); ptmax = $8 }
    END {
      rel = (vtmax - ptmax) / ptmax; if (rel < 0) rel = -rel
      printf "%9.3f %9.3f %8.2f %9.3f %9.3f %8.2f %8.2f %8.2f %7.2f %9.1e\n", best["vfirst"], best["pfirst"],
             best["vfirst"] / best["pfirst"], best["vlater"], best["plater"], best["vlater"] / best["plater"],
             best["vtotal"], best["ptotal"], best["vtotal"] / best["ptotal"], rel
      printf "T_max after the last step: vexa %.10e, dolfinx %.10e (%s 1e-5)\n", vtmax, ptmax,
             rel < 1e-5 ? "within" : "NOT within"
    }' "$work/fixed.runs" "$work/peer_transient.runs"
  echo "adaptive transient against as many dolfinx steps (the same linear solver)"
  printf '%6s %7s %9s %9s %8s\n' steps newton "vexa s" "peer s" "x"
  awk -v adaptive="$work/transient.runs" '
    function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
    FILENAME == adaptive { least("vexa", $2); steps = $1 + $5; newton = $3; next }
    { least("peer", $3 + $5 + (steps - 1) * $6) }
    END { printf "%6d %7d %9.3f %9.3f %8.2f\n", steps, newton, best["vexa"], best["peer"], best["vexa"] / best["peer"] }
  ' "$work/transient.runs" "$work/peer_transient.runs"
fi
