#!/usr/bin/env bash
# Factors the input list of the current folder over many machines (or job slots of one) with
# GNU parallel: the list is cut into ranges of lines, each range is run as
# `factor --lines FIRST-LAST` in a folder of its own, and the screens and output files of the
# ranges are joined in order, which gives the bytes of one run over the whole list.
#
#   bash examples/parallel.sh [-r RANGES] [-j SLOTS] [-S HOSTS] [-- FACTOR-OPTIONS...]
#
#   -r RANGES  the number of ranges (default 8)
#   -j SLOTS   ranges run at once on each machine (default 1: each range runs alone and factor
#              uses every CPU of its machine)
#   -S HOSTS   GNU parallel's host list (for example "4/alpha,beta,:"): the ranges run there
#              over ssh, nsin.fil and primes.fil are copied over and the results brought back;
#              each host needs `factor` on its PATH. Without -S every range runs here.
#   FACTOR-OPTIONS  further options for every factor run, such as --jobs 4
#
# Run it in the folder that holds nsin.fil and primes.fil. The joined screen goes to standard
# output, the joined results to outfile.fil; the ranges' folders are kept under ranges/. The
# program is `factor` on the PATH, or the one that FACTOR names. When a range ends with a
# failure, the ranges before it are joined, its report goes to standard error and the script
# ends with its status, where the run over the whole list would have ended.
set -euo pipefail

ranges=8
slots=1
hosts=()
while (($# > 0)); do
  case "$1" in
    -r) ranges=$2; shift 2 ;;
    -j) slots=$2; shift 2 ;;
    -S)
      hosts=(-S "$2" --basefile nsin.fil --basefile primes.fil --cleanup
        --return 'ranges/{1}/screen.out' --return 'ranges/{1}/errors.out'
        --return 'ranges/{1}/outfile.fil' --return 'ranges/{1}/status')
      shift 2
      ;;
    --) shift; break ;;
    *) echo "parallel.sh: unexpected argument '$1'" >&2; exit 2 ;;
  esac
done
program=${FACTOR:-factor}
if ! command -v parallel >/dev/null; then
  echo "parallel.sh: GNU parallel is not installed (Debian: apt-get install parallel)" >&2
  exit 2
fi
if [[ ! -f nsin.fil ]]; then
  echo "parallel.sh: no nsin.fil in $(pwd)" >&2
  exit 2
fi

# The list's lines, a last line without its line end counted too.
lines=$(awk 'END { print NR }' nsin.fil)
((lines > 0)) || lines=1
((ranges > lines)) && ranges=$lines
size=$(((lines + ranges - 1) / ranges))

rm -rf ranges
mkdir ranges
for ((i = 1; i <= ranges; i++)); do
  first=$(((i - 1) * size + 1))
  last=$((i * size))
  ((first > lines)) && break
  printf '%d %d-%d\n' "$i" "$first" "$last"
done >ranges/list

# Each range in ranges/<i>: its screen, its errors and its status, whatever the status.
parallel --will-cite --colsep ' ' -j "$slots" "${hosts[@]}" \
  "mkdir -p ranges/{1} && cd ranges/{1} && cp ../../nsin.fil . && \
   { [ ! -f ../../primes.fil ] || cp ../../primes.fil . ; } && \
   { $program --lines {2} $* > screen.out 2> errors.out; echo \$? > status; }" \
  :::: ranges/list

: >outfile.fil
while read -r i range; do
  cat "ranges/$i/screen.out"
  [[ ! -f "ranges/$i/outfile.fil" ]] || cat "ranges/$i/outfile.fil" >>outfile.fil
  status=$(cat "ranges/$i/status")
  if ((status != 0)); then
    cat "ranges/$i/errors.out" >&2
    exit "$status"
  fi
done <ranges/list
