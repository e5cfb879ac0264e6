#!/usr/bin/env bash
# Times how long a container takes to start on a real systemd (the booted test host of
# tests/support/test_host.sh): `tessaline create` + `tessaline start` of a signed image of 50,000
# files, from the moment create is run to the payload's first line in the unit's journal, against
# the limit of the design measured in the same run: `cp -al` of the same tree plus `systemd-run`
# of the same systemd-nspawn command line, up to its first line. Prints every run with the load
# average, the medians, the ratio (goal: at most 1.3x the limit) and where the time goes. Every run
# is the first start of its unit, so it includes the daemon-reload a new unit file needs; the ratio
# without it (a container created again with an unchanged unit) is printed too.
#   BUILD=<build dir>  DATA=<data dir on a disk>  FILES=<count>  RUNS=<count>
# Needs root (it boots the test host), and leaves DATA (the image, its key, the node's CAS) for the
# next run.
set -Eeuo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/start-release}
data=${DATA:-/var/tmp/tessaline-start-bench}
files=${FILES:-50000}
runs=${RUNS:-5}
test_host="$repo/tests/support/test_host.sh"

die() { echo "run.sh: $*" >&2; exit 1; }
trap 'echo "run.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
[ "$(id -u)" -eq 0 ] || die "needs root (it boots the test host)"
for tool in openssl nsenter systemd-nspawn awk python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/bootstrap.sh)"
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_STATIC=ON \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF >/dev/null
nice ninja -C "$build" -j4 tessaline tessaline-pack >/dev/null
program="$build/src/cli/tessaline"
pack="$build/tools/tessaline-pack"
host_root=$("$test_host" build)

mkdir -p "$data"
data=$(cd "$data" && pwd)
fstype=$(stat -f -c %T "$data")
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  die "$data is on $fstype; choose a disk-backed DATA directory"
fi

# The image: the host's static busybox as the payload, which prints one line and then waits, and
# $files small read-only files below /usr (every one a hard link into the CAS, as cp -al makes).
image="$data/image"
www="$data/www"
if [ "$(cat "$data/.files" 2>/dev/null)" != "$files" ]; then
  rm -rf "$image" "$www" "$data/.files" "$data/signing.pub"
  echo "generating $files files in $image"
  mkdir -p "$image/bin" "$image/etc"
  for dir in proc sys dev run tmp var; do mkdir -p "$image/$dir"; done
  cp "$host_root/bin/busybox" "$image/bin/busybox"
  chmod 0755 "$image/bin/busybox"
  for applet in sh sleep echo; do ln -s busybox "$image/bin/$applet"; done
  echo 'root:x:0:0:root:/root:/bin/sh' >"$image/etc/passwd"
  awk -v root="$image/usr/share/bench" -v n="$files" 'BEGIN {
    for (i = 0; i < n; i++) {
      if (i % 500 == 0) { dir = sprintf("%s/d%03d", root, i / 500); system("mkdir -p " dir) }
      file = sprintf("%s/f%05d", dir, i)
      printf "file %d of the start benchmark\n", i > file
      close(file)
    }
  }'
  find "$image/usr" -type f -exec chmod 0444 {} +
  echo "$files" >"$data/.files"
fi
# Packed and signed once per image (a fresh key each time it is made).
if [ ! -f "$www/v2/public/startbench-1.0/latest.json" ] || [ ! -f "$data/signing.pub" ]; then
rm -rf "$www"
openssl genpkey -algorithm ed25519 -out "$data/signing.pem" 2>/dev/null
openssl pkey -in "$data/signing.pem" -pubout -out "$data/signing.pub"
"$pack" --source "$image" --name startbench --tag 1.0 --out "$www" --key "$data/signing.pem" \
  --entrypoint=/bin/sh --entrypoint=-c --entrypoint='echo first line of the payload; exec sleep 100000' \
  --deployment-hints --private-network --restart-policy never >/dev/null
fi
fingerprint=$(openssl pkey -pubin -in "$data/signing.pub" -outform DER | sha256sum | cut -d' ' -f1)
manifest="$www/v2/public/startbench-1.0/latest.json"
[ -f "$manifest" ] || die "the packer wrote no $manifest"
id=$(sed -n 's/.*"id" *: *"\([^"]*\)".*/\1/p' "$manifest" | head -n 1)
[ -n "$id" ] || die "no id in $manifest"

# The node's state directory lives on the disk-backed DATA directory and is bound into the test host
# as /var/lib/tess, so that the VoriVev and cp -al both work on a real disk file system (the host's
# own root is an overlay on tmpfs) and the CAS is made once, as pull leaves it: copies of the
# packer's blobs with mode 0444.
node="$data/node"
if [ "$(cat "$node/.manifest" 2>/dev/null)" != "$(sha256sum <"$manifest")" ]; then
  rm -rf "$node"
  mkdir -p "$node/manifests"
  python3 - "$www/sha256" "$node/blobs" <<'PY'
