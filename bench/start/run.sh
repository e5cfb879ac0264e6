#!/usr/bin/env bash
# Times how long a container takes to start on a real systemd (the booted test host of
# tests/support/test_host.sh): `tessaline create` + `tessaline start` of a signed image of 50,000
# files, from the moment create is run to the payload's first line in the unit's journal, against
# the limit of the design measured in the same run: `cp -al` of the same tree plus `systemd-run`
# of the same systemd-nspawn command line, up to its first line. Prints every run, the medians,
# the ratio (goal: at most 1.3x the limit) and where the time goes.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>
set -euo pipefail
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

# The test host, booted with the program and the data bound in; shut down when this script ends.
hostdir=$(mktemp -d /var/tmp/tessaline-start-host.XXXXXX)
mkfifo "$hostdir/keepalive"
"$test_host" launch "$hostdir" --bind-ro="$program" --bind-ro="$data" <"$hostdir/keepalive" \
  >"$hostdir/boot.log" 2>&1 &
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
in_host systemctl is-system-running --wait >/dev/null || true

# The image's blobs in the CAS layout (hard links to the packer's output), copied into the host.
rm -rf "$data/cas"
python3 - "$www/sha256" "$data/cas" <<'PY'
import os, sys
source, cas = sys.argv[1], sys.argv[2]
for blob in os.listdir(source):
    d = os.path.join(cas, blob[:2], blob[2:4])
    os.makedirs(d, exist_ok=True)
    os.link(os.path.join(source, blob), os.path.join(d, blob))
PY
chmod -R a-w "$data/cas"
# The node inside the host: configuration, trust, and the image stored as pull leaves it.
in_host sh -ec "
  mkdir -p /etc/tess/keys /var/lib/tess/manifests
  cp '$data/signing.pub' /etc/tess/keys/bench.pub
  printf 'ledger_url: \"\"\n' >/etc/tess/config.yaml
  printf 'version: \"1.0\"\ntrust_roots:\n  local_keys:\n    - path: /etc/tess/keys/bench.pub\n      keyid: $fingerprint\n' >/etc/tess/trust-policy.yaml
  cp '$manifest' /var/lib/tess/manifests/$id.json
  rm -rf /var/lib/tess/blobs
  cp -a '$data/cas' /var/lib/tess/blobs"

