#!/usr/bin/env bash
# The whole path on one machine, in one temporary directory: pack a small busybox image whose
# payload prints a line every second, sign it with a fresh Ed25519 key, serve it with nginx on
# 127.0.0.1, let tessaline pull it, verify it and report on its CAS; then boot the throw-away
# systemd test host (tests/support/test_host.sh; its root is built once and cached) and run the
# image there as a container, from create to destroy. Units are only ever written inside that
# host, never on this machine; nothing outside the temporary directory and the test host's cache
# is touched (set DEMO_KEEP=1 to keep the directory for a look afterwards). Needs root, for
# systemd-nspawn.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TESSALINE_DEMO_BUILD_DIR:-build/demo}
test_host=$root/tests/support/test_host.sh

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }
die() {
  echo "demo: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "running containers needs root (systemd-nspawn): sudo $0"

# Build what is missing.
need_bootstrap=0
for tool in cmake ninja nginx openssl curl file debootstrap systemd-nspawn nsenter unshare setsid; do
  command -v "$tool" >/dev/null || need_bootstrap=1
done
[ -x /bin/busybox ] || need_bootstrap=1
if [ "$need_bootstrap" = 1 ]; then
  step "Installing the missing packages"
  scripts/bootstrap.sh
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
step "Building tessaline (statically linked) and tessaline-pack ($build)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_STATIC=ON \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF >/dev/null
# The linker's warnings about glibc's name service in static programs are expected; the log is
# shown only when the build fails.
ninja -C "$build" tessaline tessaline-pack >"$build/demo-build.log" 2>&1 ||
  { tail -30 "$build/demo-build.log" >&2; die "the build failed"; }
tessaline=$root/$build/src/cli/tessaline
pack=$root/$build/tools/tessaline-pack
# The test host has its own libraries: the program must need none of them.
kind=$(file -b "$tessaline" | sed 's/ BuildID\[[^]]*\]=[0-9a-f]*,//')
echo "  $tessaline: $kind"
case $kind in
  *"statically linked"* | *"static-pie linked"*) ;;
  *) die "$tessaline is not statically linked" ;;
esac

demo=$(mktemp -d /tmp/tessaline-demo.XXXXXX)
nginx_pid=""
launcher_pid=""
keepalive=""
host_started=0
# Closing the launcher's standard input shuts the host down (it kills the host after 30 s); the
# launcher also sees it closed when this script dies, however it dies.
stop_host() {
  [ -n "$launcher_pid" ] || return 0
  local stopping=$SECONDS
  if [ -n "$keepalive" ]; then exec {keepalive}>&-; fi
  keepalive=""
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
  echo "  test host stopped in $((SECONDS - stopping)) s (it was up $((stopping - host_started)) s)"
}
cleanup() {
  stop_host
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${DEMO_KEEP:-0}" = 1 ]; then echo "kept $demo"; else rm -rf --one-file-system "$demo"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

step "Making a sample image tree from busybox-static"
rootfs=$demo/rootfs
# systemd-nspawn wants /usr and the usual mount points in the image, as in any root file system.
mkdir -p "$rootfs"/{bin,etc,tmp,root,usr,proc,sys,dev,run,var}
cp /bin/busybox "$rootfs/bin/busybox"
chmod 0755 "$rootfs/bin/busybox"
for applet in sh ls cat echo uname sleep; do ln -s busybox "$rootfs/bin/$applet"; done
echo demo > "$rootfs/etc/hostname"
printf 'root:x:0:0:root:/root:/bin/sh\n' > "$rootfs/etc/passwd"
chmod 0644 "$rootfs/etc/hostname" "$rootfs/etc/passwd"
ln "$rootfs/etc/hostname" "$rootfs/etc/hostname.bak"
find "$rootfs" | sed "s|^$rootfs|  |" | sort

step "Signing key (Ed25519, made now)"
mkdir -m 0700 "$demo/keys"
openssl genpkey -algorithm ed25519 -out "$demo/keys/signing.pem" 2>/dev/null
openssl pkey -in "$demo/keys/signing.pem" -pubout -out "$demo/keys/signing.pub"
cat "$demo/keys/signing.pub"

step "Packing and signing busybox:demo"
# A payload that keeps running and prints a numbered line every second; on a private network
# (the test host has no container bridge), never restarted, with a few limits.
payload='i=0; while :; do i=$((i + 1)); echo "tick $i"; sleep 1; done'
echo "  payload: /bin/sh -c '$payload'"
"$pack" --source "$rootfs" --name busybox --tag demo --out "$demo/srv" \
  --key "$demo/keys/signing.pem" --key-id demo-builder \
  --source-image "debian/busybox-static" \
  --entrypoint=/bin/sh --entrypoint=-c --entrypoint="$payload" \
  --private-network --restart-policy no --memory-max 64M --tasks-max 32

step "Serving $demo/srv with nginx on 127.0.0.1"
mkdir -p "$demo/nginx/logs"
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # Workers drop to nobody, who must be able to reach the files.
  user_line="user nobody nogroup;"
  chmod 0711 "$demo"
  chmod -R a+rX "$demo/srv"
fi
port=""
for attempt in $(seq 1 20); do
  candidate=$((20000 + RANDOM % 20000))
  cat > "$demo/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $demo/nginx/logs/access.log;
  client_body_temp_path $demo/nginx/client_body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$candidate;
    root $demo/srv;
  }
}
EOF
  "$nginx_bin" -e "$demo/nginx/logs/error.log" -p "$demo/nginx" -c "$demo/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    if curl -fs -o /dev/null "http://127.0.0.1:$candidate/v2/public/busybox-demo/latest.json"; then
      port=$candidate
      break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
