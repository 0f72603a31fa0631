#!/usr/bin/env bash
# Sequential reads of a mounted disc image against reading its source files.
#
#   bench/mount_read.sh [--warm-only] OUTDIR [RUNS]
#
# OUTDIR is the folder a disc was built into (udfs.bin, udfs.map). The disc is
# mounted on a temporary folder with `vekudfs mount` (the tool is $VEKUDFS, or
# vekudfs from PATH) and unmounted at the end, whatever happens. Each figure is
# the median of RUNS reads (default 3), its range in brackets:
#
#   sources        cat of every source file of the disc to /dev/null, sources
#                  in the page cache (read once before)
#   first          dd bs=1M of the image on a fresh mount, sources warm: every
#                  page goes through the server into the page cache
#   re-read        the same dd once more: pages still in the page cache come
#                  from there, pages the kernel gave back meanwhile from the
#                  server again
#   direct         dd bs=1M iflag=direct: every read goes to the server
#   sources, cold  cat after `echo 3 > /proc/sys/vm/drop_caches`
#   cold           dd bs=1M on a fresh mount after dropping the caches: the
#                  server reads the sources from the disk
#
# The cold rows need root (to drop the caches, every file system's: other
# programs slow down meanwhile) and are left out otherwise or with --warm-only.
# Throughput is bytes per second of each side's own bytes: the image also
# holds the zeros between and around the files, the sources only the files.
# The ratios are image / sources (cold against cold), with their targets.
# Not run by CTest.
set -euo pipefail

warm_only=0
if [[ ${1:-} == --warm-only ]]; then
    warm_only=1
    shift
fi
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
# A fresh mount has nothing of the image in the page cache.
remount() {
    unmount
    "$tool" mount "$outdir" "$mountpoint" >/dev/null
}
image=$mountpoint/disc.iso

now() { date +%s.%N; }
# Bytes per second (MB/s) of one run of a command that reads $1 bytes.
rate_of() {
    local bytes=$1 start end
    shift
    start=$(now)
    "$@"
    end=$(now)
    echo "$bytes / ($end - $start) / 1000000" | bc -l
}
read_sources() { cat -- "${sources[@]}" >/dev/null; }
read_image() { dd if="$image" of=/dev/null bs=1M status=none "$@"; }
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}
# The median and the range of the figures given, as "MEDIAN LOW HIGH".
summary() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'; }

cold=0
if ((!warm_only)) && [[ $(id -u) -eq 0 && -w /proc/sys/vm/drop_caches ]]; then
    cold=1
fi

remount
image_bytes=$(stat -c %s "$image")
read_sources
warm=() first=() again=() direct=() cold_sources=() cold_first=()
for ((run = 0; run < runs; run++)); do
    warm+=("$(rate_of "$source_bytes" read_sources)")
    remount
    first+=("$(rate_of "$image_bytes" read_image)")
    again+=("$(rate_of "$image_bytes" read_image)")
    direct+=("$(rate_of "$image_bytes" read_image iflag=direct)")
done
if ((cold)); then
    for ((run = 0; run < runs; run++)); do
        drop_caches
        cold_sources+=("$(rate_of "$source_bytes" read_sources)")
        remount
        drop_caches
        cold_first+=("$(rate_of "$image_bytes" read_image)")
    done
    read_sources  # leave the sources as warm as they were found
fi

printf 'disc:           %s (%d source files, %.2f GB of sources, %.2f GB image), %d runs each\n' \
    "$outdir" "${#sources[@]}" "$(echo "$source_bytes / 10^9" | bc -l)" "$(echo "$image_bytes / 10^9" | bc -l)" "$runs"
# line LABEL WHAT REFERENCE_MEDIAN TARGET RATES...
line() {
    local label=$1 what=$2 reference=$3 target=$4
    shift 4
    read -r median low high <<<"$(summary "$@")"
    if [[ -z $reference ]]; then
        printf '%-15s %-17s %6.0f MB/s (%.0f-%.0f)\n' "$label" "$what" "$median" "$low" "$high"
    else
        printf '%-15s %-17s %6.0f MB/s (%.0f-%.0f)   ratio %.2f (%.2f-%.2f) (target: at least %s)\n' \
            "$label" "$what" "$median" "$low" "$high" "$(echo "$median / $reference" | bc -l)" \
            "$(echo "$low / $reference" | bc -l)" "$(echo "$high / $reference" | bc -l)" "$target"
    fi
}
warm_median=$(summary "${warm[@]}" | cut -d' ' -f1)
line "sources:" "cat" "" "" "${warm[@]}"
line "first:" "dd bs=1M" "$warm_median" 0.80 "${first[@]}"
line "re-read:" "dd bs=1M" "$warm_median" 0.90 "${again[@]}"
line "direct:" "dd iflag=direct" "$warm_median" 0.70 "${direct[@]}"
if ((cold)); then
    cold_median=$(summary "${cold_sources[@]}" | cut -d' ' -f1)
    line "sources, cold:" "cat" "" "" "${cold_sources[@]}"
    line "cold:" "dd bs=1M" "$cold_median" 0.90 "${cold_first[@]}"
else
    echo "cold:           left out: $( ((warm_only)) && echo "--warm-only" || echo "dropping the caches needs root")"
fi
