#!/usr/bin/env bash
# Cross-builds the library as vekudfs.dll and the tool as vekudfs.exe
# (MinGW-w64) into build-windows and runs their tests under wine64. Installs nothing: scripts/install-deps.sh
# brings the compilers and Wine. Run after scripts/run-tests.sh, it also
# checks a disc made through the installed DLL against the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$PWD/build-windows"
jobs=4

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver"; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-tests: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

# A prefix of the build's own, and one Wine server for the whole run, so that
# each test program starts without a server of its own and CTest sees its
# output at once. Only this server is stopped at the end.
export WINEPREFIX="$dir/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The prefix is made once, before the build runs test programs in parallel.
# Wine's own services (services.exe, winedevice.exe) start with the first
# program a server runs and live as long as the server: started here, with
# their output to /dev/null, so that no test program's output pipe is held
# open by them (CTest and the build's test discovery would wait for it).
"$wine" wineboot --init </dev/null >/dev/null 2>&1

# With the Linux build (scripts/run-tests.sh), whose tool and readers check the
# discs that a Windows program makes through the installed DLL and that
# vekudfs.exe makes.
linux=()
[ -x build/tools/vekudfs/vekudfs ] && linux=(-DVEKUDFS_LINUX_BUILD="$PWD/build")
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${linux[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
