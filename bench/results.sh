# shellcheck shell=bash
# Sourced by the bench scripts that print a table: runs the calling script once more with its
# standard output also written to bench/results/NAME.md, after a first line that names the
# machine (its processors, its CPU model), the date, and the command. The file appears under its
# name only once the script has ended well; a failed or interrupted run leaves the table that was
# there.
#
#   source "$root/bench/results.sh"; record_results NAME "$@"     (near the top of the script)
#
# Environment:
#   BENCH_RESULTS=dir  write the table there instead of bench/results

# The CPU's model as the kernel names it, or the machine's architecture where it names none.
cpu_model() {
  local model
  model="$(sed -n 's/^\(model name\|Model\|cpu model\)[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null |
    head -n 1)"
  echo "${model:-$(uname -m)}"
}

record_results() {
  local name="$1"
  shift
  # The run inside the recording prints; only the outer one records.
  [[ -n "${BENCH_RECORDING:-}" ]] && return 0
  local script dir
  script="$(realpath "$0")"
  dir="${BENCH_RESULTS:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/results}"
  mkdir -p "$dir"
  local file="$dir/$name.md"
  local part="$dir/.$name.md.$$"
  trap 'rm -f "$part"' EXIT
  local status=0
  set -o pipefail
  {
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    printf 'Machine: %s processors, %s; %s; made by `bench/%s%s`\n\n' "$(nproc)" "$(cpu_model)" \
      "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(basename "$script")" "${*:+ $*}"
    BENCH_RECORDING=1 bash "$script" "$@"
  } | tee "$part" || status=$?
  if [[ $status -eq 0 ]]; then
    mv "$part" "$file"
    echo "(table written to ${file#"$PWD"/})" >&2
  fi
  exit "$status"
}
