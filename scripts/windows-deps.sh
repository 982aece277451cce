#!/usr/bin/env bash
# Builds Expat and GoogleTest for i686 Windows from Debian's own sources into a prefix under the
# build tree (default build/windows-deps/prefix). Skips what is built already. Needs the mingw-w64
# compilers; fetches Expat's source package (adding a deb-src entry for bookworm if none exists).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
deps="${1:-$root/build/windows-deps}"
prefix="$deps/prefix"
toolchain="$root/cmake/toolchain-i686-w64-mingw32.cmake"
expat_version="2.5.0-1+deb12u2"   # bookworm's own; the security archive's .dsc is not always there
jobs="${YXPROP_JOBS:-8}"
mkdir -p "$deps"

cross_cmake() {  # source dir, build dir, extra args...
  local src="$1" bld="$2"; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$bld.configure.log" 2>&1 \
    || { cat "$bld.configure.log"; return 1; }
  cmake --build "$bld" -j"$jobs" >"$bld.build.log" 2>&1 || { tail -50 "$bld.build.log"; return 1; }
  cmake --install "$bld" >/dev/null
}

if [ ! -f "$prefix/lib/libexpat.a" ]; then
  if ! compgen -G "$deps/expat-2.5.0/expat/CMakeLists.txt" >/dev/null; then
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/yxprop-deb-src.sources >/dev/null
      "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
    fi
    (cd "$deps" && apt-get source -q "expat=$expat_version" >"$deps/expat-source.log" 2>&1) \
      || { cat "$deps/expat-source.log"; exit 1; }
  fi
  mkdir -p "$deps/expat-build"
  # Debian's patches test `XML_DTD == 1`; the upstream configure header defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$deps/expat-2.5.0/expat/expat_config.h.cmake"
  cross_cmake "$deps/expat-2.5.0/expat" "$deps/expat-build" -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_DTD=ON
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  [ -d /usr/src/googletest ] || { echo "googletest sources missing (apt-get install googletest)"; exit 1; }
  mkdir -p "$deps/googletest-build"
  cross_cmake /usr/src/googletest "$deps/googletest-build" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF
fi
echo "Windows dependencies in $prefix"
