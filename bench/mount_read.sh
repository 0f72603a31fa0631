#!/usr/bin/env bash
# Sequential read of a mounted disc image against reading its source files.
#
#   bench/mount_read.sh OUTDIR [RUNS]
#
# OUTDIR is the folder a disc was built into (udfs.bin, udfs.map). The disc is
# mounted on a temporary folder with `vekudfs mount` (the tool is $VEKUDFS, or
# vekudfs from PATH) and unmounted at the end, whatever happens. The sources
# are read once first, so every figure below reads them from a warm cache; each
# is the best of RUNS reads (default 3):
#
#   sources        cat of every source file of the disc to /dev/null
#   image, cached  dd bs=1M of the mounted image to /dev/null, read once before:
#                  its pages come from the page cache and the server is not asked
#   image, first   the same on a fresh mount: every page goes through the server
#                  and into the page cache (the kernel's read-ahead, 1 MiB requests)
#   image, served  dd bs=1M iflag=direct: every read goes to the server and
#                  nothing is cached
#
# Throughput is bytes per second of each side's own bytes: the image also
# holds the zeros between and around the files, the sources only the files.
# The ratio is image / sources; the target is at least 0.7. Not run by CTest.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || $1 == -h || $1 == --help ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
fi
outdir=$1
runs=${2:-3}
tool=${VEKUDFS:-vekudfs}
map=$outdir/udfs.map
[[ -r $map ]] || { echo "mount_read.sh: no registration $map" >&2; exit 1; }

# The source files of the disc, from the registration's "group" and "file" lines.
# Names escape the bytes 0x00-0x20, '%' and 0x7F as %XX; a backslash is itself.
decode() {
    local text=${1//\\/\\\\}
    printf -v "$2" '%b' "${text//%/\\x}"
}
sources=()
source_bytes=0
while read -r keyword name _ _ _ size _; do
    case $keyword in
        group) decode "$name" group ;;
        file)
            decode "$name" leaf
            sources+=("$group/$leaf")
            source_bytes=$((source_bytes + size))
            ;;
    esac
done <"$map"
[[ ${#sources[@]} -gt 0 ]] || { echo "mount_read.sh: the disc has no source files" >&2; exit 1; }

mountpoint=$(mktemp -d "${TMPDIR:-/tmp}/mount_read.XXXXXX")
unmount() { "$tool" unmount "$mountpoint" >/dev/null 2>&1 || fusermount3 -u "$mountpoint" >/dev/null 2>&1 || true; }
cleanup() {
    unmount
    rmdir "$mountpoint" 2>/dev/null || true
}
trap cleanup EXIT
mount_disc() { "$tool" mount "$outdir" "$mountpoint" >/dev/null; }
image=$mountpoint/disc.iso

now() { date +%s.%N; }
# Seconds of the best of $runs runs of a command.
best_of() {
    local best="" start end took
    for ((run = 0; run < runs; run++)); do
        start=$(now)
        "$@"
        end=$(now)
        took=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then
            best=$took
        fi
    done
    echo "$best"
}
read_sources() { cat -- "${sources[@]}" >/dev/null; }
read_image() { dd if="$image" of=/dev/null bs=1M status=none "$@"; }
# A fresh mount has nothing of the image in the page cache.
first_read() {
    unmount
    mount_disc
    read_image
}

read_sources
sources_s=$(best_of read_sources)
mount_disc
image_bytes=$(stat -c %s "$image")
first_s=$(best_of first_read)
cached_s=$(best_of read_image)
served_s=$(best_of read_image iflag=direct)

rate() { echo "$1 / $2 / 1000000" | bc -l; }
line() {
    local rate_
    rate_=$(rate "$image_bytes" "$2")
    printf '%-15s dd bs=1M %8.0f MB/s   ratio %.2f%s\n' "$1" "$rate_" "$(echo "$rate_ / $sources_rate" | bc -l)" "$3"
}
sources_rate=$(rate "$source_bytes" "$sources_s")
printf 'disc:           %s (%d source files, %.2f GB of sources, %.2f GB image)\n' \
    "$outdir" "${#sources[@]}" "$(echo "$source_bytes / 10^9" | bc -l)" "$(echo "$image_bytes / 10^9" | bc -l)"
printf 'sources:        cat      %8.0f MB/s\n' "$sources_rate"
line "image, cached:" "$cached_s" " (target: at least 0.70)"
line "image, first:" "$first_s" ""
line "image, served:" "$served_s" " (iflag=direct)"
