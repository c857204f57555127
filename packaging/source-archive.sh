#!/usr/bin/env bash
# Packs the tree committed at HEAD into OUTDIR/reelquad-VERSION.tar.xz (every file under the
# folder reelquad-VERSION/) and writes its SHA-256 beside it, as reelquad-VERSION.tar.xz.sha256 in
# the form `sha256sum -c` checks. Only what git has committed goes in: build folders, converted
# movies and uncommitted edits stay out (said on standard error when there are any). Both files
# are written under temporary names and renamed into place once complete.
#
#   packaging/source-archive.sh VERSION OUTDIR
set -euo pipefail
(($# == 2)) || { echo "usage: $0 VERSION OUTDIR" >&2; exit 2; }
version=$1
out=$(realpath "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=reelquad-$version

if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
  echo "source-archive: uncommitted changes are not in $name.tar.xz (it packs HEAD)" >&2
fi
archive=$(mktemp "$out/.$name.tar.xz.XXXXXX")
sum=$(mktemp "$out/.$name.tar.xz.sha256.XXXXXX")
trap 'rm -f "$archive" "$sum"' EXIT
git -C "$root" archive --format=tar --prefix="$name/" HEAD | xz -9 >"$archive"
echo "$(sha256sum <"$archive" | cut -d' ' -f1)  $name.tar.xz" >"$sum"
chmod 644 "$archive" "$sum"
mv "$archive" "$out/$name.tar.xz"
mv "$sum" "$out/$name.tar.xz.sha256"
cat "$out/$name.tar.xz.sha256"
