#!/usr/bin/env bash
# Builds and runs the portable decoder where it must work, each with the real toolchain:
#
#   host-gcc, host-clang  the C test program (-std=c99 -Wall -Wextra -pedantic -Werror): its table
#                         of cases, the golden per-frame files of every fixture clip in each level
#                         mapping (converted by reelquad), and the AVR movie's frame sums; the
#                         table once more under ASan + UBSan
#   avr                   the decoder for the ATmega2560 (-Os, 16-bit int, -ffreestanding): its
#                         code size (at most 2048 bytes), and a program that plays
#                         tests/fixtures/player/four_coders.rqv and two damaged copies of it from
#                         flash on simavr and prints the sum of every frame and the fault, which
#                         must equal the host's
#   cortex-m0             the decoder for a Cortex-M0 (arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb
#                         -Os -ffreestanding): its code size (at most 2048 bytes), and a program
#                         with no C library, tests/bare_play.c, that plays the same movies from
#                         flash on a BBC micro:bit under qemu-system-arm and prints the frame sums
#                         through semihosting, which must equal the host's
#   riscv32               the same for an rv32imc core (riscv64-unknown-elf-gcc -march=rv32imc
#                         -mabi=ilp32 -Os -ffreestanding) on qemu-system-riscv32's virt board,
#                         printing through its UART
#   arduino               the Arduino library RqvPlay assembled as the build's arduino_library
#                         target does (arduino/assemble.cmake, with --rqv), its example sketch
#                         built by arduino-builder with Debian's Arduino core for the Mega 2560
#                         and run on simavr: the frame sums it prints on the serial port must
#                         equal the host's, and its last line what rqv check says of the movie;
#                         the time each frame took
#   s390x                 the C test program cross-compiled (static) for a big-endian machine
#                         and run under qemu-s390x: the table, the goldens and the frame sums
#   bench                 (a benchmark, not a test; not in "all") the cycles of rqv_play_feed a
#                         frame on the ATmega2560 at 16 MHz under simavr, Timer1 read around each
#                         call (tests/avr_cycles.c), the movie fed from flash in 32-byte and
#                         512-byte chunks: the worst movie of each coder (tests/make_bench_movies.py)
#                         and the pans of tests/fixtures/player/ (a photograph, the default
#                         mapping and --dither ordered); mean and worst a frame, by coder. It
#                         fails a frame over 270000 cycles (a quarter of a frame's time at 15
#                         frames a second), or a stored frame over 12 cycles a byte fed 512 bytes
#                         at a time
#   wasm                  the decoder for WebAssembly (clang --target=wasm32 -nostdlib
#                         -ffreestanding -O2): its object and a module linked by wasm-ld, which
#                         must need nothing from outside
#
#   player/tests/check.sh [--reelquad PATH] [--rqv PATH] [--work DIR] STAGE...
#                                                       (STAGE: one above, or all)
#
# The programs are built in DIR (emptied first), or in a temporary folder removed at the end.
# Without --reelquad the golden files are left out (said so); without --rqv the stage arduino is
# skipped. Exit status 0 when every stage
# passed, 1 when one failed, 77 when a stage was skipped because its toolchain is absent (and
# none failed): CTest reports that as skipped.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
player="$root/player"
movie="$root/tests/fixtures/player/four_coders.rqv"
reelquad=""
rqv=""
work=""
stages=()
while (($#)); do
  case "$1" in
    --reelquad) reelquad="$(realpath "$2")"; shift 2 ;;
    --rqv) rqv="$(realpath "$2")"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    all) stages+=(host-gcc host-clang avr cortex-m0 riscv32 arduino s390x wasm); shift ;;
    host-gcc | host-clang | avr | cortex-m0 | riscv32 | arduino | s390x | wasm | bench)
      stages+=("$1"); shift ;;
    *) echo "usage: $0 [--reelquad PATH] [--rqv PATH] [--work DIR]" \
         "host-gcc|host-clang|avr|cortex-m0|riscv32|arduino|s390x|wasm|bench|all..." >&2
       exit 2 ;;
  esac
