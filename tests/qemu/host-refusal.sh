#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# host-refusal.sh KESTRIVO: kestrivo run by a normal user on this machine,
# in a terminal (tmux), as a user would start it. It must print its one-line
# refusal (the ports', or the kernel path's where the kernel has a CD/DVD
# device), exit with its own status and leave the terminal as it was.
set -uo pipefail
export LC_ALL=C.UTF-8
KESTRIVO=$(readlink -f "$1")
command -v tmux >/dev/null || { echo "host-refusal: SKIP: no tmux"; exit 77; }

work=$(mktemp -d /tmp/kestrivo-refusal-XXXXXX)
chmod 0777 "$work"
cp "$KESTRIVO" "$work/kestrivo"
chmod 0755 "$work/kestrivo"
T="tmux -L kestrivo-refusal-$$ -f /dev/null"
cleanup() { $T kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# As root, become nobody; the check is about a user without the right.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
cat > "$work/run.sh" <<EOF
cd $work
stty -g > before
./kestrivo p168 i10
echo \$? > status
./kestrivo p168 > usage
echo \$? > usage-status
stty -g > after
echo done > finished
exec sleep 60
EOF
$T new-session -d -s k -x 80 -y 25 "${as_user[*]} sh $work/run.sh"
for _ in $(seq 50); do [ -f "$work/finished" ] && break; sleep 0.1; done

passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); echo "[host-refusal] ok: $what"
  else failed=$((failed + 1)); echo "[host-refusal] FAILED: $what"; fi
}
screen=$($T capture-pane -p -J -t k)
lines=$(printf '%s\n' "$screen" | grep -c .)
# A machine whose kernel has a CD/DVD device takes the kernel path by
# default, and refuses a normal user there.
line="kestrivo: cannot access the IDE ports: .+" status=10
if grep -qx 5 /sys/class/scsi_generic/*/device/type 2>/dev/null; then
  line="kestrivo: the kernel passes the firmware download .* CAP_SYS_RAWIO, .+" status=19
fi
check "the run ended" test -f "$work/finished"
check "one line on the screen: \"${line%% .+}\"" \
  bash -c '[ "$1" = 1 ] && grep -qE "^$3" <<<"$2"' _ "$lines" "$screen" "$line"
check "its own exit status ($status)" grep -qx $status "$work/status"
check "a bad command line still prints the usage and ends with 0, ports or not" \
  bash -c 'grep -qx " Invalid command line parameters." "$1/usage" && grep -qx 0 "$1/usage-status"' _ "$work"
check "the terminal modes are as they were" cmp -s "$work/before" "$work/after"
check "the terminal is not left in the full-screen mode" \
  test "$($T display-message -p -t k '#{alternate_on}')" = 0
printf '%s\n' "$screen" | sed 's/^/    | /' | grep -v '^    | $'
echo "host-refusal: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
