#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset fuzz) and runs each for
# SECONDS (default 10) on a copy of its corpus in build/fuzz/corpus/, so that
# new inputs do not land in the tree. A crash ends the script with its status.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

bash scripts/install-deps.sh clang
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_query_string fuzz_encoded_string
for target in query_string encoded_string; do
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/
  log="build/fuzz/$target.log"
  echo "fuzz_$target: ${seconds}s"
  if ! build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" "$work" >"$log" 2>&1; then
    tail -n 60 "$log"
    exit 1
  fi
  tail -n 1 "$log"
done
