# Sourced by bench/compare and bench/cut: starts the suite's throwaway servers in a folder of
# its own and gives one function per client, each a whole run (connection included) that moves
# one file or one folder against the OpenSSH server on a port (the server's own, or a proxy's
# in front of it):
#
#   run_quorvel CHANNELS PORT upload|download|upload-tree|download-tree FROM TO
#   run_sftp    PORT upload|download|upload-tree|download-tree FROM TO
#   run_rclone  PORT …the same…
#   run_lftp    PORT …the same…
#
# A file upload gets FROM into the remote folder TO; a download FROM (a remote file) into the
# local file TO; a folder upload puts the local folder FROM inside the remote folder TO, a
# folder download the remote folder FROM inside the local folder TO. Each prints its wall time
# in milliseconds and fails when the client does. Every client checks the server's host key
# against the one the server was started with, whichever port it goes through.
# shellcheck shell=bash

bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib/common.sh
source "$bench_here/../scripts/lib/common.sh"

# lftp is a general-purpose client from Debian, installed for the comparison only.
ensure_packages "${QUORVEL_BUILD_PACKAGES[@]}" "${QUORVEL_TEST_PACKAGES[@]}" lftp
build_quorvel -DQUORVEL_BUILD_TESTS=ON >/dev/null
bench_build="${QUORVEL_BUILD_DIR:-$QUORVEL_ROOT/build}"
quorvel_bench="$bench_build/bench/quorvel-bench"

work=$(mktemp -d /tmp/quorvel-compare.XXXXXX)
chmod 755 "$work" # the server's user runs the sftp-server wrapper from in here
proxy_pids=()
bench_cleanup() {
  local pid
  for pid in "${proxy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$QUORVEL_ROOT/scripts/test-sshd" stop "$work/server" >/dev/null 2>&1 || true
  [ -n "${remote:-}" ] && rm -rf "$remote"
  rm -rf "$work"
}
trap bench_cleanup EXIT
mkdir -p "$work/server"
eval "$("$QUORVEL_ROOT/scripts/test-sshd" start "$work/server" 2>/dev/null)"
server_port=$QUORVEL_TEST_SSH_PORT
remote="$QUORVEL_TEST_SSH_HOME/compare"
rm -rf "$remote"
mkdir -p "$remote"
chown "$QUORVEL_TEST_SSH_USER" "$remote"

# The server's key under every port it is reached on; see trust_port.
: > "$work/known_hosts"
trust_port() {
  echo "[$QUORVEL_TEST_SSH_HOST]:$1 $(cut -d' ' -f1-2 "$QUORVEL_TEST_SSH_HOSTKEY")" \
    >> "$work/known_hosts"
}
trust_port "$server_port"

# start_proxy PROGRAM ARGS… : starts a proxy in front of the server, sets proxy_port.
start_proxy() {
  local program=$1; shift
  exec 3< <("$bench_here/$program" "$server_port" "$@")
  proxy_pids+=($!)
  read -r proxy_port <&3
  trust_port "$proxy_port"
}
stop_proxies() {
  local pid
  for pid in "${proxy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  proxy_pids=()
}

# The password goes to each client where other local users cannot read it: a helper for
# OpenSSH's askpass, rclone's environment, a script file for lftp.
cat > "$work/askpass" <<SH
#!/bin/sh
echo '$QUORVEL_TEST_SSH_PASSWORD'
SH
chmod 700 "$work/askpass"
rclone_pass=$(rclone obscure "$QUORVEL_TEST_SSH_PASSWORD")
: > "$work/rclone.conf"
ssh_options=(-o BatchMode=no -o UserKnownHostsFile="$work/known_hosts"
  -o StrictHostKeyChecking=yes -o PreferredAuthentications=password -o IdentityAgent=none)

milliseconds() { # command… ; runs it with its output dropped and prints its wall time
  "$bench_here/measure.py" "$@" | cut -d' ' -f1
}

