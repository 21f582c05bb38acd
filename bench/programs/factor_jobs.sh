#!/usr/bin/env bash
# factor on many cores: builds the Release factor (the bench preset) and prints, for --jobs 1,
# 2, 4, 8 and all CPUs, the wall time, speedup and peak memory on 16 numbers of 30 digits (and
# on the same 16 as separate one-job processes, as many at once as there are CPUs), on one
# number of 35 digits and on one of 40 digits, checking that every run writes the bytes of
# --jobs 1.
#
#   bash bench/programs/factor_jobs.sh [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
echo "building the bench preset (Release) ..." >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j6 --target factor >/dev/null
exec python3 bench/programs/factor_jobs.py "$root/build/bench/factor/factor" "$root" "$@"
