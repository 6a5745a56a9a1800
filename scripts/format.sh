#!/usr/bin/env bash
# The clang-format check of the test command: every C++ file git knows must
# match .clang-format. To fix a file: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files match .clang-format"
