#!/usr/bin/env bash
# rqv make on every odd-sized clip of fuzz_make's seeds (fuzz/make_odd_seeds.py) with Electric
# Fence preloaded: every block the process allocates, FFmpeg's own and the ones rqv hands to
# FFmpeg, ends against a page that cannot be touched, so a write or read past a buffer inside
# the uninstrumented libraries (libswscale's 8-byte stores, say) stops the program with SIGSEGV
# instead of passing unseen. Every clip must make its movie with status 0.
#
#   odd_sizes_under_efence.sh RQV LIBEFENCE CORPUS_DIR
set -uo pipefail
rqv="$1" efence="$2" corpus="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Blocks of any size end exactly at the guard page (no rounding up to an alignment).
export EF_ALIGNMENT=0 EF_ALLOW_MALLOC_0=1
failed=0 count=0
for clip in "$corpus"/odd_*; do
  count=$((count + 1))
  LD_PRELOAD="$efence" "$rqv" make -q -j 1 -f -o "$work/movie.rqv" "$clip" \
    >"$work/out" 2>"$work/err"
  status=$?
  if [[ $status -ne 0 ]]; then
    failed=1
    echo "FAIL $(basename "$clip"): status $status$( ((status > 128)) && echo " (signal $((status - 128)))")"
    grep -v 'Electric Fence' "$work/err" | head -n 3
  fi
done
[[ $count -gt 0 ]] || { echo "no odd_* clips in $corpus"; exit 1; }
[[ $failed -eq 0 ]] && echo "$count clips, every one within its buffers"
exit "$failed"
