# Timing of vexa against meshio, sourced by the reading benchmarks. Needs
# $vexa, $python, $repeats and $work set.

# The two programs run by turns, $repeats times each, so that both meet
# the same load of a shared machine: "vexa" and "meshio" lines of wall
# time (s) and peak memory (KB) in $work/runs. Arguments: vexa's input,
# the file meshio reads.
measure_both() {
  : > "$work/runs"
  run=0
  while [ "$run" -lt "$repeats" ]; do
    /usr/bin/time -f 'vexa %e %M' -o "$work/time" "$vexa" "$1" > /dev/null
    cat "$work/time" >> "$work/runs"
    /usr/bin/time -f 'meshio %e %M' -o "$work/time" "$python" -c "import meshio, sys; meshio.read(sys.argv[1])" "$2" \
      > /dev/null 2>&1
    cat "$work/time" >> "$work/runs"
    run=$((run + 1))
  done
}

# Best wall time and largest peak memory (MB) of one program's runs.
best() {
  awk -v who="$1" '$1 == who { if (!n++ || $2 < t) t = $2; if ($3 > kb) kb = $3 }
    END { printf "%.2f %.0f", t, kb / 1024 }' "$work/runs"
}
