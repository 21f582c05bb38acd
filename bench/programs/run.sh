#!/usr/bin/env bash
# The program benchmarks: builds the Release programs and their GMP forms (the bench preset),
# checks that every GMP form writes what its program writes, then times each pair in
# alternating runs (program, GMP form, program, ...) and prints one table row per work:
# the median and the range of the pair-by-pair ratios (program time / GMP time), the median
# time of each side and the number of pairs. factor is timed against two forms: the plain one,
# whose factor base's residue test is mpz_powm_ui, and the one that builds the base as the
# program must (PowerMod on one-word values, reduced only once a product reaches 15 words).
#
#   bash bench/programs/run.sh
#   BENCH_PAIRS=9 bash bench/programs/run.sh    # at least 9 pairs for every work
#
# The long work (factor on the semiprimes, 2 to 3 s a pair) gets 5 pairs, the short ones more,
# since a short run is the more exposed to a noisy machine; BENCH_PAIRS raises the minimum.
#
# Each side runs in its own scratch folder under run/bench, with its input files there and its
# output going to files (the screens included), as the programs expect.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
minimum=${BENCH_PAIRS:-5}
if ! [[ $minimum =~ ^[0-9]+$ ]] || ((minimum < 5)); then
  echo "BENCH_PAIRS must be a whole number of at least 5" >&2
  exit 2
fi

echo "building the bench preset (Release) ..." >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j8 --target factor primegen mersenne factor_gmp \
  factor_gmp_powermod primegen_gmp mersenne_gmp >/dev/null
build="$root/build/bench"
forms="$build/bench/programs"
scratch="$root/run/bench"
rm -rf "$scratch"
mkdir -p "$scratch"

# prepare WORK SOURCE=NAME...: a folder per side, WORK/program and WORK/gmp, each with the
# input files copied in under the names the programs read.
prepare() {
  local work=$1
  shift
  for side in program gmp; do
    mkdir -p "$scratch/$work/$side"
    local pair
    for pair in "$@"; do cp "${pair%%=*}" "$scratch/$work/$side/${pair#*=}"; done
  done
}

# run WORK SIDE COMMAND: runs COMMAND in the side's folder, its standard output to screen.out;
# prints the wall time in seconds. factor runs with one job: the comparison is core for core.
run() {
  local work=$1 side=$2 command=$3 start end
  local arguments=()
  [[ "$command" != */factor/factor ]] || arguments=(--jobs 1)
  cd "$scratch/$work/$side"
  start=$EPOCHREALTIME
  "$command" "${arguments[@]}" >screen.out
  end=$EPOCHREALTIME
  cd "$root"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# same WORK FILE...: the two sides wrote the same bytes to each FILE.
same() {
  local work=$1 file
  shift
  for file in "$@"; do
    if ! cmp -s "$scratch/$work/program/$file" "$scratch/$work/gmp/$file"; then
      echo "$work: $file differs between the program and its GMP form" >&2
      cmp "$scratch/$work/program/$file" "$scratch/$work/gmp/$file" >&2 || true
      exit 1
    fi
  done
}

# The three lists of the mersenne screen, and its termination line, in the GMP form's format:
# each entry is a cursor move to a row of 4 to 20 and the list's column (1, 30, 50), then the
# exponent 5 wide.
mersenne_lists() {
  grep -aoE $'\x1b\\[[0-9]+;(1|30|50)H *[0-9]+' "$1" | tr -d '\033[' | awk -F'[;H]' '
    $1 >= 4 && $1 <= 20 { list[$2] = list[$2] " " ($3 + 0) }
    END { print "A:" list[1]; print "B:" list[30]; print "C:" list[50] }'
  local last
  last=$(grep -aoE '[0-9]+ will give too large a Mersenne number' "$1" | awk '{ print $1 }')
  echo "too large: $last"
}

rows=()
# bench WORK PAIRS LABEL PROGRAM FORM CHECK...: one check run of each side (also the warm-up),
# the byte checks, then the alternating pairs; adds the table row.
bench() {
  local work=$1 pairs=$2 label=$3 program=$4 form=$5
  shift 5
  ((pairs >= minimum)) || pairs=$minimum
  echo "$label: check run ..." >&2
  run "$work" program "$program" >/dev/null
  run "$work" gmp "$form" >/dev/null
  "$@"
  echo "$label: $pairs alternating pairs ..." >&2
  local i a b samples=""
  for ((i = 0; i < pairs; i++)); do
    a=$(run "$work" program "$program")
    b=$(run "$work" gmp "$form")
    samples+="$a $b"$'\n'
  done
  rows+=("$(printf '%s' "$samples" | awk -v label="$label" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
      }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    NF == 2 { n++; a[n] = $1; b[n] = $2; r[n] = $1 / $2
              if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
    END { printf "| %-43s | %6.1fx | %5.1fx - %5.1fx | %7.3f s / %6.3f s | %5d |", label,
          median(r, n), lo, hi, median(a, n), median(b, n), n }')")
}

check_factor() {
  same "$1" screen.out outfile.fil
}
check_primegen() {
  same primegen screen.out PRIMESOUT.FIL
}
check_mersenne() {
  local ours
  ours=$(mersenne_lists "$scratch/mersenne/program/screen.out")
  if [[ $ours != "$(cat "$scratch/mersenne/gmp/screen.out")" ]]; then
    echo "mersenne: the lists on the screen differ from the GMP Lucas-Lehmer table" >&2
    diff <(echo "$ours") "$scratch/mersenne/gmp/screen.out" >&2 || true
    exit 1
  fi
}

for base in "" -powermod; do
  prepare "semiprimes$base" bench/programs/semiprimes.fil=nsin.fil examples/primes.fil=primes.fil
  prepare "examples$base" examples/nsin.fil=nsin.fil examples/primes.fil=primes.fil
done
prepare primegen
prepare mersenne

bench semiprimes 5 "factor, 16 semiprimes of 24 and 28 digits" "$build/factor/factor" \
  "$forms/factor_gmp" check_factor semiprimes
bench semiprimes-powermod 5 "  the same, GMP base by PowerMod" "$build/factor/factor" \
  "$forms/factor_gmp_powermod" check_factor semiprimes-powermod
bench examples 15 "factor, the bundled examples" "$build/factor/factor" "$forms/factor_gmp" \
  check_factor examples
bench examples-powermod 15 "  the same, GMP base by PowerMod" "$build/factor/factor" \
  "$forms/factor_gmp_powermod" check_factor examples-powermod
bench primegen 15 "primegen (3 strong trials per candidate)" "$build/primegen/primegen" \
  "$forms/primegen_gmp" check_primegen
bench mersenne 9 "mersenne: whole table vs GMP Lucas-Lehmer" "$build/mersenne/mersenne" \
  "$forms/mersenne_gmp" check_mersenne

dashes() { printf -- '-%.0s' $(seq "$1"); }
echo
echo "Wall times of whole runs, program against its GMP form (ratio = program / GMP form, pair"
echo "by pair); every GMP form's output was checked against the program's first."
printf '| %-43s | %7s | %15s | %20s | %5s |\n' work ratio "min - max" "median times" pairs
printf '|%s|%s|%s|%s|%s|\n' "$(dashes 45)" "$(dashes 9)" "$(dashes 17)" "$(dashes 22)" \
  "$(dashes 7)"
printf '%s\n' "${rows[@]}"