# Its own report (operation, ms, bytes, idle and peak RSS, CPU ms) stays in $work/quorvel.out.
run_quorvel() {
  local channels=$1 port=$2 operation=$3 start end
  start=$(date +%s%N)
  QUORVEL_BENCH_CHANNELS=$channels QUORVEL_TEST_SSH_PORT=$port \
    "$quorvel_bench" "$operation" "$4" "$5" > "$work/quorvel.out"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

run_sftp() {
  local port=$1 line
  case $2 in
    upload) line="put $3 $4/$(basename "$3")" ;;
    download) line="get $3 $4" ;;
    upload-tree) line="put -r $3 $4/$(basename "$3")" ;;
    download-tree) line="get -r $3 $4/$(basename "$3")" ;;
  esac
  printf '%s\n' "$line" > "$work/sftp.batch"
  # -b alone would turn password prompts off, hence BatchMode=no before it.
  SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force milliseconds sftp -q \
    "${ssh_options[@]}" -b "$work/sftp.batch" -P "$port" \
    "$QUORVEL_TEST_SSH_USER@$QUORVEL_TEST_SSH_HOST"
}

# rclone's own SFTP client (Go), an on-the-fly ":sftp:" remote. Its hash check runs md5sum on
# the server after each file, and it asks the server's shell what it is first; we check every
# result ourselves, so both are left out to leave rclone only the transfer.
run_rclone() {
  local port=$1 from to
  case $2 in
    upload) from=$3 to=":sftp:$4" ;;
    download) from=":sftp:$3" to=$(dirname "$4") ;;
    upload-tree) from=$3 to=":sftp:$4/$(basename "$3")" ;;
    download-tree) from=":sftp:$3" to="$4/$(basename "$3")" ;;
  esac
  RCLONE_SFTP_HOST=$QUORVEL_TEST_SSH_HOST RCLONE_SFTP_PORT=$port \
    RCLONE_SFTP_USER=$QUORVEL_TEST_SSH_USER RCLONE_SFTP_PASS=$rclone_pass \
    RCLONE_SFTP_KNOWN_HOSTS_FILE="$work/known_hosts" RCLONE_SFTP_DISABLE_HASHCHECK=true \
    RCLONE_SFTP_SHELL_TYPE=none \
    milliseconds rclone --config "$work/rclone.conf" copy --transfers 4 \
    --multi-thread-streams 4 "$from" "$to"
  # rclone keeps the source's name; a download to another name is renamed after the clock.
  if [ "$2" = download ] && [ "$(basename "$3")" != "$(basename "$4")" ]; then
    mv "$(dirname "$4")/$(basename "$3")" "$4"
  fi
}

# lftp over OpenSSH's ssh (its sftp:connect-program), which it gives the password at the
# prompt; segments for a file download, four connections for folders.
run_lftp() {
  local port=$1 command
  case $2 in
    upload) command="put $3 -o $4/$(basename "$3")" ;;
    download) command="pget -n 4 $3 -o $4" ;;
    upload-tree) command="mirror -R --parallel=4 $3 $4/$(basename "$3")" ;;
    download-tree) command="mirror --parallel=4 $3 $4/$(basename "$3")" ;;
  esac
  cat > "$work/lftp.script" <<LFTP
set cmd:fail-exit yes
set net:max-retries 2
set net:reconnect-interval-base 1
set xfer:clobber yes
set sftp:connect-program "ssh -a -x ${ssh_options[*]}"
open -u "$QUORVEL_TEST_SSH_USER,$QUORVEL_TEST_SSH_PASSWORD" -p $port sftp://$QUORVEL_TEST_SSH_HOST
$command
LFTP
  chmod 600 "$work/lftp.script"
  milliseconds lftp -f "$work/lftp.script"
}

# What arrived, byte for byte: a file's digest, or a folder's (every file's path and digest).
digest() {
  if [ -d "$1" ]; then
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64)
  else
    sha256sum < "$1" | cut -c1-64
  fi
}
# same SOURCE COPY CLIENT: stops the bench when the copy is not the source.
same() {
  local want got
  want=$(digest "$1")
  got=$(digest "$2")
  [ "$want" = "$got" ] || { echo "$3: $2 is not a copy of $1" >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
