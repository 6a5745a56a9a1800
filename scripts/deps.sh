#!/usr/bin/env bash
# Installs the Debian packages a command needs, and nothing when they are all
# present, so a second run costs a few milliseconds.
#
#   scripts/deps.sh               the test command: the build, the tests and the checks
#   scripts/deps.sh run           the run command: the build of the window and its tools
#   scripts/deps.sh run headless  ...and a virtual display, with a screenshot tool
#   scripts/deps.sh windows       the Windows cross-build (scripts/build-windows.sh)
set -euo pipefail

build=(g++ cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev
  libssl-dev  # ombrine-cli: SHA-256 (libcrypto) for apply --log
  libcli11-dev nlohmann-json3-dev  # ombrine-cli: its command line and its JSON (header-only)
)
tests=(
  libgtest-dev libgmock-dev
  ansible-core  # the fleet test runs the Linux playbook of docs/fleet.md
  ansible       # ...and checks the Windows one, whose modules (ansible.windows) come only with this package
  python3       # the fleet test: Ansible runs its modules with it
  clang libclang-rt-14-dev  # the fuzz harnesses (libFuzzer and its sanitizer runtimes)
  clang-tidy clang-format   # the static checks
  ccache       # the test command's builds: a clean clone reuses what an earlier run compiled
)
# The Windows programs, cross-built with mingw-w64: the -posix compilers, whose
# C++ runtime has std::thread and std::mutex.
windows=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  libcli11-dev nlohmann-json3-dev  # ombrine-cli: its command line and its JSON (header-only)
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
  locales      # the Wine runs in other ANSI code pages (below)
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
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

install() {
  echo "Installing missing packages: $*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

# Wine's 32-bit loader is a 32-bit Linux program. Where the kernel refuses
# those (a 64-bit-only kernel: "Exec format error"), it runs under qemu's CPU
# emulation, registered with the kernel for 32-bit x86 programs; much slower
# (about a minute per Windows process), but it runs the x86 tests.
i386_programs() {
  [[ -x /usr/lib/wine/wine ]] || return 0
  /usr/lib/wine/wine --version </dev/null >/dev/null 2>&1 && return 0
  echo "This kernel runs no 32-bit x86 programs: Wine's 32-bit loader runs under qemu-i386 (CPU emulation)"
  dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed" || install qemu-user-static
  [[ -f /proc/sys/fs/binfmt_misc/register ]] || $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && $sudo sh -c 'echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386'
  # The kernel reads the \x escapes. F: it opens the interpreter now, so the
  # rule works inside any mount namespace.
  local rule=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
  $sudo sh -c 'printf "%s" "$1" > /proc/sys/fs/binfmt_misc/register' sh "$rule"
  /usr/lib/wine/wine --version </dev/null >/dev/null 2>&1 || { echo "deps.sh: Wine's 32-bit loader still does not run" >&2; exit 1; }
}

# A Wine process takes its ANSI code page from LANG and LC_ALL: the Windows
# tests run again in Japanese (code page 932, double-byte) and Russian (1251)
# locales, which must exist on this system. Only a missing one is generated.
test_locales=(ja_JP.UTF-8 ru_RU.UTF-8)
generate_locales() {
  local wanted=() l
  for l in "${test_locales[@]}"; do
    # locale -a spells the charset "utf8".
    locale -a 2>/dev/null | grep -qx "${l%.UTF-8}.utf8" || wanted+=("$l")
  done
  [[ ${#wanted[@]} -gt 0 ]] || return 0
  echo "Generating missing locales: ${wanted[*]}"
  for l in "${wanted[@]}"; do
    # Debian's list names each as "ja_JP.UTF-8 UTF-8", commented out until chosen.
    if grep -q "^# *$l UTF-8\$" /etc/locale.gen; then
      $sudo sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8\$" /etc/locale.gen; then
      echo "$l UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
  done
  $sudo locale-gen >/dev/null
}

if [[ ${#missing[@]} -eq 0 ]]; then
  [[ $# -gt 0 ]] || { i386_programs; generate_locales; }
  exit 0
fi

# A package of another architecture (wine32:i386) needs that architecture known
# to dpkg before the package lists are read.
for p in "${missing[@]}"; do
  arch=${p##*:}
  [[ $p == *:* ]] || continue
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
install "${missing[@]}"
[[ $# -gt 0 ]] || { i386_programs; generate_locales; }
