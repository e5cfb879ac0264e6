#!/usr/bin/env bash
# The whole pull path on one machine, in one temporary directory: pack a small busybox image,
# sign it with a fresh Ed25519 key, serve it with nginx on 127.0.0.1, and let tessaline pull it,
# verify it and report on its CAS. Nothing outside the temporary directory is touched (set
# DEMO_KEEP=1 to keep it for a look afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TESSALINE_DEMO_BUILD_DIR:-build/demo}

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }

# Build what is missing.
need_bootstrap=0
for tool in cmake ninja nginx openssl; do
  command -v "$tool" >/dev/null || need_bootstrap=1
done
[ -x /bin/busybox ] || need_bootstrap=1
if [ "$need_bootstrap" = 1 ]; then
  step "Installing the missing packages"
  scripts/bootstrap.sh
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
step "Building tessaline and tessaline-pack ($build)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_TESTS=OFF \
  -DTESSALINE_BENCH=OFF >/dev/null
ninja -C "$build" tessaline tessaline-pack | tail -1
tessaline=$root/$build/src/cli/tessaline
pack=$root/$build/tools/tessaline-pack

demo=$(mktemp -d /tmp/tessaline-demo.XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${DEMO_KEEP:-0}" = 1 ]; then echo "kept $demo"; else rm -rf "$demo"; fi
}
trap cleanup EXIT

step "Making a sample image tree from busybox-static"
rootfs=$demo/rootfs
mkdir -p "$rootfs"/{bin,etc,tmp,root}
cp /bin/busybox "$rootfs/bin/busybox"
chmod 0755 "$rootfs/bin/busybox"
for applet in sh ls cat echo uname; do ln -s busybox "$rootfs/bin/$applet"; done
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
"$pack" --source "$rootfs" --name busybox --tag demo --out "$demo/srv" \
  --key "$demo/keys/signing.pem" --key-id demo-builder \
  --source-image "debian/busybox-static" --entrypoint /bin/sh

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

step "Done"
echo "Served $(wc -l < "$demo/nginx/logs/access.log") requests; the image's manifest and every blob were verified."
