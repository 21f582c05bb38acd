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
#              over ssh, nsin.fil and primes.fil are copied over with rsync and the results
#              brought back; nothing of the run is left on the hosts. Without -S every range
#              runs here.
#   FACTOR-OPTIONS  further options for every factor run, such as --jobs 4
#
# Run it in the folder that holds nsin.fil and primes.fil. The joined screen goes to standard
# output, the joined results to outfile.fil; the ranges' folders are kept under ranges/ here.
# The program is this toolkit's `factor`: the one that FACTOR names, or `factor` on the PATH
# (of each host, with -S). A name with a slash is a path, taken from the folder the script was
# started in; a name without one (such as nt-factor, as installed with a program prefix) is
# looked up on the PATH. Before any range starts, every host is asked for `FACTOR --version`:
# a host where the program is missing, or is another program of that name, gets one line on
# standard error and the script ends with status 2. When a range ends with a failure, the
# ranges before it are joined, its report goes to standard error and the script ends with its
# status, where the run over the whole list would have ended.
set -euo pipefail

ranges=8
slots=1
host_list=
while (($# > 0)); do
  case "$1" in
    -r) ranges=$2; shift 2 ;;
    -j) slots=$2; shift 2 ;;
    -S) host_list=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "parallel.sh: unexpected argument '$1'" >&2; exit 2 ;;
  esac
done
program=${FACTOR:-factor}
# A path is made absolute here: the ranges run in folders of their own.
[[ $program != */* || $program == /* ]] || program=$PWD/$program
if ! command -v parallel >/dev/null; then
  echo "parallel.sh: GNU parallel is not installed (Debian: apt-get install parallel)" >&2
  exit 2
fi
if [[ -n $host_list ]] && ! command -v rsync >/dev/null; then
  echo "parallel.sh: rsync is not installed, which -S copies the files with (Debian: apt-get install rsync)" >&2
  exit 2
fi
if [[ ! -f nsin.fil ]]; then
  echo "parallel.sh: no nsin.fil in $(pwd)" >&2
  exit 2
fi

# The program as one word of the shell command that runs it, here or on a host.
quoted=$(printf '%q' "$program")
# What a host says of the program: "ok" for this toolkit's factor, "none" when there is no such
# program, otherwise the first line of its --version.
probe="if ! command -v $quoted >/dev/null 2>&1; then echo none; else
  v=\$($quoted --version </dev/null 2>/dev/null | head -n 1); case \"\$v\" in
  'factor (numtoolkit) '*) echo ok ;; *) echo \"other \$v\" ;; esac; fi"
login_of() {  # ENTRY: a host list's entry without its slot count, as GNU parallel tags it
  if [[ $1 =~ ^[0-9]+/(.*)$ ]]; then echo "${BASH_REMATCH[1]}"; else echo "$1"; fi
}
verdict_line() {  # HOST VERDICT: the line for a host whose program will not do, if any
  local host=$1
  [[ $host != : ]] || host="this machine (:)"
  case "$2" in
    ok) ;;
    none) echo "parallel.sh: $host: no program '$program'; set FACTOR to this toolkit's factor" ;;
    other*) echo "parallel.sh: $host: '$program' is another program (its --version says" \
      "'${2#other }'); set FACTOR to this toolkit's factor" ;;
    *) echo "parallel.sh: $host: no answer to '$program --version'" ;;
  esac
}
unfit=0
if [[ -z $host_list ]]; then
  line=$(verdict_line "this machine" "$(sh -c "$probe")")
  [[ -z $line ]] || { echo "$line" >&2; unfit=1; }
else
  # One answer per host, tagged with its login as GNU parallel names it (the list's entry
  # without its slot count).
  declare -A verdicts=()
  while IFS=$'\t' read -r login verdict; do
    verdicts[$login]=$verdict
  done < <(parallel --will-cite --nonall --tag -S "$host_list" "$probe" 2>/dev/null || true)
  IFS=, read -ra logins <<<"$host_list"
  for login in "${logins[@]}"; do
    login=$(login_of "$login")
    line=$(verdict_line "$login" "${verdicts[$login]:-}")
    [[ -z $line ]] || { echo "$line" >&2; unfit=1; }
  done
fi
((unfit == 0)) || exit 2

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

# On the hosts: the two lists copied once into the login folder, each range's results brought
# back and then removed, with the folders that held them (ranges/<i>/ and ranges/, which GNU
# parallel removes once empty), and the lists at the end.
hosts=()
if [[ -n $host_list ]]; then
  hosts=(-S "$host_list" --basefile nsin.fil --basefile primes.fil --cleanup
    --return 'ranges/{1}/screen.out' --return 'ranges/{1}/errors.out'
    --return 'ranges/{1}/outfile.fil' --return 'ranges/{1}/status')
fi
options=
(($# == 0)) || options=$(printf ' %q' "$@")
# Each range in ranges/<i>: its screen, its errors and its status, whatever the status; the
# copies of the lists are removed once it has run, so that the folder holds only its results.
parallel --will-cite --colsep ' ' -j "$slots" "${hosts[@]}" \
  "mkdir -p ranges/{1} && cd ranges/{1} && cp ../../nsin.fil . && \
   { [ ! -f ../../primes.fil ] || cp ../../primes.fil . ; } && \
   { $quoted --lines {2}$options > screen.out 2> errors.out; echo \$? > status; \
     rm -f nsin.fil primes.fil; }" \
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
