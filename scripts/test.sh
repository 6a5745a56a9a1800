#!/usr/bin/env bash
# Installs what is missing, then runs every gate: the build with warnings as
# errors and every test; the same build and tests under the address,
# undefined-behaviour and leak sanitizers; a short run of each fuzz harness;
# the static checks (clang-format, clang-tidy); then the Windows gates: the x64
# cross-build with its tests under Wine, and the x86 cross-build (built, not
# run: this kernel runs no 32-bit programs). A second run rebuilds and
# re-checks only what changed; the fuzz runs always take their fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}

# Each step says how long the run has taken so far (docs/gates.md has the figures).
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }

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

step "Windows x64 build (warnings are errors) and its tests under Wine"
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64
ctest --preset windows-x64

step "Windows x86 build (warnings are errors; not run here)"
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86

step "Done"
