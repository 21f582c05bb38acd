#!/usr/bin/env bash
# Builds the five programs and runs `factor` on the bundled examples in a scratch folder
# (run/factor), then shows what it wrote to the screen and to its output file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target factor mersenne primegen powdemo repdemo >/dev/null
scratch="$root/run/factor"
rm -rf "$scratch"
mkdir -p "$scratch"
cp examples/nsin.fil examples/primes.fil "$scratch/"
cd "$scratch"
echo "==== factor: the screen ===="
"$root/build/default/factor/factor"
echo "==== factor: outfile.fil ===="
cat outfile.fil
