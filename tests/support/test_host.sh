#!/usr/bin/env bash
# A real systemd to run container units on: a minimal Debian root with systemd, made once with
# debootstrap and cached outside the repository, booted under systemd-nspawn by the tests (see
# tests/support/test_host.hpp).
#
#   test_host.sh build   make the cached root unless it is there; prints its path
#   test_host.sh path    prints the cached root's path (fails when it is not built)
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
root="$cache/root-$suite-$layout"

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
    --include=systemd,systemd-sysv,dbus,systemd-container,busybox-static \
    "$suite" "$work/root" "$(mirror)" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; die "debootstrap failed"; }
  customise "$work/root"
  touch "$work/root/.complete"
  rm -rf --one-file-system "$root"
  mv "$work/root" "$root"
  echo "test host: built $root in $((SECONDS - started)) s" >&2
  echo "$root"
}

case "${1:-}" in
  build) build ;;
  path)
    [ -f "$root/.complete" ] || die "no test host root at $root (run: $0 build)"
    echo "$root"
    ;;
  *) die "usage: $0 build|path" ;;
esac