done
((${#stages[@]})) || { echo "$0: no stage named" >&2; exit 2; }
if [[ -z $work ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
else
  # A folder of the script's own (CTest gives each stage one in the build tree): emptied first,
  # so that nothing of an earlier run is taken for this one's.
  rm -rf "$work"
  mkdir -p "$work"
fi

c99=(-std=c99 -Wall -Wextra -pedantic -Werror)
avr_flags=(-mmcu=atmega2560 -Os "${c99[@]}" -ffreestanding)
wasm_flags=(--target=wasm32 -nostdlib -ffreestanding -O2 "${c99[@]}")
cortex_m0_flags=(-mcpu=cortex-m0 -mthumb -Os "${c99[@]}" -ffreestanding)
riscv32_flags=(-march=rv32imc -mabi=ilp32 -Os "${c99[@]}" -ffreestanding)
code_budget=2048 # bytes of code for the decoder on each microcontroller, its fast paths included

# Each stage runs in a subshell of its own; a missing toolchain ends it with status 77.
# With REELQUAD_REQUIRE_TOOLCHAINS=1 (as CI sets it) a missing toolchain fails the stage instead:
# there the suite is the only place these stages run, so a skip would check nothing unseen.
skip() {
  if [[ ${REELQUAD_REQUIRE_TOOLCHAINS:-} == 1 ]]; then
    echo "   FAILED: $* (REELQUAD_REQUIRE_TOOLCHAINS=1)"
    exit 1
  fi
  echo "   SKIPPED: $*"
  exit 77
}

# need TOOL...: each on the PATH, or the stage is skipped.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || skip "$tool not found"
  done
}

# The decoder compiled for the ATmega2560 into $work/rqv_play.avr.o; prints its code's size in
# bytes (text and data).
avr_decoder() {
  avr-gcc "${avr_flags[@]}" -c "$player/rqv_play.c" -o "$work/rqv_play.avr.o"
  avr-size "$work/rqv_play.avr.o" | awk 'NR == 2 { print $1 + $2 }'
}

# simulate ELF OUT SECONDS: runs the program on an ATmega2560 at 16 MHz under simavr; OUT gets
# what it wrote to UART0. simavr prints that on its standard error, a line at a time in colour,
# with the newline shown as a dot.
simulate() {
  timeout "$3" simavr -m atmega2560 -f 16000000 "$1" 2>"$2.simavr" >/dev/null
  sed 's/\x1b\[[0-9;]*m//g; s/\.$//' "$2.simavr" >"$2"
}

# avr_ram ELF: the RAM the program gives the frame buffer and the decoder's state.
avr_ram() {
  local address size type symbol
  while read -r address size type symbol; do
    case "$symbol" in
      frame) echo "   RAM: the frame buffer, $((16#$size)) bytes" ;;
      player) echo "   RAM: the decoder's state (struct rqv_play), $((16#$size)) bytes" ;;
    esac
  done < <(avr-nm -S "$1")
}

# The golden movies: every fixture clip converted in each mapping, paired with its golden file.
golden_args=()
make_goldens() {
  if [[ -z $reelquad ]]; then
    echo "   (no --reelquad: the golden per-frame files are left out)"
    return 0
  fi
  local dir="$work/golden" clip name mapping
  rm -rf "$dir" && mkdir -p "$dir"
  for clip in "$root"/tests/fixtures/*.avi "$root/samples/sample.avi"; do
    name=$(basename "$clip" .avi)
    for mapping in nodither ordered diffuse; do
      cp "$clip" "$dir/$name.$mapping.avi"
      (cd "$dir" && "$reelquad" "-$mapping" "$name.$mapping.avi" >/dev/null)
      golden_args+=("$dir/$name.$mapping.avi.rqv" "$root/tests/golden/$name.$mapping.frames")
    done
  done
}

# The example of docs/play-in-firmware.md, compiled with the given compiler and flags, so that
# the page shows code that builds.
compile_example() {
  python3 - "$root/docs/play-in-firmware.md" "$work/example.c" <<'PY'
import sys
page = open(sys.argv[1]).read()
start = page.index("```c\n") + 5
code = page[start:page.index("```\n", start)]
open(sys.argv[2], "w").write(
    "#include <stddef.h>\n#include <stdint.h>\n"
    "size_t read_movie(uint8_t* to, size_t size);\n"
    "void draw(const uint8_t* frame, unsigned width, unsigned height, unsigned rate);\n" + code)
PY
  "$@" -I"$player" -c "$work/example.c" -o "$work/example.o"
  echo "   the example of docs/play-in-firmware.md compiles"
}

# The movies that every machine plays and sums: four_coders.rqv, and two damaged copies of it, one
# with a run count of 127 in frame 5 (a run-length record), one cut short inside its last payload.
make_movies() {
  [[ -d $work/movies ]] && return 0
  mkdir -p "$work/movies"
  python3 - "$movie" "$work/movies" <<'PY'
import pathlib
import sys
movie = pathlib.Path(sys.argv[1]).read_bytes()
out = pathlib.Path(sys.argv[2])
records = []
at = 30
while at < len(movie):
    records.append(at)
    at += 6 + int.from_bytes(movie[at + 2:at + 4], "big")
bad = bytearray(movie)
bad[records[5] + 6] = 0x7F
(out / "1_four_coders.rqv").write_bytes(movie)
(out / "2_bad_run_count.rqv").write_bytes(bad)
(out / "3_cut_short.rqv").write_bytes(movie[:-100])
PY
}

# movie_bytes MOVIE: $work/movie.h, the movie's bytes as a list of numbers for an array.
movie_bytes() {
  python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
print(",\n".join(",".join(str(b) for b in d[i:i + 24]) for i in range(0, len(d), 24)))
' "$1" >"$work/movie.h"
}

# within_budget MACHINE BYTES: says the decoder's code size there, and fails over the budget.
within_budget() {
  echo "   decoder code for the $1: $2 bytes (budget $code_budget)"
  if (($2 > code_budget)); then
    echo "!! the decoder's code for the $1 is over its budget of $code_budget bytes"
    return 1
  fi
}

# sums_of OUT PROGRAM [RUNNER...]: what the program prints with --sums for each movie.
sums_of() {
  local out=$1 m
  shift
  make_movies
  for m in "$work"/movies/*.rqv; do
    echo "== $(basename "$m")"
    "$@" --sums "$m"
  done >"$out"
}

# run_tests STAGE PROGRAM [RUNNER...]: the table, the goldens and the frame sums of the movies
# (kept in $work/sums.<stage> for the comparison).
run_tests() {
  local stage=$1
  shift
  "$@"
  make_goldens
  if ((${#golden_args[@]})); then "$@" --golden "${golden_args[@]}"; fi
  sums_of "$work/sums.$stage" "$@"
  echo "   frame sums: $(grep -c '^frame' "$work/sums.$stage") frames of $(grep -c '^==' "$work/sums.$stage") movies"
}

host_sums() {
  [[ -s $work/sums.host ]] && return 0
  local cc
  cc=$(command -v gcc || command -v clang || command -v cc) || return 1
  "$cc" "${c99[@]}" -O2 -I"$player" "$player/tests/test_rqv_play.c" "$player/rqv_play.c" \
    -o "$work/test_rqv_play.sums"
  sums_of "$work/sums.host" "$work/test_rqv_play.sums"
}

stage_host() {
  local cc=$1
  command -v "$cc" >/dev/null || skip "$cc not found"
  echo "   $("$cc" --version | head -n 1)"
  "$cc" "${c99[@]}" -O2 -I"$player" "$player/tests/test_rqv_play.c" "$player/rqv_play.c" \
    -o "$work/test_rqv_play.$cc"
  run_tests "host-$cc" "$work/test_rqv_play.$cc"
  cp "$work/sums.host-$cc" "$work/sums.host"
  # Once more under AddressSanitizer and UndefinedBehaviorSanitizer: the table only.
  "$cc" "${c99[@]}" -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I"$player" "$player/tests/test_rqv_play.c" "$player/rqv_play.c" -o "$work/test_rqv_play.$cc.san"
  echo "   under ASan + UBSan: $("$work/test_rqv_play.$cc.san")"
  compile_example "$cc" "${c99[@]}"
}

stage_avr() {
  need avr-gcc avr-size simavr
  echo "   $(avr-gcc --version | head -n 1)"
  local code
  code=$(avr_decoder)
  avr-size "$work/rqv_play.avr.o" | sed 's/^/   /'
  within_budget ATmega2560 "$code"

  compile_example avr-gcc "${avr_flags[@]}"
  local m name
  make_movies
  for m in "$work"/movies/*.rqv; do
    name=$(basename "$m" .rqv)
    movie_bytes "$m"
    avr-gcc "${avr_flags[@]}" -I"$player" -I"$player/tests" -I"$work" \
      "$player/tests/avr_play.c" "$player/rqv_play.c" -o "$work/avr_play.$name.elf"
    simulate "$work/avr_play.$name.elf" "$work/uart.$name.txt" 120
    echo "== $name.rqv"
    grep -E '^(movie|frame|end|fault) ' "$work/uart.$name.txt" || true
  done >"$work/sums.avr"
  avr-size "$work/avr_play.1_four_coders.elf" | sed 's/^/   /'
  avr_ram "$work/avr_play.1_four_coders.elf"
  sed 's/^/   simavr: /' "$work/sums.avr"
  host_sums
  if ! diff -u "$work/sums.host" "$work/sums.avr"; then
    echo "!! the ATmega2560 decoded the movie differently from the host"
    return 1
  fi
  echo "   the ATmega2560's frame sums equal the host's"
}

# stage_bare MACHINE PREFIX LINKER-SCRIPT FLAGS... -- RUNNER...: the decoder built with
# PREFIX-gcc and the flags, its code size, and tests/bare_play.c playing each movie on the
# machine under the emulator RUNNER (given the program last), whose output must equal the host's
# frame sums.
stage_bare() {
  local machine=$1 prefix=$2 script=$3
  shift 3
  local flags=()
  while [[ $1 != -- ]]; do
    flags+=("$1")
    shift
  done
  shift
  need "$prefix-gcc" "$prefix-size" "$1"
  echo "   $("$prefix-gcc" --version | head -n 1); $("$1" --version | head -n 1)"
  "$prefix-gcc" "${flags[@]}" -c "$player/rqv_play.c" -o "$work/rqv_play.o"
  "$prefix-size" "$work/rqv_play.o" | sed 's/^/   /'
  within_budget "$machine" "$("$prefix-size" "$work/rqv_play.o" | awk 'NR == 2 { print $1 + $2 }')"
  compile_example "$prefix-gcc" "${flags[@]}"
  local m name
  make_movies
  for m in "$work"/movies/*.rqv; do
    name=$(basename "$m" .rqv)
    movie_bytes "$m"
    # No C library, and no call of one made up by the compiler from a loop; libgcc for the
    # helpers the compiler calls on its own (a switch's table on the Cortex-M0).
    "$prefix-gcc" "${flags[@]}" -fno-tree-loop-distribute-patterns -nostdlib \
      -T "$player/tests/$script" -I"$player" -I"$player/tests" -I"$work" \
      "$player/tests/bare_play.c" "$player/rqv_play.c" -lgcc -o "$work/bare_play.$name.elf"
    echo "== $name.rqv"
    timeout 120 "$@" "$work/bare_play.$name.elf" </dev/null 2>&1
  done >"$work/sums.$machine"
  "$prefix-size" "$work/bare_play.1_four_coders.elf" | sed 's/^/   /'
  sed 's/^/   qemu: /' "$work/sums.$machine"
  host_sums
  if ! diff -u "$work/sums.host" "$work/sums.$machine"; then
    echo "!! the $machine decoded the movie differently from the host"
    return 1
  fi
  echo "   the $machine's frame sums equal the host's"
}

stage_arduino() {
  need arduino-builder simavr cmake
  [[ -n $rqv ]] || skip "no --rqv, which makes the example's movie.h"
  local core=/usr/share/arduino/hardware builder=/usr/share/arduino-builder
  [[ -f $core/arduino/avr/boards.txt ]] || skip "no Arduino AVR core in $core (arduino-core-avr)"
  echo "   $(arduino-builder -version | head -n 1); $(avr-gcc --version | head -n 1)"
  cmake -DRQV="$rqv" -DDEST="$work/libraries" -P "$player/arduino/assemble.cmake"
  echo "   the library: $(cd "$work/libraries" && find RqvPlay -type f | sort | tr '\n' ' ')"
  mkdir -p "$work/arduino"
  # Debian's Arduino core (1.8.7) reads DECIMAL_DIG from <float.h> in C++, where Debian's avr-gcc
  # 5.4 defines it for C99 only; given here as the compiler has it, so that the core builds.
  arduino-builder -compile -hardware "$core" -hardware "$builder" -tools "$builder" \
    -libraries "$work/libraries" -fqbn arduino:avr:mega:cpu=atmega2560 -build-path "$work/arduino" \
    -warnings all -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__ \
    "$work/libraries/RqvPlay/examples/PlayFromFlash/PlayFromFlash.ino" >"$work/arduino.log" 2>&1 ||
    { cat "$work/arduino.log"; return 1; }
  # Warnings of the core itself are Debian's; the library's and the sketch's are ours.
  if grep -E 'warning|error' "$work/arduino.log" | grep -v "^$core/"; then
    echo "!! the library or its example warns"
    return 1
  fi
  grep -E '^(Sketch uses|Global variables)' "$work/arduino.log" | sed 's/^/   /'
  # The serial port's lines end in CR LF, each shown by simavr as a dot.
  simulate "$work/arduino/PlayFromFlash.ino.elf" "$work/serial.txt" 120
  sed -i 's/\.\{1,2\}$//' "$work/serial.txt"
  sed 's/^/   simavr: /' "$work/serial.txt"
  # The sums without the times, against the host's; the last line against rqv check's.
  "$(command -v gcc || command -v clang || command -v cc)" "${c99[@]}" -O2 -I"$player" \
    "$player/tests/test_rqv_play.c" "$player/rqv_play.c" -o "$work/test_rqv_play.sums"
  "$work/test_rqv_play.sums" --sums "$movie" >"$work/sums.host"
  cp "$movie" "$work/movie"
  (cd "$work" && "$rqv" check movie) >>"$work/sums.host"
  grep -E '^(movie[ :]|frame |end )' "$work/serial.txt" | sed 's/ time [0-9]* us$//' >"$work/sums.arduino"
  if ! diff -u "$work/sums.host" "$work/sums.arduino"; then
    echo "!! the sketch played the movie differently from the host, or rqv check"
    return 1
  fi
  echo "   the sketch's frame sums equal the host's, and its last line rqv check's"
}

stage_s390x() {
  need s390x-linux-gnu-gcc qemu-s390x
  echo "   $(s390x-linux-gnu-gcc --version | head -n 1)"
  s390x-linux-gnu-gcc "${c99[@]}" -O2 -static -I"$player" "$player/tests/test_rqv_play.c" \
    "$player/rqv_play.c" -o "$work/test_rqv_play.s390x"
  file "$work/test_rqv_play.s390x" 2>/dev/null | sed 's/^.*: /   /' || true
  run_tests s390x qemu-s390x "$work/test_rqv_play.s390x"
  host_sums
  if ! diff -u "$work/sums.host" "$work/sums.s390x"; then
    echo "!! the big-endian machine decoded the movie differently from the host"
    return 1
  fi
  echo "   the big-endian machine's frame sums equal the host's"
}

stage_wasm() {
  need clang wasm-ld llvm-nm
  clang "${wasm_flags[@]}" -c "$player/rqv_play.c" -o "$work/rqv_play.wasm.o"
  echo "   object: $(stat -c %s "$work/rqv_play.wasm.o") bytes"
  # Nothing from outside: no C library (memset, memcpy), no runtime; only the linker's own
  # stack pointer.
  local undefined
  undefined=$(llvm-nm --undefined-only "$work/rqv_play.wasm.o" | awk '{ print $2 }' |
    grep -v '^__stack_pointer$' || true)
  if [[ -n $undefined ]]; then
    echo "!! the WebAssembly object needs symbols from outside: $undefined"
    return 1
  fi
  wasm-ld --no-entry --export=rqv_play_init --export=rqv_play_feed --export=rqv_play_end \
    --export=rqv_play_expand -o "$work/rqv_play.wasm" "$work/rqv_play.wasm.o"
  echo "   module with the four functions exported: $(stat -c %s "$work/rqv_play.wasm") bytes"
}

stage_bench() {
  need avr-gcc avr-size avr-objcopy simavr
  echo "   ATmega2560 at 16 MHz under simavr; $(avr-gcc --version | head -n 1), -Os"
  local code
  code=$(avr_decoder)
  echo "   decoder code: $code bytes"
  mkdir -p "$work/bench"
  python3 "$player/tests/make_bench_movies.py" "$work/bench"
  cp "$root"/tests/fixtures/player/pan.*.rqv "$work/bench/"
  local m name chunk
  for chunk in 32 512; do
    avr-gcc "${avr_flags[@]}" -DCHUNK=$chunk -I"$player" -I"$player/tests" -c "$player/tests/avr_cycles.c" \
      -o "$work/avr_cycles.$chunk.o"
  done
  printf '   %-20s %5s %-5s %6s %9s %9s\n' movie chunk coder frames mean worst
  for m in "$work"/bench/*.rqv; do
    name=$(basename "$m" .rqv)
    # The movie as an object of its own, after all the code: a movie may be larger than the
    # 32 KiB an array can hold on the AVR, and 16-bit jumps and pointers to code must stay low.
    cp "$m" "$work/movie.rqv"
    (cd "$work" && avr-objcopy -I binary -O elf32-avr -B avr:6 --rename-section \
      .data=.text.zz_movie,contents,alloc,load,readonly,code movie.rqv movie.o)
    for chunk in 32 512; do
      avr-gcc -mmcu=atmega2560 -Wl,--sort-section=name "$work/avr_cycles.$chunk.o" \
        "$work/rqv_play.avr.o" "$work/movie.o" -o "$work/avr_cycles.elf"
      simulate "$work/avr_cycles.elf" "$work/bench/$name.$chunk.txt" 300
      if ! grep -q '^end after' "$work/bench/$name.$chunk.txt"; then
        echo "!! $name did not play to its end on the ATmega2560:"
        cat "$work/bench/$name.$chunk.txt"
        return 1
      fi
      awk -v movie="$name" -v chunk="$chunk" '$1 == "cycles" {
          coder = $2 == "coder" ? $3 : $2; i = $2 == "coder" ? 4 : 3
          printf "   %-20s %5s %-5s %6s %9s %9s\n", movie, chunk, coder, $(i + 1), $(i + 3), $(i + 5)
        }' "$work/bench/$name.$chunk.txt"
    done
  done
  avr_ram "$work/avr_cycles.elf"
  # The budgets: at 15 frames a second a frame has 1,066,667 cycles, and the decoder may take a
  # quarter of them for any frame; a stored frame fed 512 bytes at a time at most 12 a byte.
  local over
  over=$(awk '$1 == "cycles" && $2 == "all" && $8 > 270000 { print FILENAME ": " $0 }
              FILENAME ~ /stored[.]512[.]txt$/ && $2 == "coder" && $3 == 0 && $9 > 12 * 4000 {
                print FILENAME ": " $0 }' "$work"/bench/*.txt)
  if [[ -n $over ]]; then
    echo "!! over the budget of cycles:"
    echo "$over"
    return 1
  fi
  echo "   every frame within 270000 cycles; a stored frame within 12 cycles a byte (512-byte chunks)"
}

status=0
skipped=0
for stage in "${stages[@]}"; do
  echo "== player: $stage"
  set +e
  (
    set -e
    case "$stage" in
      host-gcc) stage_host gcc ;;
      host-clang) stage_host clang ;;
      avr) stage_avr ;;
      cortex-m0)
        stage_bare Cortex-M0 arm-none-eabi cortex_m0.ld "${cortex_m0_flags[@]}" -- \
          qemu-system-arm -M microbit -display none -monitor none -serial none \
          -semihosting-config enable=on,target=native -kernel
        ;;
      riscv32)
        stage_bare RV32IMC riscv64-unknown-elf riscv32.ld "${riscv32_flags[@]}" -- \
          qemu-system-riscv32 -M virt -bios none -display none -monitor none -serial stdio -kernel
        ;;
      arduino) stage_arduino ;;
      s390x) stage_s390x ;;
      wasm) stage_wasm ;;
      bench) stage_bench ;;
    esac
  )
  result=$?
  set -e
  if ((result == 77)); then
    skipped=1
  elif ((result != 0)); then
    echo "!! player: $stage failed"
    status=1
  fi
done
if ((status == 0 && skipped)); then exit 77; fi
exit "$status"
