#!/usr/bin/env bash
# Sets up, builds and runs the example client on the example card set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
export KORVANIX_CARDS="${KORVANIX_CARDS:-$root/vcrd/example-cards.txt}"
# The example registers the driver library in a registry of its own.
export KORVANIX_REGISTRY="${KORVANIX_REGISTRY:-$build/example-registry.txt}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvanix_example
"$build/examples/korvanix_example" "$@"
