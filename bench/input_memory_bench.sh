#!/bin/sh
# Memory that a long input line costs: the peak resident size of vexa
# reading one expression line `x = 1+1+...+1` and one PRINT line of single
# tokens, of the sizes given in MB, less the peak of a one-line input,
# divided by the line's length. Prints one line per input; asserts nothing.
#
# usage: bench/input_memory_bench.sh [path/to/vexa] [sizes in MB...]
set -eu

vexa=${1:-build/vexa}
[ $# -gt 0 ] && shift
sizes=${*:-1 10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak_kb() { /usr/bin/time -f "%M" "$vexa" "$1" 2>&1 >/dev/null | tail -n 1; }

printf 'PRINT 1\n' > "$work/base.vex"
base=$(peak_kb "$work/base.vex")
printf 'input\tMB\tpeak MB\tbytes per input byte\n'
for mb in $sizes; do
  n=$((mb * 500000))
  python3 -c "import sys; sys.stdout.write('x = 1' + '+1' * $n + '\nPRINT x\n')" > "$work/expression.vex"
  python3 -c "import sys; sys.stdout.write('PRINT' + ' 1' * $n + '\n')" > "$work/print.vex"
  for kind in expression print; do
    bytes=$(wc -c < "$work/$kind.vex")
    peak=$(peak_kb "$work/$kind.vex")
    echo "$kind $mb $peak $base $bytes" | awk '{printf "%s\t%d\t%.0f\t%.0f\n", $1, $2, $3 / 1024, ($3 - $4) * 1024 / $5}'
  done
done
