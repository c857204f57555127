#!/usr/bin/env bash
# Makes the test clips of the quality benchmark in build/clips/ (git-ignored): thirteen short
# clips, 60 frames at 15 frames per second, 320×200 H.264, from ffmpeg's own sources and filters,
# the photographs of Debian's plasma-workspace-wallpapers package (installed with apt-get when
# missing and when run as root; otherwise the script says how) and a face that bench/face.py
# draws. Two kinds:
#   natural  slowpan, slowzoom, fastpan, camera (sensor noise and a hand's shake), dark, animation,
#            face (a slow pan over a face with glasses), darkface (the same, in a dark scene)
#   motion   bar (a white bar over black), text (scrolling text), cuts, fade (through black), whip
# For each clip NAME it also writes NAME.gray, the source reference: the clip taken at 15 frames
# per second by ffmpeg's fps filter, scaled to 160×100 by area averaging and turned to grey (luma,
# full range), one byte a pixel. The movies are measured against it and bench/map_raw maps it.
#
#   bench/make_clips.sh [DIR]          (default build/clips; clips already made are kept)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/clips}"
photos=/usr/share/wallpapers
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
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
[[ -f "$font" ]] || { echo "make_clips: $font is missing: apt-get install fonts-dejavu-core" >&2; exit 1; }

frames=60
rate=15
size=320x200
enc=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -an)

# The largest picture of a wallpaper.
photo() { ls "$photos/$1/contents/images/"*.jpg | sort -V | tail -n 1; }

# Runs ffmpeg into NAME.mp4 unless the clip is there; the file appears only when complete.
make() {  # name ffmpeg-arguments...
  local out="$dir/$1.mp4"
  shift
  [[ -s "$out" ]] && return
  ffmpeg -v error -y "$@" -frames:v $frames "${enc[@]}" "$out.part.mp4"
  mv "$out.part.mp4" "$out"
}

# zoompan over a photograph scaled to 2560×1600: z is the zoom (1 = the whole picture), x and y
# the top left corner in photo pixels, `on` the output frame number; EXTRA filters follow.
pan_over() {  # name picture z x y [extra-filters]
  make "$1" -loop 1 -i "$2" -vf \
    "scale=2560:1600,zoompan=z='$3':x='$4':y='$5':d=$frames:s=$size:fps=$rate${6:+,$6}"
}
pan() {  # name wallpaper z x y [extra-filters]
  pan_over "$1" "$(photo "$2")" "${@:3}"
}

# A still photograph for SECONDS, scaled to the clip's size.
still() { echo "-loop 1 -framerate $rate -t $2 -i $(photo "$1")"; }
fit="scale=320:200:force_original_aspect_ratio=increase,crop=320:200,setsar=1"

# Natural footage. A slow pan moves about a fifth of a pixel a frame at 160×100, a fast one
# three pixels.
pan slowpan  OneStandsOut '1.3'              '300+on*1.8' '250-on*1.2'
pan slowzoom EveningGlow  '1.15+0.004*on'    'iw/2-iw/zoom/2' 'ih/2-ih/zoom/2'
pan fastpan  ColdRipple   '1.6'              'on*14'      '200'
pan camera   FallenLeaf   '1.5'              '400+4*sin(on*1.3)+on*0.5' '300+3*cos(on*1.7)' \
  'noise=alls=12:allf=t'
pan dark     Path         '1.3'              '150'        '100+on*1.5' \
  "curves=all='0/0 1/0.28'"
make animation -f lavfi -i "testsrc2=size=$size:rate=$rate"
# A face, drawn: a slow pan over it (a face about 75 pixels wide at 160×100, its eyes a few
# pixels, the glasses' frames thinner than one), and the same in a dark scene.
face="$dir/face.pgm"
if [[ ! -s "$face" ]]; then
  "$root/bench/face.py" >"$face.part"
  mv "$face.part" "$face"
fi
pan_over face     "$face"            '1.6'              '420+on*1.8' '330-on*0.8'
pan_over darkface "$face"            '1.6'              '420+on*1.8' '330-on*0.8' \
  "curves=all='0/0 1/0.28'"

# Motion.
make bar -f lavfi -i "color=black:size=$size:rate=$rate" -f lavfi -i "color=white:size=16x200" \
  -filter_complex "[0][1]overlay=x='mod(n*6,336)-16':y=0"
printf '%s\n' "The quick brown fox" "jumps over the lazy dog" "while the text scrolls" \
  "up the screen, line" "after line, at two" "pixels a frame." "Plain white on black:" \
  "every dot left behind" "is dirt." >"$dir/text.txt"
make text -f lavfi -i "color=black:size=$size:rate=$rate" -vf \
  "drawtext=fontfile=$font:textfile=$dir/text.txt:fontcolor=white:fontsize=22:x=12:y='h-n*4'"
# shellcheck disable=SC2046
make cuts $(still Path 1) $(still ColorfulCups 1) $(still DarkestHour 1) $(still Kite 1) \
  -filter_complex "[0]$fit[a];[1]$fit[b];[2]$fit[c];[3]$fit[d];[a][b][c][d]concat=n=4"
# shellcheck disable=SC2046
make fade $(still Autumn 2) $(still PastelHills 2) -filter_complex \
  "[0]$fit,fade=t=out:st=1.2:d=0.8[a];[1]$fit,fade=t=in:st=0:d=0.8[b];[a][b]concat=n=2"
# A whip pan: still, then across the picture in ten frames with the blur of a camera's shutter,
# then still again.
pan whip     Flow         '2.5'              '100+1300*clip((on-20)/10,0,1)' '300' \
  'tmix=frames=3'

for src in "$dir"/*.mp4; do
  gray="${src%.mp4}.gray"
  [[ -s "$gray" ]] && continue
  ffmpeg -v error -y -i "$src" \
    -vf "fps=$rate,scale=160:100:flags=area:out_range=full,format=gray" \
    -f rawvideo "$gray.part"
  mv "$gray.part" "$gray"
done
ls "$dir"
