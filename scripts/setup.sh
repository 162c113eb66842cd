#!/usr/bin/env bash
# Installs what the build needs, only when it is missing (Debian packages).
#   scripts/setup.sh [fuzz|windows|format]
#     fuzz: also clang and its libFuzzer runtime, for scripts/fuzz.sh;
#     windows: also mingw-w64, widl, Wine and what builds RE2 from its Debian source package, for
#     scripts/windows.sh;
#     format: only clang-format, for scripts/format.sh.
set -euo pipefail
need=()
src_list=""
if [ "${1:-}" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(mingw-w64)
  command -v x86_64-w64-mingw32-widl >/dev/null || need+=(mingw-w64-tools)
  command -v wine >/dev/null || need+=(wine64)
  command -v perl >/dev/null || need+=(perl)
  for pkg in unicode-data python3-six googletest dpkg-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
  done
  # RE2 is built for Windows from Debian's source package: source lines are needed.
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    src_list=/etc/apt/sources.list.d/korvanix-src.sources
  fi
fi
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null || need+=(clang)
  dpkg-query -W -f='${Status}' libclang-rt-dev 2>/dev/null | grep -q 'install ok installed' || need+=(libclang-rt-dev)
fi
if [ "${1:-}" = format ]; then
  command -v clang-format >/dev/null || need+=(clang-format)
else
  command -v g++ >/dev/null || need+=(g++)
  command -v cmake >/dev/null || need+=(cmake)
  command -v make >/dev/null || need+=(make)
  command -v xmllint >/dev/null || need+=(libxml2-utils)
  for pkg in libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev libre2-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
  done
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ -n "$src_list" ]; then
  echo "setup: adding source lines for Debian's packages"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "${src_list%.sources}.list" >/dev/null
  fi
fi
if ((${#need[@]})) || [ -n "$src_list" ]; then
  $SUDO apt-get update -qq
fi
if ((${#need[@]})); then
  echo "setup: installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
