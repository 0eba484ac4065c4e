#!/bin/sh
# installed_portal_test.sh BUILDDIR: installs the build into a fresh prefix and,
# on a private session bus whose only service folder is the prefix's
# share/dbus-1/services, has the bus start the installed postern-portal for a
# `gdbus call` on the embedded profile: the answer is 0 and the desktop's mail
# program (a stand-in claws-mail, the default mailto: handler of the home's
# mimeapps.list) is started with the mail and the attachment's bytes. Exits 77
# (skipped) without dbus-run-session or gdbus.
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
mkdir -p "$work/home/.config" "$work/home/.local/share/applications" "$work/files" "$work/bin" "$work/got"
mkdir -m 0700 "$work/runtime"
head -c 70000 /dev/urandom >"$work/files/report.bin"
# The stand-in keeps its arguments and a copy of each file after --attach.
cat >"$work/bin/claws-mail" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/got/args"
take=0
for a in "\$@"; do [ \$take = 1 ] && cp "\$a" "$work/got/"; [ "\$a" = --attach ] && take=1 || take=0; done
exit 0
SCRIPT
chmod 0755 "$work/bin/claws-mail"
printf '[Desktop Entry]\nType=Application\nName=Claws Mail\nExec=claws-mail %%u\nMimeType=x-scheme-handler/mailto;\n' \
  >"$work/home/.local/share/applications/claws-mail.desktop"
printf '[Default Applications]\nx-scheme-handler/mailto=claws-mail.desktop\n' >"$work/home/.config/mimeapps.list"
answer=$(env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" POSTERN_PIPE_DIR="$work/pipes" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_DIRS="$work/none" XDG_CONFIG_DIRS="$work/none" \
  dbus-run-session --config-file="$work/bus.conf" -- \
  gdbus call --session --timeout 60 --dest org.freedesktop.impl.portal.desktop.postern \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.impl.portal.Email.ComposeEmail \
    /org/freedesktop/portal/desktop/request/1_1/installed org.example.App '' \
    "{'address': <'anna@example.org'>, 'subject': <'Report'>, 'attachments': <['file://$work/files/report.bin']>}")
echo "$answer"
[ "$answer" = "(uint32 0, @a{sv} {})" ] || fail "postern-portal answered: $answer"

[ -f "$work/got/args" ] || fail "the desktop's mail program was not started"
folder=$(ls -d "$work"/runtime/postern/compose-*)
printf -- '--compose\nmailto:anna@example.org?subject=Report\n--attach\n%s/report.bin\n' "$folder" >"$work/expected"
cmp -s "$work/got/args" "$work/expected" || fail "the mail program's arguments: $(cat "$work/got/args")"
cmp -s "$work/got/report.bin" "$work/files/report.bin" || fail "the mail program's attachment is not the file"
# The mail program took the mail over: no draft stays behind.
[ -z "$(ls "$work"/home/.local/share/postern/Mail/.Drafts/cur/ 2>/dev/null)" ] || fail "a draft was left in Drafts"
echo "installed portal ok"
