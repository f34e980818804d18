#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The README's pictures of three screens of the demo, drawn as a VGA shows
# them (80 x 25 cells of a 9 x 16 console font, the adapter's 16 colours):
#
#   scripts/screenshots.sh BUILDDIR [OUTDIR]     (OUTDIR: docs/ of the tree)
#
#   screen-device-list.png  the device list, the drive at position 2 found
#   screen-integrity.png    the integrity check of the good file, passed
#   screen-flashing.png     the transfer to the drive, at 40%
#
# The first two are kestrivo-sim --screens dumps of a scripted run (exact and
# repeatable). The transfer never waits for a key, so no dump shows it: it is
# caught on the terminal instead, kestrivo-sim at a twentieth of real speed
# in a detached tmux, read with capture-pane the moment the 40% appears.
# Needs the packages of scripts/screenshots-packages.txt (installs the
# missing ones when run as root).
set -euo pipefail

build=${1:?usage: scripts/screenshots.sh BUILDDIR [OUTDIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/docs}
sim=$build/src/app/kestrivo-sim
cvt=$build/src/app/kestrivo-cvt
render=$root/scripts/screen_png.py
for tool in "$sim" "$cvt"; do
  [ -x "$tool" ] || { echo "screenshots: $tool is missing: build first" >&2; exit 1; }
done

bash "$root/scripts/setup.sh" "$root/scripts/screenshots-packages.txt"
fonts=/usr/share/consolefonts
# The VGA glyphs; the Greek set holds the block elements of the frames, the
# other one what it lacks of code page 437.
font=$fonts/FullGreek-VGA16.psf.gz:$fonts/Uni2-VGA16.psf.gz
python=python3
command -v "$python" > /dev/null || { echo "screenshots: needs python3" >&2; exit 1; }

# The demo's PC and folder, with a firmware image of five blocks: the
# progress goes 0, 20, 40, 60, 80%.
work=$build/screenshots
rm -rf "$work"
mkdir -p "$work/pc" "$work/dumps" "$out"
cp "$root/demo/machine.toml" "$work/"
cp "$root/demo/KESTRIVO.INI" "$work/pc/"
yes "KESTRIVO demo firmware, revision 1.10. " | head -c 81920 > "$work/firmware-1.10.img" || true
"$cvt" pack "$work/firmware-1.10.img" "$work/pc/FW110.CVT" > /dev/null

# 1. The device list and the integrity check: the run stops at the
# integrity check's prompt, as the script has no keys left (status 101).
status=0
"$sim" --machine "$work/machine.toml" --dir "$work/pc" --instant \
  --keys "wait:2 ENTER wait:4 2 wait:2 1" --screens "$work/dumps" > "$work/run.txt" 2>&1 || status=$?
if [ "$status" -ne 101 ]; then
  echo "screenshots: the scripted run ended with status $status, not at the integrity check:" >&2
  cat "$work/run.txt" >&2
  exit 1
fi
pick() {  # the last dump that shows all of the given texts
  local found=""
  for f in "$work"/dumps/*.txt; do
    local all=1
    for text in "$@"; do grep -qF -- "$text" "$f" || all=0; done
    [ $all -eq 1 ] && found=$f
  done
  [ -n "$found" ] || { echo "screenshots: no screen shows: $*" >&2; exit 1; }
  echo "$found"
}
list=$(pick "Choose the port number" "2 Secondary Master  KESTRIVOCD-RW 4X4X24")
check=$(pick "checksum: Passed." "Linear checksum" "Rotated checksum" "Press ENTER to start flashing")
"$python" "$render" render "$list" "$font" "$out/screen-device-list.png"
"$python" "$render" render "$check" "$font" "$out/screen-integrity.png"

# 2. The transfer, on the terminal: a tmux server of its own, 80 x 26 (the
# 26th row is the simulator's status line), 256 colours.
tmux=(tmux -S "$work/tmux.sock" -f /dev/null -u)
sim_pid=""
cleanup() {
  # From the device choice on, the simulator ignores the hangup of a closing
  # tmux; Ctrl-] is its power switch, and the kill is for one that is stuck.
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2> /dev/null; then
    "${tmux[@]}" send-keys -t shots C-] 2> /dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$sim_pid" 2> /dev/null || break
      sleep 0.2
    done
    kill -KILL "$sim_pid" 2> /dev/null || true
  fi
  "${tmux[@]}" kill-server 2> /dev/null || true
  rm -f "$work/tmux.sock"
}
trap cleanup EXIT
LC_ALL=C.UTF-8 "${tmux[@]}" new-session -d -s shots -x 80 -y 26 \
  -e TERM=tmux-256color -e LC_ALL=C.UTF-8 \
  "exec '$sim' --machine '$work/machine.toml' --dir '$work/pc' --speed 0.05"
sim_pid=$("${tmux[@]}" display-message -p -t shots '#{pane_pid}')
capture() {  # the pane with its colours, and its bare text
  "${tmux[@]}" capture-pane -p -e -N -t shots > "$work/pane.txt"
  sed 's/\x1b\[[0-9;]*m//g' "$work/pane.txt" > "$work/pane-text.txt"
}
wait_for() {  # TEXT [TOO_LATE]: polls the pane until it shows TEXT; 120 s at most
  for _ in $(seq 1 6000); do
    capture
    grep -qF -- "$1" "$work/pane-text.txt" && return 0
    if [ -n "${2:-}" ] && grep -qF -- "$2" "$work/pane-text.txt"; then
      echo "screenshots: the terminal showed \"$2\" before \"$1\" was caught" >&2
      exit 1
    fi
    sleep 0.02
  done
  echo "screenshots: the terminal never showed: $1" >&2
  exit 1
}
wait_for "KESTRIVO demo drives"
"${tmux[@]}" send-keys -t shots Enter
wait_for "Choose the port number"
"${tmux[@]}" send-keys -t shots 2
wait_for "Choose number of the new firmware file"
"${tmux[@]}" send-keys -t shots 1
wait_for "Press ENTER to start flashing"
"${tmux[@]}" send-keys -t shots Enter
# Each block takes about 0.3 s at this speed.
wait_for "Transferring firmware to drive memory:  40%" "memory:  60%"
"$python" "$render" tmux "$work/pane.txt" "$work/flashing.txt"
"$python" "$render" render "$work/flashing.txt" "$font" "$out/screen-flashing.png"

for f in screen-device-list screen-integrity screen-flashing; do
  echo "screenshots: $out/$f.png"
done