import os, shutil, sys
source, cas = sys.argv[1], sys.argv[2]
for blob in os.listdir(source):
    d = os.path.join(cas, blob[:2], blob[2:4])
    os.makedirs(d, exist_ok=True)
    shutil.copyfile(os.path.join(source, blob), os.path.join(d, blob))
    os.chmod(os.path.join(d, blob), 0o444)
PY
  cp "$manifest" "$node/manifests/$id.json"
  sha256sum <"$manifest" >"$node/.manifest"
fi
# What an interrupted run left.
rm -rf "$node/instances" "$node/limit-root"

# The test host, booted with the program, the data and the node directory bound in; shut down when
# this script ends.
hostdir=$(mktemp -d /var/tmp/tessaline-start-host.XXXXXX)
mkfifo "$hostdir/keepalive"
"$test_host" launch "$hostdir" --bind-ro="$program" --bind-ro="$data" --bind="$node:/var/lib/tess" \
  <"$hostdir/keepalive" >"$hostdir/boot.log" 2>&1 &
exec 9>"$hostdir/keepalive"
cleanup() {
  exec 9>&-
  wait 2>/dev/null || true
  rm -rf --one-file-system "$hostdir"
}
trap cleanup EXIT
for _ in $(seq 600); do [ -s "$hostdir/leader.pid" ] && break; sleep 0.1; done
[ -s "$hostdir/leader.pid" ] || { cat "$hostdir/boot.log" >&2; die "the test host did not boot"; }
leader=$(cat "$hostdir/leader.pid")
in_host() { nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SYSTEMD_COLORS=0 "$@"; }
# `is-system-running --wait` returns at once while the host's systemd does not answer on its bus yet.
state=""
for _ in $(seq 600); do
  state=$(in_host systemctl is-system-running --wait 2>/dev/null) || true
  case "$state" in running | degraded) break ;; esac
  sleep 0.1
done
case "$state" in running | degraded) ;; *) die "the test host's systemd did not come up ($state)" ;; esac

# The node's configuration and trust inside the host.
in_host sh -ec "
  mkdir -p /etc/tess/keys
  cp '$data/signing.pub' /etc/tess/keys/bench.pub
  printf 'ledger_url: \"\"\n' >/etc/tess/config.yaml
  printf 'version: \"1.0\"\ntrust_roots:\n  local_keys:\n    - path: /etc/tess/keys/bench.pub\n      keyid: $fingerprint\n' >/etc/tess/trust-policy.yaml"

# Runs a command inside the host on a terminal, so that the program writes each line as it prints
# it, and prints every line of its output after the time of its arrival in microseconds; the first
# line is "<time> START", taken just before the command runs, the last "<time> END <status>".
cat >"$hostdir/stamp.py" <<'PY'
import os, pty, sys, time
def now():
    return int(time.time() * 1000000)
