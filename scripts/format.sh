#!/usr/bin/env bash
# The C and C++ sources of the tree as .clang-format describes them (clang-format 14, Debian's
# clang-format package, which scripts/setup.sh installs when it is missing).
#   scripts/format.sh check   lists the files whose formatting differs; fails when there is one
#   scripts/format.sh apply   rewrites those files
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
case "${1:-}" in
check | apply) ;;
*)
  echo "usage: scripts/format.sh check|apply" >&2
  exit 2
  ;;
esac
command -v clang-format >/dev/null || bash scripts/setup.sh format
# Written by docs/make_reference.cpp, whose output the test docs_current compares with them byte for
# byte: they keep the generator's layout.
generated=(com/KorvanixLib.h ivic/Korvanix.h)
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' | grep -vxF -f <(printf '%s\n' "${generated[@]}"))
# A configuration clang-format cannot read fails here, not as a difference in every file.
clang-format --dump-config >/dev/null
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -I {} sh -c 'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' sh {} |
  sort)
if [ "$1" = apply ]; then
  if ((${#differ[@]})); then
    printf '%s\0' "${differ[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format -i
    printf 'format: rewrote %s\n' "${differ[@]}"
  fi
  exit 0
fi
if ((${#differ[@]})); then
  printf 'format: not as .clang-format describes it: %s\n' "${differ[@]}"
  echo "format: ${#differ[@]} of ${#files[@]} files differ ($(clang-format --version)); scripts/format.sh apply rewrites them"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format describes them"
