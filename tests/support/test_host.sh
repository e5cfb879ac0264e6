#!/usr/bin/env bash
# A real systemd to run container units on: a minimal Debian root with systemd, made once with
# debootstrap and cached outside the repository, booted under systemd-nspawn by the tests (see
# tests/support/test_host.hpp).
#
#   test_host.sh build   make the cached root unless it is there; prints its path
#   test_host.sh path    prints the cached root's path (fails when it is not built)
#   test_host.sh launch DIR [systemd-nspawn options...]
#                        boots the cached root (see launch below); the host runs until this
#                        command's standard input closes
#
# TESSALINE_TEST_HOST_CACHE names the cache directory (default /var/cache/tessaline-test-host).
# The root is built in a temporary directory beside its final name and renamed into place only
# when complete, so an interrupted build is never taken for a good cache; builds are serialised
# with a lock, so concurrent test binaries build it once.
set -euo pipefail

cache=${TESSALINE_TEST_HOST_CACHE:-/var/cache/tessaline-test-host}
suite=bookworm
# Bump when the way the root is made changes: an older cache is then ignored and rebuilt.
layout=1
# What the root is made with beyond minbase. The cached root's name carries a digest of the list,
# so a changed list builds a new root instead of booting an old one that lacks a package.
include=systemd,systemd-sysv,dbus,systemd-container,busybox-static,iproute2,nftables
root="$cache/root-$suite-$layout-$(printf '%s' "$include" | sha256sum | cut -c1-12)"

die() {
  echo "test host: $*" >&2
  exit 1
}

# The Debian mirror the machine's own apt sources name (deb822 or one-line form).
mirror() {
  local uri=""
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# Settings that make the root boot quickly and quietly in a container without a terminal.
customise() {
  local dir=$1
  echo tessaline-test-host >"$dir/etc/hostname"
  # A fixed identity, so that no first-boot set-up runs (or asks anything) at each boot.
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$dir/etc/machine-id"
  echo >>"$dir/etc/machine-id"
  local unit
  for unit in console-getty.service container-getty@.service getty@.service systemd-firstboot.service \
    apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
    systemd-networkd-wait-online.service; do
    ln -sf /dev/null "$dir/etc/systemd/system/$unit"
  done
  rm -f "$dir"/var/cache/apt/archives/*.deb
}

build() {
  [ -f "$root/.complete" ] && { echo "$root"; return 0; }
  [ "$(id -u)" -eq 0 ] || die "building the test host needs root"
  command -v debootstrap >/dev/null || die "debootstrap is not installed (scripts/bootstrap.sh installs it)"
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
  # Someone else may have finished it while this waited for the lock.
  [ -f "$root/.complete" ] && { echo "$root"; return 0; }
  # Global, for the exit trap.
  work=$(mktemp -d "$cache/build.XXXXXX")
  trap 'rm -rf --one-file-system "$work"' EXIT
  local started=$SECONDS
  echo "test host: building $suite root from $(mirror) (a few minutes, once)" >&2
  debootstrap --variant=minbase \
    --include="$include" \
    "$suite" "$work/root" "$(mirror)" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; die "debootstrap failed"; }
  customise "$work/root"
  touch "$work/root/.complete"
  rm -rf --one-file-system "$root"
  mv "$work/root" "$root"
  echo "test host: built $root in $((SECONDS - started)) s" >&2
  echo "$root"
}

# Boots the cached root under systemd-nspawn on a private overlay in DIR/overlay, in a mount
# namespace of its own (gone with the last process in it, so nothing stays mounted outside and
# the cache is never changed). Writes DIR/nspawn.pid, then DIR/leader.pid (the host's PID 1 as
# this machine sees it) once the host's init runs, then waits on its standard input: when that
# closes (the caller is done, or died), the host is shut down, and killed if it does not stop in
# 30 s. systemd-nspawn's and the host console's output go to this command's standard output.
# Extra arguments go to systemd-nspawn before --boot (--bind-ro=PATH and the like).
launch() {
  local dir=${1:-}
  [ -n "$dir" ] && [ -d "$dir" ] || die "usage: $0 launch DIR [systemd-nspawn options...] (DIR must exist)"
  shift
  [ "$(id -u)" -eq 0 ] || die "booting the test host needs root"
  [ -f "$root/.complete" ] || die "no test host root at $root (run: $0 build)"
  mkdir -p "$dir/overlay"
  exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" launch-in-namespace \
    "$root" "$dir" "$@"
}

# Running and not yet a zombie (the shell reaps its background job only when it waits for it).
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

launch_in_namespace() {
  local lower=$1 dir=$2
  shift 2
  mount -t tmpfs -o mode=0755 tmpfs "$dir/overlay"
  mkdir "$dir/overlay/upper" "$dir/overlay/work" "$dir/overlay/merged"
  mount -t overlay overlay \
    -o "lowerdir=$lower,upperdir=$dir/overlay/upper,workdir=$dir/overlay/work" "$dir/overlay/merged"
  # systemd-nspawn's system call filter binds every process of the host, so the Landlock calls are
  # allowed by name: the containers it runs must be able to use Landlock.
  SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --register=no --keep-unit --capability=all \
    --system-call-filter="landlock_create_ruleset landlock_add_rule landlock_restrict_self" \
    --machine=tessaline-test-host -D "$dir/overlay/merged" "$@" --boot </dev/null &
  local nspawn=$!
  echo "$nspawn" >"$dir/nspawn.pid"
  # The host's PID 1 is the child of systemd-nspawn that lives in a PID namespace of its own; the
  # first child to appear may be nspawn's short-lived intermediate process instead.
  local own leader="" child ns
  own=$(readlink "/proc/$nspawn/ns/pid")
  while [ -z "$leader" ] && alive "$nspawn"; do
    for child in $(cat "/proc/$nspawn/task/$nspawn/children" 2>/dev/null); do
      ns=$(readlink "/proc/$child/ns/pid" 2>/dev/null) || continue
      if [ -n "$ns" ] && [ "$ns" != "$own" ] && alive "$child"; then
        leader=$child
        break
      fi
    done
    [ -n "$leader" ] || sleep 0.05
  done
  if [ -z "$leader" ]; then
    wait "$nspawn" || true
    die "systemd-nspawn ended before booting"
  fi
  echo "$leader" >"$dir/leader.pid"
  read -r _ || true
  kill -TERM "$nspawn" 2>/dev/null || true
  local tries=0
  while alive "$nspawn" && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  # Killing the host's PID 1 ends every process of the host.
  kill -KILL "$leader" "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
}

case "${1:-}" in
  build) build ;;
  launch)
    shift
    launch "$@"
    ;;
  launch-in-namespace)
    shift
    set -eu
    launch_in_namespace "$@"
    ;;
  path)
    [ -f "$root/.complete" ] || die "no test host root at $root (run: $0 build)"
    echo "$root"
    ;;
  *) die "usage: $0 build|path|launch DIR [systemd-nspawn options...]" ;;
esac
