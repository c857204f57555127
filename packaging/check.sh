#!/usr/bin/env bash
# Checks the Debian packages and the source archive as a user gets them.
#
#   packaging/check.sh [--build DIR] [--source-tests]      (as root: it installs and removes)
#
# The packages: CPack makes them from the release build (DIR, build/release by default, built
# first), lintian checks them (no error allowed; warnings and notes are printed), and apt-get
# installs them on this machine. Then the installed tools run: rqv --version names the packages'
# version, reelquad converts a copy of samples/sample.avi, man finds both pages. The example
# examples/frame_sums is built against the installed decoder twice, by pkg-config and by CMake's
# find_package, and plays the movie: both builds print the same, its frame lines agree with the
# coders and lengths of reelquad's report and with the sums of tests/golden/sample.ordered.frames
# (which the test suite holds the project's own reader to), and its last line is what the
# installed rqv check prints. Built the same two ways against `cmake --install --component dev`
# into a prefix of its own, it prints the same again. Last, apt-get remove --purge, after which nothing that dpkg listed
# for the packages may be left (a folder only where another package owns it too).
#
# The source archive (the target source_archive): its SHA-256 checks, and unpacked in a scratch
# folder it passes the README's first command (build reelquad and convert the sample); with
# --source-tests, the second too (build everything and run the whole suite, which takes long).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release
source_tests=false
while (($#)); do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --source-tests) source_tests=true; shift ;;
    *) echo "usage: $0 [--build DIR] [--source-tests]" >&2; exit 2 ;;
  esac
done

packages=(reelquad librqv-play-dev)
work=$(mktemp -d "${TMPDIR:-/tmp}/reelquad-packages.XXXXXX")
installed_here=false
cleanup() {
  if $installed_here; then
    echo "   (removing the packages after a failure)"
    apt-get -o DPkg::Lock::Timeout=300 remove --purge -y -qq "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "!! $*"
  exit 1
}
# dpkg's status of a package; "unknown ok not-installed" for one it has never seen.
package_status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || echo "unknown ok not-installed"; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }

