#!/usr/bin/env bash
# Measures the peak resident memory of rqv make on the memory attacks that
# make_memory_attacks.sh makes: each alone at -j 1, and four copies of it at -j 4, under the
# default memory limit and a smaller one. Prints one line per run: the file, -j, the limit, the
# status, the peak in MiB against the most it may be (the limit and 64 MiB), the seconds, and the
# first line rqv wrote on standard error. A benchmark: nothing here fails on a number.
#
#   tests/guard/measure_memory_attacks.sh RQV DIR [LIMIT...]
set -euo pipefail
rqv=$(realpath "$1")
dir="$2"
shift 2
limits=("${@:-1G}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mebibytes() { numfmt --from=iec "$1" | awk '{ print int($1 / 1048576) }'; }
printf '%-18s %3s %6s %6s %9s %8s %7s  %s\n' file -j limit status "peak MiB" "most" seconds \
  "standard error"
for f in refs16_8192.264 grows_8192.264 canvas_8192.gif samples_44m.mp4 tracks3_44m.mp4 \
  streams20.mkv streams60.mkv; do
  for c in a b c d; do cp "$dir/$f" "$work/${c}_$f"; done
  for limit in "${limits[@]}"; do
    for j in 1 4; do
      inputs=("$work/a_$f")
      ((j == 4)) && inputs+=("$work/b_$f" "$work/c_$f" "$work/d_$f")
      status=0
      /usr/bin/time -f '%M %e' -o "$work/time" "$rqv" make -f -q -j "$j" --max-memory "$limit" \
        "${inputs[@]}" >/dev/null 2>"$work/err" || status=$?
      read -r kib seconds < <(tail -n 1 "$work/time")
      printf '%-18s %3s %6s %6s %9d %8d %7s  %s\n' "$f" "$j" "$limit" "$status" $((kib / 1024)) \
        $(($(mebibytes "$limit") + 64)) "$seconds" "$(head -n 1 "$work/err" | sed "s|$work/||")"
    done
  done
  rm "$work"/?_"$f" "$work"/?_"${f%.*}.rqv" 2>/dev/null || true
done
