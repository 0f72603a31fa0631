#!/usr/bin/env bash
# Installs what building and testing VekUdfs needs on Debian (run as root).
set -euo pipefail
packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libfuse3-dev fuse3
  udfclient 7zip libudfread-dev libdvdread-dev udftools
  clang libclang-rt-14-dev
  genisoimage hyperfine time
  ffmpeg dvdauthor libdvdnav-dev
  rsync
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "dependencies installed"
