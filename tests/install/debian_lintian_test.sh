#!/bin/sh
# debian_lintian_test.sh BUILDDIR: builds the Debian packages with CPack into a
# fresh folder and runs lintian on them: no error and no warning. Exits 77
# (skipped) without lintian.
set -eu
build=$(cd "$1" && pwd)
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$work"/package/*.deb
[ $# -eq 4 ] || fail "expected four packages, made: $*"
status=0
lintian --fail-on error,warning "$@" >"$work/lintian.log" 2>&1 || status=$?
grep -v "^running with root privileges" "$work/lintian.log" || true
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
[ $status -eq 0 ] || fail "lintian exited with status $status"
echo "lintian clean: $(for deb in "$@"; do basename "$deb"; done | tr '\n' ' ')"
