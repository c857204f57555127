#!/usr/bin/env bash
# Builds the fuzz targets and runs them, one after the other, each on a copy of its seed corpus,
# for an equal share of a bounded total time.
# Exits 1 on any finding (a crash, a sanitizer report, a broken property, a leak, an input that
# runs longer than 10 s or an allocation over the limits below); the inputs that found something
# are kept in build/fuzz/findings/.
#
#   fuzz/run.sh [seconds in all]      (default 450, shared by the targets; needs clang 14 with
#                                      libFuzzer)
#
# Limits: -malloc_limit_mb=16, since no allocation may follow a size the input declares, and
# -rss_limit_mb=128, with AddressSanitizer's quarantine of freed blocks kept at 16 MiB so that it
# does not count against the run. fuzz_make runs FFmpeg's decoders, whose frame buffers for a
# picture of 512 x 512 (its limit) and whose tables take more: 64 MiB per allocation and 512 MiB
# in all. fuzz_make is left out where FFmpeg's libraries (and so rqv make) are not built. The
# pictures rqv make hands to FFmpeg lie against guard pages (REELQUAD_GUARD_PAGES), so that a
# write past them inside FFmpeg's uninstrumented code is a crash the fuzzer sees.
set -euo pipefail

total="${1:-450}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The build tree: REELQUAD_FUZZ_BUILD names one (CI shares its clang build with these targets).
build="${REELQUAD_FUZZ_BUILD:-$root/build/fuzz}"
findings="$build/findings"

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ not found" >&2; exit 1; }
# A tree named by REELQUAD_FUZZ_BUILD is used as it was configured (with REELQUAD_FUZZ=ON and
# REELQUAD_GUARD_PAGES=ON).
if [[ -z ${REELQUAD_FUZZ_BUILD:-} ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DREELQUAD_FUZZ=ON \
    -DREELQUAD_TESTS=OFF -DREELQUAD_TOOLS=ON -DREELQUAD_BENCH=OFF -DREELQUAD_GUARD_PAGES=ON >/dev/null
elif ! grep -q '^REELQUAD_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz/run.sh: $build is not a tree configured with REELQUAD_FUZZ=ON" >&2
  exit 1
fi
targets=(run rqv_reader search_levels player_agreement)
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^fuzz_make:'; then
  targets+=(make)
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -- -j2
seconds=$((total / ${#targets[@]}))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="quarantine_size_mb=16:${ASAN_OPTIONS:-}"

status=0
for target in "${targets[@]}"; do
  malloc_mb=16 rss_mb=128
  case "$target" in
    run) seeds="$root/fuzz/corpus/run" ;;
    rqv_reader | player_agreement) seeds="$root/fuzz/corpus/rqv" ;;
    search_levels) seeds="$root/fuzz/corpus/search_levels" ;;
    make) seeds="$root/fuzz/corpus/make" malloc_mb=64 rss_mb=512 ;;
  esac
  cp -r "$seeds" "$work/corpus_$target"
  mkdir "$work/artifacts_$target"
  log="$work/fuzz_$target.log"
  echo "== fuzz_$target: ${seconds} s"
  # Slow inputs (clips that repeat their last picture up to the disk's capacity) are picked less
  # often, in proportion to their running time.
  if "$build/bin/fuzz_$target" -max_total_time="$seconds" -malloc_limit_mb="$malloc_mb" \
    -rss_limit_mb="$rss_mb" -timeout=10 -entropic_scale_per_exec_time=1 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts_$target/" "$work/corpus_$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    status=1
    echo "!! fuzz_$target found a fault:"
    grep -E -A 30 '==[0-9]+==|fuzz property broken|runtime error' "$log" | head -n 60 || tail -n 40 "$log"
    mkdir -p "$findings"
    for a in "$work/artifacts_$target"/*; do
      [[ -e "$a" ]] || continue
      cp "$a" "$findings/fuzz_${target}_$(basename "$a")"
      echo "   input kept: $findings/fuzz_${target}_$(basename "$a")"
    done
  fi
done
exit "$status"
