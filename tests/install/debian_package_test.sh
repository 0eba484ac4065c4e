#!/bin/sh
# debian_package_test.sh BUILDDIR PROGRAM...: builds the Debian packages with
# CPack into a fresh folder (postern, libpostern-client0, libpostern-client-dev,
# python3-postern), checks their control fields and contents, unpacks postern
# with dpkg -x and runs the unpacked broker, which must find the unpacked
# provider in usr/lib/postern.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
programs="$*"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/package/postern_*.deb)
[ -f "$deb" ] || fail "no postern_*.deb made"
library=$(ls "$work"/package/libpostern-client0_*.deb)
development=$(ls "$work"/package/libpostern-client-dev_*.deb)
python=$(ls "$work"/package/python3-postern_*_all.deb)

# Package, section, and what each one must not or must carry.
for entry in "$deb mail" "$library libs" "$development libdevel" "$python python"; do
  set -- $entry
  name=$(dpkg-deb -f "$1" Package)
  [ "$(dpkg-deb -f "$1" Section)" = "$2" ] || fail "$name: section $(dpkg-deb -f "$1" Section)"
  dpkg-deb -c "$1" | grep -q " ./usr/share/doc/$name/copyright\$" || fail "$name lacks its copyright"
  dpkg-deb -c "$1" | grep -q " ./usr/share/doc/$name/changelog.gz\$" || fail "$name lacks its changelog"
  mkdir "$work/control-$name"
  dpkg-deb -e "$1" "$work/control-$name"
  # ldconfig runs from the library's trigger, never from a maintainer script.
  for script in postinst postrm; do
    [ ! -e "$work/control-$name/$script" ] || fail "$name has a $script: $(cat "$work/control-$name/$script")"
  done
done
[ "$(cat "$work/control-libpostern-client0/triggers")" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger in libpostern-client0"
grep -q "^libpostern-client 0 libpostern-client0 " "$work/control-libpostern-client0/shlibs" || fail "no shlibs in libpostern-client0"
[ ! -e "$work/control-postern/triggers" ] || fail "postern has triggers"
dpkg-deb -c "$library" | grep -q "/libpostern-client.so.0 -> " || fail "libpostern-client0 lacks libpostern-client.so.0"
for path in /libpostern-client.so /pkgconfig/postern-client.pc /cmake/Postern/PosternConfig.cmake ./usr/include/postern/postern.h; do
  dpkg-deb -c "$development" | grep -q "$path" || fail "libpostern-client-dev lacks $path"
done
dpkg-deb -c "$python" | grep -q " ./usr/lib/python3/dist-packages/postern.py\$" || fail "python3-postern lacks postern.py"
case "$(dpkg-deb -f "$deb" Maintainer)" in *example.org*|*localhost*|"") fail "maintainer: $(dpkg-deb -f "$deb" Maintainer)" ;; esac

[ "$(dpkg-deb -f "$deb" Package)" = postern ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps found the provider's MIME library and the C++ runtime.
case "$depends" in *libgmime-3.0*) ;; *) fail "Depends lacks libgmime-3.0: $depends" ;; esac
case "$depends" in *libstdc++*) ;; *) fail "Depends lacks libstdc++: $depends" ;; esac

dpkg-deb -c "$deb" >"$work/contents"
for path in ./usr/lib/postern/mapi32.so $(for program in $programs; do echo ./usr/share/man/man1/$program.1.gz; done) $(for program in $programs; do echo ./usr/bin/$program; done); do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents" >&2; fail "the package lacks $path"; }
done

dpkg -x "$deb" "$work/root"
answer=$(sh "$here/ask_broker.sh" "$work/root/usr/bin" 'AutoCompleteFileName?displayName=Mail')
echo "$answer"
[ "$answer" = 'SendMailResponse?displayName=Postern&error=0' ] || fail "the unpacked broker answered: $answer"
echo "debian package ok"
