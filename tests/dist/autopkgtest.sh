#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The packages' own tests (debian/tests/control) as Debian's CI runs them:
# autopkgtest, with the release's two packages and its source, in a clean
# Debian root (clean-root.sh) as the testbed.
#
#   tests/dist/autopkgtest.sh DIST WORK
#
# Skipped (77) where autopkgtest is missing or the root cannot be made.
set -euo pipefail
dist=$1 work=$2
command -v autopkgtest > /dev/null || { echo "autopkgtest: autopkgtest is missing" >&2; exit 77; }
debs=("$dist"/kestrivo_*_amd64.deb "$dist"/kestrivo-boot-image_*_amd64.deb)
source=$(ls "$dist"/kestrivo-*.tar.gz)
root=$work/root
rm -rf "$work"
mkdir -p "$work"
cleanup() { umount "$root/proc" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
status=0
bash "$(dirname "$0")/clean-root.sh" "$root" || status=$?
[ $status = 0 ] || exit $status
mount -t proc proc "$root/proc"
tar -xzf "$source" -C "$work"
tree=$(ls -d "$work"/kestrivo-*/)
status=0
autopkgtest --output-dir "$work/out" "${debs[@]}" "$tree" -- chroot "$root" > "$work/log" 2>&1 || status=$?
if [ $status != 0 ]; then
  tail -40 "$work/log" >&2
  for f in "$work"/out/*-stderr; do [ -s "$f" ] && { echo "${f##*/}:"; cat "$f"; } >&2; done
  echo "autopkgtest: ended with $status" >&2
  exit 1
fi
sed 's/^/autopkgtest: /' "$work/out/summary"
