# Builds reelquad for Linux and for Windows from the same sources, runs the Windows executable
# under Wine next to the Linux one on the same inputs, and checks that they behave the same:
#   - every clip (tests/fixtures/*.avi and samples/sample.avi) in each dither mode: the .rqv
#     files byte for byte, the report line by line, standard error and the exit status;
#   - a clip whose name has a blank, converted with no option (the default mode);
#   - no argument at all (the usage text, status 2), a missing input (status 1 and the error
#     line), and an output that cannot be created (a directory in its place: "Error saving!",
#     status 1);
#   - the 32-bit Windows executable itself: a static PE32 console program that needs no DLL
#     beyond those of Windows.
# The Windows program that runs is the 32-bit one, the converter's own platform, where this
# kernel can start 32-bit programs (with Wine's 32-bit half, wine32). Where it cannot, the 64-bit
# build of the same sources runs under 64-bit Wine, and the 32-bit one is checked as a file only;
# the script says which ran.
# The Windows report must end every line with CR LF, the console's line ending there; apart from
# that the two reports are the same bytes.
#
#   tests/windows/install-deps.sh     (once, as root: the cross compilers and Wine)
#   tests/windows/compare.sh
#
# Wine runs in one prefix for the whole run, made once, with one wineserver started before
# anything else and kept up for every case; at the end it is shut down (wineserver -k, then -w
# waits for it) and the script checks that no process it started is left, by a variable that all
# of them inherit. A process that outlived the server is named, ended and counted as a failure.
#
# Each run happens in a scratch folder of its own holding a copy of the clip under the same name
# for both programs, so the report's In:/Out: names agree. The Windows program is started from
# that folder with relative names, which Wine hands over unchanged. Wine runs headless: no
# display, its own prefix in a temporary folder, removed at the end, as is everything else the
# script makes outside the build folders.
#
# Exits 0 when every check passed, 1 when any differed; the last line counts both.
set -euo pipefail
# The exit status when this machine cannot run Windows programs at all (no Wine, no 32-bit
# execution, a Wine that never gets started): nothing was compared, which is not a difference.
cannot_run=77
# cannot_run_here REASON: says why on standard error, and in the file that REELQUAD_SKIP_REASON
# names when it is set (the CI's summary prints it), and exits with cannot_run.
cannot_run_here() {
  echo "$1" >&2
  if [[ -n ${REELQUAD_SKIP_REASON:-} ]]; then printf '%s\n' "$1" >"$REELQUAD_SKIP_REASON"; fi
  exit "$cannot_run"
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
started=$SECONDS

echo "== building for Linux (build/release)"
cmake --preset release >/dev/null
cmake --build --preset release --target reelquad -j 2 >/dev/null
linux_bin=$root/build/release/bin/reelquad

# Which Windows program runs: the 32-bit one where this kernel starts 32-bit programs itself
# (not through qemu, under which Wine's 32-bit loader cannot work) and wine32 is there; else the
# 64-bit one, where 64-bit Wine is there.
native_32bit() {
  if [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
    return 1
  fi
  /lib/ld-linux.so.2 --version >/dev/null 2>&1
}
if native_32bit && [[ -x /usr/lib/wine/wine ]]; then
  bits=32 wine_loader=/usr/lib/wine/wine
elif [[ -x /usr/lib/wine/wine64 ]]; then
  bits=64 wine_loader=/usr/lib/wine/wine64
else
  cannot_run_here "Wine cannot run Windows programs here: run tests/windows/install-deps.sh as root"
fi

# build_windows DIR TOOLCHAIN: the converter cross-compiled in build/DIR.
build_windows() {
  echo "== building for Windows (build/$1)"
  cmake -S . -B "build/$1" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="cmake/$2" \
    -DREELQUAD_TESTS=OFF -DREELQUAD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "build/$1" -j 2 reelquad >/dev/null
}
build_windows win32 mingw-w64-i686.cmake
win32_exe=$root/build/win32/bin/reelquad.exe
win_exe=$win32_exe
if ((bits == 64)); then
  build_windows win64 mingw-w64-x86_64.cmake
  win_exe=$root/build/win64/bin/reelquad.exe
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/reelquad-windows.XXXXXX")

# Wine, headless and quiet, in a prefix of its own. mscoree and mshtml are switched off so that
# the prefix is made without looking for the Mono and Gecko installers.
export WINEPREFIX=$work/prefix
export WINEARCH=win$bits
export WINELOADER=$wine_loader
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
# Every process of this script and of Wine under it carries this mark (see cleanup).
export REELQUAD_WINE_RUN="wine-$$-$RANDOM$RANDOM"
leftovers=0
cleanup() {
  local status=$?
  if [[ -d $WINEPREFIX ]]; then
    timeout 120 wineserver -k >/dev/null 2>&1 || true
    timeout 120 wineserver -w >/dev/null 2>&1 || true
  fi
  local left pid
  left=$("$root/.ci/processes.py" "REELQUAD_WINE_RUN=$REELQUAD_WINE_RUN" "$$")
  if [[ -n $left ]]; then
    echo "FAIL  processes of the run outlived wineserver -k; ending them:"
    echo "$left" | sed 's/^/      /'
    while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done <<<"$left"
    leftovers=1
  fi
  rm -rf "$work"
  if ((leftovers && (status == 0 || status == cannot_run))); then status=1; fi
  exit "$status"
}
trap cleanup EXIT

echo "== starting Wine (one new prefix, the $bits-bit program)"
# The prefix asks for Wine's null graphics driver from the start: with no display and no driver,
# every window that the setup's programs open fails, and their waits for one another can then run
# into time-outs or hang.
mkdir -p "$WINEPREFIX"
cat >"$WINEPREFIX/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=WINEARCH

[Software\\Wine\\Drivers]
"Graphics"="null"
REG
sed -i "s/^#arch=WINEARCH\$/#arch=$WINEARCH/" "$WINEPREFIX/user.reg"
wine_started=$SECONDS
# start_wine SETUP_LIMIT PROBE_LIMIT: one server for the whole run, persistent, so that the
# prefix's services stay up between cases and each case pays only for its own process. It is
# started first, so the setup and every case talk to it and no other server is ever started. The
# first start makes the prefix: the slow part, done once. wineserver -w would wait for the
# persistent server itself, so the setup is done when wineboot has returned and a probe (a
# Windows program whose exit status comes through) runs. Sets wine_problem when it failed.
wine_problem=""
start_wine() {
  local setup_status=0 probe_status=0
  wineserver -p
  timeout "$1" "$wine_loader" wineboot -i </dev/null >/dev/null 2>&1 || setup_status=$?
  if ((setup_status == 124)); then
    wine_problem="Wine did not make its prefix within $1 s"
    return 1
  fi
  echo "   prefix made in $((SECONDS - wine_started)) s"
  timeout "$2" "$wine_loader" cmd /c exit 7 </dev/null >/dev/null 2>&1 || probe_status=$?
  if [[ $probe_status -ne 7 ]]; then
    wine_problem="Wine does not run Windows programs here (a probe ended with status $probe_status)"
    return 1
  fi
}
# A first start that fails (a machine busy with other work, a slow first start under the
# emulator) is tried once more from a new prefix with twice the time before the run gives up.
if ! start_wine 300 180; then
  echo "   $wine_problem; starting Wine again from a new prefix, with twice the time"
  timeout 120 wineserver -k >/dev/null 2>&1 || true
  timeout 120 wineserver -w >/dev/null 2>&1 || true
  reg=$(cat "$WINEPREFIX/user.reg")
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  printf '%s\n' "$reg" >"$WINEPREFIX/user.reg"
  start_wine 600 360 || cannot_run_here "$wine_problem, twice"
fi
# One untimed run of the program itself, so that what Wine starts beside a first program has
# started before the cases.
timeout 600 "$wine_loader" "$win_exe" </dev/null >/dev/null 2>&1 || true
wine_ready=$((SECONDS - wine_started))
echo "   ready in $wine_ready s"

# What Wine writes about processes of its own (see check).
wine_noise='^(wine: Unhandled|wine client error:)'

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok    $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL  $1"
  shift
  local line
  for line in "$@"; do echo "      $line"; done
}

# check_exe EXE TYPE OBJDUMP: the executable itself, a static console program of that type that
# needs no DLL beyond those of Windows.
check_exe() {
  local exe=$1 want=$2 objdump=$3 exe_type exe_size dlls=() foreign=() dll
  exe_type=$(file -b "$exe")
  exe_size=$(stat -c %s "$exe")
  mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "   $exe: $exe_type, $exe_size bytes; DLLs: ${dlls[*]}"
  for dll in "${dlls[@]}"; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | ucrtbase.dll | api-ms-win-*) ;;
      *) foreign+=("$dll") ;;
    esac
  done
  if [[ $exe_type != "$want"* ]]; then
    fail "executable: a $want program" "file says: $exe_type"
  elif ((${#foreign[@]})); then
    fail "executable: needs no DLL beyond Windows' own" "also needs: ${foreign[*]}"
  else
    pass "executable: static $want program (${dlls[*]})"
  fi
}
check_exe "$win32_exe" "PE32 executable (console) Intel 80386" i686-w64-mingw32-objdump
if ((bits == 64)); then
  check_exe "$win_exe" "PE32+ executable (console) x86-64" x86_64-w64-mingw32-objdump
fi

# run <dir> <side> <args...>: runs one side's program in <dir>/<side>, keeping its standard
# output, standard error and exit status beside that folder.
run() {
  local dir=$1 side=$2
  shift 2
  local status=0
  if [[ $side == linux ]]; then
    (cd "$dir/$side" && timeout 600 "$linux_bin" "$@") </dev/null >"$dir/$side.out" 2>"$dir/$side.err" || status=$?
  else
    (cd "$dir/$side" && timeout 600 "$wine_loader" "$win_exe" "$@") </dev/null >"$dir/$side.out" 2>"$dir/$side.err" || status=$?
  fi
  echo "$status" >"$dir/$side.status"
}

# check <name> <dir> <expected status> <stderr rule>: compares the two sides of one case. The
# stderr rule is "same" (the same lines), or "same-but-reason" (the same lines up to the last
# ": ", after which each system gives its own words for the error).
check() {
  local name=$1 dir=$2 want=$3 err_rule=$4
  local problems=() note=""
  local ls lw
  ls=$(<"$dir/linux.status")
  lw=$(<"$dir/windows.status")
  [[ $ls == "$lw" ]] || problems+=("exit status: Linux $ls, Windows $lw")
  [[ $ls == "$want" ]] || problems+=("exit status $ls on Linux, expected $want")

  # The report: CR LF on every Windows line, nothing else different.
  local crs lfs
  crs=$(tr -cd '\r' <"$dir/windows.out" | wc -c)
  lfs=$(tr -cd '\n' <"$dir/windows.out" | wc -c)
  if [[ $crs != "$lfs" ]] || [[ $(grep -c $'\r$' "$dir/windows.out" || true) != "$lfs" ]]; then
    problems+=("Windows report: $lfs lines, $crs CRs; every line should end in CR LF")
  fi
  if ! tr -d '\r' <"$dir/windows.out" | cmp -s - "$dir/linux.out"; then
    problems+=("report differs (< Linux, > Windows):")
    mapfile -t -O ${#problems[@]} problems < <(diff <(cat "$dir/linux.out") <(tr -d '\r' <"$dir/windows.out") | head -n 12)
  fi
  [[ -s $dir/linux.out ]] || problems+=("empty report on Linux")

  # Standard error. Should one of Wine's background processes (started by the first runs and
  # inheriting their standard error) crash, Wine says so in the standard error of whichever
  # case is running. Such lines are set aside and shown: they are not the program's words. A
  # crash of reelquad.exe itself still fails the case, through its exit status, its report and
  # the files it leaves.
  local el ew aside
  el=$(cat "$dir/linux.err")
  ew=$(tr -d '\r' <"$dir/windows.err" | grep -v -E "$wine_noise" || true)
  aside=$(tr -d '\r' <"$dir/windows.err" | grep -c -E "$wine_noise" || true)
  if [[ $err_rule == same-but-reason ]]; then
    if [[ ${el%: *} != "${ew%: *}" ]]; then
      problems+=("standard error differs: Linux '$el', Windows '$ew'")
    else
      note="the system's reason: Linux '${el##*: }', Windows '${ew##*: }'"
    fi
  elif [[ $el != "$ew" ]]; then
    problems+=("standard error differs: Linux '$el', Windows '$ew'")
  fi

  # Every file left in the two folders: the same names, byte for byte the same contents.
  local fl fw
  fl=$(cd "$dir/linux" && find . -mindepth 1 | LC_ALL=C sort)
  fw=$(cd "$dir/windows" && find . -mindepth 1 | LC_ALL=C sort)
  if [[ $fl != "$fw" ]]; then
    problems+=("different files left: Linux [${fl//$'\n'/ }], Windows [${fw//$'\n'/ }]")
  else
    local f
    while IFS= read -r f; do
      [[ -f $dir/linux/$f ]] || continue
      cmp -s "$dir/linux/$f" "$dir/windows/$f" ||
        problems+=("$f differs: $(cmp "$dir/linux/$f" "$dir/windows/$f" 2>&1 | head -n 1)")
    done <<<"$fl"
  fi

  if ((${#problems[@]})); then
    fail "$name" "${problems[@]}"
  else
    pass "$name"
  fi
  [[ -z $note ]] || echo "      ($note)"
  if ((aside > 0)); then
    echo "      (set aside: $aside lines of Wine about its own processes:)"
    tr -d '\r' <"$dir/windows.err" | grep -E "$wine_noise" | sed 's/^/        /'
  fi
}

# new_case <name> [clip]: an empty case folder, with the clip copied into both sides.
new_case() {
  local dir=$work/cases/$1
  mkdir -p "$dir/linux" "$dir/windows"
  if [[ $# -gt 1 ]]; then
    cp "$2" "$dir/linux/${3:-$(basename "$2")}"
    cp "$2" "$dir/windows/${3:-$(basename "$2")}"
  fi
  echo "$dir"
}

shopt -s nullglob
clips=(tests/fixtures/*.avi samples/sample.avi)
echo "== ${#clips[@]} clips x 3 dither modes, and the other cases"
for clip in "${clips[@]}"; do
  name=$(basename "$clip")
  for mode in -nodither -ordered -diffuse; do
    dir=$(new_case "${name%.avi}$mode" "$clip")
    run "$dir" linux "$mode" "$name"
    run "$dir" windows "$mode" "$name"
    check "$name $mode" "$dir" 0 same
  done
done

dir=$(new_case blank-in-name samples/sample.avi "my clip.avi")
run "$dir" linux "my clip.avi"
run "$dir" windows "my clip.avi"
check "'my clip.avi', no option" "$dir" 0 same

dir=$(new_case usage)
run "$dir" linux
run "$dir" windows
check "no argument: the usage text" "$dir" 2 same

dir=$(new_case missing)
run "$dir" linux -diffuse missing.avi
run "$dir" windows -diffuse missing.avi
check "missing input file" "$dir" 1 same

dir=$(new_case output-blocked samples/sample.avi clip.avi)
mkdir "$dir/linux/clip.avi.rqv" "$dir/windows/clip.avi.rqv"
run "$dir" linux clip.avi
run "$dir" windows clip.avi
check "output cannot be created (a directory clip.avi.rqv)" "$dir" 1 same-but-reason
if ! grep -qx 'Error saving!' "$dir/linux.out"; then
  fail "output cannot be created: the report says \"Error saving!\"" "$(tail -n 3 "$dir/linux.out")"
fi

echo "== took $((SECONDS - started)) s in all, of which $wine_ready s to start Wine"
echo "windows: $passed passed, $failed failed"
((failed == 0))
