#!/usr/bin/env bash
# Times rqv make against ffmpeg on a file with no picture in it: a valid AVI header (one
# uncompressed picture's, made by ffmpeg) followed by SIZE of zeros (default 2G), which both read
# to its end looking for a chunk. The file is made in a scratch folder at each run and removed
# after. The rounds alternate (rqv, ffmpeg, rqv, ...) so that a slow spell hits both alike. Prints
# a Markdown table of each one's wall seconds, CPU seconds (user + system) and peak memory, round
# by round, and rqv's wall and CPU times as shares of ffmpeg's (on a machine that others share,
# the CPU share is the one to read); the table also goes to bench/results/empty_bulk.md.
#
#   bench/empty_bulk.sh RQV [SIZE] [ROUNDS]     (SIZE as head -c takes it: 2G, 200M)
set -euo pipefail
# shellcheck source=bench/results.sh
source "$(dirname "${BASH_SOURCE[0]}")/results.sh"
record_results empty_bulk "$@"
rqv=$(realpath "$1")
size=${2:-2G}
rounds=${3:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/reelquad-bulk.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=5 -frames:v 1 -c:v rawvideo \
  -pix_fmt bgr24 "$work/one.avi"
# The header up to the movi list's type, then zeros where its chunks would be.
python3 - "$work/one.avi" "$work/head.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data[: data.index(b"movi") + 4])
PY
{ cat "$work/head.bin"; head -c "$size" /dev/zero; } >"$work/bulk.avi"
cat "$work/bulk.avi" >/dev/null # into the page cache
declare -A total=([rqv]=0 [ffmpeg]=0) cpu=([rqv]=0 [ffmpeg]=0)
echo "$size of zeros after an AVI header, $rounds alternating rounds."
echo
echo "| command | round | wall s | CPU s | peak MiB |"
echo "|---|---:|---:|---:|---:|"
for ((r = 1; r <= rounds; ++r)); do
  for who in rqv ffmpeg; do
    if [[ $who == rqv ]]; then
      command=("$rqv" make -q -f -o "$work/out.rqv" "$work/bulk.avi")
    else
      command=(ffmpeg -v error -nostdin -i "$work/bulk.avi" -f null -)
    fi
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${command[@]}" >/dev/null 2>&1 || true
    read -r seconds user system kib < <(tail -n 1 "$work/time")
    used=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    printf '| %s | %d | %.2f | %.2f | %d |\n' "$who" "$r" "$seconds" "$used" $((kib / 1024))
    total[$who]=$(awk -v a="${total[$who]}" -v b="$seconds" 'BEGIN { print a + b }')
    cpu[$who]=$(awk -v a="${cpu[$who]}" -v b="$used" 'BEGIN { print a + b }')
  done
done
awk -v a="${total[rqv]}" -v b="${total[ffmpeg]}" -v c="${cpu[rqv]}" -v d="${cpu[ffmpeg]}" \
  'BEGIN { printf "\nrqv make takes %.2f x ffmpeg'"'"'s time, %.2f x its CPU time\n", a / b, c / d }'
