#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every variable of the program with static storage must live in the kstate
# section, so that each run on the software PC starts from the program's
# initial state. Lists the objects of the program library that do not.
set -euo pipefail
lib="$1"
# The sanitizers' own markers (__odr_asan.*) are not program state.
bad=$(objdump -t "$lib" | awk '$3 == "O" && $4 ~ /^\.(data|bss)/ && $NF !~ /^__odr_asan/ {print $NF}' | sort -u)
if [ -n "$bad" ]; then
  echo "variables outside KS_STATE in $(basename "$lib"):" >&2
  echo "$bad" | c++filt >&2
  exit 1
fi
echo "program state: all in kstate"
