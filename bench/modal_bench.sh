#!/bin/sh
# Natural vibration of the benchmarks' cantilever (bench/cantilever.geo:
# 10 x 1 x 1, clamped at x = 0, ten-node tetrahedra, E = 200e3, nu = 0.3,
# rho = 7.85e-9) with the default set-up (10 modes, Krylov-Schur on K^-1 M,
# K factorised once in MUMPS's order), at one element size (default 0.1:
# 220,674 unknowns). Per run: the wall time of the build and of the eigen-solve as
# the system measured them, the whole process's wall time and peak resident
# memory, the factorisation's memory (CHOLMOD's factors in MB, or MUMPS's own
# estimate, INFOG(16), where MUMPS makes them), the fill of the factor (real
# entries stored: CHOLMOD's, or INFOG(9)) and the ordering of MUMPS's
# analysis (INFOG(7)), and the first and tenth frequencies. The table shows the best
# time and the largest peak of $REPEATS runs (default 3): the machine may be
# shared. With PEER=1 dolfinx solves the same modes on the same Gmsh file by
# turns with vexa (bench/peer/modal.py: the same eigen-problem, Krylov-Schur
# on K^-1 M with K factorised by MUMPS's Cholesky, the same tolerance; its
# just-in-time compilation warmed up first), and CalculiX (ccx, if
# installed) once, on the same mesh as a *FREQUENCY step
# (bench/peer/modal_calculix.py writes its input; SPOOLES and its own
# Lanczos): for each program the best whole-process time, the largest peak
# and the first and tenth frequencies, with their relative differences from
# vexa's (CalculiX prints seven digits). Needs python3-dolfinx,
# python3-slepc4py and python3-meshio (benchmark tools, no dependencies of
# vexa). Asserts nothing.
#
# usage: bench/modal_bench.sh [path/to/vexa] [element size]
set -eu

vexa=${1:-build/vexa}
lc=${2:-0.1}
repeats=${REPEATS:-3}
peer=${PEER:-0}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One thread per process, as vexa runs by default.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

cp "$(dirname "$0")/cantilever.geo" "$work/cantilever.geo"
cat > "$work/modal.vex" <<'VEX'
MESH FILE_PATH $1
VEXA_PROBLEM modal
E = 200e3
nu = 0.3
rho = 7.85e-9
PHYSICAL_GROUP left BC fixed
VEXA_STEP
PRINT "modal" nodes*3 time_wall_build time_wall_solve %.9e f(1) f(10)
VEX

msh="$work/cantilever.msh"
gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax "$lc" -format msh22 "$work/cantilever.geo" \
  -o "$msh" > /dev/null 2>&1

printf 'load average at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$peer" = 1 ]; then
  "$python" "$here/peer/modal.py" "$msh" > /dev/null 2>&1
fi
: > "$work/runs"
: > "$work/peer.runs"
run=0
while [ "$run" -lt "$repeats" ]; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$vexa" "$work/modal.vex" "$msh" -eps_view > "$work/out"
  awk -v time="$(cat "$work/time")" '
    /^modal/ { line = $2 " " $3 " " $4 " " $5 " " $6 }
    /INFOG\(16\)/ { estimate = $NF }
    /INFOG\(9\)/ { fill = $NF }
    /supernodal factor/ { fill = $8; estimate = substr($11, 2) }
    /INFOG\(7\)/ { ordering = $NF }
    END { print line, time, estimate, fill, ordering }' "$work/out" >> "$work/runs"
  if [ "$peer" = 1 ]; then
    # peer.runs: program seconds KB f1 f10
    /usr/bin/time -f '%e %M' -o "$work/time" "$python" "$here/peer/modal.py" "$msh" > "$work/out" 2> /dev/null
    printf 'dolfinx %s %s\n' "$(cat "$work/time")" "$(cut -d' ' -f6,7 "$work/out")" >> "$work/peer.runs"
  fi
  run=$((run + 1))
done
if [ "$peer" = 1 ] && command -v ccx > /dev/null; then
  mkdir "$work/ccx"
  "$python" "$here/peer/modal_calculix.py" "$msh" > "$work/ccx/modal.inp"
  (cd "$work/ccx" && OMP_NUM_THREADS=1 CCX_NPROC_EQUATION_SOLVER=1 /usr/bin/time -f '%e %M' -o time \
     ccx -i modal > log 2>&1)
  # The .dat file's table: mode, eigenvalue, rad/time, cycles/time, imaginary part.
  printf 'calculix %s %s\n' "$(cat "$work/ccx/time")" "$(awk '
    /E I G E N V A L U E/ { table = 1; next }
    table && $1 == 1 && NF == 5 { f1 = $4 }
    table && $1 == 10 && NF == 5 { f10 = $4; table = 0 }
    END { print f1, f10 }' "$work/ccx/modal.dat")" >> "$work/peer.runs"
fi

printf '%9s %7s %7s %7s %7s %9s %11s %8s %12s %12s\n' \
  unknowns build solve total "peak MB" "factor MB" "factor" ordering f1 f10
awk '
  function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
  {
    least("build", $2); least("solve", $3); least("total", $6)
    if ($7 > kb) kb = $7
    unknowns = $1; f1 = $4; f10 = $5; estimate = $8; fill = $9; ordering = $10
  }
  END {
    printf "%9d %7.2f %7.2f %7.2f %7.0f %9d %11.3e %8d %12.6e %12.6e\n", unknowns, best["build"], best["solve"],
           best["total"], kb / 1024, estimate, fill, ordering, f1, f10
  }' "$work/runs"
if [ "$peer" = 1 ]; then
  printf '%-9s %8s %8s %16s %16s %9s %9s\n' program "total s" "peak MB" f1 f10 "f1 rel" "f10 rel"
  awk '
    function least(slot, value) { if (!(slot in best) || value < best[slot]) best[slot] = value }
    function rel(x, y) { d = x / y - 1; return d < 0 ? -d : d }
    FILENAME ~ /peer.runs$/ { p = $1; least(p, $2); if ($3 > kb[p]) kb[p] = $3; f1[p] = $4; f10[p] = $5
                             if (!(p in seen)) { seen[p] = 1; order[++n] = p } ; next }
    { least("vexa", $6); if ($7 > kb["vexa"]) kb["vexa"] = $7; f1["vexa"] = $4; f10["vexa"] = $5 }
    END {
      printf "%-9s %8.2f %8.0f %16.9e %16.9e\n", "vexa", best["vexa"], kb["vexa"] / 1024, f1["vexa"], f10["vexa"]
      for (i = 1; i <= n; i++) {
        p = order[i]
        printf "%-9s %8.2f %8.0f %16.9e %16.9e %9.1e %9.1e\n", p, best[p], kb[p] / 1024, f1[p], f10[p],
               rel(f1[p], f1["vexa"]), rel(f10[p], f10["vexa"])
      }
      for (i = 1; i <= n; i++) {
        p = order[i]
        printf "vexa / %s: time %.2f, peak %.2f\n", p, best["vexa"] / best[p], kb["vexa"] / kb[p]
      }
    }' "$work/runs" "$work/peer.runs"
fi
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
