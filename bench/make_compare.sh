#!/usr/bin/env bash
# Times "rqv make" against ffmpeg scaling the same clip to 160x100 grey, in one run.
#
#   bench/make_compare.sh [ROUNDS]     (from anywhere; needs cmake, ninja, g++, ffmpeg, python3,
#                                       /usr/bin/time, and FFmpeg's development libraries)
#
# The clip (made once, then kept in the cache folder; delete it to make it again):
#   h264_testsrc2_1920x1080_10s.mp4   10 seconds of ffmpeg's moving testsrc2 at 1920x1080 and 30
#                                     frames per second, H.264 (libx264, preset medium, crf 23,
#                                     yuv420p): 300 frames
#
# It runs, ROUNDS times (default 3: the machine is shared, and each run decodes 300 frames of
# 1080p) and alternating, after one untimed warm-up round:
#   rqv make -q -f CLIP -o OUT.rqv          the whole conversion, default options (160x90 at
#                                           30 frames per second, ordered)
#   ffmpeg -v error -i CLIP -vf scale=160:100:flags=area,format=gray -f null -
#                                           ffmpeg decoding and scaling to grey, writing nothing
# and prints, as a Markdown table, the median and fastest wall times, the median CPU time (user +
# system, over all threads), the ratio rqv make / ffmpeg of the median wall times (and of the
# CPU times in brackets), and the peak memory of one more run of each under /usr/bin/time -v.
# Target: rqv make at most 1.1 times ffmpeg's wall time.
#
# Environment:
#   RQV=path           time this binary instead of building build/release/bin/rqv
#   BENCH_CLIPS=dir    the cache folder of the clip (default build/bench-clips, git-ignored)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-3}"
clips="${BENCH_CLIPS:-$root/build/bench-clips}"

for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "make_compare.sh: $tool not found" >&2; exit 1; }
done
if [[ ! -x /usr/bin/time ]]; then
  echo "make_compare.sh: /usr/bin/time not found (Debian package \"time\")" >&2
  exit 1
fi

if [[ -n "${RQV:-}" ]]; then
  rqv="$(realpath "$RQV")"
else
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target rqv >/dev/null)
  rqv="$root/build/release/bin/rqv"
fi

mkdir -p "$clips"
clip="$clips/h264_testsrc2_1920x1080_10s.mp4"
if [[ ! -s "$clip" ]]; then
  echo "making $clip" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
    -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -preset medium -crf 23 \
    -pix_fmt yuv420p -an -f mp4 "$clip.part"
  mv "$clip.part" "$clip"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

python3 - "$rounds" "$rqv" "$clip" "$out/out.rqv" <<'PY'
import os, re, statistics, subprocess, sys, time

rounds, rqv, clip, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
plan = [
    ("rqv make", [rqv, "make", "-q", "-f", clip, "-o", out]),
    ("ffmpeg scale to grey", ["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                              "scale=160:100:flags=area,format=gray", "-f", "null", "-"]),
]

def run(argv):
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"make_compare.sh: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime

def peak_kib(argv):
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))

for _, argv in plan:
    run(argv)
wall = {label: [] for label, _ in plan}
cpu = {label: [] for label, _ in plan}
for _ in range(rounds):
    for label, argv in plan:
        w, c = run(argv)
        wall[label].append(w)
        cpu[label].append(c)
peak = {label: peak_kib(argv) for label, argv in plan}

med = {k: statistics.median(v) for k, v in wall.items()}
cpu_med = {k: statistics.median(v) for k, v in cpu.items()}
ref = "ffmpeg scale to grey"
print(f"{os.path.basename(clip)}: {rounds} alternating rounds after one warm-up; times in ms")
print()
print("| command | median ms | fastest ms | CPU ms | / ffmpeg | peak RSS |")
print("|---|---:|---:|---:|---:|---:|")
for label, _ in plan:
    print(f"| {label} | {med[label] * 1000:.0f} | {min(wall[label]) * 1000:.0f} | "
          f"{cpu_med[label] * 1000:.0f} | {med[label] / med[ref]:.2f} "
          f"({cpu_med[label] / cpu_med[ref]:.2f}) | {peak[label] / 1024:.1f} MiB |")
ratio = med["rqv make"] / med[ref]
print()
print(f"rqv make / ffmpeg: {ratio:.2f} (target at most 1.10): {'met' if ratio <= 1.10 else 'NOT met'}")
PY
