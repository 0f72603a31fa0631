#!/usr/bin/env bash
# Runs a program of the Windows cross build under wine64, with the MinGW-w64
# run-time DLLs (libstdc++, libgcc, winpthread) on Wine's search path.
# WINEPREFIX and a persistent wineserver come from the caller
# (scripts/windows-tests.sh); without them Wine uses its default prefix.
set -euo pipefail
triplet=x86_64-w64-mingw32
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
# Wine reads the host's root as drive Z:.
path=""
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  folder=$(realpath "$(dirname "$("$triplet-g++-posix" -print-file-name="$dll")")")
  path+="Z:${folder//\//\\};"
done
export WINEPATH="${path}${WINEPATH:-}"
export WINEDEBUG="${WINEDEBUG:--all}"

# A test program (GoogleTest's options) prints its first line before its
# first case runs. Now and then Wine fails to start a program at all: it
# exits within a few milliseconds, having printed nothing. Such a start is
# tried again, up to twice, with Wine's own errors shown; a program that ran
# and failed keeps its status. Other programs run once, as they are.
gtest=0
for arg in "$@"; do
  case "$arg" in --gtest_*) gtest=1 ;; esac
done
[ "$gtest" = 1 ] || exec "$wine" "$@"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for attempt in 1 2 3; do
  status=0
  "$wine" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ "$status" = 0 ] || [ -s "$scratch/out" ] || [ -s "$scratch/err" ] || [ "$attempt" = 3 ]; then
    cat "$scratch/out"
    cat "$scratch/err" >&2
    exit "$status"
  fi
  echo "wine-run: $1 exited with status $status before printing anything (attempt $attempt); starting it again" >&2
  export WINEDEBUG=err+all
done
