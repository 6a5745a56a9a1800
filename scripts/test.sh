#!/usr/bin/env bash
# Installs what is missing, then runs every gate: the build with warnings as
# errors and every test; the same build and tests under the address,
# undefined-behaviour and leak sanitizers; a short run of each fuzz harness;
# and the static checks (clang-format, clang-tidy). A second run rebuilds and
# re-checks only what changed; the fuzz runs always take their fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}

step() { printf '\n== %s\n' "$*"; }

scripts/deps.sh

step "Build (warnings are errors) and tests"
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci

step "Sanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

step "Fuzz harnesses, ${FUZZ_SECONDS} s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/smoke.sh build/fuzz "$FUZZ_SECONDS"

step "clang-format"
scripts/format.sh

step "clang-tidy"
scripts/tidy.sh
