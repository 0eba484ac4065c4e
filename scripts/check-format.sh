#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says, and
# names each such file; with --fix it formats them in place instead. Without
# FILEs it looks at every .cpp and .h file that git tracks.
#   bash scripts/check-format.sh [--fix] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
if [ "${1:-}" = "--fix" ]; then
  fix=true
  shift
fi
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is missing (bash scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if $fix; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  "$format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "format check: ${#unformatted[@]} file(s) not formatted; bash scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "format check: every file is formatted"
