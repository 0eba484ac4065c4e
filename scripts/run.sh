#!/usr/bin/env bash
# Installs what is missing, builds Postern and runs the broker beside a client:
# a shell starts postern-broker for its own pid, then becomes postern-client,
# which sends each PAYLOAD as a request and prints each response. The broker
# ends when its client does.
#   bash scripts/run.sh 'AutoCompleteFileName?displayName=Mail'
# A viewer starts the broker itself: build/bin/postern-broker --ipc=NAME --proc=PID
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target postern-broker postern-client postern-policy >/dev/null

[ $# -gt 0 ] || set -- 'AutoCompleteFileName?displayName=Mail'
# The pipe directory the platform layer uses when nothing else is set.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then default_dir="$XDG_RUNTIME_DIR/postern"; else default_dir="/tmp/postern-$(id -u)"; fi
export POSTERN_PIPE_DIR="${POSTERN_PIPE_DIR:-$default_dir}"
export bin="$PWD/build/bin" name="demo-$$"
exec sh -c '
  "$bin/postern-broker" --ipc="$name" --proc=$$ &
  i=0
  while [ ! -S "$POSTERN_PIPE_DIR/$name" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  exec "$bin/postern-client" --ipc="$name" "$@"' sh "$@"
