#!/bin/sh
# help_version_test.sh BINDIR VERSION PROGRAM...: each PROGRAM answers --help
# with its usage on standard output and --version with "PROGRAM VERSION", both
# with status 0 and nothing on standard error; the broker still exits 0 in
# silence for a line it does not serve (no --ipc=).
set -eu
bin=$1 version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for program in "$@"; do
  for option in --help --version; do
    status=0
    "$bin/$program" $option </dev/null >"$work/out" 2>"$work/err" || status=$?
    [ $status -eq 0 ] || fail "$program $option: status $status"
    [ ! -s "$work/err" ] || fail "$program $option wrote on standard error: $(cat "$work/err")"
    case $option in
      --help) grep -q "^usage: $program" "$work/out" || fail "$program --help printed: $(cat "$work/out")" ;;
      --version) [ "$(cat "$work/out")" = "$program $version" ] || fail "$program --version printed: $(cat "$work/out")" ;;
    esac
  done
  echo "$program: --help, --version"
done

# Lines the broker does not serve: status 0, no output, as before.
for args in "" "--bogus" "--help --ipc" "--version extra"; do
  status=0
  "$bin/postern-broker" $args </dev/null >"$work/out" 2>&1 || status=$?
  [ $status -eq 0 ] && [ ! -s "$work/out" ] || fail "postern-broker $args: status $status, output $(cat "$work/out")"
done
echo "help and version ok"
