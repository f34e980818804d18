#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The picture of docs/dos.md: the device list of KESTRIVO.EXE booted from
# the image in qemu, drawn from the screen dump the loader sent through
# port E9h (the 4000 bytes of video memory), as a VGA shows it.
#
#   tests/boot/screenshot.sh BUILDDIR [OUT.png]   (default docs/boot-device-list.png)
set -euo pipefail
build=$(cd "${1:?usage: tests/boot/screenshot.sh BUILDDIR [OUT.png]}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${2:-$root/docs/boot-device-list.png}
bash "$root/scripts/setup.sh" "$root/scripts/screenshots-packages.txt" "$root/scripts/packages/boot.txt"
work=$build/boot-kit/screenshot
mkdir -p "$work"
KESTRIVO_BOOT_SCREEN=$work/list.bin python3 "$root/tests/boot/scenarios.py" "$build" qemu devices > "$work/run.txt" ||
  { cat "$work/run.txt" >&2; exit 1; }
# The dump in the form scripts/screen_png.py reads: the text rows, then the
# attribute rows in hexadecimal.
python3 - "$work/list.bin" "$work/list.txt" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 4000
rows = [data[r * 160:(r + 1) * 160] for r in range(25)]
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("t=0\n")
    for row in rows:
        f.write("".join(" " if c == 0 else bytes([c]).decode("cp437") for c in row[::2]) + "\n")
    for row in rows:
        f.write(" ".join(f"{a:02X}" for a in row[1::2]) + "\n")
PY
fonts=/usr/share/consolefonts
python3 "$root/scripts/screen_png.py" render "$work/list.txt" \
  "$fonts/FullGreek-VGA16.psf.gz:$fonts/Uni2-VGA16.psf.gz" "$out"
echo "screenshot: $out"