print(now(), "START", flush=True)
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
pending = b""
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    t = now()
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        print(t, line.decode(errors="replace").rstrip("\r"))
_, status = os.waitpid(pid, 0)
print(now(), "END", os.waitstatus_to_exitcode(status))
PY
stamped() {
  python3 "$hostdir/stamp.py" nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    "$@"
}
now_us() { echo $(($(date +%s%N) / 1000)); }
# The time of the first journal line that starts with $1 among the entries journalctl selects with
# the arguments after $2 (the journal's own receive time, in microseconds), looking no further back
# than the second of $since and waiting up to $2 tenths of a second for it; nothing when it never
# came.
journal_time() {
  local text=$1 tenths=$2 t=""
  shift 2
  for _ in $(seq "$tenths"); do
    t=$(in_host journalctl "$@" --since "@$((since / 1000000))" -o export --output-fields=MESSAGE \
      2>/dev/null | awk -v want="MESSAGE=$text" '/^__REALTIME_TIMESTAMP=/ { ts = substr($0, 22) }
        index($0, want) == 1 { print ts; exit }') || true
    [ -n "$t" ] && break
    sleep 0.1
  done
  echo "$t"
}
sec() { awk -v v="$1" 'BEGIN { printf "%.3f", v / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
line_time() {
  local t
  t=$(awk -v text="$2" 'index($0, text) == length($1) + 2 { print $1; exit }' <<<"$1")
  [ -n "$t" ] || die "no line \"$2\" in: $1"
  echo "$t"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# The argument list systemd made of a unit's ExecStart, one argument a line (from its D-Bus
# property, so that the unit's quoting is read by systemd itself).
exec_start_argv() {
  local path
  path=$(in_host busctl call org.freedesktop.systemd1 /org/freedesktop/systemd1 \
    org.freedesktop.systemd1.Manager GetUnit s "$1" | sed -n 's/^o "\(.*\)"$/\1/p')
  [ -n "$path" ] || die "systemd does not know $1"
  in_host busctl get-property --json=short org.freedesktop.systemd1 "$path" \
    org.freedesktop.systemd1.Service ExecStart |
    python3 -c 'import json, sys
for argument in json.load(sys.stdin)["data"][0][1]:
    print(argument)'
}

first="first line of the payload"
unit="tessaline-$id.service"
instance="/var/lib/tess/instances/$id"
limit_root="/var/lib/tess/limit-root"
echo "load average before the runs: $(load)"
declare -a totals limits reloaded
for run in $(seq "$runs"); do
  in_host journalctl --rotate >/dev/null 2>&1 || true
  in_host journalctl --vacuum-time=1s >/dev/null 2>&1 || true
  # Every run is a first start of a new unit, with the daemon-reload that needs: the reload marker
  # of the previous run's unit (same name, same text) would spare it.
  in_host rm -f "/run/tessaline/reload/$unit.hash"
  load_before=$(load)
  since=$(now_us)
  created=$(stamped "$program" create --skip-preflight "$id")
  [ "$(awk '$2 == "END" { print $3 }' <<<"$created")" = 0 ] || die "create failed: $created"
  started=$(stamped "$program" start "$id")
  [ "$(awk '$2 == "END" { print $3 }' <<<"$started")" = 0 ] || die "start failed: $started"
  t_line=$(journal_time "$first" 600 -u "$unit")
  [ -n "$t_line" ] || die "no payload line from $unit: $(in_host journalctl -u "$unit" -n 20 --no-pager)"
  t0=$(line_time "$created" START)
  t_sign=$(line_time "$created" "Verifying signature")
  t_build=$(line_time "$created" "Creating VoriVev...")
  t_built=$(line_time "$created" "VoriVev created")
  t_unit=$(line_time "$created" "Systemd unit created")
  t_created=$(line_time "$created" END)
  t_start=$(line_time "$started" START)
  t_reload=$(journal_time Reloading 20 _PID=1)
  t_job=$(journal_time "Starting $unit" 20 -u "$unit")
  [ -n "$t_job" ] || die "no start line from systemd for $unit"
  # The pause between the two commands (this script starting the second one) is left out.
  total=$((t_created - t0 + t_line - t_start))
  mapfile -t argv < <(exec_start_argv "$unit")
  [ "${argv[0]:-}" = /usr/bin/systemd-nspawn ] || die "unexpected ExecStart of $unit: ${argv[*]}"
  in_host "$program" stop "$id" >/dev/null 2>&1 || die "stop failed"

  # The limit: the same tree made with cp -al, and the same nspawn command line (only the directory
  # changed) as a transient unit with the same service settings, up to the payload's first line.
  limit_unit="tessaline-limit-$run.service"
  limit_argv=("${argv[@]//--directory=$instance/--directory=$limit_root}")
  [ "${limit_argv[*]}" != "${argv[*]}" ] || die "no --directory=$instance in ${argv[*]}"
  since=$(now_us)
  l0=$(now_us)
  in_host cp -al "$instance" "$limit_root"
  l_copied=$(now_us)
  in_host systemd-run --quiet --unit="$limit_unit" -p Type=notify -p NotifyAccess=all \
    -p KillMode=mixed -p Delegate=yes -p NoNewPrivileges=yes -p MountFlags=shared \
    -p TasksMax=512 "${limit_argv[@]}"
  l_line=$(journal_time "$first" 600 -u "$limit_unit")
  [ -n "$l_line" ] || die "no payload line from $limit_unit: $(in_host journalctl -u "$limit_unit" -n 20 --no-pager)"
  limit=$((l_line - l0))
  in_host systemctl stop "$limit_unit" >/dev/null 2>&1 || true
  in_host rm -rf "$limit_root"
  in_host "$program" destroy "$id" >/dev/null 2>&1 || die "destroy failed"

  totals+=("$total")
  limits+=("$limit")
  reload="-"
  reload_us=0
  if [ -n "$t_reload" ]; then
    reload_us=$((t_job - t_reload))
    reload=$(sec "$reload_us")
  fi
  reloaded+=("$((total - reload_us))")
  printf 'run %d (load %s): create+start %s s = start-up and manifest %s + signature %s + VoriVev %s + unit %s + end of create %s + start to the job %s (daemon-reload %s) + nspawn to the first line %s; limit %s s = cp -al %s + systemd-run to the first line %s; ratio %s\n' \
    "$run" "$load_before" "$(sec "$total")" "$(sec $((t_sign - t0)))" "$(sec $((t_build - t_sign)))" "$(sec $((t_built - t_build)))" \
    "$(sec $((t_unit - t_built)))" "$(sec $((t_created - t_unit)))" "$(sec $((t_job - t_start)))" \
    "$reload" "$(sec $((t_line - t_job)))" "$(sec "$limit")" "$(sec $((l_copied - l0)))" \
    "$(sec $((l_line - l_copied)))" "$(ratio "$total" "$limit")"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_total=$(median "${totals[@]}")
m_limit=$(median "${limits[@]}")
m_reloaded=$(median "${reloaded[@]}")
echo "load average after the runs: $(load); $files files; $runs runs"
echo "median create+start to the first line: $(sec "$m_total") s;" \
  "median limit (cp -al + systemd-run): $(sec "$m_limit") s"
echo "ratio: $(ratio "$m_total" "$m_limit")x the limit (goal: at most 1.3x);" \
  "without the daemon-reload: $(sec "$m_reloaded") s, $(ratio "$m_reloaded" "$m_limit")x"
