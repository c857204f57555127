#!/usr/bin/env bash
# The search mapping's speed on one processor, frames of 160×100 a second, this build's map_raw
# beside an older one, in alternation.
#
#   BEFORE=path/to/older/map_raw bench/map_fps.sh [ROUNDS] [OUT.md]   (from anywhere)
#
# The clips are the full-motion ones of bench/make_clips.sh (slowpan: every pixel moves; camera:
# sensor noise and a hand's shake everywhere; fastpan), their NAME.gray references repeated 20
# times (1 200 frames), made once in a temporary folder. Each round (default 5) maps every clip at
# the default quality with both builds, one after the other, pinned to processor 0 (taskset), and
# takes the CPU time (user + system) that wait4 reports. It prints (and writes to OUT.md, when
# named) a Markdown table of the frames a second from the least and the median CPU time of each
# build, and the ratio of the least times. The movies of both builds are compared too, byte for
# byte: a difference is said and the status is 1.
#
# Environment:
#   BEFORE=path    the older map_raw (required), say bin/ of a build of the commit before a change
#   MAP_RAW=path   this build's map_raw instead of building build/release/bin/map_raw
#                  (configured with -DREELQUAD_BENCH=ON)
#   BENCH_CLIPS=dir  the folder of NAME.gray (default build/clips)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
out_md="${2:-}"
clips="${BENCH_CLIPS:-$root/build/clips}"
[[ -n "${BEFORE:-}" ]] || { echo "map_fps.sh: set BEFORE to an older build's map_raw" >&2; exit 2; }
before="$(realpath "$BEFORE")"
if [[ -n "${MAP_RAW:-}" ]]; then
  after="$(realpath "$MAP_RAW")"
else
  (cd "$root" && cmake --preset release -DREELQUAD_BENCH=ON >/dev/null &&
    cmake --build --preset release --target map_raw >/dev/null)
  after="$root/build/release/bin/map_raw"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=()
for c in slowpan camera fastpan; do
  [[ -s "$clips/$c.gray" ]] || { echo "map_fps.sh: $clips/$c.gray missing (bench/make_clips.sh)" >&2; exit 1; }
  for _ in $(seq 20); do cat "$clips/$c.gray"; done >"$work/$c.gray"
  names+=("$c")
done

python3 - "$rounds" "$work" "$before" "$after" "$out_md" "${names[@]}" <<'PY'
import filecmp, os, statistics, subprocess, sys

rounds, work, before, after, out_md = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
names = sys.argv[6:]
frames = os.path.getsize(f"{work}/{names[0]}.gray") // 16000

def run(binary, clip, out):
    argv = ["taskset", "-c", "0", binary, "160x100", "15", f"{work}/{clip}.gray", out]
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"map_fps.sh: {' '.join(argv)} failed")
    return usage.ru_utime + usage.ru_stime

times = {(c, b): [] for c in names for b in ("before", "after")}
differ = []
for r in range(rounds):
    for c in names:
        times[(c, "before")].append(run(before, c, f"{work}/before.rqv"))
        times[(c, "after")].append(run(after, c, f"{work}/after.rqv"))
        if r == 0 and not filecmp.cmp(f"{work}/before.rqv", f"{work}/after.rqv", shallow=False):
            differ.append(c)

lines = [f"{frames} frames of 160x100 a clip, {rounds} alternating rounds on processor 0; "
         "frames a second from the least and the median CPU time.", "",
         "| clip | before, least | after, least | before, median | after, median | after / before |",
         "|---|---:|---:|---:|---:|---:|"]
for c in names:
    b, a = times[(c, "before")], times[(c, "after")]
    lines.append(f"| {c} | {frames / min(b):.0f} | {frames / min(a):.0f} | "
                 f"{frames / statistics.median(b):.0f} | {frames / statistics.median(a):.0f} | "
                 f"{min(b) / min(a):.2f} |")
lines.append("")
lines.append("movies: " + ("the same bytes" if not differ else "DIFFERENT on " + ", ".join(differ)))
text = "\n".join(lines)
print(text)
if out_md:
    with open(out_md, "w") as f:
        f.write(text + "\n")
sys.exit(1 if differ else 0)
PY
