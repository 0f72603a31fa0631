#!/usr/bin/env bash
# Installs on Debian (as root, or with sudo) what building and running the vekudfs
# tool needs; with --tests, also what the tests and the benchmarks need: GoogleTest,
# clang for the fuzzer, the independent UDF readers the images are checked with,
# and the programs that make DVD-Video test discs.
#
#   scripts/install-deps.sh            # then: scripts/demo.sh
#   scripts/install-deps.sh --tests    # then: scripts/run-tests.sh
set -euo pipefail
tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake pkg-config
  libcli11-dev nlohmann-json3-dev libfuse3-dev fuse3
  # the demo lists its image with 7-Zip's UDF reader
  7zip
)
if ((tests)); then
  packages+=(
    python3 libgtest-dev libgmock-dev libbenchmark-dev
    udfclient libudfread-dev libdvdread-dev udftools
    clang libclang-rt-14-dev
    genisoimage hyperfine time
    ffmpeg dvdauthor libdvdnav-dev
    # the oracle of --exclude's patterns
    rsync
    # CPack's dependency scan of the Debian packages (scripts/package-test.sh)
    file dpkg-dev
    # the Windows build of the library, and Wine to run its tests
    g++-mingw-w64-x86-64-posix wine64
  )
fi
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
if ((tests)); then
  echo "dependencies installed: the tool's, and the tests'"
else
  echo "dependencies installed: the tool's (add --tests for the tests')"
fi
