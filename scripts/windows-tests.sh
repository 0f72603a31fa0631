#!/usr/bin/env bash
# Cross-builds the library as vekudfs.dll and the tool as vekudfs.exe
# (MinGW-w64) into build-windows and runs their tests under wine64, with libudfread and
# libdvdread built static for verify. Installs nothing: scripts/install-deps.sh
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

# libudfread and libdvdread for vekudfs.exe's verify: the original tarballs of
# their Debian source packages, fetched once into the build folder by apt-get
# source from the Debian archive this machine's apt uses (its deb entries read
# as deb-src, with package lists of their own in the build folder). The build
# checks each tarball's SHA-256 before it unpacks it (cmake/WindowsReaders.cmake).
readers="$dir/readers/sources"
# By name: a Debian revision of the same release brings the same original tarball.
reader_packages=(libudfread libdvdread)
reader_tarballs=(libudfread_1.1.2.orig.tar.gz libdvdread_6.1.3.orig.tar.bz2)
fetch_readers() {
  local apt="$dir/readers/apt" have=1 tarball
  for tarball in "${reader_tarballs[@]}"; do
    [ -f "$readers/$tarball" ] || have=0
  done
  [ "$have" = 0 ] || return 0
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$readers"
  : >"$apt/empty.list"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$file" >"$apt/parts/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^deb\(\s\)/deb-src\1/p' "$file" >"$apt/parts/$(basename "$file")"
  done
  local options=(-q -o Dir::Etc::SourceList="$apt/empty.list" -o Dir::Etc::SourceParts="$apt/parts"
                 -o Dir::State::Lists="$apt/lists")
  # An archive without sources only warns; apt-get source says what it lacks.
  apt-get "${options[@]}" update >"$apt/update.log" 2>&1 || true
  if ! (cd "$readers" && apt-get "${options[@]}" source --download-only "${reader_packages[@]}") \
      >"$apt/source.log" 2>&1; then
    echo "windows-tests: apt-get source ${reader_packages[*]} failed:" >&2
    cat "$apt/update.log" "$apt/source.log" >&2
    exit 1
  fi
  for tarball in "${reader_tarballs[@]}"; do
    if [ ! -f "$readers/$tarball" ]; then
      echo "windows-tests: apt-get source brought no $tarball (another release?):" >&2
      ls "$readers" >&2
      exit 1
    fi
  done
}
fetch_readers

# With the Linux build (scripts/run-tests.sh), whose tool and readers check the
# discs that a Windows program makes through the installed DLL and that
# vekudfs.exe makes.
linux=()
[ -x build/tools/vekudfs/vekudfs ] && linux=(-DVEKUDFS_LINUX_BUILD="$PWD/build")
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEKUDFS_READER_SOURCES="$readers" "${linux[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
