#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# many-firmware-files.sh VOLUME FOLDER [CVT]: a used stick's firmware
# files, more than nine, for the tests that show both entries list the same.
#
# Puts them onto the FAT volume VOLUME (an mtools image, IMAGE@@OFFSET for a
# partition; a 1.44 MB floppy image is made when IMAGE does not exist) in a
# fixed order, with long names, a deleted one, a hidden one and a folder
# named like one among them, and the same files into FOLDER (made). Each
# *.CVT file holds CVT's bytes when given, else "bytes of NAME". Prints the
# names DOS's search for *.CVT finds, in its order, one a line: the first
# nine are what the file chooser lists.
set -euo pipefail
volume=${1:?usage: many-firmware-files.sh VOLUME FOLDER [CVT]}
folder=${2:?usage: many-firmware-files.sh VOLUME FOLDER [CVT]}
cvt=${3:-}
export MTOOLS_SKIP_CHECK=1
image=${volume%%@@*}
[ -e "$image" ] || mkfs.fat -C "$image" 1440 >/dev/null

first=(QEMU0001.CVT fw090.cvt firmware-1.10.cvt gone.cvt Z9.CVT firmware-1.11.cvt A1.CVT FW100.CVT README.TXT)
second=("Firmware 1.20.cvt" a_very_long_firmware_name.cvt M5.CVT B2.CVT drive-fw-2.00.cvt C3.CVT)
mkdir -p "$folder/OLD.CVT"
for name in "${first[@]}" "${second[@]}"; do
  if [ -n "$cvt" ] && [[ ${name,,} == *.cvt ]]; then cp "$cvt" "$folder/$name"; else printf 'bytes of %s' "$name" > "$folder/$name"; fi
done
put() { for name in "$@"; do mcopy -i "$volume" "$folder/$name" "::/$name"; done; }
put "${first[@]}"
mdel -i "$volume" ::/gone.cvt
rm "$folder/gone.cvt"
mattrib -i "$volume" +h ::/FW100.CVT
mmd -i "$volume" ::/OLD.CVT
put "${second[@]}"
# Where mtools put them (deleted slots taken again, aliases of long names):
# what DOS's search sees, checked against the loader's reader by the tests.
printf '%s\n' QEMU0001.CVT FW090.CVT FIRMWA~1.CVT Z9.CVT FIRMWA~2.CVT A1.CVT FIRMWA~3.CVT A_VERY~1.CVT \
  M5.CVT B2.CVT DRIVE-~1.CVT C3.CVT
