#!/usr/bin/env bash
# Checks that two builds of vekudfs write the same bytes for a tree.
#
#   bench/same_output.sh OLD_VEKUDFS NEW_VEKUDFS TREE [BUILD OPTIONS...]
#
# Builds TREE with each tool into the same output folder, with the clock fixed
# (time() answers 2023-11-14 22:13:20 UTC through a small LD_PRELOAD library
# compiled here with cc), and compares udfs.bin, udfs.map, the trace and the
# listing byte for byte; only the modification time of udfs.bin itself, which
# udfs.map records on its "image-file" line, is masked. The tools must link the
# library dynamically (the clock is read there). Exit status 0 when all are
# identical.
set -euo pipefail

if [[ $# -lt 3 || $1 == -h || $1 == --help ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
fi
# shellcheck disable=SC2034  # old and new are read through ${!side}
old=$1 new=$2 tree=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/same_output.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/fixed_clock.c" <<'EOF'
#include <time.h>
time_t time(time_t* out) {
    if (out)
        *out = 1700000000;
    return 1700000000;
}
EOF
cc -shared -fPIC -O2 -o "$work/fixed_clock.so" "$work/fixed_clock.c"

mkdir "$work/out"
for side in old new; do
    tool=${!side}
    rm -f "$work/out/udfs.bin" "$work/out/udfs.map"
    LD_PRELOAD=$work/fixed_clock.so "$tool" build "$tree" -o "$work/out" --trace "$work/trace" \
        --listing "$work/listing" "$@" >/dev/null
    mv "$work/out/udfs.bin" "$work/$side.udfs.bin"
    sed 's/^\(image-file [0-9]*\) [0-9]*$/\1 MTIME/' "$work/out/udfs.map" >"$work/$side.udfs.map"
    mv "$work/trace" "$work/$side.trace"
    mv "$work/listing" "$work/$side.listing"
done
status=0
for file in udfs.bin udfs.map trace listing; do
    if cmp -s "$work/old.$file" "$work/new.$file"; then
        echo "same:    $file ($(stat -c %s "$work/new.$file") bytes)"
    else
        echo "DIFFERS: $file: $(cmp "$work/old.$file" "$work/new.$file" 2>&1 | head -1)"
        status=1
    fi
done
exit $status
