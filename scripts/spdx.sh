#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The licence line of the project's own source files:
#
#   scripts/spdx.sh [ROOT]          adds it to each file that lacks it
#   scripts/spdx.sh --check [ROOT]  names each file that lacks it; fails if any
#
# Source files are those git tracks in ROOT (every file below it where there
# is no git), by kind: C, C++ and assembly (a // line first), linker scripts
# (a /* */ line first), and shell, Python, CMake and make files, and every
# other script with a #! line (a # line, after the #! line). Data, tests'
# fixtures, documents and package lists carry none. A file whose first five
# lines hold the identifier is left as it is, so a second run changes nothing.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
id="SPDX-License-Identifier: GPL-2.0-or-later"
cd "$root"

files() {
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z
  else
    find . -path ./.git -prune -o -path './build*' -prune -o -path ./dist -prune -o \
      -type f -printf '%P\0'
  fi
}

# The comment a file's line takes, or nothing for a file that carries none.
style() {
  case "$1" in
    fuzz/corpus/*) return ;;
    *.c | *.cc | *.cpp | *.h | *.hpp | *.S | *.inc | *.h.in) echo //; return ;;
    *.ld) echo '/*'; return ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | Makefile | debian/rules) echo '#'; return ;;
  esac
  [ "$(head -c 2 "$1")" = '#!' ] && echo '#'
  return 0
}

missing=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  kind=$(style "$file")
  [ -n "$kind" ] || continue
  head -n 5 "$file" | grep -qF "$id" && continue
  if [ $check = 1 ]; then
    echo "spdx: $file has no '$id' line" >&2
    missing=$((missing + 1))
    continue
  fi
  case "$kind" in
    //) line="// $id" ;;
    '/*') line="/* $id */" ;;
    '#') line="# $id" ;;
  esac
  # After a #! line, which must stay first; else the first line. The file
  # keeps its mode.
  if [ ! -s "$file" ]; then
    printf '%s\n' "$line" > "$file"
  elif [ "$(head -c 2 "$file")" = '#!' ]; then
    sed -i "1a $line" "$file"
  else
    sed -i "1i $line" "$file"
  fi
  echo "spdx: $file"
done < <(files)
if [ $check = 1 ]; then
  [ $missing = 0 ] || { echo "spdx: $missing files without the licence line: run scripts/spdx.sh" >&2; exit 1; }
  echo "spdx: every source file carries '$id'"
fi
