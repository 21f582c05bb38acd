#!/usr/bin/env bash
# factor's timing table: builds the Release factor (the bench preset) and runs it on each fixed
# list digits-<d>.fil (three products of two primes of about d/2 digits each) with the bundled
# prime list, in a scratch folder under run/factor-times; prints the seconds per number.
#
#   bash bench/programs/factor_times.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
echo "building the bench preset (Release) ..." >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j8 --target factor >/dev/null
program="$root/build/bench/factor/factor"
scratch="$root/run/factor-times"
rm -rf "$scratch"
mkdir -p "$scratch"
cp examples/primes.fil "$scratch/primes.fil"
printf '| %6s | %7s | %16s |\n' digits numbers "seconds a number"
printf '|-------:|--------:|-----------------:|\n'
for list in bench/programs/digits-*.fil; do
  digits=${list##*digits-}
  digits=${digits%.fil}
  cp "$list" "$scratch/nsin.fil"
  count=$(grep -c . "$list")
  cd "$scratch"
  start=$EPOCHREALTIME
  "$program" --jobs 1 >screen.out
  end=$EPOCHREALTIME
  cd "$root"
  # Every number must have been split: one result line per number.
  split=$(grep -cE '^[0-9]+ [0-9]+x[0-9]+' "$scratch/outfile.fil" || true)
  if ((split != count)); then
    echo "digits-$digits.fil: $split of $count numbers split" >&2
    exit 1
  fi
  awk -v d="$digits" -v n="$count" -v s="$start" -v e="$end" \
    'BEGIN { printf "| %6s | %7d | %16.2f |\n", d, n, (e - s) / n }'
done
