#!/bin/sh
# installed_layout_test.sh BUILDDIR PROGRAM...: installs the build into a fresh
# prefix and checks the layout (the PROGRAMs in bin/, the provider in
# lib/postern/), that no installed file points into the build tree, and that the
# installed broker, moved elsewhere with its prefix, still finds its provider:
# the embedded profile "Postern" answers AutoCompleteFileName. Every program
# has its compressed manual page, and the install notes when its prefix is one
# the portal frontend does not read (and is silent for /usr).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "install failed"; }
for program in "$@"; do
  [ -x "$work/prefix/bin/$program" ] || fail "bin/$program not installed"
  page="$work/prefix/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "share/man/man1/$program.1.gz not installed"
  gzip -dc "$page" | grep -q "^\.TH $(echo "$program" | tr a-z A-Z) 1" || fail "$page is not the page of $program"
done
[ -f "$work/prefix/lib/postern/mapi32.so" ] || fail "lib/postern/mapi32.so not installed"
[ -z "$(find "$work/prefix/share/man" -type f ! -name '*.gz')" ] || fail "uncompressed manual pages installed"

# The portal note: for a prefix the frontend does not read, not for /usr.
grep -q "^Note: Postern's Email portal backend went to $work/prefix/share/xdg-desktop-portal/portals" "$work/install.log" ||
  fail "no portal note for $work/prefix: $(cat "$work/install.log")"
grep -q "XDG_DESKTOP_PORTAL_DIR" "$work/install.log" || fail "the note does not name XDG_DESKTOP_PORTAL_DIR"
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr >"$work/staged.log" 2>&1 || fail "install to /usr failed"
if grep -q "^Note:" "$work/staged.log"; then fail "a portal note for /usr: $(cat "$work/staged.log")"; fi
[ -f "$work/staged/usr/share/xdg-desktop-portal/portals/postern.portal" ] || fail "no postern.portal under /usr"
# Only the programs: no test library or fixture built into bin/ comes along.
extra=$(ls "$work/prefix/bin" | grep -v '^postern-' || true)
[ -z "$extra" ] || fail "unexpected files in bin/: $extra"

for file in "$work"/prefix/bin/* "$work"/prefix/lib/postern/*; do
  paths=$(readelf -d "$file" | grep -E 'R(UN)?PATH' || true)
  case "$paths" in *"$build"*) fail "$file points into the build tree: $paths" ;; esac
done

# The provider is found beside the broker wherever the prefix lies.
mv "$work/prefix" "$work/moved"
answer=$(sh "$here/ask_broker.sh" "$work/moved/bin" 'AutoCompleteFileName?displayName=Mail')
echo "$answer"
case "$answer" in
  'SendMailResponse?displayName=Postern&error=0') ;;
  *) fail "the installed broker answered: $answer" ;;
esac
echo "installed layout ok"
