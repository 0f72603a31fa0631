#!/usr/bin/env bash
# The main job, end to end: builds the vekudfs tool, builds the sample tree
# examples/sample into a virtual DVD (out/sample/udfs.bin + udfs.map) on a medium
# fitted to its contents, exports it as a flat image (out/sample.iso) and checks
# and lists the image with 7-Zip's UDF reader.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=()
# On a fresh clone only the tool's dependencies may be there (scripts/install-deps.sh
# without --tests): configure without the tests. A build folder made before keeps its
# settings.
[ -f "$build/CMakeCache.txt" ] || flags=(-DVEKUDFS_BUILD_TESTS=OFF)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vekudfs_tool
tool="$build/tools/vekudfs/vekudfs"

echo "== vekudfs build examples/sample -o out/sample --media fit --listing out/sample-listing.txt"
"$tool" build examples/sample -o out/sample --media fit --listing out/sample-listing.txt
echo "== vekudfs export out/sample out/sample.iso --force"
"$tool" export out/sample out/sample.iso --force

echo "== 7zz l -tUdf out/sample.iso"
# A disc fitted to its contents ends right after them, so 7-Zip finds its closing
# anchor where it looks for it: any complaint it makes is a real one.
status=0
listing=$(7zz l -tUdf out/sample.iso 2>&1) || status=$?
if [ "$status" -ne 0 ] || printf '%s\n' "$listing" | grep -q '^\(ERRORS\|WARNINGS\):'; then
  printf '%s\n' "$listing" >&2
  echo "demo: 7-Zip could not read out/sample.iso cleanly (status $status)" >&2
  exit 1
fi
printf '%s\n' "$listing" | sed -n '/^   Date/,$p'
if ! printf '%s\n' "$listing" | grep -q 'VIDEO_TS/VTS_01_1.VOB'; then
  echo "demo: the image lacks VIDEO_TS/VTS_01_1.VOB" >&2
  exit 1
fi
echo "demo: out/sample.iso holds the sample disc; open it with any UDF reader or burn it to a DVD."
