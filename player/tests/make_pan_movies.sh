#!/usr/bin/env bash
# Remakes the two real movies of the decoder's speed benchmark, tests/fixtures/player/pan.*.rqv:
# four seconds of a slow pan over a photograph (Debian's plasma-workspace-wallpapers, the slowpan
# clip of bench/make_clips.sh), 160 x 100 at 15 frames per second, through bench/map_raw at the
# default mapping (pan.default.rqv) and with ordered dither (pan.ordered.rqv).
#
#   player/tests/make_pan_movies.sh BUILD_DIR    (BUILD_DIR/bin/map_raw: -DREELQUAD_BENCH=ON)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
map_raw="$(cd "$1" && pwd)/bin/map_raw"
out="$root/tests/fixtures/player"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photo=$(ls /usr/share/wallpapers/OneStandsOut/contents/images/*.jpg | sort -V | tail -n 1)
ffmpeg -v error -y -loop 1 -i "$photo" -vf \
  "scale=2560:1600,zoompan=z='1.3':x='300+on*1.8':y='250-on*1.2':d=60:s=320x200:fps=15,scale=160:100:flags=area:out_range=full,format=gray" \
  -frames:v 60 -f rawvideo "$work/pan.gray"
"$map_raw" --mapping search 160x100 15 "$work/pan.gray" "$work/pan.default.rqv"
"$map_raw" --mapping ordered 160x100 15 "$work/pan.gray" "$work/pan.ordered.rqv"
mv "$work/pan.default.rqv" "$work/pan.ordered.rqv" "$out/"
ls -l "$out"/pan.*.rqv
