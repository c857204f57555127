#!/usr/bin/env bash
# .ci/fresh-image.sh COMMAND...: runs COMMAND as on a fresh machine of this kind, whose image holds
# only the packages listed in .ci/image-packages.txt. In a private mount namespace, /usr is covered
# by an overlay whose upper layer holds a whiteout for every file that only other installed
# packages own (GoogleTest's library, FFmpeg's, giflib's and libpng's headers, pkg-config, the
# browsers, the cross compilers...), so that CMake, pkg-config and the compilers find only what
# the image has. Nothing outside the namespace changes; the overlay goes with it.
#
#   .ci/fresh-image.sh bash -c 'cmake --preset release && ...'     (as root: unshare and mount)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# > 0)) || { echo "usage: $0 COMMAND..." >&2; exit 2; }

layer=$(mktemp -d "${TMPDIR:-/tmp}/reelquad-fresh.XXXXXX")
trap 'rm -rf "$layer"' EXIT
mkdir -p "$layer/upper" "$layer/work"

# The files to hide: those of the installed packages that the image does not have, less any file
# that a package of the image also owns. Only /usr is covered (/bin and /lib lead into it).
python3 - "$here/image-packages.txt" "$layer/upper" <<'PY'
import os, subprocess, sys
image = {l.strip() for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")}
upper = sys.argv[2]
# Each installed instance by its qualified name (libfoo:amd64, libfoo:i386), which dpkg-query -L
# takes where a package is installed for two architectures and its bare name is ambiguous.
installed = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package}\n"], capture_output=True,
                           text=True, check=True).stdout.split()
def files(packages):
    if not packages:
        return set()
    # check=True: a list that dpkg-query cannot give whole would hide too little, silently.
    out = subprocess.run(["dpkg-query", "-L", *packages], capture_output=True, text=True,
                         check=True).stdout
    return {p for p in out.splitlines() if p.startswith("/usr/")}
hidden_packages = sorted(p for p in installed if p.split(":")[0] not in image)
kept = files(sorted(p for p in installed if p.split(":")[0] in image))
count = 0
for path in sorted(files(hidden_packages) - kept):
    if os.path.isdir(path) and not os.path.islink(path):
        continue
    if not os.path.lexists(path):
        continue
    target = os.path.join(upper, os.path.relpath(path, "/usr"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.mknod(target, 0o600 | 0o020000, os.makedev(0, 0))  # an overlay whiteout
    count += 1
print(f"   fresh image: {len(hidden_packages)} packages hidden ({count} files)", file=sys.stderr)
PY

unshare -m --propagation private bash -c '
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr
  shift
  exec "$@"' fresh "$layer" "$@"
