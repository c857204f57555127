#!/usr/bin/env bash
# Measures the peak resident memory of rqv make on the memory attacks that
# make_memory_attacks.sh makes: each alone at -j 1, and two copies of it at -j 2, under the
# default memory limit and a smaller one. Prints one line per run: the file, -j, the limit, the
# status, the peak in MiB, the seconds, and the first line rqv wrote on standard error.
#
#   tests/guard/measure_memory_attacks.sh RQV DIR [LIMIT...]
set -euo pipefail
rqv=$(realpath "$1")
dir="$2"
shift 2
limits=("${@:-1G}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-18s %3s %6s %6s %9s %7s  %s\n' file -j limit status "peak MiB" seconds "standard error"
for f in refs16_8192.264 grows_8192.264 canvas_8192.gif; do
  cp "$dir/$f" "$work/a_$f"
  cp "$dir/$f" "$work/b_$f"
  for limit in "${limits[@]}"; do
    for j in 1 2; do
      inputs=("$work/a_$f")
      ((j == 2)) && inputs+=("$work/b_$f")
      status=0
      /usr/bin/time -f '%M %e' -o "$work/time" "$rqv" make -f -q -j "$j" --max-memory "$limit" \
        "${inputs[@]}" >/dev/null 2>"$work/err" || status=$?
      read -r kib seconds < <(tail -n 1 "$work/time")
      printf '%-18s %3s %6s %6s %9d %7s  %s\n' "$f" "$j" "$limit" "$status" $((kib / 1024)) \
        "$seconds" "$(head -n 1 "$work/err" | sed "s|$work/||")"
    done
  done
done
