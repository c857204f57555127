#!/usr/bin/env bash
# Makes the natural test clips of the quality benchmark in build/clips/ (git-ignored), each
# 150 frames at 15 frames per second, 640×400 H.264:
#   - slow pans and zooms over five photographs of Debian's plasma-workspace-wallpapers package
#     (installed with apt-get when missing and when run as root; otherwise the script says how);
#   - three of ffmpeg's generated sources: a Mandelbrot zoom, the testsrc2 pattern and moving
#     colour gradients.
# For each clip NAME it also writes NAME.gray, the source reference: the clip scaled to 160×100
# with an area filter and turned to grey, the frames that the mappings are measured against and
# that bench/map_raw maps.
#
#   bench/make_clips.sh [DIR]          (default build/clips; clips already made are kept)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/clips}"
photos=/usr/share/wallpapers
mkdir -p "$dir"

command -v ffmpeg >/dev/null || { echo "make_clips: ffmpeg not found (apt-get install ffmpeg)" >&2; exit 1; }
if [[ ! -d "$photos/Path" ]]; then
  if [[ "$(id -u)" == 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends plasma-workspace-wallpapers >&2
  else
    echo "make_clips: the photographs are missing: sudo apt-get install plasma-workspace-wallpapers" >&2
    exit 1
  fi
fi

frames=150
rate=15
enc=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -an)

# The largest picture of a wallpaper.
photo() { ls "$photos/$1/contents/images/"*.jpg | sort -V | tail -n 1; }

# zoompan over a 2560×1600 photograph: z is the zoom (1 = the whole picture), x and y the top
# left corner in photo pixels, `on` the output frame number. Pans move about a fifth of the
# picture over the clip, a fifth of a pixel a frame at 160×100.
pan() {  # name wallpaper z x y
  local out="$dir/$1.mp4"
  [[ -s "$out" ]] && return
  ffmpeg -v error -y -loop 1 -i "$(photo "$2")" -vf \
    "scale=2560:1600,zoompan=z='$3':x='$4':y='$5':d=$frames:s=640x400:fps=$rate" \
    -frames:v $frames "${enc[@]}" "$out.part.mp4"
  mv "$out.part.mp4" "$out"
}

generated() {  # name lavfi-source
  local out="$dir/$1.mp4"
  [[ -s "$out" ]] && return
  ffmpeg -v error -y -f lavfi -i "$2" -frames:v $frames "${enc[@]}" "$out.part.mp4"
  mv "$out.part.mp4" "$out"
}

pan ripple    ColdRipple   '1.25'                 'on*2.6'               '100'
pan boats     EveningGlow  '1.15+0.0025*on'       'iw/2-iw/zoom/2'       'ih/2-ih/zoom/2'
pan leaf      FallenLeaf   '1.6-0.0025*on'        'iw/2-iw/zoom/2'       'ih/2-ih/zoom/2'
pan moss      OneStandsOut '1.3'                  '300+on*1.8'           '250-on*1.2'
pan forest    Path         '1.25'                 '150'                  'on*2.0'
generated mandelbrot "mandelbrot=size=640x400:rate=$rate"
generated testsrc2   "testsrc2=size=640x400:rate=$rate"
generated gradients  "gradients=size=640x400:rate=$rate:speed=0.01:seed=7"

for src in "$dir"/*.mp4; do
  gray="${src%.mp4}.gray"
  [[ -s "$gray" ]] && continue
  ffmpeg -v error -y -i "$src" -vf "fps=$rate,scale=160:100:flags=area,format=gray" \
    -f rawvideo "$gray.part"
  mv "$gray.part" "$gray"
done
ls "$dir"
