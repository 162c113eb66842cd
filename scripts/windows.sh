#!/usr/bin/env bash
# The Windows build: cross-compiles the driver's libraries and test programs with
# mingw-w64 and runs the tests under Wine in a fresh prefix of their own.
#   scripts/windows.sh [BUILD_DIR] [extra cmake arguments...]    (default build-windows/)
# Installs what it needs (Debian packages: mingw-w64, mingw-w64-tools, wine64,
# and RE2's source package with what generates its Unicode tables).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${1:-$src/build-windows}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)

bash scripts/setup.sh windows

# RE2 for the target, from Debian's source package (its generated tables are
# left out of that package and made here, from Debian's Unicode data).
re2_root=$build/deps/re2
if [ ! -f "$re2_root/lib/libre2.a" ]; then
  work=$build/deps/re2-src
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source --download-only re2 >/dev/null 2>&1 || { echo "windows: cannot download RE2's source package" >&2; exit 1; })
  tar -C "$work" -xf "$work"/re2_*.orig.tar.*
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 're2-*' | head -1)
  sed -i 's|^_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' "$tree/re2/unicode.py"
  (cd "$tree" && perl re2/make_perl_groups.pl > re2/perl_groups.cc &&
     python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc &&
     python3 re2/make_unicode_groups.py > re2/unicode_groups.cc)
  cmake -S "$tree" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$re2_root" >/dev/null
  cmake --build "$work/build" -j "$(nproc)" >/dev/null
  cmake --install "$work/build" >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DKVX_RE2_ROOT="$re2_root" "${launcher[@]}" "$@"
cmake --build "$build" -j "$(nproc)"

# A fresh Wine prefix without a display; its first start takes a while.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
# One Wine server and Wine's own services for the whole run, started here
# (once wineboot's have ended) with their output away from ctest's, which
# would otherwise wait for them: else the short Wine processes of the run
# (regsvr32, the client: com/Windows.cmake) each start them anew.
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null
# Wine itself fails now and then (a program it cannot start, a test program
# ended without a word); the tests that failed run once more, after the whole
# run, and are named, so that such a failure shows in the log without failing
# the step. One that fails again fails it.
if ! (cd "$build" && ctest --output-on-failure -j3); then
  failed=$(tr '\n' ' ' <"$build/Testing/Temporary/LastTestsFailed.log")
  echo "windows: running the failed tests once more: $failed"
  (cd "$build" && ctest --output-on-failure --rerun-failed)
  echo "windows: the failed tests passed on their second run: $failed"
fi
wineserver -k || true
