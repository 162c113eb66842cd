#!/usr/bin/env bash
# Sets up, builds and runs the example client on the example card set.
#
# The example registers the driver library and, when no configuration store
# is registered yet, the example store ivicfg/example-store.xml, in a registry
# of its own (build/example-registry.txt unless KORVANIX_REGISTRY says
# otherwise). Both stay registered, so that afterwards programs of your own
# open the store's logical names (KorvanixCards, KorvanixBox, KorvanixSim)
# with the same two variables set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
export KORVANIX_CARDS="${KORVANIX_CARDS:-$root/vcrd/example-cards.txt}"
export KORVANIX_REGISTRY="${KORVANIX_REGISTRY:-$build/example-registry.txt}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvanix_example kvx_ivicfg_store kvx_ivic
status=0
"$build/examples/korvanix_example" "$@" || status=$?
case "${1:-}" in -h|--help) exit "$status" ;; esac
cat <<TEXT

The driver and the configuration store stay registered in $KORVANIX_REGISTRY.
Programs of your own open the store's logical names with
    export KORVANIX_REGISTRY=$KORVANIX_REGISTRY
    export KORVANIX_CARDS=$KORVANIX_CARDS
($build/ivicfg/ivicfg-store show lists them; README, "Logical names").
TEXT
exit "$status"