make_packages() {
  echo "-- the packages (cpack -G DEB in $build)"
  if [[ ! -f $build/CMakeCache.txt ]]; then
    (cd "$root" && cmake --preset release >/dev/null)
  fi
  cmake --build "$build" -j 2 --target tools >/dev/null
  (cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log") ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  debs=("$work"/deb/*.deb)
  ((${#debs[@]} == 2)) || fail "cpack made ${#debs[@]} packages, not 2: ${debs[*]}"
  local deb
  for deb in "${debs[@]}"; do
    echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes," \
      "installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
    echo "     Depends: $(dpkg-deb -f "$deb" Depends)"
  done
  version=$(dpkg-deb -f "$work/deb/reelquad_"*.deb Version)
}

run_lintian() {
  echo "-- lintian"
  local out
  # lintian says so when run as root; that line is not about the packages.
  out=$(lintian --pedantic --display-info "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
  if [[ -n $out ]]; then echo "$out" | sed 's/^/   /'; else echo "   no tag"; fi
  if grep -q '^E:' <<<"$out"; then fail "lintian found errors"; fi
}

install_packages() {
  echo "-- apt-get install"
  local p
  for p in "${packages[@]}"; do
    [[ $(package_status "$p") == *not-installed ]] ||
      fail "$p is on this machine already ($(package_status "$p")); apt-get remove --purge $p first"
  done
  installed_here=true
  apt_get install "${debs[@]}" >/dev/null
  dpkg-query -L "${packages[@]}" | sort -u >"$work/listed"
  echo "   installed: $(wc -l <"$work/listed") paths"
}

check_tools() {
  echo "-- the installed tools"
  local line
  line=$(/usr/bin/rqv --version)
  echo "   rqv --version: $line"
  [[ $line == "rqv version $version, released "* ]] || fail "rqv --version does not name $version"
  [[ $(/usr/bin/reelquad --version) == "Reelquad version $version, released "* ]] ||
    fail "reelquad --version does not name $version"
  mkdir "$work/play"
  cp "$root/samples/sample.avi" "$work/play/"
  (cd "$work/play" && /usr/bin/reelquad sample.avi >report.txt)
  echo "   reelquad sample.avi: $(tail -n 1 "$work/play/report.txt")"
  (cd "$work/play" && /usr/bin/rqv check sample.avi.rqv >check.txt)
  echo "   rqv check: $(cat "$work/play/check.txt")"
  local page path
  for page in reelquad rqv; do
    path=$(man -w "$page")
    echo "   man -w $page: $path"
    [[ $path == /usr/share/man/man1/$page.1.gz ]] || fail "man finds $page at $path"
  done
  bash -n /usr/share/bash-completion/completions/rqv
}

# The example as a user has it: copied out of the tree, so that nothing but the installed package
# can give it rqv_play.h and the library.
build_consumers() {
  echo "-- examples/frame_sums against the installed decoder"
  cp -r "$root/examples/frame_sums" "$work/example"
  local modversion
  modversion=$(pkg-config --modversion rqv-play)
  [[ $modversion == "$version" ]] || fail "pkg-config gives version $modversion, not $version"
  # shellcheck disable=SC2046 # pkg-config's flags are words
  cc -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror "$work/example/frame_sums.c" \
    $(pkg-config --cflags --libs rqv-play) -o "$work/frame_sums.pkg-config"
  echo "   pkg-config: cc ... \$(pkg-config --cflags --libs rqv-play) [$(pkg-config --cflags --libs rqv-play)]"
  cmake -S "$work/example" -B "$work/example/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/example/build" >/dev/null
  local found
  found=$(sed -n 's/^RqvPlay_DIR:PATH=//p' "$work/example/build/CMakeCache.txt")
  echo "   find_package(RqvPlay): $found"
  [[ $found == /usr/lib/* ]] || fail "CMake found RqvPlay in $found, not under /usr/lib"
}

compare_frames() {
  echo "-- frame_sums plays the movie"
  local play=$work/play
  (cd "$play" && "$work/frame_sums.pkg-config" sample.avi.rqv >sums.pkg-config.txt)
  (cd "$play" && "$work/example/build/frame_sums" sample.avi.rqv >sums.cmake.txt)
  cmp "$play/sums.pkg-config.txt" "$play/sums.cmake.txt" ||
    fail "the two builds of frame_sums print different frames"
  # Its last line, as rqv check prints it.
  diff <(tail -n 1 "$play/sums.cmake.txt") "$play/check.txt" ||
    fail "frame_sums and rqv check differ"
  local frames=$play/frames.txt
  head -n -1 "$play/sums.cmake.txt" >"$frames"
  # "k coder length" of every frame, against reelquad's "Frame  k :  coder  -  length".
  diff <(cut -d' ' -f1-3 "$frames") \
    <(sed -n 's/^Frame  \([0-9]*\) :  \([0-9]*\)  -  \([0-9]*\)$/\1 \2 \3/p' "$play/report.txt") ||
    fail "frame_sums and reelquad's report differ"
  diff "$frames" "$root/tests/golden/sample.ordered.frames" ||
    fail "frame_sums differs from tests/golden/sample.ordered.frames"
  echo "   $(wc -l <"$frames") frames: the same coders and lengths as reelquad's report, the same" \
    "sums as the golden file; last line as rqv check's"
}

# The same two builds against `cmake --install --component dev` into a prefix of its own, the way
# a user without root installs the decoder: the pkg-config file there names that prefix, and
# PKG_CONFIG_PATH and CMAKE_PREFIX_PATH find it before the packaged one.
build_in_prefix() {
  echo "-- examples/frame_sums against cmake --install --prefix"
  local prefix=$work/prefix libdir flags
  cmake --install "$build" --component dev --prefix "$prefix" >/dev/null
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
  flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs rqv-play)
  echo "   pkg-config: $flags"
  [[ $flags == "-I$prefix/include -L$prefix/$libdir -lrqv_play"* ]] ||
    fail "the pkg-config file does not name the prefix $prefix"
  # shellcheck disable=SC2086 # pkg-config's flags are words
  cc -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror "$work/example/frame_sums.c" $flags \
    -o "$work/frame_sums.prefix-pkg-config"
  cmake -S "$work/example" -B "$work/example/build-prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/example/build-prefix" >/dev/null
  local found
  found=$(sed -n 's/^RqvPlay_DIR:PATH=//p' "$work/example/build-prefix/CMakeCache.txt")
  echo "   find_package(RqvPlay): $found"
  [[ $found == "$prefix/"* ]] || fail "CMake found RqvPlay in $found, not under $prefix"
  local program
  for program in "$work/frame_sums.prefix-pkg-config" "$work/example/build-prefix/frame_sums"; do
    (cd "$work/play" && "$program" sample.avi.rqv) | cmp - "$work/play/sums.cmake.txt" ||
      fail "$program plays the movie otherwise than the packaged builds"
  done
  echo "   both builds play the movie as the packaged ones do"
}

remove_packages() {
  echo "-- apt-get remove --purge"
  apt_get remove --purge "${packages[@]}" >/dev/null
  installed_here=false
  local p path left=0
  for p in "${packages[@]}"; do
    if [[ $(package_status "$p") != *not-installed ]]; then
      echo "!! dpkg still knows $p: $(package_status "$p")"
      left=1
    fi
  done
  while read -r path; do
    [[ $path != /. ]] || continue
    [[ -e $path || -L $path ]] || continue
    if [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1; then
      continue # a folder of other packages too, such as /usr/bin
    fi
    echo "!! left after removal: $path"
    left=1
  done <"$work/listed"
  ((left == 0)) || fail "the packages left something behind"
  echo "   nothing of the $(wc -l <"$work/listed") paths is left but folders other packages own"
}

# The README's commands: the first two ```sh blocks of its opening.
readme_command() {
  python3 - "$1" "$2" <<'PY'
import re, sys
blocks = re.findall(r"```sh\n(.*?)```", open(sys.argv[1]).read(), re.S)
print(blocks[int(sys.argv[2])].strip())
PY
}

check_source_archive() {
  echo "-- the source archive"
  cmake --build "$build" --target source_archive >/dev/null
  local name=reelquad-$version
  (cd "$build" && sha256sum -c "$name.tar.xz.sha256" | sed 's/^/   /')
  echo "   $name.tar.xz: $(stat -c %s "$build/$name.tar.xz") bytes"
  mkdir "$work/source"
  tar -xJf "$build/$name.tar.xz" -C "$work/source"
  local tree=$work/source/$name count=1 command started
  [[ -f $tree/CMakeLists.txt ]] || fail "the archive has no $name/CMakeLists.txt"
  if $source_tests; then count=2; fi
  for ((k = 0; k < count; ++k)); do
    command=$(readme_command "$tree/README.md" "$k")
    echo "   README command $((k + 1)): $command"
    started=$SECONDS
    (cd "$tree" && bash -euo pipefail -c "$command") >"$work/source/command-$k.log" 2>&1 ||
      { tail -n 40 "$work/source/command-$k.log"; fail "README command $((k + 1)) fails in the archive"; }
    echo "     passed in $((SECONDS - started)) s"
  done
  if ! $source_tests; then echo "   (the second README command is left out: --source-tests runs it)"; fi
}

make_packages
run_lintian
install_packages
check_tools
build_consumers
compare_frames
build_in_prefix
remove_packages
check_source_archive
echo "-- the packages and the source archive pass"
