#!/bin/sh
# installed_python_test.sh BUILDDIR TESTMAPIDIR VERSION: installs the build into
# a fresh prefix and runs the Python client's tests (tests/protocol/) against
# the installed module postern and the installed broker and provider.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
test_mapi=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
module="$prefix/lib/python3/dist-packages/postern.py"
[ -f "$module" ] || fail "the module postern is not in lib/python3/dist-packages"
# Importable by name from its folder, as python3 finds it under /usr.
PYTHONPATH="$prefix/lib/python3/dist-packages" python3 -c 'import postern, sys; sys.exit(postern.__version__ != sys.argv[1])' \
  "$version" || fail "import postern failed or has the wrong version"
python3 "$here/../protocol/protocol_example_test.py" "$module" "$prefix/bin" "$prefix/lib/postern" "$test_mapi" "$version"
