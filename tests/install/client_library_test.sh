#!/bin/sh
# client_library_test.sh BUILDDIR [FLAG...]: installs the build into a fresh
# prefix and tries libpostern-client as a program outside the tree would: its
# SONAME and exports (the API only: no symbol of the platform layer), then a C
# and a C++ program built against the prefix with pkg-config and with
# find_package(Postern), each of which starts the installed broker, asks for the
# default profile's name and a resolved recipient, and sends a mail with an
# attachment. The mails wait in the default profile's Outbox (no
# transport is configured). FLAGs go to every compile and link (the sanitizer
# build's).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
flags="$*"
for tool in cc c++ pkg-config nm c++filt readelf; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
library=$(ls "$prefix"/lib/*/libpostern-client.so.0 "$prefix"/lib/libpostern-client.so.0 2>/dev/null | head -1)
[ -n "$library" ] || fail "no libpostern-client.so.0 installed"
libdir=$(dirname "$library")
for file in "$libdir/libpostern-client.so" "$libdir/pkgconfig/postern-client.pc" "$libdir/cmake/Postern/PosternConfig.cmake" \
  "$prefix/include/postern/postern.h" "$prefix/include/postern/client.hpp"; do
  [ -e "$file" ] || fail "not installed: $file"
done

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libpostern-client.so.0 ] || fail "SONAME: $soname"

# Exported: the C functions postern_* and the C++ names of postern/client.hpp.
nm -D --defined-only "$library" | awk '{print $3}' >"$work/exports"
c++filt <"$work/exports" >"$work/exports.demangled"
unexpected=$(grep -Ev '^(postern_[a-z_]+|postern::(MailClient|MailResult)::.*|postern::category\(\)|POSTERN_0)(@@POSTERN_0)?$' \
  "$work/exports.demangled" || true)
[ -z "$unexpected" ] || fail "exports beyond the API: $unexpected"
for name in CloseHandle ReadFile WriteFile GetLastError CreateFileW WaitForSingleObject Utf8ToUtf16 PosternMailClient; do
  if grep -q "$name" "$work/exports.demangled"; then fail "exports $name"; fi
done
for name in postern_start postern_send_mail postern_get_addresses postern_default_profile_name postern_free; do
  grep -q "^$name@@POSTERN_0\$" "$work/exports.demangled" || fail "does not export $name"
done
# The public headers stand alone and carry nothing of the platform layer.
if grep -En 'DWORD|HANDLE|platform/|#include "' "$prefix"/include/postern/*.h "$prefix"/include/postern/*.hpp |
  grep -v '"postern/'; then
  fail "a public header shows the platform layer"
fi

export PKG_CONFIG_PATH="$libdir/pkgconfig"
mkdir "$work/pc"
cc $flags -Wall -Wextra -Werror -std=c99 -o "$work/pc/send_mail_c" "$here/embedding/send_mail.c" \
  $(pkg-config --cflags --libs postern-client) -Wl,-rpath,"$libdir" || fail "the C program does not build with pkg-config"
c++ $flags -Wall -Wextra -Werror -std=c++17 -o "$work/pc/send_mail_cxx" "$here/embedding/send_mail.cpp" \
  $(pkg-config --cflags --libs postern-client) -Wl,-rpath,"$libdir" || fail "the C++ program does not build with pkg-config"
cmake -S "$here/embedding" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cm" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "find_package(Postern) build failed"; }

mkdir "$work/files"
printf 'minutes of Friday\n' >"$work/files/minutes.txt"
for program in pc/send_mail_c pc/send_mail_cxx cm/send_mail_c cm/send_mail_cxx; do
  home="$work/home-$(echo $program | tr / -)"
  mkdir "$home"
  # An empty environment: the program finds the broker through the library's
  # own location, and the broker its provider through its own.
  out=$(env -i PATH=/usr/bin:/bin HOME="$home" POSTERN_PIPE_DIR="$home/pipes" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    "$work/$program" "Mail from $program" "$work/files/minutes.txt") || fail "$program failed: $out"
  [ "$out" = "profile Postern
to anna@example.org
sent Mail from $program" ] || fail "$program printed: $out"
  message=$(ls "$home"/.local/share/postern/Mail/.Outbox/new/* "$home"/.local/share/postern/Mail/.Outbox/cur/* 2>/dev/null | head -1)
  [ -n "$message" ] || fail "$program: no mail in the Outbox"
  grep -q "^Subject: Mail from $program" "$message" || fail "$program: the mail lacks its subject"
  grep -q 'minutes.txt' "$message" || fail "$program: the mail lacks its attachment"
  echo "$program: sent"
done
echo "client library ok"
