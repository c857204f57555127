#!/usr/bin/env bash
# Makes the seed corpus of fuzz_make (corpus/make/) with ffmpeg: tiny clips of the containers and
# codecs that people download, a few KiB each, 32x24 pixels, a few frames of a moving test
# picture. The files are committed; run this again only to change them.
#
#   h264.mp4      H.264 in MP4            mpeg4.avi     MPEG-4 Visual (Xvid) in AVI, B-frames
#   vp8.mkv       VP8 in Matroska         vp9.webm      VP9 in WebM
#   mpeg2.mpg     MPEG-2 in a program stream
#   mpeg2.ts      MPEG-2 in a transport stream
#   anim.gif      an animated GIF         mjpeg.avi     Motion JPEG in AVI
#   grey.y4m      raw grey pictures in YUV4MPEG2
#   msvc.avi      Microsoft Video 1 in AVI (reelquad's own input)
#   theora.ogv    Theora in Ogg           h264.flv      H.264 in FLV
#   mpeg4_cut.avi mpeg4.avi cut short, the damage the tool once aborted on
# and the memory and clock attacks of tests/guard/, small:
#   attack_samples_44m.mp4   h264.mp4's first picture, its tables declaring 44 million samples
#   attack_tracks3_44m.mp4   the same with its track three times
#   attack_streams20.mkv     h264.mp4's pictures copied into 20 streams of a Matroska file
#   attack_screen_65535.gif  a GIF whose screen is 65535 x 65535, of four 1 x 1 pictures
#   attack_delays_300s.gif   a GIF of four 1 x 1 pictures 300 s apart
#   attack_jump.nut          MPEG-4 Visual in NUT whose timestamps jump 100 s halfway
#
# The folder also keeps the inputs that fuzzing found something with, named found_*: they are not
# made here, and this script leaves them alone.
#   found_vp9_picture_of_250m_pixels.webm  a WebM whose VP9 picture declares 4063 x 61464: the
#       decoders that look for the streams allocated 250 MB for it before max_pixels reached them
#   found_avi_info_tag_of_1300m.avi  an AVI whose INFO list declares a tag of 1.3 GB: the demuxer
#       allocated it whole (each of FFmpeg's blocks is now bounded by av_max_alloc)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
mkdir -p corpus/make
cd corpus/make

src=(-f lavfi -i testsrc2=size=32x24:rate=5:duration=0.8)
ff() { ffmpeg -v error -y "${src[@]}" -an -bitexact "$@"; }

ff -c:v libx264 -preset veryfast -crf 40 -pix_fmt yuv420p h264.mp4
ff -c:v mpeg4 -vtag xvid -g 3 -bf 1 -qscale:v 10 mpeg4.avi
ff -c:v libvpx -b:v 20k vp8.mkv
ff -c:v libvpx-vp9 -crf 50 -b:v 0 -deadline realtime vp9.webm
ff -c:v mpeg2video -qscale:v 10 -f vob mpeg2.mpg
ff -c:v mpeg2video -qscale:v 10 mpeg2.ts
ff anim.gif
ff -c:v mjpeg -q:v 20 mjpeg.avi
ff -vf format=gray -f yuv4mpegpipe -strict -1 grey.y4m
ff -c:v msvideo1 msvc.avi
ff -c:v libtheora -q:v 1 theora.ogv
ff -c:v libx264 -preset veryfast -crf 40 -pix_fmt yuv420p h264.flv
head -c "$(($(stat -c %s mpeg4.avi) * 2 / 3))" mpeg4.avi >mpeg4_cut.avi
guard=../../../tests/guard
ffmpeg -v error -y -i h264.mp4 -frames:v 1 -c copy -bitexact one.mp4
python3 "$guard/declared_samples_mp4.py" one.mp4 attack_samples_44m.mp4 44000000
python3 "$guard/declared_samples_mp4.py" one.mp4 attack_tracks3_44m.mp4 44000000 3
rm one.mp4
maps=()
for ((i = 0; i < 20; ++i)); do maps+=(-map 0:v); done
ffmpeg -v error -y -i h264.mp4 "${maps[@]}" -c copy -bitexact attack_streams20.mkv
python3 - <<'PY'
import struct
def gif(name, side, delay):
    data = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
    for k in range(4):
        data += b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00"
        data += b"\x2c" + struct.pack("<HHHHB", k, k, 1, 1, 0)
        data += bytes([2, 2, 0x44 if k % 2 else 0x4c, 0x01, 0])
    open(name, "wb").write(data + b"\x3b")
gif("attack_screen_65535.gif", 65535, 10)
gif("attack_delays_300s.gif", 4, 30000)
PY
ff -frames:v 4 -vf 'setpts=PTS+gte(N\,2)*100/TB' -fps_mode passthrough -c:v mpeg4 -qscale:v 10 \
  attack_jump.nut
ls -l ./*
