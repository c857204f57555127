#!/usr/bin/env bash
# The converter's CPU time against cat's on one uncompressed clip: how close it comes to the cost
# of merely reading the clip.
#
#   bench/cat_ratio.sh [ROUNDS]        (from anywhere; needs cmake, ninja, g++, ffmpeg, python3)
#
# The clip, made once and kept in the cache folder: dib_testsrc2_160x100_2000.avi, 2000 frames of
# ffmpeg's moving testsrc2 at 160x100, stored uncompressed (24-bit, bottom-up, handler "DIB ") by
# tests/fixtures/avi_dib.py: 96 MB.
#
# Each round (default 7, after one untimed round that brings the clip into the page cache) runs,
# one after the other, `reelquad CLIP` (the default ordered dither), `reelquad -diffuse CLIP`,
# `reelquad -nodither CLIP` (reports to /dev/null), the same three of the build that BEFORE names
# when it is set, and `cat CLIP > /dev/null`. It prints a Markdown table of each command's CPU
# time (user + system, from wait4), least and median, its user and system parts (medians), and its
# ratios to cat's least and median CPU time; then whether the default conversion is within 2 times
# cat's CPU time (on the medians).
#
# Environment:
#   REELQUAD=path      time this binary instead of building build/release/bin/reelquad
#   BEFORE=path        also time this binary (an older build, say), interleaved with the others
#   BENCH_CLIPS=dir    the cache folder of the clips (default build/bench-clips, git-ignored)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The table also goes to bench/results/cat_ratio.md (bench/results.sh).
# shellcheck source=bench/results.sh
source "$root/bench/results.sh"
record_results cat_ratio "$@"
rounds="${1:-7}"
clips="${BENCH_CLIPS:-$root/build/bench-clips}"
frames=2000

for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "cat_ratio.sh: $tool not found" >&2; exit 1; }
done
if [[ -n "${REELQUAD:-}" ]]; then
  reelquad="$(realpath "$REELQUAD")"
else
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target reelquad >/dev/null)
  reelquad="$root/build/release/bin/reelquad"
fi
before="${BEFORE:+$(realpath "$BEFORE")}"

mkdir -p "$clips"
clip="$clips/dib_testsrc2_160x100_$frames.avi"
if [[ ! -s "$clip" ]]; then
  echo "making $clip" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=160x100:rate=25 \
    -frames:v "$frames" -f rawvideo -pix_fmt bgr24 - |
    python3 "$root/tests/fixtures/avi_dib.py" --width 160 --height 100 --rate 25 - "$clip.part"
  mv "$clip.part" "$clip"
fi

# The movies go to a folder of their own (the converter writes CLIP.rqv beside its input): the
# clip is linked there.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ln -s "$clip" "$work/clip.avi"

python3 - "$rounds" "$work/clip.avi" "$reelquad" "$before" <<'PY'
import os, statistics, subprocess, sys

rounds, clip, reelquad, before = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
plan = []
for name, binary in [("", reelquad)] + ([("before: ", before)] if before else []):
    plan += [(f"{name}reelquad (ordered)", [binary, clip]),
             (f"{name}reelquad -diffuse", [binary, "-diffuse", clip]),
             (f"{name}reelquad -nodither", [binary, "-nodither", clip])]
plan.append(("cat", ["cat", clip]))

def run(argv):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, cwd=os.path.dirname(clip))
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"cat_ratio.sh: {' '.join(argv)} failed")
    return usage.ru_utime, usage.ru_stime

for _, argv in plan:  # warm-up: page cache, loader
    run(argv)
times = {label: [] for label, _ in plan}
for _ in range(rounds):
    for label, argv in plan:
        times[label].append(run(argv))

def cpu(label):
    return [u + s for u, s in times[label]]
cat_min, cat_med = min(cpu("cat")), statistics.median(cpu("cat"))
print(f"{os.path.getsize(clip) / 1e6:.0f} MB clip, {rounds} alternating rounds after one warm-up;")
print("CPU = user + system, in ms; ratios of the least and of the median CPU times to cat's.")
print()
print("| command | least CPU | median CPU | median user | median system | / cat, least | / cat, median |")
print("|---|---:|---:|---:|---:|---:|---:|")
for label, _ in plan:
    c = cpu(label)
    user = statistics.median(u for u, _ in times[label])
    system = statistics.median(s for _, s in times[label])
    print(f"| {label} | {min(c) * 1e3:.1f} | {statistics.median(c) * 1e3:.1f} | {user * 1e3:.1f} | "
          f"{system * 1e3:.1f} | {min(c) / cat_min:.2f} | {statistics.median(c) / cat_med:.2f} |")
print()
r = statistics.median(cpu("reelquad (ordered)")) / cat_med
print(f"target: reelquad (ordered) <= 2 x cat in CPU time: {r:.2f}, {'met' if r <= 2 else 'NOT met'}")
PY
