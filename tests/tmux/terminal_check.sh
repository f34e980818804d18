#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kestrivo-sim in a real terminal (tmux), run as a user would: start it,
# choose the drive and the file, flash, switch the PC off. On the way:
# bytes of the settings file and of a drive's inquiry text that are control
# codes (ESC, BEL, BS) show as their glyphs, a terminal too small gets its
# message and a resize brings the screen back, waiting for a key does not
# burn a core, and the terminal is given back at the end.
#
#   tests/tmux/terminal_check.sh SIM CVT
set -euo pipefail
sim=$1
cvt=$2
source "$(dirname "$0")/../tmux/tmux_lib.sh"

# A session running the simulator under a shell that stays (so its last
# words stay on the screen); the simulator's id and exit status come back
# through files.
start() {
  tm -f /dev/null new-session -d -s "$1" -x 80 -y 26 \
    "echo \$\$ > '$work/$1.shell'; env TERM=tmux-256color LC_ALL=C.UTF-8 '$sim' --speed 40 \
     --machine '$work/machine.toml' --dir '$work/pc'; echo \$? > '$work/$1.exit'; sleep 600"
}

mkdir "$work/pc"
printf '[MANUFACTURER]\r\n"By \033[31mRED\007\010 Ltd"\r\n[RECORDERS]\r\n"KESTRIVOCD-RW 4X4X24"\r\n[END]\r\n' \
  > "$work/pc/KESTRIVO.INI"
cat > "$work/machine.toml" << 'TOML'
[[drive]]
position = 0
type = "disk"
[[drive]]
position = 2
type = "cdrw"
vendor = "KESTRIVO"
product = "CD-RW 4X4X24"
revision = "1.00"
new_revision = "1.10"
flash = "drive2.bin"
program_seconds = 30
[[drive]]
position = 3
type = "cdrw"
vendor = "ODD"
product = "CD\u001b[2J\u0007\u0008X"
TOML
head -c 32768 /dev/urandom > "$work/fw.img"
"$cvt" pack "$work/fw.img" "$work/pc/FW110.CVT" > /dev/null

# At the intro a signal ends the simulator cleanly, terminal restored.
start early
deadline=$((SECONDS + 20))
until tm capture-pane -p -t early | grep -qF "Ctrl-] switches the PC off"; do
  [ $SECONDS -lt $deadline ] || fail "the early run did not start"
  sleep 0.1
done
kill -s TERM "$(sim_pid early)"
[ "$(exit_status early)" = 143 ] || fail "SIGTERM before the lock: not status 143"
tm capture-pane -p -t early | grep -qF "kestrivo-sim: ended by signal 15" || fail "SIGTERM: no closing line"
! tm capture-pane -p -t early | grep -qF "▀▀▀▀" || fail "SIGTERM: the PC's screen is still there"
tm kill-session -t early

start check
tm set-option -g window-size manual > /dev/null 2>&1 || true

# The intro: the manufacturer line with its control bytes as glyphs.
wait_for "By ←[31mRED•◘ Ltd"
wait_for "Ctrl-] switches the PC off"
wait_for "Press any key to continue"
tm send-keys -t check Enter

# The device list, with the odd drive's name drawn as glyphs.
wait_for "Choose the port number"
wait_for "CD←[2J•◘X"
screen | grep -qF "2 Secondary Master" || fail "no secondary master"

# Waiting for a key: the simulator sleeps on the terminal, it does not spin.
pid=$(sim_pid check)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep 1
used=$(($(ticks) - before))
[ "$used" -lt 30 ] || fail "waiting for a key took $used of 100 clock ticks of CPU in one second"

# (Signals at the device list and in the countdown: signals_check.sh.)
tm send-keys -t check h
wait_for "Help information"
tm send-keys -t check Escape
wait_for "Choose the port number"

# Too small, then large enough again.
tm resize-window -t check -x 60 -y 20
wait_for "80 x 25 characters" 5
tm resize-window -t check -x 80 -y 26
wait_for "Choose the port number" 5

tm send-keys -t check 2
wait_for "FW110.CVT"
tm send-keys -t check 1
wait_for "Passed."
tm send-keys -t check Enter
wait_for "Done." 30
wait_for "Ctrl-] switches it off" 60
tm send-keys -t check C-]

status=$(exit_status check)
[ "$status" = 100 ] || fail "exit status $status, not 100"
# The terminal is given back: the PC's screen is gone, the last word is ours.
screen | grep -qF "kestrivo-sim: the program reached its last screen" || fail "no closing line"
! screen | grep -qF "▀▀▀▀" || fail "the PC's screen is still there after the end"
cmp -s "$work/drive2.bin" "$work/fw.img" || fail "the drive's flash does not hold the image"
echo "PASS: started, chose, flashed and switched off in a real terminal"
