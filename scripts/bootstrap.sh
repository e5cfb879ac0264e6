#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent: installs only what is missing, and refreshes the package lists only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-format clang-tidy libclang-rt-14-dev
  libexpected-dev libfmt-dev libcli11-dev libyaml-cpp-dev nlohmann-json3-dev rapidjson-dev
  libssl-dev openssl libsodium-dev libcpp-httplib-dev libboost-dev
  libre2-dev libpugixml-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine jq gnupg busybox-static systemd-container nginx util-linux iproute2 curl time
  debootstrap python3-nacl file nftables
  openscap-scanner openscap-common libxml2-utils python3-html5lib chromium
  xvfb
  libjpeg62-turbo-dev tmux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "bootstrap: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
