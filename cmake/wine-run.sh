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
exec "$wine" "$@"
