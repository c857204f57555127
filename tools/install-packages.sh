#!/usr/bin/env bash
# tools/install-packages.sh [PACKAGE...]: installs on Debian 12 what the whole test suite needs (no
# argument), or the packages named, leaving out those already installed and the packages they
# merely recommend (documentation, fonts, desktop helpers: about a third of the download, none of
# it used here). Runs as root, or through sudo. .ci/run installs every package of its stages here.
set -euo pipefail

# What the build and the whole suite need: the compilers, GoogleTest, giflib, libpng and FFmpeg's
# libraries (and its program, which makes test clips); lld for wasm-ld, which links rqv html's
# WebAssembly decoder; chromium and firefox-esr, in which rqv's pages are tested; tmux, the
# terminal rqv play is tested in; Electric Fence, under which rqv make runs the odd-sized clips
# (tests/guard); and the C decoder's other machines (the ATmega2560 and its simulator, a Cortex-M0
# and an rv32imc core with their cross compilers and qemu-system, s390x and its emulator) and the
# Arduino tools that build its library's example for the Mega 2560, which the suite runs too.
suite=(cmake ninja-build g++ clang libgtest-dev libbenchmark-dev libgif-dev libpng-dev zlib1g-dev
  ffmpeg pkg-config libavformat-dev libavcodec-dev libavutil-dev libswscale-dev python3 lld llvm
  file chromium firefox-esr tmux electric-fence gcc-avr avr-libc binutils-avr simavr
  gcc-s390x-linux-gnu libc6-dev-s390x-cross qemu-user gcc-arm-none-eabi gcc-riscv64-unknown-elf
  qemu-system-arm qemu-system-misc arduino-builder arduino-core-avr)

if (($# == 0)); then
  set -- "${suite[@]}"
fi
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "$0: run it as root (sudo is not installed)" >&2; exit 1; }
  exec sudo "$0" "$@"
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "   installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
