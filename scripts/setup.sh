#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need, from Debian's
# packages. Idempotent; Debian 12. It installs packages, so it runs as root:
# started as another user it runs itself again through sudo.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo bash "$0" "$@"; fi
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi

apt-get update -qq

host_pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcjson-dev libpng-dev
  libopencv-dev libopencv-contrib-dev libeigen3-dev
  clang llvm libclang-rt-14-dev
  g++-aarch64-linux-gnu qemu-user-static
  binutils-aarch64-linux-gnu
)
arm64_pkgs=(
  libcjson-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)

apt-get install -y -qq --no-install-recommends "${host_pkgs[@]}" "${arm64_pkgs[@]}"

echo "setup: done"
