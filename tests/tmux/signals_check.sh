#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kestrivo-sim and the ways a run is ended from outside, in a real terminal
# (tmux): at the device list a TERM ends it at once with the terminal given
# back, and so does the terminal going away (its window closed); during the
# transfer and the countdown they wait until the countdown is over, the
# drive keeps its image, and then the run ends.
#
#   tests/tmux/signals_check.sh SIM CVT
set -euo pipefail
sim=$1
cvt=$2
session=""
source "$(dirname "$0")/../tmux/tmux_lib.sh"
ms() { echo $(($(date +%s%N) / 1000000)); }

# The simulator under a shell that ignores the hangup, so that it outlives
# its terminal and writes down the simulator's exit status and when it came.
start() {
  session=$1
  tm -f /dev/null new-session -d -s "$1" -x 80 -y 26 \
    "trap '' HUP; echo \$\$ > '$work/$1.shell'; env TERM=tmux-256color LC_ALL=C.UTF-8 '$sim' \
     --speed 10 --machine '$work/machine.toml' --dir '$work/pc' 2> '$work/$1.err'; \
     echo \$? > '$work/$1.status.new'; date +%s%N > '$work/$1.ended'; \
     mv '$work/$1.status.new' '$work/$1.exit'; sleep 1"
}
# The screen is gone with the run: standard error says how the flash ended
# (the completion screen's first line), just before how the run ended.
told() {
  [ "$(tail -n 2 "$1")" = "kestrivo-sim: Firmware update complete.
kestrivo-sim: ended by signal $2 (status $((128 + $2)))" ]
}
ended_ms() { echo $(($(cat "$work/$1.ended") / 1000000)); }

# Whether process $1 blocks all the signals of mask $2 (its critical part,
# where the ending signals are held) and, with $3 = pending, has them all
# pending too: they came while held. Read from /proc, where the simulator's
# one thread shows them (SigBlk; ShdPnd for signals sent to the process).
# Only once it is the simulator: the shell's child that is still to exec it
# blocks INT, TERM and CHLD for a moment, and a TERM sent then reaches the
# simulator as it starts. How long the critical part lasts in real time is
# no measure of the hold either: the PC's clock is real, so a simulator
# starved of the processor on a loaded machine catches up at once and its
# countdown ends early.
TERM_BIT=$((1 << (15 - 1)))
TSTP_BIT=$((1 << (20 - 1)))
holds() {
  local blk pnd
  [ "$(cat "/proc/$1/comm" 2> /dev/null)" = kestrivo-sim ] || return 1
  blk=$(awk '/^SigBlk/ { print $2 }' "/proc/$1/status" 2> /dev/null) || return 1
  [ -n "$blk" ] && [ $((0x$blk & $2)) = $(($2)) ] || return 1
  [ "${3:-}" = pending ] || return 0
  pnd=$(awk '/^ShdPnd/ { print $2 }' "/proc/$1/status" 2> /dev/null) || return 1
  [ -n "$pnd" ] && [ $((0x$pnd & $2)) = $(($2)) ]
}
# Waits until process $1 holds its ending signals (up to 20 s).
until_held() {
  local deadline=$((SECONDS + 20))
  until holds "$1" $TERM_BIT; do
    [ $SECONDS -lt $deadline ] || fail "$2: the simulator never held its signals"
    sleep 0.02
  done
}
# A try whose signals came only after the critical part (on a loaded
# machine the look at /proc and the kill may straddle its end) shows
# nothing about the hold: it is made again, up to three times.
tries=3
to_device_list() {
  wait_for "Press any key to continue"
  tm send-keys -t "$1" Enter
  wait_for "Choose the port number"
}

mkdir "$work/pc"
printf '[RECORDERS]\r\n"KESTRIVOCD-RW 4X4X24"\r\n[END]\r\n' > "$work/pc/KESTRIVO.INI"
cat > "$work/machine.toml" << 'TOML'
[[drive]]
position = 2
type = "cdrw"
vendor = "KESTRIVO"
product = "CD-RW 4X4X24"
flash = "drive2.bin"
program_seconds = 30
TOML
head -c 65536 /dev/urandom > "$work/fw.img"
"$cvt" pack "$work/fw.img" "$work/pc/FW110.CVT" > /dev/null

# TERM at the device list: the run ends at once, the terminal is the
# user's again.
start term
to_device_list term
kill -s TERM "$(sim_pid term)"
[ "$(exit_status term 2)" = 143 ] || fail "TERM at the device list: not status 143"
grep -qF "kestrivo-sim: ended by signal 15" "$work/term.err" || fail "TERM: no closing line"
! grep -qF "Firmware update" "$work/term.err" || fail "TERM before a flash: an outcome was told"
[ "$(tm display-message -p -t term '#{alternate_on}')" = 0 ] || fail "TERM: the full screen is still on"
echo "ok: TERM at the device list ends the run (143), terminal given back"

# The terminal goes away at the device list: the run ends within a second.
start gone
to_device_list gone
pid=$(sim_pid gone)
hung=$(ms)
tm kill-session -t gone
status=$(exit_status gone 5)
took=$(($(ended_ms gone) - hung))
[ "$status" = 129 ] || fail "terminal gone at the device list: status $status, not 129"
[ "$took" -lt 1000 ] || fail "terminal gone at the device list: the run took $took ms to end"
! kill -0 "$pid" 2> /dev/null || fail "the simulator is still there"
echo "ok: the terminal gone at the device list ends the run in $took ms (129)"

# Through the chooser and the integrity check to the countdown (7.3 s at
# --speed 10); the time the countdown was first seen.
to_countdown() {
  to_device_list "$1"
  tm send-keys -t "$1" 2
  wait_for "FW110.CVT"
  tm send-keys -t "$1" 1
  wait_for "Passed."
  tm send-keys -t "$1" Enter
  wait_for "Please wait" 20
}

# During the countdown TERM and TSTP neither end nor stop the run; it goes
# on to the end of the countdown, then ends.
for try in $(seq $tries); do
  rm -f "$work/drive2.bin" "$work/held.exit"
  start held
  to_countdown held
  pid=$(sim_pid held)
  until_held "$pid" "the countdown"
  kill -s TSTP "$pid"
  kill -s TERM "$pid"
  came_held=no
  ! holds "$pid" $((TERM_BIT | TSTP_BIT)) pending || came_held=yes
  status=$(exit_status held 20)
  [ "$status" = 143 ] || fail "TERM in the countdown: status $status, not 143 once it is over"
  cmp -s "$work/drive2.bin" "$work/fw.img" || fail "TERM in the countdown: the flash does not hold the image"
  told "$work/held.err" 15 || fail "TERM in the countdown: the outcome is not told before the end"
  [ $came_held = no ] || break
  [ "$try" -lt $tries ] || fail "TERM and TSTP never came inside the countdown in $tries tries"
  tm kill-session -t held 2> /dev/null || true
done
echo "ok: TERM and TSTP in the countdown are held to its end, then end the run (143) and say it is complete"

# The terminal goes away during the countdown: the countdown runs on to its
# end, the drive keeps the image, then the run ends.
rm -f "$work/drive2.bin"
start hup
to_countdown hup
pid=$(sim_pid hup)
until_held "$pid" "the countdown"
tm kill-session -t hup
status=$(exit_status hup 20)
[ "$status" = 129 ] || fail "terminal gone in the countdown: status $status, not 129"
cmp -s "$work/drive2.bin" "$work/fw.img" || fail "terminal gone in the countdown: the flash does not hold the image"
told "$work/hup.err" 1 || fail "terminal gone in the countdown: the outcome is not told"
echo "ok: the terminal gone in the countdown: the run ended after it (129), the flash holds the image"
# A scripted run (--keys, no terminal) keeps the same rules: TERM in the
# critical part, seen held in /proc, waits for its end.
for try in $(seq $tries); do
  rm -f "$work/drive2.bin"
  "$sim" --speed 10 --machine "$work/machine.toml" --dir "$work/pc" --keys "ENTER 2 1 ENTER" \
    > /dev/null 2> "$work/scripted.err" &
  pid=$!
  until_held "$pid" "the scripted run"
  kill -s TERM "$pid"
  came_held=no
  ! holds "$pid" $TERM_BIT pending || came_held=yes
  status=0
  wait "$pid" || status=$?
  [ "$status" = 143 ] || fail "TERM in a scripted run's critical part: status $status, not 143"
  cmp -s "$work/drive2.bin" "$work/fw.img" || fail "scripted run: the flash does not hold the image"
  told "$work/scripted.err" 15 || fail "scripted run: the outcome is not told"
  [ $came_held = no ] || break
  [ "$try" -lt $tries ] || fail "TERM never came inside the scripted run's critical part in $tries tries"
done
echo "ok: a scripted run holds TERM in the critical part, then ends (143)"
echo "PASS: signals and hangups end the run at once, or after the countdown"
