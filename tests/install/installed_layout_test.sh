#!/bin/sh
# installed_layout_test.sh BUILDDIR PROGRAM...: installs the build into a fresh
# prefix and checks the layout (the PROGRAMs in bin/, the provider in
# lib/postern/), that no installed file points into the build tree, and that the
# installed broker, moved elsewhere with its prefix, still finds its provider:
# the embedded profile "Postern" answers AutoCompleteFileName. Every program
# has its compressed manual page.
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
