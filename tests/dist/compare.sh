#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Two releases of one commit must be the same byte for byte: names every
# file that differs or that only one of them has.
#
#   tests/dist/compare.sh DIST_A DIST_B
set -euo pipefail
a=$1 b=$2
status=0
names=$( (cd "$a" && ls; cd "$b" && ls) | LC_ALL=C sort -u)
[ -n "$names" ] || { echo "compare: $a and $b are empty" >&2; exit 1; }
for name in $names; do
  if [ ! -e "$a/$name" ] || [ ! -e "$b/$name" ]; then
    echo "compare: $name is in only one of the two releases" >&2
    status=1
  elif ! cmp -s "$a/$name" "$b/$name"; then
    echo "compare: $name differs between the two builds" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "compare: $(echo $names | wc -w) files, the same in both builds"
exit $status
