#!/usr/bin/env bash
# Times a release build of reelquad against ffmpeg and cat on two long clips, in one run.
#
#   bench/compare.sh [ROUNDS]          (from anywhere; needs cmake, ninja, g++, ffmpeg, python3)
#
# The clips (made once, then kept in the cache folder; delete them to make them again):
#   dib_testsrc2_160x100_6000.avi    6000 frames of ffmpeg's moving testsrc2 at 160x100, stored
#                                    uncompressed (24-bit, bottom-up, handler "DIB ") by the
#                                    project's own builder tests/fixtures/avi_dib.py: 288 MB
#   msvc_testsrc2_160x100_6000.avi   the same frames coded by ffmpeg's Microsoft Video 1 encoder
#
# For each clip it runs, ROUNDS times (default 7) and alternating (A B C D E A B C D E ...), so
# that a slow spell of the machine hits every command alike, after one untimed warm-up round
# that also brings the clip into the page cache:
#   reelquad CLIP              the default ordered dither, report to /dev/null
#   reelquad -diffuse CLIP     error diffusion
#   reelquad -nodither CLIP    plain four bands
#   ffmpeg -threads 1 -i CLIP -f rawvideo -pix_fmt gray -y /dev/null
#                              ffmpeg only decoding the clip to grey: less work than a conversion
#   cat CLIP > /dev/null       the read limit: what it costs just to read the clip once
# It prints, as a Markdown table, the median and the fastest wall time of each, the median CPU
# time (user + system, summed over all threads), the ratios reelquad / ffmpeg and reelquad / cat
# of the median wall times and, in brackets, of the median CPU times, and the peak memory of one
# more run under /usr/bin/time -v (its "Maximum resident set size"); then whether each target is
# met, judged on the wall-time ratios:
#   every conversion of either clip in at most 1/4 of ffmpeg's decode-to-grey time,
#   the default (ordered) conversion of the uncompressed clip in at most 2 times cat's CPU time,
#   reelquad's peak memory at most 4 MiB.
#
# Environment:
#   REELQUAD=path      time this binary instead of building build/release/bin/reelquad
#   BENCH_CLIPS=dir    the cache folder of the clips (default build/bench-clips, git-ignored)
#   BENCH_FRAMES=n     frames per clip (default 6000); a different count makes different files
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The table also goes to bench/results/compare.md (bench/results.sh).
# shellcheck source=bench/results.sh
source "$root/bench/results.sh"
record_results compare "$@"
rounds="${1:-7}"
frames="${BENCH_FRAMES:-6000}"
clips="${BENCH_CLIPS:-$root/build/bench-clips}"
builder="$root/tests/fixtures/avi_dib.py"

for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool not found" >&2; exit 1; }
done
if [[ ! -x /usr/bin/time ]]; then
  echo "compare.sh: /usr/bin/time not found (Debian package \"time\")" >&2
  exit 1
fi

# The release build: -O3 (CMake's Release flags), only the program itself.
if [[ -n "${REELQUAD:-}" ]]; then
  reelquad="$(realpath "$REELQUAD")"
else
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target reelquad >/dev/null)
  reelquad="$root/build/release/bin/reelquad"
fi

mkdir -p "$clips"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
source_filter="testsrc2=size=160x100:rate=25"
dib="$clips/dib_testsrc2_160x100_$frames.avi"
msvc="$clips/msvc_testsrc2_160x100_$frames.avi"

# Each clip is written under a temporary name and renamed when complete, so that an interrupted
# run never leaves a cut-off clip in the cache.
if [[ ! -s "$dib" ]]; then
  echo "making $dib" >&2
  "${ff[@]}" -f lavfi -i "$source_filter" -frames:v "$frames" -f rawvideo -pix_fmt bgr24 - |
    python3 "$builder" --width 160 --height 100 --rate 25 - "$dib.part"
  mv "$dib.part" "$dib"
