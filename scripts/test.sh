#!/usr/bin/env bash
# Installs what is missing, then runs every gate:
#   - the Linux build with warnings as errors (everything, benchmarks
#     included) under the address, undefined-behaviour and leak sanitizers,
#     and every Linux test once in it;
#   - a short run of each fuzz harness;
#   - the static checks: clang-format, and clang-tidy on the Linux, fuzz and
#     Win32 sources (beside the other gates, at the lowest priority, as soon as
#     the build whose commands it takes is done);
#   - the Windows x64 cross-build with its tests under Wine, the x86 one with
#     its test program and a smoke run under Wine's 32-bit loader, warnings
#     are errors, and the Windows benchmarks built;
#   - the Windows release (scripts/release-check.sh): both MSIs under Wine,
#     signing with a throwaway certificate, reproducible bytes.
# A second run rebuilds and re-checks only what changed; the fuzz runs always
# take their fixed time. The compiler cache (ccache) and clang-tidy's stamps
# live in the user's cache folder, so a clean clone reuses what an earlier run
# on this machine compiled and checked.
#
#   scripts/test.sh --quick   the inner loop: the dev build and the unit areas
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
jobs=$(nproc)

# Each step says how long the run has taken so far (docs/gates.md has the figures).
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }

scripts/deps.sh

if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Hits across checkouts: paths inside the checkout count relative to it.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

if [[ ${1:-} == --quick ]]; then
  step "dev build and the unit areas"
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  ctest --preset dev -j "$jobs" -R '^(ini|fileops|setup|registry|engine|form)\.'
  step "Done"
  exit 0
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi

step "Linux build (warnings are errors) under the sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan

# clang-tidy runs beside the other gates from here on, at the lowest priority:
# it takes the processor time they leave (their tests wait on files, locks and
# Wine), and what it finds is told at the end. The Linux build's sources now,
# the fuzz harnesses' and the Win32 ones once their builds are done.
tidy_jobs=()
trap 'kill "${tidy_jobs[@]}" 2>/dev/null || true' EXIT
tidy_in_background() { # tidy_in_background LOG BUILD...
  local log=$1
  shift
  nice -n 19 scripts/tidy.sh "$@" >"$log" 2>&1 &
  tidy_jobs+=($!)
}
tidy_in_background build/tidy-linux.log build/asan

step "Linux tests under the sanitizers"
ctest --preset asan -j "$jobs"

step "Fuzz harnesses, ${FUZZ_SECONDS} s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/smoke.sh build/fuzz "$FUZZ_SECONDS"

step "clang-format"
scripts/format.sh

step "Windows x64 build (warnings are errors), its benchmarks too"
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64
cmake --build --preset windows-x64-benches
tidy_in_background build/tidy-fuzz-win32.log build/fuzz build/windows-x64

step "Windows x64 tests under Wine"
ctest --preset windows-x64 -j "$jobs"

step "Windows x86 build (warnings are errors), its benchmarks too, and its tests under Wine's 32-bit loader"
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86
cmake --build --preset windows-x86-benches
# Two 32-bit Windows processes: the in-process test program and the smoke run
# of ombrine-cli.exe (apply with the 32-bit engine test). Where the kernel runs
# no 32-bit programs, each runs under qemu's CPU emulation, about a minute of
# CPU apiece.
ctest --preset windows-x86 -j "$jobs"

step "Windows release: MSIs, signing, reproducibility"
scripts/release-check.sh

step "clang-tidy (started beside the gates above)"
tidy_status=0
for i in "${!tidy_jobs[@]}"; do
  wait "${tidy_jobs[$i]}" || tidy_status=1
done
tidy_jobs=()
cat build/tidy-linux.log build/tidy-fuzz-win32.log
((tidy_status == 0))
# Every file has passed by now: a run over all the builds checks nothing
# again and says which sources no build compiles, so none goes unchecked
# without a word.
scripts/tidy.sh

step "Done"
