#!/usr/bin/env bash
# Fails when a C, C++ or Objective-C++ source of the tree differs from what
# clang-format makes of it with the tree's .clang-format.
set -euo pipefail
clang_format=$1
top=$2
cd "$top"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.mm' '*.inc')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.mm' -o -name '*.inc' \) -print)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no sources found under $top" >&2
  exit 1
fi
"$clang_format" --dry-run --Werror --style=file "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
