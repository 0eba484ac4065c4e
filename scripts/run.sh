#!/usr/bin/env bash
# Installs what is missing, builds Postern and runs it.
#   bash scripts/run.sh              the demo: postern-send mails a file through
#                                    postern-broker and its MAPI provider into the
#                                    embedded profile's Maildir, after
#                                    postern-policy allowed the file
#   bash scripts/run.sh PAYLOAD...   sends each PAYLOAD as a request and prints
#                                    each response, e.g. 'AutoCompleteFileName?displayName=Mail'
# For PAYLOADs a shell starts postern-broker for its own pid, then becomes
# postern-client, which plays the viewer; the broker ends when its client does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target postern-broker postern-client postern-policy postern-send postern_mapi32 >/dev/null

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

# postern-send starts the broker, and postern-policy allowing the demo folder
# only; --silent submits the mail instead of opening a compose form.
command=("$bin/postern-send" --silent --to 'Postern Demo <demo@example.org>' --subject 'Hello from Postern'
  --body 'A demo mail, composed by postern-broker from a request on its pipe.'
  --attach "$attachment" --allow "$demo/files")
echo "postern-send --silent --attach ${attachment#"$PWD/"} --allow ${demo#"$PWD/"}/files ..."
# Without a transport the mail is queued, which postern-send says with 75.
status=0
"${command[@]}" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 75 ]; then
  echo "postern-send did not submit the mail." >&2
  exit 1
fi

mail=$( (ls -t "$store"/.Outbox/new/* "$store"/.Outbox/cur/* 2>/dev/null || true) | head -n 1)
if [ -z "$mail" ]; then
  echo "No mail in $store/.Outbox." >&2
  exit 1
fi
cat <<TEXT

The mail, with its attachment, is in the Outbox of the profile "Postern":
  $mail
It waits there until a transport is set: \`send = ["msmtp", "--read-recipients"]\`
in a profile of ~/.config/postern/profiles.toml (see README.md, Configuration).
Read it with any Maildir mail reader, e.g.
  mlist '$store/.Outbox' | mshow      (mblaze)
  neomutt -f '$store/.Outbox'
TEXT
