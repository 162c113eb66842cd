#!/usr/bin/env bash
# Installs what the build needs, only when it is missing (Debian packages).
set -euo pipefail
need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v xmllint >/dev/null || need+=(libxml2-utils)
# clang and its libFuzzer runtime build the fuzz targets (scripts/fuzz.sh).
command -v clang++ >/dev/null || need+=(clang)
for pkg in libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev libre2-dev libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "setup: installing ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
