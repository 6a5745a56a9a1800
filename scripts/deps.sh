#!/usr/bin/env bash
# Installs the Debian packages a command needs, and nothing when they are all
# present, so a second run costs a few milliseconds.
#
#   scripts/deps.sh               the test command: the build, the tests and the checks
#   scripts/deps.sh run           the run command: the build of the window and its tools
#   scripts/deps.sh run headless  ...and a virtual display, with a screenshot tool
#   scripts/deps.sh windows       the Windows cross-build (scripts/build-windows.sh)
set -euo pipefail

build=(g++ cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev)
tests=(
  libgtest-dev libgmock-dev
  ansible-core  # the fleet test runs the Linux playbook of docs/fleet.md
  ansible       # ...and checks the Windows one, whose modules (ansible.windows) come only with this package
  python3       # the cli tests read the JSON of apply with its parser
  clang libclang-rt-14-dev  # the fuzz harnesses (libFuzzer and its sanitizer runtimes)
  clang-tidy clang-format   # the static checks
)
# The Windows programs, cross-built with mingw-w64: the -posix compilers, whose
# C++ runtime has std::thread and std::mutex.
windows=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  python3       # draws the programs' icon (packaging/windows/icon.py)
  wixl msitools # the MSI packages (wixl), and reading them back (msiinfo)
  osslsigncode  # Authenticode signatures, when a certificate is given
)
windows_tests=(
  googletest   # GoogleTest's sources, built with the cross compilers
  wine64       # runs the x64 tests
  wine32:i386  # runs the x86 tests: Wine's 32-bit loader (/usr/lib/wine/wine)
  xvfb xauth   # a display for the Win32 window's tests under Wine
  netpbm       # turns the Win32 window's screenshot into a PNG
  openssl      # a throwaway certificate for the signing test
)
headless=(
  xvfb xauth          # xvfb-run: the window on a virtual display
  x11-apps netpbm     # xwd, xwdtopnm and pnmtopng: a screenshot of that display
)

packages=()
if [[ $# -eq 0 ]]; then
  packages+=("${build[@]}" "${tests[@]}" "${windows[@]}" "${windows_tests[@]}")
else
  for group in "$@"; do
    case "$group" in
      run) packages+=("${build[@]}") ;;
      headless) packages+=("${headless[@]}") ;;
      windows) packages+=("${windows[@]}") ;;
      *) echo "deps.sh: unknown group '$group' (run, headless, windows; none for the tests)" >&2; exit 2 ;;
    esac
  done
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
# A package of another architecture (wine32:i386) needs that architecture known
# to dpkg before the package lists are read.
for p in "${missing[@]}"; do
  arch=${p##*:}
  [[ $p == *:* ]] || continue
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
