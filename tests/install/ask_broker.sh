#!/bin/sh
# ask_broker.sh BINDIR PAYLOAD: runs BINDIR/postern-broker beside BINDIR/postern-client
# in an empty environment whose home is a fresh folder, and prints the response.
# Nothing of the caller's environment (POSTERN_DLL_PATH, XDG_*) reaches the
# broker, so it finds its provider by its own location alone.
set -eu
bin=$1 payload=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
exec 3>&1
env -i PATH=/usr/bin:/bin HOME="$home" POSTERN_PIPE_DIR="$home/pipes" bin="$bin" payload="$payload" sh -c '
  # The broker serves only the process named by --proc=: this shell, which then
  # becomes the client.
  "$bin/postern-broker" --ipc=installed --proc=$$ &
  i=0
  while [ ! -S "$POSTERN_PIPE_DIR/installed" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  exec "$bin/postern-client" --ipc=installed "$payload"'
