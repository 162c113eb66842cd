#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, fixed time from its seed corpus
# (fuzz/corpus/<target>/); a finding fails the run and leaves its input in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$root/build-fuzz"
bash "$root/scripts/setup.sh" fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKVX_FUZZ=ON -DKVX_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
targets=(format_write_fuzz read_engine_fuzz)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  corpus="$(mktemp -d)"
  log="$build/findings/$target.log"
  cp "$root/fuzz/corpus/${target%_fuzz}/"* "$corpus/"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/findings/" -print_final_stats=1 >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a failure; its input is in $build/findings/"
    exit 1
  fi
  rm -rf "$corpus"
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"
done
