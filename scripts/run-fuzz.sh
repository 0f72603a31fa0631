#!/usr/bin/env bash
# Builds the layout file's fuzz target with clang (libFuzzer, AddressSanitizer)
# in its own folder and runs it for a bounded time:
#     scripts/run-fuzz.sh [SECONDS]        (default 60)
# New inputs go to a scratch corpus, not into the seeds in the repository. A
# crash, leak or hang fails the script and leaves the input that caused it in
# the build folder's fuzz-artifacts/. VEKUDFS_FUZZ_BUILD names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${VEKUDFS_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -DVEKUDFS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target layout_json_fuzz -j "$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/fuzz-artifacts"
"$dir/tests/fuzz/layout_json_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict=tests/fuzz/layout_json.dict -artifact_prefix="$dir/fuzz-artifacts/" \
  "$scratch" tests/fuzz/corpus/layout_json
echo "layout file fuzzing: ${seconds} s, no faults"
