#!/usr/bin/env bash
# Contact sheets to judge the pictures by eye: for a pan, a dark scene, a fade through black,
# scrolling text and a pan over a face (in the light and in the dark), two frames each (the first, a still picture just after the start, as after a
# cut, and one in the middle of the motion), each frame a row of four panels: the source
# reference | the search mapping at its default quality | ffmpeg's Sierra 2-4A | ffmpeg's Bayer
# (scale 0), the last two with the four greys. Each panel is an 80×50 crop of the frame, drawn at
# 4× with nearest-neighbour pixels, 4 pixels of grey 128 between panels and rows. Written as
# bench/sheet-NAME.png.
#
#   bench/make_sheets.sh BUILD_DIR [CLIPS_DIR [NAME...]]
#
# BUILD_DIR holds bin/rqv; CLIPS_DIR (default build/clips) the references that bench/make_clips.sh
# made and the movies and dithered frames that bench/quality.sh left there (NAME.search.rqv,
# NAME.ffmpeg-sierra.dgray, NAME.ffmpeg-bayer0.dgray). NAMEs, when given, make only those sheets.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(cd "$1" && pwd)/bin"
dir="${2:-$root/build/clips}"
only=("${@:3}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frame_bytes=$((160 * 100))

# One frame K of a raw grey file as a PNG panel: the crop at X,Y, 4× nearest neighbour.
panel_raw() {  # raw k x y out
  dd if="$1" of="$work/frame.gray" bs=$frame_bytes skip="$2" count=1 status=none
  ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 160x100 -i "$work/frame.gray" \
    -vf "crop=80:50:$3:$4,scale=iw*4:ih*4:flags=neighbor" -frames:v 1 "$5"
}

# name: still frame, moving frame, crop x, crop y
for clip in slowzoom:0:30:40:25 dark:0:30:40:30 fade:0:22:40:25 text:0:20:0:30 \
  face:0:30:44:34 darkface:0:30:44:34; do
  IFS=: read -r name still moving x y <<<"$clip"
  if ((${#only[@]} > 0)) && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  [[ -s "$dir/$name.search.rqv" && -s "$dir/$name.ffmpeg-bayer0.dgray" ]] ||
    { echo "make_sheets: $name's movies are missing: run bench/quality.sh first" >&2; exit 1; }
  rows=()
  for k in "$still" "$moving"; do
    panel_raw "$dir/$name.gray" "$k" "$x" "$y" "$work/source.png"
    "$bin/rqv" png -f "$dir/$name.search.rqv" "$work/search.png" --frame "$k" --scale 1 >/dev/null
    ffmpeg -v error -y -i "$work/search.png" \
      -vf "crop=80:50:$x:$y,scale=iw*4:ih*4:flags=neighbor" "$work/search4.png"
    panel_raw "$dir/$name.ffmpeg-sierra.dgray" "$k" "$x" "$y" "$work/sierra.png"
    panel_raw "$dir/$name.ffmpeg-bayer0.dgray" "$k" "$x" "$y" "$work/bayer.png"
    ffmpeg -v error -y -i "$work/source.png" -i "$work/search4.png" -i "$work/sierra.png" \
      -i "$work/bayer.png" -lavfi \
      "[0]pad=iw+4:ih+4:0:0:0x808080[a];[1]pad=iw+4:ih+4:0:0:0x808080[b];[2]pad=iw+4:ih+4:0:0:0x808080[c];[3]pad=iw:ih+4:0:0:0x808080[d];[a][b][c][d]hstack=inputs=4,format=gray" \
      -frames:v 1 "$work/row$k.png"
    rows+=(-i "$work/row$k.png")
  done
  ffmpeg -v error -y "${rows[@]}" -lavfi "vstack=inputs=2,format=gray" -frames:v 1 \
    "$work/sheet.png"
  mv "$work/sheet.png" "$root/bench/sheet-$name.png"
  echo "bench/sheet-$name.png: $(stat -c %s "$root/bench/sheet-$name.png") bytes"
done
