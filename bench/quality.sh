#!/usr/bin/env bash
# The quality table: for every clip that bench/make_clips.sh made, reelquad's three mappings (by
# the README's recipe: the clip shrunk to 160×100 Microsoft Video 1, then reelquad) and the
# stable levels mapping (bench/map_raw on the source reference), each measured by bench/quality
# against the source reference.
#
#   bench/quality.sh BUILD_DIR [CLIPS_DIR] [QUALITY]
#
# BUILD_DIR holds bin/reelquad, bin/map_raw and bin/quality (configure with -DREELQUAD_BENCH=ON
# and build those three targets). The movies are left in CLIPS_DIR (default build/clips).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(cd "$1" && pwd)/bin"
dir="${2:-$root/build/clips}"
quality="${3:-}"
rate=15

for src in "$dir"/*.mp4; do
  name="$(basename "${src%.mp4}")"
  avi="$dir/$name.avi"
  [[ -s "$avi" ]] || ffmpeg -v error -y -i "$src" -an -vf scale=160:100 -c:v msvideo1 "$avi"
  for mode in ordered nodither diffuse; do
    "$bin/reelquad" "-$mode" "$avi" >/dev/null
    mv "$avi.rqv" "$dir/$name.$mode.rqv"
  done
  "$bin/map_raw" ${quality:+--quality "$quality"} 160x100 "$rate" "$dir/$name.gray" \
    "$dir/$name.stable.rqv"
  echo "### $name"
  "$bin/quality" "$dir/$name.gray" "$dir/$name".{stable,ordered,nodither,diffuse}.rqv
  echo
done
