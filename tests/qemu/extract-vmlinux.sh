#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# extract-vmlinux.sh VMLINUZ OUT: the uncompressed ELF kernel inside a
# bzImage. qemu boots it directly and saves the decompression under TCG.
set -euo pipefail
in=$1 out=$2
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
try() {  # try MAGIC DECOMPRESSOR...
  local magic=$1; shift
  local off
  for off in $(LC_ALL=C grep -obUaP "$magic" "$in" | cut -d: -f1); do
    tail -c +$((off + 1)) "$in" | "$@" > "$tmp" 2>/dev/null || true
    if [ "$(head -c 4 "$tmp" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
      mv "$tmp" "$out"
      exit 0
    fi
  done
}
try '\xfd\x37\x7a\x58\x5a\x00' xz -dc
try '\x28\xb5\x2f\xfd' zstd -dcq
try '\x1f\x8b\x08' gzip -dc
try '\x02\x21\x4c\x18' lz4 -dc
echo "extract-vmlinux: no ELF kernel found in $in" >&2
exit 1
