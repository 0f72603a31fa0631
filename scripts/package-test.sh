#!/usr/bin/env bash
# Builds the Debian packages (libvekudfs0, libvekudfs-dev, vekudfs) with CPack,
# installs them with dpkg, and checks them as a user would: a program built
# against the installed package with pkg-config and with CMake's find_package,
# and 'vekudfs build' and 'export' of the sample tree. The packages are purged
# again at the end, also when a check fails, so the machine is left as it was.
# Needs root (or sudo) for dpkg, and the tool's run-time libraries installed
# (scripts/install-deps.sh --tests).
#
#   scripts/package-test.sh     # packages in build-package/, kept with the build
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build="build-package"
packages=(libvekudfs0 libvekudfs-dev vekudfs)
jobs=${JOBS:-$(nproc)}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

fail() {
  echo "package-test: $*" >&2
  exit 1
}

# Whether dpkg knows the package in any state but not installed (unpacked, half
# configured, its configuration files left).
present() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [[ $status != *not-installed ]]
}

# Installed already (by hand, or by a run that could not clean up): purging
# them afterwards would not leave the machine as it was.
for p in "${packages[@]}"; do
  if present "$p"; then
    fail "the package $p is installed already; remove it first (dpkg --purge $p)"
  fi
done
for file in /usr/bin/vekudfs /usr/include/vekudfs; do
  [ ! -e "$file" ] || fail "$file is there already, from no package of this test"
done

dpkg_state() { dpkg-query -W -f='${binary:Package} ${Version} ${Status}\n' | sort; }
before=$(dpkg_state)
work=$(mktemp -d "${TMPDIR:-/tmp}/vekudfs-package-test.XXXXXX")
installed=0
cleanup() {
  status=$?
  if ((installed)); then
    echo "== dpkg --purge ${packages[*]}"
    $SUDO dpkg --purge "${packages[@]}" >/dev/null || status=1
    for p in "${packages[@]}"; do
      if present "$p"; then
        echo "package-test: $p is still installed" >&2
        status=1
      fi
    done
    if [ "$(dpkg_state)" != "$before" ]; then
      echo "package-test: the installed packages differ from before:" >&2
      diff <(printf '%s\n' "$before") <(dpkg_state) >&2 || true
      status=1
    fi
    for file in /usr/bin/vekudfs /usr/include/vekudfs; do
      if [ -e "$file" ]; then
        echo "package-test: $file is still there" >&2
        status=1
      fi
    done
  fi
  rm -rf "$work"
  if ((status)); then
    echo "package-test: FAILED" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== build the packages in $build"
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEKUDFS_BUILD_TESTS=OFF -DVEKUDFS_BUILD_BENCH=OFF -DVEKUDFS_WERROR="${VEKUDFS_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build/${p}"_*.deb 2>/dev/null) || fail "cpack made no package $p"
  debs+=("$deb")
  dpkg-deb -f "$deb" Package Version Depends | sed 's/^/    /'
done

echo "== dpkg -i ${debs[*]##*/}"
installed=1
$SUDO dpkg -i "${debs[@]}" >/dev/null

for file in /usr/bin/vekudfs /usr/share/man/man1/vekudfs.1 /usr/share/bash-completion/completions/vekudfs \
    /usr/include/vekudfs/build_disc_image.h /usr/include/vekudfs/disc.h /usr/share/doc/vekudfs/copyright /usr/share/doc/libvekudfs0/copyright \
    /usr/share/doc/libvekudfs-dev/copyright; do
  [ -e "$file" ] || fail "not installed: $file"
done
libdir=$(pkg-config --variable=libdir vekudfs) || fail "pkg-config does not know vekudfs"
for file in "$libdir"/libvekudfs.so.0 "$libdir"/libvekerrorq.so.0 "$libdir"/libvekdisc.so.0 \
    "$libdir"/cmake/VekUdfs/VekUdfsConfig.cmake; do
  [ -e "$file" ] || fail "not installed: $file"
done
# The packaged programs and libraries are found by the loader, not by a run path.
for file in /usr/bin/vekudfs "$libdir"/libvekudfs.so.0 "$libdir"/libvekerrorq.so.0 "$libdir"/libvekdisc.so.0; do
  if readelf -d "$file" | grep -q 'RPATH\|RUNPATH'; then
    fail "$file has a run path: $(readelf -d "$file" | grep 'RPATH\|RUNPATH')"
  fi
done

echo "== a program built with pkg-config: c++ -std=c++17 \$(pkg-config --cflags --libs vekudfs)"
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 $(pkg-config --cflags vekudfs) tests/tools/consumer/main.cpp -o "$work/consumer-pkg-config" \
  $(pkg-config --libs vekudfs)
"$work/consumer-pkg-config" "$work/run-pkg-config"

echo "== a program built with find_package(VekUdfs)"
cmake -S tests/tools/consumer -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$work/run-cmake"

echo "== examples/make_image built with find_package(VekUdfs) and with pkg-config, run on examples/sample"
cmake -S examples -B "$work/example" >/dev/null
cmake --build "$work/example" >/dev/null
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 $(pkg-config --cflags vekudfs) examples/make_image.cpp -o "$work/make_image-pkg-config" \
  $(pkg-config --libs vekudfs)
for program in "$work/example/make_image" "$work/make_image-pkg-config"; do
  "$program" "$source_dir/examples/sample" "$work/example.iso"
  vekudfs export "$work/example.iso.parts" "$work/example-tool.iso" --quiet --force
  cmp "$work/example.iso" "$work/example-tool.iso" || fail "$program's image differs from 'vekudfs export' of its build"
done

echo "== vekudfs build examples/sample, export, verify"
vekudfs --version
vekudfs build "$source_dir/examples/sample" -o "$work/sample" --media fit --quiet
vekudfs export "$work/sample" "$work/sample.iso"
if command -v 7zz >/dev/null; then
  listing=$(7zz l -tUdf "$work/sample.iso" 2>&1) || fail "7-Zip cannot read the image: $listing"
  printf '%s\n' "$listing" | grep -q 'VIDEO_TS/VTS_01_1.VOB' || fail "the image lacks VIDEO_TS/VTS_01_1.VOB"
fi
vekudfs verify "$work/sample"
echo "package-test: the packages install, build programs against them and make the sample disc"
