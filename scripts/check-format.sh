#!/usr/bin/env bash
# Fails when a C++ source differs from the committed .clang-format style.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.hpp')
clang-format --dry-run --Werror "${files[@]}"
# Quiet on success, so that the test summary stays the last line of a CI run.
