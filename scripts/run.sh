#!/usr/bin/env bash
# Installs what is missing, builds Postern and runs the broker beside a client.
#   bash scripts/run.sh              the demo: a mail with an attachment, sent
#                                    through postern-broker and its MAPI provider
#                                    into the embedded profile's Maildir
#   bash scripts/run.sh PAYLOAD...   sends each PAYLOAD as a request and prints
#                                    each response, e.g. 'AutoCompleteFileName?displayName=Mail'
# A shell starts postern-broker for its own pid, then becomes postern-client,
# which plays the viewer; the broker ends when its client does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target postern-broker postern-client postern-policy postern_mapi32 >/dev/null

# The pipe directory the platform layer uses when nothing else is set.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then default_dir="$XDG_RUNTIME_DIR/postern"; else default_dir="/tmp/postern-$(id -u)"; fi
export POSTERN_PIPE_DIR="${POSTERN_PIPE_DIR:-$default_dir}"
export bin="$PWD/build/bin" name="demo-$$" policy=""

# Runs the broker (asking the policy broker $policy, when set) beside the client.
ask_broker() {
  sh -c '
    "$bin/postern-broker" ${policy:+--broker="$policy"} --ipc="$name" --proc=$$ &
    i=0
    while [ ! -S "$POSTERN_PIPE_DIR/$name" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    exec "$bin/postern-client" --ipc="$name" "$@"' sh "$@"
}

if [ $# -gt 0 ]; then
  ask_broker "$@"
  exit
fi

# The demo. Its mail goes to the embedded profile "Postern" whatever the user's
# profiles.toml says (a configuration file that does not exist gives that
# profile), so it is never handed to a transport.
demo="$PWD/build/demo"
mkdir -p "$demo/files"
export POSTERN_CONFIG="$demo/no-profiles.toml"
store="${XDG_DATA_HOME:-$HOME/.local/share}/postern/Mail"
attachment="$demo/files/postern-demo.txt"
printf 'This file was attached by postern-broker, after postern-policy allowed it.\n' >"$attachment"

# A policy broker that lets the broker read files inside the demo folder only.
policy="demo-policy-$$"
"$bin/postern-policy" "$policy" "$demo/files" 2>"$demo/policy.log" &
policy_pid=$!
trap 'kill "$policy_pid" 2>/dev/null || true' EXIT

escape() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="!'"'"'()*,-./:_~"))' "$1"; }
request="SendMail?silent=1&to=$(escape 'Postern Demo <demo@example.org>')&subject=$(escape 'Hello from Postern')"
request+="&message=$(escape 'A demo mail, composed by postern-broker from a request on its pipe.')"
request+="&attachment=$(escape "$attachment")"
echo "Request:  $request"
response=$(ask_broker "$request")
echo "Response: $response"
if [ "$response" != 'SendMailResponse?error=0&result=1' ]; then
  echo "The broker did not send the mail." >&2
  exit 1
fi

mail=$( (ls -t "$store"/.Outbox/new/* "$store"/.Outbox/cur/* 2>/dev/null || true) | head -n 1)
cat <<TEXT

The mail, with its attachment, is in the Outbox of the profile "Postern":
  $mail
It waits there until a transport is set: \`send = ["msmtp", "--read-recipients"]\`
in a profile of ~/.config/postern/profiles.toml (see provider/README.md).
Read it with any Maildir mail reader, e.g.
  neomutt -f '$store/.Outbox'
  mlist '$store/.Outbox' | mshow      (mblaze)
TEXT
