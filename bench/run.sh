#!/usr/bin/env bash
# Benchmarks of vekudfs build, trace and export, side by side with genisoimage.
#
#   bench/run.sh [--build-dir DIR] [--vekudfs PATH] [--work DIR] [--runs N] [--tiny]
#                [--only main|dvd|growth|scale|trace_bench]... [--check]
#
#   --build-dir DIR  the CMake build folder (default: build, beside bench/); the tool is
#                    DIR/tools/vekudfs/vekudfs, the trace micro-benchmark DIR/bench/trace_bench
#   --vekudfs PATH   measure this vekudfs instead
#   --work DIR       make the trees and outputs here and keep them (trees are reused by the
#                    next run); default: a temporary folder, removed at the end
#   --runs N         counted runs per command (default 5, with one warm-up round before)
#   --tiny           a few hundred files and a tiny DVD-Video tree, one run each: checks that
#                    the script works (CTest bench_tiny), its figures mean nothing
#   --only PART      run only some parts: main (100k files), dvd (DVD-Video tree, export and
#                    mount reads: bench/mount_read.sh, whose cold rows drop the caches as root),
#                    growth (10k, 100k, 300k files), scale (100k, 1M and 2M files, and
#                    the 1M tree built from a layout file), trace_bench
#   --check          exit with status 1 when a target is missed
#
# Disk space: the full run needs about 15 GB free in the work folder. The DVD-Video tree
# alone is 4.3 GB of real bytes (genisoimage and the export copy them, so a sparse tree
# would measure holes), and its image is written twice more, one copy at a time; the trees
# of small files take about 2 GB, and 20 GB more for the 1M and 2M trees of the scale part
# (made once in a kept --work folder: about ten minutes). The full run takes several minutes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=$here/../build
tool=""
pass=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --build-dir) build_dir=$2; shift 2 ;;
        --vekudfs) tool=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) pass+=("$1"); shift ;;
    esac
done
[[ -n $tool ]] || tool=$build_dir/tools/vekudfs/vekudfs
if [[ ! -x $tool ]]; then
    echo "run.sh: no vekudfs at $tool; build the project first (cmake --build $build_dir) or pass --vekudfs" >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "run.sh: python3 is needed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "run.sh: GNU time (/usr/bin/time, Debian package time) is needed" >&2; exit 2; }
command -v genisoimage >/dev/null || echo "run.sh: genisoimage not found; its comparisons are left out" >&2
exec python3 "$here/bench.py" --vekudfs "$tool" --build-dir "$build_dir" "${pass[@]}"
