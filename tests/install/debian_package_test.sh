#!/bin/sh
# debian_package_test.sh BUILDDIR PROGRAM...: builds the Debian package with
# CPack into a fresh folder, checks its control fields and contents, unpacks it
# with dpkg -x and runs the unpacked broker, which must find the unpacked
# provider in usr/lib/postern.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/package/postern_*.deb)
[ -f "$deb" ] || fail "no postern_*.deb made"

[ "$(dpkg-deb -f "$deb" Package)" = postern ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps found the provider's MIME library and the C++ runtime.
case "$depends" in *libgmime-3.0*) ;; *) fail "Depends lacks libgmime-3.0: $depends" ;; esac
case "$depends" in *libstdc++*) ;; *) fail "Depends lacks libstdc++: $depends" ;; esac

dpkg-deb -c "$deb" >"$work/contents"
for path in ./usr/lib/postern/mapi32.so $(for program in "$@"; do echo ./usr/bin/$program; done); do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents" >&2; fail "the package lacks $path"; }
done

dpkg -x "$deb" "$work/root"
answer=$(sh "$here/ask_broker.sh" "$work/root/usr/bin" 'AutoCompleteFileName?displayName=Mail')
echo "$answer"
[ "$answer" = 'SendMailResponse?displayName=Postern&error=0' ] || fail "the unpacked broker answered: $answer"
echo "debian package ok"
