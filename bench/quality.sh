#!/usr/bin/env bash
# The quality table: every clip that bench/make_clips.sh made, mapped from its source reference
# (NAME.gray) by bench/map_raw in each of the mappings that rqv make offers (the default at its
# default quality and at quality 100, ordered, diffuse), each movie measured by
# bench/quality against the same reference.
#
#   bench/quality.sh BUILD_DIR [CLIPS_DIR]
#
# BUILD_DIR holds bin/map_raw and bin/quality (configure with -DREELQUAD_BENCH=ON and build those
# two targets). The movies are left in CLIPS_DIR (default build/clips) as NAME.MAPPING.rqv.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(cd "$1" && pwd)/bin"
dir="${2:-$root/build/clips}"
rate=15

# label: map_raw options
movies=(
  "search:--mapping search"
  "search-q100:--mapping search --quality 100"
  "ordered:--mapping ordered"
  "diffuse:--mapping diffuse"
)

for gray in "$dir"/*.gray; do
  name="$(basename "${gray%.gray}")"
  made=()
  for movie in "${movies[@]}"; do
    label="${movie%%:*}"
    # shellcheck disable=SC2086
    "$bin/map_raw" ${movie#*:} 160x100 "$rate" "$gray" "$dir/$name.$label.rqv"
    made+=("$dir/$name.$label.rqv")
  done
  echo "### $name"
  "$bin/quality" "$gray" "${made[@]}"
  echo
done
