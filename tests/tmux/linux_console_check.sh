#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kestrivo-sim as on the Linux console (TERM=linux: 8 colours, 64 colour
# pairs), in a real terminal (tmux), whose cells are read back with their
# colours: the screen keeps the PC's palette (white and yellow on blue, a
# blinking number, red boxes with a blinking header), and in a terminal
# larger than 80 x 25 it is the same screen, in the middle.
#
#   tests/tmux/linux_console_check.sh SIM
set -euo pipefail
sim=$1
source "$(dirname "$0")/../tmux/tmux_lib.sh"

mkdir "$work/pc"
printf '[RECORDERS]\r\n"KESTRIVOCD-RW 4X4X24"\r\n[END]\r\n' > "$work/pc/KESTRIVO.INI"
cat > "$work/machine.toml" << 'TOML'
[[drive]]
position = 2
type = "cdrw"
vendor = "KESTRIVO"
product = "CD-RW 4X4X24"
revision = "1.00"
[[drive]]
position = 3
type = "cdrw"
vendor = "ODD"
product = "CD-ROM"
TOML

start() {  # start SESSION COLS ROWS
  tm -f /dev/null new-session -d -s "$1" -x "$2" -y "$3" \
    "env TERM=linux LC_ALL=C.UTF-8 '$sim' --machine '$work/machine.toml' --dir '$work/pc'; sleep 600"
}
to_device_list() {
  wait_for "Press any key to continue"
  tm send-keys -t "$session" Enter
  wait_for "Choose the port number"
  sleep 0.3  # the rest of the list
}

# The look of each cell of row ROW, one word per cell: foreground/background
# (ANSI numbers, "d" for the terminal's default), then "b" for bold, "k" for
# blinking. From tmux's own account of its cells (capture-pane -e).
looks() {  # looks ROW
  tm capture-pane -p -e -t "$session" | sed -n "${1}p" | LC_ALL=C awk '
    BEGIN { ESC = sprintf("%c", 27); fg = "d"; bg = "d"; b = ""; k = "" }
    {
      line = $0; out = ""
      while (length(line) > 0) {
        if (substr(line, 1, 2) == ESC "[") {
          m = match(line, /^\033\[[0-9;:]*m/)
          if (!m) { line = substr(line, 3); continue }
          params = substr(line, 3, RLENGTH - 3)
          line = substr(line, RLENGTH + 1)
          if (params == "") params = "0"
          n = split(params, p, ";")
          for (i = 1; i <= n; i++) {
            v = p[i] + 0
            if (v == 0) { fg = "d"; bg = "d"; b = ""; k = "" }
            else if (v == 1) b = "b"
            else if (v == 22) b = ""
            else if (v == 5) k = "k"
            else if (v == 25) k = ""
            else if (v >= 30 && v <= 37) fg = v - 30
            else if (v == 39) fg = "d"
            else if (v >= 40 && v <= 47) bg = v - 40
            else if (v == 49) bg = "d"
            else if (v == 38 || v == 48) i += (p[i + 1] == "2") ? 4 : 2
          }
          continue
        }
        c = substr(line, 1, 1); line = substr(line, 2)
        if (c >= "\200" && c < "\300") continue  # the rest of a UTF-8 character
        out = out fg "/" bg b k " "
      }
      print out
    }'
}
look_at() { looks "$1" | awk -v c="$2" '{ print $c }'; }  # look_at ROW COL
# The row and column (1-based) where TEXT starts on the screen.
where() {
  local LC_ALL=C.UTF-8 n=0 line
  while IFS= read -r line; do
    n=$((n + 1))
    [[ "$line" == *"$1"* ]] || continue
    line=${line%%"$1"*}
    echo "$n $((${#line} + 1))"
    return
  done < <(screen)
}
expect_look() {  # expect_look WHAT ROW COL LOOK
  local got
  got=$(look_at "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at row $2, column $3: $got, not $4"
}

# 80 x 25, the PC's own size: the reference screen.
session=small
start small 80 25
to_device_list
small_screen=$(screen)

# The framebuffer console's size: 100 x 31 puts the screen 3 rows down, 10
# columns in.
session=large
start large 100 31
to_device_list
read -r row col <<< "$(where "Choose the port number")"
read -r row0 col0 <<< "$(session=small where "Choose the port number")"
[ "$row" = $((row0 + 3)) ] && [ "$col" = $((col0 + 10)) ] ||
  fail "the title at row $row, column $col: not 3 rows and 10 columns below and beside its place on 80 x 25 ($row0, $col0)"
large_screen=$(screen)
# Columns FROM to TO of each line, counted in characters.
columns() { LC_ALL=C.UTF-8 sed -E "s/^.{0,$(($1 - 1))}//; s/^(.{0,$(($2 - $1 + 1))}).*/\1/"; }
[ "$(sed -n '4,28p' <<< "$large_screen" | columns 11 90 | sed 's/ *$//')" = \
  "$(sed 's/ *$//' <<< "$small_screen")" ] || fail "the middle of the large terminal is not the 80 x 25 screen"
[ -z "$(sed -n '1,3p;30,31p' <<< "$large_screen" | tr -d ' \n')" ] &&
  [ -z "$(sed -n '4,28p' <<< "$large_screen" | columns 1 10 | tr -d ' \n')" ] &&
  [ -z "$(sed -n '4,28p' <<< "$large_screen" | columns 91 100 | tr -d ' \n')" ] ||
  fail "something drawn outside the PC's screen"
# The status line right below it, from its first column.
sed -n '29p' <<< "$large_screen" | grep -q '^           KESTRIVO on a simulated PC' ||
  fail "the status line is not right below the PC's screen"

# The device list in its colours (attribute: foreground/background).
read -r r c <<< "$(where "Choose the port number")"
expect_look "the title band (0Fh, bright white on black)" "$r" "$c" "7/0b"
read -r r c <<< "$(where "Primary Master")"
expect_look "a position's name (1Eh, yellow on blue)" "$r" "$c" "3/4b"
expect_look "a position's number (1Fh, bright white on blue)" "$r" $((c - 2)) "7/4b"
read -r r c <<< "$(where "No atapi device found")"
expect_look "an empty position's text (17h, light grey on blue)" "$r" "$c" "7/4"
read -r r c <<< "$(where "Secondary Master")"
expect_look "the flashable position's number (9Fh, blinking)" "$r" $((c - 2)) "7/4bk"
# Outside any window, left of the list, the screen's own blank (07h) is
# black, not the terminal's default background.
read -r r c <<< "$(where "Choose the port number")"
[[ "$(look_at "$r" 12)" == */0 ]] || fail "the PC's bare screen (07h): $(look_at "$r" 12), not on black"

# A red box: the drive at 3 may not be flashed.
tm send-keys -t large 3
wait_for "is not recognized as a supported flashable device"
read -r r c <<< "$(where "Drive on port 3")"
expect_look "the message (4Fh, bright white on red)" "$r" "$c" "7/1b"
expect_look "its frame (47h, light grey on red)" $((r - 2)) $((c - 3)) "7/1"
[ "$(looks $((r - 1)) | grep -o '7/1bk' | head -n 1)" = "7/1bk" ] ||
  fail "no blinking header cell (CFh) in the red box's top row"
echo "PASS: TERM=linux: the PC's colours, a red box, the screen in the middle of a larger terminal"
