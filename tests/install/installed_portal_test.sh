#!/bin/sh
# installed_portal_test.sh BUILDDIR: installs the build into a fresh prefix and,
# on a private session bus whose only service folder is the prefix's
# share/dbus-1/services, has the bus start the installed postern-portal for a
# `gdbus call`: the answer is 0 and a draft with the attachment lands in the
# default profile's Maildir. Exits 77 (skipped) without dbus-run-session or gdbus.
set -eu
build=$(cd "$1" && pwd)
for tool in dbus-run-session gdbus; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix="$work/prefix"
[ -f "$prefix/share/xdg-desktop-portal/portals/postern.portal" ] || fail "postern.portal not installed"
[ -f "$prefix/share/doc/postern/portals.conf" ] || fail "the portals.conf example not installed"
service="$prefix/share/dbus-1/services/org.freedesktop.impl.portal.desktop.postern.service"
grep -qx "Exec=$prefix/bin/postern-portal" "$service" || fail "the activation file does not name the installed program: $(cat "$service")"

cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$prefix/share/dbus-1/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
mkdir "$work/home" "$work/files"
head -c 70000 /dev/urandom >"$work/files/report.bin"
answer=$(env -i PATH=/usr/bin:/bin HOME="$work/home" POSTERN_PIPE_DIR="$work/pipes" \
  dbus-run-session --config-file="$work/bus.conf" -- \
  gdbus call --session --timeout 60 --dest org.freedesktop.impl.portal.desktop.postern \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.impl.portal.Email.ComposeEmail \
    /org/freedesktop/portal/desktop/request/1_1/installed org.example.App '' \
    "{'address': <'anna@example.org'>, 'subject': <'Report'>, 'attachments': <['file://$work/files/report.bin']>}")
echo "$answer"
[ "$answer" = "(uint32 0, @a{sv} {})" ] || fail "postern-portal answered: $answer"

draft=$(ls "$work"/home/.local/share/postern/Mail/.Drafts/cur/* 2>/dev/null | head -1)
[ -n "$draft" ] || fail "no draft in the default Maildir's Drafts"
grep -q '^Subject: Report' "$draft" || fail "the draft lacks its subject"
python3 - "$draft" "$work/files/report.bin" <<'PY' || fail "the draft's attachment is not the file"
import email, email.policy, sys
mail = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
parts = [(p.get_filename(), p.get_payload(decode=True)) for p in mail.iter_attachments()]
sys.exit(parts != [("report.bin", open(sys.argv[2], "rb").read())])
PY
echo "installed portal ok"
