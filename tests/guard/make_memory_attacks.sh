#!/usr/bin/env bash
# Makes the memory attacks on rqv make into DIR, for measuring its peak memory by hand (they are
# too large, or too slow to make, for the tests; the tests use a low --max-memory instead):
#   refs16_8192.264    H.264 of 8192 x 8192 pictures that uses 16 reference frames
#   grows_8192.264     H.264 that starts at 16 x 16 and changes to 8192 x 8192 after 20 s
#   canvas_8192.gif    a GIF whose screen is 8192 x 8192, of twenty 1 x 1 pictures
#   samples_44m.mp4    an MP4 of 4 KB whose tables declare 44 million samples (an index of 1 GB)
#   tracks3_44m.mp4    the same with its track three times
#   streams20.mkv      one 8192 x 8192 H.264 picture copied into 20 streams of a Matroska file
#   streams60.mkv      the same in 60 streams
#
#   tests/guard/make_memory_attacks.sh DIR
# then, for each, /usr/bin/time -v rqv make -f -j 1 (and -j 2 with two copies) FILE.
set -euo pipefail
guard=$(dirname "$(realpath "$0")")
dir="$1"
mkdir -p "$dir"
ff() { ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=5" -an -frames:v "$2" "${@:3}"; }
# Twenty moving pictures, so that the decoder fills its sixteen references.
ff 8192x8192 20 -c:v libx264 -preset ultrafast -crf 51 -x264-params ref=16 "$dir/refs16_8192.264"
# Twenty seconds of the small size first, past what finding the streams reads, so that the
# decoder's threads are chosen from 16 x 16.
ff 16x16 100 -c:v libx264 -preset ultrafast -crf 51 "$dir/small.264"
ff 8192x8192 12 -c:v libx264 -preset ultrafast -crf 51 "$dir/large.264"
cat "$dir/small.264" "$dir/large.264" >"$dir/grows_8192.264"
rm "$dir/small.264" "$dir/large.264"
python3 - "$dir/canvas_8192.gif" <<'PY'
import struct, sys
data = b"GIF89a" + struct.pack("<HHBBB", 8192, 8192, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
for k in range(20):
    data += b"\x21\xf9\x04\x00" + struct.pack("<H", 10) + b"\x00\x00"  # 0.1 s each
    data += b"\x2c" + struct.pack("<HHHHB", k, k, 1, 1, 0)
    data += bytes([2, 2, 0x44 if k % 2 else 0x4c, 0x01, 0])  # clear, one pixel, end
data += b"\x3b"
open(sys.argv[1], "wb").write(data)
PY
ff 64x64 1 -c:v libx264 -preset ultrafast "$dir/one.mp4"
python3 "$guard/declared_samples_mp4.py" "$dir/one.mp4" "$dir/samples_44m.mp4" 44000000
python3 "$guard/declared_samples_mp4.py" "$dir/one.mp4" "$dir/tracks3_44m.mp4" 44000000 3
ff 8192x8192 2 -c:v libx264 -preset ultrafast -crf 51 "$dir/picture.264"
for n in 20 60; do
  maps=()
  for ((i = 0; i < n; ++i)); do maps+=(-map 0:v); done
  ffmpeg -v error -y -i "$dir/picture.264" "${maps[@]}" -c copy "$dir/streams$n.mkv"
done
rm "$dir/one.mp4" "$dir/picture.264"
ls -l "$dir"
