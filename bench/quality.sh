#!/usr/bin/env bash
# The quality table: every clip that bench/make_clips.sh made, mapped from its source reference
# (NAME.gray) by bench/map_raw in each of the mappings that rqv make offers (the default at its
# default quality, at quality 20 and at quality 100, ordered, diffuse), beside the dithers of
# ffmpeg's paletteuse filter that a user would pick instead (a four-grey palette 0, 85, 171, 255;
# bayer at scales 0 to 3, floyd_steinberg, sierra2_4a) on the same reference, packed by our own
# coders (map_raw --mapping none: its four bands keep those greys exactly), each movie measured by
# bench/quality against the same reference.
#
#   bench/quality.sh BUILD_DIR [CLIPS_DIR]
#
# BUILD_DIR holds bin/map_raw and bin/quality (configure with -DREELQUAD_BENCH=ON and build those
# two targets). The movies are left in CLIPS_DIR (default build/clips) as NAME.MAPPING.rqv, and
# ffmpeg's dithered frames as NAME.ffmpeg-DITHER.dgray.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The table also goes to bench/results/quality.md (bench/results.sh).
# shellcheck source=bench/results.sh
source "$root/bench/results.sh"
record_results quality "$@"
bin="$(cd "$1" && pwd)/bin"
dir="${2:-$root/build/clips}"
rate=15

# label: map_raw options
movies=(
  "search:--mapping search"
  "search-q20:--mapping search --quality 20"
  "search-q100:--mapping search --quality 100"
  "ordered:--mapping ordered"
  "diffuse:--mapping diffuse"
)
# label: paletteuse options
peers=(
  "bayer0:dither=bayer:bayer_scale=0"
  "bayer1:dither=bayer:bayer_scale=1"
  "bayer2:dither=bayer:bayer_scale=2"
  "bayer3:dither=bayer:bayer_scale=3"
  "floyd:dither=floyd_steinberg"
  "sierra:dither=sierra2_4a"
)

# The palette: paletteuse takes 256 entries (16×16 pixels), here each of the four greys 64 times.
palette="$dir/palette4.png"
if [[ ! -s "$palette" ]]; then
  ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 16x16 \
    -i <(for _ in {1..64}; do printf '\x00\x55\xab\xff'; done) -pix_fmt rgb24 "$palette.part.png"
  mv "$palette.part.png" "$palette"
fi

for gray in "$dir"/*.gray; do
  name="$(basename "${gray%.gray}")"
  made=()
  for movie in "${movies[@]}"; do
    label="${movie%%:*}"
    # shellcheck disable=SC2086
    "$bin/map_raw" ${movie#*:} 160x100 "$rate" "$gray" "$dir/$name.$label.rqv"
    made+=("$dir/$name.$label.rqv")
  done
  for peer in "${peers[@]}"; do
    label="ffmpeg-${peer%%:*}"
    # The reference is already at the movies' rate and size: paletteuse dithers it as it is.
    ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 160x100 -framerate "$rate" -i "$gray" -i "$palette" \
      -lavfi "[0]format=rgb24[a];[a][1]paletteuse=${peer#*:},format=gray" \
      -f rawvideo "$dir/$name.$label.dgray.part"
    mv "$dir/$name.$label.dgray.part" "$dir/$name.$label.dgray"
    "$bin/map_raw" --mapping none 160x100 "$rate" "$dir/$name.$label.dgray" "$dir/$name.$label.rqv"
    made+=("$dir/$name.$label.rqv")
  done
  echo "### $name"
  "$bin/quality" "$gray" "${made[@]}"
  echo
done
