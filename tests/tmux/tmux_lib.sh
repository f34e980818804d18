# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by the checks that run a program in a real terminal (tmux): a work
# folder and a tmux server of their own, removed on exit, and waits on the
# screen of the session named in $session (default "check").
#
#   source tests/tmux/tmux_lib.sh     (after set -euo pipefail)
command -v tmux > /dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d)
sock=$work/tmux.sock
tm() { tmux -S "$sock" "$@"; }
cleanup() { tm kill-server > /dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
# A session that lives as long as the check: without it the server exits
# with a check's last session, and a client that starts the next one meets
# it exiting ("server exited unexpectedly").
tm -f /dev/null new-session -d -s keep -x 80 -y 26 "sleep 86400"

session=${session:-check}
fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  tm capture-pane -p -t "$session" 2> /dev/null || true
  exit 1
}
screen() { tm capture-pane -p -t "$session"; }
# Waits (up to $2 seconds, default $wait_default or 20) until the screen
# shows the text $1.
wait_for() {
  local deadline=$((SECONDS + ${2:-${wait_default:-20}}))
  until screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "no \"$1\" on the screen"
    sleep 0.1
  done
}

# A session that runs the simulator writes its shell's process number to
# $work/SESSION.shell and the simulator's status to $work/SESSION.exit.
# The simulator's process number in session $1.
sim_pid() {
  local deadline=$((SECONDS + 10)) pid=""
  until pid=$(pgrep -P "$(cat "$work/$1.shell" 2> /dev/null)" kestrivo-sim); do
    [ $SECONDS -lt $deadline ] || fail "no simulator in session $1"
    sleep 0.1
  done
  echo "$pid"
}
# Waits up to $2 seconds (default 10) for the run of session $1 to end; its
# status.
exit_status() {
  local deadline=$((SECONDS + ${2:-10}))
  until [ -s "$work/$1.exit" ]; do
    [ $SECONDS -lt $deadline ] || fail "the simulator in session $1 did not end"
    sleep 0.05
  done
  cat "$work/$1.exit"
}
