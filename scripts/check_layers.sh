#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The program (src/flow, src/ui, src/ata) must build for every PC, real-mode
# DOS included, so it sees the machine only through pc.h and uses only the C
# headers the DOS build provides. And flow calls ui's screens, so ui sees the
# flow only through flow/shared.h, which includes nothing of the program:
# the includes between flow and ui then run one way.
#
# The software PC's parts (src/machine, src/machine/ide) see the machine
# through the narrow interfaces it serves (bus.h, firmware_host.h), never
# through the whole of it: only the wiring (the composition, the pc.h entry
# points, the harness of a run, the plugging of IDE channels) includes the
# headers that name Machine.
#
#   scripts/check_layers.sh SRC_DIR      lists every include that breaks a rule
set -euo pipefail
src="${1:?usage: scripts/check_layers.sh SRC_DIR}"
cd "$src"

# The C headers of the DOS build: its own (src/dos/include) and the
# compiler's freestanding ones.
c_headers=" string.h stdio.h stdint.h stddef.h "
shared=flow/shared.h

bad=0
complain() {
  echo "$1: $2" >&2
  bad=1
}

shopt -s nullglob
for file in flow/* ui/* ata/*; do
  layer=${file%%/*}
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]*)\> ]]; then
      header=${BASH_REMATCH[1]}
      [[ $c_headers == *" $header "* ]] || complain "$file" "includes <$header>, not a C header of the DOS build"
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
      header=${BASH_REMATCH[1]}
      case $header in
        pc/pc.h) ;;
        flow/* | ui/* | ata/*)
          [ -f "$header" ] || complain "$file" "includes \"$header\", which is not there"
          if [ "$file" = "$shared" ]; then
            complain "$file" "includes \"$header\": it must stay a leaf (pc.h and C headers only)"
          elif [ "$layer" = ui ] && [[ $header == flow/* ]] && [ "$header" != "$shared" ]; then
            complain "$file" "includes \"$header\": ui sees the flow only through $shared"
          fi
          ;;
        *) complain "$file" "includes \"$header\", outside pc.h and the program" ;;
      esac
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include ]]; then
      complain "$file" "an include this check cannot read: $line"
    fi
  done <"$file"
done

wiring=" machine/machine.h machine/machine.cpp machine/pc_services.cpp machine/program_state.cpp
  machine/session.h machine/session.cpp machine/run_entry.h machine/run_entry.cpp
  machine/ide/ide.cpp "
wiring_headers=" machine/machine.h machine/session.h machine/run_entry.h "
shopt -s globstar
for file in machine/**/*.h machine/**/*.cpp; do
  [[ $wiring == *[[:space:]]"$file"[[:space:]]* ]] && continue
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
      header=${BASH_REMATCH[1]}
      [[ $wiring_headers == *" $header "* ]] &&
        complain "$file" "includes \"$header\": a part sees the machine through what it serves"
    fi
  done <"$file"
done

if [ "$bad" -ne 0 ]; then
  echo "the program's layers are broken (see above)" >&2
  exit 1
fi
echo "program layers: flow, ui and ata see pc.h, C headers and each other; ui sees flow through $shared"
echo "software PC: its parts include no header of the wiring that names Machine"
