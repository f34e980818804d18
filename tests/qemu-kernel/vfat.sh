#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vfat.sh BUILD DOS_LIST: the Linux entry's view of a stick's FAT volume
# through the kernel's own vfat driver. A used stick's many firmware files
# (tests/boot/many-firmware-files.sh) are mounted vfat in the guest, and
# the Linux PC's DOS search must find what DOS's search finds there (the
# boot loader's reader, checked on the host by boot_loader_test): the same
# names, in the directory's order, long names by their 8.3 aliases. Exit 0
# when every check passed, 1 when one failed, 77 when the kit's packages
# are missing.
set -uo pipefail
export LC_ALL=C.UTF-8
BUILD=$1 DOS_LIST=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../qemu/kit.sh"

kit_setup "$BUILD" vfat
volume=$KIT_WORK/stick.img
expected=$(bash "$HERE/../boot/many-firmware-files.sh" "$volume" "$KIT_WORK/files") ||
  { kit_log "FAIL: many-firmware-files.sh"; exit 1; }
kit_guest_file "$DOS_LIST" bin/kestrivo-dos-list
kit_guest_file "$volume" stick.img
cat > "$KIT_WORK/root/kit/script.sh" <<'GUEST'
mkdir -p /stick
if mount -t vfat -o ro,loop /stick.img /stick; then
  cd /stick && /bin/kestrivo-dos-list '*.CVT' | sed 's/^/kit: dos /'
else
  echo "kit: no vfat mount"
fi
echo "kit: listed"
GUEST
kit_initramfs script "" "loop fat vfat nls_cp437 nls_ascii nls_utf8"
kit_boot
kit_wait_console "kit: listed" 150
got=$(kit_console | sed -n 's/^kit: dos \([^ ]*\) .*/\1/p')
kit_check "the kernel's vfat and the Linux PC's search list the stick as DOS does" [ "$got" = "$expected" ] ||
  { kit_log "got:"; sed 's/^/    | /' <<<"$got"; kit_log "DOS finds:"; sed 's/^/    | /' <<<"$expected"; }
kit_finish