now_us() { echo $(($(date +%s%N) / 1000)); }
# Runs a command inside the host and prints each line of its standard output after the time, in
# microseconds, at which it arrived.
stamped() { in_host "$@" | while IFS= read -r line; do echo "$(now_us) $line"; done; }
# The time of the first journal line of unit $1 that starts with $2, waiting up to $3 tenths of a
# second for it (the journal's own receive time, in microseconds), looking no further back than
# the second of $since; nothing when it never came.
journal_time() {
  local unit=$1 text=$2 t=""
  for _ in $(seq "${3:-600}"); do
    t=$(in_host journalctl -u "$unit" --since "@$((since / 1000000))" -o export --output-fields=MESSAGE 2>/dev/null |
      awk -v want="MESSAGE=$text" '/^__REALTIME_TIMESTAMP=/ { ts = substr($0, 22) }
        index($0, want) == 1 { print ts; exit }')
    [ -n "$t" ] && break
    sleep 0.1
  done
  echo "$t"
}
# systemd's own report of its last reload, in microseconds.
last_reload() {
  in_host journalctl _PID=1 -o cat | sed -n 's/^Reloading finished in \([0-9]*\) ms.*/\1/p' |
    tail -n 1 | awk '{ print $1 * 1000 }'
}
sec() { awk -v v="$1" 'BEGIN { printf "%.3f", v / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
line_time() { awk -v text="$2" 'index($0, text) { print $1; exit }' <<<"$1"; }

first="first line of the payload"
unit="tessaline-$id.service"
declare -a totals limits
for run in $(seq "$runs"); do
  in_host sh -c "sync; echo 3 >/proc/sys/vm/drop_caches" 2>/dev/null || true
  in_host journalctl --rotate >/dev/null 2>&1 || true
  in_host journalctl --vacuum-time=1s >/dev/null 2>&1 || true
  t0=$(now_us)
  since=$t0
  created=$(stamped "$program" create --skip-preflight "$id")
  t_created=$(now_us)
  started=$(stamped "$program" start "$id")
  t_line=$(journal_time "$unit" "$first")
  [ -n "$t_line" ] || die "no payload line from $unit: $(in_host journalctl -u "$unit" -n 20 --no-pager)"
  total=$((t_line - t0))
  signature=$(($(line_time "$created" "Creating VoriVev...") - t0))
  vorivev=$(($(line_time "$created" "VoriVev created") - $(line_time "$created" "Creating VoriVev...")))
  unit_write=$((t_created - $(line_time "$created" "VoriVev created")))
  reload=$(last_reload)
  t_job=$(journal_time "$unit" "Starting $unit" 20)
  [ -n "$t_job" ] || t_job=$t_created
  nspawn=$((t_line - t_job))
  exec_start=$(in_host sed -n 's/^ExecStart=//p' "/etc/systemd/system/$unit")
  instance="/var/lib/tess/instances/$id"
  in_host "$program" stop "$id" >/dev/null 2>&1 || true

  # The limit: the same tree made with cp -al, and the same nspawn command line under
  # systemd-run, up to the payload's first line.
  limit_root="/var/lib/tess/limit-root"
  limit_unit="tessaline-limit-$run.service"
  in_host rm -rf "$limit_root"
  in_host sh -c "sync; echo 3 >/proc/sys/vm/drop_caches" 2>/dev/null || true
  l0=$(now_us)
  since=$l0
  in_host cp -al "$instance" "$limit_root"
  l_copied=$(now_us)
  limit_command=${exec_start//$instance/$limit_root}
  limit_command=${limit_command//--machine=tessaline-$id/--machine=tessaline-limit-$run}
  in_host systemd-run --quiet --unit="$limit_unit" -p Type=notify -p NotifyAccess=all \
    -p KillMode=mixed -p Delegate=yes /bin/sh -c "exec $limit_command"
  l_line=$(journal_time "$limit_unit" "$first")
  [ -n "$l_line" ] || die "no payload line from $limit_unit: $(in_host journalctl -u "$limit_unit" -n 20 --no-pager)"
  limit=$((l_line - l0))
  in_host systemctl stop "$limit_unit" >/dev/null 2>&1 || true
  in_host rm -rf "$limit_root"
  in_host "$program" destroy "$id" >/dev/null 2>&1 || die "destroy failed"

  totals+=("$total")
  limits+=("$limit")
  printf 'run %d: create+start %s s (signature %s, VoriVev %s, unit %s; start %s, of which daemon-reload %s and nspawn to the first line %s); limit %s s (cp -al %s, systemd-run to the first line %s); ratio %s\n' \
    "$run" "$(sec "$total")" "$(sec "$signature")" "$(sec "$vorivev")" "$(sec "$unit_write")" \
    "$(sec $((t_line - t_created)))" "$(sec "${reload:-0}")" "$(sec "$nspawn")" "$(sec "$limit")" \
    "$(sec $((l_copied - l0)))" "$(sec $((l_line - l_copied)))" "$(ratio "$total" "$limit")"
  [ -n "$started" ] || die "start printed nothing"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_total=$(median "${totals[@]}")
m_limit=$(median "${limits[@]}")
echo "load average $(cut -d' ' -f1 /proc/loadavg); $files files; $runs runs"
echo "median create+start to the first line: $(sec "$m_total") s;" \
  "median limit (cp -al + systemd-run): $(sec "$m_limit") s"
echo "ratio: $(ratio "$m_total" "$m_limit")x the limit (goal: at most 1.3x)"
