#!/usr/bin/env bash
# Contact sheets that show grain, or its absence: for a pan, a fade and a dark scene, four
# consecutive frames of the source reference (top), of the search mapping at its default quality
# (middle) and of ffmpeg's paletteuse Sierra dither (sierra2_4a, four greys, bottom), written as
# bench/sheet-NAME.png.
#
#   bench/make_sheets.sh BUILD_DIR [CLIPS_DIR]
#
# BUILD_DIR holds bin/map_raw and bin/rqv; CLIPS_DIR (default build/clips) the references that
# bench/make_clips.sh made and the palette that bench/quality.sh made. The four frames are mapped
# as a movie of their own, so the first of them is a new scene to the mapping (and the search
# mapping starts from nothing), as at a cut.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(cd "$1" && pwd)/bin"
dir="${2:-$root/build/clips}"
palette="$dir/palette4.png"
[[ -s "$palette" ]] || { echo "make_sheets: $palette is missing: run bench/quality.sh first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frames=4
frame_bytes=$((160 * 100))

# name: first frame
for clip in fastpan:20 fade:24 dark:20; do
  name="${clip%%:*}"
  first="${clip#*:}"
  dd if="$dir/$name.gray" of="$work/src.gray" bs=$frame_bytes skip="$first" count=$frames \
    status=none
  "$bin/map_raw" 160x100 15 "$work/src.gray" "$work/search.rqv"
  ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 160x100 -i "$work/src.gray" -i "$palette" \
    -lavfi "[0]format=rgb24[a];[a][1]paletteuse=dither=sierra2_4a,format=gray" \
    -f rawvideo "$work/sierra.gray"
  "$bin/map_raw" --mapping none 160x100 15 "$work/sierra.gray" "$work/sierra.rqv"
  "$bin/rqv" png -f "$work/search.rqv" "$work/search.png" --sheet --scale 1 >/dev/null
  "$bin/rqv" png -f "$work/sierra.rqv" "$work/sierra.png" --sheet --scale 1 >/dev/null
  # The source in the same layout: frames side by side, 2 pixels of grey 128 between them.
  ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 160x100 -i "$work/src.gray" \
    -vf "tile=${frames}x1:padding=2:color=0x808080" -frames:v 1 "$work/source.png"
  ffmpeg -v error -y -i "$work/source.png" -i "$work/search.png" -i "$work/sierra.png" \
    -lavfi "[0]pad=iw:ih+2:0:0:0x808080[a];[1]pad=iw:ih+2:0:0:0x808080[b];[a][b][2]vstack=inputs=3,format=gray" -frames:v 1 \
    "$work/sheet.png"
  mv "$work/sheet.png" "$root/bench/sheet-$name.png"
  echo "bench/sheet-$name.png: $(stat -c %s "$root/bench/sheet-$name.png") bytes"
done
