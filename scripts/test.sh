#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), builds Postern and
# runs every test. With --sanitize: the same under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
if [ "${1:-}" = "--sanitize" ]; then preset=sanitize; fi

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
