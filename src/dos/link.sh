#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# link.sh MODE EXE LD SCRIPT OBJS...: links a DOS executable and prints its
# segment sizes. MODE tolerant: a missing object or a failed link leaves no
# EXE and a message, and does not fail the build.
mode=$1 exe=$2 ld=$3 script=$4
shift 4
name=${exe##*/}
rm -f "$exe"
fail() {
  echo "DOS build: $name NOT BUILT: $1" >&2
  [ "$mode" = tolerant ] && exit 0
  exit 1
}
missing=()
for o in "$@"; do [ -f "$o" ] || missing+=("${o##*/}"); done
[ ${#missing[@]} -eq 0 ] || fail "sources that do not compile for DOS: ${missing[*]}"
map=${exe%.EXE}.map
# The segments overlap in address (both start at 0), so ld's overlap check is
# off; a section the script does not place is an error instead.
"$ld" -m elf_i386 -T "$script" --gc-sections --no-check-sections --orphan-handling=error -Map "$map" -o "$exe" "$@" ||
  { rm -f "$exe"; fail "the link failed (see above)"; }
sym() { echo $(( $(awk -v s="$1" '$2 == s && $1 ~ /^0x/ { print $1; exit }' "$map") )); }
code=$(sym __code_size) data=$(sym __data_file_size) bss_start=$(sym __bss_start)
bss_end=$(sym __bss_end) heap_end=$(sym __heap_end) top=$(sym __stack_top)
echo "$name: code segment $code of 65536 bytes; data segment $data data + $((bss_end - bss_start)) bss" \
     "= $bss_end of 65536 bytes, then heap $((heap_end - bss_end)) and stack $((top - heap_end)); file $(stat -c %s "$exe") bytes"
