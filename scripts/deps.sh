#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when
# they are all present, so a second run costs a few milliseconds.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  ansible-core  # the fleet test runs the playbook of docs/fleet.md
  clang libclang-rt-14-dev  # the fuzz harnesses (libFuzzer and its sanitizer runtimes)
  clang-tidy clang-format   # the static checks
  # The Win32 window's tests under Wine: Xvfb above for the display, netpbm to turn the screenshot into a PNG.
  netpbm
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
