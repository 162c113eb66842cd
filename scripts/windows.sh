#!/usr/bin/env bash
# The Windows build: cross-compiles the driver's libraries and test programs with
# mingw-w64 and runs the tests under Wine in a fresh prefix of their own.
#   scripts/windows.sh [BUILD_DIR] [extra cmake arguments...]        (default build-windows/)
# With --32 first, the 32-bit build instead: only the driver's DLLs, the C and
# C++ client programs and the checks of what the DLLs hold, which it runs; the
# 32-bit programs are built, not run (this machine cannot run 32-bit code).
#   scripts/windows.sh --32 [BUILD_DIR] [extra cmake arguments...]   (default build-windows32/)
# Installs what it needs (Debian packages: mingw-w64, mingw-w64-tools, wine64,
# and RE2's source package with what generates its Unicode tables).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
processor=x86_64
default_build=$src/build-windows
if [ "${1:-}" = --32 ]; then
  processor=i686
  default_build=$src/build-windows32
  shift
fi
toolchain=$src/cmake/mingw-w64-$processor.cmake
build=${1:-$default_build}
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
  cmake -S "$tree" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$re2_root" >/dev/null
  cmake --build "$work/build" -j "$(nproc)" >/dev/null
  cmake --install "$work/build" >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKVX_RE2_ROOT="$re2_root" "${launcher[@]}" "$@"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# run_tests ARGS...: ctest in the build folder with one Wine server and Wine's
# own services for the whole run, started here (once wineboot's have ended)
# with their output away from ctest's, which would otherwise wait for them:
# else the short Wine processes of the run (regsvr32, the client:
# com/Windows.cmake) each start them anew. Wine itself fails now and then (a
# program it cannot start, a test program ended without a word); the tests
# that failed run once more, after the whole run, and are named, so that such
# a failure shows in the log without failing the step. One that fails again
# fails it.
run_tests() {
  wineserver -w
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  if ! (cd "$build" && ctest --output-on-failure "$@"); then
    failed=$(tr '\n' ' ' <"$build/Testing/Temporary/LastTestsFailed.log")
    echo "windows: running the failed tests once more: $failed"
    (cd "$build" && ctest --output-on-failure --rerun-failed)
    echo "windows: the failed tests passed on their second run: $failed"
  fi
  wineserver -k || true
}

if [ "$processor" = i686 ]; then
  # The 32-bit product and its checks (the ctests labelled windows_product),
  # which read the DLLs and run only 64-bit programs under Wine, in the prefix
  # the build made for its own programs.
  cmake --build "$build" -j "$(nproc)" --target windows_product
  export WINEPREFIX=$build/wineprefix-build
  run_tests -L windows_product
  exit 0
fi
cmake --build "$build" -j "$(nproc)"

# A fresh Wine prefix for the tests; its first start takes a while.
export WINEPREFIX=$build/wineprefix
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
run_tests -j3
