#!/usr/bin/env bash
# Installs what the Windows build and its comparison under Wine need (tests/windows/compare.sh),
# on Debian 12 (amd64), as root. Safe to run again: it only acts on what is missing, and prints a
# line only when it does something.
#
#   tests/windows/install-deps.sh
#
# What it sets up:
#   - the MinGW-w64 cross compiler for 32-bit Windows, the converter's own platform, and the
#     build tools;
#   - where this kernel can start 32-bit x86 programs: the i386 architecture in dpkg, Wine and its
#     32-bit half wine32 (an i386 package), which run the 32-bit program itself;
#   - where it cannot (a kernel built without IA-32 emulation, as in some virtual machines): the
#     cross compiler for 64-bit Windows and 64-bit Wine alone. compare.sh then runs the 64-bit
#     build of the same sources, and checks the 32-bit one as a file. Wine's 32-bit loader under
#     qemu's user-mode emulator was tried on such machines: it could not map Windows' shared
#     user data page, or took most of an hour to make its prefix.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps.sh: must run as root (apt-get, dpkg)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=false
apt_install() {
  echo "== installing: $*"
  if ! $updated; then
    apt-get update -qq
    updated=true
  fi
  # Without the packages merely recommended (fonts, sound and desktop helpers): the programs here
  # are console programs.
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# Can this kernel start a 32-bit x86 program itself? Asked of the smallest one there is, built
# here byte by byte (it only exits with status 42), since the 32-bit C library may not be
# installed yet. A program that binfmt_misc hands to qemu-i386 does not count.
runs_32bit() {
  local probe status=0
  if [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
    return 1
  fi
  probe=$(mktemp)
  {
    printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'
    printf '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08'
    printf '\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00'
    # mov eax, 1 (exit); mov ebx, 42; int 0x80
    printf '\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'
  } >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [[ $status -eq 42 ]]
}

packages=(cmake ninja-build g++ file g++-mingw-w64-i686-win32)
if runs_32bit; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "== adding the i386 architecture"
    dpkg --add-architecture i386
    updated=false
  fi
  packages+=(wine wine32:i386)
else
  packages+=(g++-mingw-w64-x86-64-win32 wine64)
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi
