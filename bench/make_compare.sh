#!/usr/bin/env bash
# Times "rqv make" against ffmpeg decoding and scaling the same clips to the movie's size in grey,
# side by side, in one run.
#
#   bench/make_compare.sh [ROUNDS]     (from anywhere; needs cmake, ninja, g++, ffmpeg, python3,
#                                       taskset, and FFmpeg's development libraries)
#
# The clips (made once, then kept in the cache folder; delete them to make them again):
#   h264_testsrc2_1920x1080_25_10s.mp4  10 s of ffmpeg's moving testsrc2, 1920x1080 at 25 frames a
#                                       second, H.264 (libx264 preset medium, crf 23: three
#                                       B-pictures between references)
#   h264_testsrc2_1920x1080_60_10s.mp4  the same at 60 frames a second: 600 pictures
#   h264_pan_640x400_15_20s.mp4         20 s of a pan over testsrc2 at 640x400, 15 frames a second:
#                                       every pixel moves in every frame
#   mpeg2_testsrc2_720x576_25_10s.mpg   10 s of testsrc2 at 720x576, 25 a second, MPEG-2 (two
#                                       B-pictures between references) in a program stream
# and, when bench/make_clips.sh has made them in build/clips, the project's quality clips (320x200
# H.264 at 15 a second).
#
# Each job runs, ROUNDS times (default 5) and alternating with ffmpeg (rqv, ffmpeg, rqv, ...) after
# one untimed warm-up round:
#   rqv make -q -f [--fps N] CLIP -o OUT.rqv     the whole conversion (the default search mapping)
#   ffmpeg -v error -i CLIP -vf fps=N,scale=W:H:flags=area,format=gray -f null -
#                                                decoding, the rate, scaling to the movie's size in
#                                                grey, writing nothing
# "one core" jobs run both under taskset -c 0. For each job it prints the ratios rqv / ffmpeg of
# the fastest and of the median CPU time (user + system over all threads) and of the wall time,
# then the pictures that rqv make decoded, passed over undecoded, and showed (from rqv make -v).
# Goals: CPU at most 0.8 of ffmpeg's at 15 fps from 60; at most 1.0 at the source's own rate, and
# wall time at most 0.9 of ffmpeg's on two cores.
#
# Environment:
#   RQV=path           time this binary instead of building build/release/bin/rqv
#   BENCH_CLIPS=dir    the cache folder of the clips (default build/bench-clips, git-ignored)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The table also goes to bench/results/make_compare.md (bench/results.sh).
# shellcheck source=bench/results.sh
source "$root/bench/results.sh"
record_results make_compare "$@"
rounds="${1:-5}"
clips="${BENCH_CLIPS:-$root/build/bench-clips}"

for tool in ffmpeg python3 taskset; do
  command -v "$tool" >/dev/null || { echo "make_compare.sh: $tool not found" >&2; exit 1; }
done

if [[ -n "${RQV:-}" ]]; then
  rqv="$(realpath "$RQV")"
else
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target rqv >/dev/null)
  rqv="$root/build/release/bin/rqv"
fi

mkdir -p "$clips"
make_clip() { # name, then ffmpeg's arguments after -y
  local clip="$clips/$1"
  shift
  if [[ ! -s "$clip" ]]; then
    echo "making $clip" >&2
    ffmpeg -hide_banner -loglevel error -nostdin -y "$@" "$clip.part"
    mv "$clip.part" "$clip"
  fi
}
x264=(-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -an -f mp4)
make_clip h264_testsrc2_1920x1080_25_10s.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  "${x264[@]}"
make_clip h264_testsrc2_1920x1080_60_10s.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=10 \
  "${x264[@]}"
make_clip h264_pan_640x400_15_20s.mp4 -f lavfi \
  -i "testsrc2=size=1920x400:rate=15:duration=20,crop=640:400:x='mod(t*180,1280)':y=0" "${x264[@]}"
make_clip mpeg2_testsrc2_720x576_25_10s.mpg -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 \
  -c:v mpeg2video -q:v 4 -bf 2 -g 12 -an -f mpeg

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

python3 - "$rounds" "$rqv" "$clips" "$root/build/clips" "$out" <<'PY'
import glob, os, re, statistics, subprocess, sys, time

rounds, rqv, clips, quality_clips, out = (int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4],
                                          sys.argv[5])
movie = os.path.join(out, "out.rqv")

# (label, clip, rate or None for the clip's own, one core)
jobs = [
    ("1080p H.264 at its own 25 fps", "h264_testsrc2_1920x1080_25_10s.mp4", None, False),
    ("1080p60 H.264 at 60 fps", "h264_testsrc2_1920x1080_60_10s.mp4", 60, False),
    ("1080p60 H.264 at 15 fps", "h264_testsrc2_1920x1080_60_10s.mp4", 15, False),
    ("1080p60 H.264 at 15 fps, one core", "h264_testsrc2_1920x1080_60_10s.mp4", 15, True),
    ("640×400 pan at its own 15 fps", "h264_pan_640x400_15_20s.mp4", None, False),
    ("640×400 pan at its own 15 fps, one core", "h264_pan_640x400_15_20s.mp4", None, True),
    ("MPEG-2 720×576 at 25 fps, one core", "mpeg2_testsrc2_720x576_25_10s.mpg", None, True),
]
jobs = [(label, os.path.join(clips, clip), fps, one) for label, clip, fps, one in jobs]
for clip in sorted(glob.glob(os.path.join(quality_clips, "*.mp4"))):
    jobs.append((os.path.basename(clip) + " at its own rate", clip, None, False))

def rqv_argv(clip, fps, verbose=False):
    argv = [rqv, "make", "-q", "-f", clip, "-o", movie]
    if fps:
        argv += ["--fps", str(fps)]
    return argv + (["-v"] if verbose else [])

def movie_facts(clip, fps):
    """The movie's size and rate, and rqv make's counts of pictures, from one verbose run."""
    p = subprocess.run(rqv_argv(clip, fps, True), stdin=subprocess.DEVNULL, capture_output=True,
                       text=True)
    if p.returncode != 0:
        sys.exit(f"make_compare.sh: rqv make {clip} failed: {p.stderr}")
    m = re.search(r"(\d+) fps, (\d+) x (\d+)", p.stdout)
    counts = re.search(r"pictures: (\d+) decoded, (\d+) passed over, (\d+) shown", p.stderr)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)),
            counts.groups() if counts else ("-", "-", "-"))

def run(argv, one_core):
    if one_core:
        argv = ["taskset", "-c", "0"] + argv
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"make_compare.sh: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime

print(f"{rounds} alternating rounds after one warm-up; rqv make / ffmpeg decode + rate + scale, "
      "CPU = user + sys; fastest / median")
print()
print("| job | CPU | wall | decoded, passed over, shown |")
print("|---|---|---|---|")
for label, clip, fps, one_core in jobs:
    rate, width, height, counts = movie_facts(clip, fps)
    ffmpeg = ["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
              f"fps={rate},scale={width}:{height}:flags=area,format=gray", "-f", "null", "-"]
    pair = {"rqv": rqv_argv(clip, fps), "ffmpeg": ffmpeg}
    for argv in pair.values():
        run(argv, one_core)
    wall = {k: [] for k in pair}
    cpu = {k: [] for k in pair}
    for _ in range(rounds):
        for k, argv in pair.items():
            w, c = run(argv, one_core)
            wall[k].append(w)
            cpu[k].append(c)
    def ratios(t):
        return (f"{min(t['rqv']) / min(t['ffmpeg']):.2f} / "
                f"{statistics.median(t['rqv']) / statistics.median(t['ffmpeg']):.2f}")
    print(f"| {label} | {ratios(cpu)} | {ratios(wall)} | {', '.join(counts)} |", flush=True)
PY
