#!/usr/bin/env bash
# Whether a change to the mapping's speed left its movies alone: the movies that `rqv make` of an
# older build makes, compared byte for byte with this build's, on every clip of the project's set.
#
#   BEFORE=path/to/older/rqv bench/same_movies.sh [OUT.md]     (from anywhere; needs cmake, ninja)
#
# The clips: the videos of tests/fixtures/make and, when bench/make_clips.sh has made them, those
# of build/clips (BENCH_CLIPS=dir names another folder). Each is made at qualities 20, 55 (the
# default) and 100 by both builds (the older one with all the processors), and by this build once
# more on one processor (taskset -c 0), which takes rqv make's path without a decoding thread. A
# clip that the older build refuses must be refused by this one too. It prints (and writes to
# OUT.md, when named) a Markdown table of the clips with the movies' sizes and "same" or
# "DIFFERENT", and exits 1 when any movie differs.
#
# Environment:
#   BEFORE=path    the older rqv (required), with its rqv-make beside it, as a build leaves them:
#                  say bin/ of a build of the commit before the change
#   RQV=path       this build's rqv (rqv-make beside it) instead of building build/release/bin/rqv
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ -n "${BEFORE:-}" ]] || { echo "same_movies.sh: set BEFORE to an older build's rqv" >&2; exit 2; }
before="$(realpath "$BEFORE")"
if [[ -n "${RQV:-}" ]]; then
  after="$(realpath "$RQV")"
else
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target rqv rqv-make >/dev/null)
  after="$root/build/release/bin/rqv"
fi
out_md="${1:-}"
clips="${BENCH_CLIPS:-$root/build/clips}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

inputs=()
for f in "$root"/tests/fixtures/make/*.{mp4,webm,avi,gif} "$clips"/*.mp4; do
  [[ -f "$f" ]] && inputs+=("$f")
done

# Makes one movie; prints its size, or "refused".
make_one() {  # rqv input quality output [taskset-prefix...]
  local rqv="$1" input="$2" quality="$3" output="$4"
  shift 4
  if "$@" "$rqv" make -q -f --quality "$quality" "$input" -o "$output" >/dev/null 2>&1; then
    stat -c %s "$output"
  else
    rm -f "$output"
    echo refused
  fi
}

table="| clip | quality | bytes | all processors | one processor |
|---|---:|---:|---|---|"
status=0
made=0
for input in "${inputs[@]}"; do
  name="$(basename "$input")"
  for q in 20 55 100; do
    old="$(make_one "$before" "$input" "$q" "$work/before.rqv")"
    new="$(make_one "$after" "$input" "$q" "$work/after.rqv")"
    one="$(make_one "$after" "$input" "$q" "$work/one.rqv" taskset -c 0)"
    verdict() {  # size file
      if [[ "$old" == refused || "$1" == refused ]]; then
        [[ "$old" == "$1" ]] && echo "same (refused)" || echo DIFFERENT
      elif cmp -s "$work/before.rqv" "$2"; then
        echo same
      else
        echo DIFFERENT
      fi
    }
    all_verdict="$(verdict "$new" "$work/after.rqv")"
    one_verdict="$(verdict "$one" "$work/one.rqv")"
    [[ "$all_verdict" == DIFFERENT || "$one_verdict" == DIFFERENT ]] && status=1
    [[ "$old" != refused ]] && made=$((made + 1))
    table+=$'\n'"| $name | $q | $old | $all_verdict | $one_verdict |"
    rm -f "$work"/*.rqv
  done
done

echo "$table"
[[ -n "$out_md" ]] && echo "$table" >"$out_md"
if [[ $made == 0 ]]; then
  echo "same_movies.sh: the older build made no movie at all (is its rqv-make beside it?)" >&2
  exit 2
fi
if [[ $status == 0 ]]; then echo "every movie the same"; else echo "SOME MOVIES DIFFER"; fi
exit $status
