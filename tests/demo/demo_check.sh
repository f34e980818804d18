#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/demo.sh in a real terminal (tmux), as a newcomer runs it: the
# damaged file fails its check and the program ends; the demo offers to
# start the PC again, and does, with the drive as it was; the good file is
# flashed; Ctrl-] switches the PC off and ends the demo. A second demo
# ends at once on Ctrl-] at the offer.
#
#   tests/demo/demo_check.sh SIM CVT
set -euo pipefail
sim=$1
cvt=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
session=""
wait_default=30
source "$(dirname "$0")/../tmux/tmux_lib.sh"
exit_status() {
  local deadline=$((SECONDS + 20))
  until [ -s "$work/$session.exit" ]; do
    [ $SECONDS -lt $deadline ] || fail "the demo did not end"
    sleep 0.1
  done
  cat "$work/$session.exit"
}

# A build folder of its own, so that the demo's folder is this test's.
build=$work/build
mkdir -p "$build/src/app"
ln -s "$sim" "$build/src/app/kestrivo-sim"
ln -s "$cvt" "$build/src/app/kestrivo-cvt"

# The demo under a shell that stays, so that its last words stay on the screen.
start() {
  session=$1
  tm -f /dev/null new-session -d -s "$session" -x 80 -y 26 \
    "env TERM=tmux-256color LC_ALL=C.UTF-8 bash '$root/scripts/demo.sh' '$build' --speed 50; \
     echo \$? > '$work/$session.exit'; sleep 600"
}

offer="Press a key to start the PC again"
start first
wait_for "Choose the port number"
tm send-keys -t first 2
wait_for "FW110BAD.CVT"
tm send-keys -t first 2
wait_for "Failed."
tm send-keys -t first Space
wait_for "$offer"
[ ! -e "$build/demo/drive2.bin" ] || fail "the damaged file reached the drive"
tm send-keys -t first x
wait_for "Choose the port number"
screen | grep -qF "$offer" && fail "the offer stays on the PC's screen"
tm send-keys -t first 2
wait_for "FW110.CVT"
tm send-keys -t first 1
wait_for "to start flashing the drive."
tm send-keys -t first Enter
wait_for "Firmware update complete." 60
tm send-keys -t first C-]
[ "$(exit_status)" = 0 ] || fail "the demo ended with status $(exit_status)"
wait_for "demo: the drive's flash now holds the firmware image"
[ "$(screen | grep -cF "$offer")" = 1 ] || fail "a flash that is complete offered a new start"
cmp -s "$build/demo/drive2.bin" "$build/demo/firmware-1.10.img" || fail "the drive's flash is not the image"

start second
wait_for "Choose the port number"
tm send-keys -t second Escape
wait_for "$offer"
tm send-keys -t second C-]
[ "$(exit_status)" = 0 ] || fail "Ctrl-] at the offer ended the demo with status $(exit_status)"
sleep 0.5
screen | grep -qF "Choose the port number" && fail "Ctrl-] at the offer started the PC again"
echo "PASS"
