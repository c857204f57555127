#!/usr/bin/env bash
# Installs what the Windows build and its comparison under Wine need (tests/windows/compare.sh),
# on Debian 12 (amd64), as root. Safe to run again: it only acts on what is missing, and prints a
# line only when it does something.
#
#   tests/windows/install-deps.sh
#
# What it sets up:
#   - the i386 architecture in dpkg, since Wine's 32-bit half (wine32) is an i386 package;
#   - the MinGW-w64 cross compiler for 32-bit Windows, Wine and wine32, and the build tools;
#   - when this kernel cannot start 32-bit programs itself (a kernel built or booted without
#     IA-32 emulation, or a virtual machine that offers no 32-bit code segment), qemu's user-mode
#     emulator, registered with binfmt_misc for 32-bit x86 ELF files. Wine's loader and server
#     are such files; through the emulator they run unchanged, only slower. compare.sh sees the
#     emulator and sets it up for Wine.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps.sh: must run as root (apt-get, dpkg, binfmt_misc)" >&2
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
  apt-get install -y -qq "$@" >/dev/null
}

# Can this kernel start a 32-bit x86 program? Asked of the smallest one there is, built here
# byte by byte (it only exits with status 42), since the 32-bit C library may not be installed yet.
runs_32bit() {
  local probe status=0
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

# Done first, so that the 32-bit programs that the packages below run while they install (dpkg
# triggers of their i386 libraries) can already run.
if ! runs_32bit; then
  installed qemu-user || apt_install qemu-user
  binfmt=/proc/sys/fs/binfmt_misc
  if [[ ! -e $binfmt/register ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [[ ! -e $binfmt/qemu-i386 ]]; then
    echo "== running 32-bit x86 programs through qemu-i386 (binfmt_misc)"
    # ELF, 32-bit, little-endian, executable or shared object (e_type 2 or 3), machine 3 (i386).
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386:" >"$binfmt/register"
  fi
  if ! runs_32bit; then
    echo "install-deps.sh: 32-bit programs cannot run on this machine, even through qemu-i386" >&2
    exit 1
  fi
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "== adding the i386 architecture"
  dpkg --add-architecture i386
  updated=false
fi

packages=(cmake ninja-build g++ g++-mingw-w64-i686 wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi
