#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a -DKVX_FUZZ=ON build makes only them) and runs them side by
# side, each for a short, fixed time from its seed corpus (fuzz/corpus/<target>/); a finding fails the
# run and leaves its input in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$root/build-fuzz"
bash "$root/scripts/setup.sh" fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKVX_FUZZ=ON -DKVX_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
targets=(format_write_fuzz read_engine_fuzz)
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/findings"
declare -A runs
for target in "${targets[@]}"; do
  corpus="$(mktemp -d)"
  cp "$root/fuzz/corpus/${target%_fuzz}/"* "$corpus/"
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/findings/" -print_final_stats=1 >"$build/findings/$target.log" 2>&1 &
  runs[$target]="$! $corpus"
done
failed=0
for target in "${targets[@]}"; do
  read -r pid corpus <<<"${runs[$target]}"
  log="$build/findings/$target.log"
  if ! wait "$pid"; then
    tail -n 60 "$log"
    echo "fuzz: $target found a failure; its input is in $build/findings/"
    failed=1
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"
  fi
  rm -rf "$corpus"
done
exit "$failed"
