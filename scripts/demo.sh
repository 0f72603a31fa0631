#!/usr/bin/env bash
# The main job, end to end: builds the vekudfs tool, builds the sample tree
# examples/sample into a virtual DVD (out/sample/udfs.bin + udfs.map), exports
# it as a flat image (out/sample.iso) and lists the image with 7-Zip's UDF reader.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vekudfs_tool
tool="$build/tools/vekudfs/vekudfs"

mkdir -p out/sample
echo "== vekudfs build examples/sample -o out/sample --listing out/sample-listing.txt"
"$tool" build examples/sample -o out/sample --listing out/sample-listing.txt
echo "== vekudfs export out/sample out/sample.iso --force"
"$tool" export out/sample out/sample.iso --force

echo "== 7zz l -tUdf out/sample.iso"
status=0
listing=$(7zz l -tUdf out/sample.iso 2>&1) || status=$?
printf '%s\n' "$listing" | sed -n '/^   Date/,$p'
# 7-Zip looks for the closing anchor only near the last file; on a DVD image
# the anchor sits at the disc's last sector, far beyond, and 7-Zip says so
# with exactly these two lines (and status 2) while reading everything.
complaints=$(printf '%s\n' "$listing" | awk '/^(ERRORS|WARNINGS):$/ {grab = 1; next} /=/ {grab = 0} grab')
known=$'Headers Error\nThere are data after the end of archive'
if [ "$status" -ne 0 ] && [ "$complaints" != "$known" ]; then
  printf '%s\n' "$listing" >&2
  echo "demo: 7-Zip could not read out/sample.iso (status $status)" >&2
  exit 1
fi
if ! printf '%s\n' "$listing" | grep -q 'VIDEO_TS/VTS_01_1.VOB'; then
  echo "demo: the image lacks VIDEO_TS/VTS_01_1.VOB" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "(7-Zip ended with status 2, \"Headers Error\" and \"There are data after the end of archive\":"
  echo " its known false alarm for a disc whose last anchor lies far past the data.)"
fi
echo "demo: out/sample.iso holds the sample disc; open it with any UDF reader or burn it to a DVD."
