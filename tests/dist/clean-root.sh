#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A clean Debian root, made by mmdebstrap from this machine's apt sources:
# the smallest one apt works in (with the package lists, as after apt-get
# update), and man-db (a user who reads man pages has it).
#
#   tests/dist/clean-root.sh ROOT
#
# Exits 77 where this machine is no Debian with mmdebstrap, the caller is not
# root, or the root cannot be made (no network to the archive).
set -euo pipefail
root=$1
skip() { echo "clean-root: $*" >&2; exit 77; }
command -v mmdebstrap > /dev/null || skip "mmdebstrap is missing"
[ "$(id -u)" = 0 ] || skip "needs root (mmdebstrap, chroot)"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || skip "no VERSION_CODENAME in /etc/os-release"
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || skip "no apt sources on this machine"
rm -rf "$root"
mkdir -p "$(dirname "$root")"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mmdebstrap --quiet --variant=apt --include=man-db --skip=cleanup/apt/lists "$suite" "$root" "${sources[@]}" > "$log" 2>&1 ||
  { cat "$log" >&2; skip "mmdebstrap could not make the root"; }
