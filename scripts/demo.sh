#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The demo: KESTRIVO on the terminal simulator, on a prepared folder.
#
#   scripts/demo.sh BUILDDIR [kestrivo-sim options]    (make demo BUILD=dir)
#
# Lays out BUILDDIR/demo afresh: the simulated PC (demo/machine.toml: a disk
# and a CD-RW drive that can be flashed), and its current folder pc/ with the
# settings file, a good firmware file FW110.CVT and a damaged one
# FW110BAD.CVT, both packed by kestrivo-cvt from one image. Then it starts
# kestrivo-sim there. Extra options go to kestrivo-sim (e.g. --speed 4).
# When the program ends by itself (the user quit, a file failed its check)
# the PC can be started again, as often as wanted, the drive keeping what
# it has; Ctrl-] switches it off.
set -euo pipefail

build=${1:?usage: scripts/demo.sh BUILDDIR [kestrivo-sim options]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
sim=$build/src/app/kestrivo-sim
cvt=$build/src/app/kestrivo-cvt
for tool in "$sim" "$cvt"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing: build first (make build BUILD=$build)" >&2; exit 1; }
done

work=$build/demo
rm -rf "$work"
mkdir -p "$work/pc"
cp "$root/demo/machine.toml" "$work/"
cp "$root/demo/KESTRIVO.INI" "$work/pc/"

# The image: four blocks of 16384 bytes.
yes "KESTRIVO demo firmware, revision 1.10. " | head -c 65536 > "$work/firmware-1.10.img" || true
"$cvt" pack "$work/firmware-1.10.img" "$work/pc/FW110.CVT" > /dev/null
cp "$work/pc/FW110.CVT" "$work/pc/FW110BAD.CVT"
# One byte of the image damaged: the integrity check fails on it.
printf 'X' | dd of="$work/pc/FW110BAD.CVT" bs=1 seek=20000 conv=notrunc status=none

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo: needs a terminal (run it in one of at least 80 x 25; a 26th row shows the status line)" >&2
  exit 1
fi

cat <<TEXT
KESTRIVO demo: a simulated PC with a hard disk (position 0) and a CD-RW
drive (position 2) whose firmware can be updated. Its folder holds a good
firmware file (FW110.CVT) and a damaged one (FW110BAD.CVT).

  Choose the drive with 2, the file with its number, ENTER to flash.
  Ctrl-] switches the simulated PC off at any time.

Starting in a moment...
TEXT
sleep 2

while :; do
  status=0
  "$sim" --machine "$work/machine.toml" --dir "$work/pc" "$@" || status=$?
  # The program's own end (0, 1, 2, 3, 255) or a reboot (102): the PC may
  # start again. Its last screen (100), switched off (103) or anything else
  # ends the demo.
  case $status in
    0 | 1 | 2 | 3 | 255 | 102) ;;
    *) break ;;
  esac
  echo
  echo "demo: the program has ended. Press a key to start the PC again (the drive"
  echo "keeps what it has), or Ctrl-] to switch it off."
  key=""
  IFS= read -rsn1 key || { status=103; break; }
  # The rest of a key that sends several bytes (an arrow) is no key for the PC.
  while IFS= read -rsn1 -t 0.05 _; do :; done
  if [ "$key" = $'\x1d' ]; then
    status=103
    break
  fi
done

if [ -f "$work/drive2.bin" ]; then
  if cmp -s "$work/drive2.bin" "$work/firmware-1.10.img"; then
    echo "demo: the drive's flash now holds the firmware image ($work/drive2.bin)."
  else
    echo "demo: the drive's flash ($work/drive2.bin) differs from the image."
  fi
fi
# The ways a demo ends by itself or by the user's hand are no failure of make:
# the program's own end (0), its last screen (100), switched off (103).
case $status in
  0 | 100 | 103) exit 0 ;;
  *) exit "$status" ;;
esac
