#!/usr/bin/env bash
# Builds VekUdfs and runs every test. With --sanitize, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer in a separate folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
# scripts/demo.sh may have configured the folder without the tests.
flags=(-DVEKUDFS_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags+=(-DVEKUDFS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc)
# VEKUDFS_WERROR=ON (as .ci/run sets it) makes every compiler warning an error.
cmake -S . -B "$dir" -DVEKUDFS_WERROR="${VEKUDFS_WERROR:-OFF}" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