if [ -z "$port" ]; then
  echo "demo: nginx did not start; its log:" >&2
  cat "$demo/nginx/logs/error.log" >&2 || true
  exit 1
fi
echo "  http://127.0.0.1:$port"

step "Node configuration and trust policy under $demo/node"
node=$demo/node
mkdir -p "$node"
cat > "$node/config.yaml" <<EOF
cas_directory: $node/blobs
manifest_store: $node/manifests
vorivev_directory: $node/instances
cache_directory: $node/cache
zarududo_root: $node/zarududo
manifest_url: http://127.0.0.1:$port
cdn_url: http://127.0.0.1:$port
# No ledger here: create runs no pre-flight checks and nothing is recorded.
ledger_url: ""
trust_policy_path: $node/trust-policy.yaml
logging:
  level: warn
  output_path: $node/tessaline.log
EOF
cat > "$node/trust-policy.yaml" <<EOF
version: "1.0"
trust_roots:
  local_keys:
    - path: $demo/keys/signing.pub
      keyid: demo-builder
      description: key made by the demo
EOF
chmod 0600 "$node/trust-policy.yaml"
sed 's/^/  /' "$node/config.yaml"

run() {
  printf '\n\033[1m$ tessaline %s\033[0m\n' "$*"
  "$tessaline" --config "$node/config.yaml" "$@"
}
run pull busybox:demo
run verify "$node/manifests/busybox-demo.json"
run trust list
run cas stats
echo
echo "Served $(wc -l < "$demo/nginx/logs/access.log") requests; the image's manifest and every blob were verified."

step "Booting the throw-away systemd test host"
# Built on first use (debootstrap, a few minutes) and cached; booted on a private overlay, so the
# cache never changes. The program is bound in as /usr/bin/tessaline, and this directory at its own
# path, so that the node's configuration, store and CAS are the same inside.
started=$SECONDS
host_root=$(bash "$test_host" build)
echo "  root: $host_root (ready after $((SECONDS - started)) s)"
host_dir=$demo/host
mkdir -p "$host_dir"
mkfifo "$host_dir/keepalive"
host_started=$SECONDS
# Its own session, so that ^C reaches only this script, which then shuts the host down in order.
setsid -w bash "$test_host" launch "$host_dir" --bind-ro="$tessaline:/usr/bin/tessaline" \
  --bind="$demo" <"$host_dir/keepalive" >"$host_dir/boot.log" 2>&1 &
launcher_pid=$!
exec {keepalive}>"$host_dir/keepalive"
boot_failed() {
  echo "demo: the test host did not boot: $*; end of its log:" >&2
  tail -30 "$host_dir/boot.log" >&2 || true
  exit 1
}
leader=""
while [ -z "$leader" ]; do
  kill -0 "$launcher_pid" 2>/dev/null || boot_failed "the launcher ended"
  [ $((SECONDS - host_started)) -lt 120 ] || boot_failed "no host process after 120 s"
  leader=$(cat "$host_dir/leader.pid" 2>/dev/null || true)
  [ -n "$leader" ] || sleep 0.05
done
# Runs a command inside every namespace of the host, with a plain environment; the keep-alive
# descriptor stays with this script.
in_host() {
  nsenter -t "$leader" -a env -i LANG=C.UTF-8 SYSTEMD_COLORS=0 SYSTEMD_PAGER=cat \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" {keepalive}>&-
}
# systemctl says nothing, or "offline", until the host's systemd has set up its socket.
state=""
until [ -n "$state" ] && [ "$state" != offline ]; do
  kill -0 "$leader" 2>/dev/null || boot_failed "the host's init ended"
  [ $((SECONDS - host_started)) -lt 120 ] || boot_failed "systemd did not answer in 120 s"
  state=$(in_host timeout 60 systemctl is-system-running --wait 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != offline ] || sleep 0.1
done
case $state in
  running | degraded) ;;
  *) boot_failed "systemd reports $state" ;;
esac
echo "  systemd in the host reports \"$state\" after $((SECONDS - host_started)) s"

step "Running busybox:demo as a container on the test host"
id=busybox-demo
unit=tessaline-$id.service
on_host() {
  printf '\n\033[1m[test host]$ tessaline %s\033[0m\n' "$*"
  local status=0
  in_host tessaline --config "$node/config.yaml" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "demo: tessaline $1 failed (exit status $status); the unit's journal in the host:" >&2
    in_host journalctl -u "$unit" -n 25 --no-pager >&2 || true
    exit "$status"
  fi
}
# The payload's lines in the host's journal.
ticks() { in_host journalctl -u "$unit" -o cat --no-pager 2>/dev/null | grep -c '^tick ' || true; }
on_host create "$id"
on_host start "$id"
waited=0
while [ "$(ticks)" -lt 5 ] && [ $waited -lt 150 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
on_host logs -n 5 "$id"
on_host list
on_host exec "$id" -- cat /etc/hostname
on_host freeze "$id"
before=$(ticks)
sleep 2
echo "  (frozen for 2 s: the payload printed $(($(ticks) - before)) lines; cgroup.freeze reads" \
  "$(in_host cat "/sys/fs/cgroup/system.slice/$unit/cgroup.freeze"))"
on_host thaw "$id"
before=$(ticks)
sleep 2
echo "  (thawed for 2 s: the payload printed $(($(ticks) - before)) lines)"
on_host stop "$id"
on_host destroy "$id"

step "Stopping the test host"
stop_host

step "Done"
echo "The signed image was pulled, verified and run as a container from create to destroy on the test host."
