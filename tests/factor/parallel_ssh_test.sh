#!/usr/bin/env bash
# examples/parallel.sh -S over ssh: a throwaway ssh server on 127.0.0.1 (its own host key, one
# authorized key, a free port, all in a temporary folder) is the host, beside this machine's
# own slot. The joined screen and outfile.fil must be the bytes of `factor --jobs 1` on the
# whole list, and nothing of the run may stay in the host's login folder; a host whose PATH
# holds another program named factor is refused with one line and status 2.
#
#   bash tests/factor/parallel_ssh_test.sh FACTOR-PROGRAM EXAMPLES-FOLDER
#
# Exit status 77 (skipped, as CTest is told) where sshd, ssh, ssh-keygen, rsync or GNU parallel
# is missing.
set -euo pipefail
factor=$1
examples=$2

sshd=$(command -v sshd || echo /usr/sbin/sshd)
for tool in "$sshd" ssh ssh-keygen rsync parallel; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: openssh-server, openssh-client, rsync, parallel)"
    exit 77
  fi
done

work=$(mktemp -d)
server_pid=
stop() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# The server's login folder, in which every session starts (the host's "home" for the script's
# files), and a PATH whose first folder holds no factor of this toolkit.
mkdir "$work/home" "$work/bin" "$work/list" "$work/one"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
# Run as root, sshd needs its privilege separation folder, which the system's own start of
# the service would make.
if (($(id -u) == 0)) && [[ ! -d /run/sshd ]]; then
  mkdir -p -m 0755 /run/sshd
fi

start_server() {  # PORT: starts sshd on 127.0.0.1:PORT; true once it listens
  cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
MaxStartups 8
LoginGraceTime 30
ForceCommand cd $work/home && PATH=$work/bin:/usr/bin:/bin exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
EOF
  : >"$work/sshd.log"
  "$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "Server listening on 127.0.0.1 port $1" "$work/sshd.log" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  return 1
}
# A free port: a few tries at random ones above the usual services.
port=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  if start_server "$candidate"; then
    port=$candidate
    break
  fi
done
[[ -n $port ]] || { cat "$work/sshd.log"; fail "sshd did not start on 127.0.0.1"; }

cat >"$work/ssh_config" <<EOF
Host numtoolkit-test-host
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  ConnectTimeout 20
  LogLevel ERROR
EOF
host="ssh -F $work/ssh_config numtoolkit-test-host"

cp "$examples/nsin.fil" "$examples/primes.fil" "$work/list/"
cp "$examples/nsin.fil" "$examples/primes.fil" "$work/one/"
(cd "$work/one" && "$factor" --jobs 1 >screen.out)

# Two ranges at once on the host, one here; every range's factor with two jobs.
(cd "$work/list" && FACTOR=$factor timeout 300 bash "$examples/parallel.sh" -r 5 \
  -S "2/$host,1/:" -- --jobs 2 >screen.out 2>errors.out) ||
  fail "parallel.sh -S ended with status $? ($(cat "$work/list/errors.out"))"
cmp -s "$work/list/screen.out" "$work/one/screen.out" || fail "the joined screen differs"
cmp -s "$work/list/outfile.fil" "$work/one/outfile.fil" || fail "the joined outfile.fil differs"
[[ ! -s $work/list/errors.out ]] || fail "errors: $(cat "$work/list/errors.out")"
left=$(cd "$work/home" && find . -mindepth 1)
[[ -z $left ]] || fail "left on the host: $left"

# The host's PATH leads to another program named factor: the script says so in one line and
# runs nothing.
printf '#!/bin/sh\necho "factor (another kit) 9.1"\n' >"$work/bin/factor"
chmod +x "$work/bin/factor"
rm -rf "$work/list/ranges" "$work/list/outfile.fil"
status=0
(cd "$work/list" && env -u FACTOR timeout 120 bash "$examples/parallel.sh" -r 5 -S "$host" \
  >screen.out 2>errors.out) || status=$?
expected="parallel.sh: $host: 'factor' is another program (its --version says 'factor (another kit) 9.1'); set FACTOR to this toolkit's factor"
((status == 2)) || fail "status $status, not 2, for another program named factor"
[[ $(cat "$work/list/errors.out") == "$expected" ]] ||
  fail "errors for another program named factor: $(cat "$work/list/errors.out")"
[[ ! -s $work/list/screen.out && ! -e $work/list/ranges ]] || fail "a range ran"

echo "passed: the ranges joined over ssh on 127.0.0.1:$port are the bytes of factor --jobs 1"
