#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), builds Postern and
# runs every test. With --sanitize: the same under AddressSanitizer and
# UndefinedBehaviorSanitizer. With --tsan: the tests of threads, pipes,
# channels and the broker under ThreadSanitizer (the preset builds only those).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
case "${1:-}" in
  --sanitize) preset=sanitize ;;
  --tsan) preset=tsan ;;
esac

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