fi
if [[ ! -s "$msvc" ]]; then
  echo "making $msvc" >&2
  "${ff[@]}" -f lavfi -i "$source_filter" -frames:v "$frames" -c:v msvideo1 -an \
    -fflags +bitexact -flags:v +bitexact -f avi "$msvc.part"
  mv "$msvc.part" "$msvc"
fi

python3 - "$rounds" "$reelquad" "$dib" "$msvc" <<'PY'
import os, re, statistics, subprocess, sys, time

rounds = int(sys.argv[1])
reelquad = sys.argv[2]
clips = [("dib", sys.argv[3]), ("msvc", sys.argv[4])]

def commands(clip):
    ff = ["ffmpeg", "-nostdin", "-threads", "1", "-i", clip, "-f", "rawvideo", "-pix_fmt", "gray",
          "-y", "/dev/null"]
    return [
        ("reelquad (ordered)", [reelquad, clip]),
        ("reelquad -diffuse", [reelquad, "-diffuse", clip]),
        ("reelquad -nodither", [reelquad, "-nodither", clip]),
        ("ffmpeg decode to gray", ff),
        ("cat", ["cat", clip]),
    ]

def run(argv):
    """Wall seconds and CPU seconds (user + system) of one run; stdout and stderr to /dev/null."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.sh: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime

def peak_kib(argv):
    """Peak resident memory of one run, as /usr/bin/time -v reports it."""
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))

plan = [(name, label, argv) for name, clip in clips for label, argv in commands(clip)]
for _, _, argv in plan:  # warm-up: page cache, dynamic loader, ffmpeg's first start
    run(argv)
wall = {key: [] for key in [(n, l) for n, l, _ in plan]}
cpu = {key: [] for key in wall}
for _ in range(rounds):
    for name, label, argv in plan:
        w, c = run(argv)
        wall[(name, label)].append(w)
        cpu[(name, label)].append(c)
peak = {(name, label): peak_kib(argv) for name, label, argv in plan}

med = {key: statistics.median(v) for key, v in wall.items()}
cpu_med = {key: statistics.median(v) for key, v in cpu.items()}
print(f"{rounds} alternating rounds after one warm-up; times in ms. The ratios are of the median")
print("wall times, and in brackets of the median CPU times (user + system), which a busy machine")
print("disturbs less.")
print()
header = "| clip | command | median ms | fastest ms | CPU ms | / ffmpeg | / cat | peak RSS |"
print(header)
print("|" + "|".join("---" for _ in range(header.count("|") - 1)) + "|")

def ratio(key, other, digits):
    return (f"{med[key] / med[other]:.{digits}f} "
            f"({cpu_med[key] / cpu_med[other]:.{digits}f})")

for name, label, _ in plan:
    key = (name, label)
    ratios = ["", ""]
    if label.startswith("reelquad"):
        ratios = [ratio(key, (name, "ffmpeg decode to gray"), 3), ratio(key, (name, "cat"), 2)]
    print(f"| {name} | {label} | {med[key] * 1e3:.1f} | {min(wall[key]) * 1e3:.1f} | "
          f"{cpu_med[key] * 1e3:.1f} | {ratios[0]} | {ratios[1]} | {peak[key] / 1024:.1f} MiB |")

print()
def verdict(ok):
    return "met" if ok else "NOT met"
for name, _ in clips:
    for n, l, _ in plan:
        if n != name or not l.startswith("reelquad"):
            continue
        r = med[(n, l)] / med[(n, "ffmpeg decode to gray")]
        print(f"target {name}, {l}: <= 1/4 of ffmpeg: {r:.3f}, {verdict(r <= 0.25)}")
ordered = cpu_med[("dib", "reelquad (ordered)")] / cpu_med[("dib", "cat")]
print(f"target dib, reelquad (ordered): <= 2 x cat in CPU time: {ordered:.2f}, "
      f"{verdict(ordered <= 2)}")
rss = max(peak[(n, l)] for n, l, _ in plan if l.startswith("reelquad"))
print(f"target: reelquad peak RSS <= 4 MiB: {rss / 1024:.2f} MiB, {verdict(rss <= 4096)}")
PY
