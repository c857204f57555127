#!/usr/bin/env bash
# Builds the fuzz targets and runs them, as many at once as the machine has processors, each on a
# copy of its seed corpus for an equal share of a bounded time: with two processors and 100 s, the
# five targets get 40 s each.
# Exits 1 on any finding (a crash, a sanitizer report, a broken property, a leak, an input that
# runs longer than 10 s or an allocation over the limits below); the inputs that found something
# are kept in build/fuzz/findings/.
#
#   fuzz/run.sh [seconds in all]      (default 450, shared by the targets; needs clang 14 with
#                                      libFuzzer; REELQUAD_FUZZ_JOBS sets how many run at once)
#
# Limits: -malloc_limit_mb=16, since no allocation may follow a size the input declares, and
# -rss_limit_mb=128, with AddressSanitizer's quarantine of freed blocks kept at 16 MiB so that it
# does not count against the run. fuzz_make runs FFmpeg's decoders, whose frame buffers for a
# picture of 512 x 512 (its limit) and whose tables take more: 64 MiB per allocation and 512 MiB
# in all. fuzz_make is left out where FFmpeg's libraries (and so rqv make) are not built, with a
# line that says so (and a failure when REELQUAD_FUZZ_NEED_MAKE is set, as CI sets it). The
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
# The list is read whole before it is searched: `ninja | grep -q` under pipefail fails whenever
# grep stops reading before ninja has written the rest, and fuzz_make would be left out at random.
build_targets="$(ninja -C "$build" -t targets all 2>/dev/null || true)"
if grep -q '^fuzz_make:' <<<"$build_targets"; then
  targets+=(make)
elif [[ -n ${REELQUAD_FUZZ_NEED_MAKE:-} ]]; then
  echo "fuzz/run.sh: $build has no fuzz_make (were FFmpeg's libraries found?)" >&2
  exit 1
else
  echo "fuzz/run.sh: fuzz_make is left out: $build has no rqv make (FFmpeg's libraries)" >&2
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -- -j2
jobs="${REELQUAD_FUZZ_JOBS:-$(nproc)}"
((jobs >= 1 && jobs <= ${#targets[@]})) || jobs=${#targets[@]}
seconds=$((total * jobs / ${#targets[@]}))

work="$(mktemp -d)"
# A target still running when the script is stopped is stopped with it.
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
export ASAN_OPTIONS="quarantine_size_mb=16:${ASAN_OPTIONS:-}"

# fuzz_one TARGET: runs one target, and writes what it has to say in $work/TARGET.report; its
# status is the target's.
fuzz_one() {
  local target=$1 malloc_mb=16 rss_mb=128 seeds
  case "$target" in
    run) seeds="$root/fuzz/corpus/run" ;;
    rqv_reader | player_agreement) seeds="$root/fuzz/corpus/rqv" ;;
    search_levels) seeds="$root/fuzz/corpus/search_levels" ;;
    make) seeds="$root/fuzz/corpus/make" malloc_mb=64 rss_mb=512 ;;
  esac
  cp -r "$seeds" "$work/corpus_$target"
  mkdir "$work/artifacts_$target"
  local log="$work/fuzz_$target.log" report="$work/$target.report"
  echo "== fuzz_$target: ${seconds} s" >"$report"
  # Slow inputs (clips that repeat their last picture up to the disk's capacity) are picked less
  # often, in proportion to their running time.
  if "$build/bin/fuzz_$target" -max_total_time="$seconds" -malloc_limit_mb="$malloc_mb" \
    -rss_limit_mb="$rss_mb" -timeout=10 -entropic_scale_per_exec_time=1 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts_$target/" "$work/corpus_$target" >"$log" 2>&1; then
    {
      grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
      grep -E '^stat::number_of_executed_units' "$log" || true
    } >>"$report"
    return 0
  fi
  {
    echo "!! fuzz_$target found a fault:"
    grep -E -A 30 '==[0-9]+==|fuzz property broken|runtime error' "$log" | head -n 60 || tail -n 40 "$log"
    mkdir -p "$findings"
    local a
    for a in "$work/artifacts_$target"/*; do
      [[ -e "$a" ]] || continue
      cp "$a" "$findings/fuzz_${target}_$(basename "$a")"
      echo "   input kept: $findings/fuzz_${target}_$(basename "$a")"
    done
  } >>"$report"
  return 1
}

echo "   ${#targets[@]} targets, $jobs at a time, ${seconds} s each"
status=0
running=0
for target in "${targets[@]}"; do
  if ((running == jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do cat "$work/$target.report"; done
exit "$status"
